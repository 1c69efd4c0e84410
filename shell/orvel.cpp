#include "shell/orvel.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <wx/filesys.h>
#include <wx/fs_arc.h>
#include <wx/html/helpctrl.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/msgdlg.h>
#include <wx/snglinst.h>
#include <wx/taskbar.h>
#include <wx/utils.h>

#include "common/ApplicationName.h"
#include "common/Init.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "common/findapppath.h"
#include "common/launch.h"
#include "common/unix.h"
#include "localmail/MailClientInit.h"
#include "localmail/Pop3Server.h"
#include "localmail/SMTPServer.h"
#include "shell/LogMon.h"
#include "shell/ctaskbaricon.h"
#include "shell/dialogcommands.h"
#include "shell/shellboxes.h"
#include "shell/startupsaid.h"

wxIMPLEMENT_CLASS(OrvelApp, wxApp);

namespace {

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/')
        dir.push_back('/');
    return dir;
}

// The working directory as bytes.
wxString CurrentDirectory() {
    std::vector<char> buffer(4096);
    while (!::getcwd(buffer.data(), buffer.size())) {
        if (errno != ERANGE)
            return wxString();
        buffer.resize(buffer.size() * 2);
    }
    return FromBytes(std::string(buffer.data()));
}

// A program argument as the bytes it was given, in a Latin-1 wxString.
wxString ArgumentBytes(const wxString& arg) {
    const wxCharBuffer bytes = arg.mb_str(wxConvLocal);
    if (bytes.data() && !(bytes.length() == 0 && !arg.empty()))
        return FromBytes(std::string(bytes.data(), bytes.length()));
    return FromBytes(std::string(arg.utf8_str()));
}

// A Latin-1 byte path in the form the toolkit's file functions take.
wxString ToolkitPath(const wxString& bytesPath) {
    const std::string bytes = ToBytes(bytesPath);
    wxString path(bytes.c_str(), *wxConvFileName);
    return path.empty() ? bytesPath : path;
}

bool g_setGdkGl = false;

} // namespace

// What is logged while the program starts, before the main window's log view
// exists: shown in one of the shell's boxes, so that the instance channel
// serves its words while it is open (a word is refused only while a dialog
// is up) and a shutdown can close it. A normal start shows it from the
// event loop, once the window, the tray icon and the servers exist: damage
// found at a start that nobody watches (after a power loss, most often)
// must not hold the mail service. Setup mode, which serves nothing, shows
// it once the provisioning is done.
class StartupLog : public wxLog {
public:
    // The lines the toolkit's own log box would show (errors, warnings,
    // messages); the shell's box wraps those too wide for the screen.
    const std::vector<wxString>& Lines() const { return lines_; }

protected:
    // Status, verbose and debug lines are not shown in a box either.
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override {
        if (level <= wxLOG_Message)
            lines_.push_back(msg);
    }

private:
    std::vector<wxString> lines_;
};

namespace {

// The line of a failed check, on the GUI thread. Where the log would bring
// it up in a window of the toolkit's own (setup mode's log, or the one the
// toolkit makes before the program sets any), it goes to standard error
// instead; the errors that log shows in its windows still come up there.
void SayToolkitCheck(const wxString& text) {
    if (!dynamic_cast<wxLogGui*>(wxLog::GetActiveTarget())) {
        wxLogWarning("%s", text);
        return;
    }
    if (wxLog::IsLevelEnabled(wxLOG_Warning, wxLOG_COMPONENT))
        std::fprintf(stderr, "%s\n", text.utf8_str().data());
}

} // namespace

void LogToolkitAssertion(const wxString& file, int line, const wxString& func, const wxString& cond,
                         const wxString& msg) {
    // A check failing while its own line is logged is not logged again.
    static thread_local bool logging = false;
    if (logging)
        return;
    logging = true;
    const wxString text =
        wxString::Format("A check of the toolkit failed at %s(%d) in %s(): %s%s%s. The program goes on.",
                         file, line, func, cond, msg.empty() ? "" : " - ", msg);
    // A worker's log lines reach the log only when the GUI thread flushes
    // them, into whatever log is active then: the GUI thread decides where
    // this one goes.
    if (wxThread::IsMain() || !wxTheApp)
        SayToolkitCheck(text);
    else
        wxTheApp->CallAfter([text] { SayToolkitCheck(text); });
    logging = false;
}

