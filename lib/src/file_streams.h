// Opening and closing the file streams of the path operations.
#ifndef CORVEX_DPK_FILE_STREAMS_H
#define CORVEX_DPK_FILE_STREAMS_H

#include <cstddef>
#include <fstream>
#include <memory>
#include <ostream>
#include <string>

namespace cvx {

// Opens `path` for reading in binary mode, or throws "error while opening
// input file: %s: %s" with the cause of the failed open.
std::ifstream open_input(const std::string &path);

// The buffer of an output file stream: 64 KiB, so that the 512-byte blocks
// of enciphering reach the system in writes of that size, not of the
// default 8 KiB; a system call per 8 KiB costs more than copying them. It
// must outlive the stream that uses it.
class OutputBuffer {
public:
    static constexpr std::size_t size = 64 * 1024;
    OutputBuffer() : data_(new char[size]) {}
    char *get() { return data_.get(); }

private:
    std::unique_ptr<char[]> data_;
};

// Opens `path` for writing with truncation, through `buffer`, or throws
// "error while opening output file: %s: %s".
std::ofstream open_output(const std::string &path, OutputBuffer &buffer);

// Throws "input and output are the same file: %s" when both paths name one
// existing regular file, before the output's truncation could destroy it.
void refuse_same_file(const std::string &in_path, const std::string &out_path);

// Flushes and closes `out`; throws "error while writing output file: %s: %s"
// when any write to it failed, the final flush included.
void close_output(std::ofstream &out, const std::string &path);

// Flushes `out`, a stream that stays open (standard output), and throws as
// close_output, naming it `path`.
void flush_output(std::ostream &out, const std::string &path);

} // namespace cvx

#endif
