// Small helpers of the per-pixel path that must be inlined into the row loops
// whatever the compiler's size heuristics decide for the large shader.
#pragma once

#if defined(__GNUC__)
#define VELORA_INLINE inline __attribute__((always_inline))
#else
#define VELORA_INLINE inline
#endif
