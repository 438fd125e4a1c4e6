// Speed of the stream operations and of the plugin loader, against two
// references measured on the same files in the same run:
// - read_and_hash: an std::ifstream read in 64 KiB pieces, each hashed with
//   the host's SHA-1, the one the library uses; the least that verifying can
//   cost;
// - plain_load: the same, each piece also appended to an std::string; what a
//   plugin would write by hand to get a checked file into memory.
#include "bench_files.h"
#include "ratio_report.h"

#include "corvex-dpk.h"
#include "corvexd.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace {

using cvxbench::files;

constexpr std::int64_t kSizes[] = {4 << 10, 1 << 20, 64 << 20};
constexpr std::size_t kPiece = 64 << 10;

// Reads `path` in 64 KiB pieces, hashes each with SHA-1 and hands it to
// `take`.
template <typename Take>
void read_and_hash(const std::string &path, std::vector<char> &piece, Take take)
{
    std::ifstream in(path, std::ios::binary);
    sha1_ctx ctx;
    sha1_init(&ctx);
    while (in) {
        in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
        const std::size_t count = static_cast<std::size_t>(in.gcount());
        sha1_write(&ctx, piece.data(), count);
        take(piece.data(), count);
    }
    std::uint8_t digest[20];
    sha1_result(&ctx, digest);
    benchmark::DoNotOptimize(digest);
}

// Times `call(path, state)` once per iteration on the benchmark's file.
template <typename Call>
void time_calls(benchmark::State &state, const std::string &path, Call call)
{
    for (auto _ : state)
        call(path, state);
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void ReadAndHash(benchmark::State &state)
{
    std::vector<char> piece(kPiece);
    time_calls(state, files().encrypted(state.range(0)), [&piece](const std::string &path, benchmark::State &) {
        read_and_hash(path, piece, [](const char *, std::size_t) {});
    });
}

void PlainLoad(benchmark::State &state)
{
    std::vector<char> piece(kPiece);
    time_calls(state, files().encrypted(state.range(0)), [&piece](const std::string &path, benchmark::State &) {
        std::string loaded;
        read_and_hash(path, piece, [&loaded](const char *data, std::size_t count) { loaded.append(data, count); });
        benchmark::DoNotOptimize(loaded.data());
    });
}

void EncryptStream(benchmark::State &state)
{
    time_calls(state, files().plain(state.range(0)), [](const std::string &path, benchmark::State &) {
        std::ifstream in(path, std::ios::binary);
        std::ofstream out("/dev/null", std::ios::binary);
        CorvexDataManager::EncryptStream(in, out);
    });
}

void VerifyStream(benchmark::State &state)
{
    time_calls(state, files().encrypted(state.range(0)), [](const std::string &path, benchmark::State &s) {
        std::ifstream in(path, std::ios::binary);
        if (!CorvexDataManager::VerifyStream(in))
            s.SkipWithError("the file did not verify");
    });
}

void DecryptStream(benchmark::State &state)
{
    time_calls(state, files().encrypted(state.range(0)), [](const std::string &path, benchmark::State &) {
        std::ifstream in(path, std::ios::binary);
        std::ofstream out("/dev/null", std::ios::binary);
        CorvexDataManager::DecryptStream(in, out);
    });
}

void LoadData(benchmark::State &state)
{
    time_calls(state, files().encrypted(state.range(0)), [](const std::string &path, benchmark::State &s) {
        std::stringstream out;
        if (CVX_LoadData("bench", path, out) != 1)
            s.SkipWithError("the file did not load");
        benchmark::DoNotOptimize(out);
    });
}

void add(const char *name, void (*function)(benchmark::State &))
{
    auto *b = benchmark::RegisterBenchmark(name, function);
    for (const std::int64_t size : kSizes)
        b->Arg(size);
    b->UseRealTime()->Unit(benchmark::kMicrosecond);
}

} // namespace

int main(int argc, char **argv)
{
    // A missed target ends the run with status 1, as bench/compare does;
    // --targets=report only reports it (the smoke test's short runs).
    bool enforce_targets = true;
    // Several repetitions, interleaved, judged by their medians; flags given
    // on the command line come later and win.
    std::vector<char *> args{argv[0]};
    std::string defaults[] = {"--benchmark_repetitions=5", "--benchmark_enable_random_interleaving=true",
                              "--benchmark_report_aggregates_only=true"};
    for (std::string &d : defaults)
        args.push_back(&d[0]);
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--targets=report")
            enforce_targets = false;
        else
            args.push_back(argv[i]);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 1;

    add("read_and_hash", ReadAndHash);
    add("plain_load", PlainLoad);
    add("EncryptStream", EncryptStream);
    add("VerifyStream", VerifyStream);
    add("DecryptStream", DecryptStream);
    add("CVX_LoadData", LoadData);

    cvxbench::RatioReporter reporter;
    const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
    const int missed = reporter.PrintRatios(std::cout, {"EncryptStream", "VerifyStream", "DecryptStream", "CVX_LoadData", "plain_load"},
                         {"read_and_hash", "plain_load"},
                         {{"VerifyStream", "read_and_hash", 64 << 20, 1.10},
                          {"CVX_LoadData", "plain_load", 4 << 10, 1.30},
                          {"CVX_LoadData", "plain_load", 64 << 20, 1.00}});
    benchmark::Shutdown();
    return ran == 0 || reporter.failed() || (enforce_targets && missed > 0) ? 1 : 0;
}
