#include "session/MailThread.h"

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include <wx/log.h>

#include "common/AppServices.h"
#include "common/Init.h"
#include "common/Registry.h"
#include "common/ThreadEnd.h"
#include "session/MailPro.h"
#include "session/MailRegular.h"

namespace {

std::atomic<long long> g_totalWaitMs{10000};
std::atomic<long long> g_graceMs{3000};
// Sessions begun in this program run: the first one empties the
// transaction log.
std::atomic<int> g_notFirstTime{0};

// One session at a time, also when a stopped session was left to end alone.
std::mutex g_gateLock;
std::condition_variable g_gateChanged;
bool g_gateBusy = false;
int g_sessionThreads = 0;

// The events of a session go through this handler, which passes them on to
// the main window only until the window lets go of the session: a session
// left to end alone never reaches a window that is gone.
class EventGate : public wxEvtHandler {
public:
    explicit EventGate(wxEvtHandler* target) : target_(target) {}

    void QueueEvent(wxEvent* event) override
    {
        std::lock_guard<std::mutex> g(lock_);
        if (target_)
            target_->QueueEvent(event);
        else
            delete event;
    }
    void AddPendingEvent(const wxEvent& event) override { QueueEvent(event.Clone()); }
    void Close()
    {
        std::lock_guard<std::mutex> g(lock_);
        target_ = nullptr;
    }

private:
    std::mutex lock_;
    wxEvtHandler* target_;
};

bool SlotOccupied() { return HasAppServices() && AppServices().isExternalDialerRunning(); }

void LogF(CMail& engine, const char* format, const std::string& arg)
{
    std::string text(format);
    const size_t at = text.find("%s");
    if (at != std::string::npos)
        text.replace(at, 2, arg);
    engine.Log(text);
}

std::string MessageOf(CBlockingSocketException* e)
{
    char message[4096];
    e->GetErrorMessage(message, sizeof message);
    e->Delete();
    return message;
}

} // namespace

struct CMailThread::State {
    explicit State(wxEvtHandler* sink) : frame(sink) {}

    EventGate frame; // the main window, behind its gate
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;
    bool running = false;
    bool shuttingDown = false;
    bool cancelRequested = false; // a Stop came; engines made later are cancelled at once
    bool socketsCut = false;
    bool abandoned = false;       // Shutdown gave up waiting: no completion event
    CMail* engine = nullptr;
    CMail* readerEngine = nullptr;
    CMailReaderThread* readerThread = nullptr;
    // Duplicates of the engines' sockets: shutting one down wakes the
    // engine's blocked send or receive, and the number cannot be taken by
    // another file while the duplicate is open.
    std::vector<std::pair<CMail*, int>> sockets;
    int socketNumber = 0;
    std::string logPath;

    // Engines made while the lock is not held are announced here.
    void Adopt(CMail*& slot, CMail* e)
    {
        std::lock_guard<std::mutex> g(lock);
        slot = e;
        if (cancelRequested)
            e->Shutdown();
    }

    void RegisterSocket(CMail& e, bool session)
    {
        const int fd = e.GetSocketHandle();
        if (fd <= 0)
            return;
        const int dup = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
        std::lock_guard<std::mutex> g(lock);
        if (session)
            socketNumber = fd;
        if (dup >= 0) {
            sockets.emplace_back(&e, dup);
            if (socketsCut)
                ::shutdown(dup, SHUT_RDWR);
        }
        if (cancelRequested)
            e.Shutdown();
    }

    // Caller holds lock.
    void CutSockets(CMail* only)
    {
        for (const auto& [e, fd] : sockets) {
            if (!only || e == only)
                ::shutdown(fd, SHUT_RDWR);
        }
    }
    void ForgetSockets(CMail* only)
    {
        for (auto it = sockets.begin(); it != sockets.end();) {
            if (!only || it->first == only) {
                ::close(it->second);
                it = sockets.erase(it);
            } else {
                ++it;
            }
        }
    }
};

// The detached thread of one session. It holds the session's state, so
// nothing it touches can be freed under it.
class CMailThread::Worker : public wxThread {
public:
    explicit Worker(std::shared_ptr<State> state) : wxThread(wxTHREAD_DETACHED), m_state(std::move(state)) {}

protected:
    ExitCode Entry() override
    {
        // Counted out only once the toolkit is done with this thread, so a
        // program that waits for its sessions may end right after; notified
        // under the lock, as that end may destroy the condition variable.
        CallAtThreadEnd([] {
            std::lock_guard<std::mutex> g(g_gateLock);
            --g_sessionThreads;
            g_gateChanged.notify_all();
        });
        std::shared_ptr<State> state = std::move(m_state);
        CMailThread::Entry(*state);
        state.reset();
        return static_cast<ExitCode>(nullptr);
    }

private:
    std::shared_ptr<State> m_state;
};

