// Interface of the host daemon's shared library, libcorvexd.so.15: the parts
// that the data-file library and its tool use. Usable from C++11.
#ifndef CORVEXD_H
#define CORVEXD_H

#include <cstdint>
#include <exception>
#include <string>

#if defined(CX_BUILDING_HOST)
#define CX_API __attribute__((visibility("default")))
#else
#define CX_API
#endif

#define CX_PRINTF(fmt, args) __attribute__((format(printf, fmt, args)))

// The host's one exception type. The message is formatted once, at
// construction, into a fixed buffer; longer messages are cut to fit.
class CX_API cxException : public std::exception {
public:
    // Argument 1 is the implicit object, so the format is argument 2.
    explicit cxException(const char *format, ...) CX_PRINTF(2, 3);
    const char *what() const noexcept override;

private:
    char message[1024];
};

// SHA-1 (FIPS 180-4). The caller owns the context; one sha1_init, any number
// of sha1_write calls, then one sha1_result, which also releases what
// sha1_init acquired.
struct sha1_ctx {
    void *state;
};

CX_API void sha1_init(sha1_ctx *ctx);
CX_API void sha1_write(sha1_ctx *ctx, const void *data, std::uint64_t length);
// Writes the 20-byte digest; returns the digest buffer.
CX_API std::uint8_t *sha1_result(sha1_ctx *ctx, std::uint8_t *digest);

// Debug output: formatted to standard error while the configuration instance
// exists with its debug flag set, dropped otherwise.
CX_API void cx_dprintf(const char *format, ...) CX_PRINTF(1, 2);

// 1 when something exists at the path, 0 when nothing does, -1 when it cannot
// be told (for instance a directory on the way may not be searched).
CX_API int cx_file_exists(const std::string &path);

// The host configuration, a process-wide singleton.
class CX_API cxGlobalConfig {
public:
    enum : std::uint32_t { FLAG_DEBUG = 1 };

    static cxGlobalConfig *instance;

    // Makes the instance if there is none; returns it.
    static cxGlobalConfig *Create();
    // Throws cxException "...: instance not found" while there is none.
    static cxGlobalConfig &GetInstance();

    // Reads "key = value" lines ('#' starts a comment). Honours
    // "debug = true|false"; "debug = true" sets the debug flag, "false"
    // leaves a flag set elsewhere (the command line) as it is. With strict,
    // unknown keys are errors. Reads only a regular file of at most 1 MiB,
    // opened without blocking; anything else is not loaded, and the debug
    // output says why. Returns false when the file is not loaded or holds an
    // error.
    bool Load(const std::string &path, bool strict);

    std::uint32_t flags = 0;

private:
    cxGlobalConfig() = default;
};

// Terminal control strings, written as they are.
namespace cxTerm {
namespace Color {
CX_API extern const char *GREEN;
CX_API extern const char *RED;
} // namespace Color
namespace Attr {
CX_API extern const char *RESET;
} // namespace Attr
} // namespace cxTerm

#endif
