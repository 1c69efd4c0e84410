/*
 * Builds and runs the main window: a menu bar, a toolbar of four groups, send and receive gauges,
 * and a log view that becomes the active log target. Create lays out the controls, redirects
 * logging into the view, binds every handler and then opens the dial-control port and the status
 * sender; the destructor takes these down again, stopping any mail session first. Worker threads
 * post wxEVT_THREAD events that OnThreadCommand re-sends as menu commands, so progress, log text
 * and session results all arrive by id. A static mutex guards the transfer flag shared by Start
 * and TransferDoneCleanUp, and the helper-thread slot, shared with the held-link actions, holds
 * the browsing thread.
 */
#include "shell/corvelframe.h"

#include <wx/app.h>
#include <wx/gauge.h>
#include <wx/iconbndl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/toolbar.h>
#include <wx/utils.h>

#include "common/Latin1.h"
#include "common/Registry.h"
#include "localmail/LaunchMail.h"
#include "localmail/NimboThread.h"
#include "session/ExternalDialerThread.h"
#include "session/IPGlue.h"
#include "session/MailBot.h"
#include "session/MailPro.h"
#include "shell/app_resources.h"
#include "shell/LogMon.h"
#include "shell/cabout.h"
#include "shell/dialogcommands.h"
#include "shell/shellboxes.h"
#include "tracking/TrackReport.h"

// Fixed here so that ids written out as numbers elsewhere, such as ID_CABOUT's 5014, stay equal to
// the toolkit's own; a toolkit with other values stops the build instead of routing commands to
// the wrong handler.
static_assert(wxID_EXIT == 5006 && wxID_PREFERENCES == 5022 && wxID_HELP == 5009 && wxID_ABOUT == 5014,
              "the menu uses the toolkit's standard ids");
static_assert(wxID_STATIC == 5105 && wxID_OK == 5100, "the toolkit's static and OK ids");

wxIMPLEMENT_CLASS(COrvelFrame, wxFrame);

// Static, so one mutex is shared by every frame object.
wxMutex COrvelFrame::mtxOrvelInProg;

namespace {

// The dial-control port outside programs ask for the held link on.
constexpr unsigned short kDialControlPort = 3020;

// Fits a worker's progress value into the gauges' 0..100 range: -5 gives 0, 250 gives 100, 42
// stays 42. The narrowing cast is applied only after the value is known to lie in range.
int ClampPercent(long value) {
    return value < 0 ? 0 : value > 100 ? 100 : static_cast<int>(value);
}

const char* const kFirefoxDownload = "https://www.mozilla.org/firefox/";

const char* const kBrowseQuestion = "Click YES to browse online with compression. Otherwise click NO to "
                                    "browse offline.\n\nNote: In the next screen "
                                    "you will need to enter the username and password that was assigned\nto "
                                    "you when your initially registered "
                                    "Nimbo.  Make sure you check \"Use Password Manager to \nremember this "
                                    "password\" to prevent repeated prompts "
                                    "for this information. Checking this \nsetting will also make it simpler "
                                    "to enter your username and password "
                                    "next time your run Nimbo.";

// Menu items carry no help text. The toolkit gives an item of one of its
// standard ids (Exit, About, ...) a help text of its own when none is given,
// and puts it back when the text is set empty: here it is taken off.
class ItemWithoutHelp : public wxMenuItem {
public:
    ItemWithoutHelp(wxMenu* menu, int id, const wxString& label) : wxMenuItem(menu, id, label) { m_help.clear(); }
};

// The menu takes ownership of the item once it is appended.
void AppendWithoutHelp(wxMenu* menu, int id, const wxString& label) {
    menu->Append(new ItemWithoutHelp(menu, id, label));
}

} // namespace

// Leaves the window uncreated; Create must run before any handler, since the handlers use the
// controls.
COrvelFrame::COrvelFrame() {
    Init();
}

COrvelFrame::COrvelFrame(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size, long style) {
    Init();
    Create(parent, id, caption, pos, size, style);
}

// Every raw pointer starts null, so the destructor and the null checks in the handlers behave even
// if Create never ran.
void COrvelFrame::Init() {
    m_toolbar = nullptr;
    m_sendGauge = nullptr;
    m_receiveGauge = nullptr;
    m_logView = nullptr;
    m_previousLog = nullptr;
    m_transferActive = false;
    m_session.reset();
    m_dialServer = nullptr;
    m_statusOpen = false;
    m_installedLog = nullptr;
    m_app = nullptr;
}

bool COrvelFrame::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size, long style) {
    wxFrame::Create(parent, id, caption, pos, size, style, "frame");
    CreateControls();
    Centre(wxBOTH);

    wxIconBundle icons;
    icons.AddIcon(GetIconResource("Icons/tlq32x32.xpm"));
    icons.AddIcon(GetIconResource("Icons/tlq16x16.xpm"));
    SetIcons(icons);

    // m_logView exists only after CreateControls, so the log target can only be made here;
    // SetActiveTarget hands back the previous target, which the destructor puts back.
    m_installedLog = new wxLogTextCtrl(m_logView);
    m_previousLog = wxLog::SetActiveTarget(m_installedLog);
    wxLog::DisableTimestamp();

    // Handlers are bound only after the controls exist, and the servers start last, so a command
    // coming in through the port finds a fully built window.
    BindEvents();
    OnDialupServerStart();
    OnUDPStatusServerStart();
    return true;
}

