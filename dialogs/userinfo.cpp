/*
 * Builds the modal dialog for a primary user's name, old password, new password and confirmation.
 * The caller sets the name and, for an edit, the stored password before ShowModal. OnInitDialog
 * picks edit mode from that stored password and enables the fields to match. OK sends every field,
 * the mode and the stored password to CheckPrimaryUserEntry. It closes with wxID_OK only when that
 * check returns an empty refusal, and the checked name is then written back to m_username.
 */
#include "dialogs/userinfo.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "dialogs/AccountRules.h"
#include "dialogs/DialogKit.h"

wxIMPLEMENT_DYNAMIC_CLASS(CUserInfo, wxDialog);

CUserInfo::CUserInfo() { Init(); }

CUserInfo::CUserInfo(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos, const wxSize& size,
                     long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CUserInfo::~CUserInfo() = default;

bool CUserInfo::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                       const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    Bind(wxEVT_INIT_DIALOG, &CUserInfo::OnInitDialog, this);
    Bind(wxEVT_BUTTON, &CUserInfo::OnOKClick, this, wxID_OK);
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    // The result of Create is the result of InitControls, which always returns true here.
    return InitControls();
}

void CUserInfo::Init()
{
    m_confirmPassword.clear();
    m_oldPassword.clear();
    m_password.clear();
    m_username.clear();
    m_storedPassword.clear();
    m_editMode = false;
}

void CUserInfo::CreateControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);

    auto* grid = new wxFlexGridSizer(4, 2, 0, 0);
    grid->AddGrowableCol(1);
    column->Add(grid, 1, wxEXPAND | wxALL, 5);
    // One row per field, in grid order. Each text control is bound to its member by
    // CTextFieldValidator, and the three password fields are masked.
    const struct {
        wxWindowID id;
        wxString label;
        wxString* member;
        long style;
    } fields[] = {
        {ID_USERINFO_USERNAME, _("User Name:"), &m_username, 0},
        {ID_USERINFO_OLDPASSWORD, _("Old Password:"), &m_oldPassword, wxTE_PASSWORD},
        {ID_USERINFO_PASSWORD, _("Password:"), &m_password, wxTE_PASSWORD},
        {ID_USERINFO_CONFIRM, _("Confirm Password:"), &m_confirmPassword, wxTE_PASSWORD},
    };
    for (const auto& field : fields) {
        grid->Add(new wxStaticText(this, wxID_STATIC, field.label), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL,
                  5);
        grid->Add(new wxTextCtrl(this, field.id, wxEmptyString, wxDefaultPosition, wxSize(200, -1), field.style,
                                 CTextFieldValidator(field.member)),
                  1, wxEXPAND | wxALL, 5);
    }

    column->Add(CreateOkCancelRow(this), 0, wxALIGN_RIGHT | wxALL, 5);
}

bool CUserInfo::InitControls() { return true; }

void CUserInfo::OnInitDialog(wxInitDialogEvent&)
{
    // A non-empty stored password means edit mode. For example, a stored password of "abc" locks
    // the name field and enables Old Password, while an empty one leaves the name editable and
    // disables Old Password.
    m_editMode = !m_storedPassword.empty();
    FindWindow(ID_USERINFO_USERNAME)->Enable(!m_editMode);
    FindWindow(ID_USERINFO_OLDPASSWORD)->Enable(m_editMode);
    TransferDataToWindow();
}

void CUserInfo::OnOKClick(wxCommandEvent&)
{
    if (!TransferDataFromWindow())
        return;
    wxString name = m_username;
    const wxString refusal =
        CheckPrimaryUserEntry(name, m_password, m_confirmPassword, m_oldPassword, m_editMode, m_storedPassword);
    if (!refusal.empty()) {
        DialogMessage(refusal);
        return;
    }
    m_username = name;
    // Shows the accepted name in its field before the dialog closes.
    TransferDataToWindow();
    EndModal(wxID_OK);
}
