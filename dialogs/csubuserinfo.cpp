/*
 * Builds the modal dialog that asks for one sub-account's short name and password, under a label
 * naming the identity. Init clears the four strings, and the caller fills them before ShowModal.
 * OnInitDialog turns the identity into the label text and fills the controls. OK reads the fields
 * back and has CheckSubAccountEntry judge them. It closes with wxID_OK only when that check
 * returns an empty refusal.
 */
#include "dialogs/csubuserinfo.h"

#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include "dialogs/AccountRules.h"
#include "dialogs/DialogKit.h"

wxIMPLEMENT_DYNAMIC_CLASS(CSubUserInfo, wxDialog);

CSubUserInfo::CSubUserInfo() { Init(); }

CSubUserInfo::CSubUserInfo(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                           const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CSubUserInfo::~CSubUserInfo() = default;

bool CSubUserInfo::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                          const wxSize& size, long style)
{
    // Set before the base Create so that it is in force from the start: command events from the
    // controls stop at this dialog and do not travel on to the sub-account dialog.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    Bind(wxEVT_INIT_DIALOG, &CSubUserInfo::OnInitDialog, this);
    // The handler calls EndModal itself and never skips, so the toolkit's own OK handling does not
    // run.
    Bind(wxEVT_BUTTON, &CSubUserInfo::OnOKClick, this, wxID_OK);
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CSubUserInfo::Init()
{
    m_password.clear();
    m_username.clear();
    m_ident.clear();
    m_unchangedName.clear();
}

void CSubUserInfo::CreateControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);

    auto* ident = new wxStaticText(this, ID_SUBUSERINFO_IDENT, _("Static"));
    // The label is bound to m_ident, so it shows whatever text m_ident holds at
    // TransferDataToWindow time.
    ident->SetValidator(wxGenericValidator(&m_ident));
    column->Add(ident, 0, wxEXPAND | wxALL, 10);

    auto* grid = new wxFlexGridSizer(2, 2, 0, 0);
    grid->AddGrowableCol(1);
    column->Add(grid, 1, wxEXPAND | wxALL, 5);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("User Name:")), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL,
              5);
    grid->Add(new wxTextCtrl(this, ID_SUBUSERINFO_USERNAME, wxEmptyString, wxDefaultPosition, wxSize(200, -1), 0,
                             CTextFieldValidator(&m_username)),
              1, wxEXPAND | wxALL, 5);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Password:")), 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL,
              5);
    // Masked like every password of the program: it is never shown.
    grid->Add(new wxTextCtrl(this, ID_SUBUSERINFO_PASSWORD, wxEmptyString, wxDefaultPosition, wxSize(200, -1),
                             wxTE_PASSWORD, CTextFieldValidator(&m_password)),
              1, wxEXPAND | wxALL, 5);

    column->Add(CreateOkCancelRow(this), 0, wxALIGN_RIGHT | wxALL, 5);
}

void CSubUserInfo::OnInitDialog(wxInitDialogEvent&)
{
    // Formatted in place, so once the dialog has been shown, GetIdent returns the whole label
    // rather than the bare identity.
    m_ident = wxString::Format(_("Sub Account for %s"), m_ident);
    TransferDataToWindow();
}

void CSubUserInfo::OnOKClick(wxCommandEvent&)
{
    if (!TransferDataFromWindow())
        return;
    wxString name = m_username;
    // The check works on a copy of the name, which is stored back only after the entry is
    // accepted. m_unchangedName lets an edited entry keep its old name.
    const wxString refusal = CheckSubAccountEntry(name, m_password, m_unchangedName);
    if (!refusal.empty()) {
        DialogMessage(refusal);
        return;
    }
    m_username = name;
    // Puts the accepted name into the field before the dialog closes.
    TransferDataToWindow();
    EndModal(wxID_OK);
}
