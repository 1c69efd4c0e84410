// The dial-control port over the wire, from raw client sockets: replies,
// command texts split or joined across reads, over-long texts, one buffer
// per connection, refused peers, which connection's end ends the held link;
// the held link itself against the fake gateway; and the status datagrams,
// which go to the fixed port 3021 and are therefore checked inside a private
// network namespace (the test runs itself again under `unshare -n`).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <semaphore.h>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/log.h>

#include "common/Latin1.h"
#include "common/Mutex.h"
#include "common/RegistryBase.h"
#include "session/IPGlue.h"
#include "shell/dialcontrol.h"
#include "tests/gui/DialogTestTools.h"
#include "tests/support/DialSupport.h"
#include "tests/support/FakeGateway.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

void Pump(std::chrono::milliseconds span)
{
    const auto end = Clock::now() + span;
    while (Clock::now() < end) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
        std::this_thread::sleep_for(2ms);
    }
}

bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 5s)
{
    const auto end = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() > end)
            return false;
        Pump(5ms);
    }
    return true;
}

// A raw TCP client of the port, served by this same (GUI) thread: every
// wait pumps the event loop so the server can answer.
class Client {
public:
    explicit Client(unsigned short port, const char* source = "127.0.0.1")
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        ::inet_pton(AF_INET, source, &from.sin_addr);
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << std::strerror(errno);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to), 0) << std::strerror(errno);
        Pump(20ms); // the server accepts
    }
    ~Client() { Close(); }
    void Send(const std::string& bytes)
    {
        ASSERT_EQ(::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
    }
    // Everything up to and with the first CR LF (pumping meanwhile); what
    // arrived so far when none comes within the limit.
    std::string Reply(std::chrono::milliseconds limit = 10s)
    {
        PumpUntil([&] {
            Drain();
            return pending_.find("\r\n") != std::string::npos || closed_;
        }, limit);
        const size_t end = pending_.find("\r\n");
        std::string line = end == std::string::npos ? pending_ : pending_.substr(0, end + 2);
        pending_.erase(0, line.size());
        return line;
    }
    // What arrives within span.
    std::string Within(std::chrono::milliseconds span)
    {
        const auto end = Clock::now() + span;
        while (Clock::now() < end) {
            Pump(5ms);
            Drain();
        }
        std::string all;
        all.swap(pending_);
        return all;
    }
    bool ClosedByServer(std::chrono::milliseconds limit = 3s)
    {
        PumpUntil([&] {
            Drain();
            return closed_;
        }, limit);
        return closed_;
    }
    void Close()
    {
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        Pump(30ms); // the server sees the loss
    }

private:
    void Drain()
    {
        char buf[512];
        for (;;) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) {
                pending_.append(buf, static_cast<size_t>(n));
                continue;
            }
            if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
                closed_ = true;
            return;
        }
    }

    int fd_ = -1;
    bool closed_ = false;
    std::string pending_;
};

// The main window's actions as a script: records each call.
class FakeActions : public IDialActions {
public:
    bool sOnDialDialup(wxString& reply) override
    {
        calls.push_back("dialup");
        if (held) {
            reply = "warning: already connected";
            return false;
        }
        if (!dialWorks) {
            reply = dialFailure;
            return false;
        }
        held = ++lastId;
        reply = "connected";
        return true;
    }
    bool sOnDialHangup(wxString& reply) override
    {
        calls.push_back("hangup");
        if (!held) {
            reply = "warning: previously disconnected";
            return false;
        }
        held = 0;
        reply = "disconnected";
        return true;
    }
    bool sOnDialQuery(wxString& reply) override
    {
        calls.push_back("status");
        reply = held ? "network up" : "network down";
        return held != 0;
    }
    unsigned long HeldLinkId() const override { return held; }

    std::vector<std::string> calls;
    bool dialWorks = true;
    wxString dialFailure = "ERROR account expired";
    unsigned long held = 0;
    unsigned long lastId = 0;
};

using Calls = std::vector<std::string>;

