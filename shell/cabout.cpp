/*
 * The About dialog. The full constructor, or the default one followed by Create, builds a row of
 * the product image beside a version label and a notice, with an OK button below. When the dialog
 * initialises, the version text is formatted into m_version and copied into the label through the
 * label's validator.
 */
#include "shell/cabout.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

#include "common/ApplicationName.h"
#include "shell/app_resources.h"

wxIMPLEMENT_DYNAMIC_CLASS(CAbout, wxDialog);

wxBEGIN_EVENT_TABLE(CAbout, wxDialog) EVT_INIT_DIALOG(CAbout::OnInitDialog) wxEND_EVENT_TABLE()

    CAbout::CAbout() {
    Init();
}

CAbout::CAbout(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
               const wxSize& size, long style) {
    Init();
    Create(parent, id, caption, pos, size, style);
}

bool CAbout::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                    const wxSize& size, long style) {
    // The extra style must be set before the base Create; it keeps command events of the controls
    // from travelling past the dialog.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style, "dialog"))
        return false;
    CreateControls();
    // Sizes the dialog to its sizer's minimum and makes that the smallest size allowed.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CAbout::Init() {
    m_version.clear();
}

void CAbout::CreateControls() {
    auto* outer = new wxBoxSizer(wxVERTICAL);
    SetSizer(outer);

    auto* row = new wxBoxSizer(wxHORIZONTAL);
    outer->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    auto* image = new wxStaticBitmap(this, wxID_STATIC, GetOrvelBitmap("Icons/tlq32x32.xpm"),
                                     wxDefaultPosition, wxSize(32, 32), 0);
    row->Add(image, 0, wxALL, 5);

    auto* texts = new wxBoxSizer(wxVERTICAL);
    row->Add(texts, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    // This label is replaced at dialog initialisation by the text in m_version.
    auto* version = new wxStaticText(this, ID_CABOUT_VERSION, _("Orvel version 1.0"));
    texts->Add(version, 0, wxEXPAND | wxALL, 5);

    auto* notice = new wxStaticText(this, wxID_STATIC,
                                    _("Orvel carries your e-mail over satellite, radio and dial-up links.\n"
                                      "Keep it running: your mail client sends and fetches mail through it."),
                                    wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    texts->Add(notice, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    auto* ok = new wxButton(this, wxID_OK, _("&OK"));
    outer->Add(ok, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    // The validator ties the label to m_version, which OnInitDialog fills before transferring it.
    version->SetValidator(wxGenericValidator(&m_version));
}

void CAbout::OnInitDialog(wxInitDialogEvent& event) {
    m_version = wxString::Format(_("Orvel Version %s"), kVersionText);
    TransferDataToWindow();
    // The event is not skipped, so the base class's default initialisation does not also run; the
    // transfer above already filled the label.
    event.Skip(false);
}
