/*
 * Receives mail over SMTP: reads its settings from the mail-server ini file into a process-wide
 * table, keeps an unbuffered log, parses command lines, checks recipients and peers, and stores
 * each message in the queue. doSMTP owns the accepted socket, sends the greeting and reads lines
 * through one LineReader, passing each to OnCommand. OnCommand dispatches on a numbered state: 1
 * waits for HELO or EHLO, 2 for MAIL FROM, 3 follows MAIL FROM, 4 follows an accepted recipient.
 * At DATA, getMailTCP reads from the same reader, undoes the dot-stuffing into a queue file,
 * delivers to local mailboxes and publishes the file for any recipients left. ServerConfigFileLock
 * is held around each CIniBase construction, and around the handoff to the mail session after a
 * stored message.
 */
#include "localmail/MTSSmtp.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wx/log.h>

#include "common/AppServices.h"
#include "common/ApplicationName.h"
#include "common/DurableFile.h"
#include "common/IniBase.h"
#include "common/Init.h"
#include "common/Latin1.h"
#include "common/RelayNet.h"
#include "common/SafeName.h"
#include "common/SubAccounts.h"
#include "common/mxsupp.h"
#include "localmail/LineReader.h"
#include "localmail/LocalDelivery.h"
#include "session/Transparent.h"

// --- configuration ---------------------------------------------------------

namespace {

// Guards g_iniFile, g_config and g_configRead. GetSMTPConfig takes it only to copy these values in
// or out, never while the ini file is being read.
std::mutex g_configMutex;
std::string g_iniFile; // smtp_ezINI
SMTPConfig g_config;   // the process-wide table
bool g_configRead = false;

// A key the section lacks reads as the empty default passed here.
std::string ReadKey(CIniBase& ini, const char* section, const char* key)
{
    char buf[256];
    ini.ovGetPrivateProfileString(section, key, "", buf, sizeof buf);
    return buf;
}

} // namespace

// A function-local static, so the lock exists on first use from any thread. It is held only while
// a CIniBase is built, then released before its keys are read.
std::mutex& ServerConfigFileLock()
{
    static std::mutex lock;
    return lock;
}

void SetSMTPIniFile(const std::string& iniPath)
{
    std::lock_guard<std::mutex> lock(g_configMutex);
    g_iniFile = iniPath;
}

// The ini path is the one from SetSMTPIniFile, else the application's when its services exist.
// Each call rereads every key and replaces the process-wide table.
SMTPConfig GetSMTPConfig()
{
    SMTPConfig c;
    {
        std::lock_guard<std::mutex> lock(g_configMutex);
        c.ezINI = g_iniFile;
    }
    if (c.ezINI.empty() && HasAppServices())
        c.ezINI = ToBytes(AppServices().GetIniPath());
    {
        // Only the construction of the ini object is serialized; the key reads below use the built
        // object after the unlock.
        std::unique_lock<std::mutex> building(ServerConfigFileLock());
        CIniBase ini(c.ezINI, MailServerIniKind());
        building.unlock();
        // Files named there lie in the mail root; a name the file lacks is
        // the installed one, never the mail root itself. The mail session
        // looks for queued mail where CInit says the queue is: queue files
        // must go there.
        c.mailPath = ServerMailPath(ini);
        c.userINI = c.mailPath + SpoolEntryName(ini, "All", "Users");
        c.inboxPath = c.mailPath + SpoolEntryName(ini, "All", "InboxName");
        // Queue file names are appended to this path, so it must end with "/".
        if (c.inboxPath.back() != '/')
            c.inboxPath += '/';
        c.domain = ReadKey(ini, "All", "Domain0");
        // A nonzero Relay makes OnRcpt accept every recipient from a peer that passed the HELO
        // check.
        c.doRelay = ini.ovGetPrivateProfileInt("SMTP", "Relay", 0);
        c.aliasINI = c.mailPath + SpoolEntryName(ini, "Agent", "Alias");
        c.listINI = c.mailPath + SpoolEntryName(ini, "Agent", "MailingList");
        c.logPath = c.mailPath + SpoolEntryName(ini, "SMTP", "SMTPLog");
        c.relayNetAddr = ReadKey(ini, "SMTP", "RelayNetAddr");
    }
    std::lock_guard<std::mutex> lock(g_configMutex);
    g_config = c;
    g_configRead = true;
    return c;
}

