// What every benchmark program needs: the application services over an
// application directory of its own, and a free loopback port (the tests' own).
#pragma once

#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "common/AppServices.h"
#include "common/Latin1.h"
#include "tests/support/LineClient.h" // FreeLoopbackPort

// The application object for a benchmark: appDir ends with "/" and holds the
// spool "spool/"; no windows, a message goes to standard error.
class BenchServices : public IAppServices {
public:
    explicit BenchServices(const std::string& appDir) : appDir_(appDir) {}
    wxString GetAppDir() const override { return FromBytes(appDir_); }
    wxString GetSpoolDir() const override { return FromBytes(appDir_ + "spool/"); }
    wxString GetPeersDir() const override { return FromBytes(appDir_ + "spool/ppp/peers/"); }
    wxString GetIniPath() const override { return FromBytes(appDir_ + "spool/Orvel.Ini"); }
    wxEvtHandler* GetEventSink() override { return nullptr; }
    wxEvtHandler* GetAppSink() override { return nullptr; }
    bool isExternalDialerRunning() override { return false; }
    void BroadcastUDPStatus(int) override {}
    void ShowMessage(const wxString& text, const wxString&) override {
        std::fprintf(stderr, "message: %s\n", ToBytes(text).c_str());
    }
    long DoGUIwxExecute(const std::vector<std::string>&, const wxString&) override { return 0; }

private:
    std::string appDir_;
};
