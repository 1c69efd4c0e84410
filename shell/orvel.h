// The application object: decides at start whether this process forwards its
// command word to a running instance, runs setup mode or starts the program;
// holds the four paths every part of the system reads; owns the main
// window, the local servers, the help, the instance channel and the
// automatic-transfer timer; shuts the program down in order; and does on
// the GUI thread what worker threads may not (starting programs, asking the
// user), for the engine through IAppServices and ISessionQuestions.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/timer.h>

#include "common/AppServices.h"
#include "common/Init.h"
#include "session/Mail.h"
#include "shell/corvelframe.h"
#include "shell/guirequest.h"
#include "shell/ipc.h"

class wxHtmlHelpController;
class wxLog;
class StartupLog;
class wxSingleInstanceChecker;
class CLogMon;
class CPop3Server;
class CSMTPServer;
class CTaskBarIcon;

enum {
    ID_TASKBAR_RESTORE = 10101,
    ID_TASKBAR_HIDE = 10102,
    ID_TASKBAR_EXIT = 10103,
    ID_CLOSE_UP_SHOP = 10104,
    ID_WX_EXECUTE = 1000101,
    ID_UPDATE_TIMER = 40101,
};

// How this start runs, from its arguments (without the program name).
struct StartupPlan {
    bool setup = false;     // first argument "setup"
    bool minimized = false; // first argument "minimized"
    wxString word;          // the word for a running instance
    wxString programDir;    // setup mode: the one argument after "setup", else cwd
};
StartupPlan PlanStartup(const std::vector<wxString>& args, const wxString& cwd);

// "%s - %s Edition" when both are set, else "Orvel".
wxString MainFrameTitle(const std::string& appName, const std::string& companyName);

// The timer period in milliseconds, 0 when the timer stays stopped. The
// interval is kept between 1 minute and the longest period the timer takes.
int AutoTransferIntervalMs(bool enabled, unsigned minutes);

// The application directory as an absolute path ending in "/": found
// relative to cwd; the working directory itself when nothing was found.
// Texts are Latin-1 byte strings in a wxString.
wxString AbsoluteAppDir(const wxString& found, const wxString& cwd);

// Before the toolkit starts: GTK on X11 loads the system's OpenGL driver at
// start-up to choose visuals, tens of megabytes in a program that never
// draws with OpenGL, so GDK's OpenGL is switched off unless the user set
// GDK_GL. RestoreChildEnvironment (once the toolkit has read it) takes the
// setting away again, so that programs started from here do not inherit it.
void PrepareToolkitEnvironment();
void RestoreChildEnvironment();

// The program's handler of the toolkit's own checks (installed first thing
// at start-up): a check that fails is logged with its place, on whatever
// thread, and the program goes on. Never a window, which would hold a
// program that nobody watches, and whose "Stop" would end it with the port
// lock left behind.
void LogToolkitAssertion(const wxString& file, int line, const wxString& func, const wxString& cond,
                         const wxString& msg);

