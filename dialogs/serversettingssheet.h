// The settings dialog: a property sheet with the pages "Gateway",
// "Connection", "E-Mail Settings" and "Miscellaneous". The main window opens
// it from its settings menu item and tool (and the instance word "setup");
// in setup mode it is the program's only window, reduced to its first two
// pages.
//
// OK asks every page's checks first and stores nothing unless all accept;
// then the pages store, the Gateway page last (it provisions the mail clients
// with what the others stored), and a failed write keeps the dialog open.
// A refusal (and a Cancel after it) leaves every file as it was.
#pragma once

#include <wx/bitmap.h>
#include <wx/icon.h>
#include <wx/propdlg.h>

class CGatewayPage;
class CConnectionPage;
class CEmailPage;
class CMiscPage;

enum {
    ID_CSERVERSETTINGSSHEET = 10046,
};

class CServerSettingsSheet : public wxPropertySheetDialog {
    wxDECLARE_DYNAMIC_CLASS(CServerSettingsSheet);
    wxDECLARE_EVENT_TABLE();

public:
    CServerSettingsSheet();
    CServerSettingsSheet(wxWindow* parent, wxWindowID id = ID_CSERVERSETTINGSSHEET,
                         const wxString& caption = _("Settings"), const wxPoint& pos = wxDefaultPosition,
                         const wxSize& size = wxSize(500, 300),
                         long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    ~CServerSettingsSheet() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_CSERVERSETTINGSSHEET, const wxString& caption = _("Settings"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(500, 300),
                long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);

    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnUpdateTrackingInterval(wxCommandEvent& event);

    bool GetBSetup() const { return m_BSetup; }
    void SetBSetup(bool value) { m_BSetup = value; }

    // The pages this dialog still has (null once setup mode removed one).
    CGatewayPage* GetGatewayPage() const { return m_gatewayPage; }
    CConnectionPage* GetConnectionPage() const { return m_connectionPage; }
    CEmailPage* GetEmailPage() const { return m_emailPage; }
    CMiscPage* GetMiscPage() const { return m_miscPage; }

    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name) { return wxNullBitmap; }
    wxIcon GetIconResource(const wxString& name) { return wxNullIcon; }

private:
    CGatewayPage* m_gatewayPage = nullptr;
    CConnectionPage* m_connectionPage = nullptr;
    CEmailPage* m_emailPage = nullptr;
    CMiscPage* m_miscPage = nullptr;
    bool m_BSetup = false;
};
