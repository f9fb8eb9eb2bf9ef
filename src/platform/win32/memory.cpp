/*
 * Asks the C runtime to give unused heap memory back to the system; a failure is ignored.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace orl::platform {

void releaseFreeMemory() { (void)_heapmin(); }

}  // namespace orl::platform
