#include "core/run_state.h"

namespace orl::core {

void RunState::setAddress(std::uint16_t boundPort) {
  port = boundPort;
  serverHost = "127.0.0.1:" + std::to_string(boundPort);
  serverOrigin = "http://" + serverHost;
}

}  // namespace orl::core
