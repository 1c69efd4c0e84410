#include "localmail/NimboThread.h"

#include <atomic>
#include <chrono>

#include <wx/log.h>

#include "common/AppServices.h"
#include "common/Latin1.h"
#include "common/ThreadEnd.h"
#include "localmail/Firefox.h"

namespace {

std::atomic<int> g_live{0};

void Post(int code, const std::string& text = std::string())
{
    if (HasAppServices())
        PostCommandEvent(AppServices().GetEventSink(), CNimboThread::ID_NIMBO_THREAD_MSG, code, FromBytes(text));
}

void Show(const std::string& text)
{
    if (HasAppServices())
        AppServices().ShowMessage(FromBytes(text), "Message");
}

} // namespace

CNimboThread::CNimboThread(int mode) : wxThread(wxTHREAD_DETACHED), m_nMode(mode), m_pBrowser(nullptr)
{
    ++g_live;
    m_pBrowser = new CFirefox(this);
}

CNimboThread::~CNimboThread()
{
    delete m_pBrowser;
    if (!m_countedAtEnd)
        --g_live;
}

int CNimboThread::LiveCount() { return g_live; }

bool CNimboThread::IsInstalled() { return m_pBrowser && m_pBrowser->IsInstalled(); }

void CNimboThread::Resume(int pid)
{
    std::lock_guard<std::mutex> g(m_lock);
    // An answer nobody waits for any more (the request was given up) is
    // dropped; its process is not this thread's to watch.
    if (m_nPid != PID_PENDING)
        return;
    m_nPid = pid == PID_PENDING ? 0 : pid;
    m_request = StartRequest();
    // Notified under the lock: once the lock is free the thread may run to
    // its end and delete itself, condition variable included.
    m_answered.notify_all();
}

int CNimboThread::Pid()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_nPid;
}

CNimboThread::StartRequest CNimboThread::PendingStart()
{
    std::lock_guard<std::mutex> g(m_lock);
    return m_nPid == PID_PENDING ? m_request : StartRequest();
}

long CNimboThread::Execute(const std::string& commandLine, const std::vector<std::string>& argv,
                           const std::string& workDir)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_nPid = PID_PENDING;
        m_request = StartRequest{argv, workDir};
    }
    Post(NIMBO_START, commandLine);

    // The GUI thread answers through Resume; a stop request (the main window
    // going away) must not leave this thread waiting for ever.
    std::unique_lock<std::mutex> lock(m_lock);
    while (m_nPid == PID_PENDING) {
        m_answered.wait_for(lock, std::chrono::milliseconds(50));
        if (m_nPid != PID_PENDING)
            break;
        lock.unlock();
        const bool stop = TestDestroy();
        lock.lock();
        if (stop && m_nPid == PID_PENDING) {
            m_nPid = 0;
            m_request = StartRequest();
            wxLogWarning("The browser start was given up: the browsing session was stopped.");
            break;
        }
    }
    return m_nPid;
}

wxThread::ExitCode CNimboThread::Entry()
{
    // A thread that ran is counted out only once the toolkit is done with it.
    m_countedAtEnd = true;
    CallAtThreadEnd([] { --g_live; });
    try {
        if (m_pBrowser && m_pBrowser->IsInstalled()) {
            std::string error;
            if (m_nMode == MODE_ONLINE) {
                if (!m_pBrowser->Execute(error))
                    Show("Connection failed. " + error);
            } else if (m_nMode == MODE_OFFLINE) {
                if (!m_pBrowser->ExecuteOffLine(error))
                    Show(error);
            }
        }
    } catch (...) {
        wxLogError("The browsing session ended by an unexpected error.");
    }
    // Whatever happened, the main window gets its slot back.
    Post(NIMBO_DONE);
    Yield();
    return static_cast<ExitCode>(nullptr);
}

void AnswerNimboStartRequest(CNimboThread& thread)
{
    const CNimboThread::StartRequest request = thread.PendingStart();
    long pid = 0;
    if (!request.argv.empty())
        pid = AppServices().DoGUIwxExecute(request.argv, FromBytes(request.workDir));
    thread.Resume(pid > 0 ? static_cast<int>(pid) : 0);
}
