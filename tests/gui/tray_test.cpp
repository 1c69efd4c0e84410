// The tray icon in a real X tray (trayer on the test display): the steady
// and the blinking images as the screen shows them, the menu and where its
// commands go, the report when there is no tray; and the outbox monitor
// that drives the blinking and starts sessions for folders marked to start
// at once.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <wx/app.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/menu.h>

#include "common/Latin1.h"
#include "filetransfer/FileTransferAccounts.h"
#include "shell/ctaskbaricon.h"
#include "shell/outboxmonitor.h"
#include "tests/gui/DialogTestTools.h"
#include "tests/support/TestSupport.h"

namespace {

using namespace std::chrono_literals;

constexpr int kStart = 10033;
constexpr int kShowWindow = 10101;

// The application as the monitor sees it: Start and show-window land in one
// recorder together with the blink events, in the order they were posted.
class OneSinkServices : public FakeAppServices {
public:
    wxEvtHandler* GetEventSink() override { return &all; }
    wxEvtHandler* GetAppSink() override { return &all; }
    RecordingSink all;
};

// Collects toolkit log lines while it is the active target.
class CapturedLog : public wxLog {
public:
    CapturedLog() : previous_(wxLog::SetActiveTarget(this)) {}
    ~CapturedLog() override { wxLog::SetActiveTarget(previous_); }
    std::vector<std::string> lines;

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        lines.push_back(ToBytes(msg));
    }

private:
    wxLog* previous_;
};

bool Contains(const std::vector<std::string>& lines, const std::string& text)
{
    for (const auto& l : lines)
        if (l == text)
            return true;
    return false;
}

// Serves the GUI thread's events until done; the limit only ends a test that
// fails.
bool PumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = 120s)
{
    const auto end = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        Settle(1);
    }
    return true;
}

std::vector<int> Ids(RecordingSink& sink)
{
    std::vector<int> ids;
    for (const auto& e : sink.Events())
        ids.push_back(e.id);
    return ids;
}

