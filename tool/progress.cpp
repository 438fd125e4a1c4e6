#include "progress.h"

#include "signals.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <ctime>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/time.h>
#include <unistd.h>

namespace cvxtool {

namespace {

// A few redraws a second: enough to see it move, too few to cost anything.
constexpr long kRedrawMicroseconds = 250000;
const char kErase[] = "\r\033[K";

// Set before the timer starts, then the handler's alone.
struct Watch {
    Readings readings = Readings::verify;
    std::uint64_t total = 0;      // bytes of one reading
    std::uint64_t read_at_start = 0;
    timespec start{};
    // Bytes that the handler's own reads of the counter added to it.
    std::uint64_t own_reads = 0;
    // Where this reading began, in milliseconds of the run and bytes read,
    // and what the last redraw saw.
    bool second_reading = false;
    std::uint64_t reading_ms = 0, reading_bytes = 0;
    std::uint64_t last_ms = 0, last_read = 0;
};
Watch g_watch;
volatile std::sig_atomic_t g_active = 0;
volatile std::sig_atomic_t g_shown = 0;
struct sigaction g_previous;

// Signals that end the run by their default action: the line is erased
// first, so that the shell's next prompt finds the terminal clean.
constexpr int kEndingSignals[] = {SIGHUP, SIGINT, SIGTERM, SIGPIPE};
constexpr int kEndingCount = sizeof kEndingSignals / sizeof kEndingSignals[0];
struct sigaction g_before_ending[kEndingCount];
bool g_ending_installed[kEndingCount];

void write_all(const char *text, std::size_t length)
{
    while (length != 0) {
        const ssize_t put = ::write(STDERR_FILENO, text, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return;  // a terminal that fails the line fails nothing else
        text += put;
        length -= static_cast<std::size_t>(put);
    }
}

// A job in the background of its terminal writes nothing there: its line
// would cross the foreground's, and with `stty tostop` the write would stop
// the run. Drawing resumes once it is brought to the foreground. A terminal
// that is not the run's controlling one has no foreground to keep.
bool in_background()
{
    const pid_t foreground = ::tcgetpgrp(STDERR_FILENO);
    return foreground > 0 && foreground != ::getpgrp();
}

void erase()
{
    if (g_shown && !in_background()) {
        write_all(kErase, sizeof kErase - 1);
        g_shown = 0;
    }
}

// The bytes this process has read since it started, from the kernel's own
// count (rchar of /proc/self/io): unlike the input descriptor's position,
// it never goes back, so the second reading of a decrypt cannot be missed
// however fast the first one ends, and it needs no descriptor of the input,
// which the library opens out of the tool's sight. False when it cannot be
// read.
bool bytes_read(std::uint64_t &count)
{
    const int fd = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char text[512];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0)
        return false;
    text[got] = '\0';
    // The count shown was taken before this read.
    const std::uint64_t own = g_watch.own_reads;
    g_watch.own_reads += static_cast<std::uint64_t>(got);
    const char key[] = "rchar:";
    const char *at = std::strstr(text, key);
    if (at == nullptr)
        return false;
    at += sizeof key - 1;
    while (*at == ' ')
        ++at;
    std::uint64_t value = 0;
    bool digits = false;
    for (; *at >= '0' && *at <= '9'; ++at, digits = true)
        value = value * 10 + static_cast<std::uint64_t>(*at - '0');
    count = value - own;
    return digits;
}

// A line built in place: no allocation and no stdio, which a signal
// handler may not call.
class Line {
public:
    void text(const char *s)
    {
        while (*s != '\0' && used_ < sizeof buffer_)
            buffer_[used_++] = *s++;
    }
    void number(std::uint64_t n)
    {
        char digits[20];
        std::size_t count = 0;
        do {
            digits[count++] = static_cast<char>('0' + n % 10);
            n /= 10;
        } while (n != 0);
        while (count != 0 && used_ < sizeof buffer_)
            buffer_[used_++] = digits[--count];
    }
    // Binary units with one decimal, as the sizes of files are shown.
    void size(std::uint64_t bytes)
    {
        static const char *const units[] = {"KiB", "MiB", "GiB", "TiB", "PiB"};
        if (bytes < 1024) {
            number(bytes);
            text(" B");
            return;
        }
        std::uint64_t unit = 1024;
        std::size_t i = 0;
        while (i + 1 < sizeof units / sizeof units[0] && bytes / unit >= 1024) {
            unit <<= 10;
            ++i;
        }
        // Tenths, to the nearest; bytes < 1024 units, so no overflow.
        const std::uint64_t tenths = (bytes * 10 + unit / 2) / unit;
        number(tenths / 10);
        text(".");
        number(tenths % 10);
        text(" ");
        text(units[i]);
    }
    // Keeps no more than `visible` bytes after the first, the line's "\r".
    void limit(std::size_t visible)
    {
        if (used_ > visible + 1)
            used_ = visible + 1;
    }
    const char *data() const { return buffer_; }
    std::size_t length() const { return used_; }

private:
    char buffer_[160];
    std::size_t used_ = 0;
};

std::uint64_t milliseconds_since(const timespec &start)
{
    timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const long long ms = (now.tv_sec - start.tv_sec) * 1000LL + (now.tv_nsec - start.tv_nsec) / 1000000;
    return ms > 0 ? static_cast<std::uint64_t>(ms) : 0;
}

// "deciphering 102.4 MiB of 256.0 MiB (40%), 92.3 MiB/s": the phase, the
// bytes of this reading and its rate.
void draw(std::uint64_t read)
{
    Watch &w = g_watch;
    const std::uint64_t ms = milliseconds_since(w.start);
    if (w.readings == Readings::decrypt && read >= w.total && !w.second_reading) {
        // The second reading began when the count passed one file's size:
        // between the last redraw and this one, at the rate seen there.
        w.second_reading = true;
        w.reading_bytes = w.total;
        w.reading_ms = ms;
        if (w.last_read < w.total && read > w.last_read)
            w.reading_ms = w.last_ms + (w.total - w.last_read) * (ms - w.last_ms) / (read - w.last_read);
    }
    w.last_ms = ms;
    w.last_read = read;
    const char *phase =
        w.second_reading ? "deciphering" : w.readings == Readings::encrypt ? "enciphering" : "verifying";
    std::uint64_t done = read - w.reading_bytes;
    if (done > w.total)
        done = w.total;
    Line line;
    line.text("\r");
    line.text(phase);
    line.text(" ");
    line.size(done);
    line.text(" of ");
    line.size(w.total);
    line.text(" (");
    line.number(done * 100 / w.total);
    line.text("%)");
    const std::uint64_t elapsed = ms - w.reading_ms;
    if (done != 0 && elapsed != 0) {
        line.text(", ");
        line.size(done / elapsed * 1000 + done % elapsed * 1000 / elapsed);
        line.text("/s");
    }
    // Short of the last column: a line that wraps leaves its first rows
    // behind, for "\r" goes back to the start of the last one only.
    winsize size;
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col != 0)
        line.limit(size.ws_col - 1u);
    line.text("\033[K");
    if (in_background())
        return;
    write_all(line.data(), line.length());
    g_shown = 1;
}

void on_timer(int)
{
    const int saved = errno;
    std::uint64_t count;
    if (g_active && bytes_read(count))
        draw(count - g_watch.read_at_start);
    errno = saved;
}

extern "C" void erase_then_end(int sig)
{
    erase_progress_from_signal();
    end_by_default(sig);
}

// Only where the signal would end the run: one that is ignored, or caught
// by a handler of the run's own (which erases the line itself), is left so.
void take_ending_signals()
{
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = erase_then_end;
    sigemptyset(&action.sa_mask);
    for (int ending : kEndingSignals)
        sigaddset(&action.sa_mask, ending);
    for (int i = 0; i < kEndingCount; ++i) {
        g_ending_installed[i] = ::sigaction(kEndingSignals[i], nullptr, &g_before_ending[i]) == 0 &&
                                g_before_ending[i].sa_handler == SIG_DFL &&
                                ::sigaction(kEndingSignals[i], &action, nullptr) == 0;
    }
}

void give_back_ending_signals()
{
    for (int i = 0; i < kEndingCount; ++i)
        if (g_ending_installed[i])
            ::sigaction(kEndingSignals[i], &g_before_ending[i], nullptr);
}

// Whether `output` (a path, "" for descriptor 1 itself, null for none)
// writes to the terminal that standard error is, or to /dev/tty, the run's
// own terminal: a line drawn there would land among the bytes shown.
bool writes_to_this_terminal(const std::string *output)
{
    if (output == nullptr)
        return false;
    struct stat terminal, st;
    if (::fstat(STDERR_FILENO, &terminal) != 0)
        return false;
    const int got = output->empty() ? ::fstat(STDOUT_FILENO, &st) : ::stat(output->c_str(), &st);
    return got == 0 && S_ISCHR(st.st_mode) && (st.st_rdev == terminal.st_rdev || st.st_rdev == makedev(5, 0));
}

void set_timer(long microseconds)
{
    itimerval every{};
    every.it_interval.tv_usec = microseconds;
    every.it_value.tv_usec = microseconds;
    ::setitimer(ITIMER_REAL, &every, nullptr);
}

} // namespace

