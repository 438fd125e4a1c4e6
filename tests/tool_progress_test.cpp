// corvex-dpk's progress line: shown on a terminal for a long run, erased
// before anything else, and never shown anywhere else.
#include "support/deadline.h"
#include "support/tool_files.h"
#include "support/tool_runner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <functional>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace {

using cvxtest::ToolIo;
using cvxtest::ToolRun;

constexpr off_t kMiB = 1 << 20;
constexpr off_t kLarge = 256 * kMiB;
constexpr off_t kLongRun = 64 * kMiB;
const char kErase[] = "\r\033[K";

void make_sparse(const std::string &path, off_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::ftruncate(fd, size), 0) << path;
    ::close(fd);
}

// A pseudo-terminal in raw mode, so that what the program writes arrives
// as it was written.
class Terminal {
public:
    Terminal()
    {
        master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
            throw std::runtime_error("no pseudo-terminal");
        slave_ = ::open(::ptsname(master_), O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios mode;
        if (slave_ < 0 || ::tcgetattr(slave_, &mode) != 0)
            throw std::runtime_error("no pseudo-terminal");
        ::cfmakeraw(&mode);
        ::tcsetattr(slave_, TCSANOW, &mode);
    }
    ~Terminal()
    {
        close_slave();
        ::close(master_);
    }
    Terminal(const Terminal &) = delete;
    Terminal &operator=(const Terminal &) = delete;

    int slave() const { return slave_; }
    void set_columns(unsigned short columns)
    {
        winsize size = {};
        size.ws_row = 24;
        size.ws_col = columns;
        if (::ioctl(master_, TIOCSWINSZ, &size) != 0)
            throw std::runtime_error("no window size");
    }
    std::string name() const { return ::ptsname(master_); }
    // Once the child holds the terminal: the master then reads the end when
    // the child's last descriptor on it is closed.
    void close_slave()
    {
        if (slave_ >= 0)
            ::close(slave_);
        slave_ = -1;
    }
    // Reads what is there within `ms`; false at the end.
    bool read_some(std::string &into, int ms)
    {
        pollfd p = {master_, POLLIN, 0};
        if (::poll(&p, 1, ms) <= 0)
            return true;
        char buf[4096];
        const ssize_t got = ::read(master_, buf, sizeof buf);
        if (got <= 0)
            return got < 0 && errno == EINTR;
        into.append(buf, static_cast<std::size_t>(got));
        return true;
    }
    // Reads until the end, or fails the test when a child holds the
    // terminal open beyond patience(); `open` says whether the end came.
    void read_rest(std::string &into, bool &open)
    {
        const auto deadline = std::chrono::steady_clock::now() + cvxtest::patience();
        while (open && std::chrono::steady_clock::now() < deadline)
            open = read_some(into, 1000);
        if (open)
            ADD_FAILURE() << "the terminal was not closed within " << cvxtest::patience().count() / 1000 << " s";
    }
    std::string read_to_end()
    {
        std::string all;
        bool open = true;
        read_rest(all, open);
        return all;
    }

private:
    int master_ = -1;
    int slave_ = -1;
};

// A run with standard error on a terminal: what it wrote there, as written.
struct TerminalRun {
    ToolRun run;
    std::string terminal;
};

// `prepare` may set the terminal up, or point another stream at it.
TerminalRun run_on_terminal(const std::vector<std::string> &args, ToolIo io = ToolIo(),
                            const std::function<void(Terminal &, ToolIo &)> &prepare = nullptr)
{
    Terminal terminal;
    io.stderr_fd = terminal.slave();
    if (prepare)
        prepare(terminal, io);
    cvxtest::ToolChild child = cvxtest::spawn_tool(args, io);
    terminal.close_slave();
    TerminalRun result;
    result.terminal = terminal.read_to_end();
    result.run = cvxtest::wait_tool(child);
    return result;
}

// What a terminal showed: the text written before the first line, the
// lines drawn, each checked for its form, and what came after the last
// erase.
struct Drawn {
    std::string before;
    std::vector<std::string> lines;
    std::string after;
};

Drawn parse(const std::string &terminal)
{
    Drawn drawn;
    const std::size_t erased = terminal.rfind(kErase);
    if (erased == std::string::npos) {
        drawn.after = terminal;
        return drawn;
    }
    drawn.after = terminal.substr(erased + sizeof kErase - 1);
    std::size_t at = terminal.find('\r');
    drawn.before = terminal.substr(0, at);
    while (at < erased) {
        EXPECT_EQ(terminal[at], '\r') << "at " << at << " of " << terminal;
        const std::size_t end = terminal.find("\033[K", at);
        if (end == std::string::npos || end > erased) {
            ADD_FAILURE() << "a line not ended by an erase of its rest: " << terminal.substr(at);
            break;
        }
        drawn.lines.push_back(terminal.substr(at + 1, end - at - 1));
        at = end + 3;
    }
    return drawn;
}

// A line as the tool draws it: "<phase> <size> of <size> (<n>%)", then
// ", <size>/s" once a rate can be told; sizes are "<n> B" or "<n>.<d> <unit>".
struct Line {
    std::string phase, total;
    long percent = -1;
};

bool is_size(const std::string &number, const std::string &unit)
{
    if (number.empty() || number.find_first_not_of("0123456789.") != std::string::npos)
        return false;
    const std::size_t dot = number.find('.');
    if (unit == "B")
        return dot == std::string::npos;
    const bool unit_known = unit == "KiB" || unit == "MiB" || unit == "GiB" || unit == "TiB";
    return unit_known && dot != std::string::npos && dot != 0 && dot + 2 == number.size();
}

std::optional<Line> read_line(const std::string &text)
{
    std::istringstream in(text);
    std::vector<std::string> t;
    for (std::string word; in >> word;)
        t.push_back(word);
    if (t.size() != 7 && t.size() != 9)
        return std::nullopt;
    if (t[0] != "verifying" && t[0] != "deciphering" && t[0] != "enciphering")
        return std::nullopt;
    if (!is_size(t[1], t[2]) || t[3] != "of" || !is_size(t[4], t[5]))
        return std::nullopt;
    const std::string percent_end = t.size() == 9 ? "%)," : "%)";
    const std::string &p = t[6];
    if (p.size() <= 1 + percent_end.size() || p[0] != '(' ||
        p.compare(p.size() - percent_end.size(), percent_end.size(), percent_end) != 0)
        return std::nullopt;
    const std::string digits = p.substr(1, p.size() - 1 - percent_end.size());
    if (digits.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    if (t.size() == 9) {
        const std::string &rate = t[8];
        if (rate.size() < 3 || rate.compare(rate.size() - 2, 2, "/s") != 0 ||
            !is_size(t[7], rate.substr(0, rate.size() - 2)))
            return std::nullopt;
    }
    // Single spaces only, as drawn.
    std::string joined;
    for (const std::string &word : t)
        joined += (joined.empty() ? "" : " ") + word;
    if (joined != text)
        return std::nullopt;
    return Line{t[0], t[4] + " " + t[5], std::strtol(digits.c_str(), nullptr, 10)};
}

// Checks every line's form and that the phases come in `phases` order, each
// one's count never going back; returns the phases seen.
std::vector<std::string> check_lines(const std::vector<std::string> &lines, const std::vector<std::string> &phases,
                                     const std::string &total)
{
    std::vector<std::string> seen;
    std::size_t phase = 0;
    long last_percent = -1;
    for (const std::string &text : lines) {
        const std::optional<Line> line = read_line(text);
        if (!line) {
            ADD_FAILURE() << "line of no known form: \"" << text << "\"";
            continue;
        }
        EXPECT_EQ(line->total, total) << text;
        EXPECT_LE(line->percent, 100) << text;
        while (phase < phases.size() && phases[phase] != line->phase) {
            ++phase;
            last_percent = -1;
        }
        if (phase == phases.size()) {
            ADD_FAILURE() << "phase out of order: " << text;
            return seen;
        }
        if (seen.empty() || seen.back() != line->phase)
            seen.push_back(line->phase);
        EXPECT_GE(line->percent, last_percent) << text;
        last_percent = line->percent;
    }
    return seen;
}

class ToolProgress : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = std::make_unique<cvxtest::TempDir>();
        // The encrypted file is the 256 MiB one; the children may write
        // no more than that.
        make_sparse(file("plain"), kLarge - 20);
        // A long run without a terminal shows nothing.
        const ToolRun made = cvxtest::run_tool({"-m", "encrypt", "-i", file("plain"), "-o", file("enc")});
        ASSERT_EQ(made.status, 0) << made;
        ASSERT_EQ(made.err, "");
        // As long, and no encrypted data file: its trailer is no digest.
        make_sparse(file("zeros"), kLarge);
    }
    static void TearDownTestSuite() { dir_.reset(); }
    static std::string file(const std::string &name) { return dir_->file(name); }

