#include "dialogs/cgatewaypage.h"

#include <algorithm>
#include <cctype>

#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Init.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "dialogs/AccountRules.h"
#include "dialogs/DialogKit.h"
#include "localmail/MailClientInit.h"

wxIMPLEMENT_DYNAMIC_CLASS(CGatewayPage, wxPanel);

wxBEGIN_EVENT_TABLE(CGatewayPage, wxPanel)
wxEND_EVENT_TABLE()

namespace {

std::string LowerCase(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

bool SameUser(const std::string& a, const std::string& b) {
    return LowerCase(a) == LowerCase(b);
}

bool HoldsUser(const std::vector<std::string>& names, const std::string& user) {
    return std::any_of(names.begin(), names.end(),
                       [&user](const std::string& name) { return SameUser(name, user); });
}

// The password the passwords file holds for user; empty when it holds none
// or an empty one.
std::string EntryPassword(const std::string& user) {
    return user.empty() ? std::string() : CInit().FindPassword(user).value_or(std::string());
}

// A group box holding a centred grid of labelled fields.
wxFlexGridSizer* AddGroup(wxWindow* page, wxSizer* column, const wxString& title) {
    auto* box = new wxStaticBoxSizer(wxVERTICAL, page, title);
    column->Add(box, 0, wxEXPAND | wxALL, 5);
    auto* grid = new wxFlexGridSizer(2, 0, 0);
    box->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL);
    return grid;
}

void AddField(wxWindow* page, wxFlexGridSizer* grid, const wxString& label, wxWindow* field) {
    grid->Add(new wxStaticText(page, wxID_STATIC, label), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(field, 0, wxALIGN_CENTER_VERTICAL | wxALL, 2);
}

} // namespace

CGatewayPage::CGatewayPage() {
    Init();
}

CGatewayPage::CGatewayPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
    Init();
    Create(parent, id, pos, size, style);
}

bool CGatewayPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
    wxPanel::Create(parent, id, pos, size, style);
    CreateControls();
    if (GetSizer())
        GetSizer()->Fit(this);
    return InitControls();
}

void CGatewayPage::Init() {
    m_Realname.clear();
    m_Username.clear();
    m_Userpasswd.clear();
    m_Gateway.clear();
    m_Portnumber = 23;
    m_ConnectTimeout = 60;
    m_SendTimeout = 60;
    m_Oldusername.clear();
}

void CGatewayPage::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);

    wxFlexGridSizer* account = AddGroup(this, column, _("Account Information"));
    AddField(this, account, _("Real Full Name:"),
             new wxTextCtrl(this, ID_GATEWAY_REALNAME, wxEmptyString, wxDefaultPosition, wxSize(200, -1), 0,
                            CTextFieldValidator(&m_Realname)));
    AddField(this, account, _("Assigned User Name:"),
             new wxTextCtrl(this, ID_GATEWAY_USERNAME, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                            CTextFieldValidator(&m_Username)));
    AddField(this, account, _("Password:"),
             new wxTextCtrl(this, ID_GATEWAY_PASSWORD, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                            wxTE_PASSWORD, CTextFieldValidator(&m_Userpasswd)));

    wxFlexGridSizer* gateway = AddGroup(this, column, _("Gateway Parameters - Do not modify"));
    AddField(this, gateway, _("Gateway:"),
             new wxTextCtrl(this, ID_GATEWAY_HOST, wxEmptyString, wxDefaultPosition, wxSize(150, -1), 0,
                            CTextFieldValidator(&m_Gateway)));
    AddField(this, gateway, _("TCP/IP Port #:"),
             new wxTextCtrl(this, ID_GATEWAY_PORT, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                            CIntFieldValidator(&m_Portnumber)));

    wxFlexGridSizer* timeouts = AddGroup(this, column, _("Network Timeouts"));
    AddField(this, timeouts, _("Seconds before connection timeout:"),
             new wxTextCtrl(this, ID_GATEWAY_CONNECT_TIMEOUT, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                            CIntFieldValidator(&m_ConnectTimeout)));
    AddField(this, timeouts, _("Seconds before send/receive timeout:"),
             new wxTextCtrl(this, ID_GATEWAY_SEND_TIMEOUT, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                            CIntFieldValidator(&m_SendTimeout)));
}

bool CGatewayPage::InitControls() {
    CRegistry settings;
    m_Realname = FromBytes(settings.realname);
    m_Username = FromBytes(settings.username);
    m_Userpasswd = FromBytes(settings.password);
    // Where the settings give the identity no password (none, an empty one,
    // or a line lost to damage), the field shows the one the passwords file
    // holds for it, which OK then keeps: an empty field standing in for it
    // would write an empty password over it.
    if (settings.password.empty() || settings.LostToDamage("Gateway", "password"))
        if (const std::string entry = EntryPassword(settings.username); !entry.empty())
            m_Userpasswd = FromBytes(entry);
    m_Gateway = FromBytes(settings.gateway);
    m_Portnumber = static_cast<int>(settings.xport);
    m_ConnectTimeout = static_cast<int>(settings.connection_timeout);
    m_SendTimeout = static_cast<int>(settings.xfer_timeout);
    m_Oldusername = m_Username;
    TransferDataToWindow();
    return true;
}

