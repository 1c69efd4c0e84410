#include "shell/monitorthread.h"

#include <wx/log.h>

#include "common/AppServices.h"
#include "common/ThreadEnd.h"

std::shared_ptr<CMonitorPace> CMonitorPace::Every(std::chrono::milliseconds period) {
    return std::shared_ptr<CMonitorPace>(new CMonitorPace(false, period));
}

std::shared_ptr<CMonitorPace> CMonitorPace::OnCue() {
    return std::shared_ptr<CMonitorPace>(new CMonitorPace(true, std::chrono::milliseconds(0)));
}

bool CMonitorPace::RunPasses(int n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(m_lock);
    m_cued += n;
    const long target = m_cued;
    m_wake.notify_all();
    m_wake.wait_for(hold, limit, [&] { return m_made >= target || m_ended; });
    return m_made >= target;
}

CMonitorThread::CMonitorThread(wxEvtHandler* target, std::shared_ptr<CMonitorPace> pace, bool passFirst)
    : wxThread(wxTHREAD_DETACHED),
      m_pace(pace ? std::move(pace) : CMonitorPace::Every(std::chrono::seconds(1))),
      m_passFirst(passFirst) {
    m_pace->m_target = target;
}

CMonitorThread::~CMonitorThread() = default;

void CMonitorThread::Start(const wxString& failure) {
    m_running = Run() == wxTHREAD_NO_ERROR;
    if (!m_running)
        wxLogError("%s", failure);
}

void CMonitorThread::Shutdown() {
    // Taken before the stop request: once the thread sees it, it may end and
    // free this object at any moment.
    const std::shared_ptr<CMonitorPace> pace = m_pace;
    const bool running = m_running;
    {
        std::lock_guard<std::mutex> hold(pace->m_lock);
        pace->m_target = nullptr;
        pace->m_stop = true;
    }
    pace->m_wake.notify_all();
    if (!running) {
        // A thread that never ran does not free itself.
        delete this;
        return;
    }
    std::unique_lock<std::mutex> wait(pace->m_lock);
    pace->m_wake.wait_for(wait, std::chrono::seconds(3), [&] { return pace->m_ended; });
}

void CMonitorThread::Post(int id, int value, const wxString& text) {
    // Under the lock, so that Shutdown never returns while a post to the
    // target is under way.
    std::lock_guard<std::mutex> hold(m_pace->m_lock);
    PostCommandEvent(m_pace->m_target, id, value, text);
}

void CMonitorThread::UnlessStopping(const std::function<void()>& action) {
    std::lock_guard<std::mutex> hold(m_pace->m_lock);
    if (!m_pace->m_stop)
        action();
}

bool CMonitorThread::AwaitPass(bool first) {
    CMonitorPace& pace = *m_pace;
    std::unique_lock<std::mutex> wait(pace.m_lock);
    if (pace.m_onCue)
        pace.m_wake.wait(wait, [&] { return pace.m_stop || pace.m_cued > pace.m_made; });
    else if (!(first && m_passFirst))
        pace.m_wake.wait_for(wait, pace.m_period, [&] { return pace.m_stop; });
    return !pace.m_stop;
}

wxThread::ExitCode CMonitorThread::Entry() {
    // The pace outlives this object's end for whoever still waits on it.
    const std::shared_ptr<CMonitorPace> pace = m_pace;
    // Ended only once the toolkit is done with this thread: Shutdown's
    // caller may end the program at once.
    CallAtThreadEnd([pace] {
        {
            std::lock_guard<std::mutex> hold(pace->m_lock);
            pace->m_ended = true;
        }
        pace->m_wake.notify_all();
    });
    for (bool first = true; AwaitPass(first); first = false) {
        if (TestDestroy())
            break;
        Pass();
        {
            std::lock_guard<std::mutex> hold(pace->m_lock);
            ++pace->m_made;
        }
        pace->m_wake.notify_all();
    }
    return static_cast<ExitCode>(nullptr);
}
