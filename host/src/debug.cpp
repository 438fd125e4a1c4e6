/*
 * Prints printf-style messages to stderr while debugging is enabled.
 */
#include "corvexd.h"

#include <cstdarg>
#include <cstdio>

void cx_dprintf(const char *format, ...)
{
    const cxGlobalConfig *config = cxGlobalConfig::instance;
    // Without a config instance, messages are dropped.
    if (config == nullptr || (config->flags & cxGlobalConfig::FLAG_DEBUG) == 0)
        return;
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}
