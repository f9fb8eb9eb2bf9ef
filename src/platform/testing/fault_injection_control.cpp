#include "platform/testing/fault_injection_control.h"

#include <array>
#include <mutex>

namespace orl::platform::faults {
namespace {

struct Slot {
  int calls = 0;
  int failAt = 0;  // 0: no call fails
  std::string message;
};

struct Names {
  std::string_view function;
  std::string_view verb;  // as the backends word their own errors
};

constexpr std::array<Names, kOperationCount> kNames = {{
    {"createDirectories", "mkdir"},
    {"readFile", "read"},
    {"writeFile", "write"},
    {"removeFile", "remove"},
    {"createNewFile", "create"},
    {"createNewDirectory", "mkdir"},
    {"createTempFile", "create"},
    {"createUniqueFolder", "mkdir"},
    {"removeTree", "remove"},
    {"renameNoReplace", "rename"},
    {"replaceFile", "rename"},
    {"writeOpenFile", "write"},
    {"startProcess", "start"},
}};

// Only reached once something is armed, so a plain mutex is cheap enough.
std::mutex mutex;
std::array<Slot, kOperationCount> slots;

Slot& slotOf(Operation op) { return slots[static_cast<std::size_t>(op)]; }

bool counting = false;  // guarded by mutex

Failure countCall(Operation op, std::string_view subject) {
  std::lock_guard lock(mutex);
  if (!counting) return std::nullopt;  // cleared meanwhile
  Slot& slot = slotOf(op);
  if (++slot.calls != slot.failAt) return std::nullopt;
  if (!slot.message.empty()) return fail(slot.message);
  const Names& names = kNames[static_cast<std::size_t>(op)];
  return fail(std::string(names.verb) + " " + std::string(subject) + ": injected failure");
}

// Called with mutex held.
void startCounting() {
  counting = true;
  detail::source.store(&countCall, std::memory_order_relaxed);
}

}  // namespace

std::string_view name(Operation op) { return kNames[static_cast<std::size_t>(op)].function; }

void failNth(Operation op, int n, std::string message) {
  std::lock_guard lock(mutex);
  slotOf(op) = Slot{.calls = 0, .failAt = n, .message = std::move(message)};
  startCounting();
}

void countCalls() {
  std::lock_guard lock(mutex);
  slots = {};
  startCounting();
}

int calls(Operation op) {
  std::lock_guard lock(mutex);
  return slotOf(op).calls;
}

void clear() {
  std::lock_guard lock(mutex);
  slots = {};
  counting = false;
  detail::source.store(nullptr, std::memory_order_relaxed);
}

}  // namespace orl::platform::faults
