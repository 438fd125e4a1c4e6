// Preloaded into corvex-dpk to watch its calls into the host library: each
// call is passed on to the real one and logged, one line each, to the file
// named by CVX_PROBE_LOG, and the configuration's flag word is logged at
// exit. CVX_PROBE_FLAGS presets that word after Create; CVX_PROBE_FAULT makes
// the host fail: "no-instance" (Create makes none), "create-throws",
// "load-throws".
#include "corvexd.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <dlfcn.h>
#include <syslog.h>

namespace {

void log_line(const std::string &line)
{
    const char *path = std::getenv("CVX_PROBE_LOG");
    if (path == nullptr)
        return;
    if (std::FILE *f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", line.c_str());
        std::fclose(f);
    }
}

bool fault(const char *name)
{
    const char *value = std::getenv("CVX_PROBE_FAULT");
    return value != nullptr && std::strcmp(value, name) == 0;
}

// The next definition of `symbol` after this library: the host's own.
template <class Function>
Function real(const char *symbol)
{
    void *address = ::dlsym(RTLD_NEXT, symbol);
    if (address == nullptr) {
        std::fprintf(stderr, "host_probe: %s not found\n", symbol);
        std::abort();
    }
    return reinterpret_cast<Function>(address);
}

__attribute__((destructor)) void log_flags_at_exit()
{
    if (cxGlobalConfig::instance == nullptr)
        log_line("exit: no instance");
    else
        log_line("exit: flags " + std::to_string(cxGlobalConfig::instance->flags));
}

} // namespace

extern "C" void openlog(const char *ident, int option, int facility)
{
    log_line("openlog " + std::string(ident) + " " + std::to_string(option) + " " + std::to_string(facility));
    real<void (*)(const char *, int, int)>("openlog")(ident, option, facility);
}

// Member functions are looked up by their mangled names; under the Itanium
// ABI the object is the first argument.
cxGlobalConfig *cxGlobalConfig::Create()
{
    log_line("Create");
    if (fault("create-throws"))
        throw cxException("probe: %s refused", "Create");
    if (fault("no-instance"))
        return nullptr;
    cxGlobalConfig *config = real<cxGlobalConfig *(*)()>("_ZN14cxGlobalConfig6CreateEv")();
    if (const char *flags = std::getenv("CVX_PROBE_FLAGS"))
        config->flags = static_cast<std::uint32_t>(std::strtoul(flags, nullptr, 0));
    return config;
}

cxGlobalConfig &cxGlobalConfig::GetInstance()
{
    log_line("GetInstance");
    return real<cxGlobalConfig &(*)()>("_ZN14cxGlobalConfig11GetInstanceEv")();
}

bool cxGlobalConfig::Load(const std::string &path, bool strict)
{
    log_line("Load " + path + " " + std::to_string(strict));
    if (fault("load-throws"))
        throw cxException("probe: %s refused", "Load");
    return real<bool (*)(cxGlobalConfig *, const std::string &, bool)>(
        "_ZN14cxGlobalConfig4LoadERKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEEb")(this, path, strict);
}

int cx_file_exists(const std::string &path)
{
    const int result =
        real<int (*)(const std::string &)>("_Z14cx_file_existsRKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE")(path);
    log_line("cx_file_exists " + path + " " + std::to_string(result));
    return result;
}
