/*
 * Makes benchmark inputs on demand: both getters go through make, which writes a size's pair of
 * files once and records their paths for later calls.
 */
#include "bench_files.h"

#include "corvex-dpk.h"

namespace cvxbench {

const std::string &BenchFiles::plain(std::int64_t size)
{
    make(size);
    // The reference outlives later insertions, since a std::map never moves its elements.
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
    const std::string plain = dir_.file("plain-" + std::to_string(size));
    const std::string encrypted = dir_.file("encrypted-" + std::to_string(size));
    // Bytes of every value, so that nothing downstream profits from a
    // regular input.
    cvxtest::write_file(plain, cvxtest::pattern(static_cast<std::size_t>(size), static_cast<std::uint32_t>(size)));
    CorvexDataManager::EncryptFile(plain, encrypted);
    // Recorded last, so an exception above leaves the size unknown.
    plain_[size] = plain;
    encrypted_[size] = encrypted;
}

BenchFiles &files()
{
    static BenchFiles instance;
    return instance;
}

} // namespace cvxbench
