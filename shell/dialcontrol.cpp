#include "shell/dialcontrol.h"

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/log.h>

#include "common/AppServices.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "localmail/MTSSmtp.h"
#include "session/ExternalDialerThread.h"
#include "session/IPGlue.h"

namespace {

// How many helper-thread slots hold a thread (the program has one).
std::atomic<int> g_occupiedSlots{0};

// A reply is one line: line ends inside a failure text (a server's reply
// line may carry its CR) would split it.
wxString OneLine(const wxString& text)
{
    wxString line = text;
    line.Replace("\r", " ");
    line.Replace("\n", " ");
    line.Trim(true);
    return line;
}

bool EndsLine(char c) { return c == '\r' || c == '\n'; }

bool OnlyLineEnds(const std::string& text)
{
    for (char c : text)
        if (!EndsLine(c))
            return false;
    return true;
}

// The number after "connected": the seconds each wait of the held link may
// take, as the gateway connection counts them.
int DialTimeoutNumber()
{
    CRegistry settings;
    return settings.type != 0 ? static_cast<int>(settings.xfer_timeout) : 3600;
}

} // namespace

// --- Helper-thread slot ---------------------------------------------------------

CHelperThreadSlot::~CHelperThreadSlot()
{
    if (m_thread)
        g_occupiedSlots.fetch_sub(1);
}

void CHelperThreadSlot::Set(wxThread* thread, Kind kind)
{
    if (m_thread && !thread)
        g_occupiedSlots.fetch_sub(1);
    else if (!m_thread && thread)
        g_occupiedSlots.fetch_add(1);
    m_thread = thread;
    m_kind = thread ? kind : Kind::None;
}

void CHelperThreadSlot::End()
{
    wxThread* thread = m_thread;
    Set(nullptr, Kind::None);
    if (thread)
        thread->Delete();
}

bool CHelperThreadSlot::Occupied() { return g_occupiedSlots.load() > 0; }

// --- Held link ------------------------------------------------------------------

bool CHeldLink::sOnDialDialup(wxString& reply)
{
    if (!m_slot.IsEmpty()) {
        reply = "warning: already connected";
        return false;
    }
    const bool lineWasUp = CIPGlue::IsNetworkUp();
    auto* link = new CExternalDialerThread();
    m_slot.Set(link, CHelperThreadSlot::Kind::HeldLink);
    std::string error;
    if (link->DialUp(error)) {
        m_linkId = ++m_lastId;
        reply = "connected";
        return true;
    }
    // Nobody holds a link that failed: the next "dialup" must dial again,
    // and a line this dial brought up would otherwise stay up (and cost
    // money) for nobody.
    if (!lineWasUp && CIPGlue::IsNetworkUp())
        CIPGlue::HangUp();
    m_slot.End();
    m_linkId = 0;
    reply = OneLine(FromBytes(error));
    if (reply.empty())
        reply = "Unknown error.";
    return false;
}

bool CHeldLink::sOnDialHangup(wxString& reply)
{
    if (m_slot.IsEmpty()) {
        reply = "warning: previously disconnected";
        return false;
    }
    if (m_slot.GetKind() != CHelperThreadSlot::Kind::HeldLink) {
        reply = "warning: browsing session active";
        return false;
    }
    auto* link = static_cast<CExternalDialerThread*>(m_slot.Thread());
    std::string error;
    const bool sent = link->HangUp(error);
    // The link's own clean-up drops the line and sends status datagram 2.
    m_slot.End();
    m_linkId = 0;
    reply = sent ? wxString("disconnected") : OneLine(FromBytes(error));
    return sent;
}

bool CHeldLink::sOnDialQuery(wxString& reply)
{
    reply = "network down";
    if (m_slot.GetKind() != CHelperThreadSlot::Kind::HeldLink)
        return false;
    if (static_cast<CExternalDialerThread*>(m_slot.Thread())->isNetworkUp())
        reply = "network up";
    return true;
}

unsigned long CHeldLink::HeldLinkId() const
{
    return m_slot.GetKind() == CHelperThreadSlot::Kind::HeldLink ? m_linkId : 0;
}

// --- Dial-control server -----------------------------------------------------------

CDialControlServer::CDialControlServer(IDialActions& actions, unsigned short port) : m_actions(actions)
{
    wxIPV4address address;
    address.AnyAddress();
    address.Service(port);
    m_server = new wxSocketServer(address, wxSOCKET_NONE | wxSOCKET_REUSEADDR);
    if (!m_server->IsOk())
        return;
    Bind(wxEVT_SOCKET, &CDialControlServer::OnDialupServerEvent, this, ID_DIAL_SERVER);
    Bind(wxEVT_SOCKET, &CDialControlServer::OnDialupServerSocketEvent, this, ID_DIAL_SOCKET);
    m_server->SetEventHandler(*this, ID_DIAL_SERVER);
    m_server->SetNotify(wxSOCKET_CONNECTION_FLAG);
    m_server->Notify(true);
}

CDialControlServer::~CDialControlServer()
{
    // The held link outlives the port: the main window ends it.
    for (auto& [socket, connection] : m_connections) {
        socket->Notify(false);
        socket->Destroy();
    }
    m_connections.clear();
    if (m_server) {
        m_server->Notify(false);
        m_server->Destroy();
    }
}

bool CDialControlServer::IsOk() const { return m_server && m_server->IsOk(); }

unsigned short CDialControlServer::Port() const
{
    if (!IsOk())
        return 0;
    wxIPV4address local;
    if (!m_server->GetLocal(local))
        return 0;
    return local.Service();
}

