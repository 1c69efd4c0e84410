// The server-side mail filter dialog: for one primary identity it asks the
// provider's mail robot for recurring filters (an in-bound cutoff size,
// moving larger mail out of the InBox, SMS alerts) and one-time actions
// (synchronise the BigMail list, purge the InBox, BigMail or mail above a
// size), and keeps the out-bound cutoff of the local outgoing size filter.
// Requests go into the outgoing queue and leave with the next session.
//
// Opened from the main window's Filters menu and from the BigMail dialog's
// "Configure...". Settings are read and written through a fresh settings
// object each time, never held by the dialog.
#pragma once

#include <wx/dialog.h>

#include "dialogs/MailFilterOptions.h"
#include "session/MailBot.h"

class wxChoice;
class wxRadioBox;

enum {
    ID_CMAILFILTERDLG = 10147,
    ID_MAILFILTER_USERS = 10148,
    ID_MAILFILTER_BSIZEFILTER = 10149,
    ID_MAILFILTER_CUTOFFSIZE = 10150,
    ID_MAILFILTER_BOUTSIZEFILTER = 10151,
    ID_MAILFILTER_OUTCUTOFFSIZE = 10152,
    ID_MAILFILTER_SMS = 10153,
    ID_MAILFILTER_SATNUM = 10154,
    ID_MAILFILTER_SATTYPE = 10155,
    ID_MAILFILTER_MOVETOINBOX = 10156,
    ID_MAILFILTER_SYNCBIGMAIL = 10157,
    ID_MAILFILTER_PURGEINBOX = 10158,
    ID_MAILFILTER_PURGEBIGMAIL = 10159,
    ID_MAILFILTER_BPURGEBYSIZE = 10160,
    ID_MAILFILTER_PURGECUTOFFSIZE = 10161,
};

inline constexpr long kMailFilterStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;

class CMailFilterDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CMailFilterDlg);

public:
    CMailFilterDlg();
    CMailFilterDlg(wxWindow* parent, wxWindowID id = ID_CMAILFILTERDLG,
                   const wxString& caption = _("Server Side Mail Filtering"),
                   const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                   long style = kMailFilterStyle);

    bool Create(wxWindow* parent, wxWindowID id = ID_CMAILFILTERDLG,
                const wxString& caption = _("Server Side Mail Filtering"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = kMailFilterStyle);

    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnSetfocusCutoffsize(wxCommandEvent& event);
    void OnSetfocusOutCutoffsize(wxCommandEvent& event);
    void OnSms(wxCommandEvent& event);
    void OnCPurgecutoffUpdated(wxCommandEvent& event);
    void OnOKClick(wxCommandEvent& event);

    // Cleans number in place and tells whether it is a phone number of the
    // type word ("IR" or "GB"); shows why when it is not.
    bool isValidSMS(wxString& number, const wxString& typeWord);

    static bool ShowToolTips() { return true; }

    const MailFilterOptions& Options() const { return m_options; }

    wxString GetUsers() const { return m_options.Users; }
    void SetUsers(const wxString& value) { m_options.Users = value; }
    bool GetBSizeFilter() const { return m_options.BSizeFilter; }
    void SetBSizeFilter(bool value) { m_options.BSizeFilter = value; }
    wxString GetSCutoffSize() const { return m_options.SCutoffSize; }
    void SetSCutoffSize(const wxString& value) { m_options.SCutoffSize = value; }
    bool GetBOutSizeFilter() const { return m_options.BOutSizeFilter; }
    void SetBOutSizeFilter(bool value) { m_options.BOutSizeFilter = value; }
    wxString GetSOutCutoffSize() const { return m_options.SOutCutoffSize; }
    void SetSOutCutoffSize(const wxString& value) { m_options.SOutCutoffSize = value; }
    int GetBSMS() const { return m_options.BSMS; }
    void SetBSMS(int value) { m_options.BSMS = value; }
    wxString GetSatnum() const { return m_options.Satnum; }
    void SetSatnum(const wxString& value) { m_options.Satnum = value; }
    int GetSattype() const { return m_options.Sattype; }
    void SetSattype(int value) { m_options.Sattype = value; }
    bool GetBMoveToInbox() const { return m_options.BMoveToInbox; }
    void SetBMoveToInbox(bool value) { m_options.BMoveToInbox = value; }
    bool GetBSyncBigMail() const { return m_options.BSyncBigMail; }
    void SetBSyncBigMail(bool value) { m_options.BSyncBigMail = value; }
    bool GetBPurgeInBox() const { return m_options.BPurgeInBox; }
    void SetBPurgeInBox(bool value) { m_options.BPurgeInBox = value; }
    bool GetBPurgeBigMail() const { return m_options.BPurgeBigMail; }
    void SetBPurgeBigMail(bool value) { m_options.BPurgeBigMail = value; }
    bool GetBPurgeBySize() const { return m_options.BPurgeBySize; }
    void SetBPurgeBySize(bool value) { m_options.BPurgeBySize = value; }
    wxString GetSPurgeCutoffSize() const { return m_options.SPurgeCutoffSize; }
    void SetSPurgeCutoffSize(const wxString& value) { m_options.SPurgeCutoffSize = value; }

private:
    // A size box was edited by the user: its mark goes on.
    void MarkEdited(bool MailFilterOptions::*mark);
    void ApplySmsEnableRule();

    MailFilterOptions m_options;
    CMailBot m_mailBot;
    // The purges met a damaged BigMail list and the user was told.
    bool m_listDamageTold = false;
    wxChoice* m_users = nullptr;
    wxRadioBox* m_sms = nullptr;
};
