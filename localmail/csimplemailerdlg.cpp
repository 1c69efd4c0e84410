/*
 * Shows the simple mailer dialog: From, To and Subject fields, a body, and Send and Cancel
 * buttons, each text control tied by a validator to a member string. On init the From field gets
 * the remembered address, or username "@" domain when none is stored. On Send the fields are
 * copied back and checked, the From address is stored, and the composed message is kept in m_email
 * before the dialog ends with wxID_OK. The dialog itself is the settings object through which that
 * address is read and written.
 */
#include "localmail/csimplemailerdlg.h"

#include <ctime>

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "common/AppServices.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "localmail/SimpleMail.h"

// The dialog is both a window and a settings object, so it is a wxObject
// twice; the toolkit's creator function needs to be told which one it is.
wxIMPLEMENT_CLASS_COMMON1(CSimpleMailerDlg, wxDialog, CSimpleMailerDlg::wxCreateObject)
wxObject* CSimpleMailerDlg::wxCreateObject()
{
    // Going through wxDialog* makes the conversion to wxObject* unambiguous, since a direct one
    // would have two wxObject bases to choose from.
    return static_cast<wxDialog*>(new CSimpleMailerDlg);
}

CSimpleMailerDlg::CSimpleMailerDlg() { Init(); }

CSimpleMailerDlg::CSimpleMailerDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                   const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

bool CSimpleMailerDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                              const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_VALIDATE_RECURSIVELY);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    // Binding wxID_OK to OnOKClick replaces the default OK handling, so the dialog closes only
    // through its EndDialog call and stays open after a failed check.
    Bind(wxEVT_INIT_DIALOG, &CSimpleMailerDlg::OnInitDialog, this);
    Bind(wxEVT_BUTTON, &CSimpleMailerDlg::OnOKClick, this, wxID_OK);
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CSimpleMailerDlg::Init()
{
    m_body.clear();
    m_from.clear();
    m_subject.clear();
    m_to.clear();
    m_email.clear();
}

void CSimpleMailerDlg::CreateControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);

    auto* top = new wxBoxSizer(wxHORIZONTAL);
    column->Add(top, 0, wxEXPAND | wxALL, 5);

    // Three rows of label and field; column 1 is growable, so the fields take any extra width.
    auto* grid = new wxFlexGridSizer(3, 2, 0, 0);
    grid->AddGrowableCol(1);
    top->Add(grid, 1, wxEXPAND | wxALL, 5);

    const struct {
        wxWindowID id;
        wxString label;
        wxString* member;
    } fields[] = {
        {ID_SIMPLEMAILER_FROM, _("From:"), &m_from},
        {ID_SIMPLEMAILER_TO, _("To:"), &m_to},
        {ID_SIMPLEMAILER_SUBJECT, _("Subject:"), &m_subject},
    };
    for (const auto& field : fields) {
        grid->Add(new wxStaticText(this, wxID_STATIC, field.label), 0,
                  wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
        // The validator ties the control to its member: TransferDataToWindow copies the member in
        // and TransferDataFromWindow copies it out, with wxFILTER_NONE accepting any text.
        auto* text = new wxTextCtrl(this, field.id, wxEmptyString, wxDefaultPosition, wxSize(350, -1), 0,
                                    wxTextValidator(wxFILTER_NONE, field.member));
        grid->Add(text, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    }

    auto* buttons = new wxBoxSizer(wxVERTICAL);
    top->Add(buttons, 0, wxALIGN_TOP | wxALL, 5);
    auto* send = new wxButton(this, wxID_OK, _("Send"));
    send->SetDefault();
    buttons->Add(send, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->Add(new wxButton(this, wxID_CANCEL, _("&Cancel")), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    auto* body = new wxTextCtrl(this, ID_SIMPLEMAILER_BODY, wxEmptyString, wxDefaultPosition, wxSize(500, 300),
                                wxTE_MULTILINE, wxTextValidator(wxFILTER_NONE, &m_body));
    column->Add(body, 1, wxEXPAND | wxALL, 5);
}

void CSimpleMailerDlg::OnInitDialog(wxInitDialogEvent&)
{
    CRegistry settings;
    m_from = FromBytes(InitialSenderAddress(*this, settings.username, settings.domain));
    // Runs after m_from is set so the From field shows it; the other members are still empty from
    // Init.
    TransferDataToWindow();
}

void CSimpleMailerDlg::OnOKClick(wxCommandEvent&)
{
    if (!Validate() || !TransferDataFromWindow())
        return;
    SimpleMail mail;
    mail.to = ToBytes(m_to);
    mail.from = ToBytes(m_from);
    mail.subject = ToBytes(m_subject);
    mail.body = ToBytes(m_body);
    const SimpleMailProblem problem = CheckSimpleMail(mail);
    if (problem != SimpleMailProblem::None) {
        AppServices().ShowMessage(wxGetTranslation(SimpleMailProblemText(problem)), _("Message"));
        return;
    }
    // The address is stored only once both checks have passed, so a rejected From address is never
    // remembered.
    RememberSenderAddress(*this, mail.from);
    Flush();
    // The caller reads m_email after the dialog ends with wxID_OK; Cancel leaves it empty, as Init
    // set it.
    m_email = ComposeSimpleMail(mail, std::time(nullptr));
    EndDialog(wxID_OK);
}
