/*
 * Works out the path of each outside program: an in-process override wins, then a non-empty
 * environment variable, then the built-in fallback. The overrides are shared by every thread and
 * guarded by one mutex, while the environment is read outside the lock.
 */
#include "common/PlatformPaths.h"

#include <array>
#include <cstdlib>
#include <mutex>

namespace {

struct Entry {
    const char* variable;
    const char* fallback;
};

// Indexed by the enum's numeric value through Index, so the rows must stay in PlatformProgram's
// declaration order.
constexpr std::array<Entry, 8> kEntries{{
    {"ORVEL_PATH_SHELL", "/bin/sh"},
    {"ORVEL_PATH_PPPD", "/usr/sbin/pppd"},
    {"ORVEL_PATH_PPPD_OPTIONS", "/etc/ppp/peers/tlq-options"},
    {"ORVEL_PATH_PIDOF", "/bin/pidof"},
    {"ORVEL_PATH_POFF", "/usr/bin/poff"},
    {"ORVEL_PATH_UUDEVIEW", "/usr/bin/uudeview"},
    {"ORVEL_PATH_HTMLVIEW", "/usr/bin/htmlview"},
    {"ORVEL_PATH_CHART", "MaxPos.exe"},
}};

std::mutex g_lock;
std::array<std::string, kEntries.size()> g_overrides;

size_t Index(PlatformProgram which) { return static_cast<size_t>(which); }

} // namespace

const char* PlatformPathVariable(PlatformProgram which) { return kEntries[Index(which)].variable; }

std::string PlatformPath(PlatformProgram which)
{
    const size_t i = Index(which);
    {
        std::lock_guard<std::mutex> lock(g_lock);
        // An empty override counts as none, so setting "" hands the entry back to the environment
        // variable or the fallback.
        if (!g_overrides[i].empty())
            return g_overrides[i];
    }
    const char* env = std::getenv(kEntries[i].variable);
    if (env && *env)
        return env;
    return kEntries[i].fallback;
}

void SetPlatformPath(PlatformProgram which, const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_overrides[Index(which)] = path;
}
