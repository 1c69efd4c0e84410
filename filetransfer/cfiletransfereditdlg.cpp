/*
 * A form for one file-transfer entry, laid out on a grid whose validators tie each control to a
 * member. The caller fills the members through the setters before showing the dialog. OnInitDialog
 * shows the account's user name and domain, moves the members into the controls and enables fields
 * by direction. OK runs the validators, copies the controls back, checks the entry as a whole, and
 * only then ends the modal loop, so the caller reads the getters only after wxID_OK.
 */
#include "filetransfer/cfiletransfereditdlg.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/dirdlg.h>
#include <wx/gbsizer.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include "common/Latin1.h"
#include "common/Registry.h"
#include "dialogs/DialogKit.h"
#include "filetransfer/FileTransferAccounts.h"
#include "filetransfer/FileTransferEntry.h"
#include "shell/shellboxes.h"

wxIMPLEMENT_DYNAMIC_CLASS(CFileTransferEditDlg, wxDialog);

CFileTransferEditDlg::CFileTransferEditDlg() {
    Init();
}

CFileTransferEditDlg::CFileTransferEditDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                           const wxPoint& pos, const wxSize& size, long style) {
    Init();
    Create(parent, id, caption, pos, size, style);
}

bool CFileTransferEditDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                  const wxSize& size, long style) {
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    // The extra style is set before the window is created so that it applies from the start.
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    Bind(wxEVT_INIT_DIALOG, &CFileTransferEditDlg::OnInitDialog, this);
    Bind(wxEVT_BUTTON, &CFileTransferEditDlg::OnButtonXferBrowseClick, this, ID_XFER_BROWSE);
    Bind(wxEVT_CHOICE, &CFileTransferEditDlg::OnChoiceXferDirectionSelected, this, ID_XFER_DIRECTION);
    Bind(wxEVT_BUTTON, &CFileTransferEditDlg::OnOkClick, this, wxID_OK);
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CFileTransferEditDlg::Init() {
    // The control pointers are null until CreateControls runs, and the members hold a new entry's
    // defaults: incoming with the mask "*.*".
    m_domainLabel = nullptr;
    m_userNameLabel = nullptr;
    m_emailField = nullptr;
    m_subjectField = nullptr;
    m_directionChoice = nullptr;
    m_startBox = nullptr;
    m_filemaskField = nullptr;
    m_path.clear();
    m_subaccount.clear();
    m_email.clear();
    m_subject.clear();
    m_startImmediately = false;
    m_direction = CFileTransferAccounts::kIncoming;
    m_filemask = "*.*";
}

void CFileTransferEditDlg::CreateControls() {
    // Column 0 holds labels, columns 1 and 2 hold the fields, and column 3 holds the browse
    // button. Only column 1 grows when the dialog is widened.
    auto* grid = new wxGridBagSizer(0, 0);
    grid->SetEmptyCellSize(wxSize(10, 20));
    SetSizer(grid);
    const int border = wxALIGN_CENTER_VERTICAL | wxALL;

    const auto label = [&](int row, const wxString& text) {
        grid->Add(new wxStaticText(this, wxID_STATIC, text), wxGBPosition(row, 0), wxDefaultSpan,
                  wxALIGN_LEFT | border, 5);
    };
    // Each wide text field spans columns 1 and 2, and a tooltip is added only when help text is
    // given.
    const auto wideField = [&](int row, int id, const wxString& help = wxString()) {
        auto* field = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(220, -1));
        if (!help.empty() && ShowToolTips()) {
            field->SetToolTip(help);
            field->SetHelpText(help);
        }
        grid->Add(field, wxGBPosition(row, 1), wxGBSpan(1, 2), wxEXPAND | wxALL, 5);
        return field;
    };

    label(0, _("Local EMail Address:"));
    auto* address = new wxBoxSizer(wxHORIZONTAL);
    grid->Add(address, wxGBPosition(0, 1), wxDefaultSpan, wxEXPAND | wxALL, 5);
    // "username" and "@example.com" are placeholders that OnInitDialog replaces with the stored
    // account.
    m_userNameLabel = new wxStaticText(this, ID_XFER_USERNAME, "username");
    if (ShowToolTips()) {
        m_userNameLabel->SetToolTip(_("Primary email account bound to transfer"));
        m_userNameLabel->SetHelpText(_("Primary email account bound to transfer"));
    }
    address->Add(m_userNameLabel, 0, border, 5);
    address->Add(new wxStaticText(this, wxID_STATIC, "+"), 0, border, 5);
    auto* subaccount = new wxTextCtrl(this, ID_XFER_SUBACCOUNT);
    if (ShowToolTips()) {
        subaccount->SetToolTip(_("unit subaccount name which identifies transfer"));
        subaccount->SetHelpText(_("unit subaccount name which identifies transfer"));
    }
    address->Add(subaccount, 1, border, 5);
    m_domainLabel = new wxStaticText(this, ID_XFER_DOMAIN, "@example.com");
    grid->Add(m_domainLabel, wxGBPosition(0, 2), wxDefaultSpan, wxALIGN_LEFT | border, 5);

    label(1, _("Folder:"));
    wxTextCtrl* folder = wideField(1, ID_XFER_FOLDER, _("Folder to monitor for files to transfer"));
    grid->Add(new wxButton(this, ID_XFER_BROWSE, _("..."), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT),
              wxGBPosition(1, 3), wxDefaultSpan, border, 5);

    label(2, _("File Mask:"));
    m_filemaskField = wideField(2, ID_XFER_FILEMASK);
    label(3, _("Remote EMail Address:"));
    m_emailField = wideField(3, ID_XFER_EMAIL);
    label(4, _("Subject:"));
    m_subjectField = wideField(4, ID_XFER_SUBJECT);

    label(5, _("Direction:"));
    auto* direction = new wxBoxSizer(wxHORIZONTAL);
    grid->Add(direction, wxGBPosition(5, 1), wxGBSpan(1, 2), wxEXPAND | wxALL, 5);
    // The choice index doubles as the direction value: the generic validator moves the selection
    // index to and from m_direction, so index 0 is incoming and index 1 is outgoing.
    const wxString directions[] = {_("Mail Server to PC Client"), _("PC Client to Mail Server")};
    m_directionChoice = new wxChoice(this, ID_XFER_DIRECTION, wxDefaultPosition, wxDefaultSize, 2, directions);
    direction->Add(m_directionChoice, 0, border, 5);
    m_startBox = new wxCheckBox(this, ID_XFER_START, _("Start transfer when files appear in folder"));
    m_startBox->SetValue(false);
    direction->Add(m_startBox, 0, border, 5);

    auto* buttons = new wxStdDialogButtonSizer;
    auto* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    grid->Add(buttons, wxGBPosition(6, 1), wxGBSpan(1, 2), wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    grid->AddGrowableCol(1);

    // Typing in the name field is limited to letters and digits, the folder
    // to ASCII; the OK check holds names to ASCII letters and digits too.
    folder->SetValidator(CTextFieldValidator(&m_path, wxFILTER_ASCII));
    subaccount->SetValidator(CTextFieldValidator(&m_subaccount, wxFILTER_ALPHANUMERIC));
    m_emailField->SetValidator(CTextFieldValidator(&m_email));
    m_subjectField->SetValidator(CTextFieldValidator(&m_subject));
    m_filemaskField->SetValidator(CTextFieldValidator(&m_filemask));
    m_startBox->SetValidator(wxGenericValidator(&m_startImmediately));
    // The validators read these members in TransferDataToWindow and write them in
    // TransferDataFromWindow. The setters therefore take effect only at the next transfer to the
    // window.
    m_directionChoice->SetValidator(wxGenericValidator(&m_direction));
}

void CFileTransferEditDlg::OnInitDialog(wxInitDialogEvent&) {
    {
        // The settings object lives only inside this block, long enough to copy the two labels.
        CRegistry settings;
        m_userNameLabel->SetLabel(FromBytes(settings.username));
        m_domainLabel->SetLabel(wxString::Format("@%s", FromBytes(settings.domain)));
    }
    // The selection is overwritten by TransferDataToWindow below, and is only a starting value.
    m_directionChoice->SetSelection(0);
    // Only 1 is outgoing anywhere; a stored direction of another value (from
    // a file written by other means) shows as the incoming choice it acts as.
    if (m_direction != CFileTransferAccounts::kOutgoing)
        m_direction = CFileTransferAccounts::kIncoming;
    // Called directly because this handler does not pass the event on to wxDialog's default
    // handling.
    TransferDataToWindow();
    // Runs after the transfer so that the enabled fields match the loaded direction.
    UpdateUI();
    // The labels' new texts may need more room than the placeholders had.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
}

void CFileTransferEditDlg::UpdateUI() {
    // Reads the live selection rather than m_direction, which changes only at a transfer from the
    // window.
    const bool outgoing = m_directionChoice->GetSelection() == CFileTransferAccounts::kOutgoing;
    m_emailField->Enable(outgoing);
    m_subjectField->Enable(outgoing);
    m_startBox->Enable(outgoing);
    m_filemaskField->Enable(outgoing);
}

void CFileTransferEditDlg::OnChoiceXferDirectionSelected(wxCommandEvent&) {
    UpdateUI();
}

void CFileTransferEditDlg::OnButtonXferBrowseClick(wxCommandEvent&) {
    // Saves what was typed elsewhere first, because the TransferDataToWindow after the chooser
    // rewrites every control from the members.
    TransferDataFromWindow();
    // The chooser starts with no directory preset. Cancelling it leaves the folder field as it
    // was.
    wxDirDialog chooser(this, "Choose a directory", wxEmptyString, wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
    if (RunShellModal(chooser) != wxID_OK)
        return;
    m_path = chooser.GetPath();
    TransferDataToWindow();
}

void CFileTransferEditDlg::OnOkClick(wxCommandEvent&) {
    // The toolkit's validators refuse a field with their own message.
    if (!Validate() || !TransferDataFromWindow())
        return;
    const FileTransferEntryProblem problem =
        CheckFileTransferEntry(m_subaccount, m_path, m_direction, m_email, m_subject);
    if (problem != FileTransferEntryProblem::None) {
        DialogMessage(FileTransferEntryMessage(problem, m_path));
        return;
    }
    // The event is not skipped, so the default OK handling never closes the dialog on its own.
    EndModal(wxID_OK);
}
