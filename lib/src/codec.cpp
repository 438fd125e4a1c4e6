// The encrypted data-file codec: encipher, verify, decipher on streams.
//
// Verifying and loading are one algorithm: a pass reads the stream in runs,
// holds back the last 20 bytes seen (the trailer, once the stream ends),
// hashes what it hands on and hands each run to the path's own step. The
// paths differ only in that step and in what they conclude at the end:
//   verify       hash with SHA-1, digest each run;   compare with the trailer
//   one-read     hash, decipher, emit;               compare, then commit
// Deciphering a file larger than one read run verifies it, then reads it a
// second time run by run, and proves each run against the digest that the
// verifying pass recorded of it before deciphering and emitting it.
#include "corvex-dpk.h"

#include "codec_internal.h"
#include "corvexd.h"
#include "file_streams.h"
#include "io_errors.h"
#include "read_digest.h"
#include "sizes.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <istream>
#include <memory>
#include <ostream>
#include <sstream>
#include <string>

namespace {

// ---- The keystream --------------------------------------------------------

// Fixed keystream, taken from the keystream file at configure time.
const std::uint8_t CVX_CRYPT_TABLE[512] = {
#include "cvx_crypt_table.inc"
};

constexpr std::size_t kTableSize = sizeof(CVX_CRYPT_TABLE);
static_assert(kTableSize == cvx::format::keystream, "the keystream has the format's length");
constexpr std::size_t kTrailerSize = cvx::format::trailer;

// Adds (or subtracts) the keystream to `length` bytes that start at offset
// `offset` from the stream's start.
template <bool Decipher>
void apply_keystream(unsigned char *data, std::size_t length, std::uint64_t offset)
{
    std::size_t start = static_cast<std::size_t>(offset % kTableSize);
    while (length != 0) {
        const std::size_t run = std::min(length, kTableSize - start);
        const std::uint8_t *key = CVX_CRYPT_TABLE + start;
        for (std::size_t i = 0; i < run; ++i)
            data[i] = static_cast<unsigned char>(Decipher ? data[i] - key[i] : data[i] + key[i]);
        data += run;
        length -= run;
        start = 0;
    }
}

// ---- What every pass works with -------------------------------------------

using cvx::ChunkBuffer;

using cvx::Sha1;

// A caller's exception mask is set aside for the call: reaching the end of
// the input is the normal way a pass ends, and every failure is reported as
// the library's own exception. On the way out the mask is put back over the
// state the call left, which is never cleared: a failure stays visible.
// Putting the mask back over a flag it names throws once the mask is set;
// that throw stays here, since a refused write the mask names has already
// been thrown as the library's own (see write_run).
class MaskSetAside {
public:
    explicit MaskSetAside(std::ios &stream) : stream_(stream), mask_(stream.exceptions()), restores_(true)
    {
        if (mask_ != std::ios_base::goodbit)
            stream_.exceptions(std::ios_base::goodbit);
    }
    // For the second stream of a call. One stream as input and output (an
    // iostream) was set aside with the first: its caller's mask is the one
    // kept there, and the first puts it back.
    MaskSetAside(std::ios &stream, const MaskSetAside &first)
        : stream_(stream), mask_(&stream == &first.stream_ ? first.mask_ : stream.exceptions()),
          restores_(&stream != &first.stream_)
    {
        if (restores_ && mask_ != std::ios_base::goodbit)
            stream_.exceptions(std::ios_base::goodbit);
    }
    MaskSetAside(const MaskSetAside &) = delete;
    MaskSetAside &operator=(const MaskSetAside &) = delete;
    ~MaskSetAside()
    {
        if (!restores_ || mask_ == std::ios_base::goodbit)
            return;
        try {
            stream_.exceptions(mask_);
        } catch (const std::exception &) {
        }
    }
    // Whether the caller asked to be told of `state` by an exception.
    bool names(std::ios_base::iostate state) const { return (state & mask_) != 0; }

private:
    std::ios &stream_;
    const std::ios_base::iostate mask_;
    const bool restores_;
};

[[noreturn]] void throw_read_error(const std::istream &in)
{
    cvx::throw_error("error while reading input: %s", cvx::error_text(cvx::stream_error(in)));
}

[[noreturn]] void throw_verification_failed()
{
    cvx::throw_error("verification failed");
}

[[noreturn]] void throw_input_changed()
{
    cvx::throw_error("input changed while it was being deciphered");
}

[[noreturn]] void throw_output_refused(const std::string &path)
{
    cvx::throw_error("error while writing the clear bytes of %s to the output stream", path.c_str());
}

// Reads up to `length` bytes; a read error leaves `in` bad.
std::size_t read_chunk(std::istream &in, unsigned char *buffer, std::size_t length)
{
    in.read(reinterpret_cast<char *>(buffer), static_cast<std::streamsize>(length));
    return static_cast<std::size_t>(in.gcount());
}

[[noreturn]] void throw_write_error(std::size_t count, const std::ostream &out)
{
    cvx::throw_error("error while writing %lu output bytes: %s", static_cast<unsigned long>(count),
                     cvx::error_text(cvx::stream_error(out)));
}

// Writes `length` bytes; false when `out` refused them. A stream that is not
// good takes nothing, and its sentry may leave that unmarked (a string
// stream read to its end holds eofbit alone): it is marked failed, so that
// the refusal shows in its state as every other one does.
bool put(std::ostream &out, const unsigned char *data, std::size_t length)
{
    if (!out.good()) {
        out.setstate(std::ios_base::failbit);
        return false;
    }
    out.write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(length));
    return !out.fail();
}

