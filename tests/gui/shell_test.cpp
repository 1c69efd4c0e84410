// The main window in-process: its menu and tool tables, the transfer
// control with an injected session starter, the worker events, the log
// view, the held link against the fake gateway, the about box; and the
// pieces of the application object that run without it (start-up plan,
// title, timer period, the instance words, the worker-to-GUI requests).
// Message boxes are intercepted with wxModalDialogHook and their exact
// texts asserted.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <wx/app.h>
#include <wx/bookctrl.h>
#include <wx/display.h>
#include <wx/gauge.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/propdlg.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/timer.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "common/Init.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "common/launch.h"
#include "dialogs/MailFilterOptions.h"
#include "localmail/NimboThread.h"
#include "session/Mail.h"
#include "session/MailBot.h"
#include "session/MailThread.h"
#include "shell/cabout.h"
#include "shell/corvelframe.h"
#include "shell/guirequest.h"
#include "shell/ipc.h"
#include "shell/orvel.h"
#include "shell/shellboxes.h"
#include "tests/support/DialSupport.h"
#include "tests/support/FakeGateway.h"
#include "tests/gui/DialogTestTools.h"
#include "tests/support/TestSupport.h"

namespace {

// Polls the live count of browsing threads up to 500 times, 10 ms apart, which gives them about
// five seconds to end. It returns whether the count reached zero, so a test can check that no
// browsing thread outlives the window it deleted.
bool WaitForNoBrowsingThreads() {
    for (int i = 0; i < 500 && CNimboThread::LiveCount() > 0; ++i)
        wxMilliSleep(10);
    return CNimboThread::LiveCount() == 0;
}

// Each round serves the events queued for the application and then yields, so a handler that posts
// a further event has it served in a later round. Five rounds cover chains of a few such hops.
void Pump(int rounds = 5) {
    for (int i = 0; i < rounds; ++i) {
        wxTheApp->ProcessPendingEvents();
        wxYield();
    }
}

// Shared between the factory and every session it makes, so the test can still read it while the
// frame owns those sessions. started counts successful starts, shutdowns counts Shutdown calls,
// refuse makes Start give no session, and frames records the handler passed to each start.
struct FakeSessionState {
    int started = 0;
    int shutdowns = 0;
    bool refuse = false;
    std::vector<wxEvtHandler*> frames;
};

// A session that does nothing but count its Shutdown in the shared state. It holds the state by
// shared pointer, so the count survives whatever order the frame destroys things in.
class FakeSession : public IMailSession {
public:
    explicit FakeSession(std::shared_ptr<FakeSessionState> state) : state_(std::move(state)) {}
    void Shutdown() override { ++state_->shutdowns; }

private:
    std::shared_ptr<FakeSessionState> state_;
};

class FakeSessionFactory : public IMailSessionFactory {
public:
    explicit FakeSessionFactory(std::shared_ptr<FakeSessionState> state) : state_(std::move(state)) {}
    // With refuse set it returns a null session without counting, which is the frame's path for a
    // session that cannot start. Otherwise it counts the start, records the window that will
    // receive the session's events, and hands back a fake bound to the same state.
    std::unique_ptr<IMailSession> Start(wxEvtHandler* frame) override {
        if (state_->refuse)
            return nullptr;
        ++state_->started;
        state_->frames.push_back(frame);
        return std::make_unique<FakeSession>(state_);
    }

private:
    std::shared_ptr<FakeSessionState> state_;
};

// Counts the calls the frame makes into the application object. This lets tests see that Exit and
// Help are passed on rather than handled by the window, and that Stop brackets the shutdown with
// holding and releasing GUI requests.
class FakeShellApp : public IShellApp {
public:
    void Close(bool) override { ++closes; }
    void DisplayHelp() override { ++helps; }
    void HoldGuiRequests() override { ++holds; }
    void ReleaseGuiRequests() override { ++releases; }
    int closes = 0, helps = 0, holds = 0, releases = 0;
};

// Answers the engine's questions from the test.
class RecordingQuestions : public ISessionQuestions {
public:
    // Resume questions are always answered yes, so none of them blocks a test. Purge questions are
    // recorded with their text and answered with purge, which starts false, so files are only
    // removed once a test sets it.
    bool AskResume(bool, const wxString&) override { return true; }
    bool ConfirmPurge(const wxString& question) override {
        purgeQuestions.push_back(question);
        return purge;
    }
    std::vector<wxString> purgeQuestions;
    bool purge = false;
};

// Each test gets a fresh frame over a spool copied from the source tree's distribution files. The
// session factory and the shell application are fakes, so no command reaches a real session or the
// real application unless a test swaps them.
class ShellFrameTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Deleting the frame in TearDown must not end the application, because the following tests
        // still need its event loop.
        wxTheApp->SetExitOnFrameDelete(false);
        // The installed spool: the ini file and the user files it names.
        for (const char* name : {"Orvel.Ini", "passwd.ini", "users.ini", "alias.ini", "mlist.ini"})
            WriteFileBytes(app.spoolDir + name,
                           ReadFileBytes(std::string(ORVEL_SOURCE_DIR "/dist/spool/") + name));
        // The outgoing mail and temporary folders are made empty; the purge test fills them.
        MakeDirs(app.spoolDir + "OutBox");
        MakeDirs(app.spoolDir + "tmp");
        // The questions recorder is installed before the frame exists and removed only after it is
        // deleted, so every engine question in between reaches the recorder.
        SetSessionQuestions(&questions);
        // The shell and the factory are injected before Show, so no event the window handles while
        // being shown can reach the real application or start a real session.
        frame = new COrvelFrame(nullptr);
        frame->SetShellApp(&shell);
        frame->SetSessionFactory(std::make_unique<FakeSessionFactory>(sessions));
        frame->Show();
        // Show and layout events are served here, so every test starts with a settled window.
        Pump();
    }

    void TearDown() override {
        // The frame is deleted before the questions recorder is removed. The final pump serves
        // events still queued for the application, for instance ones posted from worker threads.
        delete frame;
        SetSessionQuestions(nullptr);
        Pump();
    }

    // Queues the command as a worker thread would, with an integer and a text payload, then pumps
    // so the handler has run when this returns.
    void Post(int id, int value = 0, const wxString& text = wxString()) {
        PostCommandEvent(frame, id, value, text);
        Pump();
    }

    // Delivers the command synchronously, as a click on the menu or the tool would. The pump then
    // serves anything the handler posted.
    void Command(int id) {
        wxCommandEvent event(wxEVT_MENU, id);
        frame->GetEventHandler()->ProcessEvent(event);
        Pump();
    }

    // The enabled state of the Start tool is how these tests tell idle from busy.
    bool StartToolEnabled() { return frame->GetToolBarCtrl()->GetToolEnabled(ID_START_TRANSFER); }

    // app supplies the spool directory filled in SetUp. sessions is created here so the same state
    // object can be handed to the factory in SetUp and read afterwards.
    FakeAppServices app;
    RecordingQuestions questions;
    FakeShellApp shell;
    std::shared_ptr<FakeSessionState> sessions = std::make_shared<FakeSessionState>();
    COrvelFrame* frame = nullptr;
};

// --- Menus and tools -------------------------------------------------------------

struct MenuRow {
    // An id of 0 marks a separator, whose label and check flag are not compared.
    int id; // 0: separator
    const char* label;
    bool check;
};

// Each menu is compared by title and then item by item: id, label, whether it is checkable, an
// empty help text and the enabled state, all in menu order.
TEST_F(ShellFrameTest, MenuBarHoldsTheSixMenusItemByItem) {
    const std::vector<std::pair<const char*, std::vector<MenuRow>>> expected = {
        {"&Program",
         {{10002, "&Hide", false},
          {10238, "&Show", false},
          {0, "", false},
          {10001, "&Start", false},
          {10003, "S&top", false},
          {10004, "&Force Disconnect", false},
          {0, "", false},
          {10259, "Modem/Dialup Installer...", false},
          {0, "", false},
          {5006, "&Exit", false}}},
        {"&Options",
         {{5022, "&Settings...", false},
          {10009, "&Manage Primary Users...", false},
          {10010, "Manage &Sub Accounts...", false},
          {10276, "File &Transfer Control...", false}}},
        {"Too&ls",
         {{10011, "&Request Tracking Report...", false},
          {10012, "&View Last Tracking Report...", false},
          {10013, "&Weather Observation Report...", false},
          {0, "", false},
          {10014, "&Explore Mail...", false},
          {0, "", false},
          {10015, "Launch Nimbo with Accelerated &Firefox", true},
          {10016, "Launch Nimbo with Accelerated &Internet Explorer...", true},
          {0, "", false},
          {10261, "Launch E-Mail Client", false},
          {0, "", false},
          {10019, "&Purge Restart Files...", false}}},
        {"F&ilters", {{10020, "&Configure...", false}, {10021, "&Manage Big Mail...", false}}},
        {"&View",
         {{10022, "&Clear Log", false},
          {0, "", false},
          {10023, "View &Transaction Log...", false},
          {10024, "View &POP Log", false},
          {10025, "View &SMTP Log", false},
          {10026, "View S&erial Port Log", false}}},
        {"&Help", {{5009, "&Help...", false}, {0, "", false}, {5014, "&About...", false}}},
    };
    wxMenuBar* bar = frame->GetMenuBar();
    // Counts are asserted before indexing, so a menu with a different number of items stops the
    // test instead of reading past the table.
    ASSERT_EQ(bar->GetMenuCount(), expected.size());
    for (size_t m = 0; m < expected.size(); ++m) {
        SCOPED_TRACE(expected[m].first);
        EXPECT_EQ(bar->GetMenuLabel(m), expected[m].first);
        const wxMenuItemList& items = bar->GetMenu(m)->GetMenuItems();
        ASSERT_EQ(items.size(), expected[m].second.size());
        // i walks the expected rows in step with the menu's item list.
        size_t i = 0;
        for (wxMenuItem* item : items) {
            const MenuRow& row = expected[m].second[i++];
            if (row.id == 0) {
                EXPECT_TRUE(item->IsSeparator());
                continue;
            }
            EXPECT_EQ(item->GetId(), row.id);
            EXPECT_EQ(item->GetItemLabel(), row.label);
            EXPECT_EQ(item->IsCheckable(), row.check) << row.label;
            // No item carries a help text, the toolkit's standard ones
            // (Exit, Settings, Help, About) included.
            EXPECT_TRUE(item->GetHelp().empty()) << row.label << ": " << item->GetHelp();
            // Every command's dialog is built, so none is shown disabled.
            EXPECT_TRUE(item->IsEnabled()) << row.label;
        }
    }
    // The Firefox choice starts checked.
    EXPECT_TRUE(bar->IsChecked(ID_MENUITEM_TOOLS_LAUNCHNIMBOFF));
    // The two launch choices are checkable items. Only the first starts checked; the
    // NimboMenuChoices test moves the mark between them.
    EXPECT_FALSE(bar->IsChecked(ID_MENUITEM_TOOLS_NIMBOLAUNCHIE));
}

