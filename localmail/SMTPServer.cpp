#include "localmail/SMTPServer.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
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
#include "localmail/MTSSmtp.h"

struct CSMTPServer::Control {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stop{false};
    int listenSock = -1;  // under mutex: Shutdown must not touch a closed (reused) descriptor
    int port = 0;
    bool listening = false;
    bool finished = false; // MTSSmtp has returned
    int result = 1;
    bool released = false; // Shutdown is done with the object
    bool gone = false;     // the listener thread has wholly ended
    bool neverRan = false; // the thread could not be started
};

namespace {
constexpr int kBacklog = 25;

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

std::atomic<int> g_conversationThreads{0};
constexpr int kShutdownWaitMillis = 5000;
// After a failed accept that may clear by itself (no descriptors, no memory).
constexpr int kAcceptRetryMillis = 100;
} // namespace

CSMTPServer::CSMTPServer(const wxFileName& iniFile)
    : wxThread(wxTHREAD_DETACHED), control_(std::make_shared<Control>()), iniFile_(iniFile)
{
    if (Create() != wxTHREAD_NO_ERROR || Run() != wxTHREAD_NO_ERROR) {
        wxLogError("Could not start the SMTP server thread");
        std::lock_guard<std::mutex> lock(control_->mutex);
        control_->finished = true;
        control_->result = -1;
        control_->neverRan = true;
    }
}

CSMTPServer::~CSMTPServer() = default;

wxThread::ExitCode CSMTPServer::Entry()
{
    const std::shared_ptr<Control> control = control_;
    t_threadEnd.action = [control] {
        std::lock_guard<std::mutex> lock(control->mutex);
        control->gone = true;
        control->changed.notify_all();
    };
    const int result = MTSSmtp(iniFile_);
    std::unique_lock<std::mutex> lock(control->mutex);
    control->result = result;
    control->finished = true;
    control->listening = false;
    control->changed.notify_all();
    // Keep this object alive until Shutdown has finished with it, so that
    // a listener that ended early (say, on a taken port) never leaves the
    // application holding a pointer to a deleted thread.
    control->changed.wait(lock, [&] { return control->released; });
    return reinterpret_cast<ExitCode>(0);
}

void CSMTPServer::OnExit() {}

bool CSMTPServer::TestDestroy() { return control_->stop.load() || wxThread::TestDestroy(); }

wxThreadError CSMTPServer::Shutdown()
{
    const std::shared_ptr<Control> control = control_; // outlives this object
    if (control->neverRan) {
        delete this; // a thread that never ran is not deleted by the toolkit
        return wxTHREAD_NO_ERROR;
    }
    control->stop = true;
    std::unique_lock<std::mutex> lock(control->mutex);
    if (control->listenSock >= 0)
        ::shutdown(control->listenSock, SHUT_RDWR); // wakes the accept
    const bool ended = control->changed.wait_for(lock, std::chrono::milliseconds(kShutdownWaitMillis),
                                                 [&] { return control->finished; });
    control->released = true;
    control->changed.notify_all();
    // From here on the thread deletes this object. Wait until the thread has
    // wholly ended, so that a program that ends right after Shutdown never
    // tears the toolkit down under a thread that is still leaving.
    if (ended)
        control->changed.wait_for(lock, std::chrono::milliseconds(kShutdownWaitMillis),
                                  [&] { return control->gone; });
    return ended ? wxTHREAD_NO_ERROR : wxTHREAD_MISC_ERROR;
}

bool CSMTPServer::WaitUntilListening(int millis)
{
    const std::shared_ptr<Control> control = control_;
    std::unique_lock<std::mutex> lock(control->mutex);
    control->changed.wait_for(lock, std::chrono::milliseconds(millis),
                              [&] { return control->listening || control->finished; });
    return control->listening;
}

int CSMTPServer::Port() const
{
    std::lock_guard<std::mutex> lock(control_->mutex);
    return control_->port;
}

int CSMTPServer::Result() const
{
    std::lock_guard<std::mutex> lock(control_->mutex);
    return control_->finished ? control_->result : 1;
}

