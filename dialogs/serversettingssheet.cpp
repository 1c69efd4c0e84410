#include "dialogs/serversettingssheet.h"

#include <algorithm>

#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>

#include "dialogs/cconnectionpage.h"
#include "dialogs/cemailpage.h"
#include "dialogs/cgatewaypage.h"
#include "dialogs/cmiscpage.h"

wxIMPLEMENT_DYNAMIC_CLASS(CServerSettingsSheet, wxPropertySheetDialog);

wxBEGIN_EVENT_TABLE(CServerSettingsSheet, wxPropertySheetDialog)
    EVT_INIT_DIALOG(CServerSettingsSheet::OnInitDialog)
    EVT_BUTTON(wxID_OK, CServerSettingsSheet::OnOK)
    EVT_CHECKBOX(ID_MISC_AUTOMATIC_TRANSFERS, CServerSettingsSheet::OnUpdateTrackingInterval)
    EVT_TEXT(ID_MISC_INTERVAL, CServerSettingsSheet::OnUpdateTrackingInterval)
wxEND_EVENT_TABLE()

CServerSettingsSheet::CServerSettingsSheet() {
    Init();
}

CServerSettingsSheet::CServerSettingsSheet(wxWindow* parent, wxWindowID id, const wxString& caption,
                                           const wxPoint& pos, const wxSize& size, long style) {
    Init();
    Create(parent, id, caption, pos, size, style);
}

CServerSettingsSheet::~CServerSettingsSheet() = default;

bool CServerSettingsSheet::Create(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                                  const wxSize& size, long style) {
    if (!wxPropertySheetDialog::Create(parent, id, caption, pos, size, style))
        return false;
    // Command events stop here; the dialog's own transfer and validation
    // reach only its direct children (the pages do their own).
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    CreateButtons(wxOK | wxCANCEL);
    CreateControls();
    LayoutDialog();
    // Fitted to the pages, but never narrower than asked: the four tabs
    // then stay in view side by side.
    const wxSize fitted = GetSize();
    SetSize(wxSize(std::max(fitted.x, size.x), std::max(fitted.y, size.y)));
    Centre();
    return true;
}

void CServerSettingsSheet::Init() {
    m_gatewayPage = nullptr;
    m_connectionPage = nullptr;
    m_emailPage = nullptr;
    m_miscPage = nullptr;
    m_BSetup = false;
}

void CServerSettingsSheet::CreateControls() {
    wxBookCtrlBase* book = GetBookCtrl();
    const long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL;
    m_gatewayPage = new CGatewayPage(book, ID_CGATEWAYPAGE, wxDefaultPosition, wxDefaultSize, style);
    book->AddPage(m_gatewayPage, _("Gateway"), true);
    m_connectionPage = new CConnectionPage(book, ID_CCONNECTIONPAGE, wxDefaultPosition, wxDefaultSize, style);
    book->AddPage(m_connectionPage, _("Connection"));
    m_emailPage = new CEmailPage(book, ID_CEMAILPAGE, wxDefaultPosition, wxDefaultSize, style);
    book->AddPage(m_emailPage, _("E-Mail Settings"));
    m_miscPage = new CMiscPage(book, ID_CMISCPAGE, wxDefaultPosition, wxDefaultSize, style);
    book->AddPage(m_miscPage, _("Miscellaneous"));
}

void CServerSettingsSheet::OnInitDialog(wxInitDialogEvent&) {
    // Each page has shown its own values; the toolkit's transfer into the
    // dialog does not run.
    if (!m_BSetup)
        return;
    wxBookCtrlBase* book = GetBookCtrl();
    const size_t pages = book->GetPageCount();
    for (size_t i = 2; i < pages; ++i)
        book->DeletePage(2);
    // Destroyed with their tabs: nothing may reach them any more.
    m_emailPage = nullptr;
    m_miscPage = nullptr;
    for (int id : {ID_GATEWAY_PORT, ID_GATEWAY_HOST, ID_GATEWAY_SEND_TIMEOUT, ID_GATEWAY_CONNECT_TIMEOUT}) {
        if (wxWindow* field = m_gatewayPage->FindWindow(id))
            field->Disable();
    }
}

void CServerSettingsSheet::OnOK(wxCommandEvent& event) {
    // Every page that OK asks checks first; only when all accept does any
    // of them store, so a refusal leaves every file as it was.
    if (!m_gatewayPage->CheckOK() || !m_connectionPage->CheckOK())
        return;
    const bool allPages = !m_BSetup && m_emailPage && m_miscPage;
    if (allPages && (!m_emailPage->CheckOK() || !m_miscPage->CheckOK()))
        return;
    if (!m_connectionPage->OnOK())
        return;
    if (allPages && (!m_emailPage->OnOK() || !m_miscPage->OnOK()))
        return;
    // The Gateway page provisions the main identity to the mail clients:
    // last, so they get the served domain and the ports the other pages
    // have just stored.
    if (!m_gatewayPage->OnOK())
        return;
    // The toolkit's own OK handling closes the dialog.
    event.Skip();
}

void CServerSettingsSheet::OnUpdateTrackingInterval(wxCommandEvent& event) {
    if (!m_miscPage)
        return;
    event.SetExtraLong(1);
    wxQueueEvent(m_miscPage, event.Clone());
}
