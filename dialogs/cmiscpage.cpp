/*
 * Implements the settings page for resuming interrupted transfers, automatic transfers with their
 * interval, and mail relay by network address or by domain. Create builds the controls and then
 * InitControls loads the stored values into the members, which validators copy to the controls.
 * DoUI reads the controls back and enables the relay and interval fields to match. The
 * automatic-transfer events pass through the page twice: unmarked on the way up, marked on the way
 * back, when the page takes the value. CheckOK must pass before OnOK stores the values, re-arms
 * the timer and writes the ini file.
 */
#include "dialogs/cmiscpage.h"

#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include "common/AppServices.h"
#include "common/Init.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "common/RelayNet.h"
#include "dialogs/DialogKit.h"

wxIMPLEMENT_DYNAMIC_CLASS(CMiscPage, wxPanel);

wxBEGIN_EVENT_TABLE(CMiscPage, wxPanel)
    EVT_RADIOBUTTON(ID_MISC_RELAY_BY_ADDRESS, CMiscPage::OnRelayUI)
    EVT_RADIOBUTTON(ID_MISC_RELAY_BY_DOMAIN, CMiscPage::OnRelayUI)
    EVT_CHECKBOX(ID_MISC_AUTOMATIC_TRANSFERS, CMiscPage::OnAutomaticReporting)
    EVT_TEXT(ID_MISC_INTERVAL, CMiscPage::OnEditchangeTrackingInterval)
wxEND_EVENT_TABLE()

bool ParseUpdateInterval(const wxString& text, long* minutes) {
    size_t i = 0;
    bool negative = false;
    // At most one leading sign is taken. A "-" is only recorded here, so "-5" reads its digits and
    // fails at the range check rather than as a stray character.
    if (i < text.length() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // An empty string or a bare sign fails. More than nine digits are refused before the loop, so
    // value * 10 cannot overflow a long: nine digits reach at most 999,999,999.
    if (i == text.length() || text.length() - i > 9)
        return false;
    long value = 0;
    for (; i < text.length(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return false;
        // GetValue gives the character code, and subtracting '0' leaves the digit. For "+0030" the
        // loop goes 0, 0, 3, 30.
        value = value * 10 + (text[i].GetValue() - '0');
    }
    // Zero, any negative value, and anything above the timer's longest interval fail. So "0" and
    // "-10" fail, while "1440" passes only if kLongestAutoTransferMinutes is at least 1440.
    if (negative || value < 1 || value > static_cast<long>(kLongestAutoTransferMinutes))
        return false;
    // minutes may be null when the caller only wants the check, as CheckOK does.
    if (minutes)
        *minutes = value;
    return true;
}

CMiscPage::CMiscPage() {
    Init();
}

CMiscPage::CMiscPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
    Init();
    Create(parent, id, pos, size, style);
}

CMiscPage::~CMiscPage() = default;

bool CMiscPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size, long style) {
    wxPanel::Create(parent, id, pos, size, style, "panel");
    CreateControls();
    if (GetSizer())
        GetSizer()->Fit(this);
    return InitControls();
}

void CMiscPage::Init() {
    m_BAutoRestartBlockXfer = false;
    m_BAutomaticReporting = false;
    m_TrackingInterval.clear();
    m_BRelayByNetworkAddress = true;
    m_Ipaddr = "0.0.0.0";
    m_BRelayByDomain = false;
    m_Domain.clear();
}