// --- The reader thread ----------------------------------------------------------

CMailReaderThread::CMailReaderThread(CMail* e, std::function<void(CMail&)> connected)
    : wxThread(wxTHREAD_JOINABLE), engine(e), m_Connected(std::move(connected))
{
    m_bStarted = Run() == wxTHREAD_NO_ERROR;
    if (!m_bStarted)
        m_bFailed = true;
}

wxThread::ExitCode CMailReaderThread::Entry()
{
    if (!engine)
        return static_cast<ExitCode>(nullptr);
    try {
        engine->ConnectFast();
        // The session engine owns the link: nothing that happens on this
        // connection hangs it up.
        engine->DontHangUpWhenDone();
        if (m_Connected)
            m_Connected(*engine);
        engine->ReceiveMail();
        engine->Disconnect();
    } catch (CBlockingSocketException* e) {
        engine->Log(MessageOf(e));
        m_bFailed = true;
    } catch (...) {
        // A refused login has logged its reply line already.
        m_bFailed = true;
    }
    engine->DontHangUpWhenDone();
    return static_cast<ExitCode>(nullptr);
}

// --- The session thread -------------------------------------------------------

CMailThread::CMailThread(wxEvtHandler* frame)
{
    if (!frame && HasAppServices())
        frame = AppServices().GetEventSink();
    m_state = std::make_shared<State>(frame);
    {
        CInit ini;
        m_state->logPath = ini.GetAppLogPath();
    }
    m_state->running = true;
    m_state->started = true;
    {
        std::lock_guard<std::mutex> g(g_gateLock);
        ++g_sessionThreads;
    }
    auto* worker = new Worker(m_state);
    if (worker->Run() != wxTHREAD_NO_ERROR) {
        // A detached thread that never ran is not deleted by anyone else.
        delete worker;
        wxLogError("Cannot start the mail session thread.");
        {
            std::lock_guard<std::mutex> g(g_gateLock);
            --g_sessionThreads;
        }
        g_gateChanged.notify_all();
        std::lock_guard<std::mutex> g(m_state->lock);
        m_state->running = false;
        m_state->started = false;
        m_state->frame.Close();
    }
}

CMailThread::~CMailThread() { m_state->frame.Close(); }

bool CMailThread::IsStarted() const
{
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->started;
}

bool CMailThread::IsRunning() const
{
    std::lock_guard<std::mutex> g(m_state->lock);
    return m_state->running && !m_state->abandoned;
}

