/*
 * Shows the stored file-transfer entries in a seven-column list and lets the user add, edit and
 * delete them in the dialog's own store. Each change goes through the entry editor or the store,
 * and the list is then rebuilt from the store by UpdateListView. Row data are row numbers into
 * m_rows, which is how the sort callback finds a row's entry after rows have moved. The column
 * last clicked and the sort direction are file-level variables, so they carry over from one
 * opening of the dialog to the next. OnInitDialog reads the file, and OK writes it.
 */
#include "filetransfer/cfiletransfercontroldlg.h"

#include <wx/button.h>
#include <wx/listctrl.h>
#include <wx/sizer.h>

#include "common/Latin1.h"
#include "dialogs/DialogKit.h"
#include "filetransfer/FileTransferEntry.h"
#include "shell/shellboxes.h"

namespace {

// Shared by every opening of the dialog for the life of the process.
int column = 0;
// Toggled as (value + 1) % 2 on each header click, whatever column is clicked. From 0, the first
// click gives 1 (ascending) and the second gives 0 (descending).
int sortAscending = 0; // 1 ascending; flipped before every sort

const char* const kColumns[] = {"Account", "Direction", "Xfer Immediately", "Folder", "Mask", "Remote EMail",
                                "Subject"};
// 7, one for each title. Column indexes in CellText follow this order.
constexpr int kColumnCount = sizeof kColumns / sizeof *kColumns;

wxString DirectionText(const t_CFileTransferInfo& info) {
    // Any value other than kIncoming is shown as outgoing.
    return info.direction != CFileTransferAccounts::kIncoming ? "To Server" : "To Client";
}

wxString StartText(const t_CFileTransferInfo& info) {
    return info.startImmediately ? "YES" : "NO";
}

// Maps a column index to a cell's text. Column 0 gives the subaccount, and an index outside 0 to 6
// gives an empty string.
wxString CellText(const t_CFileTransferInfo& info, int col) {
    switch (col) {
    case 0:
        return info.subaccount;
    case 1:
        return DirectionText(info);
    case 2:
        return StartText(info);
    case 3:
        return info.path.GetFullPath();
    case 4:
        return info.filemask;
    case 5:
        return info.email;
    case 6:
        return info.subject;
    default:
        return wxString();
    }
}

// Byte for byte, as the stored texts are bytes.
int CompareBytes(const wxString& a, const wxString& b) {
    // Reduces compare's result to -1, 0 or 1.
    return a.compare(b) < 0 ? -1 : a.compare(b) > 0 ? 1 : 0;
}

} // namespace

int wxCALLBACK wxFileXferListCompareFunction(wxIntPtr item1, wxIntPtr item2, wxIntPtr sortData) {
    // sortData is the address of m_rows, passed by OnFilexferListctrlColLeftClick. The item data
    // are the row numbers that UpdateListView stored as keys there.
    const auto* rows = reinterpret_cast<const CMapLongToFileInfo*>(sortData);
    const auto a = rows->find(static_cast<long>(item1));
    const auto b = rows->find(static_cast<long>(item2));
    // A row number missing from the map sorts as empty text.
    const wxString first = a == rows->end() ? wxString() : CellText(a->second, column);
    const wxString second = b == rows->end() ? wxString() : CellText(b->second, column);
    // Descending order swaps the arguments rather than negating the result.
    return sortAscending == 1 ? CompareBytes(first, second) : CompareBytes(second, first);
}

wxIMPLEMENT_DYNAMIC_CLASS(CFileTransferControlDlg, wxDialog);

CFileTransferControlDlg::CFileTransferControlDlg() {
    Init();
}

CFileTransferControlDlg::CFileTransferControlDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                                 const wxPoint& pos, const wxSize& size, long style) {
    Init();
    Create(parent, id, caption, pos, size, style);
}

