/*
 * Runs the dialog that lists, adds, edits, deletes, imports and mails the sub accounts of one
 * primary identity chosen from a list. OnInitDialog reads the store, fills the identity choice and
 * shows that identity's accounts. Each list row carries as item data an index into m_names, which
 * holds the stored byte names, so sorting, editing and deleting never depend on the shown text.
 * Adds, edits, deletes and imports go to m_store. OK writes the store, when it is writable, and
 * then the welcome-file path into the settings, and closes only when both succeed.
 */
#include "dialogs/csubaccountsdlg.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/gbsizer.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include "common/DurableFile.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "common/launch.h"
#include "dialogs/AccountRules.h"
#include "dialogs/DialogKit.h"
#include "dialogs/cbroadcastdlg.h"
#include "dialogs/csubuserinfo.h"
#include "shell/shellboxes.h"

namespace {

// Shared by every instance for the whole run, flipped after each sort.
bool g_sortAscending = false;

// This key sits under the SubAccounts section and holds the path of the welcome-message file.
const char kWelcomeKey[] = "welcome";

// Any successful stat counts, so an existing directory also counts as present.
bool PathExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

} // namespace

const char* const CSubAccountsDlg::s_profileSubAccounts = "SubAccounts";

int wxCALLBACK wxSubAccListCompareFunction(wxIntPtr item1, wxIntPtr item2, wxIntPtr names)
{
    // The third argument is the names vector, and each item's data is an index into it. An index
    // outside the vector compares as an empty name.
    const auto& list = *reinterpret_cast<const std::vector<std::string>*>(names);
    const auto at = [&list](wxIntPtr item) -> const std::string& {
        static const std::string none;
        return item >= 0 && static_cast<size_t>(item) < list.size() ? list[static_cast<size_t>(item)] : none;
    };
    const int order = at(item1).compare(at(item2));
    // The direction is read before the click handler flips it. Starting from false, the first
    // click sorts descending ("bob" before "amy") and the next click sorts ascending.
    return g_sortAscending ? order : -order;
}

wxString HiddenSubAccountsText(size_t count, const std::string& storePath)
{
    // No hidden entries gives an empty text, which the caller takes as nothing to show.
    if (count == 0)
        return wxString();
    // wxPLURAL chooses the singular or plural sentence from count. The same count fills %zu, and
    // the store's path fills %s.
    return wxString::Format(wxPLURAL("%zu stored sub account is not shown: its name is not one plain name (it "
                                     "holds \"/\", \"@\", \"..\" or a control character, or begins with \".\"), "
                                     "so it can neither log in nor have a mailbox. It is kept in %s as it is.",
                                     "%zu stored sub accounts are not shown: their names are not plain names "
                                     "(they hold \"/\", \"@\", \"..\" or a control character, or begin with "
                                     "\".\"), so they can neither log in nor have a mailbox. They are kept in %s "
                                     "as they are.",
                                     count),
                            count, FromBytes(storePath));
}

bool CSubAccountsDlg::SortAscending() { return g_sortAscending; }

// This sets the shared direction back to its start, so the next column click sorts descending
// again.
void CSubAccountsDlg::ResetSortDirection() { g_sortAscending = false; }

wxIMPLEMENT_DYNAMIC_CLASS(CSubAccountsDlg, wxDialog);

CSubAccountsDlg::CSubAccountsDlg() { Init(); }

CSubAccountsDlg::CSubAccountsDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                 const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CSubAccountsDlg::~CSubAccountsDlg() = default;

