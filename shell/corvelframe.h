// The main window: menus, toolbar, the send and receive gauges and the log
// view. It starts and stops mail sessions, keeps the helper-thread slot (the
// held link for outside programs, or a browsing session) and is the sink of
// every event the worker threads, the instance commands and the timer
// address to the main window.
//
// Engine events arrive as wxThreadEvent (wxEVT_THREAD) with the system's
// ids; the window turns each into the menu command of the same id, so a
// tool, its menu item and a posted event all reach one handler.
#pragma once

#include <atomic>
#include <memory>

#include <wx/frame.h>
#include <wx/thread.h>

#include "shell/dialcontrol.h"
#include "shell/mailsession.h"

class wxGauge;
class wxLog;
class wxTextCtrl;
class wxThreadEvent;
class wxToolBar;
class CExternalDialerThread;

enum {
    ID_CORVELFRAME = 10000,
    // Program menu
    ID_MENUITEM_FILE_HIDE = 10002,
    ID_MENUITEM_FILE_RESTORE = 10238,
    ID_MENUITEM_TRANSFER_START = 10001,
    ID_MENUITEM_TRANSFER_STOP = 10003,
    ID_MENUITEM_TRANSFER_DISCONNECT = 10004,
    ID_MENUITEM_TRANSFER_DUNINSTALL = 10259,
    // Options menu
    ID_MENUITEM_OPTIONS_PRIMARYUSERS = 10009,
    ID_MENUITEM_OPTIONS_SECUSERS = 10010,
    ID_MENUITEM_OPTIONS_XFER = 10276,
    // Tools menu
    ID_MENUITEM_TOOLS_REQTRACKREPORT = 10011,
    ID_MENUITEM_TOOLS_VIEWTRACKREP = 10012,
    ID_MENUITEM_TOOLS_WXOBS = 10013,
    ID_MENUITEM_TOOLS_EXPLOREMAIL = 10014,
    ID_MENUITEM_TOOLS_LAUNCHNIMBOFF = 10015,
    ID_MENUITEM_TOOLS_NIMBOLAUNCHIE = 10016,
    ID_MENUITEM_TOOLS_LAUNCH_MAILCLIENT = 10261,
    ID_MENUITEM_TOOLS_PURGE = 10019,
    // Filters menu
    ID_MENUITEM_FILTERS_CONFIGURE = 10020,
    ID_MENUITEM_FILTERS_MANAGEBIGMAIL = 10021,
    // View menu
    ID_CLEAR_LOG = 10022,
    ID_MENUITEM_VIEW_TRANSACTIONS = 10023,
    ID_MENUITEM_VIEW_POP = 10024,
    ID_MENUITEM_VIEW_SMTP = 10025,
    ID_MENUITEM_VIEW_VSP = 10026,
    // Toolbar
    ID_TOOLBAR = 10032,
    ID_START_TRANSFER = 10033,
    ID_TOOL_STOP = 10034,
    ID_TOOL_DISCONNECT = 10035,
    ID_TOOL_LAUNCHEMAILCLIENT = 10036,
    ID_TOOL_LAUNCHNIMBO = 10037,
    ID_TOOL_SETTINGS = 10038,
    ID_TOOL_HIDE = 10039,
    ID_TOOL_EXPLOREMAIL = 10040,
    ID_TOOL_BIGMAIL = 10041,
    // Controls
    ID_STATUSBAR = 10007,
    ID_PANEL = 10031,
    ID_SEND_GAUGE = 10043,
    ID_RECEIVE_GAUGE = 10044,
    ID_LOG_VIEW = 10045,
    // Worker events
    ID_LOGMON_THREAD_MSG = 30101,
    ID_SEND_PROGRESS = 60101,
    ID_RECEIVE_PROGRESS = 60102,
    ID_MAIL_THREAD_MSG = 70101,
    ID_MAIL_THREAD_SUCCEEDED = 70102,
    ID_MAIL_THREAD_FAILED = 70106,
    ID_NIMBO_THREAD_MSG = 90101,
    ID_NIMBO_THREAD_ENDED = 90102,
    ID_NIMBO_THREAD_LAUNCH = 90103,
    // Held link
    ID_DIAL_DIALUP = 1000201,
    ID_DIAL_HANGUP = 1000202,
    ID_DIAL_QUERY = 1000204,
    ID_DIAL_SERVER = 1000205,
    ID_DIAL_SOCKET = 1000206,
};

// The log view loses its oldest text when it grows past this size.
inline constexpr long kLogViewLimit = 1048576;
inline constexpr long kLogViewTrim = 102400;

// What the window asks of the application object.
class IShellApp {
public:
    virtual ~IShellApp() = default;
    // Exit with the question.
    virtual void Close(bool force) = 0;
    // The help book's contents.
    virtual void DisplayHelp() = 0;
    // While a session is being stopped, questions and launches that its
    // thread asks the GUI thread for get their fallback answers (see
    // shell/guirequest.h), so the stop never waits for its own thread.
    virtual void HoldGuiRequests() = 0;
    virtual void ReleaseGuiRequests() = 0;
};

