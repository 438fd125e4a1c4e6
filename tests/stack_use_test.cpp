// Plugins call the library on threads with small stacks: one call, on its
// success and its failure paths, must fit in 16 KiB. Each call runs on a
// thread whose stack below the calling frame is filled with a marker byte
// first; the bytes no longer holding it show how deep the call went, less
// what an empty call uses.
#include "corvex-dpk.h"

#include "support/deadline.h"
#include "support/test_data.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>

#include <pthread.h>

#if defined(__has_include)
#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif
#endif

namespace {

using cvxtest::encrypt;
using cvxtest::pattern;
using cvxtest::TempDir;
using cvxtest::write_file;

constexpr std::size_t kBudget = 16 * 1024;
constexpr std::size_t kStackSize = 256 * 1024;
constexpr unsigned char kMarker = 0xa5;
// Room left unmarked below the marking function's frame, for its own use.
constexpr std::size_t kMargin = 512;

void call_quietly(const std::function<void()> &call)
{
    try {
        call();
    } catch (const std::exception &) {
        // Failure paths are measured too; their results are tested elsewhere.
    }
}

// Valgrind reports the read of a joined thread's stack as an error, and its
// own stack switching moves the marks. Without its header, its preloaded
// core gives it away.
bool under_valgrind()
{
#ifdef RUNNING_ON_VALGRIND
    if (RUNNING_ON_VALGRIND)
        return true;
#endif
    const char *preload = std::getenv("LD_PRELOAD");
    return preload != nullptr && std::strstr(preload, "vgpreload") != nullptr;
}

// Marks the stack from its lowest byte up to a little below this
// function's own frame, which the loop does not reach below.
__attribute__((noinline)) void mark_below_here(unsigned char *lowest)
{
    unsigned char *const end = static_cast<unsigned char *>(__builtin_frame_address(0)) - kMargin;
    for (volatile unsigned char *p = lowest; p < end; ++p)
        *p = kMarker;
}

struct Probe {
    const std::function<void()> *call;
    unsigned char *stack; // its lowest byte
    std::size_t depth;
    std::atomic<bool> ended{false};
};

// The stack is marked afresh right before the call and read right after
// it, so that only the call counts: a thread's start and end may go deeper
// than a call does (glibc 2.41's do).
void *run_call(void *arg)
{
    Probe &probe = *static_cast<Probe *>(arg);
    const unsigned char *const frame = static_cast<unsigned char *>(__builtin_frame_address(0));
    mark_below_here(probe.stack);
    call_quietly(*probe.call);
    std::size_t untouched = 0;
    while (probe.stack + untouched < frame && probe.stack[untouched] == kMarker)
        ++untouched;
    probe.depth = static_cast<std::size_t>(frame - (probe.stack + untouched));
    probe.ended = true;
    return nullptr;
}

// Bytes of stack below the calling frame that `call` used on a fresh thread.
std::size_t stack_depth(const std::function<void()> &call)
{
    auto *stack = static_cast<unsigned char *>(std::aligned_alloc(4096, kStackSize));
    if (stack == nullptr)
        throw std::bad_alloc();
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    // Without the stack of our own the call runs on another one, and the
    // marks would show nothing.
    const int placed = pthread_attr_setstack(&attr, stack, kStackSize);
    if (placed != 0) {
        pthread_attr_destroy(&attr);
        std::free(stack);
        throw std::runtime_error(std::string("cannot give a thread its stack: ") + std::strerror(placed));
    }
    Probe probe{&call, stack, 0};
    pthread_t thread;
    const int started = pthread_create(&thread, &attr, run_call, &probe);
    pthread_attr_destroy(&attr);
    if (started == 0) {
        if (!cvxtest::wait_until([&probe] { return probe.ended.load(); }))
            cvxtest::abandon("the call on a stack of its own");
        pthread_join(thread, nullptr);
    }
    std::free(stack);
    if (started != 0)
        throw std::runtime_error(std::string("cannot start a thread: ") + std::strerror(started));
    return probe.depth;
}

TEST(StackUse, EveryOperationFitsInSixteenKiB)
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "sanitizers enlarge every stack frame";
#endif
    if (under_valgrind())
        GTEST_SKIP() << "under valgrind, reading a joined thread's stack is reported as an error";
    TempDir dir;
    const std::string plain = pattern(200000, 4);
    write_file(dir.file("plain"), plain);
    const std::string file = encrypt(plain);
    write_file(dir.file("enc"), file);
    write_file(dir.file("damaged"), file.substr(0, 1000) + "x" + file.substr(1001));
    const std::string missing = dir.file("missing");

    struct Case {
        const char *name;
        std::function<void()> call;
    };
    const Case cases[] = {
        {"EncryptFile", [&] { CorvexDataManager::EncryptFile(dir.file("plain"), dir.file("out")); }},
        {"VerifyFile", [&] { (void)CorvexDataManager::VerifyFile(dir.file("enc")); }},
        {"DecryptFile", [&] { CorvexDataManager::DecryptFile(dir.file("enc"), dir.file("out")); }},
        {"DecryptFile of a damaged file",
         [&] { CorvexDataManager::DecryptFile(dir.file("damaged"), dir.file("out")); }},
        {"EncryptFile of a missing file", [&] { CorvexDataManager::EncryptFile(missing, dir.file("out")); }},
        {"CVX_LoadData",
         [&] {
             std::stringstream out;
             (void)CVX_LoadData("plugin", dir.file("enc"), out);
         }},
        {"CVX_LoadData of a damaged file",
         [&] {
             std::stringstream out;
             (void)CVX_LoadData("plugin", dir.file("damaged"), out);
         }},
        {"CVX_LoadData of a missing file",
         [&] {
             std::stringstream out;
             (void)CVX_LoadData("plugin", missing, out);
         }},
    };
    // Once on this thread first, so that one-time set-up in the C and
    // crypto libraries, which a host has long done, is not counted.
    for (const Case &c : cases)
        call_quietly(c.call);
    const std::size_t empty = stack_depth([] {});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const std::size_t depth = stack_depth(c.call);
        EXPECT_GT(depth, empty) << "the call left no trace on the stack";
        EXPECT_LE(depth - empty, kBudget);
    }
}

} // namespace