// Stops any running session first, while the gauges, the log view and the log target it reports to
// are still in place.
COrvelFrame::~COrvelFrame() {
    ShutDownMailThread();
    // The port goes first, so no command reaches the held link while it ends.
    delete m_dialServer;
    m_dialServer = nullptr;
    // Ends whatever thread the slot still holds, once the port can no longer reach it.
    m_slot.End();
    if (m_statusOpen)
        CStatusSender::Close();
    m_statusOpen = false;
    // The previous target is restored only while this window's target is still the active one; if
    // another target has replaced it, logging is left as it is.
    if (wxLog::GetActiveTarget() == m_installedLog) {
        wxLog::SetActiveTarget(m_previousLog);
        delete m_installedLog;
    }
    m_installedLog = nullptr;
}

// Takes ownership; with no factory set, the first Start makes one through MakeMailSessionFactory
// and keeps it.
void COrvelFrame::SetSessionFactory(std::unique_ptr<IMailSessionFactory> factory) {
    m_sessionFactory = std::move(factory);
}

wxBitmap COrvelFrame::GetBitmapResource(const wxString& name) {
    return GetOrvelBitmap(name);
}

wxIcon COrvelFrame::GetIconResource(const wxString& name) {
    return GetOrvelIcon(name);
}

void COrvelFrame::CreateControls() {
    // The ids used here must match the table in BindEvents, or a menu item or tool shows but does
    // nothing. The last step greys out the commands listed by UnavailableDialogCommands.
    auto* menuBar = new wxMenuBar;

    auto* program = new wxMenu;
    program->Append(ID_MENUITEM_FILE_HIDE, _("&Hide"));
    program->Append(ID_MENUITEM_FILE_RESTORE, _("&Show"));
    program->AppendSeparator();
    program->Append(ID_MENUITEM_TRANSFER_START, _("&Start"));
    program->Append(ID_MENUITEM_TRANSFER_STOP, _("S&top"));
    program->Append(ID_MENUITEM_TRANSFER_DISCONNECT, _("&Force Disconnect"));
    program->AppendSeparator();
    program->Append(ID_MENUITEM_TRANSFER_DUNINSTALL, _("Modem/Dialup Installer..."));
    program->AppendSeparator();
    AppendWithoutHelp(program, wxID_EXIT, _("&Exit"));
    menuBar->Append(program, _("&Program"));

    auto* options = new wxMenu;
    AppendWithoutHelp(options, wxID_PREFERENCES, _("&Settings..."));
    options->Append(ID_MENUITEM_OPTIONS_PRIMARYUSERS, _("&Manage Primary Users..."));
    options->Append(ID_MENUITEM_OPTIONS_SECUSERS, _("Manage &Sub Accounts..."));
    options->Append(ID_MENUITEM_OPTIONS_XFER, _("File &Transfer Control..."));
    menuBar->Append(options, _("&Options"));

    auto* tools = new wxMenu;
    tools->Append(ID_MENUITEM_TOOLS_REQTRACKREPORT, _("&Request Tracking Report..."));
    tools->Append(ID_MENUITEM_TOOLS_VIEWTRACKREP, _("&View Last Tracking Report..."));
    tools->Append(ID_MENUITEM_TOOLS_WXOBS, _("&Weather Observation Report..."));
    tools->AppendSeparator();
    tools->Append(ID_MENUITEM_TOOLS_EXPLOREMAIL, _("&Explore Mail..."));
    tools->AppendSeparator();
    tools->AppendCheckItem(ID_MENUITEM_TOOLS_LAUNCHNIMBOFF, _("Launch Nimbo with Accelerated &Firefox"));
    // Only the starting state: from the first menu refresh the update handlers set both check
    // marks from the stored toolbarnimboapp value.
    tools->Check(ID_MENUITEM_TOOLS_LAUNCHNIMBOFF, true);
    tools->AppendCheckItem(ID_MENUITEM_TOOLS_NIMBOLAUNCHIE,
                           _("Launch Nimbo with Accelerated &Internet Explorer..."));
    tools->AppendSeparator();
    tools->Append(ID_MENUITEM_TOOLS_LAUNCH_MAILCLIENT, _("Launch E-Mail Client"));
    tools->AppendSeparator();
    tools->Append(ID_MENUITEM_TOOLS_PURGE, _("&Purge Restart Files..."));
    menuBar->Append(tools, _("Too&ls"));

    auto* filters = new wxMenu;
    filters->Append(ID_MENUITEM_FILTERS_CONFIGURE, _("&Configure..."));
    filters->Append(ID_MENUITEM_FILTERS_MANAGEBIGMAIL, _("&Manage Big Mail..."));
    menuBar->Append(filters, _("F&ilters"));

    auto* view = new wxMenu;
    view->Append(ID_CLEAR_LOG, _("&Clear Log"));
    view->AppendSeparator();
    view->Append(ID_MENUITEM_VIEW_TRANSACTIONS, _("View &Transaction Log..."));
    view->Append(ID_MENUITEM_VIEW_POP, _("View &POP Log"));
    view->Append(ID_MENUITEM_VIEW_SMTP, _("View &SMTP Log"));
    view->Append(ID_MENUITEM_VIEW_VSP, _("View S&erial Port Log"));
    menuBar->Append(view, _("&View"));

    auto* help = new wxMenu;
    AppendWithoutHelp(help, wxID_HELP, _("&Help..."));
    help->AppendSeparator();
    AppendWithoutHelp(help, wxID_ABOUT, _("&About..."));
    menuBar->Append(help, _("&Help"));

    SetMenuBar(menuBar);

    m_toolbar = new wxToolBar(this, ID_TOOLBAR, wxDefaultPosition, wxDefaultSize,
                              wxTB_HORIZONTAL | wxTB_FLAT | wxTB_TEXT, "toolbar");
    // The size matches the 32x32 images named in the rows below.
    m_toolbar->SetToolBitmapSize(wxSize(32, 32));
    struct Tool {
        int id;
        const char* label;
        const char* image;
        const char* tip;
    };
    const Tool row1[] = {
        {ID_START_TRANSFER, "Start", "Icons/Icon32x32/start32x32.xpm", "Start mail transfer"},
        {ID_TOOL_STOP, "Stop", "Icons/Icon32x32/stop32x32.xpm", "Stop transfer and hangup"},
        {ID_TOOL_DISCONNECT, "Break", "Icons/Icon32x32/break32x32.xpm", "Force dialup disconnect and hangup"},
    };
    const Tool row2[] = {
        {ID_TOOL_LAUNCHEMAILCLIENT, "E-Mail", "Icons/Icon32x32/mail32x32.xpm", "Launch e-mail client"},
        {ID_TOOL_LAUNCHNIMBO, "Nimbo", "Icons/Icon32x32/nimbo32x32.xpm",
         "Launch turbo charged Nimbo browsing"},
    };
    const Tool row3[] = {
        {ID_TOOL_SETTINGS, "Settings", "Icons/Icon32x32/settings32x32.xpm", "Set System Settings"},
        {ID_TOOL_HIDE, "Hide", "Icons/Icon32x32/hide32x32.xpm", "Hide application to system tray"},
        {wxID_HELP, "Help", "Icons/Icon32x32/help32x32.xpm", "Display Help File"},
    };
    const Tool row4[] = {
        {ID_TOOL_EXPLOREMAIL, "Spool", "Icons/Icon32x32/spool32x32.xpm", "Explore Mailboxes"},
        {ID_TOOL_BIGMAIL, "Bigmail", "Icons/Icon32x32/bigmail32x32.xpm",
         "Download or delete selected BigMail on the server"},
    };
    // A generic lambda, so each row array keeps its own length through the reference. Every row,
    // the last one included, ends with a separator, so the toolbar shows four groups. The same
    // translated tip serves as both the short and the long help.
    auto addTools = [this](const auto& tools) {
        for (const Tool& tool : tools) {
            const wxString tip = wxGetTranslation(tool.tip);
            m_toolbar->AddTool(tool.id, wxGetTranslation(tool.label), GetBitmapResource(tool.image),
                               wxNullBitmap, wxITEM_NORMAL, tip, tip);
        }
        m_toolbar->AddSeparator();
    };
    addTools(row1);
    addTools(row2);
    addTools(row3);
    addTools(row4);
    // Realize must follow the last AddTool for the tools to be laid out and shown.
    m_toolbar->Realize();
    SetToolBar(m_toolbar);

    auto* status = new wxStatusBar(this, ID_STATUSBAR, wxST_SIZEGRIP | wxNO_BORDER);
    status->SetFieldsCount(1);
    SetStatusBar(status);

    auto* panel = new wxPanel(this, ID_PANEL, wxDefaultPosition, wxDefaultSize, wxTAB_TRAVERSAL);
    auto* column = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(column);

    column->Add(new wxStaticLine(panel, wxID_STATIC, wxDefaultPosition, wxDefaultSize, wxLI_HORIZONTAL), 0,
                wxEXPAND, 0);
    column->Add(new wxStaticText(panel, wxID_STATIC, _("Mail Transfer Status:")), 0, wxALL, 2);

    // Two rows of three columns: a 3x5 spacer, a right-aligned label, then the gauge. Only column
    // 2 grows, so the gauges take all the extra width.
    auto* grid = new wxFlexGridSizer(2, 3, 0, 0);
    grid->AddGrowableCol(2);
    column->Add(grid, 0, wxEXPAND, 0);
    auto addGauge = [&](const wxString& label, int gaugeId) {
        grid->Add(3, 5, 0, wxALL, 2);
        grid->Add(new wxStaticText(panel, wxID_STATIC, label), 0,
                  wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 2);
        // A range of 100 matches ClampPercent's output; the height is fixed at 13 and the width
        // comes from the sizer.
        auto* gauge = new wxGauge(panel, gaugeId, 100, wxDefaultPosition, wxSize(-1, 13),
                                  wxGA_HORIZONTAL | wxGA_SMOOTH);
        gauge->SetValue(0);
        grid->Add(gauge, 1, wxEXPAND | wxALL, 2);
        return gauge;
    };
    m_sendGauge = addGauge(_("Send:"), ID_SEND_GAUGE);
    m_receiveGauge = addGauge(_("Receive:"), ID_RECEIVE_GAUGE);

    column->Add(new wxStaticText(panel, wxID_STATIC, _("Log:")), 0, wxALL, 5);
    // wxTE_RICH2 lets the view hold far more text than a plain multi-line control on Windows,
    // which matters with a kLogViewLimit of about 1 MB.
    m_logView = new wxTextCtrl(panel, ID_LOG_VIEW, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_WORDWRAP);
    column->Add(m_logView, 1, wxEXPAND, 0);

    // Commands whose dialogs are not part of this build stay visible but
    // cannot be chosen.
    for (int commandId : UnavailableDialogCommands()) {
        // Each id is looked up on both bars because a command may have a menu item, a tool or
        // both; Enable is called only where the item exists.
        if (menuBar->FindItem(commandId))
            menuBar->Enable(commandId, false);
        if (m_toolbar->FindById(commandId))
            m_toolbar->EnableTool(commandId, false);
    }
}

