// Opening and closing the file streams of the path operations.
#ifndef CORVEX_DPK_FILE_STREAMS_H
#define CORVEX_DPK_FILE_STREAMS_H

#include <fstream>
#include <ostream>
#include <string>

namespace cvx {

// Opens `path` for reading in binary mode, or throws "error while opening
// input file: %s: %s" with the cause of the failed open.
std::ifstream open_input(const std::string &path);

// Opens `path` for writing with truncation, or throws "error while opening
// output file: %s: %s".
std::ofstream open_output(const std::string &path);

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
