// A tiny host daemon: loads a plugin and hands it a data file.
//   example-host PLUGIN.so DATA-FILE
#include <corvexd.h>

#include <dlfcn.h>

#include <cstdio>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s PLUGIN.so DATA-FILE\n", argv[0]);
        return 2;
    }
    // With the debug flag set, a failed load tells why.
    cxGlobalConfig::Create()->flags |= cxGlobalConfig::FLAG_DEBUG;

    void *plugin = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (plugin == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    using run_fn = int (*)(const char *);
    auto run = reinterpret_cast<run_fn>(dlsym(plugin, "example_plugin_run"));
    if (run == nullptr) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    return run(argv[2]);
}
