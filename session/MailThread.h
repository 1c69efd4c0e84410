// The mail session in the background: one thread runs one whole session
// (connect, send phase, receive phase, "BYE", the hang-up rule, the
// connection.csv line) and reports its end with one event 70101 whose value
// is 70102 (ended normally) or 70106 (ended by a failure). With [Mail]
// concurrency a second thread, CMailReaderThread, runs the receive phase on
// a connection of its own while the session thread sends.
//
// How the main window uses it (GUI thread):
//
//     auto session = std::make_unique<CMailThread>(sink);   // starts at once
//     if (!session->IsStarted()) ...                      // no 70101 will come
//     ...
//     session->Shutdown();   // Stop: returns once the session has ended,
//                            // or after about ten seconds
//     session.reset();       // on 70101, or after Shutdown
//
// sink receives the progress events 60101/60102 and the completion event;
// nullptr means AppServices().GetEventSink(). There is no separate Run().
//
// The caller owns the CMailThread object; the thread itself keeps what it
// needs, so the object may be deleted at any time and Shutdown may be called
// at any time while the object lives, also after the session has ended.
// Deleting it (or calling Shutdown) detaches the sink: no event reaches the
// sink afterwards, so the sink may go as soon as either returns.
//
// Stopping never kills a thread. Shutdown sets both engines' cancel flags,
// hangs up a link the program dialled (unless the held link or the browsing
// session holds it), and, when the session does not end within a short
// grace time, shuts the engines' sockets down so that a stalled server
// cannot hold them. A session that still runs after ten seconds (a dial or a
// connect that only the system's time-out ends, or the delivery of mail the
// server has already dropped) is left to end by itself: "Transfer Aborted"
// is logged, no completion event follows, and its thread frees its engines
// when it is done. A later session waits for it before it touches the
// queue or the restart directory.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

#include <wx/event.h>
#include <wx/thread.h>

class CMail;

// Completion event and its two values.
inline constexpr int kMailThreadEvent = 70101;   // ID_MAIL_THREAD_MSG
inline constexpr int kMailThreadSucceeded = 70102;
inline constexpr int kMailThreadFailed = 70106;

// The receive phase of concurrent mode: connects without dialling (the
// session thread has brought the link up), receives, says "BYE". Joinable:
// the session thread waits for it and deletes it.
class CMailReaderThread : public wxThread {
public:
    // connected runs on the reader thread once its connection is up.
    CMailReaderThread(CMail* engine, std::function<void(CMail&)> connected);
    // False when the thread could not be started (it then never runs).
    bool IsStarted() const { return m_bStarted; }
    // The receive phase ended by a failure (or never ran).
    bool Failed() const { return m_bFailed; }

    CMail* engine;

protected:
    ExitCode Entry() override;

private:
    std::function<void(CMail&)> m_Connected;
    std::atomic<bool> m_bFailed{false};
    bool m_bStarted = false;
};

class CMailThread {
public:
    explicit CMailThread(wxEvtHandler* frame = nullptr);
    // Does not wait and does not stop the session; detaches the sink.
    ~CMailThread();
    CMailThread(const CMailThread&) = delete;
    CMailThread& operator=(const CMailThread&) = delete;

    // False when the thread could not be started: no session runs and no
    // completion event will come.
    bool IsStarted() const;
    // True until the session has ended (or has been left to end alone).
    bool IsRunning() const;
    // Stops the session; GUI thread. See above.
    void Shutdown();

    struct State;

    // --- Tests ---------------------------------------------------------------
    // How long Shutdown waits in all (10 s) and before it cuts the sockets.
    static void SetShutdownWaitForTesting(std::chrono::milliseconds total, std::chrono::milliseconds grace);
    // The next session counts as the first of the program run.
    static void ResetSessionCountForTesting();
    // Waits until no session thread of this process is left; false after
    // timeout.
    static bool WaitForSessionThreads(std::chrono::milliseconds timeout);

private:
    class Worker;
    static void Entry(State& state);

    std::shared_ptr<State> m_state;
};
