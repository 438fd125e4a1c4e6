#include "signals.h"

#include "progress.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iterator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace cvxtool {

namespace {

constexpr int kEndingSignals[3] = {SIGHUP, SIGINT, SIGTERM};

// The kernel's own ceiling on descriptors (nr_open) keeps them below this.
constexpr int kMostDescriptors = 1 << 20;

// Read by the handler: the output's name, how far descriptors can go, and
// which of them were open before the operation began.
const char *volatile g_output = nullptr;
volatile int g_descriptor_limit = 0;
std::uint64_t g_open_before[kMostDescriptors / 64];

bool was_open_before(int fd)
{
    return (g_open_before[fd / 64] >> (fd % 64) & 1) != 0;
}

// Marks the descriptors open now, from the kernel's list of them, or by
// asking after each one where that list cannot be read; returns the
// highest, or -1.
int mark_open_descriptors(int limit)
{
    std::fill(std::begin(g_open_before), std::end(g_open_before), 0);
    int highest = -1;
    const auto mark = [&highest](int fd) {
        g_open_before[fd / 64] |= std::uint64_t(1) << (fd % 64);
        highest = std::max(highest, fd);
    };
    if (DIR *const listed = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(listed);
        while (const dirent *entry = ::readdir(listed)) {
            char *end = nullptr;
            const long fd = std::strtol(entry->d_name, &end, 10);
            if (end != entry->d_name && *end == '\0' && fd >= 0 && fd < limit && fd != own)
                mark(static_cast<int>(fd));
        }
        ::closedir(listed);
        return highest;
    }
    for (int fd = 0; fd < limit; ++fd)
        if (::fcntl(fd, F_GETFD) >= 0)
            mark(fd);
    return highest;
}

bool same_file(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// A descriptor of a regular file that the run opened during the operation
// or that reaches the file the output's name leads to.
struct Held {
    int fd;
    struct stat st;
};

// The output is opened inside the library, which keeps its descriptor to
// itself, and a handler may not call into it. So the descriptor is found the
// way the kernel sees it: the run's own (close-on-exec, above 2: nothing
// inherited through exec, nor the shell's standard streams), open for
// writing on a regular file, and either opened since the operation began
// (the output may have been renamed since) or on the file that the output's
// name leads to; it is emptied through that descriptor, never by the name.
// Only what the run wrote is taken back: a descriptor whose offset is still
// 0 has written nothing, and the file holds what it held before the run
// (the library empties it only once the input has been judged, which a pipe
// can keep waiting) or nothing at all. A descriptor of the run that reads
// the same file means the output is the input, which the library is about
// to refuse: then nothing is touched either. (Blocking the signals for the
// operation instead would leave a long decrypt that cannot be stopped.) One
// pass: a closed descriptor costs one fcntl call. Only async-signal-safe
// calls.
void empty_output()
{
    const char *path = g_output;
    struct stat named;
    const bool name_leads = path != nullptr && ::stat(path, &named) == 0 && S_ISREG(named.st_mode);
    // The library holds two of the output and one of the input; more are
    // not looked at.
    Held writers[4], readers[4];
    int writing = 0, reading = 0;
    const int limit = g_descriptor_limit;
    for (int fd = 3; fd < limit; ++fd) {
        const int fd_flags = ::fcntl(fd, F_GETFD);
        if (fd_flags < 0 || (fd_flags & FD_CLOEXEC) == 0)
            continue;
        Held held{fd, {}};
        const int fl = ::fcntl(fd, F_GETFL);
        if (fl < 0 || ::fstat(fd, &held.st) != 0 || !S_ISREG(held.st.st_mode))
            continue;
        if (was_open_before(fd) && !(name_leads && same_file(held.st, named)))
            continue;
        if ((fl & O_ACCMODE) == O_RDONLY) {
            if (reading < 4)
                readers[reading++] = held;
        } else if (writing < 4) {
            writers[writing++] = held;
        }
    }
    for (int w = 0; w < writing; ++w)
        for (int r = 0; r < reading; ++r)
            if (same_file(writers[w].st, readers[r].st))
                return;
    // The run ends by the signal whatever the truncation answers: there is
    // no one left to tell.
    for (int w = 0; w < writing; ++w)
        if (::lseek(writers[w].fd, 0, SEEK_CUR) > 0 && ::ftruncate(writers[w].fd, 0) != 0)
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
    const rlim_t ceiling = kMostDescriptors;
    const rlim_t limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 ? files.rlim_cur : ceiling;
    const int below = static_cast<int>(limit < ceiling ? limit : ceiling);
    // The kernel hands out the lowest free descriptor, so while the run
    // holds fewer than kLaterHeld of those it opens from now on, each lies
    // below the highest open now plus kLaterHeld: the handler need not ask
    // after a million of them where the limit allows that many.
    constexpr int kLaterHeld = 64;
    const int highest = mark_open_descriptors(below);
    g_descriptor_limit = highest < below - kLaterHeld - 1 ? highest + 1 + kLaterHeld : below;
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
