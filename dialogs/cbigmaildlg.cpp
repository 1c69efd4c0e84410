/*
 * Shows the BigMail list in a five-column report list and turns the selected rows into delete or
 * retrieve requests, or into plain drops from the list. OnInitDialog adds the columns, loads the
 * rows through LoadRows (a read of the list under the mail bot's lock), applies stored column
 * widths and tells any list damage once. Each row's item data is its index in m_entries, so
 * sorting by column click and the OK handler map rows back to entries whatever the view's order.
 * OK collects unique pairs of identifier and user, queues them, prunes the settled ones from the
 * list, then either reports what failed and reloads or stores the column widths and closes.
 */
#include "dialogs/cbigmaildlg.h"

#include <algorithm>
#include <cstdlib>

#include <wx/button.h>
#include <wx/log.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/valgen.h>

#include "common/Latin1.h"
#include "dialogs/DialogKit.h"
#include "dialogs/cmailfilterdlg.h"
#include "shell/shellboxes.h"

namespace {

// Shared by every BigMail dialog of the process; false: the next sort
// descends.
bool g_sortAscending = false;

struct Column {
    const char* title; // shown as it stands, untranslated
    int width;
};
// The width of each column before a stored one is applied.
const Column kColumns[] = {{"Size", 60}, {"To", 60}, {"From", 200}, {"Date", 200}, {"Subject", 200}};
constexpr int kColumnCount = sizeof kColumns / sizeof *kColumns;

// Blanks and a sign, then digits up to the first other character; no
// digits is 0. Far too large numbers saturate.
long long LeadingNumber(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

template <class T> int Order(const T& a, const T& b) {
    // A three-way compare from operator< alone: -1, 0 or 1.
    return a < b ? -1 : b < a ? 1 : 0;
}

const std::string& Cell(const CBigMailObj& entry, int column) {
    // Any column past 3 gives the subject.
    switch (column) {
    case 0:
        return entry.size;
    case 1:
        return entry.to;
    case 2:
        return entry.from;
    case 3:
        return entry.date;
    default:
        return entry.subject;
    }
}

// Lives on OnColumnClickBigMailList's stack only while SortItems runs.
struct SortContext {
    const std::vector<CBigMailObj>* entries;
    int column;
    bool ascending;
};

// a and b are item data, the indices into entries that LoadRows set; a descending sort negates the
// order.
int wxCALLBACK CompareRows(wxIntPtr a, wxIntPtr b, wxIntPtr data) {
    const auto* ctx = reinterpret_cast<const SortContext*>(data);
    const int order = OnColumnClickBigMailListCmp((*ctx->entries)[a], (*ctx->entries)[b], ctx->column);
    return ctx->ascending ? order : -order;
}

std::string ColumnKey(int column) {
    // Column 2 is stored as "BigMailCol2".
    return "BigMailCol" + std::to_string(column);
}

} // namespace

const char* const CBigMailDlg::s_profileHeading = "ColumnSize";

int OnColumnClickBigMailListCmp(const CBigMailObj& a, const CBigMailObj& b, int column) {
    switch (column) {
    case 0:
        // Sizes compare as numbers: "900" comes before "1200", whereas text order would put "1200"
        // first.
        return Order(LeadingNumber(a.size), LeadingNumber(b.size));
    case 1:
        return Order(a.to, b.to);
    case 2:
        return Order(a.from, b.from);
    case 3:
        // The number inside the identifier orders the mails as the server
        // made them; the date text is written in too many ways to compare.
        return Order(LeadingNumber(a.idMiddle), LeadingNumber(b.idMiddle));
    case 4:
        return Order(a.subject, b.subject);
    // Unknown columns compare equal.
    default:
        return 0;
    }
}

wxIMPLEMENT_DYNAMIC_CLASS(CBigMailDlg, wxDialog);

CBigMailDlg::CBigMailDlg() {
    Init();
}

CBigMailDlg::CBigMailDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size, long style) {
    Init();
    Create(parent, id, caption, pos, size, style);
}

bool CBigMailDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                         const wxSize& size, long style) {
    // Set before the window is created, so command events from the controls stop at the dialog.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    Bind(wxEVT_INIT_DIALOG, &CBigMailDlg::OnInitDialog, this);
    Bind(wxEVT_LIST_COL_CLICK, &CBigMailDlg::OnColumnClickBigMailList, this, ID_BIGMAIL_LIST);
    Bind(wxEVT_BUTTON, &CBigMailDlg::OnSelectAll, this, ID_BIGMAIL_SELECTALL);
    Bind(wxEVT_BUTTON, &CBigMailDlg::OnUnSelectAll, this, ID_BIGMAIL_UNSELECTALL);
    Bind(wxEVT_BUTTON, &CBigMailDlg::OnConfigure, this, ID_BIGMAIL_CONFIGURE);
    Bind(wxEVT_BUTTON, &CBigMailDlg::OnOKClick, this, wxID_OK);
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    // Rows are not loaded here but in OnInitDialog.
    return true;
}

