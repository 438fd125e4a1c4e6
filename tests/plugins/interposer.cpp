// Another library of the process that defines the loader's inner operations
// under the same names, with default visibility, as a plugin linked with an
// object form that exports them would. Loaded with RTLD_GLOBAL ahead of the
// shared library, it takes every call that the shared library makes to them
// through its PLT.
#include "corvex-dpk.h"

#include <ostream>
#include <sstream>
#include <string>

void CorvexDataManager::LoadEncryptedFile(const std::string &, std::stringstream &out)
{
    out << "interposed LoadEncryptedFile";
}

void CorvexDataManager::DecryptStream(std::istream &, std::ostream &out)
{
    out << "interposed DecryptStream";
}
