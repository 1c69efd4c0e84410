// The short name and password of one sub-account, for Add and Edit of the
// sub-account dialog. The caller sets the identity (shown as "Sub Account
// for <identity>"), for Edit the name and the stored password, shows it
// modally and on OK reads GetUsername and GetPassword.
#pragma once

#include <wx/dialog.h>

#include "dialogs/userinfo.h"

enum {
    ID_CSUBUSERINFO = 10125,
    ID_SUBUSERINFO_USERNAME = 10126,
    ID_SUBUSERINFO_PASSWORD = 10127,
    ID_SUBUSERINFO_IDENT = 10128,
};

class CSubUserInfo : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CSubUserInfo);

public:
    CSubUserInfo();
    CSubUserInfo(wxWindow* parent, wxWindowID id = ID_CSUBUSERINFO, const wxString& caption = _("Sub Account Information"),
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                 long style = kAccountDialogStyle);
    ~CSubUserInfo() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_CSUBUSERINFO,
                const wxString& caption = _("Sub Account Information"), const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300), long style = kAccountDialogStyle);

    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnOKClick(wxCommandEvent& event);

    wxString GetPassword() const { return m_password; }
    void SetPassword(const wxString& value) { m_password = value; }
    wxString GetUsername() const { return m_username; }
    void SetUsername(const wxString& value) { m_username = value; }
    wxString GetIdent() const { return m_ident; }
    void SetIdent(const wxString& value) { m_ident = value; }
    // The short name of the entry being edited: it may stay as it is even
    // when it was made under older name rules.
    void SetUnchangedName(const wxString& value) { m_unchangedName = value; }

private:
    wxString m_password;
    wxString m_username;
    wxString m_ident;
    wxString m_unchangedName;
};