    static std::unique_ptr<cvxtest::TempDir> dir_;
};

std::unique_ptr<cvxtest::TempDir> ToolProgress::dir_;

// Each case runs without a terminal, where it must end with `status` and
// write `out` to standard output and `err` to standard error (a null `err`:
// -d's lines of its own, and nothing of the line), then on a terminal,
// where it must do the same, with the line drawn in between and erased
// before anything that follows. The first line is drawn before the
// input is read, so every case draws one.
struct Case {
    const char *name;
    std::vector<std::string> args;
    std::string stdin_file;
    std::vector<std::string> phases;
    int status;
    std::string out;
    const char *err;
};

TEST_F(ToolProgress, LongRunsDrawALineAndEraseItBeforeAnythingElse)
{
    const std::string passed = cvxtest::verification_line(true), failed = cvxtest::verification_line(false);
    const Case cases[] = {
        {"Verify", {"-m", "verify", "-i", "{enc}"}, "", {"verifying"}, 0, passed, ""},
        {"VerifyStandardInputWithDebug", {"-d", "-m", "verify"}, "{enc}", {"verifying"}, 0, passed, nullptr},
        {"VerifyFails", {"-m", "verify", "-i", "{zeros}"}, "", {"verifying"}, 1, failed, ""},
        {"Encrypt", {"-m", "encrypt", "-i", "{plain}", "-o", "{out}"}, "", {"enciphering"}, 0, "", ""},
        {"Decrypt", {"-m", "decrypt", "-i", "{enc}", "-o", "{out}"}, "", {"verifying", "deciphering"}, 0, "", ""},
        {"DecryptFails", {"-m", "decrypt", "-i", "{zeros}", "-o", "{out}"}, "", {"verifying"}, 255, "",
         "Exception: verification failed.\n"},
    };
    const auto expand = [](std::string text) {
        for (const char *name : {"enc", "zeros", "plain", "out"}) {
            const std::string token = std::string("{") + name + "}";
            if (text == token)
                text = file(name);
        }
        return text;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args;
        for (const std::string &a : c.args)
            args.push_back(expand(a));
        ToolIo io;
        if (!c.stdin_file.empty())
            io.stdin_path = expand(c.stdin_file);
        // The same run without a terminal shows nothing of the line.
        const ToolRun plain = cvxtest::run_tool(args, io);
        EXPECT_EQ(plain.status, c.status) << plain;
        EXPECT_EQ(plain.out, c.out);
        if (c.err != nullptr) {
            EXPECT_EQ(plain.err, c.err);
        } else {
            EXPECT_NE(plain.err, "");
            EXPECT_EQ(plain.err.find_first_of("\r\033"), std::string::npos) << plain.err;
        }
        const std::string err = plain.err;
        ::unlink(file("out").c_str());
        const TerminalRun r = run_on_terminal(args, io);
        EXPECT_EQ(r.run.status, c.status) << r.terminal;
        EXPECT_EQ(r.run.out, c.out);
        const Drawn drawn = parse(r.terminal);
        EXPECT_EQ(drawn.before + drawn.after, err) << r.terminal;
        ASSERT_FALSE(drawn.lines.empty()) << r.terminal;
        EXPECT_EQ(drawn.lines.front(), c.phases.front() + " 0 B of 256.0 MiB (0%)");
        check_lines(drawn.lines, c.phases, "256.0 MiB");
        ::unlink(file("out").c_str());
    }
}