// Writes a run; false when `out` refused it. A caller whose mask names the
// state that the refusal left gets the library's exception instead, so that
// asking to be told never turns a failure into silence.
bool write_run(std::ostream &out, const MaskSetAside &mask, const unsigned char *run, std::size_t length)
{
    if (put(out, run, length))
        return true;
    if (mask.names(out.rdstate()))
        throw_write_error(length, out);
    return false;
}

// ---- The pass --------------------------------------------------------------

constexpr std::uint64_t kNoLimit = static_cast<std::uint64_t>(-1);

// How a pass checks what it reads: the SHA-1 of everything it hands on, for
// the trailer; the digests of the runs read as stored, for a second pass to
// prove each run with; and at most how many bytes to read.
struct Checks {
    Sha1 *sha = nullptr;
    cvx::RunDigests *digests = nullptr;
    std::uint64_t limit = kNoLimit;
};

// What one pass saw.
struct Pass {
    std::size_t held = 0;        // bytes held back: 20, or fewer
    std::size_t held_at = 0;     // where they stand in the buffer: after the last run
    std::uint64_t handed_on = 0; // bytes before them, handed to `take`
    bool read_error = false;
    bool stopped = false;        // `take` asked for no more
    // Every byte handed on is still in the buffer, in front of the held ones:
    // the whole stream came in one run.
    bool whole_in_buffer() const { return handed_on == held_at; }
};

// Reads `in` to its end, to its first read error or to `checks.limit`
// bytes, and hands every byte but the last 20 to `take(run, length, offset)`
// in runs, `offset` being the run's place in the stream, after hashing them
// as stored. `take` may change the run in place, and returns false to stop.
template <typename Take>
Pass read_holding_back(std::istream &in, ChunkBuffer &chunk, const Checks &checks, Take take)
{
    unsigned char *const buffer = chunk.get();
    Pass pass;
    std::uint64_t read = 0;
    while (in.good() && read < checks.limit) {
        // The held bytes move to the front only when more is read, so that a
        // stream read in one run stays whole in the buffer.
        if (pass.held_at != 0) {
            std::memmove(buffer, buffer + pass.held_at, pass.held);
            pass.held_at = 0;
        }
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), checks.limit - read));
        const std::size_t count = read_chunk(in, buffer + pass.held, want);
        if (in.bad()) {
            pass.read_error = true;
            break;
        }
        if (count == 0)
            break;
        read += count;
        if (checks.digests != nullptr)
            checks.digests->update(buffer + pass.held, count);
        const std::size_t total = pass.held + count;
        if (total <= kTrailerSize) {
            pass.held = total;
            continue;
        }
        const std::size_t run = total - kTrailerSize;
        if (checks.sha != nullptr)
            checks.sha->write(buffer, run);
        const bool more = take(buffer, run, pass.handed_on);
        pass.handed_on += run;
        pass.held = kTrailerSize;
        pass.held_at = run;
        if (!more) {
            pass.stopped = true;
            break;
        }
    }
    return pass;
}

