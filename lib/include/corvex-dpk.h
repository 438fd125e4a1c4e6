// libcorvex-dpk: encrypted data files of corvexd plugins. Usable from C++11.
//
// An encrypted data file holds the N plain bytes enciphered with a fixed
// 512-byte keystream (byte k uses entry k mod 512), followed by the 20-byte
// SHA-1 digest of those enciphered bytes. Every failure is thrown as the host
// library's cxException; what() carries the message.
#ifndef CORVEX_DPK_H
#define CORVEX_DPK_H

#include <iosfwd>
#include <string>

// CVX_LoadData has C linkage, so its name carries no types: a plugin built
// against another standard library (libc++), or for libstdc++'s old string
// layout, would link and then pass objects of another layout.
#if !defined(__GLIBCXX__)
#error "libcorvex-dpk takes std::string and std::stringstream of libstdc++: build against it (clang++: without -stdlib=libc++)"
#elif defined(_GLIBCXX_USE_CXX11_ABI) && !_GLIBCXX_USE_CXX11_ABI
#error "libcorvex-dpk takes std::string and std::stringstream of the C++11 ABI: build without -D_GLIBCXX_USE_CXX11_ABI=0"
#endif

#if defined(CVX_BUILDING_LIBRARY) && defined(CVX_BUILDING_OBJECT_FORM)
// The relocatable object: a plugin that carries it binds its calls to its
// own copy and exports none of it.
#define CVX_API __attribute__((visibility("hidden")))
#elif defined(CVX_BUILDING_LIBRARY)
#define CVX_API __attribute__((visibility("default")))
#else
#define CVX_API
#endif

#if __cplusplus >= 201703L
#define CVX_NODISCARD [[nodiscard]]
#else
#define CVX_NODISCARD __attribute__((warn_unused_result))
#endif

// Every operation is safe on any thread, at the same time as any other, as
// long as each call works on streams and files of its own.
//
// Each entry reads: what it reads and writes; @return; Throws: the messages
// of its own failures (all cxException); Leaves: what stays behind when it
// throws. A caller's exception mask on a stream is set aside for the call and
// put back afterwards over the state the call left, which is never cleared:
// a stream keeps the flags it would keep without a mask, and a refused write
// whose state the output's mask names is thrown as the library's own
// "error while writing %lu output bytes: %s"; one stream given as input and
// output keeps the mask it came with for both. An output that is not good
// (eofbit alone included) refuses every write and is left failed. The cause
// in a message is the error the library saw itself: for a stream over a
// buffer of another's it is "Input/output error". Messages longer than the
// host's exception holds are shortened in the middle of their longest
// argument, so that they keep their end. The descriptors that the path
// operations open are close-on-exec and above 2.
class CVX_API CorvexDataManager {
public:
    // Reads `in` from its position to its end; writes the encrypted data file
    // of those bytes to `out`, the keystream counted from that position.
    // @return nothing.
    // Throws: "error while writing %lu output bytes: %s" (the 512-byte
    //   block or the 20-byte trailer `out` refused), "error while reading
    //   input: %s" (a read error, or `in` failed or bad on entry).
    // Leaves: the blocks written before the failure, no trailer.
    static void EncryptStream(std::istream &in, std::ostream &out);

    // Reads `in` from its position to its end.
    // @return true when those bytes are an intact encrypted data file; false
    //   for short, damaged or unreadable input.
    // Throws: nothing of its own.
    // Leaves: when it held 20 bytes or more, `in` cleared and sought back to
    //   where it stood; a stream that cannot seek (a pipe) has only failbit
    //   set then, at its end. When it held fewer, or a read failed, where
    //   reading stopped, with the state reading left (badbit for the read
    //   error).
    CVX_NODISCARD static bool VerifyStream(std::istream &in);

    // Reads `in` twice from its position: verifies it whole, then writes its
    // plain bytes to `out`, each part of the second reading only once it is
    // proven to be what was verified; stops at the first write `out` refuses.
    // @return nothing; the state of `out` is the caller's to test, unless its
    //   mask names it (see above).
    // Throws: "verification failed", "error while rewinding input: %s"
    //   (`in` cannot seek back), "error while reading input: %s", "input
    //   changed while it was being deciphered" (the second reading did not
    //   deliver exactly the verified bytes).
    // Leaves: nothing written when verification or the rewind failed;
    //   otherwise the start of the verified plain bytes, never a byte that
    //   was not verified.
    static void DecryptStream(std::istream &in, std::ostream &out);

    // Reads the file at in_path; writes its encrypted data file to out_path
    // (created, or emptied once every descriptor is held, the input judged
    // readable and known not to be the output).
    // @return nothing.
    // Throws: "error while opening input file: %s: %s" (a directory, or a
    //   file whose first bytes cannot be read, included), "error while
    //   opening output file: %s: %s", "input and output are the same file:
    //   %s", "error while writing output file: %s: %s" (the final write and
    //   close included), and those of EncryptStream.
    // Leaves: an existing output as it was on a failure before it was
    //   emptied, and no output that the call created; after that, the
    //   blocks enciphered before the failure, no trailer.
    static void EncryptFile(const std::string &in_path, const std::string &out_path);

    // Reads the file at `path`.
    // @return true when it can be read and is an intact encrypted data file.
    // Throws: nothing of its own.
    CVX_NODISCARD static bool VerifyFile(const std::string &path);

    // Reads the encrypted data file at in_path twice; writes its plain bytes
    // to out_path (created, or emptied as EncryptFile's is).
    // @return nothing.
    // Throws: as EncryptFile, and those of DecryptStream; a message that
    //   ends in "; the output could not be emptied: %s" when emptying it
    //   after the failure failed too.
    // Leaves: an existing output as it was on a failure before it was
    //   emptied, and no output that the call created; after that, an empty
    //   output file on every failure but one whose message says that it
    //   could not be emptied.
    static void DecryptFile(const std::string &in_path, const std::string &out_path);

    // Reads the encrypted data file at `path`, a regular file (or a link to
    // one), once; writes its plain bytes at the put position of `out`: 0 in
    // a stream constructed with text, which they overwrite (std::ios::app,
    // or seekp(0, std::ios::end) first, adds them after it).
    // @return nothing.
    // Throws: "error while writing the clear bytes of %s to the output
    //   stream" (`out` not good on entry, checked before anything is opened,
    //   or refusing the bytes), "error while opening input file: %s: %s"
    //   ("...: Is a directory", "...: not a regular file" for a FIFO or a
    //   device), "input changed while it was being deciphered" (it yields
    //   more than the size it was opened with), and those of DecryptStream.
    // Leaves: `out` as it was on every failure, but for a stream that refused
    //   verified bytes: it keeps what it took.
    static void LoadEncryptedFile(const std::string &path, std::stringstream &out);
};

// For plugins: LoadEncryptedFile under a lock of this copy of the library,
// so that its loads run one at a time.
// @return 1 on success; 0 on any failure, after writing "cvx: <path>:
//   <message>" to the host's debug output once the lock is released.
// `tag` names the caller and does not change the load.
extern "C" CVX_API int CVX_LoadData(const std::string &tag, const std::string &path, std::stringstream &out);

#endif