// One table binds every menu, tool and worker id; several ids share a handler, so for example the
// Start menu item and the Start tool both reach OnToolStartClick. The worker ids sit in the same
// table because OnThreadCommand turns worker events into menu commands.
void COrvelFrame::BindEvents() {
    Bind(wxEVT_CLOSE_WINDOW, &COrvelFrame::OnCloseWindow, this);
    // Worker events: each becomes the menu command of its id.
    Bind(wxEVT_THREAD, &COrvelFrame::OnThreadCommand, this);

    struct Command {
        int id;
        void (COrvelFrame::*handler)(wxCommandEvent&);
    };
    const Command commands[] = {
        {ID_MENUITEM_FILE_HIDE, &COrvelFrame::OnMenuitemFileHideClick},
        {ID_MENUITEM_FILE_RESTORE, &COrvelFrame::OnMenuitemFileRestoreClick},
        {ID_MENUITEM_TRANSFER_START, &COrvelFrame::OnToolStartClick},
        {ID_MENUITEM_TRANSFER_STOP, &COrvelFrame::OnToolStopClick},
        {ID_MENUITEM_TRANSFER_DISCONNECT, &COrvelFrame::OnToolDisconnectClick},
        {ID_MENUITEM_TRANSFER_DUNINSTALL, &COrvelFrame::OnMenuitemTransferDuninstallClick},
        {wxID_EXIT, &COrvelFrame::OnEXITClick},
        {wxID_PREFERENCES, &COrvelFrame::OnPREFERENCESClick},
        {ID_MENUITEM_OPTIONS_PRIMARYUSERS, &COrvelFrame::OnDialogCommand},
        {ID_MENUITEM_OPTIONS_SECUSERS, &COrvelFrame::OnDialogCommand},
        {ID_MENUITEM_OPTIONS_XFER, &COrvelFrame::OnDialogCommand},
        {ID_MENUITEM_TOOLS_REQTRACKREPORT, &COrvelFrame::OnDialogCommand},
        {ID_MENUITEM_TOOLS_VIEWTRACKREP, &COrvelFrame::OnMenuitemToolsViewtrackrepClick},
        {ID_MENUITEM_TOOLS_WXOBS, &COrvelFrame::OnMenuitemTooslWxobsClick},
        {ID_MENUITEM_TOOLS_EXPLOREMAIL, &COrvelFrame::OnDialogCommand},
        {ID_MENUITEM_TOOLS_LAUNCHNIMBOFF, &COrvelFrame::OnMenuitemToolsLaunchnimboffClick},
        {ID_MENUITEM_TOOLS_NIMBOLAUNCHIE, &COrvelFrame::OnMenuitemToolsNimbolaunchieClick},
        {ID_MENUITEM_TOOLS_LAUNCH_MAILCLIENT, &COrvelFrame::OnMenuitemToolsLaunchMailclientClick},
        {ID_MENUITEM_TOOLS_PURGE, &COrvelFrame::OnMenuitemToolsPurgeClick},
        {ID_MENUITEM_FILTERS_CONFIGURE, &COrvelFrame::OnDialogCommand},
        {ID_MENUITEM_FILTERS_MANAGEBIGMAIL, &COrvelFrame::OnDialogCommand},
        {ID_CLEAR_LOG, &COrvelFrame::OnMenuitemViewClearClick},
        {ID_MENUITEM_VIEW_TRANSACTIONS, &COrvelFrame::OnMenuitemViewTransactionsClick},
        {ID_MENUITEM_VIEW_POP, &COrvelFrame::OnMenuitemViewPopClick},
        {ID_MENUITEM_VIEW_SMTP, &COrvelFrame::OnMenuitemViewSmtpClick},
        {ID_MENUITEM_VIEW_VSP, &COrvelFrame::OnMenuitemViewVspClick},
        {wxID_HELP, &COrvelFrame::OnHELPClick},
        {wxID_ABOUT, &COrvelFrame::OnABOUTClick},
        {ID_START_TRANSFER, &COrvelFrame::OnToolStartClick},
        {ID_TOOL_STOP, &COrvelFrame::OnToolStopClick},
        {ID_TOOL_DISCONNECT, &COrvelFrame::OnToolDisconnectClick},
        {ID_TOOL_LAUNCHEMAILCLIENT, &COrvelFrame::OnToolLaunchemailclientClick},
        {ID_TOOL_LAUNCHNIMBO, &COrvelFrame::OnToolLaunchnimboClick},
        {ID_TOOL_SETTINGS, &COrvelFrame::OnToolSettingsClick},
        {ID_TOOL_HIDE, &COrvelFrame::OnToolHideClick},
        {ID_TOOL_EXPLOREMAIL, &COrvelFrame::OnDialogCommand},
        {ID_TOOL_BIGMAIL, &COrvelFrame::OnDialogCommand},
        {ID_LOGMON_THREAD_MSG, &COrvelFrame::OnLogMonThreadMsg},
        {ID_SEND_PROGRESS, &COrvelFrame::UpdateSendProgress},
        {ID_RECEIVE_PROGRESS, &COrvelFrame::UpdateReceiveProgress},
        {ID_MAIL_THREAD_MSG, &COrvelFrame::OnMailThreadMsg},
        {ID_NIMBO_THREAD_MSG, &COrvelFrame::OnNimboThreadMsg},
        {ID_DIAL_DIALUP, &COrvelFrame::OnDialDialup},
        {ID_DIAL_HANGUP, &COrvelFrame::OnDialHangup},
        {ID_DIAL_QUERY, &COrvelFrame::OnDialQuery},
    };
    // Binding with an id matches only that id, so an id left out of the table goes unhandled.
    for (const Command& command : commands)
        Bind(wxEVT_MENU, command.handler, this, command.id);

    // These run whenever the toolkit refreshes menus and tools, keeping the two launcher check
    // marks and the Launch tool's enabled state current.
    Bind(wxEVT_UPDATE_UI, &COrvelFrame::OnMenuitemToolsLaunchnimboffUpdate, this,
         ID_MENUITEM_TOOLS_LAUNCHNIMBOFF);
    Bind(wxEVT_UPDATE_UI, &COrvelFrame::OnMenuitemToolsNimbolaunchieUpdate, this,
         ID_MENUITEM_TOOLS_NIMBOLAUNCHIE);
    Bind(wxEVT_UPDATE_UI, &COrvelFrame::OnToolLaunchnimboUpdate, this, ID_TOOL_LAUNCHNIMBO);
}

