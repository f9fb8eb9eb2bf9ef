#include "platform/loopback_peer.h"

#include <algorithm>

namespace orl::platform {

TcpEnd plainIpv4(const TcpEnd& end) {
  static constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0,    0,
                                                                 0, 0, 0, 0, 0xff, 0xff};
  if (!end.v6 || !std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), end.address.begin())) {
    return end;
  }
  TcpEnd plain{.v6 = false, .port = end.port};
  std::copy_n(end.address.begin() + 12, 4, plain.address.begin());
  return plain;
}

}  // namespace orl::platform
