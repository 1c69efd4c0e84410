// The browsing thread: runs one session of the accelerated browsing service
// with the browser it owns, online (a held gateway login of session type 99)
// or offline (no link at all). Detached: it deletes itself, and with it the
// browser and its gateway connection, when the session is over.
//
// Talking to the main window (AppServices().GetEventSink(), event
// ID_NIMBO_THREAD_MSG with the code as its integer):
//  - NIMBO_START (90103), text = the browser's command line: start the
//    pending start request on the GUI thread and hand the process id back
//    with Resume (0 when nothing started). AnswerNimboStartRequest does
//    exactly that from the request's argument vector, so no text is ever
//    split or passed through a shell; the event text is a command line whose
//    double-quoted fields SplitCommandWords (common/launch.h) turns back
//    into that same vector.
//  - NIMBO_DONE (90102): posted once at the very end of every run, whatever
//    happened, so the main window always frees its helper-thread slot.
// Failures are shown through AppServices().ShowMessage ("Connection
// failed. %s" online, the browser's own text offline).
//
// The main window asks the thread to stop with wxThread::Delete: a pending
// start request is then given up, a browser still running gets SIGTERM and
// the online session still says goodbye. A thread that is never run is
// destroyed with delete.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include <wx/thread.h>

class CNimbo;

class CNimboThread : public wxThread {
public:
    static constexpr int ID_NIMBO_THREAD_MSG = 90101;
    static constexpr int NIMBO_DONE = 90102;
    static constexpr int NIMBO_START = 90103;
    // The modes: the answers Yes and No of the main window's question.
    static constexpr int MODE_ONLINE = 2;
    static constexpr int MODE_OFFLINE = 8;
    // The process id while a start request waits for its answer.
    static constexpr int PID_PENDING = -99999;

    // Creates the thread (not running) and its browser.
    explicit CNimboThread(int mode);
    ~CNimboThread() override;

    bool IsInstalled();
    // The main window's answer to NIMBO_START (any thread).
    void Resume(int pid);
    int Pid();

    // What a pending start request asks for; argv is empty when none waits.
    struct StartRequest {
        std::vector<std::string> argv;
        std::string workDir;
    };
    StartRequest PendingStart();

    // The start request (browsing thread): posts NIMBO_START and waits for
    // Resume. Returns the process id; 0 when the thread was asked to stop
    // before an answer came.
    long Execute(const std::string& commandLine, const std::vector<std::string>& argv,
                 const std::string& workDir);

    int Mode() const { return m_nMode; }
    CNimbo* Browser() { return m_pBrowser; }

    // Browsing threads not yet wholly ended in this process (tests wait for
    // 0 before they take the application services away).
    static int LiveCount();

protected:
    ExitCode Entry() override;

private:
    int m_nPid = 0;
    std::mutex m_lock; // guards m_nPid and m_request
    std::condition_variable m_answered;
    StartRequest m_request;
    int m_nMode;
    CNimbo* m_pBrowser;
    bool m_countedAtEnd = false; // the thread ran: it is counted out at its end
};

// The main window's handling of NIMBO_START (GUI thread): starts the
// thread's pending request through AppServices().DoGUIwxExecute, in the
// request's working directory, and hands the process id back with Resume.
void AnswerNimboStartRequest(CNimboThread& thread);