// The int, the extra long and the string are copied across unchanged, so handlers read progress
// from GetExtraLong and log text from GetString just as they would from a menu event. ProcessEvent
// runs the handler at once, on the GUI thread where wxEVT_THREAD is delivered.
void COrvelFrame::OnThreadCommand(wxThreadEvent& event) {
    wxCommandEvent command(wxEVT_MENU, event.GetId());
    command.SetInt(event.GetInt());
    command.SetExtraLong(event.GetExtraLong());
    command.SetString(event.GetString());
    command.SetEventObject(this);
    GetEventHandler()->ProcessEvent(command);
}

// --- Transfer control ---------------------------------------------------------

bool COrvelFrame::IsTransferActive() {
    // Takes the lock, so a caller blocks while Start or the clean-up holds the mutex.
    wxMutexLocker hold(mtxOrvelInProg);
    return m_transferActive;
}

void COrvelFrame::OnToolStartClick(wxCommandEvent&) {
    // TryLock rather than Lock: a click that arrives while the clean-up holds the mutex is dropped
    // instead of waiting. The flag is set under the lock, and the lock is released before the slow
    // work, so a second click finds the flag set and returns.
    if (mtxOrvelInProg.TryLock() != wxMUTEX_NO_ERROR)
        return;
    if (m_transferActive) {
        mtxOrvelInProg.Unlock();
        return;
    }
    m_transferActive = true;
    mtxOrvelInProg.Unlock();

    // Stays disabled until TransferDoneCleanUp enables it again, on success, failure, Stop or a
    // start that fails.
    m_toolbar->EnableTool(ID_START_TRANSFER, false);
    {
        // The CMailBot exists only inside this block, so it is destroyed before the session
        // starts.
        CMailBot bot;
        bot.CrewAcct();
    }
    if (!m_sessionFactory)
        m_sessionFactory = MakeMailSessionFactory();
    m_session = m_sessionFactory->Start(this);
    // A null session counts as a failed start.
    if (!m_session) {
        // No session thread runs, so no completion event will come: without
        // this the Start tool would stay disabled for good.
        wxLogError(_("The mail session could not be started."));
        TransferDoneCleanUp();
    }
}