// Returns the table from the last GetSMTPConfig; before any read it does that read itself.
SMTPConfig CurrentSMTPConfig()
{
    {
        std::lock_guard<std::mutex> lock(g_configMutex);
        if (g_configRead)
            return g_config;
    }
    return GetSMTPConfig();
}

// --- log -------------------------------------------------------------------

namespace {
std::mutex g_logMutex;
FILE* g_log = nullptr; // smtplog
} // namespace

// Any open log is closed first. The file is truncated and left unbuffered, so each fwrite reaches
// it at once. On failure no log stays open, and later SMTPLog lines are dropped.
bool SMTPLogOpen(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_log) {
        std::fclose(g_log);
        g_log = nullptr;
    }
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f)
        return false;
    std::setvbuf(f, nullptr, _IONBF, 0);
    g_log = f;
    return true;
}

void SMTPLogClose()
{
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_log) {
        std::fclose(g_log);
        g_log = nullptr;
    }
}

// Formats outside the lock. Up to 511 bytes fit the stack buffer; a longer result is formatted
// again into a string of n+1 bytes, which leaves room for vsnprintf's terminator, and then trimmed
// to n. For example, 700 bytes give a 701-byte buffer that is cut to 700. The list must be
// restarted because the first pass used it up. A formatting error drops the line.
void SMTPLog(const char* format, ...)
{
    char small[512];
    std::va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    va_end(args);
    if (n < 0)
        return;
    std::string line;
    if (static_cast<size_t>(n) < sizeof small) {
        line.assign(small, static_cast<size_t>(n));
    } else {
        line.resize(static_cast<size_t>(n) + 1);
        va_start(args, format);
        std::vsnprintf(line.data(), line.size(), format, args);
        va_end(args);
        line.resize(static_cast<size_t>(n));
    }
    // One write per line, so lines of different threads never interleave.
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_log)
        std::fwrite(line.data(), 1, line.size(), g_log);
}

// --- parsing ---------------------------------------------------------------

namespace {

// A prefix test that ignores ASCII case; the length check keeps a short line from matching a
// longer word.
bool StartsWithNoCase(const std::string& s, const char* word)
{
    const size_t n = std::strlen(word);
    return s.size() >= n && strncasecmp(s.c_str(), word, n) == 0;
}

bool EqualsNoCase(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// An offset at or past the end gives "", as for "DATA" with offset 4.
std::string From(const std::string& s, size_t offset) { return offset < s.size() ? s.substr(offset) : std::string(); }

// A command as it goes into the log: control bytes shown, long text cut.
std::string ForLog(const std::string& s) { return EscapeForLog(s, 200); }

} // namespace

// The first word that prefixes the line wins, and the argument starts at the fixed offset. "HELO
// x" gives "x"; "MAIL FROM: <a>" gives " <a>" with the blank kept. "QUITX" also reads as QUIT. A
// line matching no word keeps the default verb.
SMTPCommand ParseSMTPCommand(const std::string& line)
{
    struct Word {
        const char* text;
        SMTPCommand::Verb verb;
        size_t argOffset;
    };
    static const Word kWords[] = {
        {"QUIT", SMTPCommand::Quit, 4},          {"NOOP", SMTPCommand::Noop, 4},
        {"RSET", SMTPCommand::Rset, 4},          {"HELO", SMTPCommand::Helo, 5},
        {"EHLO", SMTPCommand::Ehlo, 5},          {"DATA", SMTPCommand::Data, 4},
        {"MAIL FROM:", SMTPCommand::MailFrom, 10}, {"RCPT TO:", SMTPCommand::RcptTo, 8},
    };
    SMTPCommand cmd;
    for (const Word& w : kWords) {
        if (StartsWithNoCase(line, w.text)) {
            cmd.verb = w.verb;
            cmd.arg = From(line, w.argOffset);
            break;
        }
    }
    return cmd;
}

// Bytes from 0x80 up count as text, so UTF-8 passes.
bool HasControlCharacter(const std::string& text)
{
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F)
            return true;
    return false;
}

