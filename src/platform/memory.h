#pragma once
// Handing freed heap memory back to the system.

namespace orl::platform {

// Returns the allocator's free pages to the system, after a large amount
// of memory has been freed at once.
void releaseFreeMemory();

}  // namespace orl::platform
