// corvex-dpk: enciphers, deciphers or verifies one data file per run.
#include "corvex-dpk.h"
#include "corvex_dpk_version.h"
#include "corvexd.h"
#include "debug_lines.h"
#include "file_streams.h"
#include "io_errors.h"
#include "progress.h"
#include "signals.h"
#include "standard_fds.h"

#include <cerrno>
#include <cstdio>
#include <exception>
#include <optional>
#include <string>

#include <getopt.h>
#include <strings.h>
#include <syslog.h>
#include <unistd.h>

namespace {

enum class Mode { none, encrypt, decrypt, verify };

// Named in the messages about standard input and output; the descriptors
// themselves are used as they are, never reopened by these names.
const char *const kStdinName = "/dev/stdin";
const char *const kStdoutName = "/dev/stdout";

Mode mode_from_name(const char *name)
{
    if (strcasecmp(name, "encrypt") == 0)
        return Mode::encrypt;
    if (strcasecmp(name, "decrypt") == 0)
        return Mode::decrypt;
    if (strcasecmp(name, "verify") == 0)
        return Mode::verify;
    return Mode::none;
}

const char *mode_name(Mode mode)
{
    switch (mode) {
    case Mode::encrypt:
        return "encrypt";
    case Mode::decrypt:
        return "decrypt";
    case Mode::verify:
        return "verify";
    case Mode::none:
        break;
    }
    return "none";
}

void print_help(const char *program)
{
    std::printf("%s/%s\n\n", CORVEX_DPK_PRODUCT_NAME, CORVEX_DPK_VERSION);
    std::printf("Usage: \n%s -m, --mode <mode> [options...]\n\n", program);
    std::fputs("  -m, --mode encrypt\n"
               "    [-i, --input <filename>] -o, --output <filename>\n"
               "  -m, --mode decrypt \n"
               "    -i, --input <filename> [-o, --output <filename>]\n"
               "  -m, --mode verify \n"
               "    [-i, --input <filename>]\n",
               stdout);
}

// Ends the writing of the help text or the verification line, which go
// through the C stream, the last output of the run. A failed printf shows
// only in the stream's error flag: line-buffered or unbuffered, the write
// has failed already and the flush finds nothing left to write. The stream
// is closed, not only flushed: a file system may report a write that never
// arrived only at the close. `err` is errno as the writes left it.
void finish_stdout(int err)
{
    const bool write_failed = std::ferror(stdout) != 0;
    errno = 0;
    const bool close_failed = std::fclose(stdout) != 0;
    if (close_failed && errno != 0)
        err = errno;
    if (write_failed || close_failed)
        cvx::throw_error("error while writing output file: %s: %s", kStdoutName, cvx::error_text(err));
}

// A name of a standard descriptor that was closed at start fails to open as
// it would have without the stand-in there: the name leads nowhere.
void refuse_closed_input(const std::string &path)
{
    if (cvxtool::names_closed_standard_fd(path))
        cvx::throw_error("error while opening input file: %s: %s", path.c_str(), cvx::error_text(ENOENT));
}

void refuse_closed_output(const std::string &path)
{
    if (cvxtool::names_closed_standard_fd(path))
        cvx::throw_error("error while opening output file: %s: %s", path.c_str(), cvx::error_text(ENOENT));
}

void print_usage_failure()
{
    std::fputs("Try `--help' for more information.\n", stderr);
}

struct Options {
    std::string config_path = "/etc/corvexd.conf";
    std::string input;
    std::string output;
    Mode mode = Mode::none;
};

// Reads the options, acting on --debug and --help as they are met. Returns
// the status that ends the run there (help, or a usage error), or nothing
// to go on.
std::optional<int> parse(int argc, char **argv, Options &options)
{
    static const option long_options[] = {
        {"config", required_argument, nullptr, 'c'},
        {"debug", no_argument, nullptr, 'd'},
        {"help", no_argument, nullptr, 'h'},
        {"mode", required_argument, nullptr, 'm'},
        {"input", required_argument, nullptr, 'i'},
        {"output", required_argument, nullptr, 'o'},
        {nullptr, 0, nullptr, 0},
    };
    int letter;
    while ((letter = getopt_long(argc, argv, "?c:dhm:i:o:", long_options, nullptr)) != -1) {
        switch (letter) {
        case '?':
            print_usage_failure();
            return 1;
        case 'c':
            options.config_path = optarg;
            break;
        case 'd':
            cxGlobalConfig::GetInstance().flags |= cxGlobalConfig::FLAG_DEBUG;
            cvxtool::enable_debug_lines();
            break;
        case 'h':
            errno = 0;
            print_help(argv[0]);
            finish_stdout(errno);
            return 0;
        case 'm':
            options.mode = mode_from_name(optarg);
            break;
        case 'i':
            options.input = optarg;
            break;
        case 'o':
            options.output = optarg;
            break;
        default:
            break;
        }
    }
    if (options.mode == Mode::none) {
        std::fputs("No mode set, or mode is invalid.\n", stderr);
        print_usage_failure();
        return 1;
    }
    return std::nullopt;
}

void load_host_configuration(const std::string &path)
{
    const char *const name = path.c_str();
    // A closed standard descriptor's name is no configuration file.
    if (cvxtool::names_closed_standard_fd(path)) {
        cvxtool::debug_line("configuration %s: not loaded: a standard descriptor closed at start", name);
        return;
    }
    const int exists = cx_file_exists(path);
    if (exists != 1) {
        cvxtool::debug_line("configuration %s: not loaded: %s", name,
                            exists == 0 ? "nothing there" : "whether anything is there cannot be told");
        return;
    }
    // Load's answer decides nothing; it is only told.
    const bool loaded = cxGlobalConfig::GetInstance().Load(path, false);
    cvxtool::debug_line("configuration %s: %s", name, loaded ? "loaded" : "the host library reported a failure");
}

// Deciphers into standard output as the shell set it up, so that `>>`
// appends and pipes work; a write that fails there is an error.
void decrypt_to_stdout(const std::string &in_path)
{
    refuse_closed_input(in_path);
    cvx::InputFile in;
    in.open(in_path);
    cvx::OutputFile out;
    // Appending to its own input would never end.
    out.adopt(STDOUT_FILENO, kStdoutName, in);
    CorvexDataManager::DecryptStream(in, out);
    out.close(kStdoutName);
}

int run_decrypt(const Options &options)
{
    if (options.input.empty()) {
        std::fputs("Input filename can not be empty.\n", stderr);
        return 1;
    }
    const cvxtool::Side input("input", options.input);
    const cvxtool::Side output = options.output.empty() ? cvxtool::Side("output", STDOUT_FILENO, kStdoutName)
                                                        : cvxtool::Side("output", options.output);
    const cvxtool::SizeLines sizes(input, &output);
    // Erased before the size lines are written.
    cvxtool::Progress progress(options.input, &options.output, cvxtool::Readings::decrypt);
    if (options.output.empty()) {
        decrypt_to_stdout(options.input);
    } else {
        refuse_closed_input(options.input);
        refuse_closed_output(options.output);
        // Once the output is open, a decrypt that fails leaves it empty; one
        // stopped by a signal has failed too.
        const cvxtool::EmptyOutputOnSignal empty_on_signal(options.output);
        CorvexDataManager::DecryptFile(options.input, options.output);
    }
    return 0;
}

// Standard input as the shell set it up, from where it stands: a file at the
// offset the caller left, a socket as well as a pipe. Reopening it by name
// would start a file over and fail on a socket. False, with errno, when it
// was closed at start or cannot be had.
bool adopt_stdin(cvx::InputFile &in)
{
    if (cvxtool::was_closed(STDIN_FILENO)) {
        errno = ENOENT;
        return false;
    }
    return in.try_adopt(STDIN_FILENO);
}

bool verify_stdin()
{
    cvx::InputFile in;
    // An input that cannot be had fails verification.
    return adopt_stdin(in) && CorvexDataManager::VerifyStream(in);
}

// Enciphers standard input, from where it stands, into the file `out_path`,
// as EncryptFile does for a named input.
void encrypt_stdin(const std::string &out_path)
{
    cvx::InputFile in;
    if (!adopt_stdin(in))
        cvx::throw_error("error while opening input file: %s: %s", kStdinName, cvx::error_text(errno, ENOENT));
    // A file (a directory too) is judged before the output is even opened,
    // as EncryptFile judges a named one.
    in.judge_file(kStdinName);
    refuse_closed_output(out_path);
    cvx::OutputFile out;
    out.open_emptied(out_path, in, kStdinName);
    CorvexDataManager::EncryptStream(in, out);
    out.close(out_path);
}

// The input side of encrypt and verify: standard input without -i.
cvxtool::Side stdin_or(const std::string &name)
{
    return name.empty() ? cvxtool::Side("input", STDIN_FILENO, kStdinName) : cvxtool::Side("input", name);
}

int run_verify(const Options &options)
{
    const cvxtool::Side input = stdin_or(options.input);
    bool passed;
    {
        const cvxtool::SizeLines sizes(input, nullptr);
        // Erased before the size line is written; empty for descriptor 0.
        cvxtool::Progress progress(options.input, nullptr, cvxtool::Readings::verify);
        // An input that cannot be opened fails verification.
        passed = options.input.empty() ? verify_stdin()
                                       : !cvxtool::names_closed_standard_fd(options.input) &&
                                             CorvexDataManager::VerifyFile(options.input);
    }
    errno = 0;
    std::printf("File verification: %s%s%s\n", passed ? cxTerm::Color::GREEN : cxTerm::Color::RED,
                passed ? "passed" : "failed", cxTerm::Attr::RESET);
    // The line is the result: one that never arrived is no answer.
    finish_stdout(errno);
    return passed ? 0 : 1;
}

int run_encrypt(const Options &options)
{
    if (options.output.empty()) {
        std::fputs("Output filename can not be empty.\n", stderr);
        return 1;
    }
    const cvxtool::Side input = stdin_or(options.input);
    const cvxtool::Side output("output", options.output);
    const cvxtool::SizeLines sizes(input, &output);
    cvxtool::Progress progress(options.input, &options.output, cvxtool::Readings::encrypt);
    if (options.input.empty()) {
        encrypt_stdin(options.output);
    } else {
        refuse_closed_input(options.input);
        refuse_closed_output(options.output);
        CorvexDataManager::EncryptFile(options.input, options.output);
    }
    return 0;
}

// The host calls come in a fixed order: the log, the configuration
// instance, the options (--debug reaching the instance), then the
// configuration file, then the one operation.
int run(int argc, char **argv)
{
    openlog("corvex-dpk", LOG_PID | LOG_NDELAY | LOG_PERROR, LOG_DAEMON);
    cxGlobalConfig::Create();
    Options options;
    if (const std::optional<int> status = parse(argc, argv, options))
        return *status;
    load_host_configuration(options.config_path);
    cvxtool::debug_line("mode %s, input %s, output %s", mode_name(options.mode),
                        options.input.empty() ? "(none)" : options.input.c_str(),
                        options.output.empty() ? "(none)" : options.output.c_str());
    switch (options.mode) {
    case Mode::encrypt:
        return run_encrypt(options);
    case Mode::decrypt:
        return run_decrypt(options);
    case Mode::verify:
        return run_verify(options);
    case Mode::none:
        break;
    }
    return 1;
}

} // namespace

int main(int argc, char **argv)
{
    // Before the system log or any file could take a closed one: clear
    // bytes meant for standard output must not reach the log socket, nor a
    // message meant for standard error land in an output file.
    if (!cvxtool::occupy_closed_standard_fds()) {
        std::fprintf(stderr, "Exception: error while holding a closed standard descriptor: %s.\n",
                     cvx::error_text(errno, EMFILE));
        return -1;
    }
    cvxtool::let_writes_fail_past_the_size_limit();
    // The operation's failures, and those of the host configuration before
    // it, end the run the same way.
    try {
        const int status = run(argc, argv);
        cvxtool::debug_line("exit status %d", status);
        return status;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "Exception: %s.\n", e.what());
        cvxtool::debug_line("exit status 255");
        return -1;
    }
}
