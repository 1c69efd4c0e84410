// The primary users dialog: the users of the mail-server passwords file
// other than the main identity and the reserved user, each with a mailbox,
// a POP3 login and a gateway login of its own. Add, Edit and Delete store
// their change at once; there is nothing to commit at the end.
#pragma once

#include <string>
#include <vector>

#include <wx/dialog.h>

#include "common/Init.h"
#include "dialogs/userinfo.h"

class wxListBox;

enum {
    ID_CACCOUNTS = 10114,
    ID_ACCOUNTS_LIST = 10115,
    ID_ACCOUNTS_ADD = 10116,
    ID_ACCOUNTS_EDIT = 10117,
    ID_ACCOUNTS_DELETE = 10118,
    ID_ACCOUNTS_MAINIDENTITY = 10120,
};

class CAccounts : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CAccounts);

public:
    CAccounts();
    CAccounts(wxWindow* parent, wxWindowID id = ID_CACCOUNTS,
              const wxString& caption = _("Primary User Account Management"), const wxPoint& pos = wxDefaultPosition,
              const wxSize& size = wxSize(400, 300), long style = kAccountDialogStyle);
    ~CAccounts() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_CACCOUNTS,
                const wxString& caption = _("Primary User Account Management"), const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300), long style = kAccountDialogStyle);

    void Init();
    void CreateControls();
    bool InitControls();

    // True for the reserved user, in any letter case.
    bool PostMaster() const;
    // The stored password of a user; "" after "User does not exist.".
    wxString GetPassword(const wxString& user);

    void OnInitDialog(wxInitDialogEvent& event);
    void OnAddUser(wxCommandEvent& event);
    void OnEditUser(wxCommandEvent& event);
    void OnDelUser(wxCommandEvent& event);
    void OnOKClick(wxCommandEvent& event);

    wxString GetUser() const { return m_user; }
    void SetUser(const wxString& value) { m_user = value; }
    wxString GetMainIdentity() const { return m_mainIdentity; }
    void SetMainIdentity(const wxString& value) { m_mainIdentity = value; }

private:
    // The listed user that Edit and Delete work on; false when none is selected.
    bool TakeSelection();

    wxListBox* m_listBox = nullptr;
    wxString m_user;
    wxString m_mainIdentity;
    // Every user of the passwords file, as the users file is written from it.
    std::vector<std::string> m_userNames;
    CInit m_init;
};