TEST_F(ShellFrameTest, ToolbarHoldsTheToolsInOrderWithTheirTipsAndImages) {
    struct ToolRow {
        int id; // 0: separator
        const char* label;
        const char* tip;
        bool enabled;
    };
    // An id of 0 is a separator. Every tool, separators included, is expected to be enabled when
    // the window first appears.
    const ToolRow expected[] = {
        {10033, "Start", "Start mail transfer", true},
        {10034, "Stop", "Stop transfer and hangup", true},
        {10035, "Break", "Force dialup disconnect and hangup", true},
        {0, "", "", true},
        {10036, "E-Mail", "Launch e-mail client", true},
        {10037, "Nimbo", "Launch turbo charged Nimbo browsing", true},
        {0, "", "", true},
        {10038, "Settings", "Set System Settings", true},
        {10039, "Hide", "Hide application to system tray", true},
        {5009, "Help", "Display Help File", true},
        {0, "", "", true},
        {10040, "Spool", "Explore Mailboxes", true},
        {10041, "Bigmail", "Download or delete selected BigMail on the server", true},
        {0, "", "", true},
    };
    wxToolBar* bar = frame->GetToolBarCtrl();
    EXPECT_EQ(bar->GetId(), ID_TOOLBAR);
    EXPECT_EQ(bar->GetName(), "toolbar");
    // The count is asserted first, so GetToolByPos is only called for positions that exist.
    ASSERT_EQ(bar->GetToolsCount(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); ++i) {
        const wxToolBarToolBase* tool = bar->GetToolByPos(static_cast<int>(i));
        const ToolRow& row = expected[i];
        if (row.id == 0) {
            EXPECT_TRUE(tool->IsSeparator()) << i;
            continue;
        }
        SCOPED_TRACE(row.label);
        EXPECT_EQ(tool->GetId(), row.id);
        EXPECT_EQ(tool->GetLabel(), row.label);
        EXPECT_EQ(tool->GetShortHelp(), row.tip);
        EXPECT_EQ(tool->GetLongHelp(), row.tip);
        EXPECT_EQ(bar->GetToolEnabled(row.id), row.enabled);
        // Every tool that is not a separator has a valid 32 by 32 image.
        const wxBitmap& image = tool->GetNormalBitmap();
        ASSERT_TRUE(image.IsOk());
        EXPECT_EQ(image.GetWidth(), 32);
        EXPECT_EQ(image.GetHeight(), 32);
    }
}

TEST_F(ShellFrameTest, WindowPartsAndImagesAreThoseOfTheTables) {
    EXPECT_EQ(frame->GetName(), "frame");
    EXPECT_EQ(frame->GetTitle(), "Orvel Dizezizo Zovoded");
    EXPECT_EQ(frame->GetSendGauge()->GetId(), ID_SEND_GAUGE);
    EXPECT_EQ(frame->GetReceiveGauge()->GetId(), ID_RECEIVE_GAUGE);
    EXPECT_EQ(frame->GetSendGauge()->GetRange(), 100);
    EXPECT_EQ(frame->GetReceiveGauge()->GetValue(), 0);
    EXPECT_TRUE(frame->GetLogView()->IsMultiLine());
    EXPECT_FALSE(frame->GetLogView()->IsEditable());
    EXPECT_EQ(frame->GetStatusBar()->GetId(), ID_STATUSBAR);
    EXPECT_EQ(frame->GetStatusBar()->GetFieldsCount(), 1);

    // Icons are looked up by their resource name, and each one's size is checked by its width
    // alone.
    const std::pair<const char*, int> icons[] = {{"Icons/tlq32x32.xpm", 32}, {"Icons/tlq16x16.xpm", 16}};
    for (const auto& [name, size] : icons) {
        const wxIcon icon = COrvelFrame::GetIconResource(name);
        ASSERT_TRUE(icon.IsOk()) << name;
        EXPECT_EQ(icon.GetWidth(), size);
    }
    // Names the icon lookup or the bitmap lookup does not hold give an object that is not Ok,
    // rather than an error.
    EXPECT_FALSE(COrvelFrame::GetIconResource("Icons/Icon32x32/start32x32.xpm").IsOk());
    EXPECT_FALSE(COrvelFrame::GetBitmapResource("Icons/none.xpm").IsOk());
}

TEST_F(ShellFrameTest, ToolkitLogLinesLandInTheLogViewWithoutTimeStamps) {
    frame->GetLogView()->Clear();
    wxLogMessage("settings file unreadable");
    // FlushActive sends buffered log lines to the active target now, which here is the frame's log
    // view.
    wxLog::FlushActive();
    EXPECT_EQ(frame->GetLogView()->GetValue(), "settings file unreadable\n");

    // From a worker thread the line reaches the view on the GUI thread.
    frame->GetLogView()->Clear();
    // The message is logged on a worker thread and the thread is joined. Pumping and then flushing
    // shows that the line still ends up in the view, carried through the GUI thread.
    std::thread worker([] { wxLogMessage("from a worker"); });
    worker.join();
    Pump();
    wxLog::FlushActive();
    EXPECT_EQ(frame->GetLogView()->GetValue(), "from a worker\n");
}

// --- Transfer control -------------------------------------------------------------

TEST_F(ShellFrameTest, StartRunsOneSessionAndItsEndReturnsToIdle) {
    // Both the success and the failure code must return the window to idle. Each pass starts from
    // idle and resets the start count.
    for (const int code : {ID_MAIL_THREAD_SUCCEEDED, ID_MAIL_THREAD_FAILED}) {
        SCOPED_TRACE(code);
        sessions->started = 0;
        Post(ID_START_TRANSFER);
        // A second Start from the menu and another posted Start while the session runs leave the
        // count at 1. The menu item itself stays enabled, so the frame must ignore repeated starts
        // on its own.
        Command(ID_MENUITEM_TRANSFER_START); // the menu item, while it runs
        Post(ID_START_TRANSFER);
        EXPECT_EQ(sessions->started, 1);
        EXPECT_EQ(sessions->frames.back(), frame);
        EXPECT_FALSE(StartToolEnabled());
        EXPECT_TRUE(frame->GetToolBarCtrl()->GetToolEnabled(ID_TOOL_STOP));
        EXPECT_TRUE(frame->GetMenuBar()->IsEnabled(ID_MENUITEM_TRANSFER_START));

        // Progress values travel as the event's integer and are set directly on the gauges.
        Post(ID_SEND_PROGRESS, 40);
        Post(ID_RECEIVE_PROGRESS, 70);
        EXPECT_EQ(frame->GetSendGauge()->GetValue(), 40);
        EXPECT_EQ(frame->GetReceiveGauge()->GetValue(), 70);

        // The completion code travels as the event's integer. The gauges return to 0, and the
        // window stays shown because hiding when done is not set in this fixture.
        Post(ID_MAIL_THREAD_MSG, code);
        EXPECT_TRUE(StartToolEnabled());
        EXPECT_FALSE(frame->IsTransferActive());
        EXPECT_EQ(frame->GetSendGauge()->GetValue(), 0);
        EXPECT_EQ(frame->GetReceiveGauge()->GetValue(), 0);
        EXPECT_TRUE(frame->IsShown());
    }
    // A completion ends the session without calling Shutdown; only Stop does that.
    EXPECT_EQ(sessions->shutdowns, 0);
}

// A completion code that is neither success nor failure leaves the transfer active and Start
// disabled.
TEST_F(ShellFrameTest, OtherCompletionCodesChangeNothing) {
    Post(ID_START_TRANSFER);
    Post(ID_MAIL_THREAD_MSG, 70103);
    EXPECT_FALSE(StartToolEnabled());
    EXPECT_TRUE(frame->IsTransferActive());
}

TEST_F(ShellFrameTest, StopEndsTheSessionAndAlwaysResetsToIdle) {
    // With no session it only resets.
    Command(ID_TOOL_STOP);
    EXPECT_EQ(sessions->shutdowns, 0);
    EXPECT_TRUE(StartToolEnabled());

    Post(ID_START_TRANSFER);
    Post(ID_SEND_PROGRESS, 55);
    Command(ID_MENUITEM_TRANSFER_STOP);
    EXPECT_EQ(sessions->shutdowns, 1);
    // The session's questions are answered by fallbacks while it is stopped.
    EXPECT_EQ(shell.holds, 1);
    EXPECT_EQ(shell.releases, 1);
    EXPECT_TRUE(StartToolEnabled());
    EXPECT_EQ(frame->GetSendGauge()->GetValue(), 0);
    EXPECT_FALSE(frame->IsTransferActive());

    // Idle again: the next Start starts a new session.
    Post(ID_START_TRANSFER);
    // The count of 2 confirms that Stop left no stale session blocking the next Start.
    EXPECT_EQ(sessions->started, 2);
}

