// The browsing launcher against the fake gateway and the stand-in browser: a
// login of session type 99 held while the browser runs, the start hand-off
// with the main window (played here by a helper thread), the offline flag of
// the profile, stopping, failures, and the end event that frees the main
// window's slot whatever happened.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <mutex>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/launch.h"
#include "localmail/Firefox.h"
#include "localmail/NimboThread.h"
#include "tests/support/DialSupport.h"
#include "tests/support/FakeGateway.h"
#include "tests/support/TestSupport.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Argv = std::vector<std::string>;

const std::string kFixtures = std::string(ORVEL_SOURCE_DIR) + "/tests/fixtures/clients";
const std::string kStandin = std::string(ORVEL_SOURCE_DIR) + "/tests/standins/firefox";
constexpr const char* kAccounts = R"({"accounts": {"anna": {"password": "se cret"},
    "dora": {"password": "pw", "refuse": "ERROR account expired"}}})";

// Every wait is for an event that comes; the bound only ends a run that
// would otherwise hang, and it holds on a loaded machine.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 120000)
{
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Arguments recorded by the stand-in, NUL-separated.
Argv RecordedArgs(const std::string& bytes)
{
    Argv args;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const size_t end = bytes.find('\0', pos);
        args.push_back(bytes.substr(pos, end - pos));
        pos = end + 1;
    }
    return args;
}

char ProcState(pid_t pid)
{
    const std::string stat = ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close == std::string::npos || close + 2 >= stat.size() ? '?' : stat[close + 2];
}

// The main window as far as the browsing thread sees it: on each start
// request it starts the pending argument vector (or answers as told) and
// hands the process id back. Its children are reaped only when it goes, so
// a browser that ended stays a zombie until then.
class MainWindowStandin {
public:
    enum class Answer { Start, Zero, MinusOne, Never };

