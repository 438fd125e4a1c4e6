// The plugin entry point: one load at a time per copy of the library.
#include "corvex-dpk.h"

#include "corvexd.h"

#include <exception>
#include <mutex>
#include <new>
#include <sstream>

#include <pthread.h>

namespace {

// Constant-initialised: usable from the moment the library is loaded.
std::mutex load_lock;

// A child forked while another thread was loading has no such thread, and
// would wait for its lock forever: it gets a fresh one. The mutex's
// destructor is trivial, so building over the old one ends it.
void renew_load_lock_in_child()
{
    ::new (&load_lock) std::mutex;
}

// Runs as each copy is loaded (the shared library, or a plugin carrying the
// relocatable object), before any load can take the lock. pthread_atfork is
// linked into that copy's own file with its __dso_handle, so that unloading
// the file removes the handler with it. Only a lack of memory refuses it,
// and nothing could be done about that here.
__attribute__((constructor)) void register_fork_handler()
{
    (void)::pthread_atfork(nullptr, nullptr, renew_load_lock_in_child);
}

} // namespace

extern "C" int CVX_LoadData(const std::string &tag, const std::string &path, std::stringstream &out)
{
    (void)tag;
    try {
        const std::lock_guard<std::mutex> guard(load_lock);
        CorvexDataManager::LoadEncryptedFile(path, out);
        return 1;
    } catch (const std::exception &e) {
        // The guard is gone by now: the debug line is written unlocked.
        cx_dprintf("cvx: %s: %s\n", path.c_str(), e.what());
        return 0;
    }
}