// Stops the session thread before resetting the flag, the tool and the gauges; with no session
// running, only the clean-up does anything.
void COrvelFrame::OnToolStopClick(wxCommandEvent&) {
    ShutDownMailThread();
    TransferDoneCleanUp();
}

void COrvelFrame::ShutDownMailThread() {
    if (!m_session)
        return;
    // Hold and Release bracket only Shutdown; with no application object set, Shutdown runs
    // without that bracket.
    if (m_app)
        m_app->HoldGuiRequests();
    m_session->Shutdown();
    if (m_app)
        m_app->ReleaseGuiRequests();
    // The null check at the top makes a second call a no-op, as when Stop has already run before
    // the destructor.
    m_session.reset();
}

void COrvelFrame::TransferDoneCleanUp() {
    // Reached on success, failure, Stop and a failed start; the session is dropped here even when
    // no Shutdown came before.
    m_session.reset();
    // Lock rather than TryLock, so the flag is always cleared. If locking fails, the flag and the
    // controls are still reset, only without the mutex held.
    const bool locked = mtxOrvelInProg.Lock() == wxMUTEX_NO_ERROR;
    m_transferActive = false;
    m_toolbar->EnableTool(ID_START_TRANSFER, true);
    m_receiveGauge->SetValue(0);
    m_sendGauge->SetValue(0);
    if (locked)
        mtxOrvelInProg.Unlock();
}