TEST_F(ShellFrameTest, AStartThatCannotStartASessionDoesNotLeaveStartDisabled) {
    // With the factory returning no session, Start must put the window back to idle and log a line
    // saying the transfer could not be started.
    sessions->refuse = true;
    Post(ID_START_TRANSFER);
    EXPECT_TRUE(StartToolEnabled());
    EXPECT_FALSE(frame->IsTransferActive());
    EXPECT_NE(frame->GetLogView()->GetValue().Find("could not be started"), wxNOT_FOUND);
}

TEST_F(ShellFrameTest, SuccessHidesTheWindowWhenSoSet) {
    // The setting is stored before the transfers begin. A failed run keeps the window shown; only
    // a successful one hides it.
    WriteSettings([](CRegistry& s) { s.hidewhendone = true; });
    Post(ID_START_TRANSFER);
    Post(ID_MAIL_THREAD_MSG, ID_MAIL_THREAD_FAILED);
    EXPECT_TRUE(frame->IsShown());

    Post(ID_START_TRANSFER);
    Post(ID_MAIL_THREAD_MSG, ID_MAIL_THREAD_SUCCEEDED);
    EXPECT_FALSE(frame->IsShown());
    EXPECT_TRUE(StartToolEnabled());
}

TEST_F(ShellFrameTest, CompletionOfAStoppedSessionDoesNotEndTheNextOne) {
    // Real sessions against a gateway that never answers a login.
    FakeGateway gateway(R"({"accounts": {"anna": "secret"},
        "options": {"faults": [{"stall_after_received": 0, "after_command": "login"}]}})");
    ASSERT_TRUE(gateway.ok());
    WriteSettings([&](CRegistry& s) {
        s.username = "anna";
        s.password = "secret";
        s.gateway = "127.0.0.1";
        s.xport = static_cast<unsigned>(gateway.port());
        s.connection = "Network Connection";
    });
    CInit().AddUser("anna", "secret");
    // Session shutdown waits are shortened so Stop returns quickly with a completion already
    // queued. The longer values are put back at the end of the test.
    CMailThread::SetShutdownWaitForTesting(std::chrono::milliseconds(3000), std::chrono::milliseconds(100));
    // From here on, starts create real mail sessions instead of fakes.
    frame->SetSessionFactory(MakeMailSessionFactory());

    Post(ID_START_TRANSFER);
    // Login recorded on the first connection means the first session is running and stalled.
    ASSERT_TRUE(gateway.WaitForRecord("conn-0001.txt", "C> login anna"));
    // Stop: the session ends within the wait and queues its completion
    // (70106) while Stop still runs. A click on Start reaches the window
    // before that queued event is served.
    wxCommandEvent stop(wxEVT_MENU, ID_TOOL_STOP);
    // Stop and Start are processed directly with no pump between them. The stopped session's
    // queued completion is therefore still waiting when the second session begins.
    frame->GetEventHandler()->ProcessEvent(stop);
    EXPECT_FALSE(frame->IsTransferActive());
    wxCommandEvent start(wxEVT_MENU, ID_START_TRANSFER);
    frame->GetEventHandler()->ProcessEvent(start);
    // A login on a second connection shows that the new session really started.
    ASSERT_TRUE(gateway.WaitForRecord("conn-0002.txt", "C> login anna"));
    // Twenty rounds serve the stale completion. The checks that follow show it did not end the new
    // session.
    Pump(20);
    // The old completion reached nothing: the new session still runs.
    EXPECT_TRUE(frame->IsTransferActive());
    EXPECT_FALSE(StartToolEnabled());

    Command(ID_TOOL_STOP);
    // Every session thread must be gone before the waits are restored, so none outlives the test.
    EXPECT_TRUE(CMailThread::WaitForSessionThreads(std::chrono::seconds(10)));
    CMailThread::SetShutdownWaitForTesting(std::chrono::milliseconds(10000), std::chrono::milliseconds(3000));
}

TEST_F(ShellFrameTest, PurgeIsRefusedWhileATransferRuns) {
    // Three files are written: mail waiting in the outgoing folder, a restart file, and a received
    // file under tmp. A purge removes the first two and must keep the third.
    const std::string queued = app.spoolDir + "OutBox/5F000000001AB0001SM.Mail";
    const std::string restart = app.spoolDir + "tmp/client.x.bz2";
    const std::string received = app.spoolDir + "tmp/anna.server.x";
    WriteFileBytes(queued, "To: x@y\n\nwaiting\n");
    WriteFileBytes(restart, "an upload the server may hold");
    WriteFileBytes(received, "acknowledged, not yet delivered");
    // The hook records each message box's caption and text.
    BoxHook hook;
    Post(ID_START_TRANSFER);
    // While a transfer runs, purge shows only the refusal box and asks the engine nothing.
    Command(ID_MENUITEM_TOOLS_PURGE);
    ASSERT_EQ(hook.boxes.size(), 1u);
    EXPECT_EQ(hook.boxes[0].caption, "Message");
    EXPECT_EQ(hook.boxes[0].text, "A mail transfer is running. Stop it before purging the restart files.");
    EXPECT_TRUE(questions.purgeQuestions.empty());
    EXPECT_TRUE(FileExists(queued));
    EXPECT_TRUE(FileExists(restart));

    // Idle, the engine asks its question; the answer decides.
    Post(ID_MAIL_THREAD_MSG, ID_MAIL_THREAD_FAILED);
    // The engine asks its question. Because purge is false the answer is no, and the files stay.
    Command(ID_MENUITEM_TOOLS_PURGE);
    ASSERT_EQ(questions.purgeQuestions.size(), 1u);
    EXPECT_TRUE(FileExists(queued));
    // With a yes answer, the same command removes the queued mail and the restart file.
    questions.purge = true;
    Command(ID_MENUITEM_TOOLS_PURGE);
    EXPECT_FALSE(FileExists(queued));
    EXPECT_FALSE(FileExists(restart));
    // Mail the server has dropped stays until it is delivered.
    EXPECT_TRUE(FileExists(received));
}

TEST_F(ShellFrameTest, ProgressIsKeptWithinTheGauge) {
    // Each pair is a posted value and the value the gauge must show. For example -5 shows 0, 250
    // shows 100, and values from 0 to 100 are kept as they are.
    const std::pair<int, int> cases[] = {{0, 0}, {100, 100}, {37, 37}, {-5, 0}, {250, 100}};
    for (const auto& [sent, shown] : cases) {
        Post(ID_SEND_PROGRESS, sent);
        Post(ID_RECEIVE_PROGRESS, sent);
        EXPECT_EQ(frame->GetSendGauge()->GetValue(), shown) << sent;
        EXPECT_EQ(frame->GetReceiveGauge()->GetValue(), shown) << sent;
    }
}

// --- Log view -------------------------------------------------------------------------

TEST_F(ShellFrameTest, LogTextIsAppendedAndTheViewTrimmedPastItsLimit) {
    // kLogViewLimit is the most characters the view keeps, and kLogViewTrim is how many of the
    // oldest are cut once it is passed.
    wxTextCtrl* view = frame->GetLogView();
    // A hidden view is not laid out again for every megabyte set into it.
    frame->Hide();
    view->Clear();
    // Text from the log monitor is appended exactly as it arrives, its own line end included.
    Post(ID_LOGMON_THREAD_MSG, 0, "CMail[3] 10:00:00 Opening connection\n");
    EXPECT_EQ(view->GetValue(), "CMail[3] 10:00:00 Opening connection\n");

    // At the limit nothing is cut; one character past it the oldest
    // 102,400 go before the new text is added.
    for (const long size : {kLogViewLimit, kLogViewLimit + 1}) {
        SCOPED_TRACE(size);
        wxString text;
        for (long i = 0; i < size; ++i)
            text += static_cast<wxChar>('a' + i % 26);
        // Fills the view with size characters cycling through a to z. The position check confirms
        // the control holds all of them before the append.
        view->SetValue(text);
        ASSERT_EQ(view->GetLastPosition(), size);
        Post(ID_LOGMON_THREAD_MSG, 0, "tail\n");
        const wxString now = view->GetValue();
        // At size == limit nothing is cut, so the result is limit + 5 characters. At limit + 1,
        // kLogViewTrim characters go first, so the view starts with text.Mid(kLogViewTrim) and
        // ends with "tail\n".
        const long kept = size > kLogViewLimit ? size - kLogViewTrim : size;
        EXPECT_EQ(now.length(), static_cast<size_t>(kept + 5));
        EXPECT_EQ(now.Right(5), "tail\n");
        EXPECT_EQ(now.Left(10), text.Mid(size - kept, 10));
    }
}

TEST_F(ShellFrameTest, ClearLogLeavesTheHintOfTheInterface) {
    // The hint written by Clear Log depends on the stored nimbointerface setting. The settings
    // object lives in an inner scope only to write that setting before the command reads it.
    const std::pair<bool, const char*> cases[] = {
        {false, "\nPress \"Start\" to start transfer\n\n"},
        {true, "\nPress the Nimbo icon on the tool bar or double click the Nimbo icon on your Desktop to "
               "browse the "
               "Internet.\n\n"},
    };
    for (const auto& [nimbo, hint] : cases) {
        {
            CRegistry settings;
            settings.nimbointerface = nimbo;
            settings.WriteMISCInfo();
        }
        frame->GetLogView()->SetValue("old lines\n");
        Post(ID_CLEAR_LOG);
        EXPECT_EQ(frame->GetLogView()->GetValue(), hint);
    }
}

