// Error texts for failed stream operations.
#ifndef CORVEX_DPK_IO_ERRORS_H
#define CORVEX_DPK_IO_ERRORS_H

#include <cstring>

namespace cvx {

// The streams report failure through their state, not errno: errno is read
// right after the failing call, and a call that left none is given the
// fallback's text rather than "Success".
inline const char *error_text(int err, int fallback)
{
    return std::strerror(err != 0 ? err : fallback);
}

} // namespace cvx

#endif
