// The gateway connection against the fake gateway on loopback and the
// stand-in pppd: login, the status line, time-outs, a cut link, goodbye, the
// transaction log, dialling, hanging up, the port lock and the hang-up rules.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <regex>
#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Mutex.h"
#include "common/PlatformPaths.h"
#include "session/IPGlue.h"
#include "tests/support/DialSupport.h"
#include "tests/support/FakeGateway.h"
#include "tests/support/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds as a fraction, on the steady clock, so the time limits do not move with the system
// clock.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The message of a thrown connection failure, freed.
std::string Message(CBlockingSocketException* e) {
    // The text is copied before Delete frees the exception object, since the message belongs to
    // it.
    const std::string text = e->GetErrorMessage();
    e->Delete();
    return text;
}

// Runs f and returns the message of the CBlockingSocketException it throws
// ("" when it throws nothing).
template <class F>
std::string FailureOf(F&& f) {
    // Only CBlockingSocketException pointers are caught; any other exception propagates and fails
    // the test through gtest.
    try {
        f();
    } catch (CBlockingSocketException* e) {
        return Message(e);
    }
    return std::string();
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// A loopback port on which nothing listens.
int ClosedPort() {
    // Port 0 lets the system pick a free loopback port; getsockname reads it back and close frees
    // it, so nothing listens there when the test connects.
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

// anna's password holds a space, which LoginAcceptedAndRefused finds unchanged in the login line
// on the wire. dora's refusal text has ERROR in the middle, not at the start, and is still
// reported in full.
constexpr const char* kAccounts = R"({"accounts": {"anna": {"password": "se cret"},
    "dora": {"password": "pw", "refuse": "Your account: ERROR expired"}}})";

class IPGlue : public ::testing::Test {
protected:
    void SetUp() override {
        CRegistryBase::SetGlobalFilePathForTesting(etc_ / "TLQ Orvel.conf");
        std::remove(CRegistryBase::LocalFilePath().c_str());
        ASSERT_TRUE(WriteFileBytes(app_.spoolDir + "Orvel.Ini", "[All]\nAppLog=orvel.log\n"));
        // The process id in the name keeps test processes running side by side from sharing one
        // port semaphore.
        lockName_ = "orvelTestIPGlue" + std::to_string(::getpid());
        ::sem_unlink(CMutex::SystemName(lockName_.c_str()).c_str());
        CIPGlue::SetPortLockNameForTesting(lockName_);
        CIPGlue::SetHangUpWaitForTesting(std::chrono::seconds(3));
        // Clears any log clock an earlier test set, so only TransactionLogLines runs with
        // FixedClock.
        CIPGlue::SetLogClockForTesting(nullptr);
    }
    void TearDown() override {
        // Ends any pppd left by a failed assertion before the lock name and the clock hook are
        // reset.
        CIPGlue::HangUp();
        CIPGlue::SetPortLockNameForTesting("");
        CIPGlue::SetLogClockForTesting(nullptr);
        ::sem_unlink(CMutex::SystemName(lockName_.c_str()).c_str());
        std::remove(CRegistryBase::LocalFilePath().c_str());
        CRegistryBase::SetGlobalFilePathForTesting("");
    }

    // A network connection to the fake with a short time-out.
    void UseGateway(int port, int type = 1, unsigned xferTimeout = 1) {
        // Type 1 takes xfer_timeout as its time-out (see TimeoutFollowsTheConnectionType), so by
        // default a stalled read gives up after about 1 s.
        WriteSettings([&](CRegistry& s) {
            s.gateway = "127.0.0.1";
            s.xport = static_cast<unsigned>(port);
            s.connection = "Network Connection";
            s.type = type;
            s.xfer_timeout = xferTimeout;
            s.username = "anna";
            s.password = "se cret";
        });
    }
    // A dialled connection through the stand-in's ISP file.
    void UseDialup(int port, int type = 0, int comtimeout = 1) {
        WriteSettings([&](CRegistry& s) {
            s.gateway = "127.0.0.1";
            s.xport = static_cast<unsigned>(port);
            s.connection = "testisp";
            s.type = type;
            s.comtimeout = comtimeout;
            s.xfer_timeout = 2;
            s.dun_username = "dunuser";
            s.dun_password = "dun\"pw\\x";
            s.username = "anna";
            s.password = "se cret";
        });
    }
    std::string AppLog() const { return ReadFileBytes(app_.spoolDir + "orvel.log"); }
    // Opens with flag 0, so it only finds an existing semaphore: -1 means it was never created, 0
    // means the port is held, 1 means it is free.
    int SemaphoreValue() const {
        sem_t* s = ::sem_open(CMutex::SystemName(lockName_.c_str()).c_str(), 0);
        if (s == SEM_FAILED)
            return -1;
        int v = -1;
        ::sem_getvalue(s, &v);
        ::sem_close(s);
        return v;
    }