// Deciphering into a FIFO that is read only once the line says so: the
// second reading is shown, and the writes that wait on the reader while the
// timer interrupts them lose nothing.
TEST_F(ToolProgress, DecryptShowsTheSecondReadingAndWritesEveryByte)
{
    const std::string fifo = file("fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Terminal terminal;
    ToolIo io;
    io.stderr_fd = terminal.slave();
    cvxtest::ToolChild child = cvxtest::spawn_tool({"-m", "decrypt", "-i", file("enc"), "-o", fifo}, io);
    terminal.close_slave();
    // Not waiting for the writer: a run that ends before it opens the FIFO
    // must not hang the test. Read before it opened, the FIFO would end at
    // once, hence the poll below.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);

    std::string shown;
    const auto deadline = std::chrono::steady_clock::now() + cvxtest::patience();
    bool open = true;
    while (open && shown.find("deciphering") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        open = terminal.read_some(shown, 100);
    EXPECT_NE(shown.find("deciphering"), std::string::npos) << shown;

    off_t got = 0;
    bool all_zero = true;
    std::vector<char> buf(1 << 16);
    const auto drained_by = std::chrono::steady_clock::now() + cvxtest::patience();
    for (;;) {
        if (open)
            open = terminal.read_some(shown, 0);
        pollfd more = {reader, POLLIN, 0};
        if (::poll(&more, 1, 100) == 0) {
            if (std::chrono::steady_clock::now() < drained_by)
                continue;
            ADD_FAILURE() << "the FIFO did not reach its end within " << cvxtest::patience().count() / 1000 << " s";
            break;
        }
        const ssize_t n = ::read(reader, buf.data(), buf.size());
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            all_zero = all_zero && buf[static_cast<std::size_t>(i)] == 0;
        got += n;
    }
    ::close(reader);
    terminal.read_rest(shown, open);
    const ToolRun run = cvxtest::wait_tool(child);
    EXPECT_EQ(run.status, 0) << shown;
    EXPECT_EQ(got, kLarge - 20);
    EXPECT_TRUE(all_zero);
    const Drawn drawn = parse(shown);
    EXPECT_EQ(drawn.after, "");
    EXPECT_EQ(check_lines(drawn.lines, {"verifying", "deciphering"}, "256.0 MiB"),
              (std::vector<std::string>{"verifying", "deciphering"}));
}

// Deciphering into a FIFO that nobody reads until the line shows the second
// reading; then `end` stops the run with a signal. Returns the wait status
// and what the terminal showed.
template <typename End>
std::pair<int, std::string> decrypt_into_fifo_then(const std::string &enc, const std::string &fifo, End end)
{
    Terminal terminal;
    ToolIo io;
    io.stderr_fd = terminal.slave();
    cvxtest::ToolChild child = cvxtest::spawn_tool({"-m", "decrypt", "-i", enc, "-o", fifo}, io);
    terminal.close_slave();
    // Not waiting for the writer: a run that ends before it opens the FIFO
    // must not hang the test.
    int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    std::string shown;
    bool open = true;
    const auto deadline = std::chrono::steady_clock::now() + cvxtest::patience();
    while (open && shown.find("deciphering") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        open = terminal.read_some(shown, 100);
    end(child.pid, reader);
    terminal.read_rest(shown, open);
    if (reader >= 0)
        ::close(reader);
    bool killed = false;
    const int wstatus = cvxtest::wait_child(child.pid, killed);
    if (killed)
        ADD_FAILURE() << "the run did not end within " << cvxtest::patience().count() / 1000 << " s; killed";
    return {wstatus, shown};
}

// A signal that ends the run erases the line before the run ends.
TEST_F(ToolProgress, ASignalThatEndsTheRunErasesTheLineFirst)
{
    const std::string fifo = file("fifo-signal");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct Row {
        const char *name;
        int signal;
    };
    // SIGPIPE: the reader goes away while the run waits to write to it.
    const Row rows[] = {{"Terminate", SIGTERM}, {"Interrupt", SIGINT}, {"HangUp", SIGHUP}, {"NoReader", SIGPIPE}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const auto [wstatus, shown] = decrypt_into_fifo_then(file("enc"), fifo, [&](pid_t pid, int &reader) {
            if (row.signal == SIGPIPE) {
                ::close(reader);
                reader = -1;
            } else {
                ::kill(pid, row.signal);
            }
        });
        ASSERT_TRUE(WIFSIGNALED(wstatus)) << wstatus << " " << shown;
        EXPECT_EQ(WTERMSIG(wstatus), row.signal);
        ASSERT_NE(shown.find("deciphering"), std::string::npos) << shown;
        const Drawn drawn = parse(shown);
        EXPECT_EQ(drawn.after, "") << shown;
        check_lines(drawn.lines, {"verifying", "deciphering"}, "256.0 MiB");
    }
}

// The line is for a run that reads at least 64 MiB of a regular file: a
// standard input that stands near its end reads only what is left.
TEST_F(ToolProgress, ShortOrUnsizedInputsDrawNothing)
{
    make_sparse(file("below"), kLongRun - 1);
    make_sparse(file("at"), kLongRun);
    struct Row {
        const char *name;
        std::vector<std::string> args;
        std::string stdin_file;
        long stdin_offset;
        int status;
        const char *first_line;  // null: nothing drawn
    };
    const std::vector<std::string> verify_stdin = {"-m", "verify"};
    const Row rows[] = {
        {"OneByteShort", {"-m", "encrypt", "-i", file("below"), "-o", "/dev/null"}, "", 0, 0, nullptr},
        {"JustLongEnough", {"-m", "encrypt", "-i", file("at"), "-o", "/dev/null"}, "", 0, 0,
         "enciphering 0 B of 64.0 MiB (0%)"},
        {"StandardInputAtItsEnd", verify_stdin, file("enc"), long(kLarge), 1, nullptr},
        {"StandardInputOneByteShort", verify_stdin, file("enc"), long(kLarge - kLongRun + 1), 1, nullptr},
        {"StandardInputJustLongEnough", verify_stdin, file("enc"), long(kLarge - kLongRun), 1,
         "verifying 0 B of 64.0 MiB (0%)"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        ToolIo io;
        if (!row.stdin_file.empty()) {
            io.stdin_path = row.stdin_file;
            io.stdin_offset = row.stdin_offset;
        }
        const TerminalRun r = run_on_terminal(row.args, io);
        EXPECT_EQ(r.run.status, row.status) << r.run;
        if (row.first_line != nullptr) {
            const Drawn drawn = parse(r.terminal);
            ASSERT_FALSE(drawn.lines.empty()) << r.terminal;
            EXPECT_EQ(drawn.lines.front(), row.first_line);
            EXPECT_EQ(drawn.after, "");
        } else {
            EXPECT_EQ(r.terminal, "");
        }
    }
}

// The output written to the terminal that shows the line: nothing but the
// output arrives there, the line would land among the bytes shown.
TEST_F(ToolProgress, AnOutputOnTheSameTerminalDrawsNoLine)
{
    struct Row {
        const char *name;
        std::vector<std::string> args;
        bool to_stdout;
        off_t size;
    };
    const Row rows[] = {
        {"DecryptToStandardOutput", {"-m", "decrypt", "-i", file("enc")}, true, kLarge - 20},
        {"EncryptToTheTerminalByName", {"-m", "encrypt", "-i", file("plain"), "-o", "{tty}"}, false, kLarge},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Terminal terminal;
        std::vector<std::string> args = row.args;
        for (std::string &a : args)
            if (a == "{tty}")
                a = terminal.name();
        ToolIo io;
        io.stderr_fd = terminal.slave();
        if (row.to_stdout)
            io.stdout_path = terminal.name();
        cvxtest::ToolChild child = cvxtest::spawn_tool(args, io);
        terminal.close_slave();
        // Counted, not kept: the bytes shown are the output's, one for one.
        off_t shown = 0;
        std::string piece;
        bool open = true;
        const auto deadline = std::chrono::steady_clock::now() + cvxtest::patience();
        while (open && std::chrono::steady_clock::now() < deadline) {
            open = terminal.read_some(piece, 5000);
            shown += static_cast<off_t>(piece.size());
            piece.clear();
        }
        EXPECT_FALSE(open) << "the terminal was not closed within " << cvxtest::patience().count() / 1000 << " s";
        const ToolRun run = cvxtest::wait_tool(child);
        EXPECT_EQ(run.status, 0) << run;
        EXPECT_EQ(shown, row.size);
    }
}

// A terminal narrower than the line: the line is cut short of the last
// column, for a line that wraps leaves its first rows behind at each redraw.
TEST_F(ToolProgress, TheLineFitsANarrowTerminal)
{
    struct Row {
        const char *name;
        unsigned short columns;
    };
    const Row rows[] = {{"TwentyColumns", 20}, {"TwoColumns", 2}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        const TerminalRun ran = run_on_terminal({"-m", "decrypt", "-i", file("enc"), "-o", "/dev/null"}, ToolIo(),
                                                [&](Terminal &terminal, ToolIo &) { terminal.set_columns(row.columns); });
        const std::string &shown = ran.terminal;
        EXPECT_EQ(ran.run.status, 0) << ran.run;
        const Drawn drawn = parse(shown);
        ASSERT_FALSE(drawn.lines.empty()) << shown;
        EXPECT_EQ(drawn.before + drawn.after, "") << shown;
        const std::string whole = "verifying 0 B of 256.0 MiB (0%)";
        EXPECT_EQ(drawn.lines.front(), whole.substr(0, row.columns - 1u));
        for (const std::string &line : drawn.lines)
            EXPECT_LT(line.size(), row.columns) << line;
    }
}

// An alarm that whoever started the run set before exec (perl's `alarm N;
// exec`, a timeout of old) is kept: it still ends a run that stalls, as it
// does without a terminal. The run here waits on a FIFO that is never read.
TEST_F(ToolProgress, AnAlarmSetBeforeTheRunStillEndsIt)
{
#ifdef CVX_TOOL_FOREIGN
    GTEST_SKIP() << "a wrapper of the build machine's cannot start a tool of another architecture";
#endif
    const std::string fifo = file("fifo-alarm");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    Terminal terminal;
    ToolIo io;
    io.stderr_fd = terminal.slave();
    io.wrapper = {"/usr/bin/perl", "-e", "alarm 2; exec @ARGV or die"};
    cvxtest::ToolChild child = cvxtest::spawn_tool({"-m", "decrypt", "-i", file("enc"), "-o", fifo}, io);
    terminal.close_slave();
    // Not waiting for the writer: a run that ends before it opens the FIFO
    // must not hang the test.
    const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    std::string shown;
    int wstatus = 0;
    pid_t ended = 0;
    const auto deadline = std::chrono::steady_clock::now() + cvxtest::patience();
    while (ended == 0 && std::chrono::steady_clock::now() < deadline) {
        terminal.read_some(shown, 100);
        ended = ::waitpid(child.pid, &wstatus, WNOHANG);
    }
    if (ended == 0) {
        bool killed = false;
        wstatus = cvxtest::wait_child(child.pid, killed, std::chrono::milliseconds(0));
    }
    ::close(reader);
    ASSERT_NE(ended, 0) << "the alarm did not end the run: " << shown.substr(0, 200);
    ASSERT_TRUE(WIFSIGNALED(wstatus)) << wstatus << " " << shown.substr(0, 200);
    EXPECT_EQ(WTERMSIG(wstatus), SIGALRM);
}

// A run in a process group of its own on `terminal`, the controlling
// terminal of a session made for it, in the foreground of that terminal or
// in its background, with `stty tostop`: a write from the background stops
// the writer. Returns the run's exit status, 128 + a signal that ended it,
// or -2 when it was stopped.
int run_as_job(Terminal &terminal, const std::vector<std::string> &args, bool foreground)
{
    termios mode;
    if (::tcgetattr(terminal.slave(), &mode) != 0)
        return -1;
    mode.c_lflag |= TOSTOP;
    ::tcsetattr(terminal.slave(), TCSANOW, &mode);
    std::vector<std::string> argv_text = {cvxtest::tool_path()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &a : argv_text)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    const int slave = terminal.slave();
    const pid_t leader = ::fork();
    if (leader == 0) {
        if (::setsid() < 0 || ::ioctl(slave, TIOCSCTTY, 0) != 0)
            ::_exit(120);
        const pid_t job = ::fork();
        if (job == 0) {
            ::setpgid(0, 0);
            if (foreground) {
                ::signal(SIGTTOU, SIG_IGN);
                if (::tcsetpgrp(slave, ::getpid()) != 0)
                    ::_exit(121);
                ::signal(SIGTTOU, SIG_DFL);
            }
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, 0);
            ::dup2(null, 1);
            ::dup2(slave, 2);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::setpgid(job, job);
        int st = 0;
        pid_t got = 0;
        if (!cvxtest::wait_until([&] {
                got = ::waitpid(job, &st, WUNTRACED | WNOHANG);
                return got != 0 && !(got < 0 && errno == EINTR);
            })) {
            ::kill(job, SIGKILL);
            ::_exit(124);
        }
        if (got < 0)
            ::_exit(122);
        if (WIFSTOPPED(st)) {
            ::kill(job, SIGKILL);
            ::_exit(123);
        }
        ::_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st));
    }
    // The leader's own wait is bounded; this one only keeps a broken
    // leader from hanging the test.
    bool killed = false;
    const int st = cvxtest::wait_child(leader, killed, 2 * cvxtest::patience());
    if (killed || (WIFEXITED(st) && WEXITSTATUS(st) == 124)) {
        ADD_FAILURE() << "the job did not end within " << cvxtest::patience().count() / 1000 << " s";
        return -1;
    }
    if (!WIFEXITED(st))
        return -1;
    return WEXITSTATUS(st) == 123 ? -2 : WEXITSTATUS(st);
}

// A job in the background of its terminal draws nothing there: its line
// would cross the foreground's, and `stty tostop` would stop it. In the
// foreground the line is drawn.
TEST_F(ToolProgress, ABackgroundJobDrawsNothing)
{
#ifdef CVX_TOOL_FOREIGN
    GTEST_SKIP() << "the job is started without the emulator";
#endif
    struct Row {
        const char *name;
        bool foreground;
    };
    const Row rows[] = {{"Background", false}, {"Foreground", true}};
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Terminal terminal;
        const int status = run_as_job(terminal, {"-m", "verify", "-i", file("enc")}, row.foreground);
        terminal.close_slave();
        const std::string shown = terminal.read_to_end();
        EXPECT_EQ(status, 0) << (status == -2 ? "stopped" : "") << " " << shown;
        if (row.foreground) {
            const Drawn drawn = parse(shown);
            ASSERT_FALSE(drawn.lines.empty()) << shown;
            EXPECT_EQ(drawn.before + drawn.after, "") << shown;
        } else {
            EXPECT_EQ(shown, "");
        }
    }
}

// Standard output on the terminal too, as an operator runs it: the
// verification line comes after the erase, on a clean line.
TEST_F(ToolProgress, TheVerificationLineFollowsTheErase)
{
    const TerminalRun ran = run_on_terminal({"-m", "verify", "-i", file("enc")}, ToolIo(),
                                            [](Terminal &terminal, ToolIo &io) { io.stdout_path = terminal.name(); });
    const std::string &shown = ran.terminal;
    EXPECT_EQ(ran.run.status, 0) << ran.run;
    const Drawn drawn = parse(shown);
    ASSERT_FALSE(drawn.lines.empty()) << shown;
    EXPECT_EQ(drawn.before, "");
    EXPECT_EQ(drawn.after, cvxtest::verification_line(true)) << shown;
}

// SIGALRM blocked by whoever started the run (the mask comes through
// exec): the timer could never redraw, and a line would stay at 0% for the
// whole run. None is drawn, and the run is as without a terminal.
TEST_F(ToolProgress, ABlockedTimerSignalDrawsNothing)
{
#ifdef CVX_TOOL_FOREIGN
    GTEST_SKIP() << "a wrapper of the build machine's cannot start a tool of another architecture";
#endif
    ToolIo io;
    io.wrapper = {"/usr/bin/perl", "-MPOSIX", "-e",
                  "sigprocmask(SIG_BLOCK, POSIX::SigSet->new(SIGALRM)) or die; exec @ARGV or die"};
    const TerminalRun r = run_on_terminal({"-m", "decrypt", "-i", file("enc"), "-o", "/dev/null"}, io);
    EXPECT_EQ(r.run.status, 0) << r.run;
    EXPECT_EQ(r.terminal, "");
}

} // namespace