void PrepareToolkitEnvironment() {
    if (!std::getenv("GDK_GL")) {
        ::setenv("GDK_GL", "disable", 1);
        g_setGdkGl = true;
    }
}

void RestoreChildEnvironment() {
    if (g_setGdkGl) {
        ::unsetenv("GDK_GL");
        g_setGdkGl = false;
    }
}

StartupPlan PlanStartup(const std::vector<wxString>& args, const wxString& cwd) {
    StartupPlan plan;
    if (!args.empty())
        plan.word = args[0];
    plan.setup = !args.empty() && args[0] == "setup";
    plan.minimized = !args.empty() && args[0] == "minimized";
    plan.programDir = cwd;
    if (plan.setup && args.size() == 2)
        plan.programDir = args[1];
    return plan;
}

wxString MainFrameTitle(const std::string& appName, const std::string& companyName) {
    if (appName.empty() || companyName.empty())
        return "Orvel";
    return wxString::Format("%s - %s Edition", FromBytes(appName), FromBytes(companyName));
}

int AutoTransferIntervalMs(bool enabled, unsigned minutes) {
    if (!enabled)
        return 0;
    // A 0 would make the timer fire without pause; a period past what a
    // signed 32-bit millisecond count holds would wrap to a short one.
    if (minutes < 1)
        minutes = 1;
    if (minutes > kLongestAutoTransferMinutes)
        minutes = kLongestAutoTransferMinutes;
    return static_cast<int>(minutes * 60000);
}

wxString AbsoluteAppDir(const wxString& found, const wxString& cwd) {
    std::string dir = ToBytes(found);
    const std::string base = ToBytes(cwd);
    if (dir.empty())
        dir = base;
    else if (dir[0] != '/')
        dir = WithSlash(base) + dir;
    // Normalise "." and ".." parts so that every path derived from it is
    // plain; the directory itself need not exist yet.
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= dir.size()) {
        size_t slash = dir.find('/', start);
        if (slash == std::string::npos)
            slash = dir.size();
        const std::string part = dir.substr(start, slash - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = slash + 1;
    }
    std::string result = "/";
    for (const std::string& part : parts)
        result += part + "/";
    return FromBytes(result);
}

OrvelApp::OrvelApp() {
    updateTimer.SetOwner(this, ID_UPDATE_TIMER);

    Bind(wxEVT_MENU, &OrvelApp::OnTaskBarMenuRestore, this, ID_TASKBAR_RESTORE);
    Bind(wxEVT_MENU, &OrvelApp::OnTaskBarMenuHide, this, ID_TASKBAR_HIDE);
    Bind(wxEVT_MENU, &OrvelApp::OnTaskBarMenuExit, this, ID_TASKBAR_EXIT);
    Bind(wxEVT_MENU, &OrvelApp::CloseUpShop, this, ID_CLOSE_UP_SHOP);
    Bind(wxEVT_THREAD, &OrvelApp::OnThreadCommand, this);
    Bind(wxEVT_TIMER, &OrvelApp::OnGoTimer, this, ID_UPDATE_TIMER);
    Bind(wxEVT_TASKBAR_LEFT_DOWN, [this](wxTaskBarIconEvent&) { ShowFrame(true); });
}

OrvelApp::~OrvelApp() {
    updateTimer.Stop();
    if (HasAppServices() && &AppServices() == static_cast<IAppServices*>(this))
        SetAppServices(nullptr);
    SetSessionQuestions(nullptr);
    delete instanceChecker;
}

void OrvelApp::SetPaths(const wxString& appDirText) {
    m_appDirText = appDirText;
    m_spoolDirText = m_appDirText + "spool/";
    m_peersDirText = m_spoolDirText + "ppp/peers/";
    m_iniFileText = m_spoolDirText + "Orvel.Ini";
    appDir = wxFileName::DirName(m_appDirText);
    spoolDir = wxFileName::DirName(m_spoolDirText);
    peersDir = wxFileName::DirName(m_peersDirText);
    iniFile = wxFileName(m_iniFileText);
}

