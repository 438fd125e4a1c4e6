// Compiled with -mavx2; called only where the processor has AVX2.
#include <cstddef>

#define XXH_VECTOR XXH_AVX2
#define CVX_XXH3_UPDATE xxh3_update_avx2
#include "read_digest_simd.h"