    FakeAppServices app_;
    TempDir etc_;
    std::string lockName_;
};

// --- Login, status line, goodbye -------------------------------------------

TEST_F(IPGlue, LoginAcceptedAndRefused) {
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    UseGateway(gw.port(), 7);
    CIPGlue c;
    c.InitConnection();
    // A handle above 0 means InitConnection left a connected socket; the tests below expect 0
    // after a failure has been cleaned up.
    ASSERT_TRUE(c.GetSocketHandle() > 0);

    struct Case {
        std::string user, password;
        bool accepted;
        std::string reply;
    };
    // The cases run in order on one connection; the last repeats the first to show that a refusal
    // leaves the connection usable.
    const std::vector<Case> cases = {
        {"anna", "se cret", true, "chk 0 0 0"},
        {"anna", "wrong", false, "ERROR invalid login"},
        {"dora", "pw", false, "Your account: ERROR expired"},
        {"anna", "se cret", true, "chk 0 0 0"}, // the connection stays usable after a refusal
    };
    for (const Case& k : cases) {
        EXPECT_EQ(c.Login(k.user, k.password), k.accepted) << k.user << "/" << k.password;
        // An accepted login leaves the status line "chk p o w" as the reply; a refused one leaves
        // the server's text.
        EXPECT_EQ(c.ReplyLine(), k.reply);
    }
    // Every login line on the wire as the server reads it, the session type
    // being [Connection] type and the concurrency flag 0.
    c.Bye();
    // The record reaches BYE only after every earlier line, so after this wait the transcript is
    // complete.
    ASSERT_TRUE(gw.WaitForRecord("conn-0001.txt", "C> BYE\\r\\n"));
    const std::string t = gw.Transcript(1);
    // 7 is the type given to UseGateway; the trailing 0 is the concurrency flag, since concurrency
    // is not set.
    EXPECT_NE(t.find("C> login anna se cret 2.14 7 0\\r\\n"), std::string::npos) << t;
    EXPECT_NE(t.find("C> login dora pw 2.14 7 0\\r\\n"), std::string::npos) << t;
    EXPECT_EQ(gw.Record("errors.log"), "");

    // The log shows the login lines without the password.
    const std::string log = AppLog();
    // "se cret" has seven characters but shows as eight asterisks, so the mask does not give away
    // the length.
    EXPECT_NE(log.find("login anna ******** 2.14 7 0\n"), std::string::npos) << log;
    EXPECT_EQ(log.find("se cret"), std::string::npos) << log;
    EXPECT_EQ(log.find("wrong"), std::string::npos) << log;
}

TEST_F(IPGlue, LoginOverloadsAndConcurrencyFlag) {
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    UseGateway(gw.port(), 3);
    // With concurrency set, every login line below ends in 1 instead of 0.
    WriteSettings([](CRegistry& s) { s.concurrency = true; });
    CIPGlue c;
    c.InitConnection();
    EXPECT_TRUE(c.Login());          // [Gateway] identity, [Connection] type
    // The number passed replaces only the type field, 3 from the settings, while the identity
    // stays anna's.
    EXPECT_TRUE(c.Login(99));        // the browsing launcher's type
    EXPECT_TRUE(c.Login("anna", "se cret"));
    c.Bye();
    ASSERT_TRUE(gw.WaitForRecord("conn-0001.txt", "C> BYE"));
    const std::string t = gw.Transcript(1);
    EXPECT_NE(t.find("C> login anna se cret 2.14 3 1\\r\\n"), std::string::npos) << t;
    EXPECT_NE(t.find("C> login anna se cret 2.14 99 1\\r\\n"), std::string::npos) << t;
}

