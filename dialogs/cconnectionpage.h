// The "Connection" page of the settings dialog: which link a mail session
// uses (the plain network or an entry of the PPP peers folder), the kind of
// link, the ISP account and dial override number, and the connection
// parameters, all of the [Connection] section.
#pragma once

#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/panel.h>

class wxChoice;

enum {
    ID_CCONNECTIONPAGE = 10048,
    ID_CONNECTION_USERNAME = 10054,
    ID_CONNECTION_PASSWORD = 10055,
    ID_CONNECTION_DIAL = 10062,
    ID_CONNECTION_PHONENUM = 10063,
    ID_CONNECTION_DUN = 10064,
    ID_CONNECTION_TYPE = 10065,
    ID_CONNECTION_LEAVEOPEN = 10066,
    ID_CONNECTION_USEIFOPEN = 10067,
    ID_CONNECTION_ATTEMPTS = 10068,
    ID_CONNECTION_WAIT = 10069,
};

class CConnectionPage : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(CConnectionPage);
    wxDECLARE_EVENT_TABLE();

public:
    CConnectionPage();
    CConnectionPage(wxWindow* parent, wxWindowID id = ID_CCONNECTIONPAGE, const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);

    bool Create(wxWindow* parent, wxWindowID id = ID_CCONNECTIONPAGE, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);

    void Init();
    void CreateControls();
    bool InitControls();

    // Fills the Default Connection choice: "Network Connection", then the
    // names of the PPP peers folder in the order the folder lists them, and
    // selects the stored connection. A stored entry the folder does not
    // list (or every stored entry, when the folder cannot be read) is kept
    // as an entry of its own and selected: nothing replaces the user's
    // choice unasked. False, after the box "Unable to open PPP peers
    // folder", when the folder cannot be read.
    bool BuildDUNList(std::string& connection);

    void ConnectionUI();
    void DialUI(wxCommandEvent& event);
    void OnSelchangeDun(wxCommandEvent& event);

    // The checks of the dialog's OK (number fields that are enabled); the
    // first that fails shows its message and answers false.
    bool CheckOK();
    // Stores the page's keys; false, after a message, when that failed.
    bool OnOK();

    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name) { return wxNullBitmap; }
    wxIcon GetIconResource(const wxString& name) { return wxNullIcon; }

    wxString GetUsername() const { return m_Username; }
    void SetUsername(const wxString& value) { m_Username = value; }
    wxString GetUserpassword() const { return m_Userpassword; }
    void SetUserpassword(const wxString& value) { m_Userpassword = value; }
    bool GetBDial() const { return m_BDial; }
    void SetBDial(bool value) { m_BDial = value; }
    wxString GetPhoneNum() const { return m_PhoneNum; }
    void SetPhoneNum(const wxString& value) { m_PhoneNum = value; }
    int GetDun() const { return m_Dun; }
    void SetDun(int value) { m_Dun = value; }
    int GetConnectionType() const { return m_ConnectionType; }
    void SetConnectionType(int value) { m_ConnectionType = value; }
    bool GetLeaveOpen() const { return m_LeaveOpen; }
    void SetLeaveOpen(bool value) { m_LeaveOpen = value; }
    bool GetUseNetworkIfOpen() const { return m_UseNetworkIfOpen; }
    void SetUseNetworkIfOpen(bool value) { m_UseNetworkIfOpen = value; }
    int GetConnectionAttempts() const { return m_ConnectionAttempts; }
    void SetConnectionAttempts(int value) { m_ConnectionAttempts = value; }
    int GetWaitBetweenConnections() const { return m_WaitBetweenConnections; }
    void SetWaitBetweenConnections(int value) { m_WaitBetweenConnections = value; }

    // The link names of the Default Connection entries, as stored.
    const std::vector<std::string>& GetDunEntries() const { return m_dunEntries; }

private:
    wxString m_Username;
    wxString m_Userpassword;
    bool m_BDial = false;
    wxString m_PhoneNum;
    int m_Dun = 0;
    int m_ConnectionType = 0;
    bool m_LeaveOpen = false;
    bool m_UseNetworkIfOpen = false;
    int m_ConnectionAttempts = 1;
    int m_WaitBetweenConnections = 30;

    wxChoice* m_dunChoice = nullptr;
    std::vector<std::string> m_dunEntries;
};
