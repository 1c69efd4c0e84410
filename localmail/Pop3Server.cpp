#include "localmail/Pop3Server.h"

#include <arpa/inet.h>
#include <atomic>
#include <functional>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <new>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include <wx/log.h>

#include "common/ApplicationName.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "common/mxsupp.h"
#include "common/unix.h"
#include "localmail/MTSPop3.h"
#include "localmail/MTSSmtp.h"

struct CPop3Server::Control {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stop{false};
    int listenSock = -1; // under mutex: Shutdown must not touch a closed (reused) descriptor
    int port = 0;
    bool listening = false;
    bool finished = false; // MTSPop3 has returned
    int result = 1;
    bool released = false; // Shutdown is done with the object
    bool gone = false;     // the listener thread has wholly ended
};

namespace {
constexpr int kBacklog = 25;
constexpr int kShutdownWaitMillis = 5000;

// Conversations whose threads have not yet finished, counted down by the
// last code such a thread runs (its thread-local destructors), after the
// toolkit is done with it.
std::atomic<int> g_conversationThreads{0};
// Runs its action when the thread that set it has finished, after the
// toolkit has deleted that thread's object and left its own clean-up: the
// destructors of thread-local objects are the last code a thread runs.
struct ThreadEndNotice {
    std::function<void()> action;
    ~ThreadEndNotice()
    {
        if (action)
            action();
    }
};
thread_local ThreadEndNotice t_threadEnd;
// After a failed accept that may clear by itself (no descriptors, no memory).
constexpr int kAcceptRetryMillis = 100;

void Reject(int sock, const char* what) {
    sendTCP(sock, std::string("-ERR ") + CurrentPOP3Config().domain + " POP3 Server " + what +
                      " please try again later..\r\n");
    stopTCP(sock);
}
} // namespace

CPop3Server::CPop3Server(const wxFileName& iniFile)
    : wxThread(wxTHREAD_DETACHED), control_(std::make_shared<Control>()), iniFile_(iniFile) {
    if (Create() != wxTHREAD_NO_ERROR || Run() != wxTHREAD_NO_ERROR) {
        wxLogError("Could not start the POP3 server thread");
        std::lock_guard<std::mutex> lock(control_->mutex);
        control_->finished = true;
        control_->gone = true;
        control_->result = -1;
    }
}

CPop3Server::~CPop3Server() = default;

wxThread::ExitCode CPop3Server::Entry() {
    const std::shared_ptr<Control> control = control_;
    t_threadEnd.action = [control] {
        std::lock_guard<std::mutex> lock(control->mutex);
        control->gone = true;
        control->changed.notify_all();
    };
    const int result = MTSPop3(iniFile_);
    std::unique_lock<std::mutex> lock(control->mutex);
    control->result = result;
    control->finished = true;
    control->listening = false;
    control->changed.notify_all();
    // Keep this object alive until Shutdown has finished with it, so that a
    // listener that ended early (say, on a taken port) never leaves the
    // application holding a pointer to a deleted thread.
    control->changed.wait(lock, [&] { return control->released; });
    return reinterpret_cast<ExitCode>(0);
}

void CPop3Server::OnExit() {}

bool CPop3Server::TestDestroy() {
    return control_->stop.load() || wxThread::TestDestroy();
}

wxThreadError CPop3Server::Shutdown() {
    const std::shared_ptr<Control> control = control_; // outlives this object
    control->stop = true;
    std::unique_lock<std::mutex> lock(control->mutex);
    if (control->listenSock >= 0)
        ::shutdown(control->listenSock, SHUT_RDWR); // wakes the accept
    const bool ended = control->changed.wait_for(lock, std::chrono::milliseconds(kShutdownWaitMillis),
                                                 [&] { return control->finished; });
    control->released = true;
    control->changed.notify_all();
    // From here on the thread may delete this object; a program that exits
    // next must not tear the toolkit down under it, so wait for its end.
    if (ended)
        control->changed.wait_for(lock, std::chrono::milliseconds(kShutdownWaitMillis),
                                  [&] { return control->gone; });
    return ended ? wxTHREAD_NO_ERROR : wxTHREAD_MISC_ERROR;
}

bool CPop3Server::WaitUntilListening(int millis) {
    const std::shared_ptr<Control> control = control_;
    std::unique_lock<std::mutex> lock(control->mutex);
    control->changed.wait_for(lock, std::chrono::milliseconds(millis),
                              [&] { return control->listening || control->finished; });
    return control->listening;
}

int CPop3Server::Port() const {
    std::lock_guard<std::mutex> lock(control_->mutex);
    return control_->port;
}

int CPop3Server::Result() const {
    std::lock_guard<std::mutex> lock(control_->mutex);
    return control_->finished ? control_->result : 1;
}

