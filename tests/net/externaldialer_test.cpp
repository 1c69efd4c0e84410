// The held link for outside programs, driven as the main window drives it:
// dial (through the stand-in pppd or the network), keep, say goodbye, delete
// the thread; against the fake gateway on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/Mutex.h"
#include "session/ExternalDialerThread.h"
#include "tests/support/DialSupport.h"
#include "tests/support/FakeGateway.h"
#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds as a fraction, taken on the steady clock so a change of the system clock during a test
// cannot bend the time limits checked below.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// compare over prefix.size() characters of s; when s is shorter than prefix the compare covers all
// of s and differs from prefix, so a short s gives false.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Binding to port 0 lets the system choose a free loopback port, getsockname reads the number
// back, and closing the socket leaves nothing listening there, so a connect to it fails, as the
// failure cases below expect.
int ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    ::close(fd);
    return ntohs(a.sin_port);
}

// anna is accepted with pw1234, and the fake refuses dora's login with the given text;
// RefusedLoginKeepsTheLinkUntilDeleted expects exactly that text back as DialUp's error.
constexpr const char* kAccounts = R"({"accounts": {"anna": "pw1234", "dora": {"password": "pw", "refuse": "ERROR account expired"}}})";

class ExternalDialer : public ::testing::Test {
protected:
    // Each test starts from the settings that UseSettings writes and from an ini file that names
    // the log, under a port lock of its own.
    void SetUp() override {
        CRegistryBase::SetGlobalFilePathForTesting(etc_ / "TLQ Orvel.conf");
        // Removes local settings left by an earlier test, so only what UseSettings writes applies.
        std::remove(CRegistryBase::LocalFilePath().c_str());
        ASSERT_TRUE(WriteFileBytes(app_.spoolDir + "Orvel.Ini", "[All]\nAppLog=orvel.log\n"));
        // The process id in the name keeps test processes running side by side from contending for
        // the same named semaphore.
        lockName_ = "orvelTestHeldLink" + std::to_string(::getpid());
        ::sem_unlink(CMutex::SystemName(lockName_.c_str()).c_str());
        // CIPGlue takes its port lock under this name, and BusyPortIsReported locks the same name
        // itself to make the port look busy.
        CIPGlue::SetPortLockNameForTesting(lockName_);
        // Limits how long a hang-up waits on pppd, so a slow end costs the test at most 3 s.
        CIPGlue::SetHangUpWaitForTesting(std::chrono::seconds(3));
    }
    void TearDown() override {
        // Ends any pppd still up, for example after a failed assertion, before the lock name and
        // settings path it depends on are reset.
        CIPGlue::HangUp();
        CIPGlue::SetPortLockNameForTesting("");
        ::sem_unlink(CMutex::SystemName(lockName_.c_str()).c_str());
        std::remove(CRegistryBase::LocalFilePath().c_str());
        CRegistryBase::SetGlobalFilePathForTesting("");
    }

    void UseSettings(int port, const std::string& connection, const std::string& user = "anna",
                     bool leaveopen = false) {
        // The password is chosen to match kAccounts: "pw1234" for anna and "pw" for any other
        // user, which covers dora. Short time-outs (xfer_timeout 2, comtimeout 1) keep failing
        // cases quick.
        WriteSettings([&](CRegistry& s) {
            s.gateway = "127.0.0.1";
            s.xport = static_cast<unsigned>(port);
            s.connection = connection;
            // This type comes back as the session type in the login line that DialledKeptAndHungUp
            // checks ("2.14 14 0").
            s.type = 14;
            s.xfer_timeout = 2;
            s.comtimeout = 1;
            s.username = user;
            s.password = user == "anna" ? "pw1234" : "pw";
            s.leaveopen = leaveopen;
        });
    }