bool CGatewayPage::CheckOK() {
    TransferDataFromWindow();
    m_Username = m_Username.BeforeFirst('@');
    const std::string user = ToBytes(m_Username);

    if (!user.empty() && m_Realname.empty()) {
        DialogMessage(_("Please enter a value for Real Name."));
        return false;
    }
    if (!user.empty()) {
        // The name becomes the identity's mailbox folder, its POP3 login and
        // its password entry: the account rule of every dialog decides.
        const wxString refusal = CheckGatewayAccountEntry(m_Username, m_Userpasswd, m_Oldusername);
        if (!refusal.empty()) {
            DialogMessage(refusal);
            return false;
        }
        // Another primary user's entry would silently get this password.
        if (!IsOwnIdentity(user)) {
            for (const std::string& name : CInit().GetUserNames()) {
                if (SameUser(name, user)) {
                    DialogMessage(
                        wxString::Format(_("The user name %s belongs to another primary user."), m_Username));
                    return false;
                }
            }
        }
    }
    // The fields setup mode disables keep what the settings hold.
    return CheckNumberField(this, ID_GATEWAY_PORT, _("The gateway TCP/IP port"), 1, 65535) &&
           CheckNumberField(this, ID_GATEWAY_CONNECT_TIMEOUT, _("The connection timeout"), 1,
                            kLongestNetworkTimeout) &&
           CheckNumberField(this, ID_GATEWAY_SEND_TIMEOUT, _("The send/receive timeout"), 1, kLongestNetworkTimeout);
}

bool CGatewayPage::IsOwnIdentity(const std::string& user) const {
    // With no identity stored (a settings file lost while the spool was
    // kept), a name the passwords file holds is the returning user's own.
    if (m_Oldusername.empty() || SameUser(user, ToBytes(m_Oldusername)))
        return true;
    return HoldsUser(m_formerUsers, user);
}

bool CGatewayPage::OnOK() {
    TransferDataFromWindow();
    m_Username = m_Username.BeforeFirst('@');
    const std::string user = LowerCase(ToBytes(m_Username));
    // An empty password never replaces the identity's entry: the identity
    // keeps it, in the settings and the mail clients too.
    std::string password = ToBytes(m_Userpasswd);
    if (password.empty())
        password = EntryPassword(user);
    m_Userpasswd = FromBytes(password);
    const std::string fullName = ToBytes(m_Realname);
    {
        CRegistry settings;
        settings.realname = fullName;
        settings.connection_timeout = static_cast<unsigned>(m_ConnectTimeout);
        settings.gateway = ToBytes(m_Gateway);
        settings.xport = static_cast<unsigned>(m_Portnumber);
        settings.xfer_timeout = static_cast<unsigned>(m_SendTimeout);
        settings.username = user;
        settings.password = password;
        settings.WriteGatewayInfo();
        if (!StoreSettings(settings))
            return false;
    }
    // The settings name the new identity from here on, whatever fails
    // below: the page follows them, and the previous identity's entry waits
    // for removal until a step gets through.
    const std::string previous = ToBytes(m_Oldusername);
    if (!previous.empty() && !HoldsUser(m_formerUsers, previous))
        m_formerUsers.push_back(previous);
    m_Oldusername = FromBytes(user);
    if (!UpdateMainIdentity(m_formerUsers, user, password, fullName))
        return false;
    m_Username = m_Oldusername;
    TransferDataToWindow();
    return true;
}

bool CGatewayPage::UpdateMainIdentity(std::vector<std::string>& formerUsers, const std::string& user,
                                      const std::string& password, const std::string& fullName) {
    std::string edition;
    {
        CRegistry settings;
        edition = settings.AppName.empty() ? "Orvel" : settings.AppName;
        settings.ovWriteProfileString("Gateway", "password", password);
        settings.ovWriteProfileString("Gateway", "realname", fullName);
        settings.ovWriteProfileString("Gateway", "username", user);
        if (!StoreSettings(settings))
            return false;
    }
    {
        CInit ini;
        if (!user.empty() && !ini.UpdatePasswordEnt(user, password)) {
            ReportWriteFailure(ini.GetPasswordsFile());
            return false;
        }
        while (!formerUsers.empty()) {
            const std::string& former = formerUsers.back();
            if (!SameUser(former, user) && !ini.DelPasswordEnt(former)) {
                ReportWriteFailure(ini.GetPasswordsFile());
                return false;
            }
            formerUsers.pop_back();
        }
        // The users file lists the passwords file's names; without a new
        // identity it stays as it was.
        if (!user.empty() && !ini.UpdateUsers(ini.GetUserNames())) {
            ReportWriteFailure(ini.GetUsersFile());
            return false;
        }
    }
    CMailClientInit clients;
    clients.Shutdown();
    clients.SetAccountInfo(user, password);
    clients.InitPaths(user, fullName, edition);
    std::string failed;
    if (!clients.Save(failed)) {
        ReportWriteFailure(failed);
        return false;
    }
    return true;
}
