// The plugin entry point: one load at a time per copy of the library.
#include "corvex-dpk.h"

#include "corvexd.h"

#include <exception>
#include <mutex>
#include <sstream>

extern "C" int CVX_LoadData(const std::string &tag, const std::string &path, std::stringstream &out)
{
    // Constant-initialised: usable from the moment the library is loaded.
    static std::mutex lock;
    (void)tag;
    try {
        const std::lock_guard<std::mutex> guard(lock);
        CorvexDataManager::LoadEncryptedFile(path, out);
        return 1;
    } catch (const std::exception &e) {
        // The guard is gone by now: the debug line is written unlocked.
        cx_dprintf("cvx: %s: %s\n", path.c_str(), e.what());
        return 0;
    }
}
