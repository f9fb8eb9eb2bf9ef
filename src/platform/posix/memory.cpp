/*
 * Hands unused heap memory back to the system through glibc's malloc_trim.
 */
#include "platform/memory.h"

#include <malloc.h>

namespace orl::platform {

void releaseFreeMemory() { (void)malloc_trim(0); }

}  // namespace orl::platform
