// The one table of outside programs and files the system reaches. The defaults
// are where a Debian system keeps them; an environment variable
// ORVEL_PATH_<NAME> given at start replaces an entry (tests point entries at
// stand-in scripts this way), and in-process tests may call SetPlatformPath.
#pragma once

#include <string>

enum class PlatformProgram {
    Shell,        // "/bin/sh"
    Pppd,         // "/usr/sbin/pppd"
    PppdOptions,  // "/etc/ppp/peers/tlq-options"
    Pidof,        // "/bin/pidof"
    Poff,         // "/usr/bin/poff"
    Uudeview,     // "/usr/bin/uudeview"
    HtmlView,     // "/usr/bin/htmlview" (BROWSER wins when set)
    ChartProgram, // "MaxPos.exe" in the application directory
};

// The entry's current path.
std::string PlatformPath(PlatformProgram which);

// The environment variable that overrides an entry, e.g. "ORVEL_PATH_PPPD".
const char* PlatformPathVariable(PlatformProgram which);

// Replaces an entry for the rest of the process (tests only).
void SetPlatformPath(PlatformProgram which, const std::string& path);
