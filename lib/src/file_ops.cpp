// The data-file operations on paths: open the files, run one stream
// operation, close them, output before input.
#include "corvex-dpk.h"

#include "codec_internal.h"
#include "corvexd.h"
#include "file_streams.h"

#include <sstream>

namespace {

// Opens the input, then the output (refusing the input itself before it is
// truncated), runs `run` and closes the output, reporting any failed write.
// On failure `on_failure` decides what becomes of what reached the output.
template <typename Run, typename OnFailure>
void with_files(const std::string &in_path, const std::string &out_path, Run run, OnFailure on_failure)
{
    cvx::InputFile in;
    in.open(in_path);
    cvx::OutputFile out;
    out.open(out_path, in);
    try {
        run(in, out);
        out.close(out_path);
    } catch (...) {
        on_failure(out);
        throw;
    }
}

} // namespace

void CorvexDataManager::EncryptFile(const std::string &in_path, const std::string &out_path)
{
    // What was enciphered before a failure stays, without a trailer, and so
    // fails verification.
    with_files(
        in_path, out_path, [](std::istream &in, std::ostream &out) { EncryptStream(in, out); },
        [](cvx::OutputFile &) {});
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
        in_path, out_path, [](std::istream &in, std::ostream &out) { DecryptStream(in, out); },
        [](cvx::OutputFile &out) { out.empty(); });
}

void CorvexDataManager::LoadEncryptedFile(const std::string &path, std::stringstream &out)
{
    // Nothing could be added to a stream that is not good: no load at all.
    if (!out.good())
        throw cxException("error while writing the clear bytes of %s to the output stream", path.c_str());
    // A regular file only: a FIFO or a device could block the load, and with
    // it every other load of the process.
    cvx::InputFile in;
    in.open(path, cvx::InputKind::regular_only);
    cvx::load(in, in.size(), out, path);
}