void COrvelFrame::OnToolDisconnectClick(wxCommandEvent&) {
    // The Stop tool is greyed out for the length of the HangUp call and enabled again once it
    // returns.
    m_toolbar->EnableTool(ID_TOOL_STOP, false);
    CIPGlue::HangUp();
    m_toolbar->EnableTool(ID_TOOL_STOP, true);
}

void COrvelFrame::OnMenuitemToolsPurgeClick(wxCommandEvent&) {
    // The restart directory holds the acknowledged download that is still
    // being delivered, and the upload the server may already hold: purging
    // under a running session would lose mail.
    if (IsTransferActive()) {
        ShellMessageBox(_("A mail transfer is running. Stop it before purging the restart files."),
                        _("Message"), wxOK | wxCENTRE, this);
        return;
    }
    // The engine is built only for the purge and ends with this handler.
    CMailPro engine(this, false);
    engine.PurgeRestartFiles();
}

void COrvelFrame::UpdateSendProgress(wxCommandEvent& event) {
    // The worker sends the percentage in the extra long; ClampPercent keeps the gauge in range.
    m_sendGauge->SetValue(ClampPercent(event.GetExtraLong()));
}

void COrvelFrame::UpdateReceiveProgress(wxCommandEvent& event) {
    m_receiveGauge->SetValue(ClampPercent(event.GetExtraLong()));
}

void COrvelFrame::OnMailThreadMsg(wxCommandEvent& event) {
    // Success and failure both end in the clean-up; any other code in the extra long is ignored
    // and leaves the transfer marked active.
    switch (event.GetExtraLong()) {
    case ID_MAIL_THREAD_SUCCEEDED: {
        CRegistry settings;
        { CLaunchMail launch(-1, std::string()); }
        // Hiding goes through the Hide tool's own handler, called directly with an event of that
        // id.
        if (settings.hidewhendone) {
            wxCommandEvent hide(wxEVT_MENU, ID_TOOL_HIDE);
            OnToolHideClick(hide);
        }
        TransferDoneCleanUp();
        break;
    }
    case ID_MAIL_THREAD_FAILED:
        TransferDoneCleanUp();
        break;
    default:
        break;
    }
}

void COrvelFrame::OnLogMonThreadMsg(wxCommandEvent& event) {
    // Worked example: a view at 1,048,600 characters is over the 1,048,576 limit and loses its
    // first 102,400, leaving 946,200 before the new text is added. Yield(true) lets the view
    // repaint between bursts of messages and returns at once if a yield is already running;
    // ShowPosition then scrolls to the new end.
    if (m_logView->GetLastPosition() > kLogViewLimit)
        m_logView->Remove(0, kLogViewTrim);
    m_logView->AppendText(event.GetString());
    if (wxTheApp)
        wxTheApp->Yield(true);
    m_logView->ShowPosition(m_logView->GetLastPosition());
}

