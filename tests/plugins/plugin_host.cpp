// A host daemon with several plugins, each carrying or linking its own copy
// of the library, with its own keystream:
//   plugin_host global|local DIR [--first LIBRARY] [--fork] {PLUGIN KEYSTREAM OWNER}...
// Opens LIBRARY (with RTLD_GLOBAL) and then every PLUGIN with the given
// mode, all before the first load; then each plugin loads a file enciphered
// here with its KEYSTREAM, twice. Each must answer 1 with exactly the clear
// bytes, and its CVX_LoadData must lie in OWNER: the plugin itself when it
// carries the relocatable object, the shared library when it links that.
// Built a second time linked to the shared library (CVX_TEST_LINKED_HOST),
// the host also loads a file of the shared library's keystream itself,
// before and after the plugins are opened.
// With --fork, as a daemon that forks workers: it forks while a thread of
// its own is held inside a load of every plugin, and the child must load
// through each at once; then it closes the plugins and forks again, and
// the child must find no fork handler of theirs left behind.
#include "corvexd.h"
#ifdef CVX_TEST_LINKED_HOST
#include "corvex-dpk.h"
#endif

#include "support/child_run.h"
#include "support/deadline.h"
#include "support/gate_buf.h"

#include <dlfcn.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

int failures = 0;

