// Compiled with -mavx512f; called only where the processor has AVX-512.
#include <cstddef>

// GCC 12's own AVX-512 intrinsics start from an undefined vector on purpose,
// which its uninitialised-use check takes for a fault.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#define XXH_VECTOR XXH_AVX512
#define CVX_XXH3_UPDATE xxh3_update_avx512
#include "read_digest_simd.h"