    MainWindowStandin(FakeAppServices& app, CNimboThread* thread, Answer answer)
        : app_(app), thread_(thread), answer_(answer), worker_([this] { Loop(); })
    {
    }
    ~MainWindowStandin()
    {
        stop_ = true;
        worker_.join();
        for (pid_t pid : children_) {
            ::kill(pid, SIGKILL);
            ::waitpid(pid, nullptr, 0);
        }
    }
    pid_t Child()
    {
        std::lock_guard<std::mutex> g(lock_);
        return children_.empty() ? -1 : children_.front();
    }
    int Requests() const { return requests_; }
    CNimboThread::StartRequest Request()
    {
        std::lock_guard<std::mutex> g(lock_);
        return request_;
    }

private:
    void Loop()
    {
        size_t seen = 0;
        while (!stop_) {
            const auto events = app_.sink.Events();
            for (; seen < events.size(); ++seen) {
                if (events[seen].id == CNimboThread::ID_NIMBO_THREAD_MSG && events[seen].value == CNimboThread::NIMBO_START)
                    AnswerRequest();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    void AnswerRequest()
    {
        const CNimboThread::StartRequest request = thread_->PendingStart();
        {
            std::lock_guard<std::mutex> g(lock_);
            request_ = request;
        }
        ++requests_;
        switch (answer_) {
        case Answer::Never:
            return;
        case Answer::Zero:
            thread_->Resume(0);
            return;
        case Answer::MinusOne:
            thread_->Resume(-1);
            return;
        case Answer::Start:
            break;
        }
        std::vector<std::string> args = request.argv;
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addchdir_np(&actions, request.workDir.c_str());
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc == 0) {
            std::lock_guard<std::mutex> g(lock_);
            children_.push_back(pid);
        }
        thread_->Resume(rc == 0 ? pid : 0);
    }

    FakeAppServices& app_;
    CNimboThread* thread_;
    Answer answer_;
    std::atomic<bool> stop_{false};
    std::atomic<int> requests_{0};
    std::mutex lock_; // guards request_ and children_
    CNimboThread::StartRequest request_;
    std::vector<pid_t> children_;
    std::thread worker_;
};

// The application services, which can also mark the end of the browsing
// thread that shows a box.
class NimboServices : public FakeAppServices {
public:
    void ShowMessage(const wxString& text, const wxString& caption) override
    {
        if (slowEnd && !wxThread::IsMain())
            SlowDownThreadEnd(left);
        FakeAppServices::ShowMessage(text, caption);
    }
    std::atomic<bool> slowEnd{false};
    std::atomic<bool> left{false}; // the marked thread has wholly ended
};

class Nimbo : public ::testing::Test {
protected:
    void SetUp() override
    {
        CRegistryBase::SetGlobalFilePathForTesting(etc_ / "TLQ Orvel.conf");
        std::remove(CRegistryBase::LocalFilePath().c_str());
        ASSERT_TRUE(WriteFileBytes(app_.spoolDir + "Orvel.Ini", "[All]\nAppLog=orvel.log\n"));
        fs::copy(kFixtures + "/firefox", app_.appDir + "firefox", fs::copy_options::recursive);
        fs::copy_file(kStandin, app_.appDir + "firefox/firefox");
        prefs_ = app_.appDir + "firefox/profile.Nimbo/prefs.js";
        record_ = etc_ / "browser";
        ::setenv("ORVEL_CLIENT_RECORD", record_.c_str(), 1);
        ::unsetenv("ORVEL_CLIENT_EXIT");
        CNimbo::SetPollPeriodsForTesting(100, 100);
    }
    void TearDown() override
    {
        // The thread touches the application services until it is gone.
        EXPECT_TRUE(WaitUntil([] { return CNimboThread::LiveCount() == 0; }));
        CNimbo::SetPollPeriodsForTesting(0, 0);
        ::unsetenv("ORVEL_CLIENT_RECORD");
        std::remove(CRegistryBase::LocalFilePath().c_str());
        CRegistryBase::SetGlobalFilePathForTesting("");
    }

    void UseGateway(int port, const std::string& user = "anna", const std::string& password = "se cret")
    {
        WriteSettings([&](CRegistry& s) {
            s.gateway = "127.0.0.1";
            s.xport = static_cast<unsigned>(port);
            s.connection = "Network Connection";
            s.type = 1;
            s.xfer_timeout = 5;
            s.username = user;
            s.password = password;
        });
    }

    std::vector<int> Codes()
    {
        std::vector<int> codes;
        for (const auto& e : app_.sink.Events())
            if (e.id == CNimboThread::ID_NIMBO_THREAD_MSG)
                codes.push_back(e.value);
        return codes;
    }
    bool Ended()
    {
        const std::vector<int> c = Codes();
        return !c.empty() && c.back() == CNimboThread::NIMBO_DONE;
    }
    std::string StartText()
    {
        for (const auto& e : app_.sink.Events())
            if (e.id == CNimboThread::ID_NIMBO_THREAD_MSG && e.value == CNimboThread::NIMBO_START)
                return e.text;
        return std::string();
    }
    bool HideRequested()
    {
        for (const auto& e : app_.appSink.Events())
            if (e.id == CNimbo::ID_TASKBAR_HIDE)
                return true;
        return false;
    }
    std::string Offline()
    {
        const std::string text = ReadFileBytes(prefs_);
        const std::string key = "user_pref(\"browser.offline\", ";
        const size_t at = text.find(key);
        return at == std::string::npos ? std::string() : text.substr(at + key.size(), text.find(')', at) - at - key.size());
    }
    Argv ExpectedArgv() const
    {
        return {app_.appDir + "firefox/firefox", "-Profile", app_.appDir + "firefox/profile.Nimbo", "-no-remote"};
    }
    // What the stand-in records: the arguments after the program.
    Argv ExpectedArguments() const
    {
        const Argv argv = ExpectedArgv();
        return Argv(argv.begin() + 1, argv.end());
    }

    TempDir etc_;
    NimboServices app_;
    std::string prefs_, record_;
};

TEST_F(Nimbo, OnlineSessionHoldsTheLoginWhileTheBrowserRuns)
{
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    UseGateway(gw.port());
    auto* thread = new CNimboThread(CNimboThread::MODE_ONLINE);
    ASSERT_TRUE(thread->IsInstalled());
    MainWindowStandin window(app_, thread, MainWindowStandin::Answer::Start);
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);

    // Logged in with the browsing type, then the browser on its own
    // profile and instance, in its own directory, with the flag online.
    ASSERT_TRUE(WaitUntil([&] { return FileExists(record_); }));
    EXPECT_NE(gw.Transcript(1).find("C> login anna se cret 2.14 99 0\\r\\n"), std::string::npos);
    EXPECT_EQ(RecordedArgs(ReadFileBytes(record_)), ExpectedArguments());
    EXPECT_EQ(ReadFileBytes(record_ + ".cwd"), app_.appDir + "firefox\n");
    EXPECT_EQ(Offline(), "false");
    Argv words;
    ASSERT_TRUE(SplitCommandWords(StartText(), &words));
    EXPECT_EQ(words, ExpectedArgv());
    EXPECT_TRUE(HideRequested());

    // While it runs the session holds the login: no goodbye yet.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(Ended());
    EXPECT_EQ(gw.Transcript(1).find("BYE"), std::string::npos);

    // The user closes the browser. Nobody reaps it yet, so it lingers as a
    // zombie; the session must end all the same.
    ASSERT_TRUE(WriteFileBytes(record_ + ".quit", ""));
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
    EXPECT_EQ(ProcState(window.Child()), 'Z');
    EXPECT_TRUE(gw.WaitForRecord("conn-0001.txt", "C> BYE\\r\\n"));
    EXPECT_EQ(Codes(), (std::vector<int>{CNimboThread::NIMBO_START, CNimboThread::NIMBO_DONE}));
    EXPECT_TRUE(app_.Messages().empty());
    EXPECT_FALSE(FileExists(record_ + ".signal"));
    EXPECT_EQ(gw.Record("errors.log"), "");
}

TEST_F(Nimbo, StopEndsTheBrowserAndSaysGoodbye)
{
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    UseGateway(gw.port());
    // A browser period far longer than the stop may take: a stop that waited
    // for the period could not end in time.
    constexpr int kPeriodMs = 120000;
    CNimbo::SetPollPeriodsForTesting(kPeriodMs, kPeriodMs);
    auto* thread = new CNimboThread(CNimboThread::MODE_ONLINE);
    MainWindowStandin window(app_, thread, MainWindowStandin::Answer::Start);
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(WaitUntil([&] { return FileExists(record_); }));

    const auto asked = Clock::now();
    thread->Delete(); // the main window goes away
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
    EXPECT_LT(Clock::now() - asked, std::chrono::milliseconds(kPeriodMs / 2));
    EXPECT_TRUE(WaitUntil([&] { return FileExists(record_ + ".signal"); }));
    EXPECT_EQ(ReadFileBytes(record_ + ".signal"), "TERM\n");
    EXPECT_TRUE(gw.WaitForRecord("conn-0001.txt", "C> BYE\\r\\n"));
    EXPECT_TRUE(app_.Messages().empty());
}

TEST_F(Nimbo, FailedLinkOrLoginSaysSoAndFreesTheSlot)
{
    FakeGateway gw(kAccounts);
    ASSERT_TRUE(gw.ok());
    // A port nobody listens on: the fake's, once it is gone.
    FakeGateway closed(kAccounts);
    ASSERT_TRUE(closed.ok());
    const int closedPort = closed.port();
    closed.Stop();

    struct Case {
        const char* what;
        int port;
        std::string user, password;
        std::string boxStart;
    };
    const std::vector<Case> cases = {
        {"refused login", gw.port(), "dora", "pw", "Connection failed. ERROR account expired"},
        {"wrong password", gw.port(), "anna", "nope", "Connection failed. ERROR invalid login"},
        {"no server", closedPort, "anna", "se cret", "Connection failed. Connect error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        app_.sink.Clear();
        const size_t boxes = app_.Messages().size();
        UseGateway(c.port, c.user, c.password);
        app_.left = false;
        app_.slowEnd = true;
        auto* thread = new CNimboThread(CNimboThread::MODE_ONLINE);
        MainWindowStandin window(app_, thread, MainWindowStandin::Answer::Start);
        ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
        ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
        ASSERT_TRUE(WaitUntil([] { return CNimboThread::LiveCount() == 0; }));
        app_.slowEnd = false;
        // Counted out only once the thread had wholly ended.
        EXPECT_TRUE(app_.left);
        // No browser, one box, and the slot freed.
        EXPECT_EQ(window.Requests(), 0);
        EXPECT_FALSE(FileExists(record_));
        EXPECT_EQ(Codes(), std::vector<int>{CNimboThread::NIMBO_DONE});
        const std::vector<std::string> messages = app_.Messages();
        ASSERT_EQ(messages.size(), boxes + 1);
        EXPECT_EQ(messages.back().rfind(c.boxStart, 0), 0u) << messages.back();
    }
}

TEST_F(Nimbo, OfflineSessionNeedsNoLink)
{
    // No gateway settings at all: offline never connects.
    auto* thread = new CNimboThread(CNimboThread::MODE_OFFLINE);
    MainWindowStandin window(app_, thread, MainWindowStandin::Answer::Start);
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(WaitUntil([&] { return FileExists(record_); }));
    EXPECT_EQ(Offline(), "true");
    EXPECT_EQ(RecordedArgs(ReadFileBytes(record_)), ExpectedArguments());
    EXPECT_TRUE(HideRequested());
    // The other preference whose name begins the same way is untouched.
    EXPECT_NE(ReadFileBytes(prefs_).find("user_pref(\"browser.offline-apps.notify\", false);\n"), std::string::npos);

    ASSERT_TRUE(WriteFileBytes(record_ + ".quit", ""));
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
    EXPECT_TRUE(app_.Messages().empty());
}

TEST_F(Nimbo, OfflineStartThatFailed)
{
    // The main window's answers when nothing was started. -1 must never
    // reach kill(), where it would mean every process.
    for (auto answer : {MainWindowStandin::Answer::Zero, MainWindowStandin::Answer::MinusOne}) {
        app_.sink.Clear();
        const size_t boxes = app_.Messages().size();
        auto* thread = new CNimboThread(CNimboThread::MODE_OFFLINE);
        MainWindowStandin window(app_, thread, answer);
        ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
        ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
        ASSERT_TRUE(WaitUntil([] { return CNimboThread::LiveCount() == 0; }));
        EXPECT_EQ(window.Requests(), 1);
        const std::vector<std::string> messages = app_.Messages();
        EXPECT_EQ(std::vector<std::string>(messages.begin() + boxes, messages.end()),
                  std::vector<std::string>{"Unable to execute Nimbo"});
    }
}

TEST_F(Nimbo, StopWhileTheStartWaitsForItsAnswer)
{
    auto* thread = new CNimboThread(CNimboThread::MODE_OFFLINE);
    MainWindowStandin window(app_, thread, MainWindowStandin::Answer::Never);
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(WaitUntil([&] { return window.Requests() == 1; }));
    EXPECT_EQ(window.Request().argv, ExpectedArgv());
    EXPECT_EQ(window.Request().workDir, app_.appDir + "firefox");
    thread->Delete();
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
}

TEST_F(Nimbo, MainWindowAnswerGoesThroughTheLauncher)
{
    // AnswerNimboStartRequest: the pending vector to DoGUIwxExecute, in the
    // browser's directory, and its result back to the thread.
    app_.executeResult = 0;
    auto* thread = new CNimboThread(CNimboThread::MODE_OFFLINE);
    std::atomic<bool> stop{false};
    std::thread window([&] {
        while (!stop && app_.sink.Events().empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (!stop)
            AnswerNimboStartRequest(*thread);
    });
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    const bool ended = WaitUntil([&] { return Ended(); });
    stop = true;
    window.join();
    ASSERT_TRUE(ended);
    ASSERT_EQ(app_.executed.size(), 1u);
    EXPECT_EQ(app_.executed[0], ExpectedArgv());
    EXPECT_EQ(app_.executedDirs[0], app_.appDir + "firefox");
    EXPECT_EQ(app_.Messages(), std::vector<std::string>{"Unable to execute Nimbo"});
}

TEST_F(Nimbo, BrowserMissing)
{
    fs::remove(app_.appDir + "firefox/firefox");
    auto* thread = new CNimboThread(CNimboThread::MODE_OFFLINE);
    EXPECT_FALSE(thread->IsInstalled());
    // Run anyway: it starts nothing and still frees the slot.
    ASSERT_EQ(thread->Run(), wxTHREAD_NO_ERROR);
    ASSERT_TRUE(WaitUntil([&] { return Ended(); }));
    EXPECT_EQ(Codes(), std::vector<int>{CNimboThread::NIMBO_DONE});
    EXPECT_TRUE(app_.Messages().empty());
    EXPECT_EQ(Offline(), "true"); // the shipped profile as it was

    // A thread that is never run is destroyed with delete, browser and all.
    delete new CNimboThread(CNimboThread::MODE_ONLINE);
}

} // namespace