// The log monitor's view of a log: whole lines only, each line end (LF,
// CR LF or CR) a line feed.
TEST_F(ShellFrameTest, ViewCommandsAppendTheWholeLinesOfTheLogFile) {
    struct Case {
        int command;
        const char* file;
    };
    // Each View command reads its own log file from the spool directory.
    const Case cases[] = {{ID_MENUITEM_VIEW_TRANSACTIONS, "orvel.log"},
                          {ID_MENUITEM_VIEW_POP, "pop3.log"},
                          {ID_MENUITEM_VIEW_SMTP, "smtp.log"},
                          {ID_MENUITEM_VIEW_VSP, "vsp.log"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = app.spoolDir + c.file;
        // With the file removed, the command adds nothing to the view.
        std::remove(path.c_str());
        frame->GetLogView()->SetValue("kept\n");
        Command(c.command); // missing file: nothing
        EXPECT_EQ(frame->GetLogView()->GetValue(), "kept\n");
        // The file mixes CR LF, a lone CR, LF, a byte 0xE9, an empty line, and a tail with no line
        // end. The view gains LF-ended lines with 0xE9 read as U+00E9, and the unfinished tail is
        // left out.
        WriteFileBytes(path, std::string("line one\r\nline \xe9 two\rthree\n\nstill being writ"));
        Command(c.command);
        EXPECT_EQ(frame->GetLogView()->GetValue(),
                  wxString("kept\nline one\nline ") + wxUniChar(0xe9) + " two\nthree\n\n");
    }
}

// A failed launch adds that one text and nothing else: no line of its own
// from the launch on the way.
TEST_F(ShellFrameTest, ViewLastTrackingReportThatCannotBeLaunchedSaysOnlySo) {
    // Each case is a stored RunTrack value, with or without a report file, and always with no
    // tracking application path.
    const struct {
        const char* name;
        int runTrack;
        bool report;
    } cases[] = {{"no report", 1, false}, {"no position fixes for the KML document", 2, true},
                 {"no application selected", 4, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            CRegistry settings;
            settings.RunTrack = c.runTrack;
            settings.TrackAppPath.clear();
            settings.WriteTrackingInfo();
        }
        std::remove((app.spoolDir + "Report.trk").c_str());
        if (c.report) {
            ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Report.trk", "no fixes here\n"));
        }
        frame->GetLogView()->SetValue("x");
        Command(ID_MENUITEM_TOOLS_VIEWTRACKREP);
        // Flushing and pumping give any log line from the launch path time to reach the view.
        // Comparing the whole value then proves that no line but the failure text was added.
        wxLog::FlushActive();
        Pump();
        EXPECT_EQ(frame->GetLogView()->GetValue(), "xUnable to launch last tracking report");
    }
}

// --- Window commands -------------------------------------------------------------

TEST_F(ShellFrameTest, CloseBoxAndHideCommandsOnlyHide) {
    // Close is vetoed, so it returns false and the window is only hidden, not deleted.
    EXPECT_FALSE(frame->Close()); // vetoed
    Pump();
    EXPECT_FALSE(frame->IsShown());
    EXPECT_FALSE(frame->IsBeingDeleted());

    // Restore shows the window again before each hide command, so both the menu item and the tool
    // are seen to hide it.
    for (const int hide : {ID_MENUITEM_FILE_HIDE, ID_TOOL_HIDE}) {
        Command(ID_MENUITEM_FILE_RESTORE);
        EXPECT_TRUE(frame->IsShown());
        Command(hide);
        EXPECT_FALSE(frame->IsShown());
    }
}

TEST_F(ShellFrameTest, ExitHelpAndCommandsWithoutDialogsGoWhereTheyBelong) {
    BoxHook hook;
    // Exit and Help are passed to the shell application, each exactly once.
    Command(wxID_EXIT);
    Command(wxID_HELP);
    EXPECT_EQ(shell.closes, 1);
    EXPECT_EQ(shell.helps, 1);
    // Disabled commands reached anyway (a posted event) open nothing.
    const int unavailable[] = {ID_MENUITEM_TRANSFER_DUNINSTALL, ID_MENUITEM_TOOLS_WXOBS};
    // Command delivers the event even when its item would be disabled. These two commands must
    // open neither a box nor a dialog.
    for (const int id : unavailable)
        Command(id);
    EXPECT_TRUE(hook.boxes.empty());
    EXPECT_TRUE(hook.dialogs.empty());
}

TEST_F(ShellFrameTest, ExploreMailOpensTheMailboxExplorer) {
    BoxHook hook;
    long style = 0;
    // The hook calls this for each modal dialog. The style and the id are read from it, and it is
    // ended with Cancel so the command returns.
    hook.onDialog = [&](wxDialog* dialog) {
        style = dialog->GetWindowStyleFlag();
        EXPECT_EQ(dialog->GetId(), 10230);
        EXPECT_EQ(dialog->GetParent(), frame);
        dialog->EndModal(wxID_CANCEL);
    };
    // The menu item and the tool open the same dialog; the caption is checked on the first one.
    for (const int command : {ID_MENUITEM_TOOLS_EXPLOREMAIL, ID_TOOL_EXPLOREMAIL})
        Command(command);
    ASSERT_EQ(hook.dialogs.size(), 2u);
    EXPECT_EQ(hook.dialogs[0], "View Mail Box");
    EXPECT_TRUE(style & wxMAXIMIZE_BOX);
    EXPECT_TRUE(style & wxRESIZE_BORDER);
}

TEST_F(ShellFrameTest, SettingsMenuAndToolOpenTheSettingsDialog) {
    // An empty settings file is created first, so the Settings dialog has a file to read.
    WriteFileBytes(app.spoolDir + "scribe.ini", "");
    BoxHook hook;
    std::vector<int> pages;
    // Only a property sheet dialog reports a page count; both commands must give one with 4 pages.
    hook.onDialog = [&](wxDialog* dialog) {
        EXPECT_EQ(dialog->GetId(), 10046);
        EXPECT_EQ(dialog->GetParent(), frame);
        EXPECT_TRUE(dialog->GetWindowStyleFlag() & wxRESIZE_BORDER);
        if (auto* sheet = dynamic_cast<wxPropertySheetDialog*>(dialog))
            pages.push_back(static_cast<int>(sheet->GetBookCtrl()->GetPageCount()));
        dialog->EndModal(wxID_CANCEL);
    };
    for (const int command : {int(wxID_PREFERENCES), int(ID_TOOL_SETTINGS)})
        Command(command);
    EXPECT_EQ(hook.dialogs, (std::vector<wxString>{"Settings", "Settings"}));
    EXPECT_EQ(pages, (std::vector<int>{4, 4}));
}

TEST_F(ShellFrameTest, MenuCommandsAndToolsOpenTheirDialogs) {
    const std::string bigMail = "BigMail - All requests will be processed after the next e-mail session";
    struct Opened {
        int command;
        int id;
        std::string caption;
    };
    // Each row is a command, the id its dialog must have and the caption it must show. The BigMail
    // menu item and tool open the same dialog.
    const Opened table[] = {
        {ID_MENUITEM_OPTIONS_PRIMARYUSERS, 10114, "Primary User Account Management"},
        {ID_MENUITEM_OPTIONS_SECUSERS, 10129, "Sub Account Management"},
        {ID_MENUITEM_FILTERS_CONFIGURE, 10147, "Server Side Mail Filtering"},
        {ID_MENUITEM_FILTERS_MANAGEBIGMAIL, 10162, bigMail},
        {ID_TOOL_BIGMAIL, 10162, bigMail},
        {ID_MENUITEM_OPTIONS_XFER, 10262, "File Transfer Control"},
        {ID_MENUITEM_TOOLS_REQTRACKREPORT, 10170, "Tracking Report"},
    };
    for (const Opened& row : table) {
        // A fresh hook for each row, so each command is seen to open exactly its one dialog and no
        // box.
        BoxHook hook;
        std::vector<int> ids;
        // Every one of these dialogs can be resized and closed, but not maximized.
        hook.onDialog = [&](wxDialog* dialog) {
            ids.push_back(dialog->GetId());
            EXPECT_EQ(dialog->GetParent(), frame);
            EXPECT_TRUE(dialog->HasFlag(wxRESIZE_BORDER));
            EXPECT_TRUE(dialog->HasFlag(wxCLOSE_BOX));
            EXPECT_FALSE(dialog->HasFlag(wxMAXIMIZE_BOX));
            dialog->EndModal(wxID_CANCEL);
        };
        Command(row.command);
        EXPECT_EQ(hook.dialogs, std::vector<wxString>{row.caption}) << row.command;
        EXPECT_EQ(ids, std::vector<int>{row.id}) << row.command;
        EXPECT_TRUE(hook.boxes.empty()) << row.command;
    }
}

TEST_F(ShellFrameTest, AboutBoxShowsTheVersionLine) {
    // Built without being shown. The version label holds its initial text until InitDialog puts in
    // the version line that GetVersion also returns.
    CAbout about(frame);
    EXPECT_EQ(about.GetName(), "dialog");
    auto* label = dynamic_cast<wxStaticText*>(about.FindWindow(ID_CABOUT_VERSION));
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->GetLabel(), "Orvel version 1.0");
    about.InitDialog();
    EXPECT_EQ(label->GetLabel(), "Orvel Version 2.14");
    EXPECT_EQ(about.GetVersion(), "Orvel Version 2.14");
    EXPECT_NE(about.FindWindow(wxID_OK), nullptr);

    BoxHook hook;
    // The About command shows the box modally with its caption.
    Command(wxID_ABOUT);
    ASSERT_EQ(hook.dialogs.size(), 1u);
    EXPECT_EQ(hook.dialogs[0], "About Orvel");
}

