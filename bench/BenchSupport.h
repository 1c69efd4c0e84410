// What every benchmark program needs: the application services over an
// application directory of its own, and a free loopback port.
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

// A loopback port no one listens on just now.
inline int FreePort() {
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}