// Leading blanks are skipped, the address runs from "<" to the first ">", and anything after ">"
// is ignored. For example, "  <a@b> SIZE=1" gives "a@b". Control bytes are checked on the whole
// argument before anything else. address stays empty unless the result is Ok.
RcptSyntax ParseRcptArgument(const std::string& arg, std::string& address)
{
    address.clear();
    if (HasControlCharacter(arg))
        return RcptSyntax::BadCharacter;
    const size_t open = arg.find_first_not_of(' ');
    if (open == std::string::npos || arg[open] != '<')
        return RcptSyntax::NoBrackets;
    const size_t close = arg.find('>', open + 1);
    if (close == std::string::npos)
        return RcptSyntax::NoBrackets;
    const std::string a = arg.substr(open + 1, close - open - 1);
    if (a.empty())
        return RcptSyntax::Empty;
    if (a.size() > kMaxSMTPArgument)
        return RcptSyntax::TooLong;
    if (a.find_first_of("<,") != std::string::npos)
        return RcptSyntax::BadCharacter;
    address = a;
    return RcptSyntax::Ok;
}

// --- recipient and peer checks --------------------------------------------

bool SameDomain(const std::string& a, const std::string& b) { return EqualsNoCase(a, b); }

int isRCPTOkay(const SMTPConfig& config, const std::string& text)
{
    std::string s = text;
    const size_t first = s.find_first_not_of(' ');
    s = first == std::string::npos ? std::string() : s.substr(first);
    if (!s.empty() && s[0] == '<') {
        const size_t close = s.find('>');
        s = s.substr(1, close == std::string::npos ? std::string::npos : close - 1);
    } else {
        s = s.substr(0, s.find(' '));
    }
    if (s.size() > 1023)
        s.resize(1023);
    const size_t at = s.rfind('@');
    if (at == std::string::npos)
        return 0;
    const std::string local = s.substr(0, at);
    const std::string domain = s.substr(at + 1);

    std::string key;
    std::string alias;
    // The whole domain must be the served one: a domain that merely begins
    // with it ("served.example.com") is someone else's.
    if (config.domain.empty() || SameDomain(domain, config.domain)) {
        // A known user of the served domain is accepted without an alias or list lookup.
        if (isValidUserName(config, local))
            return 1;
        // The sub-account store is read again on each call, so changes apply to the next
        // recipient.
        CSubAccounts subAccounts;
        subAccounts.Read();
        if (isLocalSubAccount(config, subAccounts, local))
            return 1;
        key = local;
        // An alias serves a local part only when it leads to a mailbox here.
        alias = GetLocalAliasTarget(config, subAccounts, key);
    } else {
        // For another domain, the whole domain is the key for the alias lookup and for the
        // mailing-list lookup below.
        key = domain;
        alias = GetAliasName(config, key);
    }
    // An empty local part of the served domain, or an empty domain, is refused here.
    if (key.empty())
        return 0;

    if (!alias.empty()) {
        SMTPLog("SMTP: %s is an alias for %s..\n", ForLog(key).c_str(), ForLog(alias).c_str());
        return 1;
    }
    // Any non-empty value under [MailingList] for the key accepts the recipient as a list.
    std::unique_lock<std::mutex> building(ServerConfigFileLock());
    CIniBase lists(config.listINI, kMailingListFileKind);
    building.unlock();
    char list[256];
    lists.ovGetPrivateProfileString("MailingList", key.c_str(), "", list, sizeof list);
    if (list[0] != '\0') {
        SMTPLog("SMTP: %s is a mailing list..\n", ForLog(key).c_str());
        return 1;
    }
    return 0;
}

