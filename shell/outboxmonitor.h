// The outbox monitor: a worker thread that looks once a second at the
// outgoing file-transfer folders and at the outgoing queue. While one of
// them holds files the tray icon blinks (ID_TRAY_TOGGLE each pass); the
// first pass that finds none steadies it (one ID_TRAY_RESET). When the
// first folder with files belongs to an entry marked to start at once, every
// twelfth such pass asks for a silent mail session.
//
// The thread is detached and frees itself (CMonitorThread); from the return
// of Shutdown on nothing more reaches the tray icon.
#pragma once

#include <memory>

#include <wx/event.h>
#include <wx/string.h>

#include "shell/monitorthread.h"

class CFileTransferAccounts;

class COutBoxMonitorThread : public CMonitorThread {
public:
    static constexpr int ID_TRAY_TOGGLE = 10004;
    static constexpr int ID_TRAY_RESET = 10005;
    // Passes in a row (whose first folder with files starts at once) after
    // which a session is asked for: the counter must be above this.
    static constexpr int kPassesBeforeSession = 10;

    // Stores the tray icon and the outgoing queue directory (without a
    // trailing separator) and starts the thread at once; its first pass
    // comes one period after (pace nullptr: every second).
    COutBoxMonitorThread(wxEvtHandler* trayIcon, const wxString& outboxDir,
                         std::shared_ptr<CMonitorPace> pace = nullptr);
    ~COutBoxMonitorThread() override;

protected:
    void Pass() override;

private:
    wxString outboxDir;
    // The entry store, for the length of the run (made by the first pass).
    std::unique_ptr<CFileTransferAccounts> m_store;
    int m_pollCount = 0;
    // A blink was posted and no reset since.
    bool flagtoggling = false;
};
