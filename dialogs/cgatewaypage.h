// The "Gateway" page of the settings dialog: the main identity (the gateway
// account's user name and password, and the user's full name), the gateway
// server's host and TCP port, and the two network time-outs. Accepting it
// also re-provisions the main identity in the mail-server passwords and
// users files and in the mail clients' settings (UpdateMainIdentity).
#pragma once

#include <string>
#include <vector>

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/panel.h>

enum {
    ID_CGATEWAYPAGE = 10047,
    ID_GATEWAY_REALNAME = 10053,
    ID_GATEWAY_USERNAME = 10054,
    ID_GATEWAY_PASSWORD = 10055,
    ID_GATEWAY_HOST = 10056,
    ID_GATEWAY_PORT = 10057,
    ID_GATEWAY_CONNECT_TIMEOUT = 10058,
    ID_GATEWAY_SEND_TIMEOUT = 10059,
};

// The longest network time-out the page accepts, in seconds (one day).
inline constexpr long kLongestNetworkTimeout = 86400;

class CGatewayPage : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(CGatewayPage);
    wxDECLARE_EVENT_TABLE();

public:
    CGatewayPage();
    CGatewayPage(wxWindow* parent, wxWindowID id = ID_CGATEWAYPAGE, const wxPoint& pos = wxDefaultPosition,
                 const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);

    bool Create(wxWindow* parent, wxWindowID id = ID_CGATEWAYPAGE, const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxDefaultSize, long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);

    void Init();
    void CreateControls();
    // Loads the values from the settings and shows them.
    bool InitControls();

    // The checks of the dialog's OK, in their fixed order; the first that
    // fails shows its message and answers false. Stores nothing.
    bool CheckOK();
    // Stores the [Gateway] keys and re-provisions the main identity; run
    // only after every page's checks accepted. False, after a message
    // naming the file, when a write failed.
    bool OnOK();

    // The main identity becomes user (with password and full name) in the
    // settings, the mail-server passwords and users files and both mail
    // clients' settings. formerUsers are the names the main identity had
    // before: the new password entry is written before their entries are
    // removed, and a name that is user itself (names compare without regard
    // to letter case) keeps its entry, so the main identity always has one.
    // Each name leaves formerUsers once that is settled, so after a failure
    // the list holds the entries still to be removed. False, after a message
    // naming the file, when a write failed.
    static bool UpdateMainIdentity(std::vector<std::string>& formerUsers, const std::string& user,
                                   const std::string& password, const std::string& fullName);

    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name) { return wxNullBitmap; }
    wxIcon GetIconResource(const wxString& name) { return wxNullIcon; }

    wxString GetRealname() const { return m_Realname; }
    void SetRealname(const wxString& value) { m_Realname = value; }
    wxString GetUsername() const { return m_Username; }
    void SetUsername(const wxString& value) { m_Username = value; }
    wxString GetUserpasswd() const { return m_Userpasswd; }
    void SetUserpasswd(const wxString& value) { m_Userpasswd = value; }
    wxString GetGateway() const { return m_Gateway; }
    void SetGateway(const wxString& value) { m_Gateway = value; }
    int GetPortnumber() const { return m_Portnumber; }
    void SetPortnumber(int value) { m_Portnumber = value; }
    int GetConnectTimeout() const { return m_ConnectTimeout; }
    void SetConnectTimeout(int value) { m_ConnectTimeout = value; }
    int GetSendTimeout() const { return m_SendTimeout; }
    void SetSendTimeout(int value) { m_SendTimeout = value; }
    wxString GetOldusername() const { return m_Oldusername; }
    void SetOldusername(const wxString& value) { m_Oldusername = value; }

private:
    // Whether user, typed into the page, names the main identity rather
    // than another primary user.
    bool IsOwnIdentity(const std::string& user) const;

    wxString m_Realname;
    wxString m_Username;
    wxString m_Userpasswd;
    wxString m_Gateway;
    int m_Portnumber = 23;
    int m_ConnectTimeout = 60;
    int m_SendTimeout = 60;
    // The main identity the settings hold: as loaded, or as the last OK
    // that got the [Gateway] section written left it, even when a later
    // step of that OK failed.
    wxString m_Oldusername;
    // Earlier main identities whose password entries an OK that failed
    // part-way has not removed yet; the next OK removes them.
    std::vector<std::string> m_formerUsers;
};