    // The main window's hang-up: goodbye, then the toolkit's deletion; waits
    // until the object is gone (its destruction sends status datagram 2) and
    // returns how long that took after the delete request.
    double DeleteAndWait(CExternalDialerThread* t) {
        // The count is taken before the delete; the list of datagrams only grows, so a longer list
        // is the sign that the object is gone.
        const size_t before = app_.UdpStatuses().size();
        const auto start = Clock::now();
        t->Delete();
        // Polls every 5 ms for up to 10 s, so a thread that never ends fails the expectation below
        // instead of hanging the run.
        while (app_.UdpStatuses().size() == before && SecondsSince(start) < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GT(app_.UdpStatuses().size(), before) << "the thread did not end";
        return SecondsSince(start);
    }

    // Collects the UDP status datagrams and the messages the code sends, and owns spoolDir, where
    // the ini file and the log live.
    FakeAppServices app_;
    TempDir etc_;
    std::string lockName_;
};

TEST_F(ExternalDialer, DialledKeptAndHungUp) {
    StandinPppd pppd(app_);
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    UseSettings(gw.port(), "testisp");
    // Allocated with new and never freed here: DeleteAndWait's Delete call ends the object.
    auto* t = new CExternalDialerThread;
    std::string error;
    ASSERT_TRUE(t->DialUp(error)) << error;
    EXPECT_TRUE(t->isNetworkUp());
    EXPECT_TRUE(pppd.Started());
    // The 1 is sent once the link is up; the 2 follows only when the object is destroyed.
    EXPECT_EQ(app_.UdpStatuses(), std::vector<int>{1});

    // Held: the login and nothing after it, while the thread idles.
    ASSERT_TRUE(gw.WaitForRecord("conn-0001.txt", "S> OK"));
    // 700 ms lets the idle thread send anything it would send; the transcript must still end with
    // the login.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::string held = gw.Transcript(1);
    // The transcript writes CR LF as the text \r\n, hence the doubled backslashes.
    EXPECT_NE(held.find("C> login anna pw1234 2.14 14 0\\r\\n"), std::string::npos) << held;
    EXPECT_EQ(held.find("C> BYE"), std::string::npos) << held;
    EXPECT_TRUE(t->IsRunning());
    EXPECT_TRUE(pppd.Alive());

    EXPECT_TRUE(t->HangUp(error));
    EXPECT_TRUE(gw.WaitForRecord("conn-0001.txt", "C> BYE\\r\\n"));
    EXPECT_TRUE(CIPGlue::IsNetworkUp()); // the goodbye alone leaves the link up
    // Under the 3 s hang-up wait set in SetUp, so the deletion did not sit out that wait: pppd
    // ended on SIGTERM.
    EXPECT_LT(DeleteAndWait(t), 2.0);
    EXPECT_TRUE(pppd.GotTerm());
    EXPECT_TRUE(pppd.WaitGone());
    EXPECT_FALSE(CIPGlue::IsNetworkUp());
    // Exactly one datagram for the link going up and one for the object's end.
    EXPECT_EQ(app_.UdpStatuses(), (std::vector<int>{1, 2}));
    EXPECT_EQ(gw.Record("errors.log"), "");
}

// With a network connection DialUp only opens the socket and logs in: isNetworkUp stays false,
// pppd is never started, and no status 1 is sent.
TEST_F(ExternalDialer, NetworkConnectionOnlyConnectsAndLogsIn) {
    StandinPppd pppd(app_);
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    UseSettings(gw.port(), "Network Connection");
    auto* t = new CExternalDialerThread;
    std::string error;
    ASSERT_TRUE(t->DialUp(error)) << error;
    EXPECT_FALSE(t->isNetworkUp());
    EXPECT_TRUE(t->HangUp(error));
    // The thread ends within its 250 ms step.
    EXPECT_LT(DeleteAndWait(t), 1.0);
    EXPECT_FALSE(pppd.Started());
    EXPECT_EQ(app_.UdpStatuses(), std::vector<int>{2});
}

// A refused login fails DialUp with the server's reply as the error, while the dialled link and
// pppd stay up until the thread is deleted.
TEST_F(ExternalDialer, RefusedLoginKeepsTheLinkUntilDeleted) {
    StandinPppd pppd(app_);
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    UseSettings(gw.port(), "testisp", "dora");
    auto* t = new CExternalDialerThread;
    std::string error;
    EXPECT_FALSE(t->DialUp(error));
    EXPECT_EQ(error, "ERROR account expired");
    EXPECT_TRUE(t->isNetworkUp());
    EXPECT_TRUE(pppd.Alive());
    DeleteAndWait(t);
    EXPECT_TRUE(pppd.GotTerm());
    EXPECT_FALSE(CIPGlue::IsNetworkUp());
}

TEST_F(ExternalDialer, FailuresComeBackAsText) {
    struct Case {
        const char* name;
        std::function<void(StandinPppd&, int& port)> arrange;
        std::string error; // start of the error text
        bool linkUp;       // after the failed DialUp
    };
    // The unreachable server fails after pppd has dialled, so the link is still up; a pppd that
    // exits with an error leaves no link.
    const std::vector<Case> cases = {
        {"server unreachable after the dial", [](StandinPppd&, int& port) { port = ClosedPort(); },
         "Connect error #111", true},
        {"pppd fails", [](StandinPppd& p, int&) { p.ExitWith(19); },
         "Connection failed: We failed to authenticate ourselves to the peer. error", false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StandinPppd pppd(app_);
        FakeGateway gw(kAccounts);
        ASSERT_TRUE(gw.ok());
        int port = gw.port();
        // arrange runs before UseSettings, so a port it replaces reaches the settings.
        k.arrange(pppd, port);
        UseSettings(port, "testisp");
        auto* t = new CExternalDialerThread;
        std::string error;
        EXPECT_FALSE(t->DialUp(error));
        EXPECT_TRUE(StartsWith(error, k.error)) << error;
        EXPECT_EQ(t->isNetworkUp(), k.linkUp);
        DeleteAndWait(t);
        EXPECT_FALSE(CIPGlue::IsNetworkUp());
        // Only a started pppd is waited for; in the busy case of another test none is started.
        if (pppd.Started()) {
            EXPECT_TRUE(pppd.WaitGone());
        }
    }
}

TEST_F(ExternalDialer, BusyPortIsReported) {
    // Locked with the same name CIPGlue was given in SetUp, so the dial finds the port taken at
    // once and must not start pppd.
    CMutex other(false, lockName_.c_str()); // a sibling program's hold, in effect
    ASSERT_TRUE(other.Lock(0));
    StandinPppd pppd(app_);
    // ClosedPort makes sure that reaching any server could not mask the busy result.
    UseSettings(ClosedPort(), "testisp");
    auto* t = new CExternalDialerThread;
    std::string error;
    EXPECT_FALSE(t->DialUp(error));
    EXPECT_TRUE(StartsWith(error, "COM Device is busy. Try again later.")) << error;
    EXPECT_FALSE(pppd.Started());
    DeleteAndWait(t);
    EXPECT_TRUE(other.Unlock());
}

TEST_F(ExternalDialer, GoodbyeOnALostConnection) {
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    UseSettings(gw.port(), "Network Connection");
    auto* t = new CExternalDialerThread;
    std::string error;
    ASSERT_TRUE(t->DialUp(error)) << error;
    // Stops the fake so the connection is dropped; the 100 ms lets the close reach the client
    // before the goodbye.
    gw.Stop();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // The first write may still be taken by the system; the peer's reset
    // makes the next one fail at the latest.
    bool sent = t->HangUp(error);
    if (sent) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        sent = t->HangUp(error);
    }
    EXPECT_FALSE(sent);
    EXPECT_TRUE(StartsWith(error, "Send error")) << error;
    DeleteAndWait(t);
}

TEST_F(ExternalDialer, LeaveOpenKeepsPppdButStillReports) {
    StandinPppd pppd(app_);
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    // With leaveopen set, the thread still ends and sends its 2, but pppd keeps running until
    // CIPGlue::HangUp is called directly.
    UseSettings(gw.port(), "testisp", "anna", true);
    auto* t = new CExternalDialerThread;
    std::string error;
    ASSERT_TRUE(t->DialUp(error)) << error;
    EXPECT_TRUE(t->HangUp(error));
    DeleteAndWait(t);
    EXPECT_EQ(app_.UdpStatuses(), (std::vector<int>{1, 2}));
    EXPECT_FALSE(pppd.GotTerm());
    EXPECT_TRUE(pppd.Alive());
    EXPECT_TRUE(CIPGlue::IsNetworkUp());
    CIPGlue::HangUp(); // the Break command still takes it down
    EXPECT_TRUE(pppd.GotTerm());
    EXPECT_TRUE(pppd.WaitGone());
}

} // namespace
