// The tracking report request dialog: a range of days for the provider's
// mail robot, and what happens when the report arrives ([Tracking] RunTrack
// and TrackAppPath). OK stores the choice and queues the request, which
// leaves with the next mail session; no session is started here.
#pragma once

#include <ctime>

#include <wx/dialog.h>

#include "tracking/TrackingRequest.h"

class wxDatePickerCtrl;
class wxRadioBox;

enum {
    ID_CTRACKINGREPORTDLG = 10170,
    ID_TRACKING_FROM = 10171,
    ID_TRACKING_TO = 10172,
    ID_TRACKING_RUNAPP = 10173,
    ID_TRACKING_APPPATH = 10174,
    ID_TRACKING_BROWSE = 10175,
};

inline constexpr long kTrackingReportStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER;

class CTrackingReportDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CTrackingReportDlg);

public:
    CTrackingReportDlg();
    CTrackingReportDlg(wxWindow* parent, wxWindowID id = ID_CTRACKINGREPORTDLG,
                       const wxString& caption = _("Tracking Report"), const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxSize(400, 300), long style = kTrackingReportStyle);

    bool Create(wxWindow* parent, wxWindowID id = ID_CTRACKINGREPORTDLG,
                const wxString& caption = _("Tracking Report"), const wxPoint& pos = wxDefaultPosition,
                const wxSize& size = wxSize(400, 300), long style = kTrackingReportStyle);

    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnCRunAppSelected(wxCommandEvent& event);
    void OnCBrowseAppClick(wxCommandEvent& event);
    void OnOKClick(wxCommandEvent& event);

    static bool ShowToolTips() { return true; }

    wxString GetSzAppPath() const { return szAppPath; }
    void SetSzAppPath(const wxString& value) { szAppPath = value; }
    int GetRunApp() const { return runApp; }
    void SetRunApp(int value) { runApp = value; }

    // The clock the pickers take "today" from (nullptr: the real clock).
    static void SetClockForTesting(time_t (*clock)());

    // The text shown when "View tracks in Google Earth" is chosen.
    static const char* const kGoogleEarthNote;

private:
    wxDatePickerCtrl* m_from;
    wxDatePickerCtrl* m_to;
    wxRadioBox* m_runApp;
    wxString szAppPath;
    int runApp;
};