bool CFileTransferControlDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                     const wxSize& size, long style) {
    // Keeps this dialog's command events from travelling on to the parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    // Handlers are bound only after CreateControls, because the controls carrying these ids must
    // exist first.
    Bind(wxEVT_INIT_DIALOG, &CFileTransferControlDlg::OnInitDialog, this);
    Bind(wxEVT_LIST_COL_CLICK, &CFileTransferControlDlg::OnFilexferListctrlColLeftClick, this,
         ID_FILEXFER_LISTCTRL);
    Bind(wxEVT_LIST_COL_END_DRAG, &CFileTransferControlDlg::OnFilexferListctrlColEndDrag, this,
         ID_FILEXFER_LISTCTRL);
    Bind(wxEVT_BUTTON, &CFileTransferControlDlg::OnAddFilexferButtonClick, this, ID_FILEXFER_ADD);
    Bind(wxEVT_BUTTON, &CFileTransferControlDlg::OnEditFilexferButtonClick, this, ID_FILEXFER_EDIT);
    Bind(wxEVT_BUTTON, &CFileTransferControlDlg::OnButtonDeleteClick, this, ID_FILEXFER_DELETE);
    Bind(wxEVT_BUTTON, &CFileTransferControlDlg::OnButtonDelAllClick, this, ID_FILEXFER_DELETE_ALL);
    Bind(wxEVT_BUTTON, &CFileTransferControlDlg::OnOkClick, this, wxID_OK);
    // Makes the sizer's minimum size the dialog's minimum, so the list and the button row always
    // fit.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CFileTransferControlDlg::Init() {
    // Gives the default constructor, which does not call Create, a known state.
    m_list = nullptr;
    m_readOnly = false;
    m_rows.clear();
}

