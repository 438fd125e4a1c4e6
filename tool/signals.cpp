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

// Whether `fd` is one of the run's own descriptors of the regular file
// `named` that can write to it, or, without `writes`, only read it.
bool own_descriptor_of(int fd, const struct stat &named, bool writes)
{
    const int fd_flags = ::fcntl(fd, F_GETFD);
    if (fd_flags < 0 || (fd_flags & FD_CLOEXEC) == 0)
        return false;
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl < 0 || ((fl & O_ACCMODE) != O_RDONLY) != writes)
        return false;
    struct stat st;
    return ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && same_file(st, named);
}

// The output is opened inside the library, which keeps its descriptor to
// itself, and a handler may not call into it. So the descriptor is found the
// way the kernel sees it: the run's own (close-on-exec, above 2: nothing
// inherited through exec, nor the shell's standard streams) open for
// writing on the file that the output's name leads to, and emptied through
// that descriptor, never by the name: before the library has opened the
// output there is no such descriptor, and nothing is emptied. A descriptor
// of the run that reads the same file means the output is the input, which
// the library is about to refuse: then nothing is touched either. (Blocking
// the signals for the operation instead would leave a long decrypt that
// cannot be stopped.) Only async-signal-safe calls.
void empty_output()
{
    const char *path = g_output;
    struct stat named;
    if (path == nullptr || ::stat(path, &named) != 0 || !S_ISREG(named.st_mode))
        return;
    const int limit = g_descriptor_limit;
    for (int fd = 3; fd < limit; ++fd)
        if (own_descriptor_of(fd, named, false))
            return;
    // The run ends by the signal whatever the truncation answers: there is
    // no one left to tell.
    for (int fd = 3; fd < limit; ++fd)
        if (own_descriptor_of(fd, named, true) && ::ftruncate(fd, 0) != 0)
            continue;
}

extern "C" void empty_output_then_end(int sig)
{
    erase_progress_from_signal();
    empty_output();
    // Ends the run as the signal itself would have: the status shows it.
    ::signal(sig, SIG_DFL);
    sigset_t just_this;
    sigemptyset(&just_this);
    sigaddset(&just_this, sig);
    ::sigprocmask(SIG_UNBLOCK, &just_this, nullptr);
    ::raise(sig);
}

} // namespace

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
