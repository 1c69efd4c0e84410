#include "shell/ctaskbaricon.h"

#include <wx/app.h>
#include <wx/log.h>

#include "icons/mboxflgdn16x16.xpm"
#include "icons/mboxflgup16x16.xpm"
#include "shell/outboxmonitor.h"

namespace {

const char* const kTooltip = "Wireless E-Mail Gateway";

} // namespace

COutBoxMonitorThread* CTaskBarIcon::m_pOutBoxMonitorThread = nullptr;

CTaskBarIcon::CTaskBarIcon(wxEvtHandler* app)
    : flagDown(mboxflgdn16x16_xpm), flagUp(mboxflgup16x16_xpm), m_app(app) {
    Bind(wxEVT_MENU, &CTaskBarIcon::OnMenuRestore, this, ID_TRAY_RESTORE);
    Bind(wxEVT_MENU, &CTaskBarIcon::OnMenuHide, this, ID_TRAY_HIDE);
    Bind(wxEVT_MENU, &CTaskBarIcon::OnMenuExit, this, ID_TRAY_EXIT);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ToggleIcons(); }, ID_TRAY_TOGGLE);
    Bind(
        wxEVT_MENU, [this](wxCommandEvent&) { ResetIcons(); }, ID_TRAY_RESET);
    // The outbox monitor posts from its thread.
    Bind(
        wxEVT_THREAD, [this](wxThreadEvent&) { ToggleIcons(); }, ID_TRAY_TOGGLE);
    Bind(
        wxEVT_THREAD, [this](wxThreadEvent&) { ResetIcons(); }, ID_TRAY_RESET);
    Bind(wxEVT_TASKBAR_LEFT_DOWN, &CTaskBarIcon::OnLeftButtonClick, this);
}

CTaskBarIcon::~CTaskBarIcon() {
    if (m_ownsMonitor && m_pOutBoxMonitorThread) {
        m_pOutBoxMonitorThread->Shutdown();
        m_pOutBoxMonitorThread = nullptr;
    }
}

void CTaskBarIcon::Create(const wxString& outboxDir, std::shared_ptr<CMonitorPace> monitorPace) {
    // Without a tray the icon cannot be seen; the toolkit still keeps it and
    // shows it should a tray appear later.
    const bool set = SetIcon(flagDown, kTooltip);
    m_flagShowsUp = false;
    if (!set || !wxTaskBarIcon::IsAvailable())
        wxLogError("Could not set icon.");
    if (!m_pOutBoxMonitorThread) {
        m_pOutBoxMonitorThread = new COutBoxMonitorThread(this, outboxDir, std::move(monitorPace));
        m_ownsMonitor = true;
    }
}

wxMenu* CTaskBarIcon::CreatePopupMenu() {
    auto* menu = new wxMenu;
    menu->Append(ID_TRAY_HIDE, "&Hide");
    menu->Append(ID_TRAY_RESTORE, "&Show");
    menu->Append(ID_TRAY_EXIT, "&Exit");
    return menu;
}

void CTaskBarIcon::SetImage(bool up) {
    // Setting the image also puts the icon back into the tray.
    SetIcon(up ? flagUp : flagDown, kTooltip);
    m_flagShowsUp = up;
}

void CTaskBarIcon::ToggleIcons() {
    state = (state + 1) % 2;
    SetImage(state == 1);
}

void CTaskBarIcon::ResetIcons() {
    SetImage(false);
}

void CTaskBarIcon::PostToApp(int id) {
    wxEvtHandler* app = m_app ? m_app : wxTheApp;
    if (!app)
        return;
    wxCommandEvent command(wxEVT_MENU, id);
    wxPostEvent(app, command);
}

void CTaskBarIcon::OnMenuRestore(wxCommandEvent&) {
    PostToApp(ID_TASKBAR_RESTORE);
}

void CTaskBarIcon::OnMenuHide(wxCommandEvent&) {
    PostToApp(ID_TASKBAR_HIDE);
}

void CTaskBarIcon::OnMenuExit(wxCommandEvent&) {
    // The icon stays until the user has said Yes: the application deletes
    // it as part of the shutdown, and after No the program runs on with its
    // icon in place.
    PostToApp(ID_TASKBAR_EXIT);
}

void CTaskBarIcon::OnLeftButtonClick(wxTaskBarIconEvent& event) {
    wxEvtHandler* app = m_app ? m_app : wxTheApp;
    if (app)
        wxPostEvent(app, event);
}
