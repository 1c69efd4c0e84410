/*
 * Builds and drives the Email settings page: mail options, what to launch after a download, and
 * the POP3/SMTP ports and logs. InitControls loads CRegistry values into validator-bound members
 * and sets which controls are enabled; each handler reads the controls back before it decides.
 * OnOK saves in three stages: the registry's mail keys, the ports in CInit's file, and the ports
 * of the mail client set-up through CMailClientInit. It stops at the first stage that fails, so
 * later stages are not written. The three free functions convert between the client radio box's
 * index and the stored toolbarmailapp and runapptype numbers.
 */
#include "dialogs/cemailpage.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/filedlg.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include "common/Init.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "dialogs/DialogKit.h"
#include "localmail/MailClientInit.h"
#include "shell/shellboxes.h"

wxIMPLEMENT_DYNAMIC_CLASS(CEmailPage, wxPanel);

wxBEGIN_EVENT_TABLE(CEmailPage, wxPanel)
    EVT_CHECKBOX(ID_EMAIL_CONCURRENT, CEmailPage::OnCSyncSendRecClick)
    EVT_CHECKBOX(ID_EMAIL_TRANSPARENT, CEmailPage::OnTransparentRead)
    EVT_RADIOBOX(ID_EMAIL_RUN_AFTER_DOWNLOAD, CEmailPage::OnRunApplicationType)
    EVT_RADIOBOX(ID_EMAIL_CLIENT, CEmailPage::OnRunApplicationType)
    EVT_BUTTON(ID_EMAIL_BROWSE, CEmailPage::OnSelectApplication)
wxEND_EVENT_TABLE()

namespace {

// toolbarmailapp by preferred-client index: "System default mail
// application", "Selected mail application", "iScribe", "Thunderbird".
constexpr unsigned kToolbarMailApp[] = {2, 3, 0, 1};
// The index of "Selected mail application" in the Preferred Mail Client box; the path field and
// browse button are enabled only for it.
constexpr int kSelectedMailApplication = 1;

} // namespace

// Reverses kToolbarMailApp by finding the index that holds the stored value. For example, stored 0
// gives index 2 (iScribe); a value not in the table, such as 7, gives 0, the system default.
int ClientIndexFromToolbarMailApp(unsigned toolbarMailApp) {
    for (int index = 0; index < 4; ++index) {
        if (kToolbarMailApp[index] == toolbarMailApp)
            return index;
    }
    return 0;
}

// An index outside 0..3 maps to kToolbarMailApp[0], the system default's value 2; for example,
// index 3 (Thunderbird) gives 1.
unsigned ToolbarMailAppFromClientIndex(int index) {
    return index >= 0 && index < 4 ? kToolbarMailApp[index] : kToolbarMailApp[0];
}

// 0 means launch nothing; otherwise the value is the client index plus one, so the system default
// gives 1 and Thunderbird (3) gives 4.
unsigned RunAppTypeFrom(bool runAfterDownload, int clientIndex) {
    return runAfterDownload ? 1u + static_cast<unsigned>(clientIndex) : 0u;
}

CEmailPage::CEmailPage() {
    Init();
}

CEmailPage::CEmailPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
    Init();
    Create(parent, id, pos, size, style);
}

CEmailPage::~CEmailPage() = default;

bool CEmailPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
    wxPanel::Create(parent, id, pos, size, style, "panel");
    CreateControls();
    if (GetSizer())
        GetSizer()->Fit(this);
    return InitControls();
}

// 110 and 25 are the standard POP3 and SMTP ports. m_BRunAfterDownload is an int because the radio
// box validator binds a selection index.
void CEmailPage::Init() {
    m_BConcurrentSendReceive = false;
    m_BHideApp = false;
    m_BTransparentRead = false;
    m_BNotTransparentWrite = false;
    m_BTransparentSilent = false;
    m_BRunAfterDownload = 0;
    m_RunApplicationType = 0;
    m_Application.clear();
    m_Pop3Port = 110;
    m_BPopLog = false;
    m_SmtpPort = 25;
    m_BSMTPLog = false;
}

