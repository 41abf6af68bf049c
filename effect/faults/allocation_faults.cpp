// Test-only entry of the fault-injection build of the module: arms the
// allocation faults of base/buffer.h on the calling thread, so a test can make
// the n-th large allocation of the next smart render on that thread fail.
#include <cstdint>

#include "base/buffer.h"

#ifndef VELORA_ALLOCATION_FAULTS
#error "built only into the fault-injection module"
#endif

extern "C" __attribute__((visibility("default"))) void KestoTorviaFailAllocation(int64_t nth) {
    velora::detail::AllocationFaults::arm(nth);
}
