/*
 * Lets the user browse the outgoing queue or one user's mailbox in a report list, and view, delete
 * or queue mail from it. UpdateListView reloads m_entries from the chosen mailbox directory and
 * stores each row's entry index as the row's item data. Selection, sorting and deletion all find
 * entries through that index, so it keeps working after rows are reordered. OnInitDialog must run
 * first: it fills the user choice and adds the columns, using stored widths, before the first
 * listing. Sort direction is one flag shared by every explorer in the process.
 */
#include "localmail/cviewmaildlg.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "common/AppServices.h"
#include "common/Init.h"
#include "common/Latin1.h"
#include "common/launch.h"
#include "dialogs/DialogKit.h"
#include "localmail/csimplemailerdlg.h"

namespace {

// Shared by every explorer of the process; false: the next sort descends.
bool g_sortAscending = false;

// Reaches CompareRows through the data argument of SortItems. It lives on the click handler's
// stack, which is enough because the sort runs synchronously.
struct SortContext {
    const std::vector<CMailInfo>* entries;
    int column;
    bool ascending;
};

// a and b are the rows' item data, meaning indexes into entries. The sort therefore reorders rows
// but never moves m_entries, and the indexes stay valid.
int wxCALLBACK CompareRows(wxIntPtr a, wxIntPtr b, wxIntPtr data)
{
    const auto* ctx = reinterpret_cast<const SortContext*>(data);
    const int order = CompareMailInfo((*ctx->entries)[a], (*ctx->entries)[b], ctx->column);
    return ctx->ascending ? order : -order;
}

const char kOutBox[] = "OutBox";

} // namespace

// A window and a settings object: a wxObject twice, so the toolkit's creator
// function is told which one it is.
wxIMPLEMENT_CLASS_COMMON1(CViewMailDlg, wxDialog, CViewMailDlg::wxCreateObject)
wxObject* CViewMailDlg::wxCreateObject()
{
    return static_cast<wxDialog*>(new CViewMailDlg);
}

CViewMailDlg::CViewMailDlg() { Init(); }

CViewMailDlg::CViewMailDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style)
{
    Init();
    // Init runs first so the control pointers are null until CreateControls sets them.
    Create(parent, id, caption, pos, size, style);
}

bool CViewMailDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                          const wxSize& size, long style)
{
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    Bind(wxEVT_INIT_DIALOG, &CViewMailDlg::OnInitDialog, this);
    Bind(wxEVT_CHOICE, &CViewMailDlg::OnSelchangeUserList, this, ID_VIEWMAIL_USER_LIST);
    Bind(wxEVT_BUTTON, &CViewMailDlg::OnDelete, this, ID_VIEWMAIL_DELETE);
    Bind(wxEVT_BUTTON, &CViewMailDlg::OnNewMail, this, ID_VIEWMAIL_NEW);
    Bind(wxEVT_BUTTON, &CViewMailDlg::OnView, this, ID_VIEWMAIL_VIEW);
    Bind(wxEVT_BUTTON, &CViewMailDlg::OnManage, this, ID_VIEWMAIL_MANAGE);
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &CViewMailDlg::OnDblclkMailList, this, ID_VIEWMAIL_MAIL_LIST);
    Bind(wxEVT_LIST_KEY_DOWN, &CViewMailDlg::OnKeydownMailList, this, ID_VIEWMAIL_MAIL_LIST);
    Bind(wxEVT_LIST_COL_CLICK, &CViewMailDlg::OnCMailListColLeftClick, this, ID_VIEWMAIL_MAIL_LIST);
    Bind(wxEVT_LIST_COL_END_DRAG, &CViewMailDlg::OnCMailListColEndDrag, this, ID_VIEWMAIL_MAIL_LIST);
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CViewMailDlg::Init()
{
    m_userList = nullptr;
    m_mailList = nullptr;
    m_columns = 0;
    m_entries.clear();
}