// trayer on the test display, along its top edge.
class Trayer {
public:
    bool Start()
    {
        pid_ = ::fork();
        if (pid_ == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
            ::execlp("trayer", "trayer", "--edge", "top", "--align", "left", "--widthtype", "pixel", "--width",
                     "120", "--height", "26", "--tint", "0xffffff", "--SetPartialStrut", "false",
                     static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid_ > 0 && PumpUntil([] { return wxTaskBarIcon::IsAvailable(); }, 10s);
    }
    void Stop()
    {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    ~Trayer() { Stop(); }

private:
    pid_t pid_ = -1;
};

// What the tray strip shows: the mailbox's flag above its box (up), beside
// it (down), or no mailbox at all.
enum class Shown { Nothing, FlagUp, FlagDown };

const char* Name(Shown s) { return s == Shown::FlagUp ? "flag up" : s == Shown::FlagDown ? "flag down" : "nothing"; }

// The screen as the X server holds it: the toolkit's screen device context
// does not see the icon window that the tray embedded.
wxImage CaptureScreen(const wxRect& r)
{
    TempDir dir;
    const std::string file = dir / "screen.png";
    const std::string geometry =
        std::to_string(r.width) + "x" + std::to_string(r.height) + "+" + std::to_string(r.x) + "+" +
        std::to_string(r.y);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execlp("import", "import", "-window", "root", "-crop", geometry.c_str(), file.c_str(),
                 static_cast<char*>(nullptr));
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return wxImage();
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    return wxImage(FromBytes(file), wxBITMAP_TYPE_PNG);
}

Shown WhatTheTrayShows(const std::string& screenshotName = std::string())
{
    Settle(15);
    const wxImage image = CaptureScreen(wxRect(0, 0, 200, 40));
    EXPECT_TRUE(image.IsOk()) << "no screenshot (ImageMagick's import)";
    if (!image.IsOk())
        return Shown::Nothing;
    if (!screenshotName.empty())
        image.SaveFile(FromBytes(ArtifactsFolder() + "/" + screenshotName + ".png"), wxBITMAP_TYPE_PNG);
    auto near = [](int a, int b) { return a - b < 40 && b - a < 40; };
    double redY = 0, blueY = 0;
    int reds = 0, blues = 0;
    for (int y = 0; y < image.GetHeight(); ++y)
        for (int x = 0; x < image.GetWidth(); ++x) {
            const int r = image.GetRed(x, y), g = image.GetGreen(x, y), b = image.GetBlue(x, y);
            if (near(r, 0xC6) && near(g, 0x28) && near(b, 0x28)) {
                redY += y;
                ++reds;
            } else if (near(r, 0x1E) && near(g, 0x5A) && near(b, 0xA8)) {
                blueY += y;
                ++blues;
            }
        }
    if (reds == 0 || blues == 0)
        return Shown::Nothing;
    return redY / reds < blueY / blues ? Shown::FlagUp : Shown::FlagDown;
}

// Waits until the tray shows what is expected: the tray is another program,
// which draws in its own time. The limit only ends a test that fails.
bool TrayShows(Shown expected, const std::string& screenshotName = std::string())
{
    const auto end = std::chrono::steady_clock::now() + 60s;
    for (;;) {
        const Shown shown = WhatTheTrayShows(screenshotName);
        if (shown == expected)
            return true;
        if (std::chrono::steady_clock::now() > end) {
            ADD_FAILURE() << "the tray shows " << Name(shown) << ", not " << Name(expected);
            return false;
        }
    }
}

void AddOutgoingEntry(const std::string& subaccount, const std::string& folder, bool startAtOnce,
                      const std::string& mask = std::string())
{
    CFileTransferAccounts store;
    store.Read();
    t_CFileTransferInfo e;
    e.subaccount = FromBytes(subaccount);
    e.path = wxFileName::DirName(FromBytes(folder));
    e.filemask = FromBytes(mask);
    e.email = "shore@example.org";
    e.subject = "files";
    e.direction = CFileTransferAccounts::kOutgoing;
    e.startImmediately = startAtOnce;
    ASSERT_TRUE(store.Add(e));
    ASSERT_TRUE(store.Write());
}

// --- Without a tray (runs first: the tray starts with the next suite) ----------

TEST(TrayWithoutTray, CouldNotSetIconButTheMonitorRuns)
{
    ASSERT_FALSE(wxTaskBarIcon::IsAvailable()) << "a tray already runs on this display";
    OneSinkServices app;
    const std::string outbox = app.spoolDir + "OutBox";
    MakeDirs(outbox);
    CapturedLog log;
    auto* tray = new CTaskBarIcon(&app.all);
    const auto pace = CMonitorPace::OnCue();
    tray->Create(FromBytes(outbox), pace);
    EXPECT_TRUE(Contains(log.lines, "Could not set icon.")) << ::testing::PrintToString(log.lines);
    ASSERT_NE(CTaskBarIcon::m_pOutBoxMonitorThread, nullptr);
    ASSERT_TRUE(WriteFileBytes(outbox + "/m.Mail", "x"));
    ASSERT_TRUE(pace->RunPasses(1));
    EXPECT_TRUE(PumpUntil([&] { return tray->FlagShowsUp(); }));
    delete tray;
    EXPECT_EQ(CTaskBarIcon::m_pOutBoxMonitorThread, nullptr);
}

// --- In a tray ----------------------------------------------------------------------

class TrayIcon : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        trayer_ = new Trayer;
        trayerUp_ = trayer_->Start();
    }
    static void TearDownTestSuite()
    {
        delete trayer_;
        trayer_ = nullptr;
    }
    void SetUp() override
    {
        ASSERT_TRUE(trayerUp_) << "trayer did not take the tray on the test display";
        outbox_ = app_.spoolDir + "OutBox";
        MakeDirs(outbox_);
    }

    static Trayer* trayer_;
    static bool trayerUp_;
    OneSinkServices app_;
    std::string outbox_;
};

Trayer* TrayIcon::trayer_ = nullptr;
bool TrayIcon::trayerUp_ = false;

TEST_F(TrayIcon, SteadyThenAlternatingImagesAsTheTrayShowsThem)
{
    CapturedLog log;
    {
        auto tray = std::make_unique<CTaskBarIcon>(&app_.all);
        EXPECT_TRUE(TrayShows(Shown::Nothing));
        // The monitor makes no pass here: only this script changes the icon.
        tray->Create(FromBytes(outbox_), CMonitorPace::OnCue());
        EXPECT_FALSE(Contains(log.lines, "Could not set icon."));
        EXPECT_TRUE(tray->IsIconInstalled());
        EXPECT_TRUE(TrayShows(Shown::FlagDown, "tray-steady"));

        // Toggles alternate; a reset shows the flag down but keeps the
        // toggle state, so after an odd number of toggles the next one
        // shows the flag down again.
        const struct {
            const char* step;
            Shown shown;
        } script[] = {{"toggle", Shown::FlagUp},   {"toggle", Shown::FlagDown}, {"toggle", Shown::FlagUp},
                      {"reset", Shown::FlagDown},  {"toggle", Shown::FlagDown}, {"toggle", Shown::FlagUp},
                      {"reset", Shown::FlagDown}};
        int n = 0;
        for (const auto& s : script) {
            SCOPED_TRACE(std::to_string(++n) + " " + s.step);
            std::string(s.step) == "toggle" ? tray->ToggleIcons() : tray->ResetIcons();
            EXPECT_EQ(tray->FlagShowsUp(), s.shown == Shown::FlagUp);
            EXPECT_TRUE(TrayShows(s.shown, n == 1 ? "tray-flag-up" : ""));
        }
        // No event reached the application meanwhile (the queue is empty).
        EXPECT_TRUE(app_.all.Events().empty());
    }
    // Deleting the icon takes it out of the tray.
    EXPECT_TRUE(TrayShows(Shown::Nothing));
}

TEST_F(TrayIcon, BlinksWhileMailWaitsAndStaysSteadyOtherwise)
{
    auto tray = std::make_unique<CTaskBarIcon>(&app_.all);
    const auto pace = CMonitorPace::OnCue();
    tray->Create(FromBytes(outbox_), pace);
    // Each pass's event has reached the icon once the queue is served.
    const auto pass = [&] {
        EXPECT_TRUE(pace->RunPasses(1));
        Settle(2);
    };
    // Nothing waits: the image never changes.
    for (int i = 0; i < 3; ++i) {
        pass();
        EXPECT_FALSE(tray->FlagShowsUp());
    }
    EXPECT_TRUE(TrayShows(Shown::FlagDown));

    // Mail waits: every pass shows the other image.
    ASSERT_TRUE(WriteFileBytes(outbox_ + "/0000001.Mail", "From: a@b\n\nx\n"));
    for (Shown shown : {Shown::FlagUp, Shown::FlagDown, Shown::FlagUp}) {
        pass();
        EXPECT_EQ(tray->FlagShowsUp(), shown == Shown::FlagUp);
        EXPECT_TRUE(TrayShows(shown));
    }

    // The queue empties: the next pass steadies the icon, and it stays so.
    ASSERT_EQ(std::remove((outbox_ + "/0000001.Mail").c_str()), 0);
    for (int i = 0; i < 3; ++i) {
        pass();
        EXPECT_FALSE(tray->FlagShowsUp());
    }
    EXPECT_TRUE(TrayShows(Shown::FlagDown));
    // Mail waiting only blinks; it never asks for a session.
    for (int id : Ids(app_.all))
        EXPECT_NE(id, kStart);
}

TEST_F(TrayIcon, MenuCommandsGoToTheApplicationAndExitKeepsTheIcon)
{
    auto tray = std::make_unique<CTaskBarIcon>(&app_.all);
    tray->Create(FromBytes(outbox_), CMonitorPace::OnCue());

    std::unique_ptr<wxMenu> menu(tray->CreatePopupMenu());
    ASSERT_TRUE(menu);
    const auto items = menu->GetMenuItems();
    ASSERT_EQ(items.size(), 3u);
    const std::pair<int, const char*> expected[] = {{10002, "&Hide"}, {10001, "&Show"}, {10003, "&Exit"}};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(items[i]->GetId(), expected[i].first);
        EXPECT_EQ(items[i]->GetItemLabel(), expected[i].second);
        EXPECT_FALSE(items[i]->IsSeparator());
    }