void CMiscPage::CreateControls() {
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);

    auto* options = new wxStaticBoxSizer(wxVERTICAL, this, _("Options"));
    column->Add(options, 0, wxEXPAND | wxALL, 5);
    options->Add(new wxCheckBox(this, ID_MISC_AUTORESTART, _("Automatically restart downloads on reconnect"),
                                wxDefaultPosition, wxDefaultSize, 0, wxGenericValidator(&m_BAutoRestartBlockXfer)),
                 0, wxALL, 3);
    options->Add(new wxCheckBox(this, ID_MISC_AUTOMATIC_TRANSFERS, _("Enable automatic transfers"), wxDefaultPosition,
                                wxDefaultSize, 0, wxGenericValidator(&m_BAutomaticReporting)),
                 0, wxALL, 3);
    auto* interval = new wxBoxSizer(wxHORIZONTAL);
    options->Add(interval, 0, wxALL, 3);
    interval->Add(new wxStaticText(this, ID_MISC_INTERVAL_LABEL, _("Update interval(min):")), 0,
                  wxALIGN_CENTER_VERTICAL | wxALL, 3);
    // These are only suggestions. The box is a dropdown, so any text can be typed, and the text is
    // checked only when OK runs ParseUpdateInterval.
    const wxString minutes[] = {"10", "15", "20", "30", "60", "90", "120", "180", "360", "720", "1440"};
    // Filled with ChangeValue: loading and the dialog's relay raise no
    // text event of their own.
    interval->Add(new wxComboBox(this, ID_MISC_INTERVAL, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 WXSIZEOF(minutes), minutes, wxCB_DROPDOWN, CTextFieldValidator(&m_TrackingInterval)),
                  0, wxALIGN_CENTER_VERTICAL | wxALL, 3);

    auto* relay = new wxStaticBoxSizer(wxVERTICAL, this, _("Mail Relay Control"));
    column->Add(relay, 0, wxEXPAND | wxALL, 5);
    auto addExplanation = [this, relay](const wxString& text) {
        auto* explanation = new wxStaticText(this, wxID_STATIC, text);
        explanation->Wrap(300);
        relay->Add(explanation, 0, wxALL, 3);
    };
    // Each field is a label plus a text control bound to one member string. The initial text shows
    // only until InitControls copies the stored value in.
    auto addField = [this, relay](const wxString& label, int id, wxString* value, const wxString& initial) {
        auto* row = new wxBoxSizer(wxHORIZONTAL);
        relay->Add(row, 0, wxALL, 3);
        row->Add(new wxStaticText(this, wxID_STATIC, label), 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
        row->Add(new wxTextCtrl(this, id, initial, wxDefaultPosition, wxSize(150, -1), 0, CTextFieldValidator(value)),
                 0, wxALIGN_CENTER_VERTICAL | wxALL, 3);
    };
    // wxRB_GROUP starts the group, so the two relay buttons exclude each other. Each button's
    // validator carries one of the two opposite member flags.
    relay->Add(new wxRadioButton(this, ID_MISC_RELAY_BY_ADDRESS, _("Relay by network address"), wxDefaultPosition,
                                 wxDefaultSize, wxRB_GROUP, wxGenericValidator(&m_BRelayByNetworkAddress)),
               0, wxALL, 3);
    addExplanation(_("Enter the network address for computers allowed to relay mail via this server. Enter 0.0.0.0 "
                     "to disable mail relay and allow mail to be sourced from the local computer only."));
    addField(_("Network Address:"), ID_MISC_ADDRESS, &m_Ipaddr, "0.0.0.0");
    relay->Add(new wxRadioButton(this, ID_MISC_RELAY_BY_DOMAIN, _("Relay by domain"), wxDefaultPosition,
                                 wxDefaultSize, 0, wxGenericValidator(&m_BRelayByDomain)),
               0, wxALL, 3);
    addExplanation(_("Enter the name of the domain allowed to relay through this server. Relay users must have mail "
                     "accounts or an alias to a valid account on this server."));
    addField(_("Domain:"), ID_MISC_DOMAIN, &m_Domain, wxEmptyString);
}

bool CMiscPage::InitControls() {
    CRegistry settings;
    m_Ipaddr = FromBytes(settings.MailRelayAddr);
    // relayflag set means relay by domain. The two radio flags are always loaded as opposites, so
    // exactly one button is on.
    m_BRelayByDomain = settings.relayflag;
    m_BRelayByNetworkAddress = !settings.relayflag;
    m_Domain = FromBytes(settings.domain);
    m_BAutoRestartBlockXfer = settings.autorestart;
    // The stored interval is an integer, shown as decimal text; for example, 30 becomes "30".
    m_TrackingInterval = wxString::Format("%d", static_cast<int>(settings.UpdateInterval));
    m_BAutomaticReporting = settings.AutomaticUpdates;
    TransferDataToWindow();
    DoUI();
    return true;
}

