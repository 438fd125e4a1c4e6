#include "bench_files.h"

#include "corvex-dpk.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <stdexcept>
#include <vector>

namespace cvxbench {

BenchFiles::BenchFiles()
{
    std::string pattern = (std::filesystem::temp_directory_path() / "corvex-bench-XXXXXX").string();
    if (::mkdtemp(&pattern[0]) == nullptr)
        throw std::runtime_error("cannot make a temporary folder for the benchmark files");
    dir_ = pattern;
}

BenchFiles::~BenchFiles()
{
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

const std::string &BenchFiles::plain(std::int64_t size)
{
    make(size);
    return plain_[size];
}

const std::string &BenchFiles::encrypted(std::int64_t size)
{
    make(size);
    return encrypted_[size];
}

void BenchFiles::make(std::int64_t size)
{
    if (plain_.count(size) != 0)
        return;
    const std::string plain = dir_ + "/plain-" + std::to_string(size);
    const std::string encrypted = dir_ + "/encrypted-" + std::to_string(size);
    // Random bytes, so that nothing downstream can profit from regularity.
    std::mt19937_64 random(static_cast<std::uint64_t>(size));
    std::vector<std::uint64_t> words(static_cast<std::size_t>(size + 7) / 8);
    for (auto &w : words)
        w = random();
    {
        std::ofstream out(plain, std::ios::binary);
        out.write(reinterpret_cast<const char *>(words.data()), static_cast<std::streamsize>(size));
        if (!out.flush())
            throw std::runtime_error("cannot write " + plain);
    }
    CorvexDataManager::EncryptFile(plain, encrypted);
    plain_[size] = plain;
    encrypted_[size] = encrypted;
}

BenchFiles &files()
{
    static BenchFiles instance;
    return instance;
}

} // namespace cvxbench
