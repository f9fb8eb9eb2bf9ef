// Entry point: hands the command line to the start-up sequence.

#include "app/startup.h"
#include "platform/environment.h"

int main(int argc, char** argv) {
  orl::app::prepareProcess();
  orl::app::StartupOptions options;
  options.args = orl::platform::commandLineArguments(argc, argv);
  return orl::app::runOrlinde(options);
}