void CMiscPage::DoUI() {
    // Reads the controls first, so the enabling follows what is on screen and not what the members
    // held before.
    TransferDataFromWindow();
    // The address field is live only when relaying by address, and the domain field only when
    // relaying by domain.
    EnableControl(this, ID_MISC_ADDRESS, !m_BRelayByDomain);
    EnableControl(this, ID_MISC_DOMAIN, m_BRelayByDomain);
    EnableControl(this, ID_MISC_INTERVAL_LABEL, m_BAutomaticReporting);
    EnableControl(this, ID_MISC_INTERVAL, m_BAutomaticReporting);
}

void CMiscPage::OnRelayUI(wxCommandEvent&) {
    DoUI();
}

void CMiscPage::OnAutomaticReporting(wxCommandEvent& event) {
    RelayAutomaticTransferEvent(event);
}

void CMiscPage::OnEditchangeTrackingInterval(wxCommandEvent& event) {
    RelayAutomaticTransferEvent(event);
}

void CMiscPage::RelayAutomaticTransferEvent(wxCommandEvent& event) {
    // Enabling is refreshed on both passes, so the interval fields follow the checkbox at once,
    // even before the dialog relays the event back.
    DoUI();
    if (event.GetExtraLong() == 0) {
        // Up to the settings dialog, which sends it back marked.
        event.Skip();
        return;
    }
    // On the marked pass the value comes from the event rather than the control: the check state
    // for the checkbox, the text for the interval box.
    if (event.GetId() == ID_MISC_AUTOMATIC_TRANSFERS)
        m_BAutomaticReporting = event.IsChecked();
    else
        m_TrackingInterval = event.GetString();
    // Fields whose text is unchanged are not touched, and changed ones are
    // filled quietly: this raises no new event, so the relay ends here.
    TransferDataToWindow();
    DoUI();
}

bool CMiscPage::CheckOK() {
    TransferDataFromWindow();
    unsigned char parts[4];
    // The address is parsed as four dotted parts, but only when relaying by address. A domain
    // relay accepts any address text.
    if (!m_BRelayByDomain && !ParseDottedQuad(ToBytes(m_Ipaddr), parts)) {
        DialogMessage(_("Invalid IP address"));
        return false;
    }
    // A bad interval is tolerated while automatic transfers are off.
    if (m_BAutomaticReporting && !ParseUpdateInterval(m_TrackingInterval, nullptr)) {
        DialogMessage(_("Invalid update interval"));
        return false;
    }
    return true;
}

bool CMiscPage::OnOK() {
    TransferDataFromWindow();
    const std::string address = ToBytes(m_Ipaddr);
    const std::string domain = ToBytes(m_Domain);
    {
        // The registry object lives only in this block, so it is gone before the timer is re-armed
        // below.
        CRegistry settings;
        settings.ovWriteProfileString("Sat", "MailRelayAddr", address);
        // The bool is written as 1 for relay by domain, the same meaning InitControls reads back.
        settings.ovWriteProfileInt("Sat", "relayflag", m_BRelayByDomain);
        settings.ovWriteProfileString("Sat", "domain", domain);
        settings.ovWriteProfileInt("Mail", "autorestart", m_BAutoRestartBlockXfer);
        settings.ovWriteProfileInt("Tracking", "AutomaticUpdates", m_BAutomaticReporting);
        // The interval is stored as the integer that LeadingInteger takes from the interval text.
        settings.ovWriteProfileInt("Tracking", "UpdateInterval", LeadingInteger(m_TrackingInterval));
        if (!StoreSettings(settings))
            return false;
    }
    // The timer follows the settings as stored now, even when the ini write
    // below or a later page fails and the dialog is then cancelled.
    AppServices().ReLaunchAutomaticUpdateThread();
    CInit ini;
    ini.RelayNetAddr(address);
    ini.SetDomain(domain);
    // The ini receives the opposite flag: true means relay by network address.
    ini.SetRelay(!m_BRelayByDomain);
    // If the ini cannot be flushed, the failure message names the ini file, and false keeps the
    // dialog from closing as accepted.
    if (!ini.Flush()) {
        ReportWriteFailure(ini.GetIniFile());
        return false;
    }
    return true;
}
