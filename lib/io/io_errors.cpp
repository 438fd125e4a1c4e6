/*
 * Builds printf-style messages and keeps them within a byte limit. message() and throw_error()
 * hand their arguments to vmessage(), which has split() cut the format into literal text and
 * converted arguments, so that a long "%s" argument can be shortened on its own. A format that
 * split() does not know is formatted in one go by vsnprintf, and then only the message as a whole
 * can be cut.
 */
#include "io_errors.h"

#include "corvexd.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace cvx {

namespace {

const char kCut[] = "...";
constexpr std::size_t kCutSize = sizeof kCut - 1;

// A piece of a message: text of the format, or one formatted conversion.
struct Piece {
    std::string text;
    bool shortenable = false; // the text of a "%s" argument
};

// `directive` is one conversion cut out of a format that the format attribute of
// message() or throw_error() checked against its argument at compile time.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename T>
std::string formatted(const std::string &directive, T value)
{
    const int size = std::snprintf(nullptr, 0, directive.c_str(), value);
    // A negative size is a formatting error; it gives the same empty text as a conversion that
    // prints nothing.
    if (size <= 0)
        return std::string();
    std::string text(static_cast<std::size_t>(size), '\0');
    // The extra byte is for the NUL, which lands on the terminator the string already keeps after
    // its last character.
    std::snprintf(&text[0], text.size() + 1, directive.c_str(), value);
    return text;
}
#pragma GCC diagnostic pop

// The list comes by pointer so that each va_arg here moves the caller's list on to the next
// argument.
template <typename Signed, typename Unsigned>
std::string integer(const std::string &directive, char conversion, va_list *args)
{
    if (conversion == 'd' || conversion == 'i')
        return formatted(directive, va_arg(*args, Signed));
    return formatted(directive, va_arg(*args, Unsigned));
}

// One conversion, `directive` from its '%' to its letter; false for one that
// this does not know ("*" widths, %n, wide strings).
bool convert(const std::string &directive, const std::string &length, char conversion, va_list *args, std::string &text)
{
    if (std::string("diuoxX").find(conversion) != std::string::npos) {
        // Arguments narrower than int arrive promoted to int, and the length kept in `directive`
        // narrows them again: "%hhd" with 300 prints 44.
        if (length.empty() || length == "h" || length == "hh")
            text = integer<int, unsigned>(directive, conversion, args);
        else if (length == "l")
            text = integer<long, unsigned long>(directive, conversion, args);
        else if (length == "ll" || length == "q")
            text = integer<long long, unsigned long long>(directive, conversion, args);
        else if (length == "z" || length == "t")
            text = integer<std::ptrdiff_t, std::size_t>(directive, conversion, args);
        else if (length == "j")
            text = integer<std::intmax_t, std::uintmax_t>(directive, conversion, args);
        else
            return false;
    } else if (conversion == 'c' && length.empty()) {
        text = formatted(directive, va_arg(*args, int));
    } else if (conversion == 's' && length.empty()) {
        text = formatted(directive, va_arg(*args, const char *));
    } else if (conversion == 'p' && length.empty()) {
        text = formatted(directive, va_arg(*args, void *));
    } else if (std::string("fFeEgGaA").find(conversion) != std::string::npos && (length.empty() || length == "L")) {
        text = length.empty() ? formatted(directive, va_arg(*args, double)) : formatted(directive, va_arg(*args, long double));
    } else {
        return false;
    }
    return true;
}

// The pieces of the message, or false where the format holds what
// convert() does not know.
bool split(const char *format, va_list *args, std::vector<Piece> &pieces)
{
    std::string literal;
    const char *at = format;
    while (*at != '\0') {
        if (*at != '%') {
            literal += *at++;
            continue;
        }
        if (at[1] == '%') {
            literal += '%';
            at += 2;
            continue;
        }
        const char *const start = at++;
        // strchr also finds the terminating NUL, so the end of the format needs its own test or
        // the scan would run past it.
        while (*at != '\0' && std::strchr("-+ #0'", *at) != nullptr)
            ++at;
        // A "*" is not skipped, so it ends up as the conversion letter, which convert() refuses.
        while (*at >= '0' && *at <= '9')
            ++at;
        if (*at == '.') {
            ++at;
            while (*at >= '0' && *at <= '9')
                ++at;
        }
        std::string length;
        while (*at != '\0' && std::strchr("hlLqjzt", *at) != nullptr)
            length += *at++;
        if (*at == '\0')
            return false;
        const char conversion = *at++;
        Piece piece;
        if (!convert(std::string(start, at), length, conversion, args, piece.text))
            return false;
        piece.shortenable = conversion == 's';
        // Literal text and arguments alternate, empty literals included: "a=%s, b=%d" gives "a=",
        // the string, ", b=", the number and "".
        pieces.push_back(Piece{literal, false});
        literal.clear();
        pieces.push_back(piece);
    }
    pieces.push_back(Piece{literal, false});
    return true;
}

bool continuation(char byte)
{
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Cuts `excess` bytes or more, and no character of UTF-8 in two, out of
// the middle of `text`, which must hold more than that and kCut.
void shorten_middle(std::string &text, std::size_t excess)
{
    // With 20 bytes and an excess of 5, keep is 12: bytes 0 to 5 and 14 to 19 stay, and with the
    // cut 15 remain. A shorter text than promised would wrap this subtraction.
    const std::size_t keep = text.size() - excess - kCutSize;
    std::size_t head = keep - keep / 2;
    std::size_t tail = text.size() - keep / 2;
    // Both ends move outwards to a character's boundary, so the cut can only grow.
    while (head > 0 && continuation(text[head]))
        --head;
    while (tail < text.size() && continuation(text[tail]))
        ++tail;
    text.replace(head, tail - head, kCut);
}

std::string joined(const std::vector<Piece> &pieces)
{
    std::string text;
    for (const Piece &piece : pieces)
        text += piece.text;
    return text;
}

__attribute__((format(printf, 2, 0))) std::string vmessage(std::size_t limit, const char *format, va_list args)
{
    // `args` itself is never read, only copied, because the fallback needs the arguments from the
    // start after split() has used up some of them.
    va_list whole;
    va_copy(whole, args);
    std::vector<Piece> pieces;
    va_list each;
    va_copy(each, args);
    const bool known = split(format, &each, pieces);
    va_end(each);
    std::string text;
    if (known) {
        text = joined(pieces);
    } else {
        const int size = std::vsnprintf(nullptr, 0, format, whole);
        text.assign(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
        // The measuring call consumed `whole`, so the writing call needs a fresh copy.
        va_end(whole);
        va_copy(whole, args);
        if (size > 0)
            std::vsnprintf(&text[0], text.size() + 1, format, whole);
    }
    va_end(whole);
    if (text.size() <= limit)
        return text;
    // The longest argument first, as far as it can give; then the next.
    std::size_t excess = text.size() - limit;
    // Arguments of 100 and 40 bytes with an excess of 120: the first becomes "...", which removes
    // 97, and the second gives the other 23 and keeps 17. Each round retires one argument, so the
    // loop ends.
    while (known && excess != 0) {
        Piece *longest = nullptr;
        for (Piece &piece : pieces)
            if (piece.shortenable && piece.text.size() > kCutSize && (longest == nullptr || piece.text.size() > longest->text.size()))
                longest = &piece;
        if (longest == nullptr)
            break;
        const std::size_t before = longest->text.size();
        // This is what shorten_middle() requires; an argument that cannot cover the excess shrinks
        // to the bare cut.
        if (before - kCutSize > excess)
            shorten_middle(longest->text, excess);
        else
            longest->text = kCut;
        longest->shortenable = false;
        const std::size_t removed = before - longest->text.size();
        // Keeping characters whole may remove more than was asked, and a plain subtraction would
        // then wrap.
        excess = removed >= excess ? 0 : excess - removed;
    }
    if (known)
        text = joined(pieces);
    // Size less excess is `limit` here, so a limit above kCutSize meets the requirement of
    // shorten_middle().
    if (text.size() > limit && limit > kCutSize)
        shorten_middle(text, text.size() - limit);
    return text;
}

} // namespace

std::string message(std::size_t limit, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = vmessage(limit, format, args);
    va_end(args);
    return text;
}

void throw_error(const char *format, ...)
{
    va_list args;
    va_start(args, format);
    const std::string text = vmessage(kMessageLimit, format, args);
    va_end(args);
    // The text goes in as an argument, so a '%' inside it is not taken for a conversion.
    throw cxException("%s", text.c_str());
}

} // namespace cvx
