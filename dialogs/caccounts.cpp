/*
 * Builds and runs the primary user dialog: a label with the main identity, a sorted single-choice
 * list of users and Add, Edit, Delete and OK buttons. The list is filled once, during Create, from
 * the users CInit gives and the settings' username as ListedPrimaryUsers filters them. Each button
 * does its whole change at once through the account rules (AddPrimaryUser, ChangePrimaryPassword,
 * DeletePrimaryUser), passing m_init and m_userNames, shows any refusal with DialogMessage and
 * changes the list only on success. m_user holds the user the last handler worked on.
 */
#include "dialogs/caccounts.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

#include "common/Latin1.h"
#include "common/Registry.h"
#include "common/SafeName.h"
#include "dialogs/AccountRules.h"
#include "dialogs/DialogKit.h"
#include "shell/shellboxes.h"

wxIMPLEMENT_DYNAMIC_CLASS(CAccounts, wxDialog);

CAccounts::CAccounts() { Init(); }

CAccounts::CAccounts(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                     long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CAccounts::~CAccounts() = default;

bool CAccounts::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                       const wxSize& size, long style)
{
    // Set before the window is created, so command events from the dialog's controls stop at the
    // dialog instead of reaching the parent.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    // Bound after CreateControls; the ids are those the buttons were created with.
    Bind(wxEVT_INIT_DIALOG, &CAccounts::OnInitDialog, this);
    Bind(wxEVT_BUTTON, &CAccounts::OnAddUser, this, ID_ACCOUNTS_ADD);
    Bind(wxEVT_BUTTON, &CAccounts::OnEditUser, this, ID_ACCOUNTS_EDIT);
    Bind(wxEVT_BUTTON, &CAccounts::OnDelUser, this, ID_ACCOUNTS_DELETE);
    Bind(wxEVT_BUTTON, &CAccounts::OnOKClick, this, wxID_OK);
    // Makes the dialog's minimum size fit its controls.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    // Create's result is InitControls', so the list is filled when the dialog is built, not on the
    // init-dialog event.
    return InitControls();
}

// Run by both constructors before Create, so the default-constructed dialog starts with the same
// empty state.
void CAccounts::Init()
{
    m_listBox = nullptr;
    m_user.clear();
    m_mainIdentity.clear();
    m_userNames.clear();
}

