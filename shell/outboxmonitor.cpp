#include "shell/outboxmonitor.h"

#include <wx/arrstr.h>
#include <wx/log.h>

#include "common/AppServices.h"
#include "filetransfer/FileTransferAccounts.h"
#include "session/Transparent.h"

COutBoxMonitorThread::COutBoxMonitorThread(wxEvtHandler* trayIcon, const wxString& dir,
                                           std::chrono::milliseconds period)
    : wxThread(wxTHREAD_DETACHED), m_control(std::make_shared<Control>()), outboxDir(dir), m_period(period) {
    m_control->trayIcon = trayIcon;
    m_running = Run() == wxTHREAD_NO_ERROR;
    if (!m_running)
        wxLogError("The outbox monitor could not be started.");
}

COutBoxMonitorThread::~COutBoxMonitorThread() {
    {
        std::lock_guard<std::mutex> hold(m_control->lock);
        m_control->ended = true;
    }
    m_control->wake.notify_all();
}

void COutBoxMonitorThread::Shutdown() {
    // Taken before the stop request: once the thread sees it, it may end and
    // free this object at any moment.
    const std::shared_ptr<Control> control = m_control;
    const bool running = m_running;
    {
        std::lock_guard<std::mutex> hold(control->lock);
        control->trayIcon = nullptr;
        control->stop = true;
    }
    control->wake.notify_all();
    if (!running) {
        // A thread that never ran does not free itself.
        delete this;
        return;
    }
    // Wait (bounded) until the thread has freed itself, so that a program
    // that exits right after this never tears the toolkit down under it.
    std::unique_lock<std::mutex> wait(control->lock);
    control->wake.wait_for(wait, std::chrono::seconds(3), [&] { return control->ended; });
}

void COutBoxMonitorThread::PostToTray(int id) {
    // Under the lock, so that Shutdown never returns while a post to the
    // icon is under way.
    std::lock_guard<std::mutex> hold(m_control->lock);
    PostCommandEvent(m_control->trayIcon, id);
}

void COutBoxMonitorThread::Pass(CFileTransferAccounts& store) {
    wxArrayString folders;
    wxArrayString masks;
    store.GetOutputPaths(folders, masks);
    folders.Add(outboxDir);
    masks.Add("*.*");

    // Only the first folder with files counts, so a folder marked to start
    // at once counts only in passes in which no earlier folder holds files.
    for (size_t i = 0; i < folders.size(); ++i) {
        if (!CFileTransferAccounts::FolderHoldsMatchingFile(folders[i], masks[i]))
            continue;
        if (store.isXferImmediately(folders[i])) {
            if (m_pollCount > kPassesBeforeSession) {
                // Under the lock too: a monitor being stopped at shutdown
                // asks for no session while the windows go.
                std::lock_guard<std::mutex> hold(m_control->lock);
                if (!m_control->stop) {
                    CTransparent trigger;
                    trigger.DoMailSession(true);
                }
                m_pollCount = 0;
            } else {
                ++m_pollCount;
            }
        }
        PostToTray(ID_TRAY_TOGGLE);
        flagtoggling = true;
        return;
    }
    if (flagtoggling) {
        flagtoggling = false;
        PostToTray(ID_TRAY_RESET);
    }
}

wxThread::ExitCode COutBoxMonitorThread::Entry() {
    const std::shared_ptr<Control> control = m_control;
    CFileTransferAccounts store;
    m_pollCount = 0;
    for (;;) {
        {
            std::unique_lock<std::mutex> wait(control->lock);
            if (control->stop)
                break;
            control->wake.wait_for(wait, m_period, [&] { return control->stop; });
            if (control->stop)
                break;
        }
        if (TestDestroy())
            break;
        Pass(store);
    }
    return static_cast<ExitCode>(nullptr);
}