void CViewMailDlg::CreateControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    column->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    row->Add(new wxStaticText(this, wxID_STATIC, _("User:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_userList = new wxChoice(this, ID_VIEWMAIL_USER_LIST);
    row->Add(m_userList, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    const struct {
        wxWindowID id;
        wxString label;
    } buttons[] = {
        {ID_VIEWMAIL_DELETE, _("Delete")}, {ID_VIEWMAIL_NEW, _("New")},   {ID_VIEWMAIL_VIEW, _("View")},
        {ID_VIEWMAIL_MANAGE, _("Manage")}, {wxID_OK, _("Done")},
    };
    for (const auto& b : buttons) {
        auto* button = new wxButton(this, b.id, b.label);
        if (b.id == wxID_OK)
            button->SetDefault();
        row->Add(button, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    }

    m_mailList = new wxListCtrl(this, ID_VIEWMAIL_MAIL_LIST, wxDefaultPosition, wxSize(-1, 200),
                                wxLC_REPORT | wxBORDER_SUNKEN);
    column->Add(m_mailList, 1, wxEXPAND | wxALL, 5);
}

void CViewMailDlg::OnInitDialog(wxInitDialogEvent&)
{
    m_userList->Clear();
    AppendPrimaryUsers(*m_userList);
    // OutBox goes in front of the users and is selected, so the explorer opens on the outgoing
    // queue.
    m_userList->Insert(kOutBox, 0);
    m_userList->SetSelection(0);

    // Counting from m_columns means a repeated init event adds no duplicate columns. m_columns
    // also bounds which widths OnCMailListColEndDrag stores.
    for (; m_columns < kMailListColumnCount; ++m_columns) {
        m_mailList->InsertColumn(m_columns, wxGetTranslation(MailListColumnAt(m_columns).title), wxLIST_FORMAT_LEFT,
                                 ClampColumnWidth(LoadColumnWidth(*this, m_columns)));
    }
    UpdateListView();
}

void CViewMailDlg::OnSelchangeUserList(wxCommandEvent&) { UpdateListView(); }

std::string CViewMailDlg::GetMailDir() const
{
    const int chosen = m_userList ? m_userList->GetSelection() : wxNOT_FOUND;
    if (chosen == wxNOT_FOUND)
        return std::string();
    return MailboxDirectory(ToBytes(AppServices().GetSpoolDir()), ToBytes(m_userList->GetString(chosen)));
}

void CViewMailDlg::UpdateListView()
{
    m_mailList->DeleteAllItems();
    m_entries = ListMailbox(GetMailDir());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const long row = m_mailList->InsertItem(static_cast<long>(i), FromBytes(MailListCell(m_entries[i], 0)));
        for (int c = 1; c < kMailListColumnCount; ++c)
            m_mailList->SetItem(row, c, FromBytes(MailListCell(m_entries[i], c)));
        // The index survives sorting. For example, after a sort row 0 may carry data 3, which
        // still points at m_entries[3].
        m_mailList->SetItemData(row, static_cast<long>(i));
    }
    if (m_mailList->GetItemCount() > 0)
        m_mailList->SetFocus();
}

std::vector<const CMailInfo*> CViewMailDlg::SelectedEntries() const
{
    std::vector<const CMailInfo*> selected;
    for (long row = m_mailList->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = m_mailList->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const auto index = static_cast<size_t>(m_mailList->GetItemData(row));
        // Indexes outside the current entries are skipped, so they are never dereferenced.
        if (index < m_entries.size())
            selected.push_back(&m_entries[index]);
    }
    return selected;
}

void CViewMailDlg::OnView(wxCommandEvent&)
{
    const auto selected = SelectedEntries();
    if (selected.empty()) {
        AppServices().ShowMessage(_("Select and item then push \"View\""), _("Message"));
        return;
    }
    for (const CMailInfo* entry : selected)
        wxViewHTMLFile(FromBytes(entry->path));
}

void CViewMailDlg::OnDblclkMailList(wxListEvent&)
{
    // Acts on every selected row through OnView, not only on the row that was activated.
    wxCommandEvent view(wxEVT_BUTTON, ID_VIEWMAIL_VIEW);
    OnView(view);
}

void CViewMailDlg::DeleteSelected()
{
    const auto selected = SelectedEntries();
    if (selected.empty()) {
        AppServices().ShowMessage(_("Select and item then push \"Delete\""), _("Message"));
        return;
    }
    const std::string dir = GetMailDir();
    for (const CMailInfo* entry : selected)
        DeleteListedMail(dir, entry->path);
    // Relists so that rows and their stored indexes match the files left on disk.
    UpdateListView();
    m_mailList->SetFocus();
}

void CViewMailDlg::OnDelete(wxCommandEvent&) { DeleteSelected(); }

void CViewMailDlg::OnKeydownMailList(wxListEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE:
    // Backspace deletes too, like either Delete key.
    case WXK_BACK:
        DeleteSelected();
        break;
    default:
        // Every other key goes on to the list's default handling.
        event.Skip();
    }
}

void CViewMailDlg::OnNewMail(wxCommandEvent&)
{
    CSimpleMailerDlg mailer(this, ID_CSIMPLEMAILERDLG, _("Simple Mailer"), wxDefaultPosition, wxSize(400, 300),
                            kSimpleMailerStyle);
    if (mailer.ShowModal() != wxID_OK)
        return;
    CInit init;
    // Queues the composed bytes, then relists so a new mail shows up when OutBox is the chosen
    // mailbox.
    init.CreateOutBoundEMail(mailer.GetEmail());
    UpdateListView();
}

void CViewMailDlg::OnManage(wxCommandEvent&)
{
    std::string dir = GetMailDir();
    if (dir.empty())
        return;
    // Removes the trailing "/" that GetMailDir always ends with.
    dir.pop_back();
    // Given as one path, so a blank in the spool's path cannot split it.
    LaunchFileWithArguments(FromBytes(dir), wxString(), wxString());
}

void CViewMailDlg::OnCMailListColLeftClick(wxListEvent& event)
{
    // The direction is read before it is toggled. The first click in the process sorts descending
    // and later clicks alternate, whatever column is clicked. For example, clicking column 2 sorts
    // it descending, and the next click on any column sorts ascending.
    SortContext ctx{&m_entries, event.GetColumn(), g_sortAscending};
    if (ctx.column >= 0 && ctx.column < kMailListColumnCount)
        m_mailList->SortItems(CompareRows, reinterpret_cast<wxIntPtr>(&ctx));
    // Toggled even when the column is out of range and no sort ran.
    g_sortAscending = !g_sortAscending;
}

void CViewMailDlg::OnCMailListColEndDrag(wxListEvent& event)
{
    const int column = event.GetColumn();
    // Only columns this dialog inserted have their width stored.
    if (column >= 0 && column < m_columns)
        StoreColumnWidth(*this, column, m_mailList->GetColumnWidth(column));
    // Skipped so the list still finishes its own resize handling.
    event.Skip();
}

void CViewMailDlg::ResetSortDirection() { g_sortAscending = false; }