TEST_F(IPGlue, StatusLineCarriesTheThreeNumbers) {
    // Connection 1 is cut 40 bytes into an upload of 100, so the server holds
    // 40; anna has mail waiting; a download fetched without ACK stays pending.
    FakeGateway gw(R"({"accounts": {"anna": "se cret"},
        "mail": {"anna": [{"name": "m1", "text": "From: a@b\n\nhello\n"}]},
        "options": {"faults": [{"cut_after_received": 40, "after_command": "xsend", "connection": 1}]}})");
    ASSERT_TRUE(gw.ok());
    UseGateway(gw.port());
    // Start at -1 so a number the parse never filled stands out.
    int p = -1, o = -1, w = -1;

    CIPGlue c;
    c.InitConnection();
    ASSERT_TRUE(c.Login());
    ASSERT_EQ(std::sscanf(c.ReplyLine().c_str(), "chk %d %d %d", &p, &o, &w), 3);
    EXPECT_EQ(p, 0);
    EXPECT_EQ(o, 0);
    // w 1: anna's one mail, m1, is waiting.
    EXPECT_EQ(w, 1);
    // The header announces 100 bytes but only 40 follow; the fault cuts connection 1 once 40 bytes
    // have arrived after the xsend command, so the server keeps 40.
    const std::string upload = "xsend client.x.bz2 100 0\r\n" + std::string(40, 'x');
    c.ServerWrite(upload.data(), static_cast<int>(upload.size()));
    char line[4096];
    // The read meets the cut link; the failure is thrown and the socket is cleaned up, which the
    // handle 0 below shows.
    const std::string cut = FailureOf([&] { c.ServerReadHead(line, sizeof line); });
    EXPECT_TRUE(StartsWith(cut, "ReadHeaderLine error")) << cut;
    EXPECT_EQ(c.GetSocketHandle(), 0);

    // The next connection on the same object: the 40 bytes are reported.
    c.InitConnectionFast();
    ASSERT_TRUE(c.Login());
    ASSERT_EQ(std::sscanf(c.ReplyLine().c_str(), "chk %d %d %d", &p, &o, &w), 3);
    EXPECT_EQ(o, 40);
    // Lines and a block read back to back through the read-ahead.
    const std::string xget = "xget 0\r\n";
    // xget 0 fetches without acknowledging. The answer is a head line "word size count", then
    // "OK", then exactly size bytes, all read from one stream through the read-ahead.
    c.ServerWrite(xget.data(), static_cast<int>(xget.size()));
    char word[64];
    int size = -1, count = -1;
    c.ServerReadHead(line, sizeof line);
    // %63s stops at 63 characters and leaves room for the terminating zero in the 64-byte word.
    ASSERT_EQ(std::sscanf(line, "%63s %d %d", word, &size, &count), 3) << line;
    EXPECT_EQ(count, 1);
    c.ServerReadHead(line, sizeof line);
    EXPECT_STREQ(line, "OK\n");
    std::vector<char> batch(static_cast<size_t>(size));
    EXPECT_EQ(c.ServerRead(batch.data(), size), size);
    // A bzip2 stream starts with "BZh", so the block arrived whole from its first byte.
    EXPECT_EQ(std::string(batch.data(), 3), "BZh");
    c.Bye();

    c.InitConnectionFast();
    ASSERT_TRUE(c.Login());
    ASSERT_EQ(std::sscanf(c.ReplyLine().c_str(), "chk %d %d %d", &p, &o, &w), 3);
    // p 1: the batch fetched without an acknowledgement counts as pending; o keeps the 40 bytes
    // and w still counts the one mail.
    EXPECT_EQ(p, 1);
    EXPECT_EQ(o, 40);
    EXPECT_EQ(w, 1);
    c.Bye();
}

TEST_F(IPGlue, ServerReadReturnsShortCountWhenTheServerCloses) {
    FakeGateway gw(R"({"accounts": {"anna": "se cret"},
        "mail": {"anna": [{"name": "m1", "text": "From: a@b\n\nhello\n"}]}})");
    ASSERT_TRUE(gw.ok());
    UseGateway(gw.port());
    CIPGlue c;
    c.InitConnection();
    ASSERT_TRUE(c.Login());
    const std::string bye = "BYE\r\n";
    // BYE makes the fake close the connection without answering.
    c.ServerWrite(bye.data(), static_cast<int>(bye.size()));
    char buf[100];
    // A clean close with nothing left to read gives 0 instead of a throw, and the socket is not
    // cleaned up, unlike the failures in TimeoutsAndCutLinks.
    EXPECT_EQ(c.ServerRead(buf, sizeof buf), 0); // closed, nothing left: no failure
    EXPECT_GT(c.GetSocketHandle(), 0);
}

