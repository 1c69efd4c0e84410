/*
 * A dialog that picks a date range and the after-download choice, then stores the choice and
 * queues a tracking report request. When the dialog opens, the stored settings are loaded through
 * validators into runApp and szAppPath. Changing the radio box enables the path field only for
 * choice 4. OK runs the shared checks, asks about a missing fleet name, stores the choice, and
 * then queues the request through CMailBot. Every early return keeps the dialog open.
 */
#include "tracking/ctrackingreportdlg.h"

#include <wx/button.h>
#include <wx/datectrl.h>
#include <wx/filedlg.h>
#include <wx/filename.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include "common/Latin1.h"
#include "common/Registry.h"
#include "dialogs/DialogKit.h"
#include "session/MailBot.h"
#include "shell/shellboxes.h"

namespace {

// Null means the real clock. SetClockForTesting sets it for every dialog in the process.
time_t (*g_clock)() = nullptr;

wxDateTime Today() {
    // Both paths give a date with no time, so the pickers start at today's midnight.
    return g_clock ? wxDateTime(g_clock()).GetDateOnly() : wxDateTime::Today();
}

} // namespace

const char* const CTrackingReportDlg::kGoogleEarthNote =
    "You must have Google Earth installed and have a fast internet connection to use this feature. Google "
    "Earth can be downloaded for Free from https://www.google.com/earth/versions/";

wxIMPLEMENT_DYNAMIC_CLASS(CTrackingReportDlg, wxDialog);

// Two-step creation: members get their defaults now, and Create builds the window later.
CTrackingReportDlg::CTrackingReportDlg() {
    Init();
}

CTrackingReportDlg::CTrackingReportDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                       const wxPoint& pos, const wxSize& size, long style) {
    Init();
    Create(parent, id, caption, pos, size, style);
}

