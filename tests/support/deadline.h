// Bounds of the tests' waits. Each wait ends well within the test's own time
// limit (CORVEX_DPK_TEST_TIMEOUT, which CTest enforces), so that what never
// comes (a gate never reached, a child that never ends) fails its test with
// a message that names what was awaited, rather than hang the suite or be
// killed in silence.
#ifndef CORVEX_TESTS_DEADLINE_H
#define CORVEX_TESTS_DEADLINE_H

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <thread>
#include <utility>

#include <sys/types.h>

namespace cvxtest {

// The time limit of every test.
std::chrono::seconds time_limit();

// How long a test waits for one thing that takes a moment: a fifth of the
// limit, far beyond what a loaded two-core machine, a sanitizer build or an
// emulated run needs.
std::chrono::milliseconds patience();

// Polls `ready` until it holds or `limit` has passed; whether it held.
template <typename Ready>
bool wait_until(Ready ready, std::chrono::milliseconds limit = patience())
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!ready()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return true;
}

// Waits for the child `pid` to end, for at most `limit`; kills it when it
// has not. Returns its wait status; `killed` says whether it was killed.
int wait_child(pid_t pid, bool &killed, std::chrono::milliseconds limit = patience());

// Writes `length` bytes of `data` into `fd`, the write end of a pipe or
// FIFO, for at most `limit`: a reader that neither reads nor ends cannot
// hold the writer. Whether all of them went; a reader gone is a write
// error, EPIPE (the caller keeps SIGPIPE from ending the program).
bool write_within(int fd, const char *data, std::size_t length, std::chrono::milliseconds limit = patience());

// Writes the message of a wait that ran out to standard error and ends the
// program: what is left running refers to the test's own objects, and can
// be neither joined nor left behind.
[[noreturn]] void abandon(const std::string &what);

// A thread whose end is awaited for a bounded time: join() ends the program
// through abandon() when the thread has not ended within patience().
class BoundedThread {
public:
    template <typename Body>
    explicit BoundedThread(Body body)
        : thread_([this, body]() mutable {
              body();
              ended_ = true;
          })
    {
    }
    ~BoundedThread()
    {
        if (thread_.joinable())
            join("a thread of the test");
    }
    BoundedThread(const BoundedThread &) = delete;
    BoundedThread &operator=(const BoundedThread &) = delete;

    bool ended() const { return ended_; }
    // `what` names the thread's work in the message of a wait that ran out.
    void join(const std::string &what);

private:
    std::atomic<bool> ended_{false};
    std::thread thread_;
};

} // namespace cvxtest

#endif