namespace {

// Strips blanks and tabs from both ends; all-blank text gives "".
std::string Trimmed(const std::string& s)
{
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return std::string();
    return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

} // namespace

bool IsPeerInRelayNet(const std::string& peer, const std::string& relayNetAddr)
{
    if (peer == "127.0.0.1")
        return true;
    unsigned char net[4];
    unsigned char addr[4];
    if (!ParseDottedQuad(Trimmed(relayNetAddr), net) || !ParseDottedQuad(peer, addr))
        return false;
    if (net[0] == 0 && net[1] == 0 && net[2] == 0 && net[3] == 0)
        return false;
    // Trailing zero parts (at most three) stand for any number.
    int significant = 4;
    while (significant > 1 && net[significant - 1] == 0)
        --significant;
    for (int i = 0; i < significant; ++i)
        if (net[i] != addr[i])
            return false;
    return true;
}

// An IPv4-mapped IPv6 peer is shown in dotted form, so it can match the dotted network. Other
// families give "".
std::string PeerAddressText(const sockaddr_storage& address)
{
    char text[INET6_ADDRSTRLEN] = "";
    if (address.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&address);
        inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (address.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&address);
        if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr))
            inet_ntop(AF_INET, &in6->sin6_addr.s6_addr[12], text, sizeof text);
        else
            inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    return text;
}

// When getpeername fails, the peer stays empty and the answer is 0.
int isRelayOK(int sock, const SMTPConfig& config, std::string& peer)
{
    peer.clear();
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    if (::getpeername(sock, reinterpret_cast<sockaddr*>(&ss), &len) != 0)
        return 0;
    peer = PeerAddressText(ss);
    return IsPeerInRelayNet(peer, config.relayNetAddr) ? 1 : 0;
}

// Reads only the trusted network from the given file, outside the configuration table.
std::string ReadRelayNetAddr(const std::string& iniPath)
{
    // A missing file is no trusted network; it must not be reported as the
    // ini base reports a missing file, once per connection.
    if (iniPath.empty() || ::access(iniPath.c_str(), F_OK) != 0)
        return std::string();
    std::unique_lock<std::mutex> building(ServerConfigFileLock());
    CIniBase ini(iniPath, MailServerIniKind());
    building.unlock();
    return ReadKey(ini, "SMTP", "RelayNetAddr");
}

// Local time as "dd/mm/yyyy hh:mm:ss"; "" when the conversion fails.
std::string getShortTime()
{
    const time_t now = std::time(nullptr);
    struct tm lt;
    if (!localtime_r(&now, &lt))
        return std::string();
    char text[32];
    std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &lt);
    return text;
}

// --- message data ----------------------------------------------------------

size_t SMTPDataDecoder::Feed(const char* p, size_t n, std::string& out)
{
    // Each CR is dropped wherever it stands, and a dot that begins a line is dropped. Each LF
    // becomes "\n", and runs of other bytes are appended at once. A line holding nothing but the
    // dot ends the data right after its LF. The count returned stops there, so following bytes
    // stay in the reader. ".\r\n" returns 3 and sets done; "..x\r\n" adds ".x\n".
    size_t i = 0;
    while (i < n && !done_) {
        const char c = p[i];
        if (atLineStart_) {
            atLineStart_ = false;
            leadingDot_ = false;
            hasContent_ = false;
            if (c == '.') {
                leadingDot_ = true;
                ++i;
                continue;
            }
        }
        if (c == '\r') {
            ++i;
            continue;
        }
        if (c == '\n') {
            ++i;
            if (leadingDot_ && !hasContent_) {
                done_ = true;
                break;
            }
            out.push_back('\n');
            atLineStart_ = true;
            continue;
        }
        size_t j = i + 1;
        while (j < n && p[j] != '\r' && p[j] != '\n')
            ++j;
        out.append(p + i, j - i);
        hasContent_ = true;
        i = j;
    }
    return i;
}