void CMailThread::Entry(State& st)
{
    CRegistry settings;
    const bool truncate = g_notFirstTime.fetch_add(1) + 1 == 1;
    const bool network = settings.connection == kNetworkConnection;
    const auto makeEngine = [&](bool truncateLog) -> std::unique_ptr<CMail> {
        if (settings.blockrestart)
            return std::make_unique<CMailPro>(&st.frame, truncateLog);
        return std::make_unique<CMailRegular>(&st.frame, truncateLog);
    };

    std::unique_ptr<CMail> engine = makeEngine(truncate);
    // Whether the link goes down after a failure or a Stop is decided at the
    // end, where it is known whether a held link needs it.
    engine->DontHangUpWhenDone();
    st.Adopt(st.engine, engine.get());

    // A session left to end alone after a Stop may still be running: the
    // queue and the restart directory are its until it is done.
    bool entered = false;
    {
        std::unique_lock<std::mutex> g(g_gateLock);
        if (g_gateBusy)
            engine->Log("Waiting for the previous session to end");
        while (g_gateBusy && !engine->IsCanceled())
            g_gateChanged.wait_for(g, std::chrono::milliseconds(100));
        if (!g_gateBusy) {
            g_gateBusy = true;
            entered = true;
        }
    }

    bool ok = false;
    std::unique_ptr<CMail> readerEngine;
    std::unique_ptr<CMailReaderThread> reader;
    bool readerFailed = false;
    const auto endReader = [&]() {
        if (reader->IsStarted())
            reader->Wait();
        readerFailed = readerFailed || reader->Failed();
        {
            std::lock_guard<std::mutex> g(st.lock);
            st.readerThread = nullptr;
            st.readerEngine = nullptr;
            st.ForgetSockets(readerEngine.get());
        }
        reader.reset();
        readerEngine->DontHangUpWhenDone();
        readerEngine.reset();
    };

    if (entered) {
        try {
            LogF(*engine, "Opening connection to %s", settings.gateway);
            if (!network)
                LogF(*engine, "Connecting to %s...", settings.connection);
            if (!network && CIPGlue::IsNetworkUp()) {
                // A second dial could only find the modem busy; the link
                // that is up carries this session.
                engine->Log("The link is up already: the session uses it");
                engine->ConnectFast();
            } else {
                engine->Connect();
            }
            engine->DontHangUpWhenDone();
            st.RegisterSocket(*engine, true);

            if (settings.concurrency) {
                readerEngine = makeEngine(false);
                readerEngine->DontHangUpWhenDone();
                st.Adopt(st.readerEngine, readerEngine.get());
                reader = std::make_unique<CMailReaderThread>(
                    readerEngine.get(), [&st](CMail& e) { st.RegisterSocket(e, false); });
                if (reader->IsStarted()) {
                    std::lock_guard<std::mutex> g(st.lock);
                    st.readerThread = reader.get();
                } else {
                    engine->Log("Cannot start the thread that receives the mail");
                }
                engine->SendMail();
                endReader();
            } else {
                engine->SendMail();
                engine->ReceiveMail();
            }
            engine->Disconnect();
            engine->Log("Mail transaction complete");
            if (!SlotOccupied() && !network && !settings.leaveopen) {
                engine->Log("Hanging up...");
                engine->ipgCleanUp();
                CIPGlue::HangUp();
            }
            ok = !readerFailed;
        } catch (CBlockingSocketException* e) {
            engine->Log(MessageOf(e));
        } catch (int code) {
            // -1: a refused login, whose reply line is in the log already.
            if (code != -1)
                engine->Log("Unknown exception");
        } catch (...) {
            engine->Log("Unknown exception");
        }

        if (reader) {
            // The send side failed while the reader still runs: it is
            // stopped the way Stop stops it, and waited for.
            readerEngine->Shutdown();
            {
                std::lock_guard<std::mutex> g(st.lock);
                st.CutSockets(readerEngine.get());
            }
            endReader();
        }
        if (!ok && !SlotOccupied() && !network && !settings.leaveopen)
            CIPGlue::HangUp();
        engine->Log("Finished.");
        engine->WriteConLog();
    }

    {
        std::lock_guard<std::mutex> g(st.lock);
        st.engine = nullptr;
        st.ForgetSockets(nullptr);
    }
    engine.reset();
    if (entered) {
        {
            std::lock_guard<std::mutex> g(g_gateLock);
            g_gateBusy = false;
        }
        g_gateChanged.notify_all();
    }
    {
        std::lock_guard<std::mutex> g(st.lock);
        if (!st.abandoned)
            PostCommandEvent(&st.frame, kMailThreadEvent, ok ? kMailThreadSucceeded : kMailThreadFailed);
        st.running = false;
    }
    st.changed.notify_all();
}

void CMailThread::Shutdown()
{
    State& st = *m_state;
    std::unique_lock<std::mutex> g(st.lock);
    if (!st.running || st.abandoned) {
        st.frame.Close();
        return;
    }
    st.shuttingDown = true;
    st.cancelRequested = true;
    if (st.readerEngine)
        st.readerEngine->Shutdown();
    if (st.engine)
        st.engine->Shutdown();
    g.unlock();

    // The link the program dialled goes down, unless a held link or a
    // browsing session is using it; the engines then meet socket errors.
    if (!SlotOccupied())
        CIPGlue::Abort();

    const auto start = std::chrono::steady_clock::now();
    g.lock();
    // The cancel checks come between pieces of 256 bytes; a server that
    // stalls is cut off after the grace time.
    st.changed.wait_until(g, start + std::chrono::milliseconds(g_graceMs.load()), [&] { return !st.running; });
    if (st.running) {
        st.socketsCut = true;
        st.CutSockets(nullptr);
        st.changed.wait_until(g, start + std::chrono::milliseconds(g_totalWaitMs.load()),
                              [&] { return !st.running; });
    }
    if (st.running) {
        st.abandoned = true;
        const time_t now = std::time(nullptr);
        tm local{};
        ::localtime_r(&now, &local);
        char clock[16];
        std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
        const std::string line = "CMail[" + std::to_string(st.socketNumber) + "] " + clock + " Transfer Aborted\n";
        const int fd = ::open(st.logPath.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        if (fd >= 0) {
            if (::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
                wxLogWarning("Could not write to %s", st.logPath);
            ::close(fd);
        }
    }
    st.shuttingDown = false;
    st.frame.Close();
}

void CMailThread::SetShutdownWaitForTesting(std::chrono::milliseconds total, std::chrono::milliseconds grace)
{
    g_totalWaitMs = total.count();
    g_graceMs = grace.count();
}

void CMailThread::ResetSessionCountForTesting() { g_notFirstTime = 0; }

bool CMailThread::WaitForSessionThreads(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> g(g_gateLock);
    return g_gateChanged.wait_for(g, timeout, [] { return g_sessionThreads == 0; });
}
