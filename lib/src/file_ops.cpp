// The data-file operations on paths: open the files, run one stream
// operation, close them, output before input.
#include "corvex-dpk.h"

#include "codec_internal.h"
#include "corvexd.h"
#include "file_streams.h"

#include <sstream>

void CorvexDataManager::EncryptFile(const std::string &in_path, const std::string &out_path)
{
    std::ifstream in = cvx::open_input(in_path);
    cvx::refuse_same_file(in_path, out_path);
    cvx::OutputBuffer buffer;
    std::ofstream out = cvx::open_output(out_path, buffer);
    EncryptStream(in, out);
    cvx::close_output(out, out_path);
}

bool CorvexDataManager::VerifyFile(const std::string &path)
{
    // A file that cannot be opened leaves the stream failed, and so unverified.
    std::ifstream in(path, std::ios_base::in | std::ios_base::binary);
    return VerifyStream(in);
}

void CorvexDataManager::DecryptFile(const std::string &in_path, const std::string &out_path)
{
    std::ifstream in = cvx::open_input(in_path);
    cvx::refuse_same_file(in_path, out_path);
    cvx::OutputBuffer buffer;
    std::ofstream out = cvx::open_output(out_path, buffer);
    DecryptStream(in, out);
    cvx::close_output(out, out_path);
}

void CorvexDataManager::LoadEncryptedFile(const std::string &path, std::stringstream &out)
{
    std::ifstream in = cvx::open_input(path);
    // A stream that was failed before is the caller's to see; one that fails
    // now, as a string stream does when memory runs out, lost clear bytes.
    const bool was_good = out.good();
    // A plugin's usual fresh stream is filled in one read of the file.
    if (!cvx::decrypt_in_one_read(in, out))
        DecryptStream(in, out);
    if (was_good && !out.good())
        throw cxException("error while writing the clear bytes of %s to the output stream", path.c_str());
}