// A step that deciphers each run in place and hands it to `emit`, which
// says whether to go on.
template <typename Emit>
auto deciphering(Emit emit)
{
    return [emit](unsigned char *run, std::size_t length, std::uint64_t offset) mutable {
        apply_keystream<true>(run, length, offset);
        return emit(run, length);
    };
}

// A step that only lets the pass hash.
bool hash_only(const unsigned char *, std::size_t, std::uint64_t)
{
    return true;
}

// ---- What the passes conclude -----------------------------------------------

enum class Verdict { intact, damaged, unreadable };

// The verdict on a pass that hashed everything it handed on into `sha`: the
// held-back bytes must be a whole trailer equal to the digest.
Verdict verdict_of(const Pass &pass, Sha1 &sha, ChunkBuffer &chunk)
{
    std::uint8_t digest[kTrailerSize];
    sha.result(digest);
    if (pass.read_error)
        return Verdict::unreadable;
    if (pass.held < kTrailerSize || std::memcmp(digest, chunk.get() + pass.held_at, kTrailerSize) != 0)
        return Verdict::damaged;
    return Verdict::intact;
}

void throw_unless_intact(Verdict verdict, const std::istream &in)
{
    if (verdict == Verdict::unreadable)
        throw_read_error(in);
    if (verdict != Verdict::intact)
        throw_verification_failed();
}

// Where `in` stands, to be rewound to; -1 when it cannot tell.
std::streampos start_of(std::istream &in)
{
    if (!in.good())
        return std::streampos(std::streamoff(-1));
    return in.rdbuf()->pubseekoff(0, std::ios_base::cur, std::ios_base::in);
}

// The verifying pass: reads `in` to its end, hashing all but the last 20
// bytes, and judges the trailer.
struct Verification {
    Pass pass;
    Verdict verdict;
};

Verification verify(std::istream &in, ChunkBuffer &chunk, cvx::RunDigests *digests, Sha1 &sha)
{
    Checks checks;
    checks.sha = &sha;
    checks.digests = digests;
    const Pass pass = read_holding_back(in, chunk, checks, hash_only);
    return {pass, verdict_of(pass, sha, chunk)};
}

// Clears `in` and seeks it back to `start`, or to offset 0 when where it
// stood could not be told; `in` is left failed when it cannot seek.
void seek_back(std::istream &in, std::streampos start)
{
    in.clear();
    in.seekg(start == std::streampos(std::streamoff(-1)) ? std::streampos(0) : start);
}

// The second pass of deciphering: reads the verified bytes again, run by
// run, and proves each run to be the one that was verified before any byte
// of it is deciphered and written. What reaches `out` is thus always the
// start of the verified plaintext, even when the input changes midway.
void decipher(std::istream &in, std::ostream &out, const MaskSetAside &out_mask, cvx::PassStorage &storage)
{
    const cvx::RunDigests &verified = *storage.digests;
    if (!storage.second)
        storage.second.reset(new ChunkBuffer(verified.run()));
    unsigned char *const buffer = storage.second->get();
    const std::uint64_t clear = verified.count() - kTrailerSize;
    for (std::size_t index = 0; index < verified.runs(); ++index) {
        const std::uint64_t at = static_cast<std::uint64_t>(index) * verified.run();
        const std::size_t count = read_chunk(in, buffer, verified.length_of(index));
        if (in.bad())
            throw_read_error(in);
        if (!verified.matches(index, buffer, count))
            throw_input_changed();
        // The last runs may hold nothing but the trailer.
        const std::size_t emit = at < clear ? static_cast<std::size_t>(std::min<std::uint64_t>(count, clear - at)) : 0;
        apply_keystream<true>(buffer, emit, at);
        // The output's failed state is the caller's to report.
        if (emit != 0 && !write_run(out, out_mask, buffer, emit))
            return;
    }
    // A byte past the verified ones means the file grew in between.
    const bool grew = in.good() && !std::istream::traits_type::eq_int_type(in.peek(), std::istream::traits_type::eof());
    if (in.bad())
        throw_read_error(in);
    if (grew)
        throw_input_changed();
}