bool OrvelApp::OnInit() {
    wxSetAssertHandler(LogToolkitAssertion);
    RestoreChildEnvironment();
    // The base class would parse the command line and refuse the words.
    std::vector<wxString> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(ArgumentBytes(argv[i]));
    const wxString cwd = CurrentDirectory();
    const StartupPlan plan = PlanStartup(args, cwd);

    // 1. One instance per user: a second start only forwards its word.
    instanceChecker = new wxSingleInstanceChecker;
    instanceChecker->Create(kInstanceName);
    if (instanceChecker->IsAnotherRunning()) {
        m_runResult = DoClient(argc > 1 ? argv[1] : wxString()) ? 0 : 1;
        delete instanceChecker;
        instanceChecker = nullptr;
        return true;
    }

    // From here until the main window exists, log lines are collected (see
    // EndStartupLog). A word taken while the start runs is served by the
    // loop of a box OnInit shows (setup mode's start-up box): an "exit" asks
    // at once, a "kill" ends the start when that box returns.
    m_starting = true;
    m_startupLog = new StartupLog;
    delete wxLog::SetActiveTarget(m_startupLog);

    // 2. The instance command server.
    DoServer();

    // 3. Image handlers.
    wxImage::AddHandler(new wxXPMHandler);
    wxImage::AddHandler(new wxPNGHandler);
    wxImage::AddHandler(new wxJPEGHandler);
    wxImage::AddHandler(new wxGIFHandler);

    // 4. The settings file is named after the application name: no settings
    // object may exist before this.
    SetAppName(kApplicationName);

    // 5. The application directory, absolute from here on: it never depends
    // on a working directory that may change later.
    SetPaths(AbsoluteAppDir(
        wxFindAppPath(argc > 0 ? ArgumentBytes(argv[0]) : wxString(), cwd, "MYAPPDIR", GetAppName()), cwd));
    SetAppServices(this);
    SetSessionQuestions(this);

    // 6. Setup mode: provision, the settings dialog, the end.
    if (plan.setup) {
        {
            CRegistry settings;
            Init_IniPath(plan.programDir, settings.GetMainIdentity(), settings.realname, settings.domain,
                         settings.relayflag, settings.AppName.empty() ? "Orvel" : settings.AppName);
        }
        // The dialog shows what is logged from here in the toolkit's boxes.
        EndStartupLog(nullptr);
        ShowStartupBox();
        // What an earlier start's box said goes to standard error, not
        // into a box again.
        for (const wxString& line : m_saidBefore)
            SayAside(line);
        m_saidBefore.clear();
        if (m_shutdown == Shutdown::Running)
            RunSettingsDialog(nullptr, true);
        // No event loop: OnExit then releases the channel and the lock.
        m_starting = false;
        m_runResult = 0;
        return true;
    }

    // 7. Normal start.
    {
        CRegistry settings;
        Init_IniPath(cwd, settings.GetMainIdentity(), settings.realname, settings.domain, settings.relayflag,
                     settings.AppName.empty() ? "Orvel" : settings.AppName);
    }

    // From here the window's log view takes the messages, and once the
    // window is gone again (shutdown) they go to standard error instead of
    // boxes nobody answers. The start-up box waits for the event loop.
    EndStartupLog(new wxLogStderr);
    if (m_shutdown != Shutdown::Running) {
        // A "kill" (or an answered "exit") came while a box of the start
        // was open: nothing but the channel and the lock exists yet, and
        // OnExit releases them.
        ShowStartupBox();
        m_starting = false;
        m_runResult = 0;
        return true;
    }

    mainFrame = new COrvelFrame(
        nullptr, ID_CORVELFRAME, _("Orvel Dizezizo Zovoded"), wxDefaultPosition, wxSize(550, 400),
        wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxFRAME_NO_TASKBAR);
    mainFrame->SetShellApp(this);
    m_sink.store(mainFrame);
    SetTopWindow(mainFrame);
    // Its log view is the log from here: what an earlier start's box said
    // and this start found again is said there.
    for (const wxString& line : m_saidBefore)
        SayAside(line);
    m_saidBefore.clear();
    if (!plan.minimized)
        mainFrame->Show();
    {
        CRegistry settings;
        mainFrame->SetTitle(MainFrameTitle(settings.AppName, settings.CompanyName));
    }

    {
        std::string outBox = CInit().GetInBoxPath();
        while (outBox.size() > 1 && outBox.back() == '/')
            outBox.pop_back();
        CreateTrayIcon(outBox);
    }

    // Before the servers take connections, whose descriptors count here.
    RaiseDescriptorLimit();
    pop3Server = new CPop3Server(iniFile);
    smtpServer = new CSMTPServer(iniFile);
    StartLogMonitor();

    ReLaunchAutomaticUpdateThread();
    StartHelp();
    m_starting = false;
    // A "kill" taken in a box that the rest of the start showed: the
    // shutdown runs in order now that everything it stops exists. Else the
    // start-up box is shown from the loop while the servers serve, like
    // every later box: an "exit" or a "kill" that comes while it waits
    // closes it and runs the shutdown in order.
    if (m_shutdown == Shutdown::Requested) {
        ShowStartupBox();
        CallWhenNoModalOpen([this] { DoCloseUpShop(); });
    } else if (!m_startupNews.empty()) {
        CallAfter([this] { ShowStartupBox(); });
    }
    return true;
}

