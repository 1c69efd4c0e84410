// The tray icon: the program's only visible presence while its main window
// is hidden. It shows a mailbox whose flag goes up and down once a second
// while something waits to be sent (driven by the outbox monitor it starts)
// and stays down otherwise. A left click shows the main window; its menu
// shows, hides or ends the program. Every command goes to the application
// object as the menu command 10101, 10102 or 10103; the application asks
// before it ends the program and deletes the icon only when the answer was
// Yes, so the icon stays in the tray after No or Cancel.
#pragma once

#include <memory>

#include <wx/icon.h>
#include <wx/menu.h>
#include <wx/taskbar.h>

class CMonitorPace;
class COutBoxMonitorThread;

class CTaskBarIcon : public wxTaskBarIcon {
public:
    // The menu's commands and the outbox monitor's events.
    static constexpr int ID_TRAY_RESTORE = 10001;
    static constexpr int ID_TRAY_HIDE = 10002;
    static constexpr int ID_TRAY_EXIT = 10003;
    static constexpr int ID_TRAY_TOGGLE = 10004;
    static constexpr int ID_TRAY_RESET = 10005;
    // What the application object receives.
    static constexpr int ID_TASKBAR_RESTORE = 10101;
    static constexpr int ID_TASKBAR_HIDE = 10102;
    static constexpr int ID_TASKBAR_EXIT = 10103;

    // app receives the commands (nullptr: the toolkit's application object).
    // Shows nothing yet.
    explicit CTaskBarIcon(wxEvtHandler* app = nullptr);
    // Stops the outbox monitor this icon started; the toolkit then takes the
    // icon out of the tray.
    ~CTaskBarIcon() override;

    // Puts the steady icon into the tray ("Could not set icon." to the
    // toolkit's error log when there is no tray or the icon cannot be set),
    // then starts the outbox monitor on the outgoing queue directory
    // (without a trailing separator) when none runs, at the pace given
    // (nullptr: a pass every second).
    void Create(const wxString& outboxDir, std::shared_ptr<CMonitorPace> monitorPace = nullptr);

    // "&Hide", "&Show", "&Exit"; the toolkit shows it on a right click and
    // then deletes it.
    wxMenu* CreatePopupMenu() override;

    // Alternates the two images; the next image after a reset depends on
    // how many toggles came before it.
    void ToggleIcons();
    // The flag-down image.
    void ResetIcons();
    // Which image was set last.
    bool FlagShowsUp() const { return m_flagShowsUp; }

    static COutBoxMonitorThread* m_pOutBoxMonitorThread;

private:
    void SetImage(bool flagUp);
    void PostToApp(int id);
    void OnMenuRestore(wxCommandEvent& event);
    void OnMenuHide(wxCommandEvent& event);
    void OnMenuExit(wxCommandEvent& event);
    void OnLeftButtonClick(wxTaskBarIconEvent& event);

    wxIcon flagDown;
    wxIcon flagUp;
    wxEvtHandler* m_app;
    int state = 0; // which image the next toggle shows
    bool m_flagShowsUp = false;
    bool m_ownsMonitor = false;
};
