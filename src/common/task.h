#pragma once
// Starting work on a task (thread) of its own without letting anything
// escape it: an exception thrown by the work ends only that work, and a
// thread that cannot be made (std::system_error when the system has none
// left) is reported to the caller instead of ending the program.

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace orl {

// Runs work on a detached thread. False, with the reason in *why when
// given, when no thread could be made; work has then not run.
bool startDetached(std::function<void()> work, std::string* why = nullptr) noexcept;

// A thread the caller joins, for work that runs beside the caller's own.
// Empty, with the reason in *why, when no thread could be made.
std::optional<std::thread> startJoinable(std::function<void()> work,
                                         std::string* why = nullptr) noexcept;

}  // namespace orl
