#include "corvexd.h"

#include <fstream>

cxGlobalConfig *cxGlobalConfig::instance = nullptr;

cxGlobalConfig *cxGlobalConfig::Create()
{
    if (instance == nullptr)
        instance = new cxGlobalConfig();
    return instance;
}

cxGlobalConfig &cxGlobalConfig::GetInstance()
{
    if (instance == nullptr)
        throw cxException("%s: instance not found", "static cxGlobalConfig& cxGlobalConfig::GetInstance()");
    return *instance;
}

namespace {

std::string trim(const std::string &s)
{
    const char *ws = " \t\r\n";
    const auto first = s.find_first_not_of(ws);
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(ws) - first + 1);
}

} // namespace

bool cxGlobalConfig::Load(const std::string &path, bool strict)
{
    std::ifstream file(path);
    if (!file.is_open())
        return false;
    bool ok = true;
    std::string line;
    while (std::getline(file, line)) {
        line = trim(line.substr(0, line.find('#')));
        if (line.empty())
            continue;
        const auto eq = line.find('=');
        if (eq == std::string::npos) {
            ok = false;
            continue;
        }
        const std::string key = trim(line.substr(0, eq));
        const std::string value = trim(line.substr(eq + 1));
        if (key == "debug") {
            if (value == "true")
                flags |= FLAG_DEBUG;
            else if (value != "false")
                ok = false;
        } else if (strict) {
            ok = false;
        }
    }
    return ok && !file.bad();
}
