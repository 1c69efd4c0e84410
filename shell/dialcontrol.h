// The dial-control port and the status datagrams.
//
// Outside programs on this computer (or on the vessel's trusted network) ask
// for the gateway link over a small TCP port: a line naming "dialup",
// "hangup" and/or "status" gets one reply line. "dialup" dials, logs in as
// the main identity and keeps that connection (the held link) in the main
// window's helper-thread slot until "hangup".
//
// The pieces, each usable alone:
// - IDialActions: the three actions the port drives (the main window's
//   sOnDialDialup, sOnDialHangup, sOnDialQuery);
// - CHelperThreadSlot: the main window's one slot for the held link or the
//   browsing thread;
// - CHeldLink: the three actions over CExternalDialerThread in that slot;
// - CDialControlServer: the TCP server, one line buffer per connection;
// - CStatusSender: the four-byte UDP datagrams to 127.0.0.1:3021 with which
//   the gateway connection code tells sibling programs that share the modem
//   port that it is about to be taken (1) or was released (2).
#pragma once

#include <atomic>
#include <map>
#include <mutex>
#include <string>

#include <wx/event.h>
#include <wx/socket.h>
#include <wx/string.h>
#include <wx/thread.h>

// What the dial-control port (and the instance commands "dialup", "hangup"
// and "status") ask of the main window. Each writes its reply text into
// reply and returns true on success.
class IDialActions {
public:
    virtual ~IDialActions() = default;
    virtual bool sOnDialDialup(wxString& reply) = 0;
    virtual bool sOnDialHangup(wxString& reply) = 0;
    virtual bool sOnDialQuery(wxString& reply) = 0;
    // The held link now in place, 0 when there is none. Every dial that
    // leaves a held link gives a new number, so a connection can tell
    // whether the link it dialled is still the one held.
    virtual unsigned long HeldLinkId() const = 0;
};

// The main window's helper-thread slot: at most one of the held link and
// the browsing thread. GUI thread, except Occupied().
class CHelperThreadSlot {
public:
    enum class Kind { None, HeldLink, Browsing };

    CHelperThreadSlot() = default;
    ~CHelperThreadSlot();
    CHelperThreadSlot(const CHelperThreadSlot&) = delete;
    CHelperThreadSlot& operator=(const CHelperThreadSlot&) = delete;

    wxThread* Thread() const { return m_thread; }
    Kind GetKind() const { return m_kind; }
    bool IsEmpty() const { return m_thread == nullptr; }
    // Puts a thread in (nullptr empties the slot without touching the
    // thread that was there).
    void Set(wxThread* thread, Kind kind);
    // Empties the slot and asks its thread to end. Both kinds are detached
    // threads that free themselves; the toolkit does not wait for them. Only
    // for a thread that still runs: a browsing thread that reported its end
    // is taken out with Set(nullptr, Kind::None) instead.
    void End();
    // Any thread: true while some slot holds a thread (the session thread
    // asks this at its end to leave a held link's line up).
    static bool Occupied();

private:
    wxThread* m_thread = nullptr;
    Kind m_kind = Kind::None;
};

// The held-link actions over a helper-thread slot. GUI thread.
class CHeldLink : public IDialActions {
public:
    explicit CHeldLink(CHelperThreadSlot& slot) : m_slot(slot) {}

    // "warning: already connected" while the slot is taken. Otherwise dials
    // and logs in (blocking); on success the link stays in the slot and the
    // reply is "connected". A failed dial leaves nothing behind: the slot is
    // freed, a line this dial brought up is hung up, and the reply is the
    // failure text.
    bool sOnDialDialup(wxString& reply) override;
    // "warning: previously disconnected" with an empty slot; a browsing
    // session is left alone ("warning: browsing session active"); otherwise
    // says goodbye ("disconnected", or the failure text), then ends the
    // held link either way.
    bool sOnDialHangup(wxString& reply) override;
    // "network up" while a held link exists and a program-started pppd link
    // is up, else "network down"; false when no held link exists.
    bool sOnDialQuery(wxString& reply) override;
    unsigned long HeldLinkId() const override;

private:
    CHelperThreadSlot& m_slot;
    unsigned long m_linkId = 0; // id of the held link now in the slot
    unsigned long m_lastId = 0;
};

// The dial-control server: a wxSocketServer on the given port of every
// local address (3020 in the program), whose socket events it handles
// itself on the GUI thread. Peers other than 127.0.0.1 and the trusted
// network of [SMTP] RelayNetAddr (the local SMTP server's relay rule) are
// refused. Each connection keeps its own line buffer. Closing a connection
// ends the held link only when that connection dialled it.
class CDialControlServer : public wxEvtHandler {
public:
    static constexpr int ID_DIAL_SERVER = 1000205;
    static constexpr int ID_DIAL_SOCKET = 1000206;
    // Bytes of command text one connection may hold before its line end.
    static constexpr size_t kMaxCommandText = 254;

    // Starts listening. A port that cannot be opened leaves a server that
    // never answers (IsOk() false); nothing is reported.
    CDialControlServer(IDialActions& actions, unsigned short port);
    ~CDialControlServer() override;
    CDialControlServer(const CDialControlServer&) = delete;
    CDialControlServer& operator=(const CDialControlServer&) = delete;

    bool IsOk() const;
    // The port listened on (the chosen one when 0 was asked for); 0 when
    // not listening.
    unsigned short Port() const;
    size_t ConnectionCount() const { return m_connections.size(); }

    // Runs the actions a command text names, in the fixed order dialup,
    // hangup, status (keywords matched in any case, anywhere in the text),
    // and returns the reply line with its CR LF. dialled tells whether the
    // dial action ran and succeeded.
    static wxString OnDialParseCmd(IDialActions& actions, const wxString& text, bool* dialled = nullptr);

private:
    struct Connection {
        unsigned long serial = 0;
        std::string buffer;            // the command text read so far
        bool overflow = false;         // the text outgrew the buffer: skip to its end
        unsigned long dialledLink = 0; // the held link this connection dialled
    };

    void OnDialupServerEvent(wxSocketEvent& event);
    void OnDialupServerSocketEvent(wxSocketEvent& event);
    void OnInput(wxSocketBase* socket);
    void OnLost(wxSocketBase* socket);
    bool PeerIsTrusted(wxSocketBase* socket, std::string& peer) const;

    IDialActions& m_actions;
    wxSocketServer* m_server = nullptr;
    std::map<wxSocketBase*, Connection> m_connections;
    unsigned long m_nextSerial = 1;
};

// The status datagrams, process-wide: the gateway connection code sends
// from any thread, also while or after the main window goes away; sends
// while no socket is open are dropped.
class CStatusSender {
public:
    static constexpr unsigned short kPort = 3021;
    static constexpr int kPortAboutToBeTaken = 1;
    static constexpr int kConnectionReleased = 2;

    // Opens the IPv4 datagram socket (OnUDPStatusServerStart); the
    // datagrams go to 127.0.0.1 at port. False when no socket could be made.
    static bool Open(unsigned short port = kPort);
    // Closes it (the main window's destructor).
    static void Close();
    // Sends the four bytes of status in host byte order
    // (BroadcastUDPStatus); errors are ignored.
    static void Send(int status);

private:
    static std::mutex s_lock;
    static int s_socket;
    static unsigned short s_port;
};
