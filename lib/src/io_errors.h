// Error texts for failed stream operations.
#ifndef CORVEX_DPK_IO_ERRORS_H
#define CORVEX_DPK_IO_ERRORS_H

#include <cstring>

namespace cvx {

// The streams report failure through their state, not errno: errno is read
// right after the failing call, and a call that left none is given the
// fallback's text rather than "Success". strerrordesc_np reads a constant
// table, where strerror may format into a buffer that other threads share.
inline const char *error_text(int err, int fallback)
{
    const char *text = strerrordesc_np(err != 0 ? err : fallback);
    return text != nullptr ? text : "Unknown error";
}

} // namespace cvx

#endif