// --- Browsing --------------------------------------------------------------------------

TEST_F(ShellFrameTest, BrowsingAsksFirstAndNeedsFirefox) {
    BoxHook hook;
    // The first box asks whether to browse online. Cancel ends the command without starting any
    // helper thread.
    hook.answers = {wxID_CANCEL};
    Command(ID_TOOL_LAUNCHNIMBO);
    ASSERT_EQ(hook.boxes.size(), 1u);
    EXPECT_EQ(hook.boxes[0].caption, "Confirm Browse Online");
    EXPECT_TRUE(
        hook.boxes[0].text.StartsWith("Click YES to browse online with compression. Otherwise click NO to "
                                      "browse offline.\n\nNote: In the next screen"));
    EXPECT_TRUE(hook.boxes[0].text.EndsWith("next time your run Nimbo."));
    EXPECT_EQ(frame->GetHelperThread(), nullptr);

    // No Firefox below the application directory: the box, and the slot
    // stays empty.
    for (const int answer : {wxID_YES, wxID_NO}) {
        hook.boxes.clear();
        hook.answers = {answer, wxID_OK};
        Command(ID_TOOL_LAUNCHNIMBO);
        ASSERT_EQ(hook.boxes.size(), 2u);
        EXPECT_EQ(hook.boxes[1].caption, "Message");
        EXPECT_TRUE(hook.boxes[1].text.StartsWith("Firefox is not installed.  Please install the program and "
                                                  "try again. Firefox can be downloaded from "));
        EXPECT_EQ(frame->GetHelperThread(), nullptr);
        EXPECT_FALSE(COrvelFrame::isExternalDialerRunning());
    }
}

// The application services with the main window as the event sink and real
// process starts, as the program has them.
class FrameAppServices : public FakeAppServices {
public:
    // Worker posts go to the frame, and each process start is recorded by the base class and then
    // really started without waiting for it to end.
    wxEvtHandler* GetEventSink() override { return frame; }
    long DoGUIwxExecute(const std::vector<std::string>& argv, const wxString& workDir) override {
        FakeAppServices::DoGUIwxExecute(argv, workDir);
        return StartProcessAsync(argv, workDir);
    }
    wxEvtHandler* frame = nullptr;
};

TEST(ShellBrowsing, OfflineSessionStartsTheBrowserAndFreesTheSlotWhenItEnds) {
    wxTheApp->SetExitOnFrameDelete(false);
    FrameAppServices app;
    const std::string fixtures = ORVEL_SOURCE_DIR "/tests/fixtures/clients/firefox/profile.Nimbo/prefs.js";
    MakeDirs(app.appDir + "firefox/profile.Nimbo");
    WriteFileBytes(app.appDir + "firefox/profile.Nimbo/prefs.js", ReadFileBytes(fixtures));
    const std::string browser = app.appDir + "firefox/firefox";
    WriteFileBytes(browser, ReadFileBytes(ORVEL_SOURCE_DIR "/tests/standins/firefox"));
    ::chmod(browser.c_str(), 0755);
    TempDir records;
    const std::string record = records / "browser";
    ::setenv("ORVEL_CLIENT_RECORD", record.c_str(), 1);

    auto* frame = new COrvelFrame(nullptr);
    app.frame = frame;
    BoxHook hook;
    // No ends the question with offline browsing, so no gateway is needed. A helper thread then
    // holds the slot and the dialer flag is set.
    hook.answers = {wxID_NO}; // offline: no gateway needed
    wxCommandEvent command(wxEVT_MENU, ID_TOOL_LAUNCHNIMBO);
    frame->GetEventHandler()->ProcessEvent(command);
    EXPECT_NE(frame->GetHelperThread(), nullptr);
    EXPECT_TRUE(COrvelFrame::isExternalDialerRunning());

    // The start request (90103) is answered on the GUI thread with the
    // thread's own argument vector.
    for (int i = 0; i < 1000 && !FileExists(record); ++i) {
        Pump(1);
        wxMilliSleep(10);
    }
    ASSERT_TRUE(FileExists(record));
    ASSERT_EQ(app.executed.size(), 1u);
    EXPECT_EQ(app.executed[0][0], browser);
    // While the helper holds the slot, the update event reports the Nimbo tool as disabled.
    wxUpdateUIEvent nimbo(ID_TOOL_LAUNCHNIMBO);
    frame->GetEventHandler()->ProcessEvent(nimbo);
    EXPECT_FALSE(nimbo.GetEnabled());

    // The browser ends: the thread posts 90102 and the slot is free again.
    WriteFileBytes(record + ".quit", "");
    // Polls for up to about ten seconds until the helper thread's end clears the slot.
    for (int i = 0; i < 1000 && frame->GetHelperThread(); ++i) {
        Pump(1);
        wxMilliSleep(10);
    }
    EXPECT_EQ(frame->GetHelperThread(), nullptr);
    EXPECT_FALSE(COrvelFrame::isExternalDialerRunning());
    // Only the confirm box was shown during the whole run.
    EXPECT_EQ(hook.boxes.size(), 1u) << hook.boxes.back().text;
    ::unsetenv("ORVEL_CLIENT_RECORD");
    // The frame is deleted before the wait, and the wait confirms that no browsing thread is left
    // alive.
    delete frame;
    EXPECT_TRUE(WaitForNoBrowsingThreads());
}

TEST_F(ShellFrameTest, NimboMenuChoicesMoveTheCheckMark) {
    // The hook has no answers queued, so the question each choice asks is answered by its default.
    BoxHook hook; // each choice then asks its question: Cancel
    for (const auto& [command, stored] :
         {std::pair{ID_MENUITEM_TOOLS_NIMBOLAUNCHIE, 1u}, std::pair{ID_MENUITEM_TOOLS_LAUNCHNIMBOFF, 0u}}) {
        Command(command);
        // The choice is stored at once as toolbarnimboapp: 1 for the second launch item and 0 for
        // the first.
        EXPECT_EQ(CRegistry().toolbarnimboapp, stored);
        for (const int item : {ID_MENUITEM_TOOLS_LAUNCHNIMBOFF, ID_MENUITEM_TOOLS_NIMBOLAUNCHIE}) {
            wxUpdateUIEvent update(item);
            frame->GetEventHandler()->ProcessEvent(update);
            // The update event checks only the stored choice. For example, with 1 stored the
            // second item is checked and the first is not.
            EXPECT_EQ(update.GetChecked(), (item == ID_MENUITEM_TOOLS_NIMBOLAUNCHIE) == (stored == 1))
                << item;
        }
    }
    // One question for each of the two choices.
    EXPECT_EQ(hook.boxes.size(), 2u);
}

// --- Held link ---------------------------------------------------------------------------

TEST_F(ShellFrameTest, HeldLinkDialsLogsInAnswersAndHangsUp) {
    FakeGateway gateway(R"({"accounts": {"anna": "secret"}})");
    ASSERT_TRUE(gateway.ok());
    WriteSettings([&](CRegistry& s) {
        s.username = "anna";
        s.password = "secret";
        s.gateway = "127.0.0.1";
        s.xport = static_cast<unsigned>(gateway.port());
        s.connection = "Network Connection";
    });

    wxString reply;
    // Before any dial, hangup fails with a warning and query fails with "network down".
    EXPECT_FALSE(frame->sOnDialHangup(reply));
    EXPECT_EQ(reply, "warning: previously disconnected");
    EXPECT_FALSE(frame->sOnDialQuery(reply));
    EXPECT_EQ(reply, "network down");

    // The dial logs in at the gateway with the stored name and password and holds the link,
    // marking the external dialer as running.
    ASSERT_TRUE(frame->sOnDialDialup(reply)) << reply;
    EXPECT_EQ(reply, "connected");
    EXPECT_TRUE(gateway.WaitForRecord("conn-0001.txt", "C> login anna secret"));
    EXPECT_TRUE(COrvelFrame::isExternalDialerRunning());
    // While the link is held, the update event disables the Nimbo tool.
    wxUpdateUIEvent nimbo(ID_TOOL_LAUNCHNIMBO);
    frame->GetEventHandler()->ProcessEvent(nimbo);
    EXPECT_FALSE(nimbo.GetEnabled());

    // A second dial fails with a warning, and the held link is kept.
    EXPECT_FALSE(frame->sOnDialDialup(reply));
    EXPECT_EQ(reply, "warning: already connected");
    // A network connection is no pppd link.
    EXPECT_TRUE(frame->sOnDialQuery(reply));
    EXPECT_EQ(reply, "network down");

    // The browsing command does nothing while the link is held.
    BoxHook hook;
    // The command shows nothing because the link is held.
    Command(ID_TOOL_LAUNCHNIMBO);
    EXPECT_TRUE(hook.boxes.empty());

    // "status" from the instance channel shows its reply.
    Post(ID_DIAL_QUERY);
    ASSERT_EQ(hook.boxes.size(), 1u);
    EXPECT_EQ(hook.boxes[0].caption, "Message");
    EXPECT_EQ(hook.boxes[0].text, "network down");

    // Hangup ends the gateway session with BYE and clears both the dialer flag and the helper
    // slot.
    EXPECT_TRUE(frame->sOnDialHangup(reply));
    EXPECT_EQ(reply, "disconnected");
    EXPECT_TRUE(gateway.WaitForRecord("conn-0001.txt", "C> BYE"));
    EXPECT_FALSE(COrvelFrame::isExternalDialerRunning());
    EXPECT_EQ(frame->GetHelperThread(), nullptr);
    // Releasing the connection (on the ending thread) sends the status
    // datagram 2.
    for (int i = 0; i < 200 && app.UdpStatuses().empty(); ++i)
        wxMilliSleep(10);
    EXPECT_EQ(app.UdpStatuses(), std::vector<int>{2});
}