// ---- Loading into a string stream -------------------------------------------

// A string stream that a load may fill before the file is verified and empty
// again when it is not: good, holding nothing, writing into its own buffer
// and tied to no other stream, so that emptying it leaves it exactly as it
// was.
bool is_fresh(std::stringstream &out)
{
    std::stringbuf *const own = out.rdbuf();
    if (!out.good() || out.tie() != nullptr || static_cast<std::ios &>(out).rdbuf() != own)
        return false;
    // Asked of the buffer, not the stream, which would construct a sentry.
    if (own->pubseekoff(0, std::ios_base::cur, std::ios_base::out) != std::streampos(0))
        return false;
    return own->str().empty();
}

// Empties the stream again on every exit but a committed one.
class EmptyUnlessCommitted {
public:
    explicit EmptyUnlessCommitted(std::stringstream &out) : out_(out) {}
    EmptyUnlessCommitted(const EmptyUnlessCommitted &) = delete;
    EmptyUnlessCommitted &operator=(const EmptyUnlessCommitted &) = delete;
    ~EmptyUnlessCommitted()
    {
        if (!committed_) {
            out_.str(std::string());
            out_.clear();
        }
    }
    void commit() { committed_ = true; }

private:
    std::stringstream &out_;
    bool committed_ = false;
};

// A load reads no more than the file held when it was opened, and one byte
// to see that there is no more: a file that yields more than its size (a
// growing file, or one of /proc that claims none) is not read on and on.
Checks load_checks(Sha1 &sha, std::uint64_t size)
{
    Checks checks;
    checks.sha = &sha;
    checks.limit = size + 1;
    return checks;
}

void throw_unless_as_opened(const Pass &pass, std::uint64_t size)
{
    if (!pass.read_error && pass.handed_on + pass.held > size)
        throw_input_changed();
}

// One read of the file hashes each run as stored, then deciphers it in
// place, where two passes would read it twice. A fresh stream is written as
// the runs come and emptied again unless the trailer matches.
void load_into_fresh(std::istream &in, std::uint64_t size, std::stringstream &out, const std::string &path)
{
    EmptyUnlessCommitted guard(out);
    Sha1 sha;
    ChunkBuffer chunk(cvx::tuning::read_run);
    const Pass pass = read_holding_back(in, chunk, load_checks(sha, size), deciphering([&out](const unsigned char *run, std::size_t n) {
        out.write(reinterpret_cast<const char *>(run), static_cast<std::streamsize>(n));
        return !out.fail();
    }));
    const Verdict verdict = verdict_of(pass, sha, chunk);
    if (pass.stopped)
        throw_output_refused(path);
    throw_unless_as_opened(pass, size);
    throw_unless_intact(verdict, in);
    guard.commit();
}

// A stream that holds text of the caller's cannot be taken back to it: the
// clear bytes wait in a buffer of their own, sized from the file, and reach
// the stream in one write once they are verified.
void load_into_held(std::istream &in, std::uint64_t size, std::stringstream &out, const std::string &path)
{
    std::string clear;
    clear.reserve(static_cast<std::size_t>(size > kTrailerSize ? size - kTrailerSize : 0));
    Sha1 sha;
    ChunkBuffer chunk(cvx::tuning::read_run);
    const Pass pass = read_holding_back(in, chunk, load_checks(sha, size), deciphering([&clear](const unsigned char *run, std::size_t n) {
        clear.append(reinterpret_cast<const char *>(run), n);
        return true;
    }));
    const Verdict verdict = verdict_of(pass, sha, chunk);
    throw_unless_as_opened(pass, size);
    throw_unless_intact(verdict, in);
    out.write(clear.data(), static_cast<std::streamsize>(clear.size()));
    if (out.fail())
        throw_output_refused(path);
}

} // namespace

namespace cvx {

void load(std::istream &in, std::uint64_t size, std::stringstream &out, const std::string &path)
{
    const MaskSetAside out_mask(out);
    if (is_fresh(out))
        load_into_fresh(in, size, out, path);
    else
        load_into_held(in, size, out, path);
}

} // namespace cvx

