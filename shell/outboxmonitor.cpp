#include "shell/outboxmonitor.h"

#include <wx/arrstr.h>

#include "filetransfer/FileTransferAccounts.h"
#include "session/Transparent.h"

COutBoxMonitorThread::COutBoxMonitorThread(wxEvtHandler* trayIcon, const wxString& dir,
                                           std::shared_ptr<CMonitorPace> pace)
    : CMonitorThread(trayIcon, std::move(pace), false), outboxDir(dir) {
    Start("The outbox monitor could not be started.");
}

COutBoxMonitorThread::~COutBoxMonitorThread() = default;

void COutBoxMonitorThread::Pass() {
    if (!m_store)
        m_store = std::make_unique<CFileTransferAccounts>();
    wxArrayString folders;
    wxArrayString masks;
    m_store->GetOutputPaths(folders, masks);
    folders.Add(outboxDir);
    masks.Add("*.*");

    // Only the first folder with files counts, so a folder marked to start
    // at once counts only in passes in which no earlier folder holds files.
    for (size_t i = 0; i < folders.size(); ++i) {
        if (!CFileTransferAccounts::FolderHoldsMatchingFile(folders[i], masks[i]))
            continue;
        if (m_store->isXferImmediately(folders[i])) {
            if (m_pollCount > kPassesBeforeSession) {
                // A monitor being stopped at shutdown asks for no session
                // while the windows go.
                UnlessStopping([] {
                    CTransparent trigger;
                    trigger.DoMailSession(true);
                });
                m_pollCount = 0;
            } else {
                ++m_pollCount;
            }
        }
        Post(ID_TRAY_TOGGLE);
        flagtoggling = true;
        return;
    }
    if (flagtoggling) {
        flagtoggling = false;
        Post(ID_TRAY_RESET);
    }
}
