#include "corvexd.h"

#include <cerrno>
#include <cstring>
#include <sstream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

cxGlobalConfig *cxGlobalConfig::instance = nullptr;

cxGlobalConfig *cxGlobalConfig::Create()
{
    if (instance == nullptr)
        instance = new cxGlobalConfig();
    return instance;
}

cxGlobalConfig &cxGlobalConfig::GetInstance()
{
    if (instance == nullptr)
        throw cxException("%s: instance not found", "static cxGlobalConfig& cxGlobalConfig::GetInstance()");
    return *instance;
}

namespace {

std::string trim(const std::string &s)
{
    const char *ws = " \t\r\n";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

// A configuration is a small regular file. A FIFO would block the open or
// the reading for ever, a device such as /dev/zero would never end.
constexpr std::size_t kMaxConfigBytes = std::size_t(1) << 20;

bool not_loaded(const std::string &path, const char *why)
{
    cx_dprintf("cxGlobalConfig: %s: not loaded: %s\n", path.c_str(), why);
    return false;
}

// Reads the whole of the regular file at `path` into `text`, or says in the
// debug output why not.
bool read_config(const std::string &path, std::string &text)
{
    // Anything but a regular file is not even opened: an open can act on a
    // device (a serial line, a watchdog) or release a FIFO's writer.
    struct stat named;
    if (::stat(path.c_str(), &named) != 0)
        return not_loaded(path, std::strerror(errno));
    if (!S_ISREG(named.st_mode))
        return not_loaded(path, "not a regular file");
    // Opened without blocking all the same, so that a FIFO swapped in since
    // cannot hold the open; the type comes from the descriptor too, tested
    // before any read.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return not_loaded(path, std::strerror(errno));
    struct stat st;
    const char *why = nullptr;
    if (::fstat(fd, &st) != 0)
        why = std::strerror(errno);
    else if (!S_ISREG(st.st_mode))
        why = "not a regular file";
    char buffer[65536];
    while (why == nullptr) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            why = std::strerror(errno);
        else if (got == 0)
            break;
        else if (text.size() + static_cast<std::size_t>(got) > kMaxConfigBytes)
            why = "larger than 1 MiB";
        else
            text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return why == nullptr || not_loaded(path, why);
}

} // namespace

bool cxGlobalConfig::Load(const std::string &path, bool strict)
{
    std::string text;
    if (!read_config(path, text))
        return false;
    std::istringstream file(text);
    bool ok = true;
    std::string line;
    while (std::getline(file, line)) {
        line = trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            ok = false;
            continue;
        }
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "debug") {
            if (value == "true")
                flags |= FLAG_DEBUG;
            else if (value != "false")
                ok = false;
        } else if (strict) {
            ok = false;
        }
    }
    return ok && !file.bad();
}