class DialControl : public ::testing::Test {
protected:
    void SetUp() override
    {
        previousLog_ = wxLog::SetActiveTarget(&log_);
        CRegistryBase::SetGlobalFilePathForTesting(etc_ / "TLQ Orvel.conf");
        std::remove(CRegistryBase::LocalFilePath().c_str());
        Ini("");
    }
    void TearDown() override
    {
        wxLog::SetActiveTarget(previousLog_);
        std::remove(CRegistryBase::LocalFilePath().c_str());
        CRegistryBase::SetGlobalFilePathForTesting("");
    }
    void Ini(const std::string& smtpSection)
    {
        ASSERT_TRUE(WriteFileBytes(app_.spoolDir + "Orvel.Ini", "[All]\nAppLog=orvel.log\n[SMTP]\n" + smtpSection));
    }

    wxLogStderr log_;
    wxLog* previousLog_ = nullptr;
    TempDir etc_;
    FakeAppServices app_;
    FakeActions actions_;
};

TEST_F(DialControl, CommandTextsRunTheirActionsInTheFixedOrder)
{
    struct Case {
        const char* text;
        bool held;
        Calls calls;
        std::string reply;
    };
    const std::vector<Case> cases = {
        {"STATUS\r\n", false, {"status"}, "network down\r\n"},
        {"status\r\n", true, {"status"}, "network up\r\n"},
        {"hello\n", false, {}, "invalid\r\n"},
        {"dialup\r\n", false, {"dialup"}, "connected 3600\r\n"},
        {"DiAlUp\n", true, {"dialup"}, "warning: already connected\r\n"},
        {"please dialupnow\n", false, {"dialup"}, "connected 3600\r\n"},
        {"hangup\r\n", false, {"hangup"}, "warning: previously disconnected\r\n"},
        // Each later action's reply replaces the earlier one, whatever the
        // order of the words.
        {"hangup dialup\r\n", false, {"dialup", "hangup"}, "disconnected\r\n"},
        {"status\r\nhangup\r\n", true, {"hangup", "status"}, "network down\r\n"},
        {"status dialup hangup\n", false, {"dialup", "hangup", "status"}, "network down\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        FakeActions actions;
        actions.held = c.held ? ++actions.lastId : 0;
        EXPECT_EQ(ToBytes(CDialControlServer::OnDialParseCmd(actions, c.text)), c.reply);
        EXPECT_EQ(actions.calls, c.calls);
    }

    // The number after "connected": the transfer time-out unless the
    // connection type is 0, then 3600.
    WriteSettings([](CRegistry& s) {
        s.type = 14;
        s.xfer_timeout = 45;
    });
    FakeActions actions;
    EXPECT_EQ(ToBytes(CDialControlServer::OnDialParseCmd(actions, "dialup\n")), "connected 45\r\n");
    // A failure text keeps the reply one line.
    FakeActions failing;
    failing.dialWorks = false;
    failing.dialFailure = "ERROR no\r\nmore\r";
    EXPECT_EQ(ToBytes(CDialControlServer::OnDialParseCmd(failing, "dialup\n")), "ERROR no  more\r\n");
}

TEST_F(DialControl, RepliesOverTheWire)
{
    CDialControlServer server(actions_, 0);
    ASSERT_TRUE(server.IsOk());
    Client c(server.Port());

    c.Send("STATUS\r\n");
    EXPECT_EQ(c.Reply(), "network down\r\n");
    c.Send("hello\n");
    EXPECT_EQ(c.Reply(), "invalid\r\n");

    // Split over two reads: answered once, when the line end came.
    c.Send("sta");
    EXPECT_EQ(c.Within(150ms), "");
    c.Send("tus\r\n");
    EXPECT_EQ(c.Reply(), "network down\r\n");
    EXPECT_EQ(c.Within(100ms), "");

    // Two lines in one read are one command text with one reply.
    actions_.calls.clear();
    c.Send("status\r\nhangup\r\n");
    EXPECT_EQ(c.Reply(), "network down\r\n");
    EXPECT_EQ(c.Within(150ms), "");
    EXPECT_EQ(actions_.calls, (Calls{"hangup", "status"}));

    // A CR LF whose LF comes in a read of its own: still one reply.
    c.Send("status\r");
    EXPECT_EQ(c.Reply(), "network down\r\n");
    c.Send("\n");
    EXPECT_EQ(c.Within(150ms), "");

    // Longer than any command: skipped to its line end and answered
    // "invalid" once; no word in it runs, before or after the buffer's end.
    actions_.calls.clear();
    c.Send("status" + std::string(260, 'x') + "dialup");
    EXPECT_EQ(c.Within(150ms), "");
    c.Send(std::string(600, 'y') + "hangup\r\n");
    EXPECT_EQ(c.Reply(), "invalid\r\n");
    EXPECT_EQ(c.Within(150ms), "");
    EXPECT_TRUE(actions_.calls.empty());

    // The connection stays open and the buffer starts afresh.
    c.Send("dialup\r\n");
    EXPECT_EQ(c.Reply(), "connected 3600\r\n");
    EXPECT_EQ(server.ConnectionCount(), 1u);
}

TEST_F(DialControl, EachConnectionHasItsOwnBuffer)
{
    CDialControlServer server(actions_, 0);
    ASSERT_TRUE(server.IsOk());
    Client a(server.Port());
    Client b(server.Port());
    a.Send("hang");
    EXPECT_EQ(a.Within(100ms), "");
    b.Send("status\r\n");
    EXPECT_EQ(b.Reply(), "network down\r\n");
    a.Send("up\r\n");
    EXPECT_EQ(a.Reply(), "warning: previously disconnected\r\n");
    // A partial text of a closed connection is gone with it.
    Client c(server.Port());
    c.Send("dial");
    c.Close();
    Client d(server.Port());
    d.Send("status\r\n");
    EXPECT_EQ(d.Reply(), "network down\r\n");
    EXPECT_EQ(actions_.calls, (Calls{"status", "hangup", "status"}));
}

TEST_F(DialControl, OnlyThisComputerAndTheTrustedNetworkAreServed)
{
    struct Case {
        const char* name;
        std::string smtp;
        const char* source;
        bool served;
    };
    const std::vector<Case> cases = {
        {"this computer", "", "127.0.0.1", true},
        {"another address, no trusted network", "", "127.0.0.2", false},
        {"another address, trusted network 0.0.0.0", "RelayNetAddr=0.0.0.0\n", "127.0.0.2", false},
        {"inside the trusted network", "RelayNetAddr=127.0.0.0\n", "127.0.0.2", true},
        {"outside the trusted network", "RelayNetAddr=127.1.0.0\n", "127.0.0.2", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        Ini(k.smtp);
        FakeActions actions;
        CDialControlServer server(actions, 0);
        ASSERT_TRUE(server.IsOk());
        Client c(server.Port(), k.source);
        if (k.served) {
            c.Send("dialup\r\n");
            EXPECT_EQ(c.Reply(), "connected 3600\r\n");
        } else {
            EXPECT_TRUE(c.ClosedByServer());
            EXPECT_EQ(server.ConnectionCount(), 0u);
            EXPECT_TRUE(actions.calls.empty());
        }
    }
}

TEST_F(DialControl, OnlyTheDiallingConnectionEndsTheHeldLinkByClosing)
{
    CDialControlServer server(actions_, 0);
    ASSERT_TRUE(server.IsOk());
    auto dialler = std::make_unique<Client>(server.Port());
    dialler->Send("dialup\r\n");
    EXPECT_EQ(dialler->Reply(), "connected 3600\r\n");
    {
        Client poller(server.Port());
        poller.Send("status\r\n");
        EXPECT_EQ(poller.Reply(), "network up\r\n");
        Client second(server.Port());
        second.Send("dialup\r\n");
        EXPECT_EQ(second.Reply(), "warning: already connected\r\n");
        Client scan(server.Port()); // connects and goes
    }
    Pump(100ms);
    EXPECT_NE(actions_.held, 0u) << "a closing poller or port scan ended the held link";
    EXPECT_EQ(actions_.calls, (Calls{"dialup", "status", "dialup"}));
    dialler.reset();
    ASSERT_TRUE(PumpUntil([&] { return actions_.held == 0; }));
    EXPECT_EQ(actions_.calls.back(), "hangup");

    // A link the dialler no longer holds (hung up by another client, then
    // dialled anew by someone else) is not ended by the first one closing.
    Client first(server.Port());
    first.Send("dialup\n");
    EXPECT_EQ(first.Reply(), "connected 3600\r\n");
    Client other(server.Port());
    other.Send("hangup\n");
    EXPECT_EQ(other.Reply(), "disconnected\r\n");
    wxString scratch;
    ASSERT_TRUE(actions_.sOnDialDialup(scratch)); // the instance command "dialup"
    first.Close();
    Pump(100ms);
    EXPECT_NE(actions_.held, 0u);
}

// --- The held link against the fake gateway ----------------------------------

constexpr const char* kAccounts =
    R"({"accounts": {"anna": "pw1234", "dora": {"password": "pw", "refuse": "ERROR account expired"}}})";

// A thread standing in for the browsing session in the slot.
class IdleThread : public wxThread {
public:
    IdleThread() : wxThread(wxTHREAD_DETACHED) {}
    ExitCode Entry() override
    {
        while (!TestDestroy())
            Sleep(10);
        return nullptr;
    }
};

class HeldLinkPort : public DialControl {
protected:
    void SetUp() override
    {
        DialControl::SetUp();
        lockName_ = "orvelTestDialPort" + std::to_string(::getpid());
        ::sem_unlink(CMutex::SystemName(lockName_.c_str()).c_str());
        CIPGlue::SetPortLockNameForTesting(lockName_);
        CIPGlue::SetHangUpWaitForTesting(std::chrono::seconds(3));
    }
    void TearDown() override
    {
        slot_.End();
        CIPGlue::HangUp();
        CIPGlue::SetPortLockNameForTesting("");
        ::sem_unlink(CMutex::SystemName(lockName_.c_str()).c_str());
        DialControl::TearDown();
    }
    void UseSettings(int port, const std::string& connection, const std::string& user)
    {
        WriteSettings([&](CRegistry& s) {
            s.gateway = "127.0.0.1";
            s.xport = static_cast<unsigned>(port);
            s.connection = connection;
            s.type = 14;
            s.xfer_timeout = 2;
            s.comtimeout = 1;
            s.username = user;
            s.password = user == "anna" ? "pw1234" : "pw";
        });
    }
    // The held link's end (a detached thread) shows as status datagram 2.
    bool WaitReleased(size_t datagrams)
    {
        return PumpUntil([&] { return app_.UdpStatuses().size() >= datagrams; });
    }

    std::string lockName_;
    CHelperThreadSlot slot_;
    CHeldLink link_{slot_};
};

TEST_F(HeldLinkPort, DialupHoldsTheLinkUntilHangup)
{
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    UseSettings(gw.port(), "Network Connection", "anna");
    CDialControlServer server(link_, 0);
    ASSERT_TRUE(server.IsOk());

    Client a(server.Port());
    a.Send("dialup\r\n");
    EXPECT_EQ(a.Reply(), "connected 2\r\n");
    EXPECT_EQ(slot_.GetKind(), CHelperThreadSlot::Kind::HeldLink);
    EXPECT_TRUE(CHelperThreadSlot::Occupied());
    ASSERT_TRUE(gw.WaitForRecord("conn-0001.txt", "C> login anna pw1234 2.14 14 0\\r\\n"));
    a.Send("status\r\n");
    EXPECT_EQ(a.Reply(), "network down\r\n"); // a network link is no pppd link

    {
        Client b(server.Port());
        b.Send("DIALUP\n");
        EXPECT_EQ(b.Reply(), "warning: already connected\r\n");
    }
    Pump(300ms);
    EXPECT_EQ(gw.Transcript(1).find("C> BYE"), std::string::npos) << "another client's end dropped the link";
    EXPECT_FALSE(slot_.IsEmpty());

    Client c(server.Port());
    c.Send("hangup\r\n");
    EXPECT_EQ(c.Reply(), "disconnected\r\n");
    EXPECT_TRUE(gw.WaitForRecord("conn-0001.txt", "C> BYE\\r\\n"));
    EXPECT_TRUE(slot_.IsEmpty());
    EXPECT_FALSE(CHelperThreadSlot::Occupied());
    EXPECT_TRUE(WaitReleased(1));
    c.Send("hangup\r\n");
    EXPECT_EQ(c.Reply(), "warning: previously disconnected\r\n");

    // Dialled again; the dialler going away ends it.
    {
        Client d(server.Port());
        d.Send("dialup\n");
        EXPECT_EQ(d.Reply(), "connected 2\r\n");
        ASSERT_TRUE(gw.WaitForRecord("conn-0002.txt", "S> OK"));
    }
    EXPECT_TRUE(gw.WaitForRecord("conn-0002.txt", "C> BYE\\r\\n"));
    EXPECT_TRUE(slot_.IsEmpty());
    EXPECT_TRUE(WaitReleased(2));
    EXPECT_EQ(gw.Record("errors.log"), "");
}

TEST_F(HeldLinkPort, AFailedDialupLeavesNothingBehind)
{
    StandinPppd pppd(app_);
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    UseSettings(gw.port(), "testisp", "dora");
    CDialControlServer server(link_, 0);
    ASSERT_TRUE(server.IsOk());
    Client a(server.Port());
    a.Send("dialup\r\n");
    EXPECT_EQ(a.Reply(), "ERROR account expired\r\n");
    // The slot is free, the line it brought up is down.
    EXPECT_TRUE(slot_.IsEmpty());
    EXPECT_FALSE(CHelperThreadSlot::Occupied());
    EXPECT_TRUE(pppd.GotTerm());
    EXPECT_TRUE(pppd.WaitGone());
    EXPECT_FALSE(CIPGlue::IsNetworkUp());
    EXPECT_TRUE(WaitReleased(2)); // 1 before the port was taken, 2 at the release
    EXPECT_EQ(app_.UdpStatuses(), (std::vector<int>{1, 2}));

    // So the next "dialup" dials again instead of "already connected".
    UseSettings(gw.port(), "testisp", "anna");
    a.Send("dialup\r\n");
    EXPECT_EQ(a.Reply(), "connected 2\r\n");
    a.Send("status\r\n");
    EXPECT_EQ(a.Reply(), "network up\r\n");
    a.Send("hangup\r\n");
    EXPECT_EQ(a.Reply(), "disconnected\r\n");
    EXPECT_TRUE(WaitReleased(4));
}

TEST_F(HeldLinkPort, ABrowsingSessionInTheSlotIsLeftAlone)
{
    auto* browsing = new IdleThread;
    ASSERT_EQ(browsing->Run(), wxTHREAD_NO_ERROR);
    slot_.Set(browsing, CHelperThreadSlot::Kind::Browsing);
    CDialControlServer server(link_, 0);
    ASSERT_TRUE(server.IsOk());
    Client a(server.Port());
    a.Send("hangup\r\n");
    EXPECT_EQ(a.Reply(), "warning: browsing session active\r\n");
    a.Send("status\r\n");
    EXPECT_EQ(a.Reply(), "network down\r\n");
    a.Send("dialup\r\n");
    EXPECT_EQ(a.Reply(), "warning: already connected\r\n");
    a.Close();
    EXPECT_EQ(slot_.Thread(), browsing);
    EXPECT_TRUE(browsing->IsRunning());
}

// --- Status datagrams, in a network namespace of their own ----------------------

// Routes the gateway connection's datagrams to the real sender.
class SendingServices : public FakeAppServices {
public:
    void BroadcastUDPStatus(int status) override
    {
        FakeAppServices::BroadcastUDPStatus(status);
        CStatusSender::Send(status);
    }
};

// The datagrams that arrive at 127.0.0.1:3021 within span.
class StatusListener {
public:
    StatusListener()
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(CStatusSender::kPort);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~StatusListener() { ::close(fd_); }
    bool ok() const { return ok_; }
    // The next datagram's bytes ("" when none within the limit).
    std::string Next(std::chrono::milliseconds limit = 5s)
    {
        const auto end = Clock::now() + limit;
        while (Clock::now() < end) {
            char buf[64];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n >= 0)
                return std::string(buf, static_cast<size_t>(n));
            Pump(5ms);
        }
        return std::string();
    }

private:
    int fd_ = -1;
    bool ok_ = false;
};

std::string HostOrder(int status)
{
    return std::string(reinterpret_cast<const char*>(&status), sizeof status);
}

constexpr const char* kInNamespace = "ORVEL_DIALCONTROL_NETNS";

TEST(StatusDatagrams, ReachTheStatusPort)
{
    if (!std::getenv(kInNamespace)) {
        // Again, alone, in a network namespace of its own with loopback up.
        const auto run = [](const std::vector<std::string>& args, bool quiet) {
            std::vector<char*> argv;
            for (const std::string& a : args)
                argv.push_back(const_cast<char*>(a.c_str()));
            argv.push_back(nullptr);
            const pid_t pid = ::fork();
            if (pid == 0) {
                ::setenv(kInNamespace, "1", 1);
                if (quiet) {
                    const int null = ::open("/dev/null", O_WRONLY);
                    ::dup2(null, STDOUT_FILENO);
                    ::dup2(null, STDERR_FILENO);
                }
                ::execvp(argv[0], argv.data());
                ::_exit(127);
            }
            int status = 0;
            if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
                return -1;
            return WEXITSTATUS(status);
        };
        if (run({"unshare", "-n", "sh", "-c", "ip link set lo up"}, true) != 0)
            GTEST_SKIP() << "a private network namespace is not permitted here (unshare -n and ip link set lo up "
                            "need root or user namespaces); the status port 3021 is not tested";
        char self[4096];
        const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
        ASSERT_GT(n, 0);
        self[n] = '\0';
        EXPECT_EQ(run({"unshare", "-n", "sh", "-c", "ip link set lo up && exec \"$0\" \"$1\"", self,
                       "--gtest_filter=StatusDatagrams.*"},
                      false),
                  0)
            << "the run in the network namespace failed (see its output above)";
        return;
    }

    wxLog::SetActiveTarget(new wxLogStderr);
    TempDir etc;
    CRegistryBase::SetGlobalFilePathForTesting(etc / "TLQ Orvel.conf");
    SendingServices app;
    ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini", "[All]\nAppLog=orvel.log\n"));
    StatusListener listener;
    ASSERT_TRUE(listener.ok()) << std::strerror(errno);

    // Nothing is sent before the socket is opened.
    CStatusSender::Send(1);
    EXPECT_EQ(listener.Next(200ms), "");
    ASSERT_TRUE(CStatusSender::Open());
    CStatusSender::Send(CStatusSender::kPortAboutToBeTaken);
    EXPECT_EQ(listener.Next(), HostOrder(1));
    CStatusSender::Send(CStatusSender::kConnectionReleased);
    EXPECT_EQ(listener.Next(), HostOrder(2));

    // The whole road: a dial through the stand-in pppd on port 3020 sends 1
    // before taking the modem port, the hang-up's release sends 2.
    const std::string lockName = "orvelTestDialNetns" + std::to_string(::getpid());
    ::sem_unlink(CMutex::SystemName(lockName.c_str()).c_str());
    CIPGlue::SetPortLockNameForTesting(lockName);
    CIPGlue::SetHangUpWaitForTesting(std::chrono::seconds(3));
    {
        StandinPppd pppd(app);
        FakeGateway gw(kAccounts);
        ASSERT_TRUE(gw.ok());
        WriteSettings([&](CRegistry& s) {
            s.gateway = "127.0.0.1";
            s.xport = static_cast<unsigned>(gw.port());
            s.connection = "testisp";
            s.type = 14;
            s.xfer_timeout = 2;
            s.comtimeout = 1;
            s.username = "anna";
            s.password = "pw1234";
        });
        CHelperThreadSlot slot;
        CHeldLink link(slot);
        CDialControlServer server(link, 3020);
        ASSERT_TRUE(server.IsOk());
        EXPECT_EQ(server.Port(), 3020);
        Client c(3020);
        c.Send("dialup\r\n");
        EXPECT_EQ(c.Reply(), "connected 2\r\n");
        EXPECT_EQ(listener.Next(), HostOrder(1));
        c.Send("hangup\r\n");
        EXPECT_EQ(c.Reply(), "disconnected\r\n");
        EXPECT_EQ(listener.Next(), HostOrder(2));
        EXPECT_TRUE(pppd.WaitGone());
    }
    CIPGlue::SetPortLockNameForTesting("");
    ::sem_unlink(CMutex::SystemName(lockName.c_str()).c_str());

    // After the window closed the socket, late releases are dropped.
    CStatusSender::Close();
    CStatusSender::Send(2);
    EXPECT_EQ(listener.Next(200ms), "");
    std::remove(CRegistryBase::LocalFilePath().c_str());
    CRegistryBase::SetGlobalFilePathForTesting("");
}

} // namespace
