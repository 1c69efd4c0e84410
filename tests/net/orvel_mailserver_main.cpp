// orvel_testmailserver: runs the local mail servers over an application
// directory, for tests that drive them with real mail clients.
//
//   orvel_testmailserver APPDIR [--smtp-port N] [--pop3-port N]
//
// APPDIR/spool/ holds the mail-server ini file "Orvel.Ini" and the files it
// names. The ports are stored as [Mail] smtpport / pop3port in the settings
// file of $HOME before the servers start; port 0 picks a free one. Once the
// servers listen the program prints "SMTP <port>" (and "POP3 <port>") and
// "READY". Events the servers post are printed as "EVENT app <id>" or
// "EVENT frame <id>", message boxes as "MESSAGE <text>". The program ends
// when its standard input closes.
#include <arpa/inet.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include "common/AppServices.h"
#include "common/Latin1.h"
#include "common/RegistryBase.h"
#include "common/unix.h"
#include "localmail/Pop3Server.h"
#include "localmail/SMTPServer.h"

namespace {

std::mutex g_out;

void Say(const std::string& line)
{
    std::lock_guard<std::mutex> lock(g_out);
    std::cout << line << std::endl;
}

class PrintingSink : public wxEvtHandler {
public:
    explicit PrintingSink(const char* name) : name_(name) {}
    void QueueEvent(wxEvent* event) override
    {
        Say(std::string("EVENT ") + name_ + " " + std::to_string(event->GetId()));
        delete event;
    }
    void AddPendingEvent(const wxEvent& event) override { QueueEvent(event.Clone()); }

private:
    const char* name_;
};

class ProgramServices : public IAppServices {
public:
    explicit ProgramServices(const std::string& appDir) : appDir_(appDir) {}
    wxString GetAppDir() const override { return FromBytes(appDir_); }
    wxString GetSpoolDir() const override { return FromBytes(appDir_ + "spool/"); }
    wxString GetPeersDir() const override { return FromBytes(appDir_ + "spool/ppp/peers/"); }
    wxString GetIniPath() const override { return FromBytes(appDir_ + "spool/Orvel.Ini"); }
    wxEvtHandler* GetEventSink() override { return &frame_; }
    wxEvtHandler* GetAppSink() override { return &app_; }
    bool isExternalDialerRunning() override { return false; }
    void BroadcastUDPStatus(int) override {}
    void ShowMessage(const wxString& text, const wxString&) override { Say("MESSAGE " + ToBytes(text)); }
    long DoGUIwxExecute(const std::vector<std::string>&, const wxString&) override { return 0; }

private:
    std::string appDir_;
    PrintingSink frame_{"frame"};
    PrintingSink app_{"app"};
};

// A port that nobody listens on just now.
int FreePort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t len = sizeof addr;
    int port = 0;
    if (s >= 0 && ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    if (s >= 0)
        ::close(s);
    return port;
}

int Usage()
{
    std::cerr << "usage: orvel_testmailserver APPDIR [--smtp-port N] [--pop3-port N]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::signal(SIGPIPE, SIG_IGN);
    RaiseDescriptorLimit(); // as the program does at start-up
    if (argc < 2)
        return Usage();
    std::string appDir = argv[1];
    if (appDir.back() != '/')
        appDir += '/';
    int smtpPort = -1;
    int pop3Port = -1;
    for (int i = 2; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--smtp-port" && i + 1 < argc)
            smtpPort = std::atoi(argv[++i]);
        else if (a == "--pop3-port" && i + 1 < argc)
            pop3Port = std::atoi(argv[++i]);
        else
            return Usage();
    }

    wxInitializer init;
    if (!init.IsOk())
        return 2;
    wxLog::DisableTimestamp();
    wxLog::SetActiveTarget(new wxLogStderr);

    // Never freed: conversation threads may still use it while we exit.
    auto* services = new ProgramServices(appDir);
    SetAppServices(services);

    if (smtpPort == 0)
        smtpPort = FreePort();
    if (pop3Port == 0)
        pop3Port = FreePort();
    {
        CRegistryBase settings;
        if (smtpPort > 0)
            settings.ovWriteProfileInt("Mail", "smtpport", smtpPort);
        if (pop3Port > 0)
            settings.ovWriteProfileInt("Mail", "pop3port", pop3Port);
    }

    const wxFileName ini(services->GetIniPath());

    // ---- POP3 server hook ------------------------------------------------
    // The local POP3 server starts here, before the SMTP server, as the
    // program does at start-up; it prints "POP3 <port>" once listening.
    // Stopped when main returns.
    struct Pop3Stopper {
        CPop3Server* server = nullptr;
        ~Pop3Stopper()
        {
            if (server)
                server->Shutdown();
        }
    } pop3;
    if (pop3Port > 0) {
        pop3.server = new CPop3Server(ini);
        if (!pop3.server->WaitUntilListening(10000)) {
            std::cerr << "POP3 server did not start: " << pop3.server->Result() << "\n";
            return 1;
        }
        Say("POP3 " + std::to_string(pop3.server->Port()));
    }
    // ---- end of POP3 server hook -----------------------------------------

    CSMTPServer* smtp = new CSMTPServer(ini);
    if (!smtp->WaitUntilListening(10000)) {
        std::cerr << "SMTP server did not start: " << smtp->Result() << "\n";
        smtp->Shutdown();
        return 1;
    }
    Say("SMTP " + std::to_string(smtp->Port()));
    Say("READY");

    // Runs until the test closes our standard input.
    char scrap[256];
    while (::read(0, scrap, sizeof scrap) > 0) {
    }

    smtp->Shutdown();
    // Conversations still running would meet a toolkit already torn down.
    for (int i = 0; i < 500 && ActiveSMTPConversations() > 0; ++i)
        ::usleep(10000);
    wxLog::FlushActive();
    return 0;
}