int CSMTPServer::MTSSmtp(const wxFileName& iniFile)
{
    Control& control = *control_;
    SetSMTPIniFile(ToBytes(iniFile.GetFullPath()));
    const SMTPConfig config = GetSMTPConfig();

    if (!SMTPLogOpen(config.logPath)) {
        // The log is where the server reports; without it the service is not
        // offered, and the toolkit's log is the only place left to say so.
        wxLogError("The SMTP server cannot create its log \"%s\": %s; no SMTP service", FromBytes(config.logPath),
                   wxString(std::strerror(errno)));
        return -1;
    }
    SMTPLog("SMTP Server v%s  Servicing domain: %s\n", kVersionText, config.domain.c_str());

    unsigned port;
    {
        std::unique_lock<std::mutex> building(ServerConfigFileLock());
        CRegistry settings;
        building.unlock();
        port = settings.smtpport & 0xFFFFu;
    }

    const int listenSock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSock < 0) {
        SMTPLog("SMTP: Error creating listening socket.. Error %d\n", WSAGetLastError());
        SMTPLogClose();
        return -2;
    }
    SMTPLog("SMTP: Listening socket [%d] created..\n", listenSock);
    // A restarted program must get its port back while old connections
    // linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listenSock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listenSock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        SMTPLog("SMTP: Error binding to port (%u).. Error %d\n", port, WSAGetLastError());
        closesocket(listenSock);
        SMTPLogClose();
        return -3;
    }
    SMTPLog("SMTP: Port (%u) bound to socket [%d] for service..\n", port, listenSock);
    if (::listen(listenSock, kBacklog) != 0) {
        SMTPLog("SMTP: Error listening on socket.. Error %d\n", WSAGetLastError());
        closesocket(listenSock);
        SMTPLogClose();
        return -4;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenSock, reinterpret_cast<sockaddr*>(&addr), &len);
    SMTPLog("SMTP: Now listening on socket [%d] for incoming connections..\n", listenSock);
    SMTPLog("SMTP: Servicing SMTP on port %u..\n", static_cast<unsigned>(ntohs(addr.sin_port)));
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
                SMTPLog("SMTP: Error accepting a connection (%d), retrying..\n", err);
                std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMillis));
                continue;
            }
            SMTPLog("SMTP: Interrupt detected, Closing.. Result (%d)\n", err);
            break;
        }
        if (control.stop) {
            closesocket(sock);
            break;
        }
        // Replies are small and each waits for the client's next command:
        // none may sit in the send queue waiting for an acknowledgement.
        ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SetConversationTimeouts(sock);
        int* cell = new (std::nothrow) int(sock);
        if (!cell) {
            SMTPLog("SMTP: Error out of memory, rejecting connection..\n");
            sendTCP(sock, "421 " + config.domain + " SMTP Server memory error, please try again later..\r\n");
            stopTCP(sock);
            continue;
        }
        spawnSMTP(cell);
    }

    {
        std::lock_guard<std::mutex> lock(control.mutex);
        closesocket(listenSock);
        control.listenSock = -1;
        control.listening = false;
    }
    SMTPLog("SMTP: Process cleanup in progess, waiting for threads to terminate..\n");
    SMTPLog("SMTP: Server process terminated.\n");
    SMTPLogClose();
    return 0;
}

// --- conversations ---------------------------------------------------------

CSpawnSMTPThread::CSpawnSMTPThread(int* cell) : wxThread(wxTHREAD_DETACHED), cell_(cell) {}

CSpawnSMTPThread::~CSpawnSMTPThread() = default;

wxThread::ExitCode CSpawnSMTPThread::Entry()
{
    t_threadEnd.action = [] { --g_conversationThreads; };
    int* cell = cell_;
    cell_ = nullptr;
    doSMTP(cell);
    return reinterpret_cast<ExitCode>(0);
}

void CSpawnSMTPThread::OnExit() {}

bool CSpawnSMTPThread::TestDestroy() { return wxThread::TestDestroy(); }

int ActiveSMTPConversations() { return g_conversationThreads.load(); }

void spawnSMTP(int* cell)
{
    const int sock = *cell;
    auto* thread = new (std::nothrow) CSpawnSMTPThread(cell);
    if (!thread || thread->Create() != wxTHREAD_NO_ERROR) {
        // A thread never run is not deleted by the toolkit.
        delete thread;
        SMTPLog("SMTP: Error creating thread, rejecting connection..\n");
        sendTCP(sock, "421 " + CurrentSMTPConfig().domain + " SMTP Server busy please try again later..\r\n");
        stopTCP(sock);
        delete cell;
        return;
    }
    SMTPLog("SMTP: %s-Spawning server thread for socket [%d]..\n", getShortTime().c_str(), sock);
    ++g_conversationThreads;
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        --g_conversationThreads;
        delete thread;
        SMTPLog("SMTP: Error creating thread, rejecting connection..\n");
        sendTCP(sock, "421 " + CurrentSMTPConfig().domain + " SMTP Server busy please try again later..\r\n");
        stopTCP(sock);
        delete cell;
    }
}