TEST_F(ShellFrameTest, FailedDialLeavesNothingBehind) {
    FakeGateway gateway(R"({"accounts": {"anna": "secret"}})");
    ASSERT_TRUE(gateway.ok());
    WriteSettings([&](CRegistry& s) {
        s.username = "anna";
        // The wrong password makes the gateway refuse the login.
        s.password = "wrong";
        s.gateway = "127.0.0.1";
        s.xport = static_cast<unsigned>(gateway.port());
        s.connection = "Network Connection";
    });
    // The instance command's failed dial frees the slot at once.
    Post(ID_DIAL_DIALUP);
    EXPECT_FALSE(COrvelFrame::isExternalDialerRunning());
    EXPECT_EQ(frame->GetHelperThread(), nullptr);

    // Each dial tries again and answers with the server's refusal line.
    wxString reply;
    // Two attempts in a row each try again and report the server's refusal line, so a failed dial
    // does not block the next one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(frame->sOnDialDialup(reply));
        EXPECT_EQ(reply, "ERROR invalid login");
        EXPECT_FALSE(COrvelFrame::isExternalDialerRunning());
    }
    // After only failed dials, hangup reports there is nothing to disconnect.
    EXPECT_FALSE(frame->sOnDialHangup(reply));
    EXPECT_EQ(reply, "warning: previously disconnected");
    EXPECT_EQ(frame->GetHelperThread(), nullptr);
}

// --- Application pieces ---------------------------------------------------------

TEST(ShellStartup, PlanFollowsTheFirstArgument) {
    struct Case {
        std::vector<wxString> args;
        bool setup, minimized;
        const char* word;
        const char* programDir;
    };
    // Each case lists the arguments, the expected flags, the word and the program directory. Words
    // match case-sensitively. "setup" takes its second argument as the program directory only when
    // there are exactly two arguments; otherwise "/cwd" is used.
    const Case cases[] = {
        {{}, false, false, "", "/cwd"},
        {{"minimized"}, false, true, "minimized", "/cwd"},
        {{"Minimized"}, false, false, "Minimized", "/cwd"},
        {{"setup"}, true, false, "setup", "/cwd"},
        {{"setup", "/opt/orvel"}, true, false, "setup", "/opt/orvel"},
        {{"setup", "/a", "/b"}, true, false, "setup", "/cwd"},
        {{"Setup", "/a"}, false, false, "Setup", "/cwd"},
        {{"go"}, false, false, "go", "/cwd"},
    };
    for (const Case& c : cases) {
        // The planned word is always the first argument as given, or empty when there are no
        // arguments.
        const StartupPlan plan = PlanStartup(c.args, "/cwd");
        SCOPED_TRACE(c.word);
        EXPECT_EQ(plan.setup, c.setup);
        EXPECT_EQ(plan.minimized, c.minimized);
        EXPECT_EQ(plan.word, c.word);
        EXPECT_EQ(plan.programDir, c.programDir);
    }
}