class COrvelFrame : public wxFrame {
    wxDECLARE_CLASS(COrvelFrame);

public:
    COrvelFrame();
    COrvelFrame(wxWindow* parent, wxWindowID id = ID_CORVELFRAME,
                const wxString& caption = _("Orvel Dizezizo Zovoded"), const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(550, 400),
                long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxFRAME_NO_TASKBAR);
    ~COrvelFrame() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_CORVELFRAME,
                const wxString& caption = _("Orvel Dizezizo Zovoded"), const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(550, 400),
                long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER | wxFRAME_NO_TASKBAR);
    void Init();
    void CreateControls();

    // Seams: the application object (null: Exit and Help do nothing) and
    // the session starter (null: the program's own).
    void SetShellApp(IShellApp* app) { m_app = app; }
    void SetSessionFactory(std::unique_ptr<IMailSessionFactory> factory);

    static wxBitmap GetBitmapResource(const wxString& name);
    static wxIcon GetIconResource(const wxString& name);

    // --- Transfer control -------------------------------------------------
    void OnToolStartClick(wxCommandEvent& event);
    void OnToolStopClick(wxCommandEvent& event);
    void OnToolDisconnectClick(wxCommandEvent& event);
    void OnMenuitemToolsPurgeClick(wxCommandEvent& event);
    void ShutDownMailThread();
    void TransferDoneCleanUp();
    void UpdateSendProgress(wxCommandEvent& event);
    void UpdateReceiveProgress(wxCommandEvent& event);
    void OnMailThreadMsg(wxCommandEvent& event);
    void OnLogMonThreadMsg(wxCommandEvent& event);
    void OnToolLaunchnimboClick(wxCommandEvent& event);
    void OnToolLaunchnimboUpdate(wxUpdateUIEvent& event);
    void OnNimboThreadMsg(wxCommandEvent& event);
    // Any thread: true while the helper-thread slot holds a thread.
    static bool isExternalDialerRunning();
    bool IsTransferActive();

    // --- Held link ----------------------------------------------------------
    bool sOnDialDialup(wxString& reply);
    bool sOnDialHangup(wxString& reply);
    bool sOnDialQuery(wxString& reply);
    void OnDialDialup(wxCommandEvent& event);
    void OnDialHangup(wxCommandEvent& event);
    void OnDialQuery(wxCommandEvent& event);
    // The dial-control port.
    void OnDialupServerStart();
    // The status datagrams (any thread): four bytes to 127.0.0.1:3021.
    void OnUDPStatusServerStart();
    static void BroadcastUDPStatus(int status);

    // --- Window commands ----------------------------------------------------
    void OnCloseWindow(wxCloseEvent& event);
    void OnMenuitemFileHideClick(wxCommandEvent& event);
    void OnMenuitemFileRestoreClick(wxCommandEvent& event);
    void OnMenuitemTransferDuninstallClick(wxCommandEvent& event);
    void OnEXITClick(wxCommandEvent& event);
    void OnPREFERENCESClick(wxCommandEvent& event);
    void OnDialogCommand(wxCommandEvent& event);
    void OnMenuitemToolsViewtrackrepClick(wxCommandEvent& event);
    void OnMenuitemTooslWxobsClick(wxCommandEvent& event);
    void OnMenuitemToolsLaunchnimboffClick(wxCommandEvent& event);
    void OnMenuitemToolsNimbolaunchieClick(wxCommandEvent& event);
    void OnMenuitemToolsLaunchnimboffUpdate(wxUpdateUIEvent& event);
    void OnMenuitemToolsNimbolaunchieUpdate(wxUpdateUIEvent& event);
    void OnMenuitemToolsLaunchMailclientClick(wxCommandEvent& event);
    void OnMenuitemViewClearClick(wxCommandEvent& event);
    void OnMenuitemViewTransactionsClick(wxCommandEvent& event);
    void OnMenuitemViewPopClick(wxCommandEvent& event);
    void OnMenuitemViewSmtpClick(wxCommandEvent& event);
    void OnMenuitemViewVspClick(wxCommandEvent& event);
    void OnHELPClick(wxCommandEvent& event);
    void OnABOUTClick(wxCommandEvent& event);
    void OnToolLaunchemailclientClick(wxCommandEvent& event);
    void OnToolSettingsClick(wxCommandEvent& event);
    void OnToolHideClick(wxCommandEvent& event);

    // The window's parts, for the application object and tests.
    wxToolBar* GetToolBarCtrl() const { return m_toolbar; }
    wxGauge* GetSendGauge() const { return m_sendGauge; }
    wxGauge* GetReceiveGauge() const { return m_receiveGauge; }
    wxTextCtrl* GetLogView() const { return m_logView; }
    wxThread* GetHelperThread() const { return m_slot.Thread(); }
    // The dial-control server; null when the window has none.
    CDialControlServer* GetDialServer() const { return m_dialServer; }

    // Serialises the transfer flag between Start and the end-of-transfer
    // clean-up.
    static wxMutex mtxOrvelInProg;

private:
    void BindEvents();
    void OnThreadCommand(wxThreadEvent& event);
    void AppendToLogView(const wxString& text);

    wxToolBar* m_toolbar;
    wxGauge* m_sendGauge;
    wxGauge* m_receiveGauge;
    wxTextCtrl* m_logView;
    wxLog* m_previousLog;
    bool m_transferActive;
    std::unique_ptr<IMailSession> m_session;
    // The helper-thread slot and the held-link actions over it, which the
    // dial-control server drives as well.
    CHelperThreadSlot m_slot;
    CHeldLink m_heldLink{m_slot};
    CDialControlServer* m_dialServer;
    bool m_statusOpen;

    wxLog* m_installedLog;
    IShellApp* m_app;
    std::unique_ptr<IMailSessionFactory> m_sessionFactory;
};