    for (int id : {10002, 10001, 10003}) {
        wxCommandEvent command(wxEVT_MENU, id);
        tray->ProcessEvent(command);
    }
    wxTaskBarIconEvent click(wxEVT_TASKBAR_LEFT_DOWN, tray.get());
    tray->ProcessEvent(click);
    EXPECT_EQ(Ids(app_.all), (std::vector<int>{10102, 10101, 10103, wxID_ANY}));

    // Exit only asks: the icon stays until the application, after a Yes,
    // deletes it.
    EXPECT_TRUE(tray->IsIconInstalled());
    EXPECT_TRUE(TrayShows(Shown::FlagDown));
    tray.reset();
    EXPECT_TRUE(TrayShows(Shown::Nothing));
}

TEST_F(TrayIcon, DeletingTheIconStopsItsMonitor)
{
    ASSERT_TRUE(WriteFileBytes(outbox_ + "/waiting.Mail", "x"));
    auto* tray = new CTaskBarIcon(&app_.all);
    const auto pace = CMonitorPace::OnCue();
    tray->Create(FromBytes(outbox_), pace);
    ASSERT_TRUE(pace->RunPasses(1));
    ASSERT_TRUE(PumpUntil([&] { return tray->FlagShowsUp(); }));
    // One monitor at a time: a second icon starts none.
    {
        CTaskBarIcon second(&app_.all);
        CapturedLog quiet;
        const auto secondPace = CMonitorPace::OnCue();
        second.Create(FromBytes(outbox_), secondPace);
        EXPECT_FALSE(secondPace->RunPasses(1, 100ms)) << "no monitor runs on this pace";
        Settle(5);
        EXPECT_FALSE(second.FlagShowsUp());
    }
    ASSERT_NE(CTaskBarIcon::m_pOutBoxMonitorThread, nullptr);
    delete tray;
    EXPECT_EQ(CTaskBarIcon::m_pOutBoxMonitorThread, nullptr);
    // The monitor has ended: no pass comes any more. Blink events already
    // queued die with the icon.
    EXPECT_FALSE(pace->RunPasses(1));
    Settle(10);
}