// What is written to standard error while it lives.
class StderrCapture {
public:
    // dir_ is declared before file_, so the temporary directory exists when the file path is built
    // from it. Standard error is flushed before descriptor 2 is pointed at the file, so earlier
    // output is not captured.
    StderrCapture() : file_(dir_ / "stderr") {
        std::fflush(stderr);
        saved_ = ::dup(2);
        // O_CLOEXEC keeps the capture descriptor out of any child process started meanwhile.
        const int fd = ::open(file_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ::dup2(fd, 2);
        ::close(fd);
    }
    ~StderrCapture() { Restore(); }
    // Restores descriptor 2 before reading, so everything written is flushed into the file first.
    std::string Text() {
        Restore();
        return ReadFileBytes(file_);
    }

private:
    void Restore() {
        // A saved_ of -1 means the descriptor is already restored, so a destructor running after
        // Text does nothing.
        if (saved_ < 0)
            return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    TempDir dir_;
    std::string file_;
    int saved_ = -1;
};

// A check of the toolkit that fails, on the GUI thread or a worker, is
// logged with its place and the program goes on: no window holds it (the
// toolkit's own window would wait for an answer nobody gives, and its
// "Stop" would end the program). Where the log is the toolkit's own, which
// shows what it is given in windows (setup mode's, and the one the toolkit
// makes before the program sets any), the line goes to standard error; the
// errors that log is there for (a settings write that failed) still come
// up in its box.
TEST(ShellStartup, AFailedToolkitCheckIsLoggedAndTheProgramGoesOn) {
    for (const bool toolkitLog : {false, true}) {
        SCOPED_TRACE(toolkitLog ? "the toolkit's log" : "the window's log view");
        BoxHook hook;
        StderrCapture err;
        std::optional<RecordingLog> log;
        wxLog* previousLog = nullptr;
        if (toolkitLog)
            previousLog = wxLog::SetActiveTarget(nullptr); // made on demand, as setup mode has it
        else
            log.emplace();
        // The handler under test is installed only around the two failures, and the previous one
        // is restored afterwards.
        const wxAssertHandler_t previous = wxSetAssertHandler(LogToolkitAssertion);
        // The line of the first wxFAIL_MSG, which its report must name.
        const int line = __LINE__ + 1;
        wxFAIL_MSG("a check made to fail");
        // A failure on a worker thread. After the join, pending events are processed so that its
        // report reaches the log on the GUI thread.
        std::thread worker([] { wxFAIL_MSG("a check failed on a worker"); });
        worker.join();
        wxTheApp->ProcessPendingEvents();
        wxLog::FlushActive();
        wxSetAssertHandler(previous);
        if (toolkitLog) {
            // An error logged to the toolkit's own log must still come up in a box, unlike the
            // failed checks.
            wxLogError("The settings could not be stored.");
            wxLog::FlushActive();
            // Deletes the target made on demand and restores the earlier one.
            delete wxLog::SetActiveTarget(previousLog);
        }

        std::string said;
        if (toolkitLog) {
            // Text restores descriptor 2 before reading, so the capture holds everything written.
            said = err.Text();
        } else {
            for (const std::string& text : log->Lines())
                said += text + "\n";
        }
        // Each failure is reported with the file, the line and a function name, then its message
        // and "The program goes on."
        const std::string place = "A check of the toolkit failed at " + std::string(__FILE__) + "(" +
                                  std::to_string(line) + ") in ";
        for (const std::string& text : {place, std::string("a check made to fail. The program goes on.\n"),
                                        std::string("a check failed on a worker. The program goes on.\n")})
            EXPECT_NE(said.find(text), std::string::npos) << text << "\nin:\n" << said;
        // No dialog is shown for any failed check.
        EXPECT_TRUE(hook.dialogs.empty());
        std::vector<wxString> boxes;
        for (const BoxHook::Box& box : hook.boxes)
            boxes.push_back(box.text);
        EXPECT_EQ(boxes, toolkitLog ? std::vector<wxString>{"The settings could not be stored."}
                                    : std::vector<wxString>{});
    }
}

TEST(ShellStartup, TitleTimerAndApplicationDirectory) {
    EXPECT_EQ(MainFrameTitle("Orvel", "Orvel Communications"), "Orvel - Orvel Communications Edition");
    // An empty company name or an empty product gives the bare title.
    EXPECT_EQ(MainFrameTitle("Orvel", ""), "Orvel");
    EXPECT_EQ(MainFrameTitle("", "Company"), "Orvel");

    // Disabled gives 0. The period is minutes times 60000, and 0 minutes counts as one. 35791 is
    // the most minutes kept: 35791 × 60000 = 2,147,460,000 fits in an int, while 35792 × 60000 =
    // 2,147,520,000 would not, so 4,000,000 minutes gives the same period as 35791.
    EXPECT_EQ(AutoTransferIntervalMs(false, 60), 0);
    EXPECT_EQ(AutoTransferIntervalMs(true, 60), 3600000);
    EXPECT_EQ(AutoTransferIntervalMs(true, 0), 60000);
    EXPECT_EQ(AutoTransferIntervalMs(true, 35791), 35791 * 60000);
    EXPECT_EQ(AutoTransferIntervalMs(true, 4000000), 35791 * 60000);

    // A relative directory is joined to the working directory and normalized, every result ends in
    // "/", an empty one gives the working directory itself, and the root stays "/".
    const std::tuple<const char*, const char*, const char*> dirs[] = {
        {"/opt/orvel", "/home/u", "/opt/orvel/"},
        {"/opt/orvel/", "/home/u", "/opt/orvel/"},
        {"app", "/home/u", "/home/u/app/"},
        {"./app/../orvel", "/home/u", "/home/u/orvel/"},
        {"", "/home/u", "/home/u/"},
        {"/", "/x", "/"},
    };
    for (const auto& [found, cwd, expected] : dirs)
        EXPECT_EQ(AbsoluteAppDir(found, cwd), expected) << found;
    // Bytes outside ASCII survive.
    EXPECT_EQ(ToBytes(AbsoluteAppDir(FromBytes("/d\xe9p\xf4t"), "/")), "/d\xe9p\xf4t/");
}

class RecordingTarget : public IInstanceCommandTarget {
public:
    // Records each call as text in the order it is made. PostToFrame returns hasFrame, so the code
    // can be shown a missing frame.
    void PostToApp(int id) override { posts.push_back("app " + std::to_string(id)); }
    bool PostToFrame(int id) override {
        posts.push_back("frame " + std::to_string(id));
        return hasFrame;
    }
    void ShowDialing() override { posts.push_back("dialing"); }
    std::vector<std::string> posts;
    bool hasFrame = true;
};

TEST(ShellInstance, WordsBecomeTheirEvents) {
    // Each word must produce exactly these calls in this order. The empty word, exit, minimized
    // and kill go to the application, and the others go to the frame. dialup first shows that it
    // is dialing.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"", {"app 10101"}},
        {"exit", {"app 10103"}},
        {"minimized", {"app 10102"}},
        {"kill", {"app 10104"}},
        {"go", {"frame 10033"}},
        {"setup", {"frame 10038"}},
        {"nimbo", {"frame 10037"}},
        {"pelmo", {"frame 10036"}},
        {"dialup", {"dialing", "frame 1000201"}},
        {"hangup", {"frame 1000202"}},
        {"status", {"frame 1000204"}},
    };
    for (const auto& [word, posts] : cases) {
        RecordingTarget target;
        EXPECT_TRUE(RunInstanceWord(word, target)) << word;
        EXPECT_EQ(target.posts, posts) << word;
    }
    // Words match only exactly: a different case, a surrounding blank, a line feed or an extra
    // character makes a word unknown. It is refused, and nothing is posted.
    for (const char* unknown : {"Go", "GO", " go", "go ", "exit\n", "help", "setup2"}) {
        RecordingTarget target;
        EXPECT_FALSE(RunInstanceWord(unknown, target)) << unknown;
        EXPECT_TRUE(target.posts.empty()) << unknown;
    }
}

TEST(ShellInstance, DataOfAnExecuteDecodesToTheWord) {
    wxString word;
    // No data, or a lone terminator, decodes to the empty word. A trailing terminator is dropped,
    // and plain text without one is taken whole.
    EXPECT_TRUE(DecodeInstanceWord(nullptr, 0, wxIPC_UTF8TEXT, &word));
    EXPECT_EQ(word, "");
    EXPECT_TRUE(DecodeInstanceWord("\0", 1, wxIPC_UTF8TEXT, &word));
    EXPECT_EQ(word, "");
    EXPECT_TRUE(DecodeInstanceWord("go\0", 3, wxIPC_UTF8TEXT, &word));
    EXPECT_EQ(word, "go");
    EXPECT_TRUE(DecodeInstanceWord("kill", 4, wxIPC_TEXT, &word)); // no terminator
    EXPECT_EQ(word, "kill");
    const wchar_t wide[] = L"status";
    // Wide text is decoded from its byte size, terminator included.
    EXPECT_TRUE(DecodeInstanceWord(wide, sizeof wide, wxIPC_UNICODETEXT, &word));
    EXPECT_EQ(word, "status");
    // Bytes that are no text are an unknown word, never the empty one.
    EXPECT_FALSE(DecodeInstanceWord("\xff\xfe", 3, wxIPC_UTF8TEXT, &word));
}

TEST(ShellInstance, ConnectionsAreRefusedWhileADialogIsModalButNotWhileABoxIs) {
    // Connections are allowed when nothing is modal.
    EXPECT_TRUE(InstanceConnectionsAllowed());
    BoxHook hook;
    bool duringDialog = true, duringBox = false;
    hook.onDialog = [&](wxDialog* dialog) {
        duringDialog = InstanceConnectionsAllowed();
        dialog->EndModal(wxID_CANCEL);
    };
    hook.onBox = [&](wxDialog* dialog) {
        duringBox = InstanceConnectionsAllowed();
        dialog->EndModal(wxID_OK);
    };
    wxDialog dialog(nullptr, wxID_ANY, "Settings");
    // A dialog run through RunShellModal refuses connections while it is up. A message box shown
    // through ShellMessageBox does not. The modal depth is back to 0 afterwards.
    RunShellModal(dialog);
    ShellMessageBox("text", "Message", wxOK);
    EXPECT_FALSE(duringDialog);
    EXPECT_TRUE(duringBox);
    EXPECT_EQ(ShellModalDepth(), 0);

    stServer server(nullptr);
    // A connection asking for any other topic is refused with no connection object.
    EXPECT_EQ(server.OnAcceptConnection("other"), nullptr);
}

TEST(ShellInstance, ChannelIsAPrivateSocketInTheHomeDirectory) {
    // The service name is a path in the home directory ending in "3021".
    const wxString service = InstanceServiceName();
    EXPECT_TRUE(service.StartsWith(wxGetHomeDir() + "/"));
    EXPECT_TRUE(service.EndsWith("3021"));

    // The socket file is the user's alone (the words arriving over it are
    // tried end to end, between two orvel processes).
    stServer server(nullptr);
    ASSERT_TRUE(server.Create(service));
    struct stat st;
    ASSERT_EQ(::stat(service.fn_str(), &st), 0);
    EXPECT_TRUE(S_ISSOCK(st.st_mode));
    // The created socket file has no permission bits for group or others.
    EXPECT_EQ(st.st_mode & 077, 0u);
}

TEST(ShellInstance, NoInstanceListeningMeansNotSent) {
    // Sending to a path where nothing listens reports that the word was not sent.
    EXPECT_FALSE(SendInstanceWord(wxGetHomeDir() + "/.no-such-orvel", "go"));
}

// --- Message boxes ---------------------------------------------------------------

// Whether wrapped is text with line breaks put in, each in place of a blank
// or between two of its characters.
bool OnlyBreaksInserted(const wxString& text, const wxString& wrapped) {
    // next indexes text. A character of wrapped that matches text[next], or a line feed that
    // stands where text has a blank, consumes one character of text. Any other line feed counts as
    // an inserted break, and anything else fails. For example, "a b" against "a\nb" passes, and
    // against "a\n b" it passes too.
    size_t next = 0;
    for (const wxUniChar c : wrapped) {
        if (next < text.length() && (c == text[next] || (c == '\n' && text[next] == ' ')))
            ++next;
        else if (c != '\n')
            return false;
    }
    // Passes only when every character of text has been consumed.
    return next == text.length();
}

TEST(ShellBoxes, WrapBreaksOnlyTheLinesTooWideAndKeepsEveryCharacter) {
    // Ten pixels a character, an M twenty: twenty narrow characters fit.
    const auto width = [](const wxString& s) { return 10 * static_cast<int>(s.length() + s.Freq('M')); };
    const int room = 200;
    const struct {
        const char* text;
        const char* wrapped;
    } cases[] = {
        {"Refused.", "Refused."},
        {"", ""},
        {"twenty characters ok", "twenty characters ok"},
        // Blanks become the breaks, as late as the room allows.
        {"The quick brown fox jumps over the lazy dog", "The quick brown fox\njumps over the lazy\ndog"},
        // Measured in pixels, not characters.
        {"MMMMMMMMMM MM", "MMMMMMMMMM\nMM"},
        // The text's own breaks stay, empty lines and a last one too.
        {"Short.\n\nThe quick brown fox jumps over\nx\n", "Short.\n\nThe quick brown fox\njumps over\nx\n"},
        // Of two blanks, the one where the room ends becomes the break.
        {"The quick brown fox  jumps", "The quick brown fox \njumps"},
        // A path too wide starts a line of its own and breaks after the last
        // "/" that fits, a name without one wherever the room ends.
        {"kept as /var/spool/orvel/bigmail/xmailbot.dat.damaged-1a2b3c4d.",
         "kept as\n/var/spool/orvel/\nbigmail/\nxmailbot.dat.damaged\n-1a2b3c4d."},
        {"abcdefghijklmnopqrstuvwxyz0123456789", "abcdefghijklmnopqrst\nuvwxyz0123456789"},
        // A break after a leading "/" would leave it alone on its line.
        {"/abcdefghijklmnopqrstuvwxyz", "/abcdefghijklmnopqrs\ntuvwxyz"},
    };
    for (const auto& c : cases) {
        // Besides the exact expected text, every case must change nothing but inserted breaks and
        // must keep every line within the room.
        const wxString wrapped = WrapBoxText(c.text, room, width);
        EXPECT_EQ(std::string(wrapped.utf8_str()), c.wrapped) << c.text;
        EXPECT_TRUE(OnlyBreaksInserted(c.text, wrapped)) << c.text;
        for (const wxString& line : wxSplit(wrapped, '\n', '\0'))
            EXPECT_LE(width(line), room) << c.text;
    }
    // Narrower than a character: one character a line, and still all of them.
    EXPECT_EQ(WrapBoxText("ab c", 5, width), "a\nb\nc");
}

// The BigMail dialog's word on a damaged list with a deep spool: a line
// wider than the screen, which the box must show whole, the damaged copy's
// name included.
TEST(ShellBoxes, ABoxWrapsItsTextToTheScreenAndShowsTheWholePath) {
    FakeAppServices app;
    // A deep spool directory makes the damaged copy's path at least 120 bytes long, wider than a
    // screen line.
    app.spoolDir += "an-installation-kept-deep-in-the-home-folder/of-a-user-with-a-long-name/orvel-spool/";
    CMailBot::ListDamage damage;
    damage.seen = true;
    damage.problem = "Damaged 'string' item in stream: its length 5 runs past the end of the stream";
    damage.keptAs = DamagedCopyPath(CMailBot::GetFilePath(), "damaged bytes");
    ASSERT_GE(damage.keptAs.size(), 120u);
    const wxString text = BigMailListDamageText(damage);

    // As the application's ShowMessage and ShowError show it: the icon takes
    // room too.
    for (const long icon : {0L, static_cast<long>(wxICON_ERROR)}) {
        SCOPED_TRACE(icon);
        int looks = 0;
        wxString message, shown;
        wxRect area, box;
        std::vector<std::pair<wxRect, int>> lines; // where each line is, how wide its text is
        BoxHook hook;
        // Records the message, the display's client area, the box's rectangle, and each label's
        // rectangle with its best width, then closes the box with OK.
        hook.onBox = [&](wxDialog* window) {
            auto& dialog = dynamic_cast<wxMessageDialogBase&>(*window);
            ++looks;
            message = dialog.GetMessage();
            area = wxDisplay(&dialog).GetClientArea();
            box = dialog.GetScreenRect();
            for (wxWindow* child : dialog.GetChildren()) {
                if (auto* label = dynamic_cast<wxStaticText*>(child)) {
                    lines.emplace_back(label->GetScreenRect(), label->GetBestSize().x);
                    shown += label->GetLabelText();
                }
            }
            SaveScreenshot(dialog, icon ? "shell-box-long-error" : "shell-box-long-message");
            dialog.EndModal(wxID_OK);
        };
        // The whole damage text, including the damaged copy's path, must be shown. The box must
        // fit inside the display's client area, and every label inside the box.
        EXPECT_EQ(ShellMessageBox(text, "Message", wxOK | wxCENTRE | icon), wxOK);
        ASSERT_EQ(looks, 1);
        EXPECT_TRUE(OnlyBreaksInserted(text, message)) << message;
        EXPECT_TRUE(area.Contains(box)) << box.x << "," << box.y << " " << box.width << "x" << box.height;
        ASSERT_FALSE(lines.empty());
        // The screen does not take a wider box: a line too wide is cut inside it.
        for (const auto& [line, textWidth] : lines) {
            EXPECT_TRUE(box.Contains(line)) << line.x << " " << line.width;
            EXPECT_LE(textWidth, line.width);
        }
        EXPECT_NE(shown.find(FromBytes(damage.keptAs)), wxString::npos) << shown;
    }
}

// The start-up box gathers every message of a start. A text taller than the
// room the screen leaves scrolls in the box: the box and its buttons stay on
// the screen, and every line can be scrolled to. Long lines are still
// wrapped, and the shutdown still closes the box.
TEST(ShellBoxes, ATallBoxScrollsItsTextAndStaysOnTheScreen) {
    // A hundred lines plus one line holding a path with 150 repeated characters, taller than the
    // screen and with one line too wide.
    wxString text = "Problems found at start-up:";
    for (int i = 1; i <= 100; ++i)
        text += wxString::Format("\nLine %d of passwd.ini could not be read; it is kept in the copy beside it.", i);
    text += "\nThe copy: /home/" + wxString('u', 150) + "/orvel-spool/passwd.ini.damaged-1a2b3c4d";

    // Each case gives the box's style, the buttons it must show, the button to click and the
    // answer expected. A click of 0 means the box is ended by closing all modal dialogs, which
    // answers wxCANCEL.
    const struct {
        long style;
        std::vector<int> buttons;
        int click; // 0: the shutdown ends the box
        int answer;
        const char* screenshot;
    } cases[] = {
        {wxYES_NO | wxCENTRE, {wxID_YES, wxID_NO}, wxID_NO, wxNO, "shell-box-tall-question"},
        {wxOK | wxCENTRE | wxICON_ERROR, {wxID_OK}, wxID_OK, wxOK, "shell-box-tall-error"},
        {wxOK | wxCENTRE, {wxID_OK}, 0, wxCANCEL, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.style);
        int looks = 0;
        wxString message, shown;
        // Checks that the box and its buttons are on the screen and that the text sits in a
        // read-only multi-line field inside the box. The field must scroll so that its last line
        // can be brought into view.
        const auto inspect = [&](wxMessageDialogBase& dialog) {
            Settle();
            message = dialog.GetMessage();
            const wxRect area = wxDisplay(&dialog).GetClientArea();
            const wxRect box = dialog.GetScreenRect();
            EXPECT_TRUE(area.Contains(box)) << box.x << "," << box.y << " " << box.width << "x" << box.height;
            for (const int id : c.buttons) {
                wxWindow* button = dialog.FindWindow(id);
                ASSERT_NE(button, nullptr) << id;
                EXPECT_TRUE(button->IsShownOnScreen()) << id;
                EXPECT_TRUE(area.Contains(button->GetScreenRect())) << id;
            }
            wxTextCtrl* field = nullptr;
            for (wxWindow* child : dialog.GetChildren()) {
                if (auto* text = dynamic_cast<wxTextCtrl*>(child))
                    field = text;
            }
            ASSERT_NE(field, nullptr);
            EXPECT_TRUE(field->IsMultiLine());
            EXPECT_FALSE(field->IsEditable());
            EXPECT_TRUE(box.Contains(field->GetScreenRect()));
            shown = field->GetValue();
            // The last line lies below the field at first and comes into
            // it once the field is scrolled to its end.
            const long last = field->GetLastPosition();
            // At first the last line lies below the field's client area, and the scroll thumb is
            // shorter than the range.
            EXPECT_GT(field->PositionToCoords(last).y, field->GetClientSize().y);
            EXPECT_LT(field->GetScrollThumb(wxVERTICAL), field->GetScrollRange(wxVERTICAL));
            field->ShowPosition(last);
            // GTK moves there in the steps of its scrolling animation.
            const auto scrolled = [field] {
                return field->GetScrollPos(wxVERTICAL) + field->GetScrollThumb(wxVERTICAL) >=
                       field->GetScrollRange(wxVERTICAL);
            };
            // Up to 500 settling rounds while the field scrolls to its end.
            for (int round = 0; round < 500 && !scrolled(); ++round)
                Settle(1);
            const wxPoint end = field->PositionToCoords(last);
            EXPECT_GE(end.y, 0);
            EXPECT_LT(end.y, field->GetClientSize().y);
            if (c.screenshot)
                SaveScreenshot(dialog, c.screenshot);
        };
        BoxHook hook;
        // Each box is inspected once, then answered with the case's button or, in the last case,
        // closed from outside.
        hook.onBox = [&](wxDialog* window) {
            ++looks;
            inspect(dynamic_cast<wxMessageDialogBase&>(*window));
            if (c.click)
                Click(*window, c.click);
            else
                EXPECT_EQ(EndAllModalDialogs(), 1);
        };
        // Afterwards no modal is left, the field showed exactly the message, and the message has
        // more line feeds than the text because the long line was wrapped.
        EXPECT_EQ(ShellMessageBox(text, "Message", c.style), c.answer);
        EXPECT_EQ(looks, 1);
        EXPECT_EQ(ShellModalDepth(), 0);
        EXPECT_TRUE(OnlyBreaksInserted(text, message)) << message;
        EXPECT_EQ(shown, message);
        EXPECT_GT(message.Freq('\n'), text.Freq('\n')) << "the long line is wrapped";
    }
}

// --- Requests from workers --------------------------------------------------------

class GuiRequestsTest : public ::testing::Test {
protected:
    // Runs fn on a worker and serves the GUI side until it returns.
    template <class T> T OnWorker(std::function<T()> fn) {
        std::atomic<bool> done{false};
        T result{};
        std::thread worker([&] {
            result = fn();
            done = true;
        });
        for (int i = 0; i < 2000 && !done; ++i) {
            wxTheApp->ProcessPendingEvents();
            wxMilliSleep(1);
        }
        worker.join();
        return result;
    }

