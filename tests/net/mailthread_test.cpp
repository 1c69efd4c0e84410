// The session threads: a whole session in the background with its one
// completion event, concurrent mode with the reader thread, Stop in every
// phase of a session (and a session that does not react in time), and the
// hang-up rules around a held link. Run under AddressSanitizer and
// ThreadSanitizer as well (scripts/test).
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <semaphore.h>
#include <thread>
#include <utility>

#include <gtest/gtest.h>

#include "common/Mutex.h"
#include "session/ExternalDialerThread.h"
#include "session/MailThread.h"
#include "tests/net/regular_fixture.h"
#include "tests/support/DialSupport.h"

using namespace regulartest;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__)
// The toolkit starts every thread through a static lock of its own and
// destroys that lock at exit, after detached threads have ended; the
// sanitizer cannot see that ordering.
extern "C" const char* __tsan_default_suppressions() { return "race_top:pthread_mutex_destroy\n"; }
#endif

namespace {

double SecondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Waits for the completion event; returns its value, 0 when none came.
long WaitForCompletion(RecordingSink& sink, double seconds = 20)
{
    const auto start = Clock::now();
    while (SecondsSince(start) < seconds) {
        for (const auto& e : sink.Events()) {
            if (e.id == kMailThreadEvent)
                return e.extra;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// The completion event came once, and last.
void ExpectCompletionLast(RecordingSink& sink, long value)
{
    const auto events = sink.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().id, kMailThreadEvent);
    EXPECT_EQ(events.back().extra, value);
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const auto& e) { return e.id == kMailThreadEvent; }), 1);
}

// Passes events on and tells the test thread when a point of the session is
// reached; the session thread may be held there for a while.
class SignallingSink : public wxEvtHandler {
public:
    SignallingSink(RecordingSink& to, std::function<bool(int id, int value)> when, int holdMs = 0)
        : to_(to), when_(std::move(when)), holdMs_(holdMs)
    {
    }
    void QueueEvent(wxEvent* event) override
    {
        auto* te = dynamic_cast<wxThreadEvent*>(event);
        bool hold = false;
        if (te && when_) {
            std::lock_guard<std::mutex> g(lock_);
            if (!reached_ && when_(event->GetId(), te->GetInt())) {
                reached_ = true;
                hold = true;
                changed_.notify_all();
            }
        }
        to_.QueueEvent(event);
        if (hold && holdMs_ > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(holdMs_));
    }
    void AddPendingEvent(const wxEvent& event) override { QueueEvent(event.Clone()); }
    bool WaitReached(double seconds = 20)
    {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::duration<double>(seconds), [&] { return reached_; });
    }

private:
    RecordingSink& to_;
    std::function<bool(int, int)> when_;
    int holdMs_;
    std::mutex lock_;
    std::condition_variable changed_;
    bool reached_ = false;
};

// Mailbox copies of the mail with this subject, by the usage log.
size_t Delivered(const std::string& usage, const std::string& subject)
{
    size_t n = 0;
    for (const std::string& line : Lines(usage)) {
        if (line.find(",\"Recv\",") != std::string::npos && line.find("\"" + subject + "\"") != std::string::npos)
            ++n;
    }
    return n;
}

class MailThreadTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        lockName_ = "orvelTestSession" + std::to_string(::getpid());
        ::sem_unlink(CMutex::SystemName(lockName_.c_str()).c_str());
        CIPGlue::SetPortLockNameForTesting(lockName_);
        CIPGlue::SetHangUpWaitForTesting(std::chrono::seconds(3));
        CMailThread::SetShutdownWaitForTesting(std::chrono::seconds(10), std::chrono::milliseconds(1000));
    }
    void TearDown() override
    {
        EXPECT_TRUE(CMailThread::WaitForSessionThreads(std::chrono::seconds(20)));
        CIPGlue::HangUp();
        CIPGlue::SetPortLockNameForTesting("");
        ::sem_unlink(CMutex::SystemName(lockName_.c_str()).c_str());
        CMailThread::SetShutdownWaitForTesting(std::chrono::seconds(10), std::chrono::seconds(3));
        SetSessionQuestions(nullptr);
    }

    std::string lockName_;
};

// ---------------------------------------------------------------------------
// Whole sessions.

