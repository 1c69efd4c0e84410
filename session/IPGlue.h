// One connection to the provider's gateway server: the link it needs (nothing
// for a network connection, a pppd dial-up for everything else), the TCP
// connection with timed line and block reads, the login, the goodbye, the
// hang-up rules and the transaction log.
//
// A pppd link this program started is one process-wide thing: there is at
// most one, whichever object dialled it, and any object (or the main window's
// Break command) can hang it up. pppd is started from an argument vector,
// never through a shell; the dial password reaches it in a private options
// file that is removed once the dial is over. Hanging up signals the pppd
// child this program started, waits a bounded time, then kills and reaps it.
//
// Every failure is thrown as a pointer to a CBlockingSocketException made
// with new; the catcher frees it with Delete().
#pragma once

#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>

#include <wx/event.h>

#include "common/Registry.h"
#include "common/RegistryBase.h"
#include "common/blocksock.h"

class CInit;
class CMutex;
class CPppdLink;

// The client version that stands in the login line.
inline constexpr const char* kClientVersion = "2.14";

// The connection name that means "a plain network: never dial, never hang up".
inline constexpr const char* kNetworkConnection = "Network Connection";

// The credentials that some connection types dial with when the settings give
// none: kept in the settings section "Dial" (keys below), with the provider's
// values as defaults, so that they can be changed without a new build.
class CDialCredentialDefaults : public CRegistryBase {
public:
    CDialCredentialDefaults();

    std::string IridiumUser;      // "IridiumUser", "boxlamp"
    std::string IridiumPassword;  // "IridiumPassword", "boxlamp"
    std::string InmarsatUser;     // "InmarsatUser", "quenfirt"
    std::string InmarsatPassword; // "InmarsatPassword", "quenfirt"
    std::string DrifaPassword;    // "DrifaPassword", "3165tqk"
    std::string StratosUser;      // "StratosUser", "plowf"
    std::string StratosPassword;  // "StratosPassword", "plowf"
    std::string VerizonUser;      // "VerizonUser", "zvb"
    std::string VerizonPassword;  // "VerizonPassword", "zvb"
};

// What a dial uses: pppd's user and password and the number that replaces
// the one after "ATDT" in the ISP file (empty: the file's own number).
struct DialCredentials {
    std::string user;
    std::string password;
    std::string dialString;
};

class CIPGlue {
public:
    // parent: the main window's handler for a session engine, nullptr for the
    // held link and the browsing launcher. truncateLog empties the
    // transaction log (the first session of a program run); otherwise lines
    // are appended.
    explicit CIPGlue(wxEvtHandler* parent = nullptr, bool truncateLog = false);
    virtual ~CIPGlue();
    CIPGlue(const CIPGlue&) = delete;
    CIPGlue& operator=(const CIPGlue&) = delete;

    // --- The link -------------------------------------------------------
    // Reloads the settings copy; with [Connection] useifopen tries the
    // server over whatever link is up (true when reached, failures are
    // silent); otherwise dials unless the connection is "Network
    // Connection". False when the caller still has to contact the server.
    bool Connect();
    // Connect, then ContactServer when Connect returned false.
    void InitConnection();
    // Reloads the settings copy and contacts the server; never dials.
    void InitConnectionFast();
    // TCP connection to [Gateway] gateway, port [Gateway] xport.
    void ContactServer();
    // Credentials and dial string by connection type, the port lock, the
    // dial. "COM Device is busy. Try again later." when the port stays taken.
    bool DialUp();
    // Starts pppd with the ISP file and waits until it reports the local IP
    // address (no time limit of its own: pppd's own time-outs end a dial).
    bool GTKDialUp(const std::string& user, const std::string& password, const std::string& dialString);
    // Puts dialString in place of the number after "ATDT"; false when the
    // line has no "ATDT".
    static bool GTKEditPhoneNum(std::string& line, const std::string& dialString);
    // pppd's exit statuses 0-19 as its manual describes them; 20 is empty,
    // anything else "Unknown Error".
    static std::string GTKDecodePPPDError(int status);
    // Forgets the program-started link, waits (bounded) for pppd to end and
    // returns its exit status; 0 when there is no such link.
    static int CloseActiveConnection();
    // Hangs up a program-started link: SIGTERM to the pppd child, a bounded
    // wait, then SIGKILL; the child is reaped. Returns 0.
    static int HangUp();
    // The session stop: hangs up by the rules, read from fresh settings;
    // afterwards no link counts as program-started.
    static void Abort();
    // Closes the socket and hangs up unless the connection is "Network
    // Connection" or leaveopen is set in this object's settings copy.
    void ipgCleanUp();
    // Leaves the link up at this object's clean-up (until the next Connect).
    void DontHangUpWhenDone();
    // True while a program-started link exists (dialling or up).
    static bool IsNetworkUp();
    [[noreturn]] void throwError(const std::string& message);
    [[noreturn]] static void ThrowError(const std::string& message);

