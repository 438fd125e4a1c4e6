// A string buffer that holds every write until opened, so that a load into a
// stream over it stays inside the load's lock for as long as a test wants.
#ifndef CORVEX_TESTS_GATE_BUF_H
#define CORVEX_TESTS_GATE_BUF_H

#include "deadline.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <sstream>

namespace cvxtest {

class GateBuf : public std::stringbuf {
public:
    void open()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        open_ = true;
        changed_.notify_all();
    }
    // Whether a write has reached the gate.
    bool reached() const { return reached_; }
    // Waits until a write of `writer`'s has reached the gate, for at most
    // patience(); whether one did. A writer that ended without one (a load
    // that failed at once) ends the wait there.
    bool wait_reached(const BoundedThread &writer) const
    {
        return wait_until([&] { return reached() || writer.ended(); }) && reached();
    }

protected:
    std::streamsize xsputn(const char *s, std::streamsize n) override
    {
        reached_ = true;
        std::unique_lock<std::mutex> hold(mutex_);
        changed_.wait(hold, [this] { return open_; });
        return std::stringbuf::xsputn(s, n);
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false;
    std::atomic<bool> reached_{false};
};

} // namespace cvxtest

#endif
