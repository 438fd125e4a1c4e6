// Compiled as C++11 with the project's warnings: a plugin built to that
// standard must be able to include the public headers.
#include "corvex-dpk.h"
#include "corvexd.h"

#include <sstream>

int cvx_cxx11_header_check(std::stringstream &out)
{
    return CVX_LoadData("check", "none", out);
}