    // Requests are sent to target, and OnWorker serves them by processing the application's
    // pending events.
    wxEvtHandler target;
    GuiRequests requests{&target};
};

TEST_F(GuiRequestsTest, WorkerGetsTheAnswerComputedOnTheGuiThread) {
    std::atomic<bool> onMain{false};
    // The answer is computed on the main thread and handed back to the waiting worker.
    const long pid = OnWorker<long>([&] {
        return requests.Ask<long>(
            [&] {
                onMain = wxThread::IsMain();
                return 4242L;
            },
            0L);
    });
    EXPECT_EQ(pid, 4242);
    EXPECT_TRUE(onMain);
    // On the GUI thread the answer is computed at once.
    EXPECT_EQ(requests.Ask<long>([] { return 7L; }, 0L), 7);
}

TEST_F(GuiRequestsTest, ClosingReleasesAWaitingWorkerWithTheFallback) {
    std::atomic<int> answered{0};
    std::atomic<bool> done{false};
    bool result = false;
    std::thread worker([&] {
        result = requests.Ask<bool>(
            [&] {
                ++answered;
                return true;
            },
            false);
        done = true;
    });
    // Waits until the worker's request is queued, so Close releases a worker that is really
    // waiting.
    while (requests.Pending() == 0)
        wxMilliSleep(1);
    // Closing hands the waiting worker its fallback, false.
    requests.Close();
    worker.join();
    EXPECT_TRUE(done);
    EXPECT_FALSE(result);
    // The request still queued for the GUI thread touches nothing now.
    wxTheApp->ProcessPendingEvents();
    EXPECT_EQ(answered, 0);
    // While closed, new requests get the fallback at once, on any thread.
    EXPECT_FALSE(OnWorker<bool>([&] { return requests.Ask<bool>([] { return true; }, false); }));
    EXPECT_FALSE(requests.Ask<bool>([] { return true; }, false));
    // After Open, requests are answered by the GUI thread again.
    requests.Open();
    EXPECT_TRUE(OnWorker<bool>([&] { return requests.Ask<bool>([] { return true; }, false); }));
}

TEST_F(GuiRequestsTest, RequestsByEventReachTheBoundHandler) {
    // Requests asked with this id arrive as thread events carrying the request as payload, and the
    // bound handler answers them itself.
    target.Bind(
        wxEVT_THREAD, [](wxThreadEvent& event) { event.GetPayload<GuiRequestPtr>()->Answer(); }, 1000101);
    EXPECT_EQ(OnWorker<long>([&] { return requests.Ask<long>([] { return 99L; }, 0L, 1000101); }), 99);
}

} // namespace
