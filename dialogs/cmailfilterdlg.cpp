/*
 * A modal dialog that gathers mail-filter actions for one chosen primary user and sends them when
 * OK is pressed. Every control is tied by a validator to a field of m_options, so values move
 * between the controls and m_options only through TransferDataToWindow and TransferDataFromWindow.
 * OnInitDialog loads the stored sizes, SMS number and type, and user name, clears the edit marks,
 * and leaves SMS unselected. Editing a size box ticks the check box that belongs to it, and the
 * SMS radio box turns the phone fields on or off. OnOKClick runs every check, sends the requests
 * through m_mailBot, and closes the dialog only if sending succeeded.
 */
#include "dialogs/cmailfilterdlg.h"

#include <algorithm>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include "common/Latin1.h"
#include "common/Registry.h"
#include "dialogs/DialogKit.h"

namespace {

// The sizes offered in each size box; any other may be typed.
wxArrayString SizeChoices() {
    // The values are in Kb and are listed smallest first. Because the boxes are wxCB_DROPDOWN,
    // they also accept sizes that are not on this list.
    wxArrayString sizes;
    for (const char* kb :
         {"10", "25", "35", "50", "75", "100", "150", "200", "300", "500", "1000", "2000", "4000"})
        sizes.Add(kb);
    return sizes;
}

} // namespace

// The dynamic-class macro lets the dialog be created with the default constructor and then built
// by a later call to Create.
wxIMPLEMENT_DYNAMIC_CLASS(CMailFilterDlg, wxDialog);

CMailFilterDlg::CMailFilterDlg() {
    // Only the fields are reset here. No window exists until Create runs.
    Init();
}

CMailFilterDlg::CMailFilterDlg(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                               const wxSize& size, long style) {
    Init();
    Create(parent, id, caption, pos, size, style);
}

bool CMailFilterDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                            const wxSize& size, long style) {
    // With block-events set, command events from the controls stop at this dialog and do not
    // travel up to the parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    Bind(wxEVT_INIT_DIALOG, &CMailFilterDlg::OnInitDialog, this);
    // Typing into a size box and picking one of its listed sizes both count
    // as an edit.
    const struct {
        // Each entry pairs a size box's id with the handler that marks its filter as edited.
        int id;
        void (CMailFilterDlg::*handler)(wxCommandEvent&);
    } sizeBoxes[] = {{ID_MAILFILTER_CUTOFFSIZE, &CMailFilterDlg::OnSetfocusCutoffsize},
                     {ID_MAILFILTER_OUTCUTOFFSIZE, &CMailFilterDlg::OnSetfocusOutCutoffsize},
                     {ID_MAILFILTER_PURGECUTOFFSIZE, &CMailFilterDlg::OnCPurgecutoffUpdated}};
    for (const auto& box : sizeBoxes) {
        // If both events arrive for the same edit, MarkEdited simply sets the same flag to true
        // again, which does no harm.
        Bind(wxEVT_TEXT, box.handler, this, box.id);
        Bind(wxEVT_COMBOBOX, box.handler, this, box.id);
    }
    Bind(wxEVT_RADIOBOX, &CMailFilterDlg::OnSms, this, ID_MAILFILTER_SMS);
    // This handler does not call Skip, so it replaces wxDialog's default OK handling. The dialog
    // closes only where OnOKClick calls EndModal.
    Bind(wxEVT_BUTTON, &CMailFilterDlg::OnOKClick, this, wxID_OK);
    // This fits the dialog to its sizer and makes that size the minimum.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre(wxBOTH);
    return true;
}

void CMailFilterDlg::Init() {
    // m_options returns to its default-constructed values. The control pointers stay null until
    // CreateControls sets them.
    m_options = MailFilterOptions();
    m_users = nullptr;
    m_sms = nullptr;
}

