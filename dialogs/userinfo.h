// The name and passwords of one primary user, for Add (add mode) and Edit
// (edit mode) of the primary users dialog. The caller sets the user name
// and, for Edit, the stored password, shows it modally and on OK reads
// GetUsername and GetPassword.
#pragma once

#include <wx/dialog.h>

enum {
    ID_USERINFO = 10119,
    ID_USERINFO_USERNAME = 10121,
    ID_USERINFO_OLDPASSWORD = 10122,
    ID_USERINFO_PASSWORD = 10123,
    ID_USERINFO_CONFIRM = 10124,
};

inline constexpr long kAccountDialogStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX;

class CUserInfo : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CUserInfo);

public:
    CUserInfo();
    CUserInfo(wxWindow* parent, wxWindowID id = ID_USERINFO, const wxString& caption = _("User Information"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = kAccountDialogStyle);
    ~CUserInfo() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_USERINFO, const wxString& caption = _("User Information"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = kAccountDialogStyle);

    void Init();
    void CreateControls();
    bool InitControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnOKClick(wxCommandEvent& event);

    wxString GetConfirmPassword() const { return m_confirmPassword; }
    void SetConfirmPassword(const wxString& value) { m_confirmPassword = value; }
    wxString GetOldPassword() const { return m_oldPassword; }
    void SetOldPassword(const wxString& value) { m_oldPassword = value; }
    wxString GetPassword() const { return m_password; }
    void SetPassword(const wxString& value) { m_password = value; }
    wxString GetUsername() const { return m_username; }
    void SetUsername(const wxString& value) { m_username = value; }

    // The user's password as stored; non-empty puts the dialog in edit mode.
    wxString m_storedPassword;

private:
    wxString m_confirmPassword;
    wxString m_oldPassword;
    wxString m_password;
    wxString m_username;
    bool m_editMode = false;
};
