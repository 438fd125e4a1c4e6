// A plugin of the host daemon: loads its encrypted data file through
// CVX_LoadData and prints the clear content.
#include <corvex-dpk.h>

#include <iostream>
#include <sstream>

extern "C" __attribute__((visibility("default"))) int example_plugin_run(const char *data_file)
{
    std::stringstream content;
    if (CVX_LoadData("example", data_file, content) != 1)
        return 1; // the library has written why to the host's debug output
    std::cout << content.str() << std::flush;
    return std::cout ? 0 : 1;
}
