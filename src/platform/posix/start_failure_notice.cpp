// A start failure on Linux: standard error, and a dialog of the desktop's
// own when the program was started from a graphical session.

#include "platform/start_failure_notice.h"

#include <cstdio>

#include "common/constants.h"
#include "platform/environment.h"
#include "platform/process.h"

namespace orl::platform {
namespace {

// The dialog command line for the first dialog program on PATH.
std::vector<std::string> dialogCommand(const std::string& sentence) {
  const std::string title(kAppName);
  if (std::string zenity = findOnPath("zenity"); !zenity.empty()) {
    return {zenity, "--error", "--no-markup", "--title=" + title, "--text=" + sentence};
  }
  if (std::string kdialog = findOnPath("kdialog"); !kdialog.empty()) {
    return {kdialog, "--title", title, "--error", sentence};
  }
  if (std::string xmessage = findOnPath("xmessage"); !xmessage.empty()) {
    return {xmessage, "-center", "-title", title, "--", sentence};
  }
  return {};
}

}  // namespace

void showStartFailure(const std::string& sentence) {
  std::fprintf(stderr, "%s\n", sentence.c_str());
  std::fflush(stderr);
  if (getEnv("DISPLAY").empty() && getEnv("WAYLAND_DISPLAY").empty()) return;
  std::vector<std::string> command = dialogCommand(sentence);
  if (command.empty()) return;
  const std::string program = command.front();
  command.erase(command.begin());
  if (auto dialog = startProcess(program, command)) (void)dialog->wait();
}

}  // namespace orl::platform
