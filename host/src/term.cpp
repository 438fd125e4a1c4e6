#include "corvexd.h"

namespace cxTerm {
namespace Color {
const char *GREEN = "\033[32m";
const char *RED = "\033[31m";
} // namespace Color
namespace Attr {
const char *RESET = "\033[0m";
} // namespace Attr
} // namespace cxTerm