void fail(const std::string &what)
{
    std::fprintf(stderr, "FAIL: %s\n", what.c_str());
    ++failures;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", path.c_str());
        std::exit(2);
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The data file for `plain` under `keystream`, made here byte by byte and not
// by any copy of the library, so that a load by the wrong copy shows.
void write_encrypted(const std::string &path, const std::string &plain, const std::string &keystream)
{
    if (keystream.size() != 512) {
        std::fprintf(stderr, "keystream of %zu bytes\n", keystream.size());
        std::exit(2);
    }
    std::string file(plain);
    for (std::size_t k = 0; k < file.size(); ++k)
        file[k] = static_cast<char>(static_cast<unsigned char>(file[k]) + static_cast<unsigned char>(keystream[k % 512]));
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_write(&ctx, file.data(), file.size());
    std::uint8_t digest[20];
    sha1_result(&ctx, digest);
    file.append(reinterpret_cast<const char *>(digest), sizeof digest);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
    out.close();
    if (!out) {
        std::fprintf(stderr, "cannot write %s\n", path.c_str());
        std::exit(2);
    }
}

// Long enough that the keystream wraps, and different for every plugin.
std::string plain_text(const std::string &name)
{
    std::string text;
    for (int line = 0; text.size() < 1400; ++line)
        text += "clear line " + std::to_string(line) + " of " + name + "\n";
    return text;
}

std::string real_path(const std::string &path)
{
    char resolved[PATH_MAX];
    return realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

struct Plugin {
    std::string path;
    std::string owner;
    std::string data_file;
    std::string plain;
    void *handle = nullptr;
    int (*load)(const char *, std::string *) = nullptr;
    int (*load_into)(const char *, std::stringstream *) = nullptr;
    void *(*entry)() = nullptr;
};

void check_load(const Plugin &plugin, int round)
{
    std::string clear;
    const int result = plugin.load(plugin.data_file.c_str(), &clear);
    const std::string what = plugin.path + " (round " + std::to_string(round) + ")";
    if (result != 1)
        fail(what + ": CVX_LoadData answered " + std::to_string(result));
    if (clear != plugin.plain) {
        std::size_t first = 0;
        while (first < clear.size() && first < plugin.plain.size() && clear[first] == plugin.plain[first])
            ++first;
        fail(what + ": " + std::to_string(clear.size()) + " bytes instead of its " +
             std::to_string(plugin.plain.size()) + " clear bytes, the first difference at offset " +
             std::to_string(first));
    }
}

void check_owner(const Plugin &plugin)
{
    Dl_info info;
    if (dladdr(plugin.entry(), &info) == 0 || info.dli_fname == nullptr) {
        fail(plugin.path + ": its CVX_LoadData lies in no loaded file");
        return;
    }
    if (real_path(info.dli_fname) != real_path(plugin.owner))
        fail(plugin.path + ": its CVX_LoadData lies in " + info.dli_fname + ", not in " + plugin.owner);
}

// Runs `in_child` in a forked child, whose failures there make its exit
// status; a child that fails, or is killed for not ending, fails the run.
template <typename InChild>
void in_forked_child(const std::string &what, InChild in_child)
{
    const cvxtest::ChildRun run = cvxtest::run_in_child([&] {
        failures = 0;
        in_child();
        return failures == 0 ? 0 : 1;
    });
    if (run.status != 0)
        fail(what + ": the child ended with status " + std::to_string(run.status) + ", " + run.err);
}

void check_fork(const std::vector<Plugin> &plugins)
{
    // All in place before the first thread starts, which reads them.
    std::vector<std::unique_ptr<cvxtest::GateBuf>> gates;
    std::vector<std::unique_ptr<std::stringstream>> outs;
    for (std::size_t k = 0; k < plugins.size(); ++k) {
        gates.push_back(std::make_unique<cvxtest::GateBuf>());
        outs.push_back(std::make_unique<std::stringstream>());
        outs.back()->std::ios::rdbuf(gates.back().get());
    }
    std::vector<int> results(plugins.size(), -1);
    std::vector<std::unique_ptr<cvxtest::BoundedThread>> held;
    for (std::size_t k = 0; k < plugins.size(); ++k)
        held.push_back(std::make_unique<cvxtest::BoundedThread>(
            [&, k] { results[k] = plugins[k].load_into(plugins[k].data_file.c_str(), outs[k].get()); }));
    // Until every load waits at its gate; one that ended without reaching
    // it (it failed at once) ends the wait there.
    cvxtest::wait_until([&] {
        for (std::size_t k = 0; k < plugins.size(); ++k)
            if (!gates[k]->reached() && !held[k]->ended())
                return false;
        return true;
    });
    bool all_held = true;
    for (std::size_t k = 0; k < plugins.size(); ++k)
        if (!gates[k]->reached()) {
            fail(plugins[k].path + ": its load never wrote to its stream, so no fork could happen while it was held");
            all_held = false;
        }
    if (all_held)
        in_forked_child("a fork while every plugin was loading", [&] {
            for (const Plugin &plugin : plugins)
                check_load(plugin, 3); // the child's own round
        });
    for (const auto &gate : gates)
        gate->open();
    for (std::size_t k = 0; k < plugins.size(); ++k) {
        held[k]->join(plugins[k].path + ": the load held across the fork");
        if (results[k] != 1 || gates[k]->str() != plugins[k].plain)
            fail(plugins[k].path + ": the load held across the fork answered " + std::to_string(results[k]) +
                 " with " + std::to_string(gates[k]->str().size()) + " bytes");
    }

    for (const Plugin &plugin : plugins) {
        dlclose(plugin.handle);
        if (dlopen(plugin.path.c_str(), RTLD_NOW | RTLD_NOLOAD) != nullptr)
            fail(plugin.path + ": still loaded after dlclose");
    }
    in_forked_child("a fork after the plugins were closed", [] {});
}

#ifdef CVX_TEST_LINKED_HOST
void check_own_load(const std::string &dir, const char *when)
{
    const std::string path = dir + "/host.enc";
    const std::string plain = plain_text("the host");
    write_encrypted(path, plain, read_file(CVX_TEST_KEYSTREAM_FILE));
    std::stringstream content;
    if (CVX_LoadData("host", path, content) != 1 || content.str() != plain)
        fail(std::string("the host's own load ") + when);
}
#endif

void *open_library(const std::string &path, int mode)
{
    void *handle = dlopen(path.c_str(), RTLD_NOW | mode);
    if (handle == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(2);
    }
    return handle;
}

template <typename Fn> Fn find(void *handle, const char *name)
{
    void *symbol = dlsym(handle, name);
    if (symbol == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        std::exit(2);
    }
    return reinterpret_cast<Fn>(symbol);
}

} // namespace

int main(int argc, char **argv)
{
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2 || (args[0] != "global" && args[0] != "local")) {
        std::fprintf(stderr, "usage: %s global|local DIR [--first LIBRARY] [--fork] {PLUGIN KEYSTREAM OWNER}...\n", argv[0]);
        return 2;
    }
    const int mode = args[0] == "global" ? RTLD_GLOBAL : RTLD_LOCAL;
    const std::string dir = args[1];
    std::size_t at = 2;
    if (at + 1 < args.size() && args[at] == "--first") {
        open_library(args[at + 1], RTLD_GLOBAL);
        at += 2;
    }
    const bool fork_too = at < args.size() && args[at] == "--fork";
    if (fork_too)
        ++at;
    if (at == args.size() || (args.size() - at) % 3 != 0) {
        std::fprintf(stderr, "expected PLUGIN KEYSTREAM OWNER triples\n");
        return 2;
    }

#ifdef CVX_TEST_LINKED_HOST
    check_own_load(dir, "before the plugins were opened");
#endif
    std::vector<Plugin> plugins;
    for (; at < args.size(); at += 3) {
        Plugin plugin;
        plugin.path = args[at];
        plugin.owner = args[at + 2];
        plugin.data_file = dir + "/plugin-" + std::to_string(plugins.size()) + ".enc";
        plugin.plain = plain_text(plugin.path);
        write_encrypted(plugin.data_file, plugin.plain, read_file(args[at + 1]));
        plugin.handle = open_library(plugin.path, mode);
        plugin.load = find<int (*)(const char *, std::string *)>(plugin.handle, "cvx_test_plugin_load");
        plugin.load_into = find<int (*)(const char *, std::stringstream *)>(plugin.handle, "cvx_test_plugin_load_into");
        plugin.entry = find<void *(*)()>(plugin.handle, "cvx_test_plugin_entry");
        plugins.push_back(plugin);
    }
    // Every plugin is open before the first load: a copy that binds to
    // another shows only then.
    for (int round = 1; round <= 2; ++round)
        for (const Plugin &plugin : plugins)
            check_load(plugin, round);
    for (const Plugin &plugin : plugins)
        check_owner(plugin);
#ifdef CVX_TEST_LINKED_HOST
    check_own_load(dir, "after the plugins were opened");
#endif
    if (fork_too)
        check_fork(plugins);
    if (failures != 0)
        return 1;
    std::printf("%zu plugins each loaded their own files\n", plugins.size());
    return 0;
}
