// The outbox monitor: a worker thread that looks once a second at the
// outgoing file-transfer folders and at the outgoing queue. While one of
// them holds files the tray icon blinks (ID_TRAY_TOGGLE each pass); the
// first pass that finds none steadies it (one ID_TRAY_RESET). When the
// first folder with files belongs to an entry marked to start at once, every
// twelfth such pass asks for a silent mail session.
//
// The thread is detached and frees itself; Shutdown only asks it to stop,
// and from its return on nothing more reaches the tray icon.
#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

class CFileTransferAccounts;

class COutBoxMonitorThread : public wxThread {
public:
    static constexpr int ID_TRAY_TOGGLE = 10004;
    static constexpr int ID_TRAY_RESET = 10005;
    // Passes in a row (whose first folder with files starts at once) after
    // which a session is asked for: the counter must be above this.
    static constexpr int kPassesBeforeSession = 10;

    // Stores the tray icon and the outgoing queue directory (without a
    // trailing separator) and starts the thread at once.
    COutBoxMonitorThread(wxEvtHandler* trayIcon, const wxString& outboxDir,
                         std::chrono::milliseconds period = std::chrono::seconds(1));

    // Asks the thread to stop and returns at once. Call it once; the object
    // frees itself afterwards.
    void Shutdown();
    ~COutBoxMonitorThread() override;

protected:
    ExitCode Entry() override;

private:
    struct Control {
        std::mutex lock;
        std::condition_variable wake;
        wxEvtHandler* trayIcon = nullptr;
        bool stop = false;
        bool ended = false; // set by the thread object's destructor
    };

    void Pass(CFileTransferAccounts& store);
    void PostToTray(int id);

    std::shared_ptr<Control> m_control;
    wxString outboxDir;
    std::chrono::milliseconds m_period;
    bool m_running = false;
    int m_pollCount = 0;
    // A blink was posted and no reset since.
    bool flagtoggling = false;
};