struct KindCase {
    const char* name;
    bool blockrestart;
    bool concurrency;
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class WholeSession : public MailThreadTest, public ::testing::WithParamInterface<KindCase> {};

// One session on its thread: everything travels, the log tells the story,
// and 70101 with 70102 comes once, after every other event. The first
// session of a run empties the transaction log, later ones (and every
// reader) append.
TEST_P(WholeSession, RunsInTheBackgroundAndReportsItsEndLast)
{
    const KindCase& k = GetParam();
    SessionWorld world;
    const std::string m1 = OfficeMail("s-m1", 3000, 1), m2 = OfficeMail("s-m2", 40000, 2);
    const std::string b1 = OfficeMail("s-b1", 500, 3, "bob");
    FakeGateway gw(GatewayConfig({{"anna", {"m1", m1}}, {"anna", {"m2", m2}}, {"bob", {"b1", b1}}}));
    ASSERT_TRUE(gw.ok());
    ConfigureRegular(world, gw.port(), 1, 1);
    WriteSettings([&](CRegistry& s) {
        s.blockrestart = k.blockrestart;
        s.concurrency = k.concurrency;
    });
    {
        CRegistry s;
        s.blockrestart = k.blockrestart;
        s.WriteSatInfo();
    }
    const std::string q = QueuedMail("x@example.com", "q-1", Body(30000, 4));
    world.Queue("60000000000000001.Mail", q);
    WriteFileBytes(world.app.spoolDir + "orvel.log", "from an earlier run\n");
    CMailThread::ResetSessionCountForTesting();

    {
        CMailThread session; // the application's sink
        EXPECT_TRUE(session.IsStarted());
        EXPECT_EQ(WaitForCompletion(world.app.sink), kMailThreadSucceeded) << world.Log();
        ASSERT_TRUE(CMailThread::WaitForSessionThreads(std::chrono::seconds(10)));
        EXPECT_FALSE(session.IsRunning());
        session.Shutdown(); // after the end: nothing happens
    }
    ExpectCompletionLast(world.app.sink, kMailThreadSucceeded);
    WaitIdle(gw);
    const GatewayView view = GatewayView::Read(gw);
    EXPECT_TRUE(view.errors.empty()) << view.errors[0];
    ASSERT_EQ(view.items.size(), 1u);
    EXPECT_EQ(view.items[0].bytes, q);
    EXPECT_TRUE(view.waiting.at("anna").empty());
    EXPECT_TRUE(view.waiting.at("bob").empty());
    const std::string box = k.blockrestart ? ".Mail" : ".bz2.Mail";
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")),
              (std::map<std::string, std::string>{{"m1" + box, m1}, {"m2" + box, m2}}));
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("bob")), (std::map<std::string, std::string>{{"b1" + box, b1}}));

    std::string log = world.Log();
    EXPECT_EQ(log.find("from an earlier run"), std::string::npos) << "the first session empties the log";
    for (const char* line : {"Opening connection to 127.0.0.1\n", "Mail transaction complete\n", "Finished.\n"})
        EXPECT_EQ(Count(log, line), 1u) << line;
    EXPECT_EQ(log.find("Connecting to"), std::string::npos);
    EXPECT_EQ(log.find("Hanging up..."), std::string::npos);
    EXPECT_EQ(Lines(ReadFileBytes(world.app.spoolDir + "connection.csv")).size(), 1u);
    // Concurrent mode: the upload on the first connection, the identities'
    // logins and downloads on a second one.
    if (k.concurrency) {
        const std::string sender = gw.Transcript(1), reader = gw.Transcript(2);
        EXPECT_EQ(Count(sender, "C> login "), 1u);
        EXPECT_NE(sender.find(" 2.14 7 1\\r\\n"), std::string::npos) << "the concurrency flag of the login";
        EXPECT_EQ(Count(reader, "C> login "), 2u);
        EXPECT_EQ(Count(reader, "C> BYE"), 1u);
        EXPECT_EQ(Count(sender, "C> BYE"), 1u);
    } else {
        EXPECT_EQ(Count(gw.Transcript(1), "C> login "), 3u);
        EXPECT_TRUE(gw.Transcript(2).empty());
    }

    // The second session appends.
    world.app.sink.Clear();
    {
        CMailThread session(&world.app.sink);
        EXPECT_EQ(WaitForCompletion(world.app.sink), kMailThreadSucceeded);
    }
    log = world.Log();
    EXPECT_EQ(Count(log, "Opening connection to"), 2u);
    EXPECT_EQ(Count(log, "Finished.\n"), 2u);
    EXPECT_EQ(Lines(ReadFileBytes(world.app.spoolDir + "connection.csv")).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Kinds, WholeSession,
                         ::testing::Values(KindCase{"per_file", false, false}, KindCase{"block_restart", true, false},
                                           KindCase{"per_file_concurrent", false, true},
                                           KindCase{"block_restart_concurrent", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Failures: of the session, of the reader, a refused login.

struct FailureCase {
    const char* name;
    bool concurrency;
    std::string faults;   // of the fake, on the failing session's connections
    bool badMainPassword; // the send phase's login is refused
    bool badReaderPassword;
    bool uploadArrives;   // the queued mail reaches the server anyway
    const char* logged;   // a line the failure leaves
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class SessionFailure : public MailThreadTest, public ::testing::WithParamInterface<FailureCase> {};

// A failure of either thread ends the session as failed; a reader that is
// still busy is stopped (the stalled ones here would otherwise wait for the
// transfer time-out, 120 s in these tests), and nothing is lost.
TEST_P(SessionFailure, EndsAsFailedWithTheReaderStoppedAndNothingLost)
{
    const FailureCase& c = GetParam();
    SessionWorld world;
    const std::string m1 = OfficeMail("s-m1", 30000, 1);
    FakeGateway gw(GatewayConfig({{"anna", {"m1", m1}}}, c.faults));
    ASSERT_TRUE(gw.ok());
    ConfigureRegular(world, gw.port());
    WriteSettings([&](CRegistry& s) {
        s.concurrency = c.concurrency;
        if (c.badMainPassword)
            s.password = "wrong";
    });
    if (c.badReaderPassword) {
        CInit ini;
        ini.DelPasswordEnt("anna");
        ini.AddUser("anna", "wrong");
    }
    const std::string q = QueuedMail("x@example.com", "q-1", Body(60000, 4));
    world.Queue("60000000000000001.Mail", q);

    const auto start = Clock::now();
    {
        CMailThread session(&world.app.sink);
        EXPECT_EQ(WaitForCompletion(world.app.sink), kMailThreadFailed) << world.Log();
    }
    EXPECT_LT(SecondsSince(start), 60.0) << "not ended by the time-out";
    ASSERT_TRUE(CMailThread::WaitForSessionThreads(std::chrono::seconds(10)));
    ExpectCompletionLast(world.app.sink, kMailThreadFailed);
    const std::string log = world.Log();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_EQ(log.find("Unknown exception"), std::string::npos);
    EXPECT_EQ(Count(log, "Finished.\n"), 1u);
    WaitIdle(gw);
    EXPECT_EQ(GatewayView::Read(gw).items.size(), c.uploadArrives ? 1u : 0u);
    EXPECT_EQ(SessionWorld::MailFiles(world.OutBox()).size(), c.uploadArrives ? 0u : 1u);

    // The next session finishes the job.
    world.app.sink.Clear();
    WriteSettings([&](CRegistry& s) { s.password = "pw-anna"; });
    if (c.badReaderPassword) {
        CInit ini;
        ini.DelPasswordEnt("anna");
        ini.AddUser("anna", "pw-anna");
    }
    {
        CMailThread session(&world.app.sink);
        EXPECT_EQ(WaitForCompletion(world.app.sink), kMailThreadSucceeded) << world.Log();
    }
    WaitIdle(gw);
    const GatewayView view = GatewayView::Read(gw);
    EXPECT_EQ(view.items.size(), 1u);
    EXPECT_TRUE(view.waiting.at("anna").empty());
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")), (std::map<std::string, std::string>{{"m1.bz2.Mail", m1}}));
    EXPECT_EQ(Delivered(world.Usage(), "s-m1"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Failures, SessionFailure,
    ::testing::Values(
        FailureCase{"refused_login", false, "[]", true, false, false, "ERROR invalid login"},
        FailureCase{"refused_login_while_the_reader_is_stalled", true,
                    R"([{"stall_after_sent": 0, "after_command": "get", "connection": 2}])", true, false, false,
                    "ERROR invalid login"},
        FailureCase{"upload_cut_while_the_reader_is_stalled", true,
                    R"([{"cut_after_received": 2000, "after_command": "wp", "connection": 1},
                        {"stall_after_sent": 0, "after_command": "get", "connection": 2}])",
                    false, false, false, "ReadHeaderLine"},
        FailureCase{"reader_cut_while_the_upload_goes_on", true,
                    R"([{"cut_after_sent": 3000, "after_command": "get", "connection": 2}])", false, false, true,
                    "The server closed the connection"},
        FailureCase{"reader_refused", true, "[]", false, true, true, "ERROR invalid login"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Stop in every phase of a session.

struct StopCase {
    const char* name;
    bool blockrestart;
    std::string faults;                       // on the stopped session's connection
    std::function<bool(int, int)> (*when)();  // where Stop comes; nullptr: see below
    bool dial;                                // through the stand-in pppd, which takes its time
    bool deliveredBeforeNext;                 // mail is in the mailbox after the stopped session
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

// Where Stop comes. The session thread is held there a moment, so that the
// Stop surely lands inside that step.
std::function<bool(int, int)> InUpload() { return AtTransfer(kSendProgressEvent, 2, 5); }
std::function<bool(int, int)> InDownload() { return AtTransfer(kReceiveProgressEvent, 2, 5); }
// The end of the first download group: the ACK and the delivery follow.
std::function<bool(int, int)> GroupWhole() { return AtTransfer(kReceiveProgressEvent, 3, 100); }
std::function<bool(int, int)> BatchWhole() { return AtTransfer(kReceiveProgressEvent, 2, 100); }

class StopInPhase : public MailThreadTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopInPhase, EndsWithinTheBoundAndTheNextSessionFinishes)
{
    const StopCase& c = GetParam();
    SessionWorld world;
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> mail;
    for (int i = 1; i <= 3; ++i) {
        const std::string name = "m" + std::to_string(i);
        mail.push_back({"anna", {name, OfficeMail("s-" + name, 60000, static_cast<unsigned>(i))}});
    }
    FakeGateway gw(GatewayConfig(mail, c.faults));
    ASSERT_TRUE(gw.ok());
    ConfigureRegular(world, gw.port(), 1, 2);
    {
        CRegistry s;
        s.blockrestart = c.blockrestart;
        s.WriteSatInfo();
    }
    std::unique_ptr<StandinPppd> pppd;
    if (c.dial) {
        pppd = std::make_unique<StandinPppd>(world.app);
        pppd->DelaySeconds(30);
        WriteSettings([](CRegistry& s) {
            s.connection = "testisp";
            s.comtimeout = 1;
        });
    }
    std::map<std::string, std::string> queued;
    for (int i = 0; i < 2; ++i) {
        const std::string name = "6000000000000000" + std::to_string(i) + ".Mail";
        queued[name] = QueuedMail("x@example.com", "q-" + std::to_string(i), Body(100000, 10 + static_cast<unsigned>(i)));
        world.Queue(name, queued[name]);
    }

    {
        SignallingSink sink(world.app.sink, c.when ? c.when() : nullptr, 300);
        CMailThread session(&sink);
        if (c.dial) {
            ASSERT_TRUE(pppd->WaitStarted());
        } else if (c.when) {
            ASSERT_TRUE(sink.WaitReached()) << world.Log();
        } else {
            ASSERT_TRUE(gw.WaitForRecord("conn-0001.txt", "** link stalled")) << world.Log();
        }
        const auto start = Clock::now();
        session.Shutdown();
        EXPECT_LT(SecondsSince(start), 5.0) << "grace 1 s, bound 10 s";
        EXPECT_FALSE(session.IsRunning());
    }
    const long result = WaitForCompletion(world.app.sink, 0.1);
    EXPECT_NE(result, 0) << "a session that ended within the wait reports it";
    ExpectCompletionLast(world.app.sink, result);
    EXPECT_EQ(world.Log().find("Transfer Aborted"), std::string::npos);
    EXPECT_EQ(Count(world.Log(), "Finished.\n"), 1u);
    if (pppd) {
        EXPECT_TRUE(pppd->WaitGone()) << "the session's own dial is hung up";
        EXPECT_FALSE(CIPGlue::IsNetworkUp());
        pppd.reset();
        WriteSettings([](CRegistry& s) { s.connection = "Network Connection"; });
    }
    ASSERT_TRUE(CMailThread::WaitForSessionThreads(std::chrono::seconds(10)));
    WaitIdle(gw);
    // Mail the server no longer holds is in the mailbox. Mail it still holds
    // may be there too: when the wait for the session ran out before its
    // "ACK" left (the sockets are cut after the grace time, later on a
    // loaded machine), the mail is delivered all the same and the next
    // session confirms it, once.
    const GatewayView stopped = GatewayView::Read(gw);
    const auto box = SessionWorld::MailFiles(world.Mailbox("anna"));
    EXPECT_GE(box.size(), 3 - stopped.waiting.at("anna").size()) << world.Log();
    EXPECT_EQ(!box.empty(), c.deliveredBeforeNext);

    // The next session, undisturbed, finishes everything once.
    world.app.sink.Clear();
    {
        CMailThread session(&world.app.sink);
        EXPECT_EQ(WaitForCompletion(world.app.sink), kMailThreadSucceeded) << world.Log();
    }
    WaitIdle(gw);
    const GatewayView view = GatewayView::Read(gw);
    std::map<std::string, int> times;
    for (const auto& item : view.items) {
        ++times[QueuedName(item)];
        EXPECT_EQ(item.bytes, queued[QueuedName(item)]);
    }
    EXPECT_EQ(times, (std::map<std::string, int>{{"60000000000000000.Mail", 1}, {"60000000000000001.Mail", 1}}));
    EXPECT_TRUE(SessionWorld::MailFiles(world.OutBox()).empty());
    EXPECT_TRUE(view.waiting.at("anna").empty());
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")).size(), 3u);
    for (const char* s : {"s-m1", "s-m2", "s-m3"})
        EXPECT_EQ(Delivered(world.Usage(), s), 1u) << s;
}

INSTANTIATE_TEST_SUITE_P(
    Phases, StopInPhase,
    ::testing::Values(
        StopCase{"connecting", false, "[]", nullptr, true, false},
        StopCase{"uploading", false, "[]", InUpload, false, false},
        StopCase{"uploading_block_restart", true, "[]", InUpload, false, false},
        StopCase{"downloading", false, "[]", InDownload, false, false},
        StopCase{"downloading_block_restart", true, "[]", InDownload, false, false},
        StopCase{"delivering", false, "[]", GroupWhole, false, true},
        StopCase{"delivering_block_restart", true, "[]", BatchWhole, false, true},
        StopCase{"stalled_server", false,
                 R"([{"stall_after_received": 0, "after_command": "login", "connection": 1}])", nullptr, false,
                 false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MailThreadTest, StopWhenNoSessionRunsDoesNothing)
{
    SessionWorld world;
    FakeGateway gw(GatewayConfig({}));
    ASSERT_TRUE(gw.ok());
    ConfigureRegular(world, gw.port());
    CMailThread session(&world.app.sink);
    EXPECT_EQ(WaitForCompletion(world.app.sink), kMailThreadSucceeded);
    ASSERT_TRUE(CMailThread::WaitForSessionThreads(std::chrono::seconds(10)));
    const auto start = Clock::now();
    session.Shutdown();
    session.Shutdown();
    EXPECT_LT(SecondsSince(start), 5.0) << "no wait for a session that is not there";
    ExpectCompletionLast(world.app.sink, kMailThreadSucceeded);
}

// Marks the end of the first thread other than the main one that posts to
// it: the session's.
class SlowEndingSink : public RecordingSink {
public:
    void QueueEvent(wxEvent* event) override
    {
        if (!wxThread::IsMain() && !std::exchange(marked_, true))
            SlowDownThreadEnd(left);
        RecordingSink::QueueEvent(event);
    }
    std::atomic<bool> left{false};

private:
    bool marked_ = false; // the session's thread only
};

// A program ends right after its sessions are waited for (and the toolkit's
// thread books with it): the wait returns once the thread has wholly ended.
TEST_F(MailThreadTest, WaitForSessionThreadsReturnsOnceTheThreadHasWhollyEnded)
{
    SessionWorld world;
    FakeGateway gw(GatewayConfig({}));
    ASSERT_TRUE(gw.ok());
    ConfigureRegular(world, gw.port());
    SlowEndingSink sink;
    CMailThread session(&sink);
    EXPECT_EQ(WaitForCompletion(sink), kMailThreadSucceeded);
    ASSERT_TRUE(CMailThread::WaitForSessionThreads(std::chrono::seconds(10)));
    EXPECT_TRUE(sink.left);
}

// ---------------------------------------------------------------------------
// A session that does not react within the bound: it is left to end alone,
// nothing it uses is freed under it, it posts nothing any more, and the next
// session waits for it.

class BlockingQuestions : public ISessionQuestions {
public:
    bool AskResume(bool, const wxString&) override
    {
        std::unique_lock<std::mutex> g(lock_);
        asked_ = true;
        changed_.notify_all();
        changed_.wait(g, [&] { return released_; });
        return true;
    }
    bool ConfirmPurge(const wxString&) override { return false; }
    bool WaitAsked()
    {
        std::unique_lock<std::mutex> g(lock_);
        return changed_.wait_for(g, std::chrono::seconds(120), [&] { return asked_; });
    }
    void Release()
    {
        std::lock_guard<std::mutex> g(lock_);
        released_ = true;
        changed_.notify_all();
    }
    ~BlockingQuestions() override { Release(); }

private:
    std::mutex lock_;
    std::condition_variable changed_;
    bool asked_ = false, released_ = false;
};

TEST_F(MailThreadTest, SessionThatDoesNotEndInTimeIsLeftToEndAloneAndTheNextOneWaits)
{
    SessionWorld world;
    FakeGateway gw(GatewayConfig({}, R"([{"cut_after_received": 3000, "after_command": "xsend", "connection": 1}])"));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port()); // block-restart
    const std::string q = QueuedMail("x@example.com", "q-1", Body(100000, 4));
    world.Queue("60000000000000001.Mail", q);
    EXPECT_FALSE(world.Session()) << "the first upload is cut and held by the server";
    WaitIdle(gw);
    {
        CRegistry s;
        s.autorestart = false; // the resume question is asked, and not answered for now
        s.WriteSatInfo();
    }
    BlockingQuestions questions;
    SetSessionQuestions(&questions);
    CMailThread::SetShutdownWaitForTesting(std::chrono::milliseconds(1500), std::chrono::milliseconds(300));

    RecordingSink stuckSink, nextSink;
    auto stuck = std::make_unique<CMailThread>(&stuckSink);
    ASSERT_TRUE(questions.WaitAsked());
    const auto start = Clock::now();
    stuck->Shutdown();
    // The bound is 1.5 s; the session itself would hold Shutdown until the
    // question is released, far beyond this.
    EXPECT_LT(SecondsSince(start), 10.0);
    EXPECT_FALSE(stuck->IsRunning());
    EXPECT_NE(world.Log().find("Transfer Aborted\n"), std::string::npos);
    stuck.reset(); // the window forgets it; the thread still runs

    auto next = std::make_unique<CMailThread>(&nextSink);
    const auto waitStart = Clock::now();
    while (world.Log().find("Waiting for the previous session to end") == std::string::npos &&
           SecondsSince(waitStart) < 120)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NE(world.Log().find("Waiting for the previous session to end"), std::string::npos) << world.Log();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(WaitForCompletion(nextSink, 0.1), 0) << "it waits";

    questions.Release();
    EXPECT_EQ(WaitForCompletion(nextSink), kMailThreadSucceeded) << world.Log();
    ASSERT_TRUE(CMailThread::WaitForSessionThreads(std::chrono::seconds(10)));
    for (const auto& e : stuckSink.Events())
        EXPECT_NE(e.id, kMailThreadEvent) << "a session left to end alone reports nothing";
    WaitIdle(gw);
    const GatewayView view = GatewayView::Read(gw);
    ASSERT_EQ(view.items.size(), 1u);
    EXPECT_EQ(view.items[0].bytes, q);
    EXPECT_TRUE(SessionWorld::MailFiles(world.OutBox()).empty());
}

// ---------------------------------------------------------------------------
// The hang-up rules: a link the session dialled goes down after it (unless
// leaveopen), whatever the end; a link a held link holds stays up, whatever
// the end.

struct LinkCase {
    const char* name;
    bool held;      // a held link dialled first and sits in the slot
    bool leaveopen;
    const char* end; // "ok", "failure" (the link is cut), "stop" (Stop while the server stalls)
    bool linkStays;
};
void PrintTo(const LinkCase& c, std::ostream* os) { *os << c.name; }

class HangUpRules : public MailThreadTest, public ::testing::WithParamInterface<LinkCase> {};

TEST_P(HangUpRules, OnlyTheSessionsOwnLinkGoesDown)
{
    const LinkCase& c = GetParam();
    SessionWorld world;
    const int conn = c.held ? 2 : 1;
    std::string faults = "[]";
    if (std::string(c.end) == "failure")
        faults = "[{\"cut_after_received\": 10, \"after_command\": \"login\", \"connection\": " + std::to_string(conn) + "}]";
    if (std::string(c.end) == "stop")
        faults = "[{\"stall_after_received\": 0, \"after_command\": \"login\", \"connection\": " + std::to_string(conn) + "}]";
    FakeGateway gw(GatewayConfig({{"anna", {"m1", OfficeMail("s-m1", 2000, 1)}}}, faults));
    ASSERT_TRUE(gw.ok());
    ConfigureRegular(world, gw.port());
    world.Queue("60000000000000001.Mail", QueuedMail("x@example.com", "q-1", Body(5000, 4)));
    StandinPppd pppd(world.app);
    WriteSettings([&](CRegistry& s) {
        s.connection = "testisp";
        s.comtimeout = 1;
        s.leaveopen = c.leaveopen;
    });

    CExternalDialerThread* heldLink = nullptr;
    if (c.held) {
        heldLink = new CExternalDialerThread;
        std::string error;
        ASSERT_TRUE(heldLink->DialUp(error)) << error;
        world.app.externalDialer = true;
    }
    {
        CMailThread session(&world.app.sink);
        if (std::string(c.end) == "stop") {
            ASSERT_TRUE(gw.WaitForRecord("conn-000" + std::to_string(conn) + ".txt", "** link stalled"));
            session.Shutdown();
        }
        EXPECT_EQ(WaitForCompletion(world.app.sink), std::string(c.end) == "ok" ? kMailThreadSucceeded : kMailThreadFailed)
            << world.Log();
    }
    ASSERT_TRUE(CMailThread::WaitForSessionThreads(std::chrono::seconds(10)));
    const std::string log = world.Log();
    EXPECT_NE(log.find("Connecting to testisp...\n"), std::string::npos);
    EXPECT_EQ(log.find("Hanging up...") != std::string::npos, std::string(c.end) == "ok" && !c.linkStays) << log;
    EXPECT_EQ(log.find("The link is up already") != std::string::npos, c.held);
    if (c.linkStays) {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_TRUE(pppd.Alive()) << log;
        EXPECT_TRUE(CIPGlue::IsNetworkUp());
    } else {
        EXPECT_TRUE(pppd.WaitGone()) << log;
        EXPECT_FALSE(CIPGlue::IsNetworkUp());
    }
    if (heldLink) {
        // The window's hang-up request; the thread then destroys its object
        // (which ends with status datagram 2).
        world.app.externalDialer = false;
        std::string error;
        heldLink->HangUp(error);
        const size_t before = world.app.UdpStatuses().size();
        heldLink->Delete();
        const auto start = Clock::now();
        while (world.app.UdpStatuses().size() == before && SecondsSince(start) < 10)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        EXPECT_GT(world.app.UdpStatuses().size(), before);
        EXPECT_TRUE(pppd.WaitGone());
    }
}

INSTANTIATE_TEST_SUITE_P(Links, HangUpRules,
                         ::testing::Values(LinkCase{"dialled_ok", false, false, "ok", false},
                                           LinkCase{"dialled_leaveopen", false, true, "ok", true},
                                           LinkCase{"dialled_failure", false, false, "failure", false},
                                           LinkCase{"dialled_stop", false, false, "stop", false},
                                           LinkCase{"held_ok", true, false, "ok", true},
                                           LinkCase{"held_failure", true, false, "failure", true},
                                           LinkCase{"held_stop", true, false, "stop", true}),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace
