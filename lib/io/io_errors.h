// Error texts and the one way the library throws its failures.
#ifndef CORVEX_DPK_IO_ERRORS_H
#define CORVEX_DPK_IO_ERRORS_H

#include <cerrno>
#include <cstddef>
#include <cstring>
#include <string>

namespace cvx {

// The text of an error number, and the fallback's for 0, which would read
// "Success". strerrordesc_np reads a constant table, where strerror may
// format into a buffer that other threads share.
inline const char *error_text(int err, int fallback)
{
    const char *text = strerrordesc_np(err != 0 ? err : fallback);
    return text != nullptr ? text : "Unknown error";
}

inline const char *error_text(int err)
{
    return error_text(err, EIO);
}

// The longest message the host's exception holds whole, without its NUL.
constexpr std::size_t kMessageLimit = 1023;

// Formats a message as printf does. One longer than `limit` bytes has the
// middle of its longest argument ("%s") replaced by "...", as much as it
// takes, so that its start and its end, the cause, survive; where no
// argument could take that, the middle of the whole message goes.
std::string message(std::size_t limit, const char *format, ...) __attribute__((format(printf, 2, 3)));

// Throws cxException with message(kMessageLimit, format, ...).
[[noreturn]] void throw_error(const char *format, ...) __attribute__((format(printf, 1, 2)));

} // namespace cvx

#endif
