/*
 * Builds and drives the Connection settings page. Create lays out the controls, then InitControls
 * loads the [Connection] values from CRegistry into the validator-bound members, fills the Default
 * Connection choice from the PPP peers folder, and pushes the members into the controls. Each
 * enabling decision first reads the controls back with TransferDataFromWindow, so ConnectionUI and
 * DialUI judge the values on screen. m_dunEntries holds the stored names in the same order as the
 * choice's items, so m_Dun indexes both. CheckOK holds the range checks of the two number fields;
 * OnOK reads the controls again and writes every shown key through a fresh CRegistry.
 */
#include "dialogs/cconnectionpage.h"

#include <dirent.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include "common/AppServices.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "dialogs/DialogKit.h"
#include "session/IPGlue.h"

wxIMPLEMENT_DYNAMIC_CLASS(CConnectionPage, wxPanel);

wxBEGIN_EVENT_TABLE(CConnectionPage, wxPanel)
    EVT_CHECKBOX(ID_CONNECTION_DIAL, CConnectionPage::DialUI)
    EVT_CHOICE(ID_CONNECTION_DUN, CConnectionPage::OnSelchangeDun)
    EVT_CHOICE(ID_CONNECTION_TYPE, CConnectionPage::OnSelchangeDun)
wxEND_EVENT_TABLE()

namespace {

// The highest connection type whose ISP account and dial override apply.
constexpr int kLastDialledType = 8;
// Upper bounds for CheckOK: at most 1000 connection attempts, and a wait of at most 86400 seconds,
// one day.
constexpr long kMostConnectionAttempts = 1000;
constexpr long kLongestWait = 86400;

// The label is created with the page as parent; the sizer that receives it lays it out.
wxStaticText* Label(wxWindow* page, const wxString& text) {
    return new wxStaticText(page, wxID_STATIC, text);
}

} // namespace

CConnectionPage::CConnectionPage() {
    Init();
}

CConnectionPage::CConnectionPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                                 long style) {
    Init();
    Create(parent, id, pos, size, style);
}

bool CConnectionPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
    // CreateControls needs the panel's window to exist, since every control takes this page as
    // parent; Fit then sizes the page to its sizer before InitControls fills in the values.
    wxPanel::Create(parent, id, pos, size, style);
    CreateControls();
    if (GetSizer())
        GetSizer()->Fit(this);
    return InitControls();
}

// Defaults in place before anything is read: one attempt, 30 seconds between attempts, and index
// 0, the network entry. InitControls replaces them with the stored values.
void CConnectionPage::Init() {
    m_Username.clear();
    m_Userpassword.clear();
    m_BDial = false;
    m_PhoneNum.clear();
    m_Dun = 0;
    m_ConnectionType = 0;
    m_LeaveOpen = false;
    m_UseNetworkIfOpen = false;
    m_ConnectionAttempts = 1;
    m_WaitBetweenConnections = 30;
}