void OrvelApp::EndStartupLog(wxLog* next) {
    wxLog::FlushActive();
    m_startupLines = m_startupLog ? m_startupLog->Lines() : std::vector<wxString>();
    // What is logged from here goes to the next target.
    delete wxLog::SetActiveTarget(next);
    m_startupLog = nullptr;
    // What an answered box said is not said in a box again: it goes aside
    // (m_saidBefore).
    m_saidBefore.clear();
    m_startupNews = TakeNewStartupLines(StartupSaidPath(), m_startupLines, m_saidBefore);
}

void OrvelApp::ShowStartupBox() {
    const std::vector<wxString> news = std::move(m_startupNews);
    m_startupNews.clear();
    wxString text;
    for (const wxString& line : news)
        text += (text.empty() ? "" : "\n") + line;
    if (text.empty())
        return;
    if (m_shutdown != Shutdown::Running) {
        // Asked to end before the box could be shown: kept on standard
        // error, and shown at the next start.
        std::fprintf(stderr, "%s\n", ToBytes(text).c_str());
        return;
    }
    // Closed by the shutdown, the box was read by nobody: the next start
    // shows it again.
    if (ShellMessageBox(text, _("Message"), wxOK | wxCENTRE) != wxOK)
        return;
    const std::string memory = StartupSaidPath();
    if (!RememberStartupLines(memory, m_startupLines)) {
        const int error = errno;
        SayAside(wxString::Format("What the start-up box said cannot be remembered in %s (%s): it comes "
                                  "again at the next start.",
                                  FromBytes(memory), wxString(std::strerror(error))));
    }
}

void OrvelApp::SayAside(const wxString& line) {
    if (mainFrame)
        wxLogWarning("%s", line);
    else
        std::fprintf(stderr, "%s\n", ToBytes(line).c_str());
}

int OrvelApp::OnRun() {
    // A forwarded start and setup mode end without an event loop.
    if (m_runResult >= 0)
        return m_runResult;
    return wxApp::OnRun();
}

int OrvelApp::OnExit() {
    delete ipcServer;
    ipcServer = nullptr;
    // Releases the lock: a new start may become the instance now.
    delete instanceChecker;
    instanceChecker = nullptr;
    return wxApp::OnExit();
}

void OrvelApp::Init_IniPath(const wxString& dir, const MainIdentity& identity, const std::string& realName,
                            const std::string& domain, bool relayFlag, const std::string& editionName) {
    ProvisionMailServer(domain, relayFlag, identity);
    const std::string programPath = WithSlash(ToBytes(dir)) + "orvel.exe";
    CMailClientInit clients;
    clients.Shutdown();
    clients.InitPaths(programPath, identity.user, realName, editionName);
}

void OrvelApp::StartHelp() {
    wxFileSystem::AddHandler(new wxArchiveFSHandler);
    helpController = new wxHtmlHelpController(wxHF_DEFAULT_STYLE);
    // The controller loads "orvel" with .zip, .htb or .hhp; a missing book
    // is no error at start-up.
    wxLogNull quiet;
    m_helpLoaded = helpController->Initialize(ToolkitPath(m_appDirText + "orvel.chm"));
}

