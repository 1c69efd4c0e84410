// The mailbox explorer: looks into the outgoing queue or one user's mailbox
// (with its sub-account mailboxes) without a mail client. It lists the mail
// files with their main header fields, sorts by any column, shows a mail in
// the HTML viewer, deletes mails, opens the mailbox folder, and queues a new
// mail written in the simple mailer.
#pragma once

#include <string>
#include <vector>

#include <wx/dialog.h>
#include <wx/listctrl.h>

#include "common/RegistryBase.h"
#include "localmail/MailboxListing.h"

class wxChoice;

enum {
    ID_CVIEWMAILDLG = 10230,
    ID_VIEWMAIL_USER_LIST = 10231,
    ID_VIEWMAIL_DELETE = 10232,
    ID_VIEWMAIL_NEW = 10233,
    ID_VIEWMAIL_VIEW = 10234,
    ID_VIEWMAIL_MANAGE = 10235,
    ID_VIEWMAIL_MAIL_LIST = 10237,
};

inline constexpr long kViewMailStyle = wxCAPTION | wxRESIZE_BORDER | wxMAXIMIZE_BOX | wxSYSTEM_MENU | wxCLOSE_BOX;

// Its own settings object keeps the column widths ("Column size"); they
// reach the file when the explorer is destroyed.
class CViewMailDlg : public wxDialog, public CRegistryBase {
    wxDECLARE_DYNAMIC_CLASS(CViewMailDlg);

public:
    CViewMailDlg();
    CViewMailDlg(wxWindow* parent, wxWindowID id = ID_CVIEWMAILDLG, const wxString& caption = _("View Mail Box"),
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                 long style = kViewMailStyle);

    bool Create(wxWindow* parent, wxWindowID id = ID_CVIEWMAILDLG, const wxString& caption = _("View Mail Box"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = kViewMailStyle);

    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnSelchangeUserList(wxCommandEvent& event);
    void OnView(wxCommandEvent& event);
    void OnDblclkMailList(wxListEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnKeydownMailList(wxListEvent& event);
    void OnNewMail(wxCommandEvent& event);
    void OnManage(wxCommandEvent& event);
    void OnCMailListColLeftClick(wxListEvent& event);
    void OnCMailListColEndDrag(wxListEvent& event);

    // The chosen mailbox's directory, ending in "/"; empty when the chosen
    // name cannot be a folder of the spool.
    std::string GetMailDir() const;
    void UpdateListView();

    // The entries of the rows, each row's data being its entry's index.
    const std::vector<CMailInfo>& GetEntries() const { return m_entries; }

    // The direction of the next header click, shared by every explorer of
    // the process: descending first. Tests start from a known state.
    static void ResetSortDirection();

private:
    // Rows selected now, top to bottom, as entries.
    std::vector<const CMailInfo*> SelectedEntries() const;
    void DeleteSelected();

    wxChoice* m_userList = nullptr;
    wxListCtrl* m_mailList = nullptr;
    int m_columns = 0;
    std::vector<CMailInfo> m_entries;
};