void CConnectionPage::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);
    // Label cells are right-aligned against their fields; field cells are only centred vertically.
    const int label = wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL;
    const int field = wxALIGN_CENTER_VERTICAL | wxALL;

    auto* isp = new wxStaticBoxSizer(wxVERTICAL, this, _("ISP Account Information"));
    column->Add(isp, 0, wxEXPAND | wxALL, 5);
    // Three rows of two cells: user name and password with their labels, then the dial override
    // check box standing in the label column beside the phone number field.
    auto* ispGrid = new wxFlexGridSizer(3, 2, 0, 0);
    isp->Add(ispGrid, 0, wxALIGN_CENTER_HORIZONTAL);
    ispGrid->Add(Label(this, _("User Name:")), 0, label, 5);
    ispGrid->Add(new wxTextCtrl(this, ID_CONNECTION_USERNAME, wxEmptyString, wxDefaultPosition, wxSize(200, -1), 0,
                                CTextFieldValidator(&m_Username)),
                 0, field, 2);
    ispGrid->Add(Label(this, _("Password:")), 0, label, 5);
    // Masked like every password of the program.
    ispGrid->Add(new wxTextCtrl(this, ID_CONNECTION_PASSWORD, wxEmptyString, wxDefaultPosition, wxSize(200, -1),
                                wxTE_PASSWORD, CTextFieldValidator(&m_Userpassword)),
                 0, field, 2);
    // wxALIGN_RIGHT puts the box after its text, so the check box lines up with the right-aligned
    // labels above it.
    ispGrid->Add(new wxCheckBox(this, ID_CONNECTION_DIAL, _("Dial Overide:"), wxDefaultPosition, wxDefaultSize,
                                wxALIGN_RIGHT, wxGenericValidator(&m_BDial)),
                 0, label, 5);
    ispGrid->Add(new wxTextCtrl(this, ID_CONNECTION_PHONENUM, wxEmptyString, wxDefaultPosition, wxSize(200, -1), 0,
                                CTextFieldValidator(&m_PhoneNum)),
                 0, field, 2);

    auto* info = new wxStaticBoxSizer(wxVERTICAL, this, _("Connection Information"));
    column->Add(info, 0, wxEXPAND | wxALL, 5);
    // Two columns with as many rows as needed; column 1 grows so the choice can widen.
    auto* infoGrid = new wxFlexGridSizer(2, 0, 0);
    infoGrid->AddGrowableCol(1);
    info->Add(infoGrid, 0, wxALIGN_CENTER_HORIZONTAL);
    infoGrid->Add(Label(this, _("Default Connection:")), 0, label, 5);
    // Created with no items, since BuildDUNList fills it. The validator binds its selected index
    // to m_Dun.
    m_dunChoice = new wxChoice(this, ID_CONNECTION_DUN, wxDefaultPosition, wxDefaultSize, 0, nullptr, 0,
                               wxGenericValidator(&m_Dun));
    infoGrid->Add(m_dunChoice, 1, wxEXPAND | field, 2);
    infoGrid->Add(Label(this, _("Type:")), 0, label, 5);
    wxArrayString types;
    // One item per connection type, in type order, so the selection index the validator writes to
    // m_ConnectionType is the stored type number itself.
    for (int type = 0; type < kConnectionTypeCount; ++type)
        types.Add(wxGetTranslation(ConnectionTypeLabel(type)));
    infoGrid->Add(new wxChoice(this, ID_CONNECTION_TYPE, wxDefaultPosition, wxDefaultSize, types, 0,
                               wxGenericValidator(&m_ConnectionType)),
                  0, field, 2);

    auto* parameters = new wxStaticBoxSizer(wxVERTICAL, this, _("Connection Parameters"));
    column->Add(parameters, 0, wxEXPAND | wxALL, 5);
    parameters->Add(new wxCheckBox(this, ID_CONNECTION_LEAVEOPEN, _("Leave network connection active when done"),
                                   wxDefaultPosition, wxDefaultSize, 0, wxGenericValidator(&m_LeaveOpen)),
                    0, wxEXPAND | wxALL, 5);
    parameters->Add(new wxCheckBox(this, ID_CONNECTION_USEIFOPEN, _("Use another connection if already open"),
                                   wxDefaultPosition, wxDefaultSize, 0, wxGenericValidator(&m_UseNetworkIfOpen)),
                    0, wxEXPAND | wxALL, 5);
    auto* numbers = new wxFlexGridSizer(2, 0, 0);
    // Column 0, holding the labels, takes the spare width, which keeps the short number fields at
    // the right edge.
    numbers->AddGrowableCol(0);
    parameters->Add(numbers, 0, wxEXPAND);
    numbers->Add(Label(this, _("Number of times to attempt connection:")), 0, label, 5);
    // CIntFieldValidator binds the text to an int member; the range is checked only by CheckOK.
    numbers->Add(new wxTextCtrl(this, ID_CONNECTION_ATTEMPTS, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                CIntFieldValidator(&m_ConnectionAttempts)),
                 0, field, 2);
    numbers->Add(Label(this, _("Seconds to wait between connections:")), 0, label, 5);
    numbers->Add(new wxTextCtrl(this, ID_CONNECTION_WAIT, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0,
                                CIntFieldValidator(&m_WaitBetweenConnections)),
                 0, field, 2);
}

bool CConnectionPage::InitControls() {
    CRegistry settings;
    m_Username = FromBytes(settings.dun_username);
    m_Userpassword = FromBytes(settings.dun_password);
    m_WaitBetweenConnections = static_cast<int>(settings.secs);
    // A type outside the list (only a hand-edited file holds one) reads as
    // the network type, as the session reads it.
    m_ConnectionType = settings.type >= 0 && settings.type < kConnectionTypeCount ? settings.type : 0;
    m_ConnectionAttempts = static_cast<int>(settings.attempts);
    m_UseNetworkIfOpen = settings.useifopen;
    m_LeaveOpen = settings.leaveopen;
    m_BDial = settings.dialoveride;
    m_PhoneNum = FromBytes(settings.phonenum);
    // A copy, because BuildDUNList rewrites its argument with the selected name; the settings
    // object keeps the value as read.
    std::string connection = settings.connection;
    BuildDUNList(connection);
    // The controls must hold the loaded values before ConnectionUI runs, because it begins by
    // reading them back into the members.
    TransferDataToWindow();
    ConnectionUI();
    return true;
}

