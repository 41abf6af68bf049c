// Counts every allocation a test program makes: tests/support/allocation_count.cpp
// replaces the global allocation functions of the program it is linked into,
// so a test can show that a code path allocates nothing at all (not only
// through the render's own buffers).
#pragma once

#include <cstdint>

namespace velora::test {

// Allocations made on the calling thread so far.
int64_t allocations();

}  // namespace velora::test