namespace {

// Enciphered output that `out` refuses ends the operation, mask or not.
void write_block(std::ostream &out, const unsigned char *block, std::size_t length)
{
    if (!put(out, block, length))
        throw_write_error(length, out);
}

} // namespace

namespace cvx {

PassStorage::PassStorage(bool deciphering, std::uint64_t size)
    : read(tuning::read_run)
{
    if (deciphering)
        digests.emplace(tuning::decipher_run);
    // An input that fits one read is deciphered where it was verified.
    if (deciphering && size > tuning::read_run) {
        digests->reserve(size);
        second.reset(new ChunkBuffer(tuning::decipher_run));
    }
}

void encrypt(std::istream &in, std::ostream &out, PassStorage &storage)
{
    const MaskSetAside in_mask(in);
    const MaskSetAside out_mask(out, in_mask);
    // A stream that failed to open or broke says nothing of its content:
    // the file of an empty plaintext would pass for it.
    if (in.fail())
        throw_read_error(in);
    Sha1 &sha = storage.sha;
    ChunkBuffer &chunk = storage.read;
    unsigned char *const buffer = chunk.get();
    std::uint64_t offset = 0;
    while (in.good()) {
        const std::size_t count = read_chunk(in, buffer, chunk.size());
        // A read error must not pass for the end of the input: a trailer over
        // a truncated read would make the loss look like a valid file.
        if (in.bad())
            throw_read_error(in);
        if (count == 0)
            break;
        apply_keystream<false>(buffer, count, offset);
        offset += count;
        for (std::size_t at = 0; at < count; at += cvx::format::write_block)
            write_block(out, buffer + at, std::min(cvx::format::write_block, count - at));
        sha.write(buffer, count);
    }
    std::uint8_t digest[kTrailerSize];
    sha.result(digest);
    // A file without its trailer is no file: the trailer is checked as
    // every block is.
    write_block(out, digest, kTrailerSize);
}

void decrypt(std::istream &in, std::ostream &out, PassStorage &storage)
{
    const MaskSetAside in_mask(in);
    const MaskSetAside out_mask(out, in_mask);
    const std::streampos start = start_of(in);
    ChunkBuffer &chunk = storage.read;
    if (!storage.digests)
        storage.digests.emplace(cvx::tuning::decipher_run);
    const Verification check = verify(in, chunk, &*storage.digests, storage.sha);
    throw_unless_intact(check.verdict, in);
    // A file that came in one run is still whole in the buffer, verified:
    // it is deciphered there, with no second reading to go wrong. Only for
    // an input that could be read again, so that a pipe is refused alike at
    // every length.
    const bool seekable = start != std::streampos(std::streamoff(-1));
    if (seekable && check.pass.whole_in_buffer()) {
        const std::size_t length = static_cast<std::size_t>(check.pass.handed_on);
        apply_keystream<true>(chunk.get(), length, 0);
        if (length != 0)
            write_run(out, out_mask, chunk.get(), length);
        return;
    }
    // An input that cannot be read a second time (a pipe) is no empty file.
    seek_back(in, start);
    if (!in.good())
        cvx::throw_error("error while rewinding input: %s", cvx::error_text(cvx::stream_error(in)));
    storage.digests->finish();
    decipher(in, out, out_mask, storage);
}

} // namespace cvx

void CorvexDataManager::EncryptStream(std::istream &in, std::ostream &out)
{
    cvx::PassStorage storage(false, 0);
    cvx::encrypt(in, out, storage);
}

bool CorvexDataManager::VerifyStream(std::istream &in)
{
    const MaskSetAside in_mask(in);
    const std::streampos start = start_of(in);
    ChunkBuffer chunk(cvx::tuning::read_run);
    Sha1 sha;
    const Verification check = verify(in, chunk, nullptr, sha);
    // A stream too short to hold a trailer is left where reading stopped.
    if (check.verdict != Verdict::unreadable && check.pass.held == kTrailerSize)
        seek_back(in, start);
    return check.verdict == Verdict::intact;
}

void CorvexDataManager::DecryptStream(std::istream &in, std::ostream &out)
{
    cvx::PassStorage storage(true, 0);
    cvx::decrypt(in, out, storage);
}