void CFileTransferControlDlg::CreateControls() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    // Report view with single selection, so SelectedRow has at most one row to find.
    m_list = new wxListCtrl(this, ID_FILEXFER_LISTCTRL, wxDefaultPosition, wxSize(300, 200),
                            wxLC_REPORT | wxLC_SINGLE_SEL);
    top->Add(m_list, 1, wxEXPAND | wxALL, 5);
    // The list reports a double-click on a row as its activation (so does
    // Enter); a plain mouse event would stay with the list's inner window.
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED, &CFileTransferControlDlg::OnLeftDClick, this);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    const struct {
        int id;
        const char* label;
    } buttons[] = {{ID_FILEXFER_ADD, "&Add"},
                   {ID_FILEXFER_EDIT, "&Edit"},
                   {ID_FILEXFER_DELETE, "Delete"},
                   {ID_FILEXFER_DELETE_ALL, "Delete All"}};
    // Labels go through wxGetTranslation because the table holds plain strings rather than _()
    // results.
    for (const auto& b : buttons)
        row->Add(new wxButton(this, b.id, wxGetTranslation(b.label)), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* standard = new wxStdDialogButtonSizer;
    auto* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    standard->AddButton(ok);
    standard->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    standard->Realize();
    row->Add(standard, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

// Columns are inserted here and not in CreateControls, so UpdateListView below fills columns that
// already exist.
void CFileTransferControlDlg::OnInitDialog(wxInitDialogEvent& event) {
    // A missing file is an empty list. OK writes the file, so a damaged one
    // has its bytes kept aside now, and what could be read is what is changed.
    m_store.Read(true);
    for (int c = 0; c < kColumnCount; ++c)
        m_list->InsertColumn(c, kColumns[c], wxLIST_FORMAT_LEFT, wxLIST_AUTOSIZE_USEHEADER);
    // The list is filled before m_readOnly is decided, so a damaged file's readable entries are
    // shown either way.
    UpdateListView();
    // Only while the damaged bytes are nowhere else would a write lose them:
    // the list is then only shown.
    m_readOnly = m_store.IsDamaged() && m_store.KeptAs().empty();
    if (m_readOnly) {
        // The handlers check m_readOnly as well, because a double-click reaches Edit without its
        // button.
        for (const int id : {ID_FILEXFER_ADD, ID_FILEXFER_EDIT, ID_FILEXFER_DELETE, ID_FILEXFER_DELETE_ALL})
            EnableControl(this, id, false);
    }
    const wxString damage = FileTransferDamageText(m_store);
    if (!damage.empty())
        DialogMessage(damage);
    // Lets wxDialog's own init-dialog handling run as well.
    event.Skip();
}

// Rebuilds the list from scratch, so any sort order from a header click is lost and rows return in
// the map's iteration order.
void CFileTransferControlDlg::UpdateListView() {
    CMapStringToFileInfo entries;
    m_store.GetMap(entries);
    m_list->DeleteAllItems();
    m_rows.clear();
    long j = 0;
    for (const auto& [key, info] : entries) {
        // Column 0 shows the store key, which Edit and Delete read back to find the entry.
        m_list->InsertItem(j, key);
        for (int c = 1; c < kColumnCount; ++c)
            m_list->SetItem(j, c, CellText(info, c));
        // The item data stays with its row when SortItems reorders rows, so m_rows[j] still names
        // that row's entry afterwards.
        m_list->SetItemData(j, j);
        m_rows[j] = info;
        ++j;
    }
    // Each column as wide as its title or its widest text.
    for (int c = 0; c < m_list->GetColumnCount(); ++c) {
        // Takes the wider of the header fit and the content fit. For example, a title needing 80
        // px over cells needing 50 px stays at 80, and cells needing 120 px widen it to 120.
        m_list->SetColumnWidth(c, wxLIST_AUTOSIZE_USEHEADER);
        const int title = m_list->GetColumnWidth(c);
        m_list->SetColumnWidth(c, wxLIST_AUTOSIZE);
        if (m_list->GetColumnWidth(c) < title)
            m_list->SetColumnWidth(c, title);
    }
    // Selects the first row, and does nothing when the list is empty.
    SetFocus(0);
}

void CFileTransferControlDlg::SetFocus(int row) {
    // A row at or past the end, which includes any row of an empty list, is ignored.
    if (row >= m_list->GetItemCount())
        return;
    m_list->SetFocus();
    m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    m_list->EnsureVisible(row);
}

long CFileTransferControlDlg::SelectedRow() const {
    // Searching from -1 starts at the first row.
    return m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
}

void CFileTransferControlDlg::OnFilexferListctrlColLeftClick(wxListEvent& event) {
    // The state is updated before sorting, because the callback reads the file-level variables
    // rather than an argument.
    column = event.GetColumn();
    sortAscending = (sortAscending + 1) % 2;
    m_list->SortItems(wxFileXferListCompareFunction, reinterpret_cast<wxIntPtr>(&m_rows));
}

void CFileTransferControlDlg::OnFilexferListctrlColEndDrag(wxListEvent& event) {
    // Lets the list's default handling finish the column resize.
    event.Skip();
}

// Restores the start state, so the next header click sorts ascending.
void CFileTransferControlDlg::ResetSortForTesting() {
    column = 0;
    sortAscending = 0;
}

// Copies an entry into the editor's members before it is shown. The editor's OnInitDialog moves
// them into its controls.
void CFileTransferControlDlg::Info2Dlg(const t_CFileTransferInfo& info, CFileTransferEditDlg& dlg) {
    dlg.SetSubaccount(info.subaccount);
    dlg.SetStartImmediately(info.startImmediately);
    dlg.SetDirection(info.direction);
    dlg.SetPath(info.path.GetFullPath());
    dlg.SetFilemask(info.filemask);
    dlg.SetEmail(info.email);
    dlg.SetSubject(info.subject);
}

void CFileTransferControlDlg::Dlg2Info(const CFileTransferEditDlg& dlg, t_CFileTransferInfo& info) {
    info.subaccount = dlg.GetSubaccount();
    info.startImmediately = dlg.GetStartImmediately();
    info.direction = dlg.GetDirection();
    // The path travels as text in the editor and as a wxFileName in the entry.
    info.path = wxFileName(dlg.GetPath());
    info.filemask = dlg.GetFilemask();
    info.email = dlg.GetEmail();
    info.subject = dlg.GetSubject();
}

void CFileTransferControlDlg::OnAddFilexferButtonClick(wxCommandEvent&) {
    if (m_readOnly)
        return;
    CFileTransferEditDlg editor(this, ID_CFILETRANSFEREDITDLG, _("File Transfer Edit"), wxDefaultPosition,
                                wxSize(400, 300), kFileTransferDialogStyle);
    // A cancelled editor leaves the store and the list as they were.
    if (RunShellModal(editor) != wxID_OK)
        return;
    t_CFileTransferInfo info;
    Dlg2Info(editor, info);
    // A false return leaves the store unchanged, and the list is not rebuilt.
    if (!AddFileTransferEntry(m_store, info)) {
        DialogMessage("Duplicate entry ignored");
        return;
    }
    UpdateListView();
}

void CFileTransferControlDlg::OnEditFilexferButtonClick(wxCommandEvent&) {
    if (m_readOnly)
        return;
    const long row = SelectedRow();
    if (row < 0) {
        DialogMessage("Select and item then push \"Edit\"");
        return;
    }
    // The key shown in column 0 is what identifies the entry to LookUp and
    // ReplaceFileTransferEntry.
    const wxString key = m_list->GetItemText(row, 0);
    CFileTransferEditDlg editor(this, ID_CFILETRANSFEREDITDLG, _("File Transfer Edit"), wxDefaultPosition,
                                wxSize(400, 300), kFileTransferDialogStyle);
    Info2Dlg(m_store.LookUp(key), editor);
    if (RunShellModal(editor) != wxID_OK)
        return;
    t_CFileTransferInfo info;
    Dlg2Info(editor, info);
    // The entry is replaced under the old key, so a changed subaccount can collide with another
    // entry, which the store refuses.
    if (!ReplaceFileTransferEntry(m_store, key, info)) {
        DialogMessage("Duplicate entry ignored");
        return;
    }
    UpdateListView();
}

void CFileTransferControlDlg::OnLeftDClick(wxListEvent&) {
    // A synthetic Edit click runs the read-only and no-selection checks of the real button.
    wxCommandEvent edit(wxEVT_BUTTON, ID_FILEXFER_EDIT);
    OnEditFilexferButtonClick(edit);
}

void CFileTransferControlDlg::OnButtonDeleteClick(wxCommandEvent&) {
    if (m_readOnly)
        return;
    const long row = SelectedRow();
    if (row < 0) {
        DialogMessage("Select and item then push \"Delete\"");
        return;
    }
    // Deletion is by the key in column 0 and, like every change here, touches only the store until
    // OK.
    m_store.Delete(m_list->GetItemText(row, 0));
    UpdateListView();
}

void CFileTransferControlDlg::OnButtonDelAllClick(wxCommandEvent&) {
    if (m_readOnly)
        return;
    // No confirmation is asked, because Cancel still discards the whole change.
    m_store.DeleteAll();
    UpdateListView();
}

void CFileTransferControlDlg::OnOkClick(wxCommandEvent& event) {
    // Every change lives only in this dialog until the file holds it: a
    // failed save keeps the dialog open, so the user can try again or cancel.
    // A damaged file whose bytes could not be kept was never changed here
    // and is left as it is.
    if (!m_readOnly && !m_store.Write()) {
        // The path is converted to bytes for the failure report, which takes a byte string.
        ReportWriteFailure(ToBytes(CFileTransferAccounts::GetFileXferFilePath().GetFullPath()));
        return;
    }
    // Lets wxDialog's default OK handling close the dialog once the write has succeeded or was not
    // needed.
    event.Skip();
}