void CBigMailDlg::Init() {
    m_list = nullptr;
    // Retrieve is the action the radio box starts on.
    m_action = kBigMailRetrieve;
    m_columnCount = 0;
    m_entries.clear();
}

void CBigMailDlg::CreateControls() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    // Without wxLC_SINGLE_SEL the report list allows several rows selected at once.
    m_list = new wxListCtrl(this, ID_BIGMAIL_LIST, wxDefaultPosition, wxSize(100, 300), wxLC_REPORT);
    top->Add(m_list, 1, wxEXPAND | wxALL, 5);

    auto* actions = new wxStaticBoxSizer(
        wxHORIZONTAL, this,
        _("Hold [SHIFT] or [CTRL] key down while clicking with mouse to select multiple items at once"));
    top->Add(actions, 0, wxEXPAND | wxALL, 5);
    // The row's buttons are children of the static box that frames them.
    wxWindow* box = actions->GetStaticBox();

    auto* selectAll = new wxButton(box, ID_BIGMAIL_SELECTALL, _("Select All"));
    selectAll->SetToolTip(_("Select all items in the list"));
    actions->Add(selectAll, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* unselectAll = new wxButton(box, ID_BIGMAIL_UNSELECTALL, _("Un-Select All"));
    unselectAll->SetToolTip(_("Un-check all items in the list"));
    actions->Add(unselectAll, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    actions->Add(5, 5, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    // The validator maps the choice's index to m_action, so this order must agree with
    // kBigMailServerDelete, kBigMailDropFromList and kBigMailRetrieve.
    const wxString choices[] = {_("&Server Delete"), _("&Drop From List"), _("&Retrieve")};
    auto* action = new wxRadioBox(box, ID_BIGMAIL_ACTION, _("Action"), wxDefaultPosition, wxDefaultSize, 3,
                                  choices, 1, wxRA_SPECIFY_ROWS);
    const wxString actionHelp =
        _("Delete/Retreive mail in the BigMail folder on  the server or Drop items from the "
          "local list without affecting files on the server");
    action->SetHelpText(actionHelp);
    action->SetToolTip(actionHelp);
    action->SetValidator(wxGenericValidator(&m_action));
    actions->Add(action, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    actions->Add(5, 5, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* configure = new wxButton(box, ID_BIGMAIL_CONFIGURE, _("Configure..."));
    configure->SetHelpText(_("Configure mail filters"));
    configure->SetToolTip(_("Configure mail filters"));
    actions->Add(configure, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* buttons = new wxStdDialogButtonSizer;
    auto* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    ok->SetHelpText(_("Generate request to be executed on next connection"));
    ok->SetToolTip(_("Generate request to be executed on next connection"));
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
}

void CBigMailDlg::OnInitDialog(wxInitDialogEvent&) {
    // m_columnCount stays at kColumnCount after the loop, so a second init event adds no columns
    // twice.
    for (; m_columnCount < kColumnCount; ++m_columnCount) {
        const Column& column = kColumns[m_columnCount];
        m_list->InsertColumn(m_columnCount, column.title, wxLIST_FORMAT_LEFT, column.width);
    }
    LoadRows();
    for (int n = 0; n < m_columnCount; ++n) {
        // The column's current width is the fallback when no width is stored.
        const int stored =
            m_settings.ovGetProfileInt(s_profileHeading, ColumnKey(n), m_list->GetColumnWidth(n));
        m_list->SetColumnWidth(n, ClampColumnWidth(stored));
    }
    // Each showing starts on Retrieve, whatever was chosen before.
    m_action = kBigMailRetrieve;
    TransferDataToWindow();
    Refresh();
    TellListDamage();
}

void CBigMailDlg::TellListDamage() {
    // The damage box is shown at most once per dialog, though both init and OK ask.
    if (m_listDamageTold)
        return;
    const wxString text = BigMailListDamageText(m_mailBot.Damage());
    if (text.empty())
        return;
    m_listDamageTold = true;
    DialogMessage(text);
}

void CBigMailDlg::LoadRows() {
    // The list is read only when the lock is taken; otherwise the rows show whatever bigMailList
    // already held.
    if (m_mailBot.Lock()) {
        m_mailBot.Read();
        m_mailBot.UnLock();
    }
    // A copy: row indices into it stay valid until the next LoadRows.
    m_entries = m_mailBot.bigMailList;
    m_list->DeleteAllItems();
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const long row = m_list->InsertItem(static_cast<long>(i), FromBytes(Cell(m_entries[i], 0)));
        for (int c = 1; c < kColumnCount; ++c)
            m_list->SetItem(row, c, FromBytes(Cell(m_entries[i], c)));
        // The entry's index goes with the row through every sort.
        m_list->SetItemData(row, static_cast<long>(i));
    }
}

void CBigMailDlg::OnColumnClickBigMailList(wxListEvent& event) {
    // The current direction is used, then flipped, so the first click descends and clicks
    // alternate across all columns and all BigMail dialogs.
    SortContext ctx{&m_entries, event.GetColumn(), g_sortAscending};
    m_list->SortItems(CompareRows, reinterpret_cast<wxIntPtr>(&ctx));
    g_sortAscending = !g_sortAscending;
}

void CBigMailDlg::ResetSortDirection() {
    g_sortAscending = false;
}

void CBigMailDlg::OnSelectWhat(bool selected) {
    for (long row = 0; row < m_list->GetItemCount(); ++row)
        m_list->SetItemState(row, selected ? wxLIST_STATE_SELECTED : 0, wxLIST_STATE_SELECTED);
    m_list->SetFocus();
}

void CBigMailDlg::OnSelectAll(wxCommandEvent&) {
    OnSelectWhat(true);
}

void CBigMailDlg::OnUnSelectAll(wxCommandEvent&) {
    OnSelectWhat(false);
}

void CBigMailDlg::OnConfigure(wxCommandEvent&) {
    CMailFilterDlg filter(this, ID_CMAILFILTERDLG, _("Server Side Mail Filtering"), wxDefaultPosition,
                          wxSize(400, 300), kMailFilterStyle);
    // What the filter dialog queued may have changed the list: this one
    // makes no request and no change of its own then.
    if (RunShellModal(filter) == wxID_OK)
        EndModal(wxID_OK);
}

void CBigMailDlg::OnOKClick(wxCommandEvent& event) {
    // Reads the chosen action into m_action.
    TransferDataFromWindow();
    // Every selected pair of identifier and user, once: one identifier may
    // name mails of several users.
    BigMailKeys selected;
    for (long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = m_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) {
        const auto index = static_cast<size_t>(m_list->GetItemData(row));
        // An index outside m_entries is skipped rather than read.
        if (index >= m_entries.size())
            continue;
        const BigMailKey key{m_entries[index].id, m_entries[index].to};
        // A linear search keeps each pair once, so two rows with the same identifier and user give
        // one request.
        if (std::find(selected.begin(), selected.end(), key) == selected.end())
            selected.push_back(key);
    }

    // Only entries whose request is in the queue (or that are only dropped)
    // leave the list: an entry whose request was lost stays, to be sent again.
    BigMailKeys settled;
    bool allQueued = true;
    switch (m_action) {
    case kBigMailServerDelete:
        allQueued = m_mailBot.Delete(selected, &settled);
        break;
    case kBigMailRetrieve:
        allQueued = m_mailBot.Retrieve(selected, &settled);
        break;
    default:
        // Dropping makes no request: every selected entry is settled.
        settled = selected;
        break;
    }
    // Prune runs even after a failed queue, removing only the settled entries.
    const bool pruned = m_mailBot.Prune(settled);
    // Prune may be the read that first meets damage.
    TellListDamage();

    if (!allQueued || !pruned) {
        wxString report;
        if (!allQueued)
            report =
                wxString::Format(_("%zu of the %zu requests could not be queued; their entries stay in the "
                                   "list."),
                                 selected.size() - settled.size(), selected.size());
        if (!pruned) {
            if (!report.empty())
                report += "\n";
            report +=
                m_action == kBigMailDropFromList || settled.empty()
                    ? _("The BigMail list could not be updated: its entries are all still listed.")
                    : _("The requests were queued, but the BigMail list could not be updated: their entries "
                        "are still listed.");
        }
        // Reloads so the view shows what is left; the dialog stays open because the event is not
        // skipped.
        LoadRows();
        DialogMessage(report);
        return;
    }
    StoreColumnWidths();
    // Skipped so the default handler ends the dialog with wxID_OK.
    event.Skip();
}

void CBigMailDlg::StoreColumnWidths() {
    for (int n = 0; n < m_columnCount; ++n)
        m_settings.ovWriteProfileInt(s_profileHeading, ColumnKey(n), m_list->GetColumnWidth(n));
    // The widths only shape the view: the requests are made, so the dialog
    // ends all the same.
    if (!m_settings.Flush())
        wxLogWarning("The BigMail list's column widths could not be stored");
}