void CEmailPage::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);

    auto* options = new wxStaticBoxSizer(wxVERTICAL, this, _("Mail Options"));
    column->Add(options, 0, wxEXPAND | wxALL, 5);
    // Each check box is created with the page as parent and bound to its bool member.
    auto addCheck = [this](wxSizer* sizer, int id, const wxString& label, bool* value) {
        sizer->Add(new wxCheckBox(this, id, label, wxDefaultPosition, wxDefaultSize, 0, wxGenericValidator(value)), 0,
                   wxALL, 3);
    };
    addCheck(options, ID_EMAIL_CONCURRENT, _("Send and Receive mail concurrently"), &m_BConcurrentSendReceive);
    addCheck(options, ID_EMAIL_HIDE, _("Hide application to system tray when done transfering mail"), &m_BHideApp);
    addCheck(options, ID_EMAIL_TRANSPARENT, _("Transparent mode"), &m_BTransparentRead);
    // The indented sub-options of transparent mode; OnTransparentRead enables them only while it
    // is ticked.
    auto* transparent = new wxBoxSizer(wxVERTICAL);
    options->Add(transparent, 0, wxLEFT, 20);
    addCheck(transparent, ID_EMAIL_SEND_ONLY_WHEN_CHECKING, _("Send only when checking mail"), &m_BNotTransparentWrite);
    addCheck(transparent, ID_EMAIL_SILENT, _("Do work silently"), &m_BTransparentSilent);

    auto* launch = new wxStaticBoxSizer(wxVERTICAL, this, _("Mail Launch Options"));
    column->Add(launch, 0, wxEXPAND | wxALL, 5);
    // The selection index, 0 or 1, goes to m_BRunAfterDownload; 1 means run.
    const wxString afterDownload[] = {_("&Don't Run Application"), _("&Run Application")};
    launch->Add(new wxRadioBox(this, ID_EMAIL_RUN_AFTER_DOWNLOAD, _("After Download Launch Options"),
                               wxDefaultPosition, wxDefaultSize, 2, afterDownload, 1, wxRA_SPECIFY_ROWS,
                               wxGenericValidator(&m_BRunAfterDownload)),
                0, wxEXPAND | wxALL, 3);
    // This order must match kToolbarMailApp, because the selection index is converted through that
    // table.
    const wxString clients[] = {_("System default mail application"), _("Selected mail application"), _("iScribe"),
                                _("Thunderbird")};
    // A major dimension of 2 with wxRA_SPECIFY_ROWS lays the four clients out in two rows of two.
    launch->Add(new wxRadioBox(this, ID_EMAIL_CLIENT, _("Preferred Mail Client"), wxDefaultPosition, wxDefaultSize, 4,
                               clients, 2, wxRA_SPECIFY_ROWS, wxGenericValidator(&m_RunApplicationType)),
                0, wxEXPAND | wxALL, 3);
    auto* path = new wxBoxSizer(wxHORIZONTAL);
    launch->Add(path, 0, wxEXPAND | wxALL, 3);
    path->Add(new wxStaticText(this, wxID_STATIC, _("App Path:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    auto* pathField = new wxTextCtrl(this, ID_EMAIL_APP_PATH, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                     CTextFieldValidator(&m_Application));
    // Starts disabled; OnRunApplicationTypeUI enables it when the selected-application client is
    // chosen.
    pathField->Enable(false);
    path->Add(pathField, 1, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    path->Add(new wxButton(this, ID_EMAIL_BROWSE, _("..."), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT), 0,
              wxALIGN_CENTER_VERTICAL | wxALL, 3);

    auto* servers = new wxStaticBoxSizer(wxVERTICAL, this, _("Mail Server Options - New values available after restart"));
    column->Add(servers, 0, wxEXPAND | wxALL, 5);
    // Two rows of three cells: label, port field and log check box.
    auto* grid = new wxFlexGridSizer(2, 3, 0, 0);
    servers->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL);
    const int label = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
    grid->Add(new wxStaticText(this, wxID_STATIC, _("POP3 Port #:")), 0, label, 5);
    grid->Add(new wxTextCtrl(this, ID_EMAIL_POP3_PORT, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                             CIntFieldValidator(&m_Pop3Port)),
              0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
    grid->Add(new wxCheckBox(this, ID_EMAIL_POP_LOG, _("Enable POP Log"), wxDefaultPosition, wxDefaultSize, 0,
                             wxGenericValidator(&m_BPopLog)),
              0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("SMTP Port #:")), 0, label, 5);
    grid->Add(new wxTextCtrl(this, ID_EMAIL_SMTP_PORT, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                             CIntFieldValidator(&m_SmtpPort)),
              0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
    grid->Add(new wxCheckBox(this, ID_EMAIL_SMTP_LOG, _("Enable SMTP Log"), wxDefaultPosition, wxDefaultSize, 0,
                             wxGenericValidator(&m_BSMTPLog)),
              0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

bool CEmailPage::InitControls() {
    CRegistry settings;
    m_Application = FromBytes(settings.mailapp);
    m_BPopLog = settings.poplog;
    m_BSMTPLog = settings.smtplog;
    // Any nonzero runapptype counts as "run"; the client is taken from toolbarmailapp, not from
    // runapptype.
    m_BRunAfterDownload = settings.runapptype != 0 ? 1 : 0;
    m_RunApplicationType = ClientIndexFromToolbarMailApp(settings.toolbarmailapp);
    m_BConcurrentSendReceive = settings.concurrency;
    m_BHideApp = settings.hidewhendone;
    m_Pop3Port = static_cast<int>(settings.pop3port);
    m_SmtpPort = static_cast<int>(settings.smtpport);
    m_BTransparentRead = settings.transread;
    // The box "Send only when checking mail" is the inverse of transwrite: ticked means transwrite
    // is false. OnOK inverts it back.
    m_BNotTransparentWrite = !settings.transwrite;
    m_BTransparentSilent = settings.transsilent;
    // Must come before OnTransparentRead, which begins by reading the controls into the members
    // and would otherwise overwrite the loaded values.
    TransferDataToWindow();
    wxCommandEvent none;
    OnTransparentRead(none);
    OnRunApplicationTypeUI();
    return true;
}

void CEmailPage::OnCSyncSendRecClick(wxCommandEvent& event) {
    // This only warns; the box stays ticked either way.
    if (event.IsChecked()) {
        DialogMessage(_("Please confirm that your device supports duplex operation before enabling this feature."
                        "\r\n\r\nPactor/Drifa users should not enable this feature. Pactor is a SIMPLEX only "
                        "protocol."));
    }
}

void CEmailPage::OnTransparentRead(wxCommandEvent&) {
    TransferDataFromWindow();
    EnableControl(this, ID_EMAIL_SEND_ONLY_WHEN_CHECKING, m_BTransparentRead);
    EnableControl(this, ID_EMAIL_SILENT, m_BTransparentRead);
    // The After Download box is enabled only while transparent mode is off; the Preferred Mail
    // Client box is left as it is.
    DisableMailLaunch(!m_BTransparentRead);
}

void CEmailPage::OnRunApplicationType(wxCommandEvent&) {
    // Reads the radio boxes, so m_RunApplicationType holds the new choice before the enabling.
    TransferDataFromWindow();
    OnRunApplicationTypeUI();
}

void CEmailPage::OnRunApplicationTypeUI() {
    const bool selected = m_RunApplicationType == kSelectedMailApplication;
    EnableControl(this, ID_EMAIL_APP_PATH, selected);
    EnableControl(this, ID_EMAIL_BROWSE, selected);
}

void CEmailPage::DisableMailLaunch(bool enable) {
    EnableControl(this, ID_EMAIL_RUN_AFTER_DOWNLOAD, enable);
}

void CEmailPage::OnSelectApplication(wxCommandEvent&) {
    // Reads the controls first, because TransferDataToWindow below rewrites every control from the
    // members and would otherwise undo unsaved edits.
    TransferDataFromWindow();
    wxFileDialog chooser(this, _("Browse for Application"), wxEmptyString, wxEmptyString,
                         WildcardWithAllFiles(_("EXE Files (*.exe)|*.exe")), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // Cancelling leaves the path unchanged.
    if (RunShellModal(chooser) != wxID_OK)
        return;
    m_Application = chooser.GetPath();
    TransferDataToWindow();
}

bool CEmailPage::CheckOK() {
    // Both ports must lie in 1..65535; the check stops at the first field that fails.
    return CheckNumberField(this, ID_EMAIL_POP3_PORT, _("The POP3 port"), 1, 65535) &&
           CheckNumberField(this, ID_EMAIL_SMTP_PORT, _("The SMTP port"), 1, 65535);
}

bool CEmailPage::OnOK() {
    TransferDataFromWindow();
    // The cast keeps the value for any port in the 1..65535 range that CheckOK accepts.
    const unsigned pop3Port = static_cast<unsigned>(m_Pop3Port);
    const unsigned smtpPort = static_cast<unsigned>(m_SmtpPort);
    {
        // Each writer lives in its own block, so it is destroyed before the next stage starts.
        CRegistry settings;
        settings.mailapp = ToBytes(m_Application);
        settings.poplog = m_BPopLog;
        settings.smtplog = m_BSMTPLog;
        // For example, "Run Application" with Thunderbird (index 3) stores 4; "Don't Run" stores 0
        // whatever client is chosen.
        settings.runapptype = RunAppTypeFrom(m_BRunAfterDownload == 1, m_RunApplicationType);
        settings.concurrency = m_BConcurrentSendReceive;
        settings.hidewhendone = m_BHideApp;
        settings.pop3port = pop3Port;
        settings.smtpport = smtpPort;
        settings.transread = m_BTransparentRead;
        settings.transwrite = !m_BNotTransparentWrite;
        settings.transsilent = m_BTransparentSilent;
        settings.toolbarmailapp = ToolbarMailAppFromClientIndex(m_RunApplicationType);
        // Every key of [Mail] that this writer stores is one of this page's.
        settings.WriteMailInfo();
        if (!StoreSettings(settings))
            return false;
    }
    {
        // The same ports go into CInit's file; if Flush fails, the report names that file.
        CInit ini;
        ini.pop3port(pop3Port);
        ini.smtpport(smtpPort);
        if (!ini.Flush()) {
            ReportWriteFailure(ini.GetIniFile());
            return false;
        }
    }
    CMailClientInit clients;
    clients.SetPorts(pop3Port, smtpPort);
    std::string failed;
    // On failure, Save puts the name of the file it could not write into failed, and the report
    // shows that name.
    if (!clients.Save(failed)) {
        ReportWriteFailure(failed);
        return false;
    }
    return true;
}
