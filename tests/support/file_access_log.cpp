/*
 * Collects file opens and closes through a non-blocking inotify descriptor and judges afterwards
 * whether they overlapped. The kernel queues events from construction on; take() empties that
 * queue into a list, which overlap_in() walks in order. The log must therefore exist before the
 * accesses it should see.
 */
#include "file_access_log.h"

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include <sys/inotify.h>
#include <unistd.h>

namespace cvxtest {

FileAccessLog::FileAccessLog(const std::string &dir) : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC))
{
    if (fd_ < 0)
        throw std::runtime_error(std::string("inotify_init1: ") + std::strerror(errno));
    if (::inotify_add_watch(fd_, dir.c_str(), IN_OPEN | IN_CLOSE) < 0) {
        // Saved first, since close() may change errno. The destructor does not run after a
        // throwing constructor, so the descriptor is closed here.
        const int err = errno;
        ::close(fd_);
        throw std::runtime_error("inotify_add_watch " + dir + ": " + std::strerror(err));
    }
}

FileAccessLog::~FileAccessLog()
{
    ::close(fd_);
}

std::vector<FileAccess> FileAccessLog::take()
{
    std::vector<FileAccess> events;
    alignas(inotify_event) char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd_, buffer, sizeof buffer);
        // An empty queue is the normal way out.
        if (got < 0 && errno == EAGAIN)
            return events;
        if (got <= 0)
            throw std::runtime_error(std::string("reading inotify events: ") + std::strerror(errno));
        for (ssize_t at = 0; at < got;) {
            inotify_event event;
            std::memcpy(&event, buffer + at, sizeof event);
            const char *name = buffer + at + sizeof event;
            // len counts the name's null padding too: a 16-byte header with len 16 advances by 32.
            at += static_cast<ssize_t>(sizeof event + event.len);
            if (event.mask & IN_Q_OVERFLOW)
                throw std::runtime_error("inotify queue overflowed: events were lost");
            // Without a name the event concerns the watched directory itself.
            if (event.len == 0 || (event.mask & IN_ISDIR))
                continue;
            events.push_back({event.mask & IN_OPEN ? FileAccess::open : FileAccess::close, name});
        }
    }
}

std::string overlap_in(const std::vector<FileAccess> &events)
{
    // The one file now open, pointing into events; null between accesses.
    const FileAccess *open = nullptr;
    for (const auto &e : events) {
        if (e.kind == FileAccess::open) {
            if (open != nullptr)
                return e.name + " was opened while " + open->name + " was open";
            open = &e;
        } else {
            if (open == nullptr || open->name != e.name)
                return e.name + " was closed while " + (open ? open->name : std::string("nothing")) + " was open";
            open = nullptr;
        }
    }
    return open == nullptr ? std::string() : open->name + " was never closed";
}

} // namespace cvxtest