bool CDialControlServer::PeerIsTrusted(wxSocketBase* socket, std::string& peer) const
{
    // The same rule as relaying through the local SMTP server: this computer
    // and the network the user named as trusted.
    SMTPConfig trust;
    if (HasAppServices())
        trust.relayNetAddr = ReadRelayNetAddr(ToBytes(AppServices().GetIniPath()));
    return isRelayOK(static_cast<int>(socket->GetSocket()), trust, peer) != 0;
}

void CDialControlServer::OnDialupServerEvent(wxSocketEvent&)
{
    wxSocketBase* socket = m_server->Accept(false);
    if (!socket)
        return;
    std::string peer;
    if (!PeerIsTrusted(socket, peer)) {
        wxLogWarning("Dial-control connection from %s refused.", FromBytes(peer.empty() ? "?" : peer));
        socket->Destroy();
        return;
    }
    socket->SetFlags(wxSOCKET_NOWAIT);
    Connection& connection = m_connections[socket];
    connection.serial = m_nextSerial++;
    socket->SetEventHandler(*this, ID_DIAL_SOCKET);
    socket->SetNotify(wxSOCKET_INPUT_FLAG | wxSOCKET_LOST_FLAG);
    socket->Notify(true);
}

void CDialControlServer::OnDialupServerSocketEvent(wxSocketEvent& event)
{
    wxSocketBase* socket = event.GetSocket();
    if (m_connections.find(socket) == m_connections.end())
        return;
    switch (event.GetSocketEvent()) {
    case wxSOCKET_INPUT:
        OnInput(socket);
        break;
    case wxSOCKET_LOST:
        OnLost(socket);
        break;
    default:
        break;
    }
}

void CDialControlServer::OnInput(wxSocketBase* socket)
{
    auto it = m_connections.find(socket);
    Connection& c = it->second;
    // At most what fills the buffer: a read that ends with CR or LF closes
    // the command text, whatever else it holds.
    char chunk[kMaxCommandText];
    const size_t room = c.overflow ? sizeof chunk : kMaxCommandText - c.buffer.size();
    socket->Read(chunk, static_cast<wxUint32>(room));
    const size_t got = socket->LastReadCount();
    if (got == 0)
        return;
    const bool complete = EndsLine(chunk[got - 1]);
    if (!c.overflow)
        c.buffer.append(chunk, got);
    if (!complete) {
        if (c.buffer.size() >= kMaxCommandText) {
            // Longer than any command: skipped to its line end, then
            // answered "invalid", so no part of it runs as a command.
            c.overflow = true;
            c.buffer.clear();
        }
        return;
    }

    std::string text;
    text.swap(c.buffer);
    const bool skipped = c.overflow;
    c.overflow = false;
    const unsigned long serial = c.serial;
    // A line end on its own (the LF of a CR LF that came in a read of its
    // own) is no command and gets no reply, so replies stay one per command.
    if (!skipped && OnlyLineEnds(text))
        return;

    bool dialled = false;
    const wxString reply =
        skipped ? wxString("invalid\r\n") : OnDialParseCmd(m_actions, FromBytes(text), &dialled);

    // A dial blocks, and an action may show a box: the connection may have
    // gone meanwhile.
    it = m_connections.find(socket);
    if (it == m_connections.end() || it->second.serial != serial)
        return;
    if (dialled)
        it->second.dialledLink = m_actions.HeldLinkId();
    const std::string bytes = ToBytes(reply);
    socket->Write(bytes.data(), static_cast<wxUint32>(bytes.size()));
}

void CDialControlServer::OnLost(wxSocketBase* socket)
{
    auto it = m_connections.find(socket);
    const unsigned long dialledLink = it->second.dialledLink;
    m_connections.erase(it);
    socket->Notify(false);
    socket->Destroy();
    // Only the program that asked for the link ends it by going away; a
    // status poller or a port scan closing its connection leaves it alone.
    if (dialledLink != 0 && dialledLink == m_actions.HeldLinkId()) {
        wxString scratch;
        m_actions.sOnDialHangup(scratch);
    }
}

wxString CDialControlServer::OnDialParseCmd(IDialActions& actions, const wxString& text, bool* dialled)
{
    if (dialled)
        *dialled = false;
    wxString reply = "invalid";
    const wxString lower = text.Lower();
    if (lower.Contains("dialup")) {
        if (actions.sOnDialDialup(reply)) {
            reply = wxString::Format("%s %d", reply, DialTimeoutNumber());
            if (dialled)
                *dialled = true;
        }
    }
    if (lower.Contains("hangup"))
        actions.sOnDialHangup(reply);
    if (lower.Contains("status"))
        actions.sOnDialQuery(reply);
    return OneLine(reply) + "\r\n";
}

// --- Status datagrams --------------------------------------------------------------

std::mutex CStatusSender::s_lock;
int CStatusSender::s_socket = -1;
unsigned short CStatusSender::s_port = CStatusSender::kPort;

bool CStatusSender::Open(unsigned short port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    std::lock_guard<std::mutex> hold(s_lock);
    if (s_socket >= 0)
        ::close(s_socket);
    s_socket = fd;
    s_port = port;
    return fd >= 0;
}

void CStatusSender::Close()
{
    std::lock_guard<std::mutex> hold(s_lock);
    if (s_socket >= 0)
        ::close(s_socket);
    s_socket = -1;
}

void CStatusSender::Send(int status)
{
    std::lock_guard<std::mutex> hold(s_lock);
    if (s_socket < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(s_port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Host byte order: the sibling programs read the integer as it lies in
    // memory on this computer.
    (void)::sendto(s_socket, &status, sizeof status, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&to),
                   sizeof to);
}
