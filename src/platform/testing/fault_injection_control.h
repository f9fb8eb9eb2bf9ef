#pragma once
// Making a file or process service fail on purpose. Linked only into the
// tests and the test build of the program, never into the shipped one.
//
// Arm before starting the work under test (a thread started afterwards, or
// one that takes a lock the arming thread released, sees the arming).

#include <string>
#include <string_view>

#include "platform/fault_injection.h"

namespace orl::platform::faults {

// The function's name, for test messages.
std::string_view name(Operation op);

// Makes the n-th call of op from now (1: the next one) fail with message, or
// with "<verb> <path>: injected failure" when message is empty, without
// touching anything; only that call fails. Counts the calls of every
// operation (as countCalls does), with op's count back at zero; other
// operations stay armed and counted as they were.
void failNth(Operation op, int n, std::string message = {});

// Disarms everything and counts the calls of every operation from zero on.
void countCalls();

// Calls of op since counting started (each call once, however it ends; a
// service that uses another counts for both: createHeldTempFile also counts
// a createNewFile). 0 when nothing is counted.
int calls(Operation op);

// Disarms everything and stops counting.
void clear();

}  // namespace orl::platform::faults