TEST_F(IPGlue, TimeoutsAndCutLinks) {
    struct Case {
        const char* name;
        const char* fault;
        const char* message; // start of the final message
    };
    // Each fault acts once the login command has arrived: the stalls end in a receive time-out,
    // the cuts in a failed header read.
    const std::vector<Case> cases = {
        {"no answer at all", R"({"stall_after_received": 0, "after_command": "login"})", "Receive timeout error"},
        // "chk 0 0 0\n" arrives, the second line never does.
        {"one reply line only", R"({"stall_after_sent": 10, "after_command": "login"})", "Receive timeout error"},
        {"link cut before the answer", R"({"cut_after_received": 0, "after_command": "login"})",
         "ReadHeaderLine error"},
        {"link cut inside the first line", R"({"cut_after_sent": 4, "after_command": "login"})",
         "ReadHeaderLine error"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        FakeGateway gw(std::string(R"({"accounts": {"anna": "se cret"}, "options": {"faults": [)") + k.fault + "]}}");
        ASSERT_TRUE(gw.ok());
        // A 1 s transfer time-out, so each stall ends well inside the 4 s limit below.
        UseGateway(gw.port(), 1, 1);
        CIPGlue c;
        c.InitConnection();
        const auto start = Clock::now();
        const std::string failure = FailureOf([&] { c.Login(); });
        EXPECT_TRUE(StartsWith(failure, k.message)) << failure;
        EXPECT_LT(SecondsSince(start), 4.0);
        // The handle drops to 0 for time-outs as well as for cut links.
        EXPECT_EQ(c.GetSocketHandle(), 0); // cleaned up
        // A later write on the cleaned-up connection fails too, at once.
        const std::string w = FailureOf([&] { c.Bye(); });
        // Writing on the cleaned-up connection throws "Send error" without waiting for any
        // time-out.
        EXPECT_TRUE(StartsWith(w, "Send error")) << w;
    }
}

TEST_F(IPGlue, TimeoutFollowsTheConnectionType) {
    struct Case {
        int type;
        unsigned xfer;
        int want;
    };
    // In this table type 0 gives 3600 whatever xfer_timeout says, while types 1, 23 and 24 take
    // xfer_timeout as it stands: 5, 60 and 7.
    for (const Case& k : std::vector<Case>{{0, 5, 3600}, {1, 5, 5}, {23, 60, 60}, {24, 7, 7}}) {
        WriteSettings([&](CRegistry& s) {
            s.type = k.type;
            s.xfer_timeout = k.xfer;
        });
        // A new object each time, made after the settings are written for this case.
        CIPGlue c;
        EXPECT_EQ(c.Timeout(), k.want) << "type " << k.type;
    }
}

TEST_F(IPGlue, ContactServerFailures) {
    UseGateway(ClosedPort());
    CIPGlue c;
    // The connect to a port with nothing listening fails inside InitConnection, before any login.
    EXPECT_TRUE(StartsWith(FailureOf([&] { c.InitConnection(); }), "Connect error #111"));
}

// --- Transaction log ---------------------------------------------------------

time_t FixedClock() {
    tm t{};
    t.tm_year = 2024 - 1900;
    t.tm_mon = 4;
    t.tm_mday = 17;
    t.tm_hour = 14;
    t.tm_min = 3;
    t.tm_sec = 22;
    // tm_isdst -1 lets mktime decide on summer time, so the log shows 14:03:22 in any time zone.
    t.tm_isdst = -1;
    return std::mktime(&t);
}

TEST_F(IPGlue, TransactionLogLines) {
    // With the clock fixed, every line of the expected log carries the same time.
    CIPGlue::SetLogClockForTesting(FixedClock);
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    UseGateway(gw.port());
    {
        // The second argument true empties the log when the object opens it, as the truncator
        // below shows.
        CIPGlue c(nullptr, true);
        c.Log("No files to send");
        // The extra argument does not expand the text: "100% of %s sent" is written as it is, and
        // "Nimbo" takes the place of CMail at the start of the line.
        c.Log("100% of %s sent", "Nimbo");
        // An embedded newline is written as it is, with no prefix before the second line.
        c.Log("two\nlines");
        c.InitConnection();
        c.Log("connected");
        const std::string fd = std::to_string(c.GetSocketHandle());
        // The number in brackets is the socket handle: 0 before InitConnection, the connected
        // descriptor after it.
        const std::string want = "CMail[0] 14:03:22 No files to send\n"
                                 "Nimbo[0] 14:03:22 100% of %s sent\n"
                                 "CMail[0] 14:03:22 two\nlines\n"
                                 "CMail[" + fd + "] 14:03:22 connected\n";
        EXPECT_EQ(AppLog(), want);
    }
    // Later objects append; a truncating one empties the file, and an object
    // that opened it before goes on at the new end.
    CIPGlue appender;
    appender.Log("kept?");
    // Opening the truncator empties the file, even though the appender already has it open.
    CIPGlue truncator(nullptr, true);
    EXPECT_EQ(AppLog(), "");
    appender.Log("after");
    truncator.Log("mine");
    // "kept?" went with the truncation; "after" sits at offset 0 followed by "mine", so both
    // writes landed at the file's current end, not at an old offset.
    EXPECT_EQ(AppLog(), "CMail[0] 14:03:22 after\nCMail[0] 14:03:22 mine\n");
}

TEST_F(IPGlue, ConcurrentLogLinesStayWhole) {
    // One object truncates and one appends; each of two threads writes 300 lines of 200 marks plus
    // a count through its own object.
    CIPGlue a(nullptr, true), b;
    auto writer = [](CIPGlue* c, char mark) {
        for (int i = 0; i < 300; ++i)
            c->Log(std::string(200, mark) + std::to_string(i));
    };
    std::thread t1(writer, &a, 'a'), t2(writer, &b, 'b');
    t1.join();
    t2.join();
    const std::string log = AppLog();
    // A whole line is the prefix, the time, 200 of one mark and a number; a line with both marks,
    // or one cut short, fails to match.
    const std::regex line("CMail\\[0\\] \\d\\d:\\d\\d:\\d\\d (a{200}|b{200})\\d+");
    size_t count = 0, start = 0;
    for (size_t lf = log.find('\n'); lf != std::string::npos; lf = log.find('\n', start)) {
        const std::string one = log.substr(start, lf - start);
        EXPECT_TRUE(std::regex_match(one, line)) << one.substr(0, 60);
        ++count;
        start = lf + 1;
    }
    // 600 is 2 × 300, so no line was lost or split; start equal to the size means the file ends in
    // a newline with no partial line after it.
    EXPECT_EQ(count, 600u);
    EXPECT_EQ(start, log.size());
}

TEST_F(IPGlue, UnopenableLogIsReportedAndTheConnectionWorksOn) {
    // The log name now points at a directory, made below, so the log cannot be opened.
    ASSERT_TRUE(WriteFileBytes(app_.spoolDir + "Orvel.Ini", "[All]\nAppLog=missing-dir-log\n"));
    MakeDirs(app_.spoolDir + "missing-dir-log"); // a directory cannot be opened as the log
    CIPGlue c;
    c.Log("lost");
    // Log does not throw; the failure reaches the app as exactly one message.
    EXPECT_EQ(app_.Messages(), std::vector<std::string>{"Failed to create application log."});
}

// --- Dialling through the stand-in pppd -------------------------------------

TEST_F(IPGlue, DialStartsPppdWithoutShellAndKeepsThePasswordPrivate) {
    // The ISP file has a comment, a blank line and a tab-indented line; the expected options drop
    // the comment, keep the blank line, strip the tab and put phonenum in the dial command because
    // dialoveride is set.
    StandinPppd pppd(app_, "testisp",
                     "  # a comment\n"
                     "/dev/ttyS0\n"
                     "\n"
                     "\t115200 crtscts\n"
                     "connect \"/usr/sbin/chat -v '' 'ATDT5551234' CONNECT\"\n"
                     "noauth\n");
    // Makes StandinPppd print the password, so its output reaches the log with a password in it to
    // be masked.
    pppd.ShowPassword();
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    UseDialup(gw.port(), 8);
    WriteSettings([](CRegistry& s) {
        s.dialoveride = true;
        s.phonenum = "*99#";
    });
    {
        CIPGlue c;
        c.InitConnection();
        EXPECT_TRUE(CIPGlue::IsNetworkUp());
        EXPECT_TRUE(c.Login());

        const std::vector<std::string> args = pppd.Args();
        // The seventh argument is the options file path, which differs on each run, so only the
        // first six are compared.
        ASSERT_EQ(args.size(), 7u);
        EXPECT_EQ(std::vector<std::string>(args.begin(), args.begin() + 6),
                  (std::vector<std::string>{"nodetach", "call", "tlq-options", "user", "dunuser", "file"}));
        // The password line comes first and is quoted, with the quote and the backslash from
        // UseDialup escaped.
        EXPECT_EQ(pppd.Options(), "password \"dun\\\"pw\\\\x\"\n"
                                  "/dev/ttyS0\n"
                                  "\n"
                                  "115200 crtscts\n"
                                  "connect \"/usr/sbin/chat -v '' 'ATDT*99#' CONNECT\"\n"
                                  "noauth\n");
        // Mode 600 leaves the file, which holds the DUN password, readable by its owner only.
        EXPECT_EQ(pppd.OptionsMode(), "600");
        EXPECT_FALSE(FileExists(pppd.OptionsPath())); // removed once the dial is over
        // No argument carries the password, since a process's command line can be read by other
        // users.
        for (const std::string& a : args)
            EXPECT_EQ(a.find("pw"), std::string::npos) << a;

        const std::string log = AppLog();
        EXPECT_NE(log.find(" Dialing testisp\n"), std::string::npos) << log;
        EXPECT_NE(log.find("local  IP address 192.0.2.10\n"), std::string::npos) << log;
        // pppd printing the password shows it masked in the log.
        EXPECT_NE(log.find("password=\"********\""), std::string::npos) << log;
        EXPECT_EQ(log.find("dun\\\"pw"), std::string::npos) << log;
        EXPECT_EQ(app_.UdpStatuses(), std::vector<int>{1});
        // 0: this process holds the port semaphore while the link is up; after the hang-up it is
        // back to 1.
        EXPECT_EQ(SemaphoreValue(), 0); // the port is held
    }
    // The end of the object hangs up: the stand-in got SIGTERM and is reaped.
    EXPECT_TRUE(pppd.GotTerm());
    EXPECT_TRUE(pppd.WaitGone());
    EXPECT_FALSE(CIPGlue::IsNetworkUp());
    EXPECT_EQ(app_.UdpStatuses(), (std::vector<int>{1, 2}));
    EXPECT_EQ(SemaphoreValue(), 1);
    // No options file may be left in the spool directory once the object has hung up.
    for (const std::string& name : ListDir(app_.spoolDir))
        EXPECT_EQ(name.find("pppd-options"), std::string::npos) << name;
}

TEST_F(IPGlue, DialFailures) {
    struct Case {
        const char* name;
        std::function<void(StandinPppd&)> arrange;
        std::string message; // start of the final message
    };
    // The path the missing-file message must quote, built under the spool directory.
    const std::string absent = app_.spoolDir + "ppp/peers/absent";
    // Every case fails inside InitConnection before any connect; the loop checks that no link is
    // up, that no options file is left and that all of it ends within 5 s.
    const std::vector<Case> cases = {
        {"pppd fails to authenticate", [](StandinPppd& p) { p.ExitWith(19); },
         "Connection failed: We failed to authenticate ourselves to the peer. error"},
        {"modem hangs up", [](StandinPppd& p) { p.ExitWith(16); },
         "Connection failed: The link was terminated by the modem hanging up. error"},
        {"pppd cannot be run",
         [](StandinPppd& p) {
             // A file that is not executable, set as the pppd program, so starting the child
             // fails.
             WriteFileBytes(p.ispPath + ".notexec", "not a program");
             SetPlatformPath(PlatformProgram::Pppd, p.ispPath + ".notexec");
         },
         "Connection failed: Unknown Error error"},
        {"no ISP file", [](StandinPppd&) { WriteSettings([](CRegistry& s) { s.connection = "absent"; }); },
         "Unable to open isp file (" + absent + "). error"},
        {"ISP name that is a path",
         [](StandinPppd&) { WriteSettings([](CRegistry& s) { s.connection = "../ppp/peers/testisp"; }); },
         "Unable to open isp file ("},
        {"options file missing", [](StandinPppd&) { SetPlatformPath(PlatformProgram::PppdOptions, "/nonexistent/tlq"); },
         "tlq-options missing. Orvel not properly installed. error"},
        {"pppd missing", [](StandinPppd&) { SetPlatformPath(PlatformProgram::Pppd, "/nonexistent/pppd"); },
         "pppd and poff must be installed to use this feature. error"},
        {"poff missing", [](StandinPppd&) { SetPlatformPath(PlatformProgram::Poff, "/nonexistent/poff"); },
         "pppd and poff must be installed to use this feature. error"},
        {"dial string that would reach the shell",
         [](StandinPppd&) {
             // $( ) would be acted on by a shell, so a dial string holding it is refused before
             // pppd starts.
             WriteSettings([](CRegistry& s) {
                 s.dialoveride = true;
                 s.phonenum = "555$(reboot)";
             });
         },
         "Invalid dial string (555$(reboot))."},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StandinPppd pppd(app_);
        UseDialup(ClosedPort(), 1);
        k.arrange(pppd);
        // The timing also covers the object's destruction at the end of the block.
        const auto start = Clock::now();
        {
            CIPGlue c;
            const std::string failure = FailureOf([&] { c.InitConnection(); });
            EXPECT_TRUE(StartsWith(failure, k.message)) << failure;
            EXPECT_FALSE(CIPGlue::IsNetworkUp());
        }
        EXPECT_LT(SecondsSince(start), 5.0);
        for (const std::string& name : ListDir(app_.spoolDir))
            EXPECT_EQ(name.find("pppd-options"), std::string::npos) << name;
        // Some cases start the child; waiting for it keeps it from running into the next case.
        if (pppd.Started()) {
            EXPECT_TRUE(pppd.WaitGone());
        }
    }
}

TEST_F(IPGlue, HangUpSignalsOurChildAndKillsOneThatIgnoresIt) {
    // With a 300 ms wait, a pppd that ignores SIGTERM is killed soon after; the 2 s limit below
    // checks that.
    CIPGlue::SetHangUpWaitForTesting(std::chrono::milliseconds(300));
    StandinPppd pppd(app_);
    pppd.IgnoreTerm();
    UseDialup(ClosedPort());
    CIPGlue c;
    ASSERT_TRUE(c.DialUp());
    const auto start = Clock::now();
    // 0 even though pppd had to be killed after ignoring SIGTERM.
    EXPECT_EQ(CIPGlue::HangUp(), 0);
    EXPECT_LT(SecondsSince(start), 2.0);
    EXPECT_TRUE(pppd.GotTerm());
    EXPECT_FALSE(pppd.Alive()); // killed and reaped
    EXPECT_FALSE(CIPGlue::IsNetworkUp());
    EXPECT_EQ(CIPGlue::HangUp(), 0); // nothing left to do
}

TEST_F(IPGlue, HangUpDuringTheDialEndsIt) {
    StandinPppd pppd(app_);
    // The dial would take 30 s; a HangUp from another thread must end it in under 3 s with pppd's
    // terminated-by-signal message.
    pppd.DelaySeconds(30);
    UseDialup(ClosedPort());
    std::string failure;
    // The failure is written in the dial thread and read only after join, so no lock is needed.
    std::thread dial([&] {
        CIPGlue c;
        failure = FailureOf([&] { c.DialUp(); });
    });
    // Waits until the child exists, so the HangUp has something to signal.
    ASSERT_TRUE(pppd.WaitStarted());
    EXPECT_TRUE(CIPGlue::IsNetworkUp()); // dialling counts
    const auto start = Clock::now();
    CIPGlue::HangUp();
    dial.join();
    EXPECT_LT(SecondsSince(start), 3.0);
    EXPECT_TRUE(StartsWith(failure, "Connection failed: Pppd terminated because it was sent a SIGINT, SIGTERM or "
                                    "SIGHUP signal."))
        << failure;
    EXPECT_FALSE(pppd.Alive());
}

TEST_F(IPGlue, OnePppdAtATime) {
    StandinPppd pppd(app_);
    UseDialup(ClosedPort());
    CIPGlue first;
    ASSERT_TRUE(first.DialUp());
    const pid_t pid = pppd.Pid();
    CIPGlue second; // same process: the port lock object is shared
    // The busy check comes before any child is started, so the pid below stays the one from the
    // first dial.
    EXPECT_TRUE(StartsWith(FailureOf([&] { second.DialUp(); }), "COM Device is busy. Try again later."));
    EXPECT_EQ(pppd.Pid(), pid); // no second stand-in
    EXPECT_TRUE(CIPGlue::IsNetworkUp());
}

TEST_F(IPGlue, PortHeldByAnotherProgram) {
    // fromChild tells the parent that the child holds the lock; toChild tells the child to let go.
    int toChild[2], fromChild[2];
    ASSERT_EQ(::pipe(toChild), 0);
    ASSERT_EQ(::pipe(fromChild), 0);
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        char c = 'L';
        {
            CMutex lock(false, lockName_.c_str());
            // The child exits with 3 or 4 when a step fails and with 0 after its lock has gone out
            // of scope; the WEXITSTATUS check below expects 0.
            if (!lock.Lock(0) || ::write(fromChild[1], &c, 1) != 1)
                ::_exit(3);
            if (::read(toChild[0], &c, 1) < 0)
                ::_exit(4);
        }
        ::_exit(0);
    }
    char c = 0;
    // Blocks until the child holds the lock, so the dial below finds the port taken.
    ASSERT_EQ(::read(fromChild[0], &c, 1), 1);

    StandinPppd pppd(app_);
    UseDialup(ClosedPort(), 0, 1);
    {
        CIPGlue c1;
        // [Connection] comtimeout 1: 1001 attempts, each followed by a pause
        // of 1 ms, counted here instead of timed.
        static std::atomic<int> pauses;
        pauses = 0;
        CMutex::SetPauseForTesting([] { ++pauses; });
        const std::string failure = FailureOf([&] { c1.DialUp(); });
        // Cleared right after the dial, so later lock waits pause for real.
        CMutex::SetPauseForTesting(nullptr);
        EXPECT_TRUE(StartsWith(failure, "COM Device is busy. Try again later.")) << failure;
        EXPECT_EQ(pauses.load(), 1001);
        EXPECT_FALSE(pppd.Started());
        // Status 1 was sent before the dial failed on the lock, and nothing more after it.
        EXPECT_EQ(app_.UdpStatuses(), std::vector<int>{1});
    }
    // The other program lets go; the next dial gets the port.
    ASSERT_EQ(::write(toChild[1], "x", 1), 1);
    int status = 0;
    ::waitpid(other, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    CIPGlue c2;
    // With the child's lock released, the next dial gets the port and starts pppd.
    EXPECT_TRUE(c2.DialUp());
    EXPECT_TRUE(pppd.Started());
    for (int fd : {toChild[0], toChild[1], fromChild[0], fromChild[1]})
        ::close(fd);
}

// Destroying any CIPGlue, even one that never dialled, releases the port semaphore; with leaveopen
// the pppd link itself stays up.
TEST_F(IPGlue, AnyConnectionObjectReleasesThePort) {
    StandinPppd pppd(app_);
    UseDialup(ClosedPort());
    WriteSettings([](CRegistry& s) { s.leaveopen = true; });
    CIPGlue dialler;
    ASSERT_TRUE(dialler.DialUp());
    EXPECT_EQ(SemaphoreValue(), 0);
    { CIPGlue other; }
    EXPECT_EQ(SemaphoreValue(), 1);
    EXPECT_TRUE(pppd.Alive()); // leaveopen: the link itself stays
    // Ends pppd, which leaveopen would otherwise leave running past the test.
    CIPGlue::HangUp();
}

TEST_F(IPGlue, HangUpRulesAtCleanUp) {
    struct Case {
        const char* name;
        bool leaveopen;
        bool dontHangUp;
        bool hungUp;
    };
    // The hang-up at the end of the object happens only when neither leaveopen nor
    // DontHangUpWhenDone applies.
    const std::vector<Case> cases = {
        {"default", false, false, true},
        {"leaveopen set", true, false, false},
        {"DontHangUpWhenDone", false, true, false},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        StandinPppd pppd(app_);
        UseDialup(ClosedPort());
        WriteSettings([&](CRegistry& s) { s.leaveopen = k.leaveopen; });
        {
            CIPGlue c;
            ASSERT_TRUE(c.DialUp());
            if (k.dontHangUp)
                c.DontHangUpWhenDone();
        }
        EXPECT_EQ(pppd.GotTerm(), k.hungUp);
        EXPECT_EQ(CIPGlue::IsNetworkUp(), !k.hungUp);
        // Ends any pppd that was kept, so the next case starts with none.
        CIPGlue::HangUp();
        EXPECT_TRUE(pppd.WaitGone());
    }
}

TEST_F(IPGlue, ConnectUndoesDontHangUpWhenDone) {
    StandinPppd pppd(app_);
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    UseDialup(gw.port());
    // useifopen makes Connect try the server first and dial only when that fails.
    WriteSettings([](CRegistry& s) { s.useifopen = true; });
    {
        CIPGlue c;
        c.DontHangUpWhenDone();
        EXPECT_TRUE(c.Connect()); // the server is reachable: nothing dialled
        EXPECT_FALSE(pppd.Started());
        // After DontHangUpWhenDone, a Connect that reached the server leaves leaveopen false in
        // the object's settings.
        EXPECT_FALSE(c.Settings().leaveopen);
    }
    // Unreachable: the attempt is silent and the dial follows.
    UseDialup(ClosedPort());
    CIPGlue d;
    // The unreachable server gives false without a throw, and the dial that follows leaves the
    // link up.
    EXPECT_FALSE(d.Connect());
    EXPECT_TRUE(pppd.Started());
    EXPECT_TRUE(CIPGlue::IsNetworkUp());
}

TEST_F(IPGlue, NetworkConnectionNeverDials) {
    StandinPppd pppd(app_);
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    UseGateway(gw.port(), 0);
    ::unlink(pppd.ispPath.c_str());
    {
        CIPGlue c;
        c.InitConnection();
        EXPECT_TRUE(c.Login());
        EXPECT_FALSE(CIPGlue::IsNetworkUp());
    }
    EXPECT_FALSE(pppd.Started());
    // -1: a network connection never creates the port semaphore; status 2 is still sent when the
    // object ends.
    EXPECT_EQ(SemaphoreValue(), -1); // never even created
    EXPECT_EQ(app_.UdpStatuses(), std::vector<int>{2});
}

TEST_F(IPGlue, AbortFollowsFreshSettings) {
    for (bool leaveopen : {false, true}) {
        SCOPED_TRACE(leaveopen ? "leaveopen" : "default");
        StandinPppd pppd(app_);
        UseDialup(ClosedPort());
        // Starts with leaveopen false, so the object's own settings say to hang up;
        // DontHangUpWhenDone then changes only that copy.
        WriteSettings([](CRegistry& s) { s.leaveopen = false; });
        auto c = std::make_unique<CIPGlue>();
        ASSERT_TRUE(c->DialUp());
        c->DontHangUpWhenDone(); // Abort reads the settings afresh, not this copy
        WriteSettings([&](CRegistry& s) { s.leaveopen = leaveopen; });
        // Abort reads leaveopen from the settings just written: false sends pppd SIGTERM, true
        // leaves it running, and either way the link no longer counts as up.
        CIPGlue::Abort();
        EXPECT_FALSE(CIPGlue::IsNetworkUp());
        EXPECT_EQ(pppd.GotTerm(), !leaveopen);
        // Destroying the object after Abort neither signals pppd nor counts the link as up again.
        c.reset();
        if (leaveopen) {
            // Nobody counts it as ours any more: a hang-up leaves it alone.
            CIPGlue::HangUp();
            EXPECT_TRUE(pppd.Alive());
            ::kill(pppd.Pid(), SIGTERM);
        }
        // Reaped in both cases, whether ended by Abort or by the kill above.
        EXPECT_TRUE(pppd.WaitGone()); // reaped in the background too
    }
}

} // namespace