void CMailFilterDlg::CreateControls() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    auto* userRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(userRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    userRow->Add(new wxStaticText(this, wxID_STATIC, _("Filter actions for")), 0,
                 wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_users = new wxChoice(this, ID_MAILFILTER_USERS);
    // A generic validator with a wxString moves the selected user's name as text, not as a list
    // index.
    m_users->SetValidator(wxGenericValidator(&m_options.Users));
    userRow->Add(m_users, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    userRow->Add(new wxStaticText(this, wxID_STATIC, _("on next connection")), 0,
                 wxALIGN_CENTER_VERTICAL | wxALL, 5);

    const wxArrayString sizes = SizeChoices();
    // A size box: filled without a text event, so that loading the dialog
    // marks nothing; only the user's own edits do. At least 60 pixels, and
    // wide enough beside its drop-down button to show the largest size.
    const auto sizeBox = [&sizes](wxWindow* parent, int id, wxString* value) {
        auto* box = new wxComboBox(parent, id, wxEmptyString, wxDefaultPosition, wxSize(60, -1), sizes,
                                   wxCB_DROPDOWN);
        // GetSizeFromTextSize adds room for the drop-down button and borders around the width of
        // five digits. Five digits leave room for "4000", the largest listed size. For example, if
        // this gives 52 pixels, the minimum width stays at 60.
        const wxSize fits = box->GetSizeFromTextSize(box->GetTextExtent("00000").x);
        box->SetMinSize(wxSize(std::max(60, fits.x), -1));
        box->SetValidator(CTextFieldValidator(value));
        return box;
    };
    const auto checkBox = [](wxWindow* parent, int id, const wxString& label, bool* value) {
        auto* box = new wxCheckBox(parent, id, label);
        box->SetValidator(wxGenericValidator(value));
        return box;
    };

    auto* recurring =
        new wxStaticBoxSizer(wxVERTICAL, this, _("Recuring Filters - Action Takes Place After \"GO\""));
    top->Add(recurring, 0, wxEXPAND | wxALL, 5);

    // The nested group and its controls use the outer static box as their parent window, not the
    // dialog itself.
    auto* sizeFilter = new wxStaticBoxSizer(wxVERTICAL, recurring->GetStaticBox(), _("BigMail Size Filter"));
    recurring->Add(sizeFilter, 0, wxEXPAND | wxALL, 5);
    wxWindow* sizeBoxParent = sizeFilter->GetStaticBox();
    // Two rows of three cells: a check box, a size box, and a "Kb" label. The inbound row comes
    // first, then the outbound row.
    auto* sizeGrid = new wxFlexGridSizer(2, 3, 0, 0);
    sizeFilter->Add(sizeGrid, 0, wxALL, 0);
    sizeGrid->Add(checkBox(sizeBoxParent, ID_MAILFILTER_BSIZEFILTER, _("Set In Bound E-Mail Cutoff Size To:"),
                           &m_options.BSizeFilter),
                  0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    sizeGrid->Add(sizeBox(sizeBoxParent, ID_MAILFILTER_CUTOFFSIZE, &m_options.SCutoffSize), 0,
                  wxALIGN_CENTER_VERTICAL | wxALL, 5);
    sizeGrid->Add(new wxStaticText(sizeBoxParent, wxID_STATIC, _("Kb")), 0, wxALIGN_CENTER_VERTICAL | wxALL,
                  5);
    sizeGrid->Add(checkBox(sizeBoxParent, ID_MAILFILTER_BOUTSIZEFILTER,
                           _("Set Out Bound E-Mail Cutoff Size To:"), &m_options.BOutSizeFilter),
                  0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    sizeGrid->Add(sizeBox(sizeBoxParent, ID_MAILFILTER_OUTCUTOFFSIZE, &m_options.SOutCutoffSize), 0,
                  wxALIGN_CENTER_VERTICAL | wxALL, 5);
    sizeGrid->Add(new wxStaticText(sizeBoxParent, wxID_STATIC, _("Kb")), 0, wxALIGN_CENTER_VERTICAL | wxALL,
                  5);

    auto* smsAlerts = new wxStaticBoxSizer(wxHORIZONTAL, recurring->GetStaticBox(), _("SMS Alerts"));
    recurring->Add(smsAlerts, 0, wxEXPAND | wxALL, 5);
    wxWindow* smsParent = smsAlerts->GetStaticBox();
    const wxString smsChoices[] = {_("&Disable"), _("&Enable"), _("Unselected")};
    // There are three choices stacked in one column. The index stored in BSMS is 0 for Disable, 1
    // for Enable and 2 for Unselected.
    m_sms = new wxRadioBox(smsParent, ID_MAILFILTER_SMS, wxEmptyString, wxDefaultPosition, wxDefaultSize, 3,
                           smsChoices, 1, wxRA_SPECIFY_COLS);
    // The int validator stores the selected index of the radio box.
    m_sms->SetValidator(wxGenericValidator(&m_options.BSMS));
    smsAlerts->Add(m_sms, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* phoneGrid = new wxFlexGridSizer(2, 2, 0, 0);
    smsAlerts->Add(phoneGrid, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    phoneGrid->Add(new wxStaticText(smsParent, wxID_STATIC, _("Phone #:")), 0,
                   wxALIGN_CENTER_VERTICAL | wxALL, 5);
    auto* phone = new wxTextCtrl(smsParent, ID_MAILFILTER_SATNUM);
    // A number as people write it, blanks and dashes included.
    phone->SetMinSize(phone->GetSizeFromTextSize(phone->GetTextExtent("0000-0000-0000-00").x));
    phone->SetValidator(CTextFieldValidator(&m_options.Satnum, wxFILTER_NONE));
    phoneGrid->Add(phone, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    phoneGrid->Add(new wxStaticText(smsParent, wxID_STATIC, _("Type:")), 0, wxALIGN_CENTER_VERTICAL | wxALL,
                   5);
    const wxString types[] = {_("GLOBALSTAR"), _("IRIDIUM")};
    // The index of the choice is what gets stored in Sattype: 0 for the first type and 1 for the
    // second.
    auto* type = new wxChoice(smsParent, ID_MAILFILTER_SATTYPE, wxDefaultPosition, wxDefaultSize, 2, types);
    type->SetValidator(wxGenericValidator(&m_options.Sattype));
    phoneGrid->Add(type, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* oneTime = new wxStaticBoxSizer(wxVERTICAL, this,
                                         _("One Time Server Filters  - Action Takes Place After \"GO\""));
    top->Add(oneTime, 0, wxEXPAND | wxALL, 5);
    wxWindow* oneTimeParent = oneTime->GetStaticBox();
    oneTime->Add(checkBox(oneTimeParent, ID_MAILFILTER_MOVETOINBOX,
                          _("Move e-mails larger than Cutoff Size out of the InBox"),
                          &m_options.BMoveToInbox),
                 0, wxALL, 5);
    oneTime->Add(checkBox(oneTimeParent, ID_MAILFILTER_SYNCBIGMAIL,
                          _("Synchronize BigMail list on server with local list"), &m_options.BSyncBigMail),
                 0, wxALL, 5);

    auto* deletions = new wxStaticBoxSizer(wxVERTICAL, oneTimeParent,
                                           _("Mass Deletions - Permanently Delete Mail on Server"));
    oneTime->Add(deletions, 0, wxEXPAND | wxALL, 5);
    wxWindow* deletionsParent = deletions->GetStaticBox();
    auto* purgeRow = new wxBoxSizer(wxHORIZONTAL);
    deletions->Add(purgeRow, 0, wxALL, 0);
    purgeRow->Add(
        checkBox(deletionsParent, ID_MAILFILTER_PURGEINBOX, _("Purge InBox"), &m_options.BPurgeInBox), 0,
        wxALL, 5);
    purgeRow->Add(
        checkBox(deletionsParent, ID_MAILFILTER_PURGEBIGMAIL, _("Purge BigMail"), &m_options.BPurgeBigMail),
        0, wxALL, 5);
    auto* purgeSizeRow = new wxBoxSizer(wxHORIZONTAL);
    deletions->Add(purgeSizeRow, 0, wxALL, 0);
    purgeSizeRow->Add(checkBox(deletionsParent, ID_MAILFILTER_BPURGEBYSIZE, _("Purge E-Mails Larger Than:"),
                               &m_options.BPurgeBySize),
                      0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    purgeSizeRow->Add(sizeBox(deletionsParent, ID_MAILFILTER_PURGECUTOFFSIZE, &m_options.SPurgeCutoffSize), 0,
                      wxALIGN_CENTER_VERTICAL | wxALL, 5);
    purgeSizeRow->Add(new wxStaticText(deletionsParent, wxID_STATIC, _("Kb")), 0,
                      wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* buttons = new wxStdDialogButtonSizer;
    auto* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_RIGHT | wxALL, 5);
}

void CMailFilterDlg::OnInitDialog(wxInitDialogEvent&) {
    {
        CRegistry settings;
        m_options.SOutCutoffSize = FromBytes(settings.outcutoffsize);
        m_options.SCutoffSize = FromBytes(settings.cutoffsize);
        // The purge size box starts with the same stored value as the inbound cutoff box.
        m_options.SPurgeCutoffSize = FromBytes(settings.cutoffsize);
        // The choice has two types; a damaged value shows the first.
        m_options.Sattype = settings.smssattype == 1 ? 1 : 0;
        m_options.Satnum = FromBytes(settings.smssatnum);
        m_options.Users = FromBytes(settings.username);
    }
    // Each time the dialog opens, both size filters start unticked and SMS starts as Unselected
    // (2). So the sizes loaded above are not actions by themselves; only edits made while the
    // dialog is open mark them.
    m_options.BOutSizeFilter = false;
    m_options.BSizeFilter = false;
    m_options.BSMS = 2;
    // Because BSMS is 2 at this point, the phone number and type fields start out disabled.
    ApplySmsEnableRule();
    // The list is cleared before users are added, so opening the dialog again does not list them
    // twice.
    m_users->Clear();
    AppendPrimaryUsers(*m_users);
    // The user list is filled first, so the choice validator can select the stored name.
    TransferDataToWindow();
}

// The controls are read into m_options first, so the text just typed and any other unsaved changes
// are kept. Without this step, TransferDataToWindow would put the old size back in the box and
// lose the edit.
void CMailFilterDlg::MarkEdited(bool MailFilterOptions::*mark) {
    TransferDataFromWindow();
    // The flag is set through a member pointer, so one routine serves all three size boxes. Each
    // box ticks only its own check box.
    m_options.*mark = true;
    // The validators fill the size boxes without a text event, so this
    // does not come back here.
    TransferDataToWindow();
}

void CMailFilterDlg::OnSetfocusCutoffsize(wxCommandEvent&) {
    MarkEdited(&MailFilterOptions::BSizeFilter);
}

void CMailFilterDlg::OnSetfocusOutCutoffsize(wxCommandEvent&) {
    MarkEdited(&MailFilterOptions::BOutSizeFilter);
}

void CMailFilterDlg::OnCPurgecutoffUpdated(wxCommandEvent&) {
    MarkEdited(&MailFilterOptions::BPurgeBySize);
}

void CMailFilterDlg::OnSms(wxCommandEvent&) {
    TransferDataFromWindow();
    ApplySmsEnableRule();
}

void CMailFilterDlg::ApplySmsEnableRule() {
    // Only Enable (1) turns the phone number and type fields on. Both Disable (0) and Unselected
    // (2) turn them off.
    for (const int id : {ID_MAILFILTER_SATNUM, ID_MAILFILTER_SATTYPE})
        EnableControl(this, id, m_options.BSMS == 1);
}

bool CMailFilterDlg::isValidSMS(wxString& number, const wxString& typeWord) {
    // An empty text from CheckSmsNumber means the number is accepted. Any other text is shown to
    // the user as the reason the number was refused.
    const wxString problem = CheckSmsNumber(number, typeWord);
    if (problem.empty())
        return true;
    DialogMessage(problem);
    return false;
}

void CMailFilterDlg::OnOKClick(wxCommandEvent&) {
    TransferDataFromWindow();
    // Everything is checked before anything is queued or stored.
    if (m_options.Users.empty()) {
        DialogMessage(_("Choose the user the filter actions are for."));
        return;
    }
    // The number and its type are checked only when Enable is chosen. With Disable or Unselected,
    // no number is needed.
    if (m_options.BSMS == 1 && !isValidSMS(m_options.Satnum, SmsTypeWord(m_options.Sattype)))
        return;
    const wxString sizes = CheckFilterSizes(m_options);
    if (!sizes.empty()) {
        DialogMessage(sizes);
        return;
    }
    // An empty text means every request went out. This step runs only after all the checks above
    // have passed.
    const wxString failure = SendFilterRequests(m_options, m_mailBot);
    // The purges read the BigMail list; a damaged one is told once.
    if (!m_listDamageTold) {
        const wxString damage = BigMailListDamageText(m_mailBot.Damage());
        // The flag becomes true only when a damage message is actually shown. For example, if the
        // first OK finds no damage, the flag stays false. If the second OK finds damage, the
        // message is shown and the flag becomes true. A third OK then shows nothing.
        m_listDamageTold = !damage.empty();
        if (m_listDamageTold)
            DialogMessage(damage);
    }
    // The damage message comes first and is shown whether or not sending failed. The failure
    // message follows it.
    if (!failure.empty()) {
        // What was done is no longer marked, so a second OK does not send
        // it again.
        TransferDataToWindow();
        // Re-showing m_options can change the SMS choice, so the rule that enables the phone
        // fields is applied again.
        ApplySmsEnableRule();
        DialogMessage(failure);
        return;
    }
    // This is reached only after every check passed and every request was sent. After any failure,
    // the dialog stays open.
    EndModal(wxID_OK);
}