void CAccounts::CreateControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);

    auto* identityRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(identityRow, 0, wxEXPAND | wxALL, 5);
    identityRow->Add(new wxStaticText(this, wxID_STATIC, _("Main Identity: ")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* identity = new wxStaticText(this, ID_ACCOUNTS_MAINIDENTITY, wxEmptyString);
    // Through this validator TransferDataToWindow shows m_mainIdentity in the label.
    identity->SetValidator(wxGenericValidator(&m_mainIdentity));
    identityRow->Add(identity, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    column->Add(new wxStaticText(this, wxID_STATIC, _("Active Primary Accounts:")), 0, wxLEFT | wxRIGHT | wxTOP, 10);

    auto* listRow = new wxBoxSizer(wxHORIZONTAL);
    column->Add(listRow, 1, wxEXPAND | wxALL, 5);
    // With wxLB_SORT appended names take their sorted place, so rows do not follow append order;
    // Delete finds its row by name.
    m_listBox = new wxListBox(this, ID_ACCOUNTS_LIST, wxDefaultPosition, wxSize(125, 150), 0, nullptr,
                              wxLB_SINGLE | wxLB_SORT);
    listRow->Add(m_listBox, 1, wxEXPAND | wxALL, 5);

    auto* buttons = new wxBoxSizer(wxVERTICAL);
    listRow->Add(buttons, 0, wxALIGN_TOP | wxALL, 5);
    auto* add = new wxButton(this, ID_ACCOUNTS_ADD, _("Add"));
    // The default button: Enter adds a user.
    add->SetDefault();
    buttons->Add(add, 0, wxEXPAND | wxALL, 5);
    buttons->Add(new wxButton(this, ID_ACCOUNTS_EDIT, _("Edit")), 0, wxEXPAND | wxALL, 5);
    buttons->Add(new wxButton(this, ID_ACCOUNTS_DELETE, _("Delete")), 0, wxEXPAND | wxALL, 5);
    buttons->Add(new wxButton(this, wxID_OK, _("&OK")), 0, wxEXPAND | wxALL, 5);
}

bool CAccounts::InitControls()
{
    // The settings are read afresh here; the main identity comes from their username.
    m_userNames = m_init.GetUserNames();
    CRegistry settings;
    m_mainIdentity = FromBytes(settings.username);
    for (const std::string& user : ListedPrimaryUsers(m_userNames, settings.username))
        m_listBox->Append(FromBytes(user));
    TransferDataToWindow();
    return true;
}

// Checks m_user, the user the last handler took, not the list's current selection.
bool CAccounts::PostMaster() const { return IsReservedUserName(ToBytes(m_user)); }

wxString CAccounts::GetPassword(const wxString& user)
{
    return FromBytes(StoredPrimaryPassword(m_init, ToBytes(user)));
}

bool CAccounts::TakeSelection()
{
    // m_user is set even when the reserved user is selected, though false is returned then, so
    // Edit and Delete do nothing for it.
    const int selected = m_listBox->GetSelection();
    if (selected == wxNOT_FOUND)
        return false;
    m_user = m_listBox->GetString(static_cast<unsigned>(selected));
    return !PostMaster();
}

void CAccounts::OnInitDialog(wxInitDialogEvent& event) { event.Skip(); }

void CAccounts::OnAddUser(wxCommandEvent&)
{
    CUserInfo info(this, ID_USERINFO, _("User Information"), wxDefaultPosition, wxSize(400, 300),
                   kAccountDialogStyle);
    // A cancelled dialog changes nothing.
    if (RunShellModal(info) == wxID_CANCEL)
        return;
    const std::string name = ToBytes(info.GetUsername());
    CRegistry settings;
    // An empty refusal means the user was added; only then is the list changed.
    const wxString refusal = AddPrimaryUser(m_init, m_userNames, settings.username, name, ToBytes(info.GetPassword()));
    if (!refusal.empty()) {
        DialogMessage(refusal);
        return;
    }
    m_user = FromBytes(name);
    m_listBox->Append(m_user);
    // Refreshes the validated label from m_mainIdentity.
    TransferDataToWindow();
}

void CAccounts::OnEditUser(wxCommandEvent&)
{
    if (!TakeSelection())
        return;
    const wxString stored = GetPassword(m_user);
    // An empty stored password ends Edit without opening the dialog.
    if (stored.empty())
        return;
    CUserInfo info(this, ID_USERINFO, _("User Information"), wxDefaultPosition, wxSize(400, 300),
                   kAccountDialogStyle);
    info.SetUsername(m_user);
    // The user dialog gets the stored password to work with.
    info.m_storedPassword = stored;
    if (RunShellModal(info) == wxID_CANCEL)
        return;
    const wxString refusal = ChangePrimaryPassword(m_init, ToBytes(m_user), ToBytes(info.GetPassword()));
    if (!refusal.empty())
        DialogMessage(refusal);
}

void CAccounts::OnDelUser(wxCommandEvent&)
{
    if (!TakeSelection() || GetPassword(m_user).empty())
        return;
    // The outcome can carry a message whether or not the user was deleted, so both are handled
    // apart.
    const PrimaryUserDeletion outcome = DeletePrimaryUser(m_init, m_userNames, ToBytes(m_user));
    if (outcome.deleted) {
        // The search ignores letter case; a name no longer listed is left alone.
        const int row = m_listBox->FindString(m_user, false);
        if (row != wxNOT_FOUND)
            m_listBox->Delete(static_cast<unsigned>(row));
    }
    if (!outcome.message.empty())
        DialogMessage(outcome.message);
}

// Skipped to the default handler, which ends the dialog with wxID_OK; the handlers stored every
// change already.
void CAccounts::OnOKClick(wxCommandEvent& event) { event.Skip(); }
