// The data-file operations on paths: open the files, run one stream
// operation, close them, output before input.
#include "corvex-dpk.h"

#include "codec_internal.h"
#include "file_streams.h"
#include "io_errors.h"

#include <exception>
#include <sstream>

namespace {

// Takes all that a run needs and judges its input before the output
// changes: the input opened (a regular file read from already), the
// memory of the pass taken, the output opened without truncation and held
// by both its descriptors, refused when it is the input; a pipe's first
// bytes read; only then the output emptied. Runs `run`, closes the output,
// reporting any failed write. On failure `on_failure(out, message)` decides
// what becomes of what reached the output.
template <typename Run, typename OnFailure>
void with_files(const std::string &in_path, const std::string &out_path, bool deciphering, Run run,
                OnFailure on_failure)
{
    cvx::InputFile in;
    in.open(in_path);
    cvx::PassStorage storage(deciphering, in.size());
    cvx::OutputFile out;
    out.open_emptied(out_path, in, in_path);
    try {
        run(in, out, storage);
        out.close(out_path);
    } catch (const std::exception &e) {
        on_failure(out, e.what());
        throw;
    } catch (...) {
        on_failure(out, "unknown failure");
        throw;
    }
}

} // namespace

void CorvexDataManager::EncryptFile(const std::string &in_path, const std::string &out_path)
{
    // What was enciphered before a failure stays, without a trailer, and so
    // fails verification.
    with_files(
        in_path, out_path, false,
        [](std::istream &in, std::ostream &out, cvx::PassStorage &storage) { cvx::encrypt(in, out, storage); },
        [](cvx::OutputFile &, const char *) {});
}

bool CorvexDataManager::VerifyFile(const std::string &path)
{
    // A file that cannot be opened leaves the stream failed, and so unverified.
    cvx::InputFile in;
    in.try_open(path);
    return VerifyStream(in);
}

void CorvexDataManager::DecryptFile(const std::string &in_path, const std::string &out_path)
{
    // Clear bytes of a pass that failed are not to be trusted, whatever
    // failed: the output is left empty, as after a failed verification.
    with_files(
        in_path, out_path, true,
        [](std::istream &in, std::ostream &out, cvx::PassStorage &storage) { cvx::decrypt(in, out, storage); },
        [](cvx::OutputFile &out, const char *failure) {
            if (const int err = out.empty())
                cvx::throw_error("%s; the output could not be emptied: %s", failure, cvx::error_text(err));
        });
}

void CorvexDataManager::LoadEncryptedFile(const std::string &path, std::stringstream &out)
{
    // Nothing could be added to a stream that is not good: no load at all.
    if (!out.good())
        cvx::throw_error("error while writing the clear bytes of %s to the output stream", path.c_str());
    // A regular file only: a FIFO or a device could block the load, and with
    // it every other load of the process.
    cvx::InputFile in;
    in.open(path, cvx::InputKind::regular_only);
    cvx::load(in, in.size(), out, path);
}
