#include "corvexd.h"

#include <cstdarg>
#include <cstdio>

cxException::cxException(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    // vsnprintf truncates and always terminates; a broken format leaves the
    // buffer empty rather than unterminated.
    if (std::vsnprintf(message, sizeof(message), format, ap) < 0)
        message[0] = '\0';
    va_end(ap);
}

const char *cxException::what() const noexcept
{
    return message;
}