void OrvelApp::DisplayHelp() {
    if (!helpController)
        return;
    if (!m_helpLoaded) {
        wxLogWarning(_("No help book was found in %s (orvel.zip, orvel.htb or orvel.hhp)."), m_appDirText);
        return;
    }
    helpController->DisplayContents();
}

// --- Timer ----------------------------------------------------------------------

void OrvelApp::ReLaunchAutomaticUpdateThread() {
    updateTimer.Stop();
    CRegistry settings;
    const int period = AutoTransferIntervalMs(settings.AutomaticUpdates, settings.UpdateInterval);
    if (period > 0)
        updateTimer.Start(period, wxTIMER_CONTINUOUS);
}

void OrvelApp::OnGoTimer(wxTimerEvent&) {
    PostToFrame(ID_START_TRANSFER);
}

// --- Showing, hiding, exit --------------------------------------------------------

bool OrvelApp::ShowFrame(bool show) {
    if (!mainFrame)
        return false;
    if (show) {
        mainFrame->Show();
        PostToFrame(ID_CLEAR_LOG);
        mainFrame->Raise();
    } else {
        mainFrame->Hide();
    }
    return true;
}

void OrvelApp::OnTaskBarMenuRestore(wxCommandEvent&) {
    ShowFrame(true);
}

void OrvelApp::OnTaskBarMenuHide(wxCommandEvent&) {
    ShowFrame(false);
}

void OrvelApp::OnTaskBarMenuExit(wxCommandEvent&) {
    Close(false);
}

void OrvelApp::Close(bool) {
    if (m_shutdown != Shutdown::Running)
        return;
    // A second exit while the question is open (the box's loop serves the
    // instance channel) asks nothing more.
    if (m_exitQuestionOpen)
        return;
    ShowFrame(true);
    m_exitQuestionOpen = true;
    const int answer =
        ShellMessageBox(_("You should never exit this program. Doing so will prevent your e-mail "
                          "client from working properly. Continue?"),
                        _("Do you really want to exit?"), wxYES_NO | wxCANCEL, mainFrame);
    m_exitQuestionOpen = false;
    if (answer == wxYES) {
        wxCommandEvent unused;
        CloseUpShop(unused);
    }
}

void OrvelApp::CloseUpShop(wxCommandEvent&) {
    if (m_shutdown != Shutdown::Running)
        return;
    m_shutdown = Shutdown::Requested;
    // Workers waiting for the GUI thread are released now and get their
    // fallback answers from here on: nothing below may wait for them.
    m_guiRequests.Close();
    // Boxes and dialogs still open (a "kill" can arrive while the exit
    // question is up) are closed first; the windows they belong to are
    // destroyed only once their loops have returned.
    EndAllModalDialogs();
    // While the program starts, the box closed here was shown by OnInit,
    // further down this stack: the start ends, or runs this shutdown, once
    // the box has returned there.
    if (m_starting)
        return;
    CallWhenNoModalOpen([this] { DoCloseUpShop(); });
}

void OrvelApp::DoCloseUpShop() {
    if (m_shutdown == Shutdown::Done)
        return;
    m_shutdown = Shutdown::Done;
    updateTimer.Stop();
    if (pop3Server) {
        pop3Server->Shutdown();
        pop3Server = nullptr;
    }
    if (smtpServer) {
        smtpServer->Shutdown();
        smtpServer = nullptr;
    }
    StopLogMonitor();
    delete helpController;
    helpController = nullptr;
    DestroyTrayIcon();
    if (mainFrame) {
        // Workers asking for the event sink from now on get none.
        m_sink.store(nullptr);
        COrvelFrame* frame = mainFrame;
        mainFrame = nullptr;
        // Freed once the current event is handled; the last window gone
        // ends the event loop, and OnExit releases the channel and the lock.
        frame->Destroy();
    } else {
        ExitMainLoop();
    }
}

// --- Tray icon and log monitor hooks -----------------------------------------------

void OrvelApp::CreateTrayIcon(const std::string& outBox) {
    if (trayIcon)
        return;
    // The icon sends its commands here and starts the outbox monitor on the
    // outgoing queue directory (given without its trailing "/").
    trayIcon = new CTaskBarIcon(this);
    trayIcon->Create(FromBytes(outBox));
}

