// The frame of the shell's monitor threads (the log monitor and the outbox
// monitor): a detached thread that makes one pass at a time, paced by the
// clock; a stop request shared with the thread, which may outlive its owner;
// posts that never reach the target once Shutdown has returned; and a
// bounded wait for the thread's end, so that a program that exits right
// after Shutdown never tears the toolkit down under a thread still leaving.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

#include <wx/event.h>
#include <wx/string.h>
#include <wx/thread.h>

// When a monitor makes its passes: every period, or (for tests) only on
// cue. One pace serves one monitor; it is shared by the monitor's thread,
// its owner and whoever gives the cues.
class CMonitorPace {
public:
    static std::shared_ptr<CMonitorPace> Every(std::chrono::milliseconds period);
    static std::shared_ptr<CMonitorPace> OnCue();

    // On cue only: lets n more passes run and waits until they have run.
    // False when the monitor ended first (or after limit, which only a
    // monitor that never runs reaches).
    bool RunPasses(int n = 1, std::chrono::milliseconds limit = std::chrono::minutes(2));

private:
    friend class CMonitorThread;
    CMonitorPace(bool onCue, std::chrono::milliseconds period) : m_onCue(onCue), m_period(period) {}

    std::mutex m_lock;
    std::condition_variable m_wake;
    wxEvtHandler* m_target = nullptr;
    bool m_stop = false;
    bool m_ended = false; // set when the thread has wholly ended
    const bool m_onCue;
    const std::chrono::milliseconds m_period;
    long m_cued = 0; // passes let go (on cue)
    long m_made = 0; // passes made
};

class CMonitorThread : public wxThread {
public:
    // Asks the thread to stop and waits (a few seconds at most) until it has
    // ended. Nothing is posted to the target after it returns. Call it once:
    // the object frees itself (here, when its thread never ran).
    void Shutdown();

protected:
    // pace: nullptr for a pass every second. passFirst: the first pass comes
    // at once (on cue too it waits for its cue), else after one period.
    CMonitorThread(wxEvtHandler* target, std::shared_ptr<CMonitorPace> pace, bool passFirst);
    ~CMonitorThread() override;

    // Starts the thread; failure names the monitor in the error log.
    void Start(const wxString& failure);
    // One pass, on the monitor's thread.
    virtual void Pass() = 0;
    // Posts the command event to the target, unless Shutdown has begun.
    void Post(int id, int value = 0, const wxString& text = wxString());
    // Runs action unless Shutdown has begun, with Shutdown held off until it
    // has returned.
    void UnlessStopping(const std::function<void()>& action);

private:
    ExitCode Entry() final;
    bool AwaitPass(bool first);

    std::shared_ptr<CMonitorPace> m_pace;
    const bool m_passFirst;
    bool m_running = false;
};
