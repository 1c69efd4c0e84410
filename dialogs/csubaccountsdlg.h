// The sub-account dialog: the sub-accounts of one primary identity at a
// time, with Add, Edit, Delete, Delete ALL, CSV import and a broadcast mail,
// and the welcome-message file mailed to every sub-account added here.
//
// It works on its own copy of the sub-account store: changes reach
// xsubacc.dat at OK (Cancel drops them), while welcome and broadcast mails
// are written into the mailboxes at once. It shows the sub-accounts of the
// users of the passwords file and writes back the others as they are. A
// store file that could not be read whole has its bytes kept aside when the
// dialog opens and is written from what could be read; when they cannot be
// kept, it is shown but cannot be changed.
#pragma once

#include <string>
#include <vector>

#include <wx/dialog.h>

#include "common/RegistryBase.h"
#include "common/SubAccounts.h"
#include "dialogs/userinfo.h"

class wxChoice;
class wxListCtrl;
class wxListEvent;

enum {
    ID_CSUBACCOUNTSDLG = 10129,
    ID_SUBACC_IDENTITY = 10130,
    ID_SUBACC_WELCOME = 10131,
    ID_SUBACC_BROWSE_WELCOME = 10132,
    ID_SUBACC_EDIT_WELCOME = 10133,
    ID_SUBACC_SUBDOMAIN = 10134,
    ID_SUBACC_LIST = 10135,
    ID_SUBACC_ADD = 10136,
    ID_SUBACC_IMPORT = 10137,
    ID_SUBACC_DELETE = 10138,
    ID_SUBACC_DELETE_ALL = 10139,
    ID_SUBACC_EDIT = 10140,
    ID_SUBACC_BROADCAST = 10141,
};

// The sort callback of the list: the rows' short names (item data indexes
// names, a std::vector<std::string>*) byte by byte, in the process-wide
// direction.
int wxCALLBACK wxSubAccListCompareFunction(wxIntPtr item1, wxIntPtr item2, wxIntPtr names);

// What the dialog says about the stored entries it cannot show (the store
// refused their names; they stay in the file): how many and why. Empty when
// there are none.
wxString HiddenSubAccountsText(size_t count, const std::string& storePath);

class CSubAccountsDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CSubAccountsDlg);

public:
    static const char* const s_profileSubAccounts; // "SubAccounts"

    CSubAccountsDlg();
    CSubAccountsDlg(wxWindow* parent, wxWindowID id = ID_CSUBACCOUNTSDLG,
                    const wxString& caption = _("Sub Account Management"), const wxPoint& pos = wxDefaultPosition,
                    const wxSize& size = wxSize(400, 300), long style = kAccountDialogStyle);
    ~CSubAccountsDlg() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_CSUBACCOUNTSDLG,
                const wxString& caption = _("Sub Account Management"), const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300), long style = kAccountDialogStyle);

    void Init();
    void CreateControls();

    // Refills the list from the store for the current identity.
    void UpdateListView();
    // Selects, focuses and shows one row, when there is such a row.
    using wxDialog::SetFocus;
    void SetFocus(long row);

    void OnInitDialog(wxInitDialogEvent& event);
    void OnSelChangeIdentity(wxCommandEvent& event);
    void OnBrowseWelcomeMsg(wxCommandEvent& event);
    void OnEditWelcome(wxCommandEvent& event);
    void OnCSubUsersColLeftClick(wxListEvent& event);
    void OnAdduser(wxCommandEvent& event);
    void OnImport(wxCommandEvent& event);
    void OnDeluser(wxCommandEvent& event);
    void OnDellAll(wxCommandEvent& event);
    void OnEdituser(wxCommandEvent& event);
    void OnBroadcast(wxCommandEvent& event);
    void OnOKClick(wxCommandEvent& event);
    void OnDblclkUsers(wxListEvent& event);

    wxString GetSubDomain() const { return m_subDomain; }
    void SetSubDomain(const wxString& value) { m_subDomain = value; }
    wxString GetWelcome() const { return m_welcome; }
    void SetWelcome(const wxString& value) { m_welcome = value; }

    // The direction of the next sort: false (descending) at program start.
    static bool SortAscending();
    static void ResetSortDirection();

private:
    // Enables what the current identity and the store allow.
    void UpdateControls();
    // The selected row, or -1.
    long SelectedRow() const;

    wxChoice* m_identityChoice = nullptr;
    wxListCtrl* m_list = nullptr;
    wxString m_subDomain;
    wxString m_welcome;
    std::string m_identity;
    CSubAccounts m_store;
    // The short names in the order the list was last filled.
    std::vector<std::string> m_names;
    // The dialog's own settings object ([SubAccounts] welcome); a member,
    // since a window cannot also be a settings object.
    CRegistryBase m_settings;
};
