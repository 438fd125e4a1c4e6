// A plugin of the host daemon: loads a data file through CVX_LoadData of the
// copy of the library that it was linked with, the relocatable object or the
// shared library.
#include "corvex-dpk.h"

#include <sstream>
#include <string>

#define PLUGIN_API extern "C" __attribute__((visibility("default")))

PLUGIN_API int cvx_test_plugin_load(const char *path, std::string *clear)
{
    std::stringstream content;
    const int result = CVX_LoadData("test-plugin", path, content);
    *clear = content.str();
    return result;
}

// Loads into the host's own stream, whose buffer may hold the load inside
// the copy's lock.
PLUGIN_API int cvx_test_plugin_load_into(const char *path, std::stringstream *out)
{
    return CVX_LoadData("test-plugin", path, *out);
}

// The code this plugin's calls to CVX_LoadData reach, for the host to find
// out which loaded file it lies in.
PLUGIN_API void *cvx_test_plugin_entry()
{
    return reinterpret_cast<void *>(&CVX_LoadData);
}