void OrvelApp::DestroyTrayIcon() {
    // Stops the outbox monitor too.
    delete trayIcon;
    trayIcon = nullptr;
}

void OrvelApp::StartLogMonitor() {
    if (logMon || !mainFrame)
        return;
    // Posts the new text of the followed logs to the window as event 30101.
    logMon = new CLogMon(mainFrame);
}

void OrvelApp::StopLogMonitor() {
    // Returns at once; nothing reaches the window afterwards, and the thread
    // frees itself.
    if (logMon)
        logMon->Shutdown();
    logMon = nullptr;
}

// --- Instance channel ------------------------------------------------------------

void OrvelApp::DoServer() {
    ipcServer = new stServer(this);
    // Not being reachable is reported to the second start, not here.
    wxLogNull quiet;
    ipcServer->Create(InstanceServiceName());
}

bool OrvelApp::DoClient(const wxString& word) {
    if (SendInstanceWord(InstanceServiceName(), word))
        return true;
    ShellMessageBox(
        _("Sorry, the existing instance may be too busy to respond.\nPlease close any open dialogs "
          "and retry."),
        kInstanceName, wxOK | wxICON_INFORMATION);
    return false;
}

void OrvelApp::PostToApp(int id) {
    wxQueueEvent(this, new wxCommandEvent(wxEVT_MENU, id));
}

bool OrvelApp::PostToFrame(int id) {
    if (!mainFrame)
        return false;
    wxQueueEvent(mainFrame, new wxCommandEvent(wxEVT_MENU, id));
    return true;
}

void OrvelApp::ShowDialing() {
    CallAfter([] { ShellMessageBox(_("Dialing..."), _("Message"), wxOK | wxCENTRE); });
}

// --- Services for the engine -----------------------------------------------------

void OrvelApp::OnThreadCommand(wxThreadEvent& event) {
    if (event.GetId() == ID_WX_EXECUTE) {
        OnWxExecute(event);
        return;
    }
    // Worker events (the transparent-mode show request, ...) are the
    // commands of their ids.
    wxCommandEvent command(wxEVT_MENU, event.GetId());
    command.SetInt(event.GetInt());
    command.SetExtraLong(event.GetExtraLong());
    command.SetString(event.GetString());
    ProcessEvent(command);
}

void OrvelApp::OnWxExecute(wxThreadEvent& event) {
    event.GetPayload<GuiRequestPtr>()->Answer();
}

long OrvelApp::DoGUIwxExecute(const std::vector<std::string>& argv, const wxString& workDir) {
    // The child gets its directory from the launch itself: the process's
    // working directory is shared by every thread and never changes.
    return m_guiRequests.Ask<long>([argv, workDir] { return StartProcessAsync(argv, workDir); }, 0L,
                                   ID_WX_EXECUTE);
}

void OrvelApp::ShowMessage(const wxString& text, const wxString& caption) {
    ShowBox(text, caption, 0);
}

void OrvelApp::ShowError(const wxString& text, const wxString& caption) {
    ShowBox(text, caption, wxICON_ERROR);
}

void OrvelApp::ShowBox(const wxString& text, const wxString& caption, long icon) {
    if (!wxThread::IsMain()) {
        CallAfter([this, text, caption, icon] { ShowBox(text, caption, icon); });
        return;
    }
    // Once the program is closing nobody is there to answer a box, and it
    // would hold the shutdown up: the text is logged instead.
    if (m_shutdown != Shutdown::Running) {
        wxLogWarning("%s", text);
        return;
    }
    ShellMessageBox(text, caption, wxOK | wxCENTRE | icon);
}

bool OrvelApp::AskResume(bool, const wxString& question) {
    // Without an answer (the session is being stopped) resume: the server
    // already holds those bytes.
    return m_guiRequests.Ask<bool>(
        [question] { return ShellMessageBox(question, _("Confirm"), wxYES_NO | wxCENTRE) == wxYES; }, true);
}

bool OrvelApp::ConfirmPurge(const wxString& question) {
    return m_guiRequests.Ask<bool>(
        [question] { return ShellMessageBox(question, _("Confirm"), wxYES_NO | wxCENTRE) == wxYES; }, false);
}