    // The credentials and dial string of the settings' connection type.
    static DialCredentials GetDialCredentials(const CRegistry& settings, CInit& ini,
                                              const CDialCredentialDefaults& defaults);

    // --- The line exchange ------------------------------------------------
    // Each single wait is bounded by the time-out (below). A failed write or
    // read cleans up (ipgCleanUp) and throws a new exception whose operation
    // text is the socket's message.
    int ServerWrite(const char* bytes, int count);
    // Fewer than wanted only when the server closed the connection.
    int ServerRead(char* destination, int wanted);
    // One line with its line feed; returns its length.
    int ServerReadHead(char* destination, int size);
    // "login USER PASSWORD 2.14 TYPE CONCURRENCY"; reads the two reply lines;
    // true unless the first holds "ERROR". The first is kept (ReplyLine()).
    bool Login(const std::string& user, const std::string& password, int sessionType);
    bool Login(const std::string& user, const std::string& password);
    bool Login();
    bool Login(int sessionType);
    void Bye();
    // One transaction-log line "%s[%d] %s %s\n": tag ("CMail" when empty),
    // socket handle, local time "%H:%M:%S", text.
    void Log(const std::string& text, const std::string& tag = std::string());

    // Seconds each wait of the exchange may take: [Gateway] xfer_timeout,
    // or 3600 for connection type 0.
    int Timeout() const;
    // The first reply line of the last login without its line feed.
    const std::string& ReplyLine() const { return m_strReply; }
    CRegistry& Settings() { return m_Settings; }
    wxEvtHandler* GetParent() const { return m_pParent; }
    int GetSocketHandle() const { return m_Socket.GetHandle(); }

    // --- Tests --------------------------------------------------------------
    // The port lock's base name (kPortLockName unless a test sets another;
    // empty restores it).
    static void SetPortLockNameForTesting(const std::string& baseName);
    static std::string PortLockName();
    // How long a hang-up waits for pppd after SIGTERM before SIGKILL.
    static void SetHangUpWaitForTesting(std::chrono::milliseconds wait);
    // The transaction log's clock (nullptr: the real clock).
    static void SetLogClockForTesting(time_t (*clock)());

protected:
    std::string m_strReply;
    CSockAddr m_ServerAddr{};
    CHttpBlockingSocket m_Socket;
    CRegistry m_Settings;
    wxEvtHandler* m_pParent;
    FILE* m_pLog = nullptr;
    bool m_bOwnsPortLock = false;

private:
    [[noreturn]] void Rethrow(CBlockingSocketException* e);
    bool HangsUpAtCleanUp() const;

    // Process-wide state.
    static std::mutex m_pppdMutex;                        // guards the link record
    static std::shared_ptr<CPppdLink> m_hActiveConnection; // the program-started link
    static std::mutex m_portLockGuard;                    // guards the pointer below
    static std::shared_ptr<CMutex> m_pPortLock;           // the process's port lock
    static std::mutex CMailLog;                           // transaction-log appends
};
