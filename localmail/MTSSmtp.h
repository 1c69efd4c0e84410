// The conversation side of the local SMTP server: the configuration every
// conversation works from, the server's log, the command parser, the
// recipient and peer checks, and one whole conversation (doSMTP) with its
// message data (getMailTCP). The listener that accepts connections is in
// SMTPServer.h; what happens to a stored message is in LocalDelivery.h.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <vector>

class LineReader;

// The values a conversation works from, read from the mail-server ini file.
// Each conversation takes its own copy when it starts, so a connection that
// starts meanwhile never changes values under a running one.
struct SMTPConfig {
    std::string ezINI;        // the mail-server ini file
    std::string mailPath;     // [All] MailPath, the mail root (ends with "/")
    std::string userINI;      // mail root + name part of [All] Users
    std::string inboxPath;    // mail root + [All] InboxName ("OutBox") + "/": the outgoing queue
    std::string domain;       // [All] Domain0, the served domain
    int doRelay = 0;          // [SMTP] Relay: 0 relays by domain, else by network address
    std::string aliasINI;     // mail root + name part of [Agent] Alias
    std::string listINI;      // mail root + name part of [Agent] MailingList
    std::string logPath;      // mail root + [SMTP] SMTPLog
    std::string relayNetAddr; // [SMTP] RelayNetAddr
};

// Names the mail-server ini file that GetSMTPConfig reads (the listener does
// this when it starts).
void SetSMTPIniFile(const std::string& iniPath);
// Reads the configuration from the mail-server ini file (the one set above,
// else the application's), makes it the process-wide one and returns it.
SMTPConfig GetSMTPConfig();
// The process-wide configuration as last read; read now when it never was.
SMTPConfig CurrentSMTPConfig();

// The toolkit looks up the home directory through one shared buffer each
// time a settings or ini file object is built, so two threads must never
// build one at the same time. The servers build every such object (and ask
// the transparent-mode triggers, which read the settings) under this lock;
// it is held only while the object is being built.
std::mutex& ServerConfigFileLock();

// The server's log ("smtp.log"): created anew when the listener starts,
// unbuffered, written one whole line at a time by all threads. Writes while
// no log is open are dropped.
bool SMTPLogOpen(const std::string& path);
void SMTPLogClose();
void SMTPLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Limits of what a client may send.
inline constexpr size_t kMaxSMTPCommandLine = 1024; // bytes of one command line, without its end
inline constexpr size_t kMaxSMTPArgument = 255;     // HELO name, sender text, one recipient address
inline constexpr size_t kMaxSMTPRecipients = 1000;  // recipients of one message

// One command line, recognised by its first characters without regard to
// case: "QUIT", "NOOP", "RSET", "HELO", "EHLO", "DATA", "MAIL FROM:",
// "RCPT TO:". The argument is the rest of the line from a fixed offset:
// character 5 for HELO and EHLO, 10 for MAIL FROM:, 8 for RCPT TO:.
struct SMTPCommand {
    enum Verb { Unknown, Quit, Noop, Rset, Helo, Ehlo, Data, MailFrom, RcptTo };
    Verb verb = Unknown;
    std::string arg;
};
SMTPCommand ParseSMTPCommand(const std::string& line);

// True when text holds a byte below 0x20 or 0x7F. Such bytes could make the
// queue file's envelope lines say something else, so HELO, MAIL FROM and
// RCPT TO refuse them.
bool HasControlCharacter(const std::string& text);

// The argument of RCPT TO: optional blanks, "<", the address, ">", then
// parameters that are ignored.
enum class RcptSyntax { Ok, NoBrackets, Empty, TooLong, BadCharacter };
// On Ok, address is the address without its brackets. An address must not
// hold "<", "," or a control character: the queue file's "Forward-Path: "
// line separates recipients with commas.
RcptSyntax ParseRcptArgument(const std::string& arg, std::string& address);

// Whether two domain names are the same: letter case does not count (as in
// the alias and mailing-list files, whose keys never depend on it).
bool SameDomain(const std::string& a, const std::string& b);

// Whether a recipient (or sender) text names something served here: a user
// of the users file, a sub-account, an alias of either or a mailing list of
// the served domain, or a foreign domain that is itself an alias or
// mailing-list key.
// Blanks before the text, angle brackets and anything after the closing
// bracket are ignored. 1 when served, else 0.
int isRCPTOkay(const SMTPConfig& config, const std::string& text);

// Whether a peer may use the server at all: 127.0.0.1 always; otherwise the
// peer must lie in the network of relayNetAddr, whose trailing ".0" parts
// (up to three) match any number; an empty, unreadable or "0.0.0.0" value
// admits nobody else.
bool IsPeerInRelayNet(const std::string& peer, const std::string& relayNetAddr);
// The check on a connected socket; the peer's dotted address goes to peer.
// 1 when the peer may use the server, else 0.
int isRelayOK(int sock, const SMTPConfig& config, std::string& peer);
// The address of a peer as the check takes it: dotted IPv4 text (also for
// an IPv4 address mapped into IPv6), else IPv6 text; "" when unknown.
std::string PeerAddressText(const sockaddr_storage& address);
// [SMTP] RelayNetAddr of the mail-server ini file at iniPath; "" when the
// file or the key is missing.
std::string ReadRelayNetAddr(const std::string& iniPath);

// Local time as "%d/%m/%Y %H:%M:%S", for the log.
std::string getShortTime();

// The message data after "354": lines up to the line ".", with every CR
// removed and one leading "." taken off every other line that has one. Fed
// in pieces of any size; memory does not grow with line or message length.
class SMTPDataDecoder {
public:
    // Appends the message bytes of p[0..n) to out and returns how many bytes
    // were used: all of them, or fewer when the terminating line ended
    // inside them (the rest belongs to the next command).
    size_t Feed(const char* p, size_t n, std::string& out);
    bool Done() const { return done_; }

private:
    bool atLineStart_ = true;
    bool leadingDot_ = false; // this line began with a "." that was dropped
    bool hasContent_ = false; // this line has bytes after that "."
    bool done_ = false;
};

// What became of one message.
enum class MailResult {
    Stored,     // durable in the queue and/or the mailboxes; "250 Ok" was sent
    NotStored,  // read to its end but could not be stored; an error reply was sent
    Disconnect, // the connection failed during the data; nothing was stored, no reply
};

// Reads the message data after the "354" reply through reader, writes the
// queue file (envelope lines for sender, recipients and HELO name, then the
// message), runs local delivery and answers. The reply comes only once
// everything is on disk.
MailResult getMailTCP(LineReader& reader, const SMTPConfig& config, int sock, const std::string& sender,
                      const std::vector<std::string>& recipients, const std::string& heloName);

// One whole conversation on the accepted socket in *cell; closes the socket
// and frees the cell at its end.
void doSMTP(int* cell);
