#include "localmail/MailListener.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <wx/log.h>

#include "common/FdIO.h"
#include "common/Latin1.h"
#include "common/ThreadEnd.h"
#include "common/mxsupp.h"
#include "common/unix.h"
#include "localmail/MTSSmtp.h"

struct CMailListener::Control {
    std::mutex mutex;
    std::condition_variable changed;
    std::atomic<bool> stop{false};
    int listenSock = -1; // under mutex: Shutdown must not touch a closed (reused) descriptor
    int port = 0;
    bool listening = false;
    bool finished = false; // the listener has returned
    int result = 1;
    bool released = false; // Shutdown is done with the object
    bool gone = false;     // the listener thread has wholly ended
    bool neverRan = false; // the thread could not be started
};

namespace {

constexpr int kShutdownWaitMillis = 5000;
// After a failed accept that may clear by itself (no descriptors, no memory).
constexpr int kAcceptRetryMillis = 100;
// Refused peers are logged at most this often, so a host that keeps
// connecting cannot fill the disk with the log.
constexpr auto kRefusalLogInterval = std::chrono::seconds(1);

// The system's longest accept queue: a burst of clients waits there for the
// listener instead of being dropped and left without a greeting.
int SystemListenBacklog()
{
    int backlog = 0;
    if (FILE* f = std::fopen("/proc/sys/net/core/somaxconn", "re")) {
        if (std::fscanf(f, "%d", &backlog) != 1)
            backlog = 0;
        std::fclose(f);
    }
    return backlog > 0 ? backlog : SOMAXCONN;
}

// The toolkit's own sockets (the dial-control port, the instance channel)
// wait with select(), which cannot take a descriptor from FD_SETSIZE on.
// Conversations may be many, so their sockets live above that range when
// the descriptor limit allows, and the low numbers stay for the rest.
int OutOfSelectRange(int sock)
{
    if (sock >= FD_SETSIZE)
        return sock;
    const int high = ::fcntl(sock, F_DUPFD_CLOEXEC, FD_SETSIZE);
    if (high < 0)
        return sock;
    ::close(sock);
    return high;
}

// Who may talk to the servers: [SMTP] RelayNetAddr of the ini file as it
// stands when a connection arrives. The file is parsed again only when its
// bytes have changed, so a burst of connections costs one small read each.
class TrustedNetwork {
public:
    explicit TrustedNetwork(std::string iniPath) : iniPath_(std::move(iniPath)) {}

    const std::string& RelayNetAddr()
    {
        std::string bytes;
        // A file that cannot be read now is parsed again next time.
        const bool read = ReadWholeFile(iniPath_, bytes);
        const bool exists = read || errno != ENOENT;
        if (!read_ || !read || exists != exists_ || bytes != bytes_) {
            relayNetAddr_ = exists ? ReadRelayNetAddr(iniPath_) : std::string();
            read_ = read;
            exists_ = exists;
            bytes_.swap(bytes);
        }
        return relayNetAddr_;
    }

private:
    std::string iniPath_;
    bool read_ = false;
    bool exists_ = false;
    std::string bytes_;
    std::string relayNetAddr_;
};

void Reject(const MailListenerParts& parts, int sock, const char* what)
{
    sendTCP(sock, parts.rejectReply(what));
    // The listener never waits for a client to finish.
    stopTCP(sock, 0);
}

} // namespace

// --- bounds ----------------------------------------------------------------

int MailConversations::Active() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return active_;
}

bool MailConversations::TryEnter(const std::string& peer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (active_ >= kMaxConversations)
        return false;
    int& mine = perPeer_[peer];
    if (mine >= kMaxConversationsPerPeer)
        return false;
    ++mine;
    ++active_;
    return true;
}

void MailConversations::Leave(const std::string& peer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    --active_;
    const auto it = perPeer_.find(peer);
    if (it != perPeer_.end() && --it->second <= 0)
        perPeer_.erase(it);
}

// --- listener --------------------------------------------------------------

CMailListener::CMailListener(const wxFileName& iniFile, const char* name)
    : wxThread(wxTHREAD_DETACHED), control_(std::make_shared<Control>()), iniFile_(iniFile), name_(name)
{
}

CMailListener::~CMailListener() = default;

