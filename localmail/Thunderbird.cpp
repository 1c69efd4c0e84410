/*
 * Finds the Thunderbird program below the application directory and starts it on its profile
 * through the application's launcher. A missing program or a failed start is reported in error.
 */
#include "localmail/Thunderbird.h"

#include <wx/log.h>

#include "common/AppServices.h"
#include "common/Latin1.h"

const char* const kThunderbirdNotInstalled =
    "Tunderbird is not installed. Please install Thunderbird and try again. Thunderbird can be downloaded "
    "from https://www.thunderbird.net/.";

std::string FindThunderbirdExe()
{
    std::string dir = ToBytes(AppServices().GetAppDir());
    // Trailing slashes are trimmed so the path gets exactly one separator: "/opt/app//" gives
    // "/opt/app/thunderbird/thunderbird".
    while (!dir.empty() && dir.back() == '/')
        dir.pop_back();
    return dir + "/thunderbird/thunderbird";
}

CThunderbird::CThunderbird() : CMozillaBase(FindThunderbirdExe(), std::string(), "profile.Pelmo") {}

CThunderbird::~CThunderbird() = default;

bool CThunderbird::Execute(std::string& error)
{
    if (!IsInstalled()) {
        error = kThunderbirdNotInstalled;
        return false;
    }
    const long pid = AppServices().DoGUIwxExecute(MozillaExecArgv(), FromBytes(ProgramDirectory()));
    if (pid > 0)
        return true;
    error = "Thunderbird could not be started (" + Executable() + ").";
    wxLogError("%s", FromBytes(error));
    return false;
}
