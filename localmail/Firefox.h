// Firefox as the browser of the browsing launcher: installed as
// "firefox/firefox" below the application directory with the profile
// "profile.Nimbo", which holds the browsing settings; the launcher only
// switches its offline flag.
#pragma once

#include <string>

#include "localmail/MozillaBase.h"
#include "localmail/Nimbo.h"

// The application directory followed by "/firefox/firefox".
std::string FindFirefoxExe();

class CFirefox : public CNimbo, public CMozillaBase {
public:
    explicit CFirefox(CNimboThread* owner);
    ~CFirefox() override;

    bool IsInstalled() override;
    // browser.offline: false online, true offline.
    bool SetOnline(bool online) override;
    bool Execute(std::string& error) override;
    bool ExecuteOffLine(std::string& error) override;

    // The browser's arguments after the profile: its own instance, so that
    // a Firefox the user already runs can neither take the start over (the
    // started process would end at once, and the session with it) nor send
    // its own windows into this profile.
    static const std::vector<std::string>& InstanceArguments();

private:
    long StartBrowser();
};
