#pragma once
// The real binary on a sandbox lives in the support folder, shared with the
// benchmarks.

#include "support/orlinde_instance.h"
