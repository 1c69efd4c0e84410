// Thunderbird, the mail client the system provisions: installed as
// "thunderbird/thunderbird" below the application directory, with its
// profile "profile.Pelmo".
#pragma once

#include <string>

#include "localmail/MozillaBase.h"

// The application directory followed by "/thunderbird/thunderbird".
std::string FindThunderbirdExe();

// The text for a missing Thunderbird (the system's own wording).
extern const char* const kThunderbirdNotInstalled;

class CThunderbird : public CMozillaBase {
public:
    CThunderbird();
    ~CThunderbird() override;

    // Starts Thunderbird on its profile without waiting for it, through the
    // application's launcher (argument vector, the program's own directory as
    // the child's working directory). True when a process was started.
    // Otherwise error says why: the not-installed text when the program is
    // missing, or that the start failed.
    bool Execute(std::string& error);
};
