#include "signals.h"

#include "progress.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvxtool {

namespace {

constexpr int kEndingSignals[3] = {SIGHUP, SIGINT, SIGTERM};

// Read by the handler: the output's name and how far descriptors can go.
const char *volatile g_output = nullptr;
volatile int g_descriptor_limit = 0;

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

enum class Holds { other, reads, writes };

// Whether `fd` is one of the run's own descriptors of the regular file
// `named`, and whether it reads it or can write to it.
Holds what_descriptor_holds(int fd, const struct stat &named)
{
    const int fd_flags = ::fcntl(fd, F_GETFD);
    if (fd_flags < 0 || (fd_flags & FD_CLOEXEC) == 0)
        return Holds::other;
    const int fl = ::fcntl(fd, F_GETFL);
    struct stat st;
    if (fl < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || !same_file(st, named))
        return Holds::other;
    return (fl & O_ACCMODE) == O_RDONLY ? Holds::reads : Holds::writes;
}

// The output is opened inside the library, which keeps its descriptor to
// itself, and a handler may not call into it. So the descriptor is found the
// way the kernel sees it: the run's own (close-on-exec, above 2: nothing
// inherited through exec, nor the shell's standard streams) open for
// writing on the file that the output's name leads to, and emptied through
// that descriptor, never by the name. Only what the run wrote is taken
// back: a descriptor whose offset is still 0 has written nothing, and the
// file holds what it held before the run (the library empties it only once
// the input has been judged, which a pipe can keep waiting) or nothing at
// all. A descriptor of the run that reads the same file means the output is
// the input, which the library is about to refuse: then nothing is touched
// either. (Blocking the signals for the operation instead would leave a
// long decrypt that cannot be stopped.) One pass: a closed descriptor
// costs one fcntl call. Only async-signal-safe calls.
void empty_output()
{
    const char *path = g_output;
    struct stat named;
    if (path == nullptr || ::stat(path, &named) != 0 || !S_ISREG(named.st_mode))
        return;
    // The library holds two of the output; more are not looked at.
    int writers[4];
    int found = 0;
    const int limit = g_descriptor_limit;
    for (int fd = 3; fd < limit; ++fd) {
        switch (what_descriptor_holds(fd, named)) {
        case Holds::reads:
            return;
        case Holds::writes:
            if (found < 4)
                writers[found++] = fd;
            break;
        case Holds::other:
            break;
        }
    }
    // The run ends by the signal whatever the truncation answers: there is
    // no one left to tell.
    for (int i = 0; i < found; ++i)
        if (::lseek(writers[i], 0, SEEK_CUR) > 0 && ::ftruncate(writers[i], 0) != 0)
            continue;
}

extern "C" void empty_output_then_end(int sig)
{
    erase_progress_from_signal();
    empty_output();
    end_by_default(sig);
}

} // namespace

void end_by_default(int sig)
{
    ::signal(sig, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(sig);
}

void let_writes_fail_past_the_size_limit()
{
    ::signal(SIGXFSZ, SIG_IGN);
}

EmptyOutputOnSignal::EmptyOutputOnSignal(const std::string &path)
{
    // The library's descriptors are all below the limit in force when they
    // were opened, and the run does not raise it; the kernel's own ceiling
    // (nr_open) keeps it near a million.
    struct rlimit files;
    const rlim_t ceiling = rlim_t(1) << 20;
    const rlim_t limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : ceiling;
    g_descriptor_limit = static_cast<int>(limit < ceiling ? limit : ceiling);
    g_output = path.c_str();

    struct sigaction action = {};
    action.sa_handler = empty_output_then_end;
    sigemptyset(&action.sa_mask);
    for (const int sig : kEndingSignals)
        sigaddset(&action.sa_mask, sig);
    for (int i = 0; i < 3; ++i) {
        // A signal that whoever started the run chose to ignore stays so.
        if (::sigaction(kEndingSignals[i], nullptr, &before_[i]) != 0 || before_[i].sa_handler == SIG_IGN)
            continue;
        installed_[i] = ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
}

EmptyOutputOnSignal::~EmptyOutputOnSignal()
{
    for (int i = 0; i < 3; ++i)
        if (installed_[i])
            ::sigaction(kEndingSignals[i], &before_[i], nullptr);
    g_output = nullptr;
}

} // namespace cvxtool