int CPop3Server::MTSPop3(const wxFileName& iniFile) {
    Control& control = *control_;
    SetPOP3IniFile(ToBytes(iniFile.GetFullPath()));
    const POP3Config config = GetPOP3Config();

    if (!POP3LogOpen(config.logPath)) {
        // The log is where the server reports; without it the service is not
        // offered, and the toolkit's log is the only place left to say so.
        wxLogError("The POP3 server cannot create its log \"%s\": %s; no POP3 service",
                   FromBytes(config.logPath), wxString(std::strerror(errno)));
        return -1;
    }
    POP3Log("POP3 Server v%s  Servicing domain: %s\n", kVersionText, config.domain.c_str());

    unsigned port;
    {
        CRegistry settings;
        port = settings.pop3port & 0xFFFFu;
    }

    const int listenSock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSock < 0) {
        POP3Log("POP: Error creating listening socket.. Error %d\n", WSAGetLastError());
        return -2;
    }
    POP3Log("POP: Listening socket [%d] created..\n", listenSock);
    // A restarted program must get its port back while old connections
    // linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listenSock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listenSock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        POP3Log("POP: Error binding to port (%u).. Error %d\n", port, WSAGetLastError());
        closesocket(listenSock);
        return -3;
    }
    POP3Log("POP: Port (%u) bound to socket [%d] for service..\n", port, listenSock);
    if (::listen(listenSock, kBacklog) != 0) {
        POP3Log("POP: Error listening on socket.. Error %d\n", WSAGetLastError());
        closesocket(listenSock);
        return -4;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenSock, reinterpret_cast<sockaddr*>(&addr), &len);
    POP3Log("POP: Now listening on socket [%d] for incoming connections..\n", listenSock);
    POP3Log("POP: Servicing POP3 on port %u..\n", static_cast<unsigned>(ntohs(addr.sin_port)));
    {
        std::lock_guard<std::mutex> lock(control.mutex);
        control.listenSock = listenSock;
        control.port = ntohs(addr.sin_port);
        control.listening = !control.stop;
        control.changed.notify_all();
        if (control.stop)
            ::shutdown(listenSock, SHUT_RDWR);
    }

    while (!control.stop) {
        const int sock = ::accept4(listenSock, nullptr, nullptr, SOCK_CLOEXEC);
        if (sock < 0) {
            const int err = WSAGetLastError();
            if (control.stop)
                break;
            if (err == EINTR || err == ECONNABORTED || err == EPROTO || err == EAGAIN)
                continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // Out of descriptors or memory for a moment: the service must
                // outlive it rather than end for the rest of the run.
                POP3Log("POP: Error accepting a connection (%d), retrying..\n", err);
                std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMillis));
                continue;
            }
            POP3Log("POP: Interrupt detected, Closing.. Result (%d)\n", err);
            break;
        }
        if (control.stop) {
            closesocket(sock);
            break;
        }
        SetConversationTimeouts(sock);
        int* cell = new (std::nothrow) int(sock);
        if (!cell) {
            POP3Log("POP: Error out of memory, rejecting connection..\n");
            Reject(sock, "memory error,");
            continue;
        }
        spawnPOP(cell);
    }

    {
        std::lock_guard<std::mutex> lock(control.mutex);
        closesocket(listenSock);
        control.listenSock = -1;
        control.listening = false;
    }
    POP3Log("POP: Process cleanup in progess, waiting for threads to terminate..\n");
    POP3Log("POP: Server process terminated.\n");
    // The log stays open: conversations still running write to it.
    return 0;
}

// --- conversations ---------------------------------------------------------

CSpawnPOPThread::CSpawnPOPThread(int* cell) : wxThread(wxTHREAD_DETACHED), cell_(cell) {}

CSpawnPOPThread::~CSpawnPOPThread() = default;

wxThread::ExitCode CSpawnPOPThread::Entry() {
    t_threadEnd.action = [] { --g_conversationThreads; };
    int* cell = cell_;
    cell_ = nullptr;
    doPOP(cell);
    return reinterpret_cast<ExitCode>(0);
}

void CSpawnPOPThread::OnExit() {}

bool CSpawnPOPThread::TestDestroy() {
    return wxThread::TestDestroy();
}

int ActivePOP3Conversations() { return g_conversationThreads.load(); }

void spawnPOP(int* cell) {
    const int sock = *cell;
    auto* thread = new (std::nothrow) CSpawnPOPThread(cell);
    if (!thread || thread->Create() != wxTHREAD_NO_ERROR) {
        // A thread never run is not deleted by the toolkit.
        delete thread;
        POP3Log("POP: Error creating thread, rejecting connection..\n");
        Reject(sock, "busy");
        delete cell;
        return;
    }
    POP3Log("POP: %s-Spawning server thread for socket [%d]..\n", getShortTime().c_str(), sock);
    ++g_conversationThreads;
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        --g_conversationThreads;
        delete thread;
        POP3Log("POP: Error creating thread, rejecting connection..\n");
        Reject(sock, "busy");
        delete cell;
    }
}