class OrvelApp : public wxApp,
                 public IAppServices,
                 public ISessionQuestions,
                 public IInstanceCommandTarget,
                 public IShellApp {
    wxDECLARE_CLASS(OrvelApp);

public:
    OrvelApp();
    ~OrvelApp() override;

    bool OnInit() override;
    int OnRun() override;
    int OnExit() override;

    COrvelFrame* GetFrame() const { return mainFrame; }

    void Init_IniPath(const wxString& dir, const MainIdentity& identity, const std::string& realName,
                      const std::string& domain, bool relayFlag, const std::string& editionName);
    void ReLaunchAutomaticUpdateThread() override;
    bool ShowFrame(bool show);
    void Close(bool force) override;
    void CloseUpShop(wxCommandEvent& event);
    void DisplayHelp() override;
    // False (after the "too busy" box) when no instance took the word.
    bool DoClient(const wxString& word);
    void DoServer();

    // Event handlers.
    void OnTaskBarMenuRestore(wxCommandEvent& event);
    void OnTaskBarMenuHide(wxCommandEvent& event);
    void OnTaskBarMenuExit(wxCommandEvent& event);
    void OnWxExecute(wxThreadEvent& event);
    void OnGoTimer(wxTimerEvent& event);

    // IAppServices.
    wxString GetAppDir() const override { return m_appDirText; }
    wxString GetSpoolDir() const override { return m_spoolDirText; }
    wxString GetPeersDir() const override { return m_peersDirText; }
    wxString GetIniPath() const override { return m_iniFileText; }
    wxEvtHandler* GetEventSink() override { return m_sink.load(); }
    wxEvtHandler* GetAppSink() override { return this; }
    bool isExternalDialerRunning() override { return COrvelFrame::isExternalDialerRunning(); }
    void BroadcastUDPStatus(int status) override { COrvelFrame::BroadcastUDPStatus(status); }
    void ShowMessage(const wxString& text, const wxString& caption) override;
    void ShowError(const wxString& text, const wxString& caption) override;
    long DoGUIwxExecute(const std::vector<std::string>& argv, const wxString& workDir) override;

    // ISessionQuestions.
    bool AskResume(bool send, const wxString& question) override;
    bool ConfirmPurge(const wxString& question) override;

    // IInstanceCommandTarget.
    void PostToApp(int id) override;
    bool PostToFrame(int id) override;
    void ShowDialing() override;

    // IShellApp.
    void HoldGuiRequests() override { m_guiRequests.Close(); }
    void ReleaseGuiRequests() override { m_guiRequests.Open(); }

    // The four paths; set once at start-up.
    wxFileName appDir;
    wxFileName spoolDir;
    wxFileName peersDir;
    wxFileName iniFile;

private:
    void SetPaths(const wxString& appDirText);
    // Ends the collecting of what is logged while the program starts and
    // makes next the log target (null: the toolkit's own). Of what was
    // logged, what no answered start-up box said waits for the box, the
    // rest in m_saidBefore (see startupsaid.h).
    void EndStartupLog(wxLog* next);
    // Shows what waits in one box; once someone answers it, what it said
    // is remembered.
    void ShowStartupBox();
    // A line that needs no box: the window's log view, else standard error.
    void SayAside(const wxString& line);
    void StartHelp();
    void DoCloseUpShop();
    void OnThreadCommand(wxThreadEvent& event);
    // A box on the GUI thread from any thread; icon: 0 or a wxICON_ style.
    void ShowBox(const wxString& text, const wxString& caption, long icon);

    // The tray icon (with its outbox monitor) and the log monitor.
    void CreateTrayIcon(const std::string& outBox);
    void DestroyTrayIcon();
    void StartLogMonitor();
    void StopLogMonitor();

    wxTimer updateTimer;
    COrvelFrame* mainFrame = nullptr;
    CPop3Server* pop3Server = nullptr;
    CSMTPServer* smtpServer = nullptr;
    wxHtmlHelpController* helpController = nullptr;
    wxSingleInstanceChecker* instanceChecker = nullptr;
    CTaskBarIcon* trayIcon = nullptr;
    CLogMon* logMon = nullptr;
    stServer* ipcServer = nullptr;

    // The same paths as Latin-1 byte strings (directories end with "/").
    wxString m_appDirText, m_spoolDirText, m_peersDirText, m_iniFileText;
    std::atomic<wxEvtHandler*> m_sink{nullptr};
    GuiRequests m_guiRequests{this};
    int m_runResult = -1; // >= 0: end with this status instead of running
    bool m_helpLoaded = false;
    bool m_exitQuestionOpen = false;
    // OnInit runs: a shutdown requested now is carried out by OnInit.
    bool m_starting = false;
    StartupLog* m_startupLog = nullptr; // the log target until the window exists
    // What was logged while this start ran; of it, what waits for the
    // start-up box, and what an earlier start's box said already.
    std::vector<wxString> m_startupLines;
    std::vector<wxString> m_startupNews;
    std::vector<wxString> m_saidBefore;
    enum class Shutdown { Running, Requested, Done } m_shutdown = Shutdown::Running;
};

wxDECLARE_APP(OrvelApp);
