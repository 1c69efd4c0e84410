// The about box: the product image, the version line and a short notice.
#pragma once

#include <wx/dialog.h>

// ID_CABOUT has the value 5014, which the main window's source asserts equals wxID_ABOUT, so the
// dialog and the Help menu's About item share one id.
enum {
    ID_CABOUT = 5014, // the toolkit's about id
    ID_CABOUT_VERSION = 10168,
};

// A modal dialog with the usual toolkit pair of construction paths: the full constructor, or the
// default constructor followed by Create with the same parameters and defaults.
class CAbout : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CAbout);
    wxDECLARE_EVENT_TABLE();

public:
    CAbout();
    CAbout(wxWindow* parent, wxWindowID id = ID_CABOUT, const wxString& caption = _("About Orvel"),
           const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
           long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);

    bool Create(wxWindow* parent, wxWindowID id = ID_CABOUT, const wxString& caption = _("About Orvel"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);

    void Init();
    void CreateControls();

    // Bound through the event table declared above; it runs when the dialog is first shown.
    void OnInitDialog(wxInitDialogEvent& event);

    wxString GetVersion() const { return m_version; }
    void SetVersion(wxString value) { m_version = value; }

private:
    // The version line's text; SetVersion takes its argument by value and stores it here.
    wxString m_version;
};