void COrvelFrame::OnToolLaunchnimboClick(wxCommandEvent&) {
    // Does nothing while the slot holds any thread, whether a browsing session or the held link.
    if (!m_slot.IsEmpty())
        return;
    const int answer = ShellMessageBox(wxGetTranslation(kBrowseQuestion), _("Confirm Browse Online"),
                                       wxYES_NO | wxCANCEL, this);
    // Yes browses online, No offline; Cancel abandons the launch.
    if (answer == wxCANCEL)
        return;
    auto* thread = new CNimboThread(answer == wxYES ? CNimboThread::MODE_ONLINE : CNimboThread::MODE_OFFLINE);
    // The thread goes into the slot before Run, so the update handler and OnNimboThreadMsg see it
    // as soon as it starts. A failed Run or a missing browser empties the slot again before the
    // delete below.
    m_slot.Set(thread, CHelperThreadSlot::Kind::Browsing);
    if (thread->IsInstalled()) {
        if (thread->Run() == wxTHREAD_NO_ERROR)
            return;
        wxLogError(_("The browsing session could not be started."));
    } else {
        ShellMessageBox(
            wxString::Format(_("Firefox is not installed.  Please install the program and try again. "
                               "Firefox can be downloaded from %s"),
                             kFirefoxDownload),
            _("Message"), wxOK | wxCENTRE, this);
    }
    // A thread that never ran is not deleted by the toolkit.
    m_slot.Set(nullptr, CHelperThreadSlot::Kind::None);
    delete thread;
}

void COrvelFrame::OnToolLaunchnimboUpdate(wxUpdateUIEvent& event) {
    // The Launch tool is greyed out whenever the slot is occupied, by browsing or by the held
    // link.
    event.Enable(m_slot.IsEmpty());
}

void COrvelFrame::OnNimboThreadMsg(wxCommandEvent& event) {
    switch (event.GetExtraLong()) {
    // Each case acts only while the slot holds a browsing thread, so an event arriving when the
    // slot holds something else is ignored.
    case ID_NIMBO_THREAD_ENDED:
        // The browsing thread ends itself after this event.
        if (m_slot.GetKind() == CHelperThreadSlot::Kind::Browsing)
            m_slot.Set(nullptr, CHelperThreadSlot::Kind::None);
        break;
    case ID_NIMBO_THREAD_LAUNCH:
        // The thread keeps the argument vector of its command line: started
        // from that, no text of it is split again or passed to a shell.
        if (m_slot.GetKind() == CHelperThreadSlot::Kind::Browsing)
            AnswerNimboStartRequest(*static_cast<CNimboThread*>(m_slot.Thread()));
        break;
    default:
        break;
    }
}

bool COrvelFrame::isExternalDialerRunning() {
    // Reads the slot class's static state, not this frame's m_slot, so it needs no frame object.
    return CHelperThreadSlot::Occupied();
}

// --- Held link -----------------------------------------------------------------

// The held link's own actions: a failed dial leaves nothing behind (the slot
// is free again, a line the dial brought up is hung up) and answers with the
// failure text.
bool COrvelFrame::sOnDialDialup(wxString& reply) {
    // Each of the three forwards to m_heldLink, which also serves the dial-control port, so both
    // routes run the same actions.
    return m_heldLink.sOnDialDialup(reply);
}

bool COrvelFrame::sOnDialHangup(wxString& reply) {
    return m_heldLink.sOnDialHangup(reply);
}

bool COrvelFrame::sOnDialQuery(wxString& reply) {
    return m_heldLink.sOnDialQuery(reply);
}

void COrvelFrame::OnDialDialup(wxCommandEvent&) {
    // The command forms of dial and hang-up drop the reply text and the result; only the query
    // shows its reply.
    wxString reply;
    sOnDialDialup(reply);
}

void COrvelFrame::OnDialHangup(wxCommandEvent&) {
    wxString reply;
    sOnDialHangup(reply);
}

void COrvelFrame::OnDialQuery(wxCommandEvent&) {
    wxString reply;
    sOnDialQuery(reply);
    ShellMessageBox(reply, _("Message"), wxOK | wxCENTRE, this);
}

void COrvelFrame::OnDialupServerStart() {
    // A second call keeps the existing server.
    if (m_dialServer)
        return;
    // The port drives the same held-link actions as the instance commands.
    // A port that cannot be opened (another instance, a test's frame) leaves
    // a server that never answers.
    m_dialServer = new CDialControlServer(m_heldLink, kDialControlPort);
}

void COrvelFrame::OnUDPStatusServerStart() {
    // Remembers whether the sender opened, so the destructor closes it only in that case.
    m_statusOpen = CStatusSender::Open();
}

void COrvelFrame::BroadcastUDPStatus(int status) {
    // Static, so a worker thread can report status without a frame pointer.
    CStatusSender::Send(status);
}

// --- Window commands ----------------------------------------------------------

void COrvelFrame::OnCloseWindow(wxCloseEvent& event) {
    // The close box never ends the program: the local servers must keep
    // serving the mail client.
    Hide();
    // Only a close that can be vetoed is refused; a forced close is not vetoed here.
    if (event.CanVeto())
        event.Veto();
}

void COrvelFrame::OnMenuitemFileHideClick(wxCommandEvent&) {
    Hide();
}

void COrvelFrame::OnMenuitemFileRestoreClick(wxCommandEvent&) {
    Show();
    // Raise brings the window to the front after it is shown.
    Raise();
}

void COrvelFrame::OnToolHideClick(wxCommandEvent&) {
    Hide();
}

