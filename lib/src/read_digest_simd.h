// The body of one instruction set's XXH3 update loop: included by a file
// that names the set (XXH_VECTOR) and the function, and that is compiled for
// that set alone. Nothing else goes into such a file, so that no code built
// for a wider set can be shared with the rest of the library.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace cvx {

void CVX_XXH3_UPDATE(void *state, const void *data, std::size_t length)
{
    XXH3_64bits_update(static_cast<XXH3_state_t *>(state), data, length);
}

} // namespace cvx