// --- The outbox monitor alone -----------------------------------------------------

class OutBoxMonitor : public ::testing::Test {
protected:
    void SetUp() override
    {
        outbox_ = app_.spoolDir + "OutBox";
        MakeDirs(outbox_);
    }
    // Runs passes of a monitor on the recorder, then stops it; afterwards no
    // pass comes any more.
    void Passes(int n)
    {
        const auto pace = CMonitorPace::OnCue();
        auto* monitor = new COutBoxMonitorThread(&app_.all, FromBytes(outbox_), pace);
        EXPECT_TRUE(pace->RunPasses(n));
        monitor->Shutdown();
        EXPECT_FALSE(pace->RunPasses(1));
    }
    size_t Count(int id)
    {
        size_t n = 0;
        for (int i : Ids(app_.all))
            n += i == id;
        return n;
    }

    OneSinkServices app_;
    std::string outbox_;
};

TEST_F(OutBoxMonitor, WhatMakesTheIconBlink)
{
    struct Case {
        const char* name;
        std::function<void(const std::string& spool, const std::string& outbox)> arrange;
        bool blinks;
    };
    const std::vector<Case> cases = {
        {"nothing anywhere", [](const std::string&, const std::string&) {}, false},
        {"a mail in the queue",
         [](const std::string&, const std::string& o) { WriteFileBytes(o + "/1.Mail", "x"); }, true},
        {"a hidden file with a dot counts",
         [](const std::string&, const std::string& o) { WriteFileBytes(o + "/.x.Mail", "x"); }, true},
        {"files only in a subdirectory of the queue",
         [](const std::string&, const std::string& o) {
             MakeDirs(o + "/sub");
             WriteFileBytes(o + "/sub/1.Mail", "x");
         },
         false},
        {"a name without a dot does not match *.*",
         [](const std::string&, const std::string& o) { WriteFileBytes(o + "/nodot", "x"); }, false},
        {"a file in an outgoing folder",
         [](const std::string& s, const std::string&) {
             MakeDirs(s + "xfer");
             WriteFileBytes(s + "xfer/report.txt", "x");
             AddOutgoingEntry("ship", s + "xfer", false);
         },
         true},
        {"a folder file that its mask leaves out",
         [](const std::string& s, const std::string&) {
             MakeDirs(s + "xfer");
             WriteFileBytes(s + "xfer/report.doc", "x");
             AddOutgoingEntry("ship", s + "xfer", false, "*.txt");
         },
         false},
        {"an outgoing folder that does not exist",
         [](const std::string& s, const std::string&) { AddOutgoingEntry("ship", s + "gone", true); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OneSinkServices app;
        const std::string outbox = app.spoolDir + "OutBox";
        MakeDirs(outbox);
        c.arrange(app.spoolDir, outbox);
        const auto pace = CMonitorPace::OnCue();
        auto* monitor = new COutBoxMonitorThread(&app.all, FromBytes(outbox), pace);
        EXPECT_TRUE(pace->RunPasses(3));
        monitor->Shutdown();
        const std::vector<int> ids = Ids(app.all);
        if (c.blinks)
            EXPECT_EQ(ids, std::vector<int>(3, COutBoxMonitorThread::ID_TRAY_TOGGLE));
        else
            EXPECT_TRUE(ids.empty()) << ::testing::PrintToString(ids);
    }
}

TEST_F(OutBoxMonitor, OneResetWhenTheQueueEmpties)
{
    ASSERT_TRUE(WriteFileBytes(outbox_ + "/1.Mail", "x"));
    const auto pace = CMonitorPace::OnCue();
    auto* monitor = new COutBoxMonitorThread(&app_.all, FromBytes(outbox_), pace);
    ASSERT_TRUE(pace->RunPasses(3));
    ASSERT_EQ(std::remove((outbox_ + "/1.Mail").c_str()), 0);
    ASSERT_TRUE(pace->RunPasses(3));
    monitor->Shutdown();
    std::vector<int> expected(3, COutBoxMonitorThread::ID_TRAY_TOGGLE);
    expected.push_back(COutBoxMonitorThread::ID_TRAY_RESET);
    EXPECT_EQ(Ids(app_.all), expected);
    // Stopped: nothing more comes.
    EXPECT_FALSE(pace->RunPasses(1));
    EXPECT_EQ(Ids(app_.all), expected);
}

// A folder marked to start at once asks for a silent session in the twelfth
// pass that finds it first with files, then in every twelfth after that.
TEST_F(OutBoxMonitor, StartsASessionAtTheTwelfthPassForAFolderMarkedToStartAtOnce)
{
    const std::string folder = app_.spoolDir + "urgent";
    MakeDirs(folder);
    ASSERT_TRUE(WriteFileBytes(folder + "/position.txt", "x"));
    AddOutgoingEntry("ship", folder, true);
    ASSERT_TRUE(WriteFileBytes(outbox_ + "/1.Mail", "x")); // later in the order: does not matter
    Passes(24);
    std::vector<int> expected(11, COutBoxMonitorThread::ID_TRAY_TOGGLE);
    expected.push_back(kStart);
    expected.insert(expected.end(), 12, COutBoxMonitorThread::ID_TRAY_TOGGLE);
    expected.push_back(kStart);
    expected.push_back(COutBoxMonitorThread::ID_TRAY_TOGGLE);
    EXPECT_EQ(Ids(app_.all), expected);
    EXPECT_EQ(Count(kShowWindow), 0u) << "the session is silent";
}

TEST_F(OutBoxMonitor, OnlyTheFirstFolderWithFilesCounts)
{
    // Entries are looked at in key order, the queue last: "alpha" (not
    // marked) hides the marked "bravo" while it holds files.
    const std::string alpha = app_.spoolDir + "alpha";
    const std::string bravo = app_.spoolDir + "bravo";
    MakeDirs(alpha);
    MakeDirs(bravo);
    ASSERT_TRUE(WriteFileBytes(alpha + "/a.txt", "x"));
    ASSERT_TRUE(WriteFileBytes(bravo + "/b.txt", "x"));
    AddOutgoingEntry("alpha", alpha, false);
    AddOutgoingEntry("bravo", bravo, true);
    Passes(30);
    EXPECT_EQ(Ids(app_.all), std::vector<int>(30, COutBoxMonitorThread::ID_TRAY_TOGGLE));

    // With "alpha" empty, "bravo" is first and counts.
    app_.all.Clear();
    ASSERT_EQ(std::remove((alpha + "/a.txt").c_str()), 0);
    Passes(12);
    std::vector<int> expected(11, COutBoxMonitorThread::ID_TRAY_TOGGLE);
    expected.push_back(kStart);
    expected.push_back(COutBoxMonitorThread::ID_TRAY_TOGGLE);
    EXPECT_EQ(Ids(app_.all), expected);
}

} // namespace
