/*
 * Collects timings while the normal console report goes on, then compares them. ReportRuns stores
 * each run's seconds under benchmark name and size; PrintRatios reads them back through seconds,
 * so it has figures only once the benchmarks have run. A pair with no stored time is a gap, not a
 * failure: its row is left out, its ratio is a dash, and its target does not count as missed.
 */
#include "ratio_report.h"

#include <algorithm>
#include <cstdio>
#include <ostream>
#include <set>

#include <unistd.h>

namespace cvxbench {

namespace {

// True for a run that stopped before it was timed. Google Benchmark 1.8
// replaced Run::error_occurred with Run::skipped (an enumeration whose zero
// is "not skipped"); the benchmarks here stop only with SkipWithError.
template <typename R>
auto stopped(const R &run, int) -> decltype(bool(run.error_occurred))
{
    return run.error_occurred;
}

// The caller passes 0, an int, so the overload above wins where Run has error_occurred. Where it
// has not, substitution removes that overload and 0 converts to long.
template <typename R>
auto stopped(const R &run, long) -> decltype(bool(run.skipped))
{
    return run.skipped != 0;
}

} // namespace

RatioReporter::RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

void RatioReporter::ReportRuns(const std::vector<Run> &runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run &run : runs) {
        const bool stop = stopped(run, 0);
        failed_ = failed_ || stop;
        if (stop || run.run_name.args.empty())
            continue;
        // The adjusted time is per iteration in the run's own unit: 250 us over a multiplier of
        // 1e6 gives 0.00025 s.
        const double secs = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
        // Needs a plain number as the first argument, since stoll throws on other text.
        Times &t = times_[{run.run_name.function_name, std::stoll(run.run_name.args)}];
        if (run.run_type == Run::RT_Iteration)
            t.repetitions.push_back(secs);
        else if (run.aggregate_name == "median")
            t.median = secs;
    }
}

bool RatioReporter::seconds(const std::string &name, std::int64_t size, double &result) const
{
    const auto it = times_.find({name, size});
    if (it == times_.end())
        return false;
    // The initial -1 means that no median aggregate has arrived.
    if (it->second.median >= 0) {
        result = it->second.median;
        return true;
    }
    std::vector<double> r = it->second.repetitions;
    if (r.empty())
        return false;
    std::sort(r.begin(), r.end());
    // Three values give r[1]; four give the mean of r[1] and r[2].
    result = r.size() % 2 ? r[r.size() / 2] : (r[r.size() / 2 - 1] + r[r.size() / 2]) / 2;
    return true;
}

std::vector<std::int64_t> RatioReporter::sizes() const
{
    // The map is ordered by name first, so sizes recur; the set merges and sorts them.
    std::set<std::int64_t> s;
    for (const auto &entry : times_)
        s.insert(entry.first.second);
    return {s.begin(), s.end()};
}

namespace {

std::string size_text(std::int64_t size)
{
    // Only exact multiples are shortened: 65536 becomes "64 KiB", 1536 stays "1536 B".
    if (size >= (1 << 20) && size % (1 << 20) == 0)
        return std::to_string(size >> 20) + " MiB";
    if (size >= (1 << 10) && size % (1 << 10) == 0)
        return std::to_string(size >> 10) + " KiB";
    return std::to_string(size) + " B";
}

std::string fixed(double value, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string pad(const std::string &text, std::size_t width)
{
    // Text that fills its column still gets one space, so neighbours never run together.
    return text.size() >= width ? text + " " : text + std::string(width - text.size(), ' ');
}

} // namespace

int RatioReporter::PrintRatios(std::ostream &out, const std::vector<std::string> &operations,
                                const std::vector<std::string> &references,
                                const std::vector<Target> &targets) const
{
    out << "\nTime per call (median) and its ratio to each reference on the same file, same run:\n";
    out << pad("operation", 16) << pad("size", 9) << pad("time", 12) << pad("MB/s", 9);
    for (const std::string &ref : references)
        out << pad("x " + ref, 18);
    out << '\n';
    for (const std::int64_t size : sizes()) {
        for (const std::string &op : operations) {
            double t;
            if (!seconds(op, size, t))
                continue;
            // MB here is 10^6 bytes: 1 MiB in 0.001 s shows as "1.00 ms" and 1049.
            out << pad(op, 16) << pad(size_text(size), 9)
                << pad(t >= 1e-3 ? fixed(t * 1e3, 2) + " ms" : fixed(t * 1e6, 1) + " us", 12)
                << pad(fixed(static_cast<double>(size) / t / 1e6, 0), 9);
            for (const std::string &ref : references) {
                double r;
                out << pad(seconds(ref, size, r) ? fixed(t / r, 3) : "-", 18);
            }
            out << '\n';
        }
    }
    int missed = 0;
    out << '\n';
    for (const Target &target : targets) {
        double t, r;
        out << target.operation << " of " << size_text(target.size) << " at most "
            << fixed(target.at_most, 2) << " x " << target.reference << ": ";
        if (!seconds(target.operation, target.size, t) || !seconds(target.reference, target.size, r)) {
            out << "not measured\n";
            continue;
        }
        // Judged on the unrounded ratio: 1.1004 against 1.10 prints as 1.100 yet is missed.
        const bool met = t / r <= target.at_most;
        missed += met ? 0 : 1;
        out << fixed(t / r, 3) << (met ? ", met\n" : ", missed\n");
    }
    return missed;
}

} // namespace cvxbench