void CMailListener::Start()
{
    if (Create() != wxTHREAD_NO_ERROR || Run() != wxTHREAD_NO_ERROR) {
        wxLogError("Could not start the %s server thread", name_);
        std::lock_guard<std::mutex> lock(control_->mutex);
        control_->finished = true;
        control_->result = -1;
        control_->neverRan = true;
    }
}

wxThread::ExitCode CMailListener::Entry()
{
    const std::shared_ptr<Control> control = control_;
    CallAtThreadEnd([control] {
        std::lock_guard<std::mutex> lock(control->mutex);
        control->gone = true;
        control->changed.notify_all();
    });
    const int result = RunListener(iniFile_);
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

void CMailListener::OnExit() {}

bool CMailListener::TestDestroy() { return control_->stop.load() || wxThread::TestDestroy(); }

wxThreadError CMailListener::Shutdown()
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

bool CMailListener::WaitUntilListening(int millis)
{
    const std::shared_ptr<Control> control = control_;
    std::unique_lock<std::mutex> lock(control->mutex);
    control->changed.wait_for(lock, std::chrono::milliseconds(millis),
                              [&] { return control->listening || control->finished; });
    return control->listening;
}

int CMailListener::Port() const
{
    std::lock_guard<std::mutex> lock(control_->mutex);
    return control_->port;
}

int CMailListener::Result() const
{
    std::lock_guard<std::mutex> lock(control_->mutex);
    return control_->finished ? control_->result : 1;
}

int CMailListener::Listen(unsigned port, const MailListenerParts& parts)
{
    Control& control = *control_;
    const char* tag = parts.tag;

    const int listenSock = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenSock < 0) {
        parts.log("%s: Error creating listening socket.. Error %d\n", tag, WSAGetLastError());
        return -2;
    }
    parts.log("%s: Listening socket [%d] created..\n", tag, listenSock);
    // A restarted program must get its port back while old connections
    // linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(listenSock, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);

    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(static_cast<uint16_t>(port));
    if (::bind(listenSock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        parts.log("%s: Error binding to port (%u).. Error %d\n", tag, port, WSAGetLastError());
        closesocket(listenSock);
        return -3;
    }
    parts.log("%s: Port (%u) bound to socket [%d] for service..\n", tag, port, listenSock);
    if (::listen(listenSock, SystemListenBacklog()) != 0) {
        parts.log("%s: Error listening on socket.. Error %d\n", tag, WSAGetLastError());
        closesocket(listenSock);
        return -4;
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenSock, reinterpret_cast<sockaddr*>(&addr), &len);
    parts.log("%s: Now listening on socket [%d] for incoming connections..\n", tag, listenSock);
    parts.log("%s: Servicing %s on port %u..\n", tag, parts.protocol, static_cast<unsigned>(ntohs(addr.sin_port)));
    {
        std::lock_guard<std::mutex> lock(control.mutex);
        control.listenSock = listenSock;
        control.port = ntohs(addr.sin_port);
        control.listening = !control.stop;
        control.changed.notify_all();
        if (control.stop)
            ::shutdown(listenSock, SHUT_RDWR);
    }

    TrustedNetwork trusted(ToBytes(iniFile_.GetFullPath()));
    auto lastRefusalLog = std::chrono::steady_clock::time_point();
    int refusalsNotLogged = 0;
    while (!control.stop) {
        sockaddr_storage from{};
        socklen_t fromLength = sizeof from;
        int sock = ::accept4(listenSock, reinterpret_cast<sockaddr*>(&from), &fromLength, SOCK_CLOEXEC);
        if (sock < 0) {
            const int err = WSAGetLastError();
            if (control.stop)
                break;
            if (err == EINTR || err == ECONNABORTED || err == EPROTO || err == EAGAIN)
                continue;
            if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) {
                // Out of descriptors or memory for a moment: the service must
                // outlive it rather than end for the rest of the run.
                parts.log("%s: Error accepting a connection (%d), retrying..\n", tag, err);
                std::this_thread::sleep_for(std::chrono::milliseconds(kAcceptRetryMillis));
                continue;
            }
            parts.log("%s: Interrupt detected, Closing.. Result (%d)\n", tag, err);
            break;
        }
        if (control.stop) {
            closesocket(sock);
            break;
        }
        // A stranger is sent away before it holds a thread or waits for a
        // greeting: a host outside the trusted network must not be able to
        // take the places of this computer's own mail client.
        const std::string peer = PeerAddressText(from);
        if (!IsPeerInRelayNet(peer, trusted.RelayNetAddr())) {
            closesocket(sock);
            const auto now = std::chrono::steady_clock::now();
            if (now - lastRefusalLog < kRefusalLogInterval) {
                ++refusalsNotLogged;
                continue;
            }
            if (refusalsNotLogged > 0)
                parts.log("%s: Refused connection from %s, not this computer nor the trusted network "
                          "(and %d more refused before)..\n",
                          tag, peer.c_str(), refusalsNotLogged);
            else
                parts.log("%s: Refused connection from %s, not this computer nor the trusted network..\n", tag,
                          peer.c_str());
            lastRefusalLog = now;
            refusalsNotLogged = 0;
            continue;
        }
        sock = OutOfSelectRange(sock);
        if (parts.noDelay)
            ::setsockopt(sock, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SetConversationTimeouts(sock);
        int* cell = new (std::nothrow) int(sock);
        if (!cell) {
            parts.log("%s: Error out of memory, rejecting connection..\n", tag);
            Reject(parts, sock, "memory error,");
            continue;
        }
        SpawnMailConversation(parts, cell, peer);
    }

    {
        std::lock_guard<std::mutex> lock(control.mutex);
        closesocket(listenSock);
        control.listenSock = -1;
        control.listening = false;
    }
    parts.log("%s: Process cleanup in progess, waiting for threads to terminate..\n", tag);
    parts.log("%s: Server process terminated.\n", tag);
    return 0;
}

// --- conversations ---------------------------------------------------------

// A conversation needs well under this. The system's default (8 MiB) would let
// the 32-bit program, with 3 GiB of address space, start only some 350
// conversations before it had to turn the next ones away as busy, short of
// the bound on conversations in all.
constexpr unsigned kConversationStackBytes = 1024 * 1024;

CMailConversationThread::CMailConversationThread(int* cell, void (*converse)(int*),
                                                 MailConversations& conversations)
    : wxThread(wxTHREAD_DETACHED), cell_(cell), converse_(converse), conversations_(conversations)
{
}

CMailConversationThread::~CMailConversationThread() = default;

wxThread::ExitCode CMailConversationThread::Entry()
{
    MailConversations* conversations = &conversations_;
    CallAtThreadEnd([conversations, peer = peer_] { conversations->Leave(peer); });
    int* cell = cell_;
    cell_ = nullptr;
    converse_(cell);
    return reinterpret_cast<ExitCode>(0);
}

void CMailConversationThread::OnExit() {}

bool CMailConversationThread::TestDestroy() { return wxThread::TestDestroy(); }

void SpawnMailConversation(const MailListenerParts& parts, int* cell, const std::string& peer)
{
    const int sock = *cell;
    if (!parts.conversations->TryEnter(peer)) {
        parts.log("%s: Too many conversations (with %s or in all), rejecting connection..\n", parts.tag,
                  peer.c_str());
        Reject(parts, sock, "busy");
        delete cell;
        return;
    }
    CMailConversationThread* thread = parts.makeThread(cell);
    if (!thread || thread->Create(kConversationStackBytes) != wxTHREAD_NO_ERROR) {
        // A thread never run is not deleted by the toolkit.
        delete thread;
        parts.conversations->Leave(peer);
        parts.log("%s: Error creating thread, rejecting connection..\n", parts.tag);
        Reject(parts, sock, "busy");
        delete cell;
        return;
    }
    thread->peer_ = peer;
    parts.log("%s: %s-Spawning server thread for socket [%d]..\n", parts.tag, getShortTime().c_str(), sock);
    if (thread->Run() != wxTHREAD_NO_ERROR) {
        delete thread;
        parts.conversations->Leave(peer);
        parts.log("%s: Error creating thread, rejecting connection..\n", parts.tag);
        Reject(parts, sock, "busy");
        delete cell;
    }
}

void SpawnMailConversation(const MailListenerParts& parts, int* cell)
{
    sockaddr_storage from{};
    socklen_t length = sizeof from;
    const bool known = ::getpeername(*cell, reinterpret_cast<sockaddr*>(&from), &length) == 0;
    SpawnMailConversation(parts, cell, known ? PeerAddressText(from) : std::string());
}