bool CConnectionPage::BuildDUNList(std::string& connection) {
    // Clearing both first lets a repeated call rebuild from scratch. Index 0 holds
    // kNetworkConnection as stored, while the choice shows its translation.
    m_dunChoice->Clear();
    m_dunEntries.assign(1, kNetworkConnection);
    m_dunChoice->Append(wxGetTranslation(kNetworkConnection));

    bool listed = true;
    // Each folder entry is shown through FromBytes but kept as raw bytes in m_dunEntries, so OnOK
    // writes back the exact file name.
    const std::string peers = ToBytes(AppServices().GetPeersDir());
    if (DIR* dir = ::opendir(peers.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            const std::string name = entry->d_name;
            // Every other entry the folder returns becomes an item, whatever kind of file it is.
            if (name == "." || name == "..")
                continue;
            m_dunEntries.push_back(name);
            m_dunChoice->Append(FromBytes(name));
        }
        ::closedir(dir);
    } else {
        // On failure the list holds only the network entry, and the stored connection is still
        // kept and selected below.
        DialogMessage(_("Unable to open PPP peers folder"));
        listed = false;
    }

    m_Dun = 0;
    // The search starts at 1, so a stored name equal to the network entry leaves m_Dun at 0. For
    // example, if the folder lists "a" and then "isp" and "isp" is stored, m_Dun becomes 2; if
    // "gone" is stored and not listed, it is appended as index 3 and selected.
    for (size_t i = 1; i < m_dunEntries.size(); ++i) {
        if (m_dunEntries[i] == connection) {
            m_Dun = static_cast<int>(i);
            break;
        }
    }
    // A stored entry that is not (or cannot be) listed stays the choice:
    // the provider's files may be missing for a while, and storing the
    // network instead would silently change how the next session connects.
    if (m_Dun == 0 && !connection.empty() && connection != kNetworkConnection) {
        m_dunEntries.push_back(connection);
        m_dunChoice->Append(FromBytes(connection));
        m_Dun = static_cast<int>(m_dunEntries.size() - 1);
    }
    // Writes back the selected name. An empty stored connection leaves m_Dun at 0, so the caller
    // gets kNetworkConnection.
    connection = m_dunEntries[static_cast<size_t>(m_Dun)];
    // Moves the new selection, along with every other member, into the controls.
    TransferDataToWindow();
    return listed;
}

void CConnectionPage::ConnectionUI() {
    // Reads the controls first, so a choice the user has just changed drives the enabling.
    TransferDataFromWindow();
    // A peers entry enables the attempt and wait fields. The ISP account fields also need a type
    // of 8 or lower: a peers entry with type 9 enables attempts and wait but disables user name,
    // password and dial override.
    const bool ppp = m_Dun > 0;
    const bool dialled = ppp && m_ConnectionType <= kLastDialledType;
    for (int id : {ID_CONNECTION_USERNAME, ID_CONNECTION_PASSWORD, ID_CONNECTION_DIAL, ID_CONNECTION_PHONENUM})
        EnableControl(this, id, dialled);
    for (int id : {ID_CONNECTION_LEAVEOPEN, ID_CONNECTION_USEIFOPEN, ID_CONNECTION_ATTEMPTS, ID_CONNECTION_WAIT})
        EnableControl(this, id, ppp);
    // DialUI ignores its event, so an empty one is enough. It has to run last, because the loop
    // above enables the phone number field for every dialled link without looking at the override
    // box.
    wxCommandEvent none;
    DialUI(none);
}

void CConnectionPage::DialUI(wxCommandEvent&) {
    TransferDataFromWindow();
    // The phone number needs the override ticked as well as ConnectionUI's conditions. Those
    // conditions are repeated here because the check box event calls this method alone.
    EnableControl(this, ID_CONNECTION_PHONENUM, m_BDial && m_Dun > 0 && m_ConnectionType <= kLastDialledType);
}

// The event table sends changes of both the Default Connection and the Type choice here.
void CConnectionPage::OnSelchangeDun(wxCommandEvent&) {
    ConnectionUI();
}

bool CConnectionPage::CheckOK() {
    // Attempts must be 1 to 1000 and the wait 0 to 86400. The && stops at the first field that
    // fails, so at most one message appears.
    return CheckNumberField(this, ID_CONNECTION_ATTEMPTS, _("The number of connection attempts"), 1,
                            kMostConnectionAttempts) &&
           CheckNumberField(this, ID_CONNECTION_WAIT, _("The wait between connections"), 0, kLongestWait);
}

bool CConnectionPage::OnOK() {
    // Reads the controls, so the stored values are those on screen.
    TransferDataFromWindow();
    CRegistry settings;
    // Only the keys this page shows: [Connection] comtimeout stays as the
    // file holds it.
    const size_t dun = m_Dun >= 0 && static_cast<size_t>(m_Dun) < m_dunEntries.size() ? m_Dun : 0;
    // The guard above falls back to entry 0, the network, when m_Dun lies outside m_dunEntries, so
    // the index stays within the vector.
    settings.ovWriteProfileString("Connection", "connection", m_dunEntries[dun]);
    settings.ovWriteProfileString("Connection", "username", ToBytes(m_Username));
    settings.ovWriteProfileString("Connection", "password", ToBytes(m_Userpassword));
    settings.ovWriteProfileInt("Connection", "secs", m_WaitBetweenConnections);
    settings.ovWriteProfileInt("Connection", "type", m_ConnectionType);
    settings.ovWriteProfileInt("Connection", "attempts", m_ConnectionAttempts);
    // The bool members are stored as ints: a ticked box is written as 1.
    settings.ovWriteProfileInt("Connection", "useifopen", m_UseNetworkIfOpen);
    settings.ovWriteProfileInt("Connection", "leaveopen", m_LeaveOpen);
    settings.ovWriteProfileInt("Connection", "dialoveride", m_BDial);
    settings.ovWriteProfileString("Connection", "phonenum", ToBytes(m_PhoneNum));
    // The page's answer: false, after a message, when storing the collected keys failed.
    return StoreSettings(settings);
}