void COrvelFrame::OnMenuitemTransferDuninstallClick(wxCommandEvent&) {}

void COrvelFrame::OnMenuitemTooslWxobsClick(wxCommandEvent&) {}

void COrvelFrame::OnEXITClick(wxCommandEvent&) {
    if (m_app)
        m_app->Close(false);
}

void COrvelFrame::OnPREFERENCESClick(wxCommandEvent&) {
    RunSettingsDialog(this, false);
}

void COrvelFrame::OnToolSettingsClick(wxCommandEvent& event) {
    // The tool and the menu item open the same settings dialog.
    OnPREFERENCESClick(event);
}

void COrvelFrame::OnDialogCommand(wxCommandEvent& event) {
    // RunDialogCommand picks the dialog from the event id; a false return means no dialog for that
    // id in this build, which is logged.
    if (!RunDialogCommand(this, event.GetId()))
        wxLogMessage(_("This dialog is not part of this version of Orvel yet."));
}

void COrvelFrame::OnMenuitemToolsViewtrackrepClick(wxCommandEvent&) {
    bool launched;
    {
        // The one line below is all the log view gets of a failure.
        wxLogNull quiet;
        CTrackReport report;
        launched = report.LaunchLastReport();
    }
    if (!launched)
        m_logView->AppendText(_("Unable to launch last tracking report"));
}

void COrvelFrame::OnMenuitemToolsLaunchnimboffClick(wxCommandEvent& event) {
    {
        CRegistry settings;
        // The choice (0) is stored before launching, so the next menu refresh moves the check mark
        // to this item.
        settings.toolbarnimboapp = 0;
        settings.WriteMISCInfo();
    }
    OnToolLaunchnimboClick(event);
}

void COrvelFrame::OnMenuitemToolsNimbolaunchieClick(wxCommandEvent& event) {
    {
        CRegistry settings;
        settings.toolbarnimboapp = 1;
        settings.WriteMISCInfo();
    }
    // Only the Firefox launcher exists; the choice only moves the check mark.
    OnToolLaunchnimboClick(event);
}

void COrvelFrame::OnMenuitemToolsLaunchnimboffUpdate(wxUpdateUIEvent& event) {
    // The settings are read on every menu refresh. Between them the two handlers check at most one
    // item, and neither one for a value other than 0 or 1.
    CRegistry settings;
    event.Check(settings.toolbarnimboapp == 0);
}

void COrvelFrame::OnMenuitemToolsNimbolaunchieUpdate(wxUpdateUIEvent& event) {
    CRegistry settings;
    event.Check(settings.toolbarnimboapp == 1);
}

void COrvelFrame::OnMenuitemToolsLaunchMailclientClick(wxCommandEvent&) {
    CRegistry settings;
    // The launcher kind comes from toolbarmailapp, narrowed to int, and the program from mailapp;
    // the object is not used after it is built.
    CLaunchMail launch(static_cast<int>(settings.toolbarmailapp), settings.mailapp);
}

void COrvelFrame::OnToolLaunchemailclientClick(wxCommandEvent& event) {
    OnMenuitemToolsLaunchMailclientClick(event);
}

void COrvelFrame::OnMenuitemViewClearClick(wxCommandEvent&) {
    CRegistry settings;
    m_logView->Clear();
    // The view is cleared and then shows one prompt: the browsing prompt when nimbointerface is
    // set, the Start prompt otherwise.
    if (settings.nimbointerface)
        m_logView->AppendText(
            _("\nPress the Nimbo icon on the tool bar or double click the Nimbo icon on your "
              "Desktop to browse the Internet.\n\n"));
    else
        m_logView->AppendText(_("\nPress \"Start\" to start transfer\n\n"));
}

void COrvelFrame::AppendToLogView(const wxString& text) {
    // An empty result adds nothing, so a log with no text leaves the view unchanged.
    if (!text.empty())
        m_logView->AppendText(text);
}

void COrvelFrame::OnMenuitemViewTransactionsClick(wxCommandEvent&) {
    AppendToLogView(CLogMon::ViewXferLog());
}

void COrvelFrame::OnMenuitemViewPopClick(wxCommandEvent&) {
    AppendToLogView(CLogMon::ViewPopLog());
}

void COrvelFrame::OnMenuitemViewSmtpClick(wxCommandEvent&) {
    AppendToLogView(CLogMon::ViewSmtpLog());
}

void COrvelFrame::OnMenuitemViewVspClick(wxCommandEvent&) {
    AppendToLogView(CLogMon::ViewVspLog());
}

void COrvelFrame::OnHELPClick(wxCommandEvent&) {
    if (m_app)
        m_app->DisplayHelp();
}

void COrvelFrame::OnABOUTClick(wxCommandEvent&) {
    // Built on the stack with the same values as CAbout's defaults and run modally through
    // RunShellModal; it is destroyed when the handler returns.
    CAbout about(this, ID_CABOUT, _("About Orvel"), wxDefaultPosition, wxSize(400, 300),
                 wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    RunShellModal(about);
}
