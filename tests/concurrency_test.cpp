// Many plugins loading at once through CVX_LoadData: every load gets its own
// content or its own failure, and no two loads ever run at the same time.
//
// Half the loads go into fresh streams, half into streams that hold text
// already, so that both ways of loading run side by side. Overlap is
// observed in two independent ways. The kernel's record of opens and closes
// in the data directory (inotify) must show each file closed before the next
// one is opened: a load holds its file open from opening to the end of
// deciphering. And the loads into streams with text write through a stream
// buffer that stamps every write from one process-wide counter: the stamps
// of two loads must never interleave.
#include "corvex-dpk.h"
#include "corvexd.h"

#include "sizes.h"
#include "support/deadline.h"
#include "support/file_access_log.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using cvxtest::encrypt;
using cvxtest::FileAccessLog;
using cvxtest::pattern;
using cvxtest::TempDir;
using cvxtest::write_file;

constexpr int kThreads = 16;
constexpr int kLoadsPerThread = 40;

std::atomic<std::uint64_t> write_clock{0};

// Keeps what is written after `text`, like the string buffer of a plugin's
// stream, and the first and last stamp of the writes.
class StampingBuf : public std::stringbuf {
public:
    explicit StampingBuf(const std::string &text) : std::stringbuf(text, std::ios::in | std::ios::out | std::ios::ate) {}
    std::uint64_t first = 0, last = 0;
    std::uint64_t writes = 0;

protected:
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        stamp();
        return std::stringbuf::xsputn(s, n);
    }
    int_type overflow(int_type ch) override
    {
        stamp();
        return std::stringbuf::overflow(ch);
    }

private:
    void stamp()
    {
        const std::uint64_t now = ++write_clock;
        if (writes++ == 0)
            first = now;
        last = now;
    }
};

struct Span {
    std::uint64_t first, last;
    int thread;
};

// Returns a description of the first pair of loads whose writes interleaved.
std::string interleaving_in(std::vector<Span> spans)
{
    std::sort(spans.begin(), spans.end(), [](const Span &a, const Span &b) { return a.first < b.first; });
    for (std::size_t i = 1; i < spans.size(); ++i)
        if (spans[i].first < spans[i - 1].last)
            return "writes of threads " + std::to_string(spans[i - 1].thread) + " and " +
                   std::to_string(spans[i].thread) + " interleaved";
    return "";
}

enum class Kind { valid, damaged, short_file, missing };

struct Job {
    std::string name;
    Kind kind;
    std::string plain;  // of a valid file
};

struct Outcome {
    int wrong_results = 0;
    int wrong_contents = 0;
    std::vector<Span> spans;
};

// Runs kLoadsPerThread loads of jobs[t] on thread t, all threads at once.
std::vector<Outcome> run_loads(const TempDir &dir, const std::vector<Job> &jobs)
{
    std::vector<Outcome> outcomes(jobs.size());
    std::atomic<int> ready{0};
    std::vector<std::unique_ptr<cvxtest::BoundedThread>> threads;
    for (std::size_t t = 0; t < jobs.size(); ++t) {
        threads.push_back(std::make_unique<cvxtest::BoundedThread>([&, t] {
            const Job &job = jobs[t];
            Outcome &outcome = outcomes[t];
            const std::string path = dir.file(job.name);
            ++ready;
            if (!cvxtest::wait_until([&] { return ready.load() == static_cast<int>(jobs.size()); }))
                ADD_FAILURE() << "thread " << t << ": the other threads did not all start";
            const bool valid = job.kind == Kind::valid;
            const std::string tag = "plugin-" + std::to_string(t);
            for (int i = 0; i < kLoadsPerThread; ++i) {
                if (i % 2 == 0) {
                    // A fresh stream, as plugins mostly pass: filled in one
                    // read of the file, and emptied again when that fails.
                    std::stringstream out;
                    if (CVX_LoadData(tag, path, out) != (valid ? 1 : 0))
                        ++outcome.wrong_results;
                    if (out.str() != (valid ? job.plain : std::string()) || !out.good())
                        ++outcome.wrong_contents;
                    continue;
                }
                // A stream that holds text already, through the stamping
                // buffer: verified first, then deciphered.
                StampingBuf buf("kept:");
                std::stringstream out;
                out.std::ios::rdbuf(&buf);
                if (CVX_LoadData(tag, path, out) != (valid ? 1 : 0))
                    ++outcome.wrong_results;
                if (buf.str() != "kept:" + (valid ? job.plain : std::string()) || (!valid && buf.writes != 0))
                    ++outcome.wrong_contents;
                if (buf.writes != 0)
                    outcome.spans.push_back({buf.first, buf.last, static_cast<int>(t)});
            }
        }));
    }
    for (std::size_t t = 0; t < threads.size(); ++t)
        threads[t]->join("the loads of thread " + std::to_string(t));
    return outcomes;
}

