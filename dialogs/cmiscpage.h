// The "Miscellaneous" page of the settings dialog: resuming interrupted
// transfers without asking, the automatic transfers (a session started by
// the application's timer every so many minutes) and the relay control of
// the local SMTP server (by network address or by domain). Accepting it
// stores the values, writes the relay settings into the mail-server ini
// file and re-arms the timer through the application's services.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/panel.h>

enum {
    ID_CMISCPAGE = 10050,
    ID_MISC_AUTORESTART = 10085,
    ID_MISC_AUTOMATIC_TRANSFERS = 10086,
    ID_MISC_INTERVAL = 10087,
    ID_MISC_RELAY_BY_ADDRESS = 10088,
    ID_MISC_ADDRESS = 10089,
    ID_MISC_RELAY_BY_DOMAIN = 10090,
    ID_MISC_DOMAIN = 10091,
    ID_MISC_INTERVAL_LABEL = 10110,
};

// The interval check of OK: an optional "+" or "-", decimal digits and
// nothing else, with a value from 1 to the longest interval the timer can
// be armed with (minutes go to *minutes).
bool ParseUpdateInterval(const wxString& text, long* minutes);

class CMiscPage : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(CMiscPage);
    wxDECLARE_EVENT_TABLE();

public:
    CMiscPage();
    CMiscPage(wxWindow* parent, wxWindowID id = ID_CMISCPAGE, const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    ~CMiscPage() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_CMISCPAGE, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);

    void Init();
    void CreateControls();
    bool InitControls();
    void DoUI();

    // The checks of the dialog's OK: the relay address (as the SMTP server
    // reads it) when relaying by network address, then the interval when
    // automatic transfers are on. The first that fails shows its message.
    bool CheckOK();
    // Stores the page, re-arms the timer from what the settings file then
    // holds and writes the ini's relay keys; false, after a message naming
    // the file, when a write failed (the timer is re-armed once the
    // settings are stored, whatever fails after them).
    bool OnOK();

    void OnRelayUI(wxCommandEvent& event);
    void OnAutomaticReporting(wxCommandEvent& event);
    void OnEditchangeTrackingInterval(wxCommandEvent& event);

    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name) { return wxNullBitmap; }
    wxIcon GetIconResource(const wxString& name) { return wxNullIcon; }

    bool GetBAutoRestartBlockXfer() const { return m_BAutoRestartBlockXfer; }
    void SetBAutoRestartBlockXfer(bool value) { m_BAutoRestartBlockXfer = value; }
    bool GetBAutomaticReporting() const { return m_BAutomaticReporting; }
    void SetBAutomaticReporting(bool value) { m_BAutomaticReporting = value; }
    wxString GetTrackingInterval() const { return m_TrackingInterval; }
    void SetTrackingInterval(const wxString& value) { m_TrackingInterval = value; }
    bool GetBRelayByNetworkAddress() const { return m_BRelayByNetworkAddress; }
    void SetBRelayByNetworkAddress(bool value) { m_BRelayByNetworkAddress = value; }
    wxString GetIpaddr() const { return m_Ipaddr; }
    void SetIpaddr(const wxString& value) { m_Ipaddr = value; }
    bool GetBRelayByDomain() const { return m_BRelayByDomain; }
    void SetBRelayByDomain(bool value) { m_BRelayByDomain = value; }
    wxString GetDomain() const { return m_Domain; }
    void SetDomain(const wxString& value) { m_Domain = value; }

private:
    // The relay mark of the automatic-transfer events: 0 as the user raised
    // them, 1 once the settings dialog has sent them back.
    void RelayAutomaticTransferEvent(wxCommandEvent& event);

    bool m_BAutoRestartBlockXfer = false;
    bool m_BAutomaticReporting = false;
    wxString m_TrackingInterval;
    bool m_BRelayByNetworkAddress = true;
    wxString m_Ipaddr = "0.0.0.0";
    bool m_BRelayByDomain = false;
    wxString m_Domain;
};