namespace {

// Decoded text collects up to this size before one queue write.
constexpr size_t kDataFlush = 64 * 1024;

// True only when sendTCP reports 0.
bool Reply(int sock, const std::string& text) { return sendTCP(sock, text) == 0; }

std::string BaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

// Returns Disconnect when reading fails, leaving the reply unsent. NotStored comes after a 451
// reply; Stored after "250 Ok". The socket number is passed to the queue writer when it creates
// the file.
MailResult getMailTCP(LineReader& reader, const SMTPConfig& config, int sock, const std::string& sender,
                      const std::vector<std::string>& recipients, const std::string& heloName)
{
    QueueFileWriter queue;
    // Without a mail root the queue would be relative to wherever the
    // program happens to run: no place for mail.
    const bool created = !config.mailPath.empty() && queue.Create(config.inboxPath, static_cast<unsigned>(sock));
    bool storing = created;
    if (!created) {
        SMTPLog("SMTP: Error creating a queue file in %s on socket [%d]: %s\n", ForLog(config.inboxPath).c_str(),
                sock, config.mailPath.empty() ? "no mail path in the ini file" : std::strerror(queue.Error()));
    } else {
        // The sender is written as the MAIL FROM argument arrived, brackets included if the client
        // sent them.
        queue.Write(FormatForwardPath(recipients) + "\nReturn-Path: " + sender + "\n" +
                    FormatReceivedLine(heloName, config.domain) + "\n");
    }

    // Read to the terminating line even when nothing can be stored, so the
    // conversation stays in step with the client.
    SMTPDataDecoder decoder;
    std::string out;
    // Sized for the flush threshold plus one reader buffer.
    out.reserve(kDataFlush + LineReader::kBufferSize);
    while (!decoder.Done()) {
        const char* data = nullptr;
        size_t length = 0;
        // Any result but a chunk ends the conversation; the unfinished queue file is discarded.
        if (reader.ReadChunk(data, length) != LineReader::Result::Line) {
            SMTPLog("SMTP: Error getting mail from %s on socket [%d]..\n", ForLog(heloName).c_str(), sock);
            queue.Discard();
            return MailResult::Disconnect;
        }
        // Only the bytes the decoder used are consumed, so a command sent right after the
        // terminator is read next.
        reader.Consume(decoder.Feed(data, length, out));
        if (out.size() >= kDataFlush) {
            // After one failed write, storing stays false and the remaining data is read and
            // thrown away.
            if (storing)
                storing = queue.Write(out);
            out.clear();
        }
    }
    // The last piece must be written and the file finished before the message counts as stored.
    if (storing)
        storing = queue.Write(out) && queue.Finish();
    if (!storing) {
        if (created)
            SMTPLog("SMTP: Error writing the queue file %s on socket [%d]: %s\n",
                    ForLog(BaseName(queue.MailPath())).c_str(), sock, std::strerror(queue.Error()));
        queue.Discard();
        Reply(sock, "451 Requested action aborted: the message could not be stored, try again later\r\n");
        return MailResult::NotStored;
    }
    SMTPLog("SMTP: Got mail OK from %s into %s on socket [%d]..\n", ForLog(heloName).c_str(),
            ForLog(queue.MailPath()).c_str(), sock);

    // Local delivery works on the finished ".In" file, so the queue never
    // shows the message with recipients that have had their copy already.
    const LocalDeliveryResult local =
        DeliverLocally(config, recipients, queue.InPath(), BaseName(queue.MailPath()));
    // When every recipient got a local copy, the queue file is discarded and its directory synced.
    if (local.remaining.empty()) {
        queue.Discard();
        SyncParentDirectory(queue.InPath());
    } else {
        // A failed header rewrite is only logged: the file is still published with all its
        // recipients.
        if (local.changed && !RewriteHdr(local.remaining, queue.InPath()))
            SMTPLog("SMTP: %s keeps all its recipients..\n", ForLog(BaseName(queue.MailPath())).c_str());
        if (!queue.Publish()) {
            SMTPLog("SMTP: Error queueing %s on socket [%d]: %s\n", ForLog(BaseName(queue.MailPath())).c_str(), sock,
                    std::strerror(queue.Error()));
            queue.Discard();
            Reply(sock, "451 Requested action aborted: the message could not be stored, try again later\r\n");
            return MailResult::NotStored;
        }
    }
    Reply(sock, "250 Ok\r\n");
    return MailResult::Stored;
}

// --- conversation ----------------------------------------------------------

namespace {

// state holds the numbers 1 to 4 described in OnCommand; sender is the MAIL FROM argument as sent.
struct Conversation {
    int sock = -1;
    SMTPConfig config;
    int state = 1;
    std::string heloName;
    std::string sender;
    std::vector<std::string> recipients; // without brackets, each once
};

enum class Next { Continue, End };

// A recipient already in the list gets "250 Ok" again without a second check. The limit is tested
// after that, so repeating an accepted address at the limit still succeeds. isRCPTOkay is given
// the bracketed form. Each refusal keeps the conversation going unless the reply fails.
Next OnRcpt(Conversation& c, const SMTPCommand& cmd)
{
    std::string address;
    switch (ParseRcptArgument(cmd.arg, address)) {
    case RcptSyntax::Ok:
        break;
    case RcptSyntax::NoBrackets:
    case RcptSyntax::Empty:
        return Reply(c.sock, "501 Syntax: RCPT TO:<address>\r\n") ? Next::Continue : Next::End;
    case RcptSyntax::TooLong:
        return Reply(c.sock, "501 Recipient address too long\r\n") ? Next::Continue : Next::End;
    case RcptSyntax::BadCharacter:
        return Reply(c.sock, "501 Recipient address holds a character that is not allowed\r\n") ? Next::Continue
                                                                                                 : Next::End;
    }
    const std::string bracketed = "<" + address + ">";
    for (const std::string& r : c.recipients)
        if (r == address)
            return Reply(c.sock, "250 Ok\r\n") ? Next::Continue : Next::End;
    if (c.recipients.size() >= kMaxSMTPRecipients)
        return Reply(c.sock, "452 Too many recipients\r\n") ? Next::Continue : Next::End;

    // Only a peer that passed the check at HELO gets here. By network
    // address that peer may send anywhere; by domain, to a local recipient,
    // or anywhere from a local sender.
    const bool accepted =
        c.config.doRelay != 0 || isRCPTOkay(c.config, bracketed) || isRCPTOkay(c.config, c.sender);
    if (!accepted) {
        SMTPLog("SMTP: (State=%d) on socket [%d] not relaying to %s\n", c.state, c.sock, ForLog(bracketed).c_str());
        return Reply(c.sock, "550 no such user here\r\n") ? Next::Continue : Next::End;
    }
    c.recipients.push_back(address);
    // State 4 marks at least one accepted recipient, which DATA requires.
    c.state = 4;
    return Reply(c.sock, "250 Ok\r\n") ? Next::Continue : Next::End;
}

// QUIT, NOOP and RSET work in every state. RSET in state 1 changes nothing, so HELO is still
// needed. In any other state it drops the sender and recipients and returns to state 2. QUIT ends
// the conversation even when its reply fails.
Next OnCommand(Conversation& c, LineReader& reader, const std::string& line)
{
    const SMTPCommand cmd = ParseSMTPCommand(line);
    const int sock = c.sock;
    switch (cmd.verb) {
    case SMTPCommand::Quit:
        SMTPLog("SMTP: (State=%d) on socket [%d] Got QUIT\n", c.state, sock);
        Reply(sock, "221 " + c.config.domain + " SMTP service closing, thank you.\r\n");
        return Next::End;
    case SMTPCommand::Noop:
        SMTPLog("SMTP: (State=%d) on socket [%d] Got NOOP\n", c.state, sock);
        return Reply(sock, "250 Ok\r\n") ? Next::Continue : Next::End;
    case SMTPCommand::Rset:
        if (c.state != 1) {
            c.sender.clear();
            c.recipients.clear();
            c.state = 2;
        }
        if (!Reply(sock, "250 Ok\r\n"))
            return Next::End;
        SMTPLog("SMTP: (State=%d) on socket [%d] Got RSET\n", c.state, sock);
        return Next::Continue;
    default:
        break;
    }

    switch (c.state) {
    case 1:
        if (cmd.verb == SMTPCommand::Helo || cmd.verb == SMTPCommand::Ehlo) {
            // Every peer is checked, whatever the relay mode: only this
            // computer and the trusted network may hand in mail.
            std::string peer;
            // A refused peer gets 550 and the connection ends. A peer that passes but sends a bad
            // name gets 501 and stays in state 1.
            if (!isRelayOK(sock, c.config, peer)) {
                Reply(sock, "550 relay denied\r\n");
                SMTPLog("SMTP: (State=%d) on socket [%d] not relaying to %s\n", c.state, sock, ForLog(peer).c_str());
                return Next::End;
            }
            if (HasControlCharacter(cmd.arg))
                return Reply(sock, "501 HELO name holds a control character\r\n") ? Next::Continue : Next::End;
            if (cmd.arg.size() > kMaxSMTPArgument)
                return Reply(sock, "501 HELO name too long\r\n") ? Next::Continue : Next::End;
            if (!Reply(sock, "250 Ok\r\n"))
                return Next::End;
            SMTPLog("SMTP: (State=%d) on socket [%d] Got HELO %s\n", c.state, sock, ForLog(cmd.arg).c_str());
            c.heloName = cmd.arg;
            c.state = 2;
            return Next::Continue;
        }
        SMTPLog("SMTP: (State=%d) Didn't get HELO on socket [%d], command=%s\n", c.state, sock, ForLog(line).c_str());
        return Reply(sock, "502 SMTP expecting HELO, try again\r\n") ? Next::Continue : Next::End;

    case 2:
        if (cmd.verb == SMTPCommand::MailFrom) {
            if (HasControlCharacter(cmd.arg))
                return Reply(sock, "501 Sender address holds a control character\r\n") ? Next::Continue : Next::End;
            if (cmd.arg.size() > kMaxSMTPArgument)
                return Reply(sock, "501 Sender address too long\r\n") ? Next::Continue : Next::End;
            if (!Reply(sock, "250 Ok\r\n"))
                return Next::End;
            SMTPLog("SMTP: (State=%d) on socket [%d] Got %s\n", c.state, sock, ForLog(line).c_str());
            // A new MAIL FROM starts an empty recipient list.
            c.recipients.clear();
            c.sender = cmd.arg;
            c.state = 3;
            return Next::Continue;
        }
        SMTPLog("SMTP: Sender command out of sequence on socket [%d].. Command: %s\n", sock, ForLog(line).c_str());
        return Reply(sock, "503 SMTP expecting MAIL FROM, try again\r\n") ? Next::Continue : Next::End;

    default: // 3 and 4
        if (cmd.verb == SMTPCommand::RcptTo) {
            SMTPLog("SMTP: (State=%d) on socket [%d] Got %s\n", c.state, sock, ForLog(line).c_str());
            return OnRcpt(c, cmd);
        }
        if (cmd.verb == SMTPCommand::Data) {
            SMTPLog("SMTP: (State=%d) on socket [%d] Got %s\n", c.state, sock, ForLog(line).c_str());
            // State 3 means MAIL FROM came but no recipient was accepted.
            if (c.state == 3)
                return Reply(sock, "501 Receiver list empty, please send RCPT TO\r\n") ? Next::Continue : Next::End;
            if (!Reply(sock, "354 Start mail input, end with <CRLF>.<CRLF>\r\n"))
                return Next::End;
            // getMailTCP reads from this reader, so data already buffered after the DATA line
            // belongs to the message.
            const MailResult r = getMailTCP(reader, c.config, sock, c.sender, c.recipients, c.heloName);
            // After NotStored or Stored, getMailTCP has already replied, and the conversation
            // returns to state 2 for the next message.
            if (r == MailResult::Disconnect)
                return Next::End;
            c.sender.clear();
            c.recipients.clear();
            c.state = 2;
            if (r == MailResult::Stored) {
                // The mail session is told to send only after a message was stored, and only under
                // the file lock.
                const std::lock_guard<std::mutex> building(ServerConfigFileLock());
                CTransparent().SendMail();
            }
            return Next::Continue;
        }
        SMTPLog("SMTP: Sender command out of sequence on socket [%d].. Command: %s\n", sock, ForLog(line).c_str());
        return Reply(sock, "503 SMTP expecting RCPT TO or DATA, try again\r\n") ? Next::Continue : Next::End;
    }
}

} // namespace

// The unique_ptr frees the cell on every return. The configuration is reread for each connection,
// which also replaces the process-wide table. When the greeting cannot be sent, the loop is
// skipped and the socket closed.
void doSMTP(int* cell)
{
    const std::unique_ptr<int> owned(cell);
    Conversation c;
    c.sock = *cell;
    c.config = GetSMTPConfig();
    const int sock = c.sock;

    SMTPLog("SMTP: Sending 'service ready' to receiver on socket [%d]..\n", sock);
    if (Reply(sock, "220 " + c.config.domain + " Orvel Smtp " + kVersionText + " SMTP service ready\r\n")) {
        // Lines longer than kMaxSMTPCommandLine come back as TooLong instead of as a command.
        LineReader reader(sock, kMaxSMTPCommandLine);
        std::string line;
        for (;;) {
            const LineReader::Result r = reader.ReadLine(line);
            if (r == LineReader::Result::Error) {
                SMTPLog("SMTP: Error waiting for response (%d) on socket [%d]..\n", reader.LastError(), sock);
                break;
            }
            if (r == LineReader::Result::Closed) {
                // A client that hangs up in state 2, with no message under way, is logged and
                // answered as for QUIT. In other states the hang-up is only logged.
                if (c.state == 2) {
                    SMTPLog("SMTP: (State=%d) on socket [%d] Got QUIT\n", c.state, sock);
                    Reply(sock, "221 " + c.config.domain + " SMTP service closing, thank you.\r\n");
                } else {
                    SMTPLog("SMTP: (State=%d) on socket [%d] connection closed by the client\n", c.state, sock);
                }
                break;
            }
            if (r == LineReader::Result::TooLong) {
                SMTPLog("SMTP: (State=%d) on socket [%d] command line longer than %zu bytes refused\n", c.state, sock,
                        kMaxSMTPCommandLine);
                // A line that is too long gets 500, and the conversation continues with the next
                // line.
                if (!Reply(sock, "500 Command line too long\r\n"))
                    break;
                continue;
            }
            if (OnCommand(c, reader, line) == Next::End)
                break;
        }
    }
    SMTPLog("SMTP: Closing connection on socket [%d]..\n", sock);
    stopTCP(sock);
    SMTPLog("SMTP: Exiting thread for socket [%d]..\n", sock);
}