class ConcurrentLoads : public testing::Test {
protected:
    void SetUp() override { cxGlobalConfig::Create(); }
    void TearDown() override { cxGlobalConfig::GetInstance().flags &= ~std::uint32_t(cxGlobalConfig::FLAG_DEBUG); }

    // Checks results, contents and both views of overlap; returns the number
    // of opens that the kernel saw.
    static std::size_t check(const std::vector<Outcome> &outcomes, FileAccessLog &log)
    {
        std::vector<Span> spans;
        for (std::size_t t = 0; t < outcomes.size(); ++t) {
            EXPECT_EQ(outcomes[t].wrong_results, 0) << "thread " << t;
            EXPECT_EQ(outcomes[t].wrong_contents, 0) << "thread " << t;
            spans.insert(spans.end(), outcomes[t].spans.begin(), outcomes[t].spans.end());
        }
        EXPECT_EQ(interleaving_in(spans), "");
        const auto events = log.take();
        EXPECT_EQ(cvxtest::overlap_in(events), "");
        return static_cast<std::size_t>(
            std::count_if(events.begin(), events.end(), [](const cvxtest::FileAccess &e) { return e.kind == cvxtest::FileAccess::open; }));
    }

    TempDir dir;
};

TEST_F(ConcurrentLoads, SixteenThreadsEachGetTheirOwnContent)
{
    // Lengths around the trailer, the keystream blocks and the read run,
    // met by the plaintext or by the whole file.
    constexpr std::size_t tr = cvx::format::trailer, ks = cvx::format::keystream, rr = cvx::tuning::read_run;
    const std::size_t lengths[kThreads] = {0,      1,          tr - 1, tr,           tr + 1,  ks - 1, ks,      ks + 1,
                                           2 * ks, 2 * ks + 1, 20000,  rr - tr - 1, rr - tr, rr,     rr + 1, 70000};
    std::vector<Job> jobs;
    for (int t = 0; t < kThreads; ++t) {
        jobs.push_back({"data-" + std::to_string(t), Kind::valid, pattern(lengths[t], static_cast<std::uint32_t>(t))});
        write_file(dir.file(jobs.back().name), encrypt(jobs.back().plain));
    }
    FileAccessLog log(dir.path());
    const auto outcomes = run_loads(dir, jobs);
    EXPECT_EQ(check(outcomes, log), std::size_t(kThreads * kLoadsPerThread)) << "every load opened its file once";
}

TEST_F(ConcurrentLoads, DamagedAndMissingFilesFailAloneAndLeaveTheirStreams)
{
    cxGlobalConfig::GetInstance().flags |= cxGlobalConfig::FLAG_DEBUG;
    std::vector<Job> jobs;
    std::map<std::string, int> expected_lines;
    for (int t = 0; t < kThreads; ++t) {
        const Kind kind = static_cast<Kind>(t % 4);
        const std::string plain = pattern(300 + 997 * static_cast<std::size_t>(t), static_cast<std::uint32_t>(t));
        std::string file = encrypt(plain);
        jobs.push_back({"data-" + std::to_string(t), kind, plain});
        const std::string path = dir.file(jobs.back().name);
        switch (kind) {
        case Kind::valid:
            write_file(path, file);
            break;
        case Kind::damaged:
            file[file.size() / 2] = static_cast<char>(file[file.size() / 2] ^ 0x10);
            write_file(path, file);
            expected_lines["cvx: " + path + ": verification failed\n"] += kLoadsPerThread;
            break;
        case Kind::short_file:
            write_file(path, file.substr(0, 19));
            expected_lines["cvx: " + path + ": verification failed\n"] += kLoadsPerThread;
            break;
        case Kind::missing:
            expected_lines["cvx: " + path + ": error while opening input file: " + path +
                           ": No such file or directory\n"] += kLoadsPerThread;
            break;
        }
    }
    FileAccessLog log(dir.path());
    testing::internal::CaptureStderr();
    const auto outcomes = run_loads(dir, jobs);
    const std::string debug = testing::internal::GetCapturedStderr();
    EXPECT_EQ(check(outcomes, log), std::size_t(kThreads * kLoadsPerThread * 3 / 4)) << "all but the missing files";

    // One whole debug line per failed load, none torn by another thread's.
    std::map<std::string, int> lines;
    std::istringstream in(debug);
    for (std::string line; std::getline(in, line);)
        ++lines[line + "\n"];
    EXPECT_EQ(lines, expected_lines);
}

} // namespace
