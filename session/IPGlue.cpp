#include "session/IPGlue.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/log.h>

#include "common/AppServices.h"
#include "common/Init.h"
#include "common/Latin1.h"
#include "common/Mutex.h"
#include "common/PlatformPaths.h"
#include "common/SafeName.h"
#include "session/TransferPieces.h"

// ---------------------------------------------------------------------------
// The pppd child and the read end of the pipe that carries its output.
//
// Whoever holds a reference may read or signal; the descriptor is closed only
// when the last reference goes, so a hang-up on one thread never closes the
// pipe under a dial that is reading it on another. The child is signalled only
// until it has been reaped, so a signal can never reach a process that merely
// inherited its number.
class CPppdLink {
public:
    CPppdLink(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    ~CPppdLink() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    CPppdLink(const CPppdLink&) = delete;
    CPppdLink& operator=(const CPppdLink&) = delete;

    pid_t Pid() const { return pid_; }

    // The next line of pppd's output (at most 4095 bytes, without its line
    // feed). False at the end of the output, or once a hang-up has begun.
    bool ReadLine(std::string& line) {
        std::lock_guard<std::mutex> g(readLock_);
        for (;;) {
            const size_t lf = pending_.find('\n');
            if (lf != std::string::npos && lf <= kMaxLine) {
                line.assign(pending_, 0, lf);
                pending_.erase(0, lf + 1);
                return true;
            }
            if (pending_.size() >= kMaxLine) {
                line.assign(pending_, 0, kMaxLine);
                pending_.erase(0, kMaxLine);
                return true;
            }
            if (stopping_.load())
                return false;
            if (ended_) {
                if (pending_.empty())
                    return false;
                line.swap(pending_);
                pending_.clear();
                return true;
            }
            // Short waits, so that a hang-up is noticed even when something
            // pppd started keeps the pipe open.
            pollfd p{fd_, POLLIN, 0};
            const int ready = ::poll(&p, 1, 100);
            if (ready < 0 && errno != EINTR) {
                ended_ = true;
                continue;
            }
            if (ready <= 0)
                continue;
            char buf[4096];
            const ssize_t got = ::read(fd_, buf, sizeof buf);
            if (got > 0)
                pending_.append(buf, static_cast<size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                ended_ = true;
        }
    }

    // SIGTERM, up to `wait` for pppd to end, then SIGKILL; reaps the child and
    // returns its exit status.
    int Terminate(std::chrono::milliseconds wait) {
        stopping_.store(true);
        std::lock_guard<std::mutex> g(lock_);
        if (!reaped_)
            ::kill(pid_, SIGTERM);
        return WaitLocked(wait, true);
    }

    // Waits up to `wait` for pppd to end by itself (its output has ended),
    // then as Terminate. Returns its exit status.
    int Finish(std::chrono::milliseconds wait) {
        std::lock_guard<std::mutex> g(lock_);
        if (WaitLocked(wait, false) >= 0)
            return status_;
        stopping_.store(true);
        ::kill(pid_, SIGTERM);
        return WaitLocked(wait, true);
    }

    // The program no longer counts this link as its own but leaves pppd
    // running: a background thread drains its output, so that pppd never
    // blocks on a full pipe, and reaps it when it ends.
    static void Forget(std::shared_ptr<CPppdLink> link) {
        std::thread([link] {
            std::string line;
            while (link->ReadLine(line)) {
            }
            siginfo_t info{};
            while (::waitid(P_PID, static_cast<id_t>(link->pid_), &info, WEXITED | WNOWAIT) != 0 &&
                   errno == EINTR) {
            }
            std::lock_guard<std::mutex> g(link->lock_);
            link->TryReapLocked();
        }).detach();
    }

private:
    static constexpr size_t kMaxLine = 4095;

    // True once the child has been reaped (now or before).
    bool TryReapLocked() {
        if (reaped_)
            return true;
        int status = 0;
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            Record(status);
            return true;
        }
        if (r < 0 && errno == ECHILD) {
            // Someone else reaped it; its status is lost.
            reaped_ = true;
            status_ = 255;
            return true;
        }
        return false;
    }

    // The exit status after waiting up to `wait`; with orKill the child is
    // killed and reaped when the wait runs out, otherwise -1 is returned then.
    int WaitLocked(std::chrono::milliseconds wait, bool orKill) {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (!TryReapLocked()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                if (!orKill)
                    return -1;
                ::kill(pid_, SIGKILL);
                int status = 0;
                pid_t r;
                while ((r = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
                }
                if (r == pid_)
                    Record(status);
                else {
                    reaped_ = true;
                    status_ = 255;
                }
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return status_;
    }

    void Record(int status) {
        reaped_ = true;
        if (WIFEXITED(status))
            status_ = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            status_ = 128 + WTERMSIG(status);
        else
            status_ = 255;
    }

    const pid_t pid_;
    const int fd_;

    std::mutex lock_; // signalling and reaping
    bool reaped_ = false;
    int status_ = 0;

    std::mutex readLock_; // the read-ahead
    std::string pending_;
    bool ended_ = false;
    std::atomic<bool> stopping_{false};
};

// ---------------------------------------------------------------------------

std::mutex CIPGlue::m_pppdMutex;
std::shared_ptr<CPppdLink> CIPGlue::m_hActiveConnection;
std::mutex CIPGlue::m_portLockGuard;
std::shared_ptr<CMutex> CIPGlue::m_pPortLock;
std::mutex CIPGlue::CMailLog;

namespace {

constexpr const char* kBusyText = "COM Device is busy. Try again later.";
constexpr const char* kMask = "********";
constexpr size_t kMaxMessage = 4096;

std::mutex g_testLock;
std::string g_portLockName;
std::atomic<long long> g_hangUpWaitMs{10000};
std::atomic<time_t (*)()> g_logClock{nullptr};

// Serialises taking the shared port lock object: it has no lock of its own.
std::mutex g_portLockTaking;

std::chrono::milliseconds HangUpWait() { return std::chrono::milliseconds(g_hangUpWaitMs.load()); }

const char* const kPppdExitTexts[20] = {
    "Pppd has detached, or otherwise the connection was successfully established and terminated at the "
    "peer's request.",
    "An immediately fatal error of some kind occurred, such as an essential system call failing, or running "
    "out of virtual memory.",
    "An error was detected in processing the options given, such as two mutually exclusive options being "
    "used.",
    "Pppd is not setuid-root and the invoking user is not root.",
    "The kernel does not support PPP, for example, the PPP kernel driver is not included or cannot be "
    "loaded.",
    "Pppd terminated because it was sent a SIGINT, SIGTERM or SIGHUP signal.",
    "The serial port could not be locked.",
    "The serial port could not be opened.",
    "The connect script failed (returned a non-zero exit status).",
    "The command specified as the argument to the pty option could not be run.",
    "The PPP negotiation failed, that is, it didn't reach the point where at least one network protocol "
    "(e.g. IP) was running.",
    "The peer system failed (or refused) to authenticate itself.",
    "The link was established successfully and terminated because it was idle.",
    "The link was established successfully and terminated because the connect time limit was reached.",
    "Callback was negotiated and an incoming call should arrive shortly.",
    "The link was terminated because the peer is not responding to echo requests.",
    "The link was terminated by the modem hanging up.",
    "The PPP negotiation failed because serial loopback was detected.",
    "The init script failed (returned a non-zero exit status).",
    "We failed to authenticate ourselves to the peer.",
};

bool Exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string NamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string TrimRight(std::string s) {
    const size_t end = s.find_last_not_of(" \t\r\n\f\v");
    s.erase(end == std::string::npos ? 0 : end + 1);
    return s;
}

// The dial string ends up inside the modem's chat script, which pppd runs
// through a shell: only the characters of dial strings pass.
bool IsDialString(const std::string& s) {
    static const std::string extra = "*#+,-.!@^/:=_";
    for (unsigned char c : s)
        if (!std::isalnum(c) && extra.find(static_cast<char>(c)) == std::string::npos)
            return false;
    return true;
}

// One word of a pppd options file: quoted, with the characters that end a
// quoted word or cannot stand in a line escaped the way pppd reads them.
std::string OptionsFileWord(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '\\' || c == '"') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\%03o", c);
            out += esc;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Every occurrence of secret in text shown as the mask.
std::string Masked(std::string text, const std::string& secret) {
    if (secret.empty())
        return text;
    for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at + std::strlen(kMask)))
        text.replace(at, secret.size(), kMask);
    return text;
}

// The options file that carries the password and the ISP file's lines to
// pppd: created mode 0600 (never readable by anyone else) and removed when
// the dial is over, whatever its outcome.
class PrivateOptionsFile {
public:
    ~PrivateOptionsFile() {
        if (!path_.empty())
            ::unlink(path_.c_str());
    }
    // False (errno set) when the file could not be made whole.
    bool Create(const std::string& dir, const std::string& content) {
        std::string tmpl = dir + "pppd-options-XXXXXX";
        std::vector<char> name(tmpl.begin(), tmpl.end());
        name.push_back('\0');
        const int fd = ::mkostemp(name.data(), O_CLOEXEC);
        if (fd < 0)
            return false;
        path_ = name.data();
        size_t done = 0;
        while (done < content.size()) {
            const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                const int e = errno;
                ::close(fd);
                errno = e;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        return ::close(fd) == 0;
    }
    const std::string& Path() const { return path_; }

private:
    std::string path_;
};

// Starts the program with its standard output on a new pipe; the read end
// (close-on-exec) goes to readFd. Returns the child's id, or -1. A program
// that cannot be run ends the child with status 127.
pid_t SpawnWithOutputPipe(const std::vector<std::string>& args, int& readFd) {
    std::vector<char*> argv;
    for (const std::string& a : args)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    long maxFd = ::sysconf(_SC_OPEN_MAX);
    if (maxFd < 0 || maxFd > 65536)
        maxFd = 65536;

    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return -1;
    }
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        if (fds[1] == STDOUT_FILENO) {
            // Already in place; only its close-on-exec flag must go.
            if (::fcntl(STDOUT_FILENO, F_SETFD, 0) != 0)
                ::_exit(127);
        } else if (::dup2(fds[1], STDOUT_FILENO) < 0) {
            ::_exit(127);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::signal(SIGHUP, SIG_DFL);
        if (::close_range(3, ~0U, 0) != 0)
            for (long fd = 3; fd < maxFd; ++fd)
                ::close(static_cast<int>(fd));
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    readFd = fds[0];
    return pid;
}

time_t LogNow() {
    time_t (*clock)() = g_logClock.load();
    return clock ? clock() : std::time(nullptr);
}

} // namespace

// ---------------------------------------------------------------------------

CDialCredentialDefaults::CDialCredentialDefaults() {
    IridiumUser = ovGetProfileString("Dial", "IridiumUser", "boxlamp");
    IridiumPassword = ovGetProfileString("Dial", "IridiumPassword", "boxlamp");
    InmarsatUser = ovGetProfileString("Dial", "InmarsatUser", "quenfirt");
    InmarsatPassword = ovGetProfileString("Dial", "InmarsatPassword", "quenfirt");
    DrifaPassword = ovGetProfileString("Dial", "DrifaPassword", "3165tqk");
    StratosUser = ovGetProfileString("Dial", "StratosUser", "plowf");
    StratosPassword = ovGetProfileString("Dial", "StratosPassword", "plowf");
    VerizonUser = ovGetProfileString("Dial", "VerizonUser", "zvb");
    VerizonPassword = ovGetProfileString("Dial", "VerizonPassword", "zvb");
}

// ---------------------------------------------------------------------------

CIPGlue::CIPGlue(wxEvtHandler* parent, bool truncateLog) : m_pParent(parent) {
    m_ServerAddr.sin_family = AF_INET;
    m_ServerAddr.sin_port = 0;
    m_ServerAddr.sin_addr.s_addr = 0;

    CInit ini;
    const std::string path = ini.GetAppLogPath();
    // Close-on-exec: pppd must not inherit the log.
    m_pLog = std::fopen(path.c_str(), truncateLog ? "we" : "ae");
    if (m_pLog == nullptr) {
        wxLogError("Cannot open %s: %s", FromBytes(path), wxString(std::strerror(errno)));
        if (HasAppServices())
            AppServices().ShowMessage("Failed to create application log.", "Message");
    }
}

CIPGlue::~CIPGlue() {
    ipgCleanUp();

    // The port is released by the destruction of any connection object; a
    // dial still taking the lock object keeps it alive until it lets go.
    std::shared_ptr<CMutex> doomed;
    {
        std::lock_guard<std::mutex> g(m_portLockGuard);
        doomed.swap(m_pPortLock);
    }
    // (Should a dial be taking it right now, it goes when that dial lets go.)
    doomed.reset();

    if (HasAppServices())
        AppServices().BroadcastUDPStatus(2);

    if (m_pLog != nullptr)
        std::fclose(m_pLog);
}

// --- The link -----------------------------------------------------------

bool CIPGlue::Connect() {
    m_Settings.Create();
    if (m_Settings.useifopen) {
        try {
            ContactServer();
            return true;
        } catch (CBlockingSocketException* e) {
            e->Delete();
        } catch (...) {
        }
    }
    if (m_Settings.connection != kNetworkConnection)
        DialUp();
    return false;
}

void CIPGlue::InitConnection() {
    if (!Connect())
        ContactServer();
}

void CIPGlue::InitConnectionFast() {
    m_Settings.Create();
    ContactServer();
}

void CIPGlue::ContactServer() {
    m_Socket.Close();
    // A small send buffer keeps the progress true to what has left on a
    // slow link; a network link is held back by it.
    const int sendBuffer = CTransferPieces::IsNetworkLink(m_Settings) ? 0 : CBlockingSocket::kSmallSendBuffer;
    m_Socket.Create(SOCK_STREAM, sendBuffer);
    const unsigned port = m_Settings.xport;
    m_ServerAddr = CBlockingSocket::GetHostByName(m_Settings.gateway.c_str(), static_cast<uint16_t>(port));
    m_Socket.Connect(m_ServerAddr);
}

DialCredentials CIPGlue::GetDialCredentials(const CRegistry& settings, CInit& ini,
                                            const CDialCredentialDefaults& defaults) {
    DialCredentials d{settings.dun_username, settings.dun_password, std::string()};
    const std::string overrideNumber = settings.dialoveride ? settings.phonenum : std::string();
    int type = settings.type;
    if (type < 0 || type >= kConnectionTypeCount)
        type = 0;
    switch (type) {
    case 0:
        break;
    case 1:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8:
        d.dialString = overrideNumber;
        break;
    case 2:
        if (d.user.empty())
            d.user = defaults.IridiumUser;
        if (d.password.empty())
            d.password = defaults.IridiumPassword;
        d.dialString = overrideNumber;
        break;
    case 3:
        if (d.user.empty())
            d.user = defaults.InmarsatUser;
        if (d.password.empty())
            d.password = defaults.InmarsatPassword;
        d.dialString = overrideNumber;
        break;
    case 9:
        d.user = settings.username + "@" + ini.GetISPUser(9);
        d.password = settings.password.empty() ? defaults.DrifaPassword : settings.password;
        d.dialString = ini.GetISPNum(9);
        if (d.dialString.empty())
            d.dialString = "DRIFA";
        break;
    case 10:
        d.user = defaults.StratosUser;
        d.password = defaults.StratosPassword;
        break;
    case 11:
        d.user = defaults.VerizonUser;
        d.password = defaults.VerizonPassword;
        d.dialString = "#777";
        break;
    default: // 12 to 23, the Async types
        d.user = settings.username + "@" + ini.GetISPUser(type);
        d.password = settings.password;
        d.dialString = ini.GetISPNum(type);
        break;
    }
    return d;
}

bool CIPGlue::DialUp() {
    DialCredentials d;
    {
        CInit ini;
        CDialCredentialDefaults defaults;
        d = GetDialCredentials(m_Settings, ini, defaults);
    }

    m_bOwnsPortLock = false;
    std::shared_ptr<CMutex> portLock;
    {
        std::lock_guard<std::mutex> g(m_portLockGuard);
        if (!m_pPortLock) {
            const std::string name = PortLockName();
            m_pPortLock = std::make_shared<CMutex>(false, name.c_str());
            m_bOwnsPortLock = true;
        }
        portLock = m_pPortLock;
    }

    if (HasAppServices())
        AppServices().BroadcastUDPStatus(1);

    const long long tries = std::clamp<long long>(static_cast<long long>(m_Settings.comtimeout) * 1000, INT_MIN, INT_MAX);
    bool taken;
    {
        std::lock_guard<std::mutex> g(g_portLockTaking);
        taken = portLock->Lock(static_cast<int>(tries));
    }
    portLock.reset();
    if (!taken)
        throwError(kBusyText);

    Log("Dialing " + m_Settings.connection);
    return GTKDialUp(d.user, d.password, d.dialString);
}

bool CIPGlue::GTKDialUp(const std::string& user, const std::string& password, const std::string& dialString) {
    const std::string peersDir = HasAppServices() ? ToBytes(AppServices().GetPeersDir()) : std::string();
    std::string ispPath = peersDir;
    if (!ispPath.empty() && ispPath.back() != '/')
        ispPath += '/';
    ispPath += m_Settings.connection;

    // The connection name is a file of the peers directory, nothing else.
    std::ifstream isp;
    if (IsPlainFileName(m_Settings.connection))
        isp.open(ispPath, std::ios::binary);
    if (!isp.is_open())
        ThrowError("Unable to open isp file (" + ispPath + ").");

    if (!dialString.empty() && !IsDialString(dialString))
        ThrowError("Invalid dial string (" + dialString + ").");

    // The password and the ISP file's lines go to pppd through a private
    // options file, in the order they would have on its command line.
    std::string options;
    if (!password.empty())
        options += "password " + OptionsFileWord(password) + "\n";
    std::string line;
    while (std::getline(isp, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (!dialString.empty() && line.find("ATDT") != std::string::npos)
            GTKEditPhoneNum(line, dialString);
        const size_t start = line.find_first_not_of(" \t\r\n\f\v");
        line.erase(0, start == std::string::npos ? line.size() : start);
        if (!line.empty() && line[0] == '#')
            continue;
        options += line + "\n";
    }
    isp.close();

    const std::string optionsPath = PlatformPath(PlatformProgram::PppdOptions);
    if (!Exists(optionsPath))
        ThrowError("tlq-options missing. Orvel not properly installed.");
    const std::string pppd = PlatformPath(PlatformProgram::Pppd);
    if (!Exists(pppd) || !Exists(PlatformPath(PlatformProgram::Poff)))
        ThrowError("pppd and poff must be installed to use this feature.");

    PrivateOptionsFile privateOptions;
    std::string spool = HasAppServices() ? ToBytes(AppServices().GetSpoolDir()) : std::string("/tmp/");
    if (spool.empty() || spool.back() != '/')
        spool += '/';
    if (!privateOptions.Create(spool, options)) {
        wxLogError("Cannot write pppd's options file in %s: %s", FromBytes(spool), wxString(std::strerror(errno)));
        ThrowError("ERROR: Unable to fork pppd process.");
    }

    std::vector<std::string> args = {pppd, "nodetach", "call", NamePart(optionsPath)};
    if (!user.empty()) {
        args.push_back("user");
        args.push_back(user);
    }
    args.push_back("file");
    args.push_back(privateOptions.Path());

    std::shared_ptr<CPppdLink> link;
    {
        std::lock_guard<std::mutex> g(m_pppdMutex);
        // One pppd at a time: a second would take the modem from under the
        // first and leave it with nobody to hang it up.
        if (m_hActiveConnection)
            ThrowError(kBusyText);
        int readFd = -1;
        const pid_t pid = SpawnWithOutputPipe(args, readFd);
        if (pid < 0)
            ThrowError("ERROR: Unable to fork pppd process.");
        link = std::make_shared<CPppdLink>(pid, readFd);
        m_hActiveConnection = link;
    }

    std::string out;
    while (link->ReadLine(out)) {
        out = TrimRight(out);
        Log(Masked(out, password));
        if (out.find("local  IP address") != std::string::npos)
            return true;
    }

    // pppd ended (or was hung up) before the link came up.
    {
        std::lock_guard<std::mutex> g(m_pppdMutex);
        if (m_hActiveConnection == link)
            m_hActiveConnection.reset();
    }
    const int status = link->Finish(HangUpWait());
    ThrowError("Connection failed: " + GTKDecodePPPDError(status));
}

bool CIPGlue::GTKEditPhoneNum(std::string& line, const std::string& dialString) {
    const size_t atdt = line.find("ATDT");
    if (atdt == std::string::npos)
        return false;
    const size_t start = atdt + 4;
    size_t end = line.find_first_of(" '\"", start);
    if (end == std::string::npos)
        end = line.size();
    const std::string number = line.substr(start, end - start);
    if (number.empty())
        return true;
    for (size_t at = line.find(number); at != std::string::npos; at = line.find(number, at + dialString.size()))
        line.replace(at, number.size(), dialString);
    return true;
}

std::string CIPGlue::GTKDecodePPPDError(int status) {
    if (status >= 0 && status < 20)
        return kPppdExitTexts[status];
    if (status == 20)
        return std::string();
    return "Unknown Error";
}

int CIPGlue::CloseActiveConnection() {
    std::shared_ptr<CPppdLink> link;
    {
        std::lock_guard<std::mutex> g(m_pppdMutex);
        link.swap(m_hActiveConnection);
    }
    if (!link)
        return 0;
    return link->Finish(HangUpWait());
}

int CIPGlue::HangUp() {
    std::shared_ptr<CPppdLink> link;
    {
        std::lock_guard<std::mutex> g(m_pppdMutex);
        link.swap(m_hActiveConnection);
    }
    if (!link)
        return 0;
    ::signal(SIGHUP, SIG_IGN);
    link->Terminate(HangUpWait());
    return 0;
}

void CIPGlue::Abort() {
    bool hangUp = false;
    try {
        CRegistry settings;
        hangUp = settings.connection != kNetworkConnection && !settings.leaveopen;
    } catch (...) {
        // Without settings the link stays as it is.
    }
    if (hangUp && IsNetworkUp()) {
        try {
            HangUp();
        } catch (CBlockingSocketException* e) {
            e->Delete();
        }
    }
    std::shared_ptr<CPppdLink> forgotten;
    {
        std::lock_guard<std::mutex> g(m_pppdMutex);
        forgotten.swap(m_hActiveConnection);
    }
    if (forgotten)
        CPppdLink::Forget(std::move(forgotten));
}

bool CIPGlue::HangsUpAtCleanUp() const {
    return m_Settings.connection != kNetworkConnection && !m_Settings.leaveopen;
}

void CIPGlue::ipgCleanUp() {
    try {
        m_Socket.Close();
    } catch (CBlockingSocketException* e) {
        // The descriptor is gone either way.
        e->Delete();
    }
    if (HangsUpAtCleanUp())
        HangUp();
}

void CIPGlue::DontHangUpWhenDone() {
    m_Settings.leaveopen = true;
}

bool CIPGlue::IsNetworkUp() {
    std::lock_guard<std::mutex> g(m_pppdMutex);
    return static_cast<bool>(m_hActiveConnection);
}

void CIPGlue::throwError(const std::string& message) {
    ipgCleanUp();
    ThrowError(message);
}

void CIPGlue::ThrowError(const std::string& message) {
    const std::string text = message.substr(0, kMaxMessage);
    throw new CBlockingSocketException(text.c_str());
}

// --- The line exchange ----------------------------------------------------

int CIPGlue::Timeout() const {
    if (m_Settings.type == 0)
        return 3600;
    return static_cast<int>(std::min<unsigned>(m_Settings.xfer_timeout, INT_MAX));
}

void CIPGlue::Rethrow(CBlockingSocketException* e) {
    char message[kMaxMessage];
    e->GetErrorMessage(message, sizeof message);
    e->Delete();
    ipgCleanUp();
    throw new CBlockingSocketException(message);
}

int CIPGlue::ServerWrite(const char* bytes, int count) {
    try {
        return m_Socket.Write(bytes, count, Timeout());
    } catch (CBlockingSocketException* e) {
        Rethrow(e);
    }
}

int CIPGlue::ServerRead(char* destination, int wanted) {
    try {
        return m_Socket.ReadHttpResponse(destination, wanted, Timeout());
    } catch (CBlockingSocketException* e) {
        Rethrow(e);
    }
}

int CIPGlue::ServerReadHead(char* destination, int size) {
    try {
        return m_Socket.ReadHttpHeaderLine(destination, size, Timeout());
    } catch (CBlockingSocketException* e) {
        Rethrow(e);
    }
}

bool CIPGlue::Login(const std::string& user, const std::string& password, int sessionType) {
    const std::string tail = std::string(" ") + kClientVersion + " " + std::to_string(sessionType) + " " +
                             (m_Settings.concurrency ? "1" : "0");
    // The log shows the line as sent, less the password.
    Log("login " + user + " " + kMask + tail);
    const std::string line = "login " + user + " " + password + tail + "\r\n";
    ServerWrite(line.data(), static_cast<int>(line.size()));

    char reply[kMaxMessage];
    const int n = ServerReadHead(reply, sizeof reply);
    m_strReply.assign(reply, static_cast<size_t>(n));
    if (!m_strReply.empty() && m_strReply.back() == '\n')
        m_strReply.pop_back();
    ServerReadHead(reply, sizeof reply);
    return m_strReply.find("ERROR") == std::string::npos;
}

bool CIPGlue::Login(const std::string& user, const std::string& password) {
    return Login(user, password, m_Settings.type);
}

bool CIPGlue::Login() {
    return Login(m_Settings.username, m_Settings.password, m_Settings.type);
}

bool CIPGlue::Login(int sessionType) {
    return Login(m_Settings.username, m_Settings.password, sessionType);
}

void CIPGlue::Bye() {
    static const char bye[] = "BYE\r\n";
    ServerWrite(bye, static_cast<int>(sizeof bye - 1));
}

void CIPGlue::Log(const std::string& text, const std::string& tag) {
    const time_t now = LogNow();
    tm local{};
    ::localtime_r(&now, &local);
    char clock[16];
    std::strftime(clock, sizeof clock, "%H:%M:%S", &local);
    const std::string line = (tag.empty() ? std::string("CMail") : tag) + "[" +
                             std::to_string(m_Socket.GetHandle()) + "] " + clock + " " + text + "\n";
    if (m_pLog == nullptr)
        return;
    std::lock_guard<std::mutex> g(CMailLog);
    std::fseek(m_pLog, 0, SEEK_END);
    std::fwrite(line.data(), 1, line.size(), m_pLog);
    std::fflush(m_pLog);
}

// --- Tests ------------------------------------------------------------------

void CIPGlue::SetPortLockNameForTesting(const std::string& baseName) {
    std::lock_guard<std::mutex> g(g_testLock);
    g_portLockName = baseName;
}

std::string CIPGlue::PortLockName() {
    std::lock_guard<std::mutex> g(g_testLock);
    return g_portLockName.empty() ? std::string(kPortLockName) : g_portLockName;
}

void CIPGlue::SetHangUpWaitForTesting(std::chrono::milliseconds wait) {
    g_hangUpWaitMs.store(wait.count());
}

void CIPGlue::SetLogClockForTesting(time_t (*clock)()) {
    g_logClock.store(clock);
}
