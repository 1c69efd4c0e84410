// The BigMail list dialog: shows the mails the provider holds back on the
// server as too large for the link (the local list xmailbot.dat) and turns
// the selected rows into mail-robot requests: retrieve them, delete them on
// the server, or only drop them from the local list. Requests go into the
// outgoing queue and leave with the next session; an entry leaves the list
// only once its request is queued (or it was dropped).
//
// The rows show a copy of the list taken when the dialog opens; the file is
// read and written only under the list lock, and OK prunes a fresh read of
// it, so entries a session adds meanwhile stay.
#pragma once

#include <vector>

#include <wx/dialog.h>
#include <wx/listctrl.h>

#include "common/RegistryBase.h"
#include "session/BigMail.h"
#include "session/MailBot.h"

class wxListEvent;

enum {
    ID_CBIGMAILDLG = 10162,
    ID_BIGMAIL_LIST = 10163,
    ID_BIGMAIL_SELECTALL = 10164,
    ID_BIGMAIL_UNSELECTALL = 10165,
    ID_BIGMAIL_ACTION = 10167,
    ID_BIGMAIL_CONFIGURE = 10169,
};

// The choices of the "Action" radio box.
enum BigMailAction { kBigMailServerDelete = 0, kBigMailDropFromList = 1, kBigMailRetrieve = 2 };

inline constexpr long kBigMailStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;

// The list's sort order for column: negative, zero or positive as a comes
// before, with or after b ascending. "Size" and "Date" (the number inside
// the identifier) compare as decimal numbers, the others byte by byte; any
// other column compares equal.
int OnColumnClickBigMailListCmp(const CBigMailObj& a, const CBigMailObj& b, int column);

class CBigMailDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CBigMailDlg);

public:
    CBigMailDlg();
    CBigMailDlg(
        wxWindow* parent, wxWindowID id = ID_CBIGMAILDLG,
        const wxString& caption = _("BigMail - All requests will be processed after the next e-mail session"),
        const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
        long style = kBigMailStyle);

    bool Create(
        wxWindow* parent, wxWindowID id = ID_CBIGMAILDLG,
        const wxString& caption = _("BigMail - All requests will be processed after the next e-mail session"),
        const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
        long style = kBigMailStyle);

    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnColumnClickBigMailList(wxListEvent& event);
    void OnSelectAll(wxCommandEvent& event);
    void OnUnSelectAll(wxCommandEvent& event);
    void OnConfigure(wxCommandEvent& event);
    void OnOKClick(wxCommandEvent& event);

    static bool ShowToolTips() { return true; }

    int GetAction() const { return m_action; }
    void SetAction(int value) { m_action = value; }

    // The entries the rows show; a row's data is its entry's index here.
    const std::vector<CBigMailObj>& GetEntries() const { return m_entries; }

    // The direction of the next header click, shared by every BigMail
    // dialog of the process: descending first. Tests start from there.
    static void ResetSortDirection();

    // The settings section of the column widths.
    static const char* const s_profileHeading;

private:
    void OnSelectWhat(bool selected);
    // Reads the list file under the lock and shows its entries.
    void LoadRows();
    // Tells, once, that a read of the list met a damaged file.
    void TellListDamage();
    void StoreColumnWidths();

    // The settings file, for the column widths only; a member, since a
    // window cannot also be a settings object.
    CRegistryBase m_settings;
    wxListCtrl* m_list = nullptr;
    int m_action = kBigMailRetrieve;
    int m_columnCount = 0;
    CMailBot m_mailBot;
    // The rows' own copy of the entries: pruning replaces the list of
    // m_mailBot, never this.
    std::vector<CBigMailObj> m_entries;
    bool m_listDamageTold = false;
};
