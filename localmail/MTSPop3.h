// The conversation side of the local POP3 server: the configuration the
// conversations work from, the server's log, the command parser, the login
// checks, the maildrop listing, the message encoding of RETR and TOP, and one
// whole conversation (doPOP). The listener that accepts connections is in
// Pop3Server.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "common/AccountRule.h"

// The values the conversations work from, read from the mail-server ini file
// once, when the listener starts.
struct POP3Config {
    std::string ezINI;    // the mail-server ini file
    std::string mailPath; // [All] MailPath, the mail root (ends with "/")
    std::string userINI;  // mail root + name part of [All] Users
    std::string passINI;  // mail root + name part of [POP3] Passwords
    std::string logPath;  // mail root + [POP3] PopLog
    std::string domain;   // [All] Domain0, the served domain
};

// Names the mail-server ini file that GetPOP3Config reads.
void SetPOP3IniFile(const std::string& iniPath);
// Reads the configuration (from the file set above, else the application's
// ini file), makes it the process-wide one and returns it.
POP3Config GetPOP3Config();
// The process-wide configuration as last read; read now when it never was.
POP3Config CurrentPOP3Config();

// The server's log ("pop3.log"): created anew when the listener starts,
// unbuffered, written one whole line at a time by all threads. Writes while
// no log is open are dropped.
bool POP3LogOpen(const std::string& path);
void POP3LogClose();
void POP3Log(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Text of one or more whole lines, written at once.
void POP3LogText(const std::string& text);

// Limits of what a client may send and what a user name may be, from the
// account rule that the dialogs and the import follow: every login they make
// fits.
inline constexpr size_t kMaxPOP3CommandLine = 1024;                // bytes of one command line, without its end
// The text after USER or PASS: the longest password, also in the UTF-8 form
// a client may send for its Latin-1 letters (two bytes each).
inline constexpr size_t kMaxPOP3Argument = 2 * kMaxPasswordLength;
inline constexpr size_t kMaxPOP3UserName = kMaxLoginNameLength;    // a user name as stored
static_assert(kMaxPOP3Argument >= 255 && kMaxPOP3UserName >= 127,
              "logins that the server took before must still be taken");
static_assert(kMaxPOP3CommandLine >= sizeof "PASS " + kMaxPOP3Argument,
              "the longest password fits the command line");

// One command line: the command word (any case) ends at the first blank or
// at the end of the line; the argument is everything after that one blank.
struct POP3Command {
    enum Verb { Unknown, User, Pass, Quit, Noop, Stat, Rset, Dele, List, Uidl, Retr, Top };
    Verb verb = Unknown;
    std::string arg;
};
POP3Command ParsePOP3Command(const std::string& line);

// A decimal number at the start of text (blanks and one sign allowed before
// the digits), held to the int range; 0 when text starts with no number.
int ParsePOP3Number(const std::string& text);
// TOP's argument: the message number, then the line count after the first
// blank that follows it (0 when there is none; a negative count is 0).
void ParseTopArguments(const std::string& arg, int& message, int& lines);

// How a stored message goes over the wire in RETR and TOP. A stored line is
// everything up to a line feed; a carriage return right before the line feed
// belongs to the line end. Each line is sent with its bytes unchanged and a
// CR LF end, a line that begins with "." with one more "." in front; a last
// line without a line feed is ended all the same. Fed in pieces of any size.
class POP3MessageEncoder {
public:
    // TOP: the header, the empty line after it and then at most bodyLines
    // lines. Without a call every line is sent.
    void LimitToTop(int64_t bodyLines);

    // Appends the wire form of p[0..n) to out; returns the bytes used, which
    // is fewer than n only once the TOP limit is reached.
    size_t Feed(const char* p, size_t n, std::string& out);
    // Ends a last line that had no line feed (the terminator is the caller's).
    void Finish(std::string& out);
    // The same walk, adding to octets what the client keeps of the wire form
    // (the lines with their CR LF, without the added dots).
    size_t Count(const char* p, size_t n, int64_t& octets);
    void FinishCount(int64_t& octets);
    // The TOP limit has been reached: nothing more will be sent.
    bool Done() const { return done_; }

private:
    template <class Sink> size_t Run(const char* p, size_t n, Sink& sink);
    template <class Sink> void End(Sink& sink);
    template <class Sink> void LineEnded(Sink& sink);

    bool atLineStart_ = true;
    bool pendingCR_ = false;    // the last byte fed was a CR that may begin the line end
    bool lineHasBytes_ = false; // the current line has content
    bool top_ = false;
    bool inHeader_ = true;
    int64_t bodyLeft_ = 0;
    bool done_ = false;
};

// The size of a message as the client receives it in RETR: every line with a
// CR LF end, without the "." added in front of lines and without the
// terminating line. This is the size STAT and LIST report.
bool CountPOP3MessageOctets(const std::string& path, int64_t& octets);
// The same for a file open for reading, from where it stands to its end;
// false when a read failed (octets then holds what was counted).
bool CountPOP3FileOctets(int fd, int64_t& octets);
int64_t CountPOP3Octets(const std::string& bytes);

// One message of a maildrop.
struct PopFileEntry {
    std::string name;     // file name without directory
    int64_t length = 0;   // the file's length when the listing was made
    int64_t octets = -1;  // its size as sent (CountPOP3MessageOctets), once known
    bool deleted = false; // marked by DELE, cleared by RSET
};

// The maildrop listing of a mailbox directory (ending in "/"): its readable
// plain files named "*.Mail" not beginning with ".", in directory order, no
// subdirectories, each with its wire size. False (and an empty list) when the
// directory cannot be read. What was learnt of the files is kept between
// conversations (MaildropCache.h), so only new or changed files are read.
bool getFileList(const std::string& mailboxDir, std::vector<PopFileEntry>& entries);

// How long a refused PASS waits before its "-ERR": each guessed password
// costs the guesser this much, as with established POP3 servers. Only the
// conversation of the refused login waits.
inline constexpr int kFailedLoginDelayMillis = 2000;
// Tests: what a refused PASS waits for instead of the delay (nullptr: the
// delay again).
void SetFailedLoginWaitForTesting(void (*wait)());

// Where a user name accepted at USER comes from; PASS checks it only there.
enum class POP3UserSource { None, UsersFile, SubAccount };

// USER: the name as the users file holds it (matched without regard to case)
// or a sub-account key (exact). The name must be usable as a mailbox
// directory. text is compared as sent, then, when no user has it, in its
// Latin-1 form should it be UTF-8 (Latin1FromUtf8). 1 with userName (as
// stored) and source set, else 0.
int isPOPUserLocal(const POP3Config& config, const std::string& text, std::string& userName,
                   POP3UserSource& source);
// PASS: a users-file name is checked against its own entry of the passwords
// file only, a sub-account key against the sub-account store only, as sent
// or in its Latin-1 form as USER. A missing entry, the not-found placeholder
// and an empty password never match. 1 when accepted, else 0.
int isPOPUserOkay(const POP3Config& config, const std::string& userName, POP3UserSource source,
                  const std::string& password);

// The mailbox directory of a user below the mail root ("" when none can be
// made from the name).
std::string POP3MailboxDir(const POP3Config& config, const std::string& userName);

// What became of a RETR or TOP.
enum class POP3Sent {
    Whole,      // "+OK mail data follows.", the message and the terminator went out
    NotOpened,  // the file could not be opened: nothing was sent
    ReadFailed, // reading failed after "+OK": no terminator was sent, so the
                // client never takes a cut message for the whole one; drop
                // the connection
    SendFailed, // the connection failed
};
// RETR: the message file at path in its wire form, streamed through a
// buffer (never held whole, never a system call per line).
POP3Sent sendMailTCP(int sock, const std::string& path);
// TOP: the header, the empty line after it and at most lines body lines.
POP3Sent sendTOPMailTCP(int sock, const std::string& path, int lines);

// One whole conversation on a connected socket. Returns when the client has
// quit or the connection failed; the socket stays open.
void RunPOP3Conversation(int sock, const POP3Config& config);

// One whole conversation on the accepted socket in *cell; closes the socket
// and frees the cell at its end.
void doPOP(int* cell);