Progress::Progress(const std::string &input, const std::string *output, Readings readings)
{
    if (!::isatty(STDERR_FILENO) || writes_to_this_terminal(output))
        return;
    struct stat st;
    const int got = input.empty() ? ::fstat(STDIN_FILENO, &st) : ::stat(input.c_str(), &st);
    if (got != 0 || !S_ISREG(st.st_mode))
        return;
    off_t left = st.st_size;
    if (input.empty()) {
        // Descriptor 0 is read from where it stands: the run is as long as
        // what is left of it.
        const off_t at = ::lseek(STDIN_FILENO, 0, SEEK_CUR);
        if (at > 0)
            left = at < st.st_size ? st.st_size - at : 0;
    }
    if (left < kLongRun)
        return;
    // The timer would replace an alarm that came through exec, a timeout of
    // whoever started the run: that one is kept, and no line drawn.
    itimerval pending;
    if (::getitimer(ITIMER_REAL, &pending) != 0 || pending.it_value.tv_sec != 0 || pending.it_value.tv_usec != 0)
        return;
    // Blocked by whoever started the run, the timer would never redraw: a
    // line would stand at 0% until the end.
    sigset_t blocked;
    if (::sigprocmask(SIG_BLOCK, nullptr, &blocked) != 0 || sigismember(&blocked, SIGALRM) != 0)
        return;
    g_watch = Watch();
    g_watch.readings = readings;
    g_watch.total = static_cast<std::uint64_t>(left);
    if (!bytes_read(g_watch.read_at_start))
        return;
    ::clock_gettime(CLOCK_MONOTONIC, &g_watch.start);

    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = on_timer;
    // Blocking is no failure: the reads and writes carry on where they were.
    action.sa_flags = SA_RESTART;
    // A signal that ends the run erases the line; it waits for a redraw to
    // be complete, so that no half line is drawn after it.
    sigemptyset(&action.sa_mask);
    for (int ending : kEndingSignals)
        sigaddset(&action.sa_mask, ending);
    if (::sigaction(SIGALRM, &action, &g_previous) != 0)
        return;
    take_ending_signals();
    g_active = 1;
    draw(0);
    set_timer(kRedrawMicroseconds);
}

void Progress::finish()
{
    if (!g_active)
        return;
    sigset_t alarm, before;
    sigemptyset(&alarm);
    sigaddset(&alarm, SIGALRM);
    ::sigprocmask(SIG_BLOCK, &alarm, &before);
    set_timer(0);
    g_active = 0;
    erase();
    // Ignoring it first discards one that arrived meanwhile, which the
    // previous disposition might end the run with.
    ::signal(SIGALRM, SIG_IGN);
    ::sigaction(SIGALRM, &g_previous, nullptr);
    give_back_ending_signals();
    ::sigprocmask(SIG_SETMASK, &before, nullptr);
}

void erase_progress_from_signal()
{
    const int saved = errno;
    g_active = 0;
    erase();
    errno = saved;
}

} // namespace cvxtool
