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

class CVX_API CorvexDataManager {
public:
    // Enciphers everything `in` delivers from its position on and writes the
    // encrypted data file to `out`. Throws "error while writing %lu output
    // bytes: %s" when `out` refuses a block, "error while reading input: %s"
    // on a read error. The state of `out` after the trailer is the caller's
    // to test.
    static void EncryptStream(std::istream &in, std::ostream &out);

    // True when `in`, positioned at offset 0, holds an intact encrypted data
    // file. Reads it to the end; when it held 20 bytes or more, clears it and
    // seeks it back to offset 0. Answers false for short, damaged or
    // unreadable input; throws nothing of its own.
    CVX_NODISCARD static bool VerifyStream(std::istream &in);

    // Verifies `in` whole, then writes its plain bytes to `out`. Throws
    // "verification failed" (nothing written), "error while rewinding input:
    // %s" when `in` cannot seek back for the second pass (nothing written),
    // "error while reading input: %s" on a read error in that pass. The state
    // of `out` is the caller's to test.
    static void DecryptStream(std::istream &in, std::ostream &out);

    // Enciphers the file at in_path into out_path (created or truncated).
    // Throws "error while opening input file: %s: %s", "error while opening
    // output file: %s: %s", "input and output are the same file: %s",
    // "error while writing output file: %s: %s" (including the final flush),
    // and the errors of EncryptStream.
    static void EncryptFile(const std::string &in_path, const std::string &out_path);

    // True when the file at `path` can be read and is an intact encrypted
    // data file; false otherwise. Throws nothing of its own.
    CVX_NODISCARD static bool VerifyFile(const std::string &path);

    // Deciphers the encrypted data file at in_path into out_path (created or
    // truncated; left empty when verification fails). Throws as
    // EncryptFile, and the errors of DecryptStream.
    static void DecryptFile(const std::string &in_path, const std::string &out_path);

    // Deciphers the encrypted data file at `path`, appending its plain bytes
    // at the put position of `out`. Throws "error while opening input file:
    // %s: %s" and the errors of DecryptStream, `out` being untouched then;
    // and "error while writing the clear bytes of %s to the output stream"
    // when `out` was good and failed during the load (it cannot grow). A
    // stream that had failed before is left for the caller to see.
    static void LoadEncryptedFile(const std::string &path, std::stringstream &out);
};

// For plugins: LoadEncryptedFile under a process-wide lock, so that loads run
// one at a time. Returns 1 on success; 0 on any failure, after writing
// "cvx: <path>: <message>" to the host's debug output. `tag` names the caller
// and does not change the load.
extern "C" CVX_API int CVX_LoadData(const std::string &tag, const std::string &path, std::stringstream &out);

#endif
