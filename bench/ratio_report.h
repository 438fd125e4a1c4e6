// A console reporter that also keeps every benchmark's time, so that the
// program can print each operation's time as a ratio to references that ran
// in the same process.
#ifndef CORVEX_BENCH_RATIO_REPORT_H
#define CORVEX_BENCH_RATIO_REPORT_H

#include <benchmark/benchmark.h>

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace cvxbench {

// A target: `operation` at `size` takes at most `at_most` times `reference`.
struct Target {
    std::string operation;
    std::string reference;
    std::int64_t size;
    double at_most;
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal, so that a saved report stays plain text.
    RatioReporter();
    void ReportRuns(const std::vector<Run> &runs) override;

    // One row per operation and size: its time and its ratio to each
    // reference at the same size; then one met/missed line per target
    // ("not measured" when a filter left out one of its two times).
    // Returns how many targets were missed.
    int PrintRatios(std::ostream &out, const std::vector<std::string> &operations,
                     const std::vector<std::string> &references, const std::vector<Target> &targets) const;

    // True when a benchmark stopped with an error.
    bool failed() const { return failed_; }

private:
    // Seconds per iteration: the median aggregate when there is one, else
    // the median of the repetitions seen.
    bool seconds(const std::string &name, std::int64_t size, double &result) const;
    std::vector<std::int64_t> sizes() const;

    struct Times {
        std::vector<double> repetitions;
        double median = -1;
    };
    std::map<std::pair<std::string, std::int64_t>, Times> times_;
    bool failed_ = false;
};

} // namespace cvxbench

#endif