bool CTrackingReportDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                const wxSize& size, long style) {
    // Blocks command events from the controls from rising to the parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    Bind(wxEVT_INIT_DIALOG, &CTrackingReportDlg::OnInitDialog, this);
    Bind(wxEVT_RADIOBOX, &CTrackingReportDlg::OnCRunAppSelected, this, ID_TRACKING_RUNAPP);
    Bind(wxEVT_BUTTON, &CTrackingReportDlg::OnCBrowseAppClick, this, ID_TRACKING_BROWSE);
    // OK goes to OnOKClick first; only its event.Skip lets the dialog's own OK handling close it.
    Bind(wxEVT_BUTTON, &CTrackingReportDlg::OnOKClick, this, wxID_OK);
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CTrackingReportDlg::Init() {
    szAppPath.clear();
    runApp = kTrackRunNothing;
    // These stay null until CreateControls builds the controls.
    m_from = nullptr;
    m_to = nullptr;
    m_runApp = nullptr;
}

void CTrackingReportDlg::SetClockForTesting(time_t (*clock)()) {
    g_clock = clock;
}

void CTrackingReportDlg::CreateControls() {
    auto* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    auto* dates = new wxBoxSizer(wxHORIZONTAL);
    top->Add(dates, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    const wxDateTime today = Today();
    dates->Add(new wxStaticText(this, wxID_STATIC, _("From:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_from = new wxDatePickerCtrl(this, ID_TRACKING_FROM, today, wxDefaultPosition, wxDefaultSize, wxDP_DROPDOWN);
    dates->Add(m_from, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    dates->Add(new wxStaticText(this, wxID_STATIC, _("To:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_to = new wxDatePickerCtrl(this, ID_TRACKING_TO, today, wxDefaultPosition, wxDefaultSize, wxDP_DROPDOWN);
    dates->Add(m_to, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* after = new wxStaticBoxSizer(wxVERTICAL, this, _("After Download"));
    top->Add(after, 0, wxEXPAND | wxALL, 5);
    // Controls inside the static box are made as children of the box.
    wxWindow* box = after->GetStaticBox();
    const wxString choices[] = {_("&Don't Run Application"), _("&File Associated Application"),
                                _("&View tracks in Google Earth"), _("&Plot Tracks in MaxSea"),
                                _("&Run Selected Application")};
    // The five entries follow the order of TrackingRunChoice, so the selected index is the stored
    // RunTrack value.
    m_runApp = new wxRadioBox(box, ID_TRACKING_RUNAPP, wxEmptyString, wxDefaultPosition, wxDefaultSize, 5,
                              choices, 1, wxRA_SPECIFY_COLS);
    m_runApp->SetSelection(0);
    after->Add(m_runApp, 0, wxEXPAND | wxALL, 5);

    auto* program = new wxBoxSizer(wxHORIZONTAL);
    after->Add(program, 0, wxEXPAND | wxALL, 5);
    // The path field is not kept as a member; it is reached by its ID and through its validator.
    auto* path = new wxTextCtrl(box, ID_TRACKING_APPPATH);
    program->Add(path, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    program->Add(new wxButton(box, ID_TRACKING_BROWSE, _("..."), wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT),
                 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    auto* buttons = new wxStdDialogButtonSizer;
    auto* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    // Both validators must be in place before OnInitDialog calls TransferDataToWindow.
    m_runApp->SetValidator(wxGenericValidator(&runApp));
    path->SetValidator(CTextFieldValidator(&szAppPath));
}

void CTrackingReportDlg::OnInitDialog(wxInitDialogEvent&) {
    {
        CRegistry settings;
        // Settings are read afresh each time the dialog opens.
        runApp = settings.RunTrack;
        szAppPath = FromBytes(settings.TrackAppPath);
    }
    // A stored choice the box cannot show leaves its first choice selected.
    if (runApp < kTrackRunNothing || runApp > kTrackRunSelected)
        runApp = kTrackRunNothing;
    TransferDataToWindow();
    wxCommandEvent loaded(wxEVT_RADIOBOX, ID_TRACKING_RUNAPP);
    loaded.SetExtraLong(runApp);
    // A made-up radio event carrying the stored choice sets whether the path field is enabled,
    // without the note a user's own pick would show.
    OnCRunAppSelected(loaded);
}

void CTrackingReportDlg::OnCRunAppSelected(wxCommandEvent& event) {
    // Reads the box into runApp before it is tested.
    TransferDataFromWindow();
    EnableControl(this, ID_TRACKING_APPPATH, runApp == kTrackRunSelected);
    // The call from opening carries the stored choice, so a stored Google
    // Earth choice shows no note; the user's own choice does each time.
    if (runApp == kTrackRunGoogleEarth && event.GetExtraLong() != kTrackRunGoogleEarth)
        DialogMessage(kGoogleEarthNote);
}

void CTrackingReportDlg::OnCBrowseAppClick(wxCommandEvent&) {
    // Reads the typed path first, so the chooser opens at its folder and file name.
    TransferDataFromWindow();
    const wxFileName current(szAppPath);
    wxFileDialog chooser(this, "Browse For Application", current.GetPath(), current.GetFullName(),
                         WildcardWithAllFiles("EXE files (*.exe)|*.exe"), wxFD_OPEN | wxFD_FILE_MUST_EXIST);
    // Cancelling leaves the path as it was.
    if (RunShellModal(chooser) != wxID_OK)
        return;
    szAppPath = chooser.GetPath();
    TransferDataToWindow();
}

void CTrackingReportDlg::OnOKClick(wxCommandEvent& event) {
    // Reads the controls into runApp and szAppPath before the checks.
    TransferDataFromWindow();
    const wxDateTime from = m_from->GetValue();
    const wxDateTime to = m_to->GetValue();
    std::string fleetName;
    {
        CRegistry settings;
        const TrackingRequestProblem problem =
            CheckTrackingRequest(from, to, runApp, szAppPath, settings.FleetName, settings.FleetPassword);
        if (problem != TrackingRequestProblem::None) {
            // Returning without Skip keeps the dialog open so the user can correct the problem.
            DialogMessage(TrackingRequestMessage(problem));
            return;
        }
        fleetName = settings.FleetName;
    }
    // Declining the question keeps the dialog open and stores nothing.
    if (fleetName.empty() && !DialogConfirm(NoFleetNameQuestion(), this))
        return;

    // The choice first: storing it again is harmless, so after a failure
    // below a second OK neither loses it nor queues the request twice.
    {
        CRegistry settings;
        settings.RunTrack = runApp;
        settings.TrackAppPath = ToBytes(szAppPath);
        settings.WriteTrackingInfo();
        // If storing fails, the dialog stays open and no request is queued.
        if (!StoreSettings(settings))
            return;
    }
    CMailBot mailBot;
    // The choice is already stored by now, so a second OK only retries the queueing.
    if (!mailBot.GetTracks(from, to)) {
        DialogMessage("The tracking report request could not be queued");
        return;
    }
    // Lets the dialog's default OK handling end it with wxID_OK.
    event.Skip();
}