bool CSubAccountsDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                             const wxSize& size, long style)
{
    // Set before the window exists, so this dialog's command events stop here and do not travel up
    // to the parent.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    // Handlers are bound only after CreateControls, when every control id they name already
    // exists.
    Bind(wxEVT_INIT_DIALOG, &CSubAccountsDlg::OnInitDialog, this);
    Bind(wxEVT_CHOICE, &CSubAccountsDlg::OnSelChangeIdentity, this, ID_SUBACC_IDENTITY);
    Bind(wxEVT_BUTTON, &CSubAccountsDlg::OnBrowseWelcomeMsg, this, ID_SUBACC_BROWSE_WELCOME);
    Bind(wxEVT_BUTTON, &CSubAccountsDlg::OnEditWelcome, this, ID_SUBACC_EDIT_WELCOME);
    Bind(wxEVT_LIST_COL_CLICK, &CSubAccountsDlg::OnCSubUsersColLeftClick, this, ID_SUBACC_LIST);
    Bind(wxEVT_BUTTON, &CSubAccountsDlg::OnAdduser, this, ID_SUBACC_ADD);
    Bind(wxEVT_BUTTON, &CSubAccountsDlg::OnImport, this, ID_SUBACC_IMPORT);
    Bind(wxEVT_BUTTON, &CSubAccountsDlg::OnDeluser, this, ID_SUBACC_DELETE);
    Bind(wxEVT_BUTTON, &CSubAccountsDlg::OnDellAll, this, ID_SUBACC_DELETE_ALL);
    Bind(wxEVT_BUTTON, &CSubAccountsDlg::OnEdituser, this, ID_SUBACC_EDIT);
    Bind(wxEVT_BUTTON, &CSubAccountsDlg::OnBroadcast, this, ID_SUBACC_BROADCAST);
    Bind(wxEVT_BUTTON, &CSubAccountsDlg::OnOKClick, this, wxID_OK);
    // A double click on a row (or Enter on it) edits it.
    Bind(wxEVT_LIST_ITEM_ACTIVATED, &CSubAccountsDlg::OnDblclkUsers, this, ID_SUBACC_LIST);
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CSubAccountsDlg::Init()
{
    m_identityChoice = nullptr;
    m_list = nullptr;
    m_subDomain.clear();
    m_welcome.clear();
    m_identity.clear();
    m_names.clear();
}

void CSubAccountsDlg::CreateControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);

    auto* grid = new wxGridBagSizer(0, 0);
    column->Add(grid, 0, wxEXPAND | wxALL, 5);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Accounts of type: ")), wxGBPosition(0, 0), wxDefaultSpan,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_identityChoice = new wxChoice(this, ID_SUBACC_IDENTITY);
    grid->Add(m_identityChoice, wxGBPosition(0, 1), wxDefaultSpan, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // A static text with a validator: TransferDataToWindow replaces this placeholder with
    // m_subDomain, which OnInitDialog builds from the configured domain.
    auto* hint = new wxStaticText(this, ID_SUBACC_SUBDOMAIN, _("+user@domain"));
    hint->SetValidator(wxGenericValidator(&m_subDomain));
    grid->Add(hint, wxGBPosition(0, 2), wxDefaultSpan, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Welcome Text Mesg: ")), wxGBPosition(1, 0), wxDefaultSpan,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(new wxTextCtrl(this, ID_SUBACC_WELCOME, wxEmptyString, wxDefaultPosition, wxSize(250, -1), 0,
                             CTextFieldValidator(&m_welcome)),
              wxGBPosition(1, 1), wxGBSpan(1, 2), wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(new wxButton(this, ID_SUBACC_BROWSE_WELCOME, _("..."), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT),
              wxGBPosition(1, 3), wxDefaultSpan, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(new wxButton(this, ID_SUBACC_EDIT_WELCOME, _("Edit")), wxGBPosition(1, 4), wxDefaultSpan,
              wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* lower = new wxBoxSizer(wxHORIZONTAL);
    column->Add(lower, 1, wxEXPAND | wxALL, 5);
    // Single selection, so SelectedRow's first selected item is the only one.
    m_list = new wxListCtrl(this, ID_SUBACC_LIST, wxDefaultPosition, wxSize(260, 200),
                            wxLC_REPORT | wxLC_SINGLE_SEL);
    lower->Add(m_list, 1, wxEXPAND | wxALL, 5);

    auto* group = new wxStaticBoxSizer(wxVERTICAL, this, wxEmptyString);
    lower->Add(group, 0, wxALIGN_TOP | wxALL, 5);
    // Four rows of two: the cells below fill row by row, so each pair shares a row.
    auto* buttons = new wxGridSizer(4, 2, 0, 0);
    group->Add(buttons, 0, wxALL, 0);
    const struct {
        wxWindowID id;
        wxString label;
    } cells[] = {
        {ID_SUBACC_ADD, _("Add")},         {ID_SUBACC_IMPORT, _("Import")},
        {ID_SUBACC_DELETE, _("Delete")},   {ID_SUBACC_DELETE_ALL, _("Delete ALL ")},
        {ID_SUBACC_EDIT, _("Edit")},       {ID_SUBACC_BROADCAST, _("Broadcast")},
        {wxID_OK, _("&OK")},               {wxID_CANCEL, _("&Cancel")},
    };
    for (const auto& cell : cells)
        buttons->Add(new wxButton(this, cell.id, cell.label), 0, wxEXPAND | wxALL, 5);
}

void CSubAccountsDlg::OnInitDialog(wxInitDialogEvent&)
{
    // Sub-accounts of users missing from the passwords file are not shown
    // but stay: the user may be missing only through damage to that file.
    m_store.Read(true);

    CRegistry settings;
    // This is the form a sub account's address takes under the configured domain. It is shown only
    // as a hint.
    m_subDomain = wxString::Format("+user@%s", FromBytes(settings.domain));

    // The stored username becomes the identity. If it is not among the primary users,
    // SetStringSelection selects nothing, so the list stays empty and the editing buttons are
    // disabled.
    AppendPrimaryUsers(*m_identityChoice);
    m_identity = settings.username;
    m_identityChoice->SetStringSelection(FromBytes(m_identity));

    // Each column gets half the client width less one pixel, so the two together fit inside the
    // list.
    const int half = m_list->GetClientSize().x / 2 - 1;
    m_list->InsertColumn(0, _("Sub Account"), wxLIST_FORMAT_LEFT, half);
    m_list->InsertColumn(1, _("Password"), wxLIST_FORMAT_LEFT, half);

    m_welcome = FromBytes(m_settings.ovGetProfileString(s_profileSubAccounts, kWelcomeKey, ""));
    UpdateListView();

    // Damage and hidden-entry messages come after the list is filled, so the dialog behind them
    // already shows what could be read.
    const wxString damage = SubAccountStoreDamageText(m_store);
    if (!damage.empty())
        DialogMessage(damage);
    const wxString hidden = HiddenSubAccountsText(m_store.RefusedEntries().size(), CSubAccounts::GetSubAccFilePath());
    if (!hidden.empty())
        DialogMessage(hidden);
}

void CSubAccountsDlg::UpdateControls()
{
    const bool identity = m_identityChoice->GetSelection() != wxNOT_FOUND;
    // Changing buttons need both a chosen identity and a writable store. Broadcast needs only the
    // identity, since it changes no account.
    const bool changeable = identity && m_store.IsWritable();
    for (const int id : {ID_SUBACC_ADD, ID_SUBACC_IMPORT, ID_SUBACC_DELETE, ID_SUBACC_DELETE_ALL, ID_SUBACC_EDIT})
        EnableControl(this, id, changeable);
    EnableControl(this, ID_SUBACC_BROADCAST, identity);
}

void CSubAccountsDlg::UpdateListView()
{
    // Only the sub-accounts of a user of the passwords file: the current
    // identity may be the main one's name while it is no user.
    CMapStringToString map;
    if (m_identityChoice->GetSelection() != wxNOT_FOUND)
        m_store.GetMap(m_identity, map);
    m_list->DeleteAllItems();
    m_names.clear();
    for (const auto& [name, password] : map) {
        const long row = m_list->InsertItem(m_list->GetItemCount(), FromBytes(name));
        // The password column never shows a password, only a mask when one is set, or nothing when
        // it is empty.
        m_list->SetItem(row, 1, password.empty() ? wxString() : wxString(kMaskedPassword));
        // The item data is the name's position in m_names, taken before the push. It moves with
        // its row when sorted, so row data always finds the right name.
        m_list->SetItemData(row, static_cast<long>(m_names.size()));
        m_names.push_back(name);
    }
    // Selects the first row when there is one; an empty list is left alone.
    SetFocus(0);
    // Refreshes the welcome path and the domain hint from their members.
    TransferDataToWindow();
    UpdateControls();
}

void CSubAccountsDlg::SetFocus(long row)
{
    // A row outside the list is ignored. For example, after deleting the last row its old index
    // equals the count, and nothing gets selected.
    if (row < 0 || row >= m_list->GetItemCount())
        return;
    m_list->SetFocus();
    m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    m_list->EnsureVisible(row);
}

long CSubAccountsDlg::SelectedRow() const { return m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); }

void CSubAccountsDlg::OnSelChangeIdentity(wxCommandEvent&)
{
    m_identity = ToBytes(m_identityChoice->GetStringSelection());
    UpdateListView();
}

void CSubAccountsDlg::OnCSubUsersColLeftClick(wxListEvent&)
{
    // Sorts with the current direction, then flips it for the next click, on every dialog of the
    // run.
    m_list->SortItems(wxSubAccListCompareFunction, reinterpret_cast<wxIntPtr>(&m_names));
    g_sortAscending = !g_sortAscending;
}

void CSubAccountsDlg::OnAdduser(wxCommandEvent&)
{
    // Takes the welcome text box into m_welcome before it is used below.
    TransferDataFromWindow();
    CSubUserInfo info(this, ID_CSUBUSERINFO, _("Sub Account Information"), wxDefaultPosition, wxSize(400, 300),
                      kAccountDialogStyle);
    info.SetIdent(FromBytes(m_identity));
    if (RunShellModal(info) == wxID_CANCEL)
        return;
    const std::string name = ToBytes(info.GetUsername());
    if (!m_store.Add(m_identity, name, ToBytes(info.GetPassword()))) {
        // The refusal is explained by whether the full login already exists. If it does, the name
        // was a duplicate; otherwise the name broke the naming rule.
        DialogMessage(m_store.isValidUser(CSubAccounts::MakeRealUser(m_identity, name)) ? UserExistsText()
                                                                                         : NameRuleText());
        return;
    }
    UpdateListView();
    // The account is already added when the welcome mail is tried, so a failed mail leaves the
    // account in place and only reports the failure.
    if (m_welcome.empty())
        return;
    CRegistry settings;
    std::string unread;
    // unread may receive a reason. When it stays empty, the shorter message without a reason is
    // shown.
    if (!m_store.WriteMsgFromFile(m_identity, settings.domain, name, "Welcome", m_welcome, &unread)) {
        const wxString login = FromBytes(CSubAccounts::MakeRealUser(m_identity, name));
        DialogMessage(unread.empty()
                          ? wxString::Format(_("The welcome mail from %s could not be written for %s."), m_welcome,
                                             login)
                          : wxString::Format(_("The welcome mail from %s could not be written for %s: %s."),
                                             m_welcome, login, FromBytes(unread)));
    }
}

void CSubAccountsDlg::OnEdituser(wxCommandEvent&)
{
    TransferDataFromWindow();
    const long row = SelectedRow();
    if (row < 0) {
        DialogMessage(_("Select and item then push \"Edit\""));
        return;
    }
    // The old name comes from m_names through the row's item data, not from the list text.
    const std::string oldName = m_names.at(static_cast<size_t>(m_list->GetItemData(row)));
    // The password comes from the store, never from what the list shows.
    std::string password;
    m_store.Lookup(CSubAccounts::MakeRealUser(m_identity, oldName), password);
    CSubUserInfo info(this, ID_CSUBUSERINFO, _("Sub Account Information"), wxDefaultPosition, wxSize(400, 300),
                      kAccountDialogStyle);
    info.SetIdent(FromBytes(m_identity));
    info.SetUsername(FromBytes(oldName));
    info.SetPassword(FromBytes(password));
    info.SetUnchangedName(FromBytes(oldName));
    if (RunShellModal(info) == wxID_CANCEL)
        return;
    // A non-empty text from EditSubAccount is a refusal, which is shown. The list is then not
    // rebuilt.
    const wxString refusal =
        EditSubAccount(m_store, m_identity, oldName, ToBytes(info.GetUsername()), ToBytes(info.GetPassword()));
    if (!refusal.empty()) {
        DialogMessage(refusal);
        return;
    }
    UpdateListView();
    // Reselects the same row position in the rebuilt list.
    SetFocus(row);
}

void CSubAccountsDlg::OnDblclkUsers(wxListEvent&)
{
    // A double click or Enter runs the same path as the Edit button.
    wxCommandEvent edit(wxEVT_BUTTON, ID_SUBACC_EDIT);
    OnEdituser(edit);
}

void CSubAccountsDlg::OnDeluser(wxCommandEvent&)
{
    const long row = SelectedRow();
    if (row < 0) {
        DialogMessage(_("Select and item then push \"Delete\""));
        return;
    }
    // Only the store and this row change. m_names keeps the deleted name, so the remaining rows'
    // indices stay valid without rebuilding the list.
    m_store.DeleteUser(m_identity, m_names.at(static_cast<size_t>(m_list->GetItemData(row))));
    m_list->DeleteItem(row);
    // The row that moved up into this place becomes selected, and nothing is selected when the
    // last row was deleted.
    SetFocus(row);
}

void CSubAccountsDlg::OnDellAll(wxCommandEvent&)
{
    TransferDataFromWindow();
    // Nothing is deleted unless the user confirms for the shown identity.
    if (!DialogConfirm(wxString::Format(_("Delete all sub accounts for %s? "), FromBytes(m_identity)), this))
        return;
    m_store.DellAllUsers(m_identity);
    m_list->DeleteAllItems();
}

void CSubAccountsDlg::OnImport(wxCommandEvent&)
{
    FileChoice choice;
    choice.message = _("Import Sub Accounts from CSV");
    choice.wildcard = WildcardWithAllFiles(_("Comma Separated Text Files (*.csv)|*.csv"));
    choice.style = wxFD_OPEN | wxFD_FILE_MUST_EXIST;
    const wxString path = ChooseFile(this, choice);
    // An empty path means the file chooser was cancelled.
    if (path.empty())
        return;
    SubAccountImportResult result;
    m_store.ImportFromCSV(m_identity, path, &result);
    UpdateListView();
    // The report is shown whatever the import did, built from the result and the file path.
    DialogMessage(ImportReportText(path, result));
}

void CSubAccountsDlg::OnBroadcast(wxCommandEvent&)
{
    CBroadcastDlg broadcast(this, ID_CBROADCASTDLG, _("Broadcast a Message to All Sub Accounts"), wxDefaultPosition,
                            wxSize(400, 300), kAccountDialogStyle);
    if (RunShellModal(broadcast) != wxID_OK)
        return;
    CRegistry settings;
    // A single failure message covers the broadcast, pointing to the log for the mailboxes it
    // missed.
    if (!m_store.BroadcastMsg(m_identity, settings.domain, ToBytes(broadcast.GetSubject()),
                              ToBytes(broadcast.GetMsg()))) {
        DialogMessage(_("The message could not be written into the mailbox of every sub account; the log names "
                        "those that did not get it."));
    }
}

void CSubAccountsDlg::OnBrowseWelcomeMsg(wxCommandEvent&)
{
    TransferDataFromWindow();
    FileChoice choice;
    choice.message = _("Browse for Welcome Message");
    choice.defaultFile = "Welcome.txt";
    choice.wildcard = WildcardWithAllFiles(_("TXT Files (*.txt)|*.txt"));
    choice.style = wxFD_OPEN;
    const wxString path = ChooseFile(this, choice);
    if (path.empty())
        return;
    const std::string file = ToBytes(path);
    // A chosen file that does not exist is created empty, with mode 0644, so Edit has something to
    // open. The message reports errno from the failed creation.
    if (!PathExists(file) && !CreateFileExclusively(file, std::string(), 0644)) {
        DialogMessage(wxString::Format(_("%s could not be created: %s"), path, wxString(std::strerror(errno))));
        return;
    }
    // The path is kept only when the file exists or was just created.
    m_welcome = path;
    TransferDataToWindow();
}

void CSubAccountsDlg::OnEditWelcome(wxCommandEvent&)
{
    TransferDataFromWindow();
    // With no welcome path, Edit does nothing and shows no message.
    if (m_welcome.empty())
        return;
    if (!wxEditTextFile(m_welcome))
        wxLogWarning(_("Unable to execute editor. You will need to manually edit %s"), m_welcome);
}

void CSubAccountsDlg::OnOKClick(wxCommandEvent&)
{
    // If a validator refuses, the dialog stays open.
    if (!TransferDataFromWindow())
        return;
    // A damaged store whose bytes could not be kept aside was never changed
    // here; leaving it alone keeps what could not be read.
    if (m_store.IsWritable() && !m_store.Write()) {
        DialogMessage(wxString::Format(_("The sub accounts could not be saved: %s could not be written. Try "
                                         "again, or Cancel to drop the changes."),
                                       FromBytes(CSubAccounts::GetSubAccFilePath())));
        return;
    }
    m_settings.ovWriteProfileString(s_profileSubAccounts, kWelcomeKey, ToBytes(m_welcome));
    // If the settings cannot be stored, the dialog stays open and is not ended with OK.
    if (!StoreSettings(m_settings))
        return;
    EndModal(wxID_OK);
}
