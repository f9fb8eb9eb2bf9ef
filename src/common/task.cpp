#include "common/task.h"

#include <exception>
#include <system_error>

namespace orl {
namespace {

std::function<void()> guarded(std::function<void()> work) {
  return [work = std::move(work)] {
    try {
      work();
    } catch (...) {
      // Nothing to report to: the work's owner sees only what it recorded.
    }
  };
}

template <class Make>
auto attempt(Make make, std::string* why) noexcept -> decltype(make()) {
  try {
    return make();
  } catch (const std::exception& e) {
    if (why) *why = e.what();
  } catch (...) {
    if (why) *why = "no thread could be started";
  }
  return {};
}

}  // namespace

bool startDetached(std::function<void()> work, std::string* why) noexcept {
  return attempt(
      [&] {
        std::thread(guarded(std::move(work))).detach();
        return true;
      },
      why);
}

std::optional<std::thread> startJoinable(std::function<void()> work, std::string* why) noexcept {
  return attempt([&] { return std::optional<std::thread>(std::thread(guarded(std::move(work)))); },
                 why);
}

}  // namespace orl
