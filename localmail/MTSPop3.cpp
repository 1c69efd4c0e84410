/*
 * Serves one POP3 conversation per connection. It reads the server configuration into a
 * process-wide table, checks USER and PASS against the users, passwords and sub-account files, and
 * answers STAT, LIST, UIDL, RETR, TOP, DELE and RSET from a listing of the user's mailbox
 * directory. Message bytes are streamed from their file through POP3MessageEncoder, which turns LF
 * or CRLF line ends into CRLF, dot-stuffs lines and can stop after the header and a number of body
 * lines; the same encoder counts octets for sizes. Replies and log lines are gathered in buffers
 * and written in large pieces to one unbuffered log shared by all threads under a mutex. A
 * conversation moves from state 1 to state 2 on an accepted PASS, and QUIT in state 2 removes the
 * marked files and syncs the directory.
 */
#include "localmail/MTSPop3.h"

#include "common/FdIO.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <mutex>
#include <strings.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "common/AppServices.h"
#include "common/ApplicationName.h"
#include "common/IniBase.h"
#include "common/Init.h"
#include "common/Latin1.h"
#include "common/SafeName.h"
#include "common/SubAccounts.h"
#include "common/mxsupp.h"
#include "localmail/LineReader.h"
#include "localmail/MaildropCache.h"
#include "session/Transparent.h"

// --- configuration ---------------------------------------------------------

namespace {

// Guards g_iniFile, g_config and g_configRead; the ini file itself is read outside this lock.
std::mutex g_configMutex;
// Set by SetPOP3IniFile; while empty, GetPOP3Config falls back to the application's ini path when
// AppServices is available.
std::string g_iniFile; // pop3_ezINI
POP3Config g_config;   // the process-wide table
// Once set, CurrentPOP3Config returns the cached g_config instead of reading the ini again.
bool g_configRead = false;

// The value of key in section, or the "" default when the key is absent; the value is read through
// a 256-byte buffer.
std::string ReadKey(CIniBase& ini, const char* section, const char* key) {
    char buf[256];
    ini.ovGetPrivateProfileString(section, key, "", buf, sizeof buf);
    return buf;
}

} // namespace

// Takes effect on the next GetPOP3Config; a table already cached for CurrentPOP3Config is not
// reread by this call.
void SetPOP3IniFile(const std::string& iniPath) {
    std::lock_guard<std::mutex> lock(g_configMutex);
    g_iniFile = iniPath;
}

// Reads the ini anew on every call and replaces the cached table, so it also works as a reload.
// The path is copied under the lock and the file read without it, so two concurrent calls may both
// read and the last one to store wins.
POP3Config GetPOP3Config() {
    POP3Config c;
    {
        std::lock_guard<std::mutex> lock(g_configMutex);
        c.ezINI = g_iniFile;
    }
    if (c.ezINI.empty() && HasAppServices())
        c.ezINI = ToBytes(AppServices().GetIniPath());
    {
        CIniBase ini(c.ezINI, MailServerIniKind());
        // Files named there lie in the mail root; a name the file lacks is
        // the installed one, never the mail root itself.
        c.mailPath = ServerMailPath(ini);
        // Each file path is the mail root with its entry name appended as it stands, with no
        // separator added here.
        c.userINI = c.mailPath + SpoolEntryName(ini, "All", "Users");
        c.passINI = c.mailPath + SpoolEntryName(ini, "POP3", "Passwords");
        c.logPath = c.mailPath + SpoolEntryName(ini, "POP3", "PopLog");
        c.domain = ReadKey(ini, "All", "Domain0");
    }
    std::lock_guard<std::mutex> lock(g_configMutex);
    g_config = c;
    g_configRead = true;
    return c;
}

// Only a call made before any read has completed pays for reading the ini; later calls get a copy
// of the cached table.
POP3Config CurrentPOP3Config() {
    {
        std::lock_guard<std::mutex> lock(g_configMutex);
        if (g_configRead)
            return g_config;
    }
    return GetPOP3Config();
}

// --- log -------------------------------------------------------------------

namespace {
std::mutex g_logMutex;
// Null while no log is open; every write checks it under g_logMutex, so logging before POP3LogOpen
// or after POP3LogClose does nothing.
FILE* g_log = nullptr; // pop3log

// Formats into a 512-byte stack buffer first; when vsnprintf reports that n bytes are needed and n
// does not fit, it formats again into a string of n+1 bytes (room for the terminator) and then
// cuts off the terminator. Example: a 700-byte line gives n=700, the string is sized 701, filled,
// then resized to 700. A negative n gives "".
std::string VFormat(const char* format, std::va_list args) {
    char small[512];
    std::va_list again;
    // The first vsnprintf consumes args, so the second pass needs its own copy of the list.
    va_copy(again, args);
    const int n = std::vsnprintf(small, sizeof small, format, args);
    std::string text;
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, again);
        text.resize(static_cast<size_t>(n));
    }
    va_end(again);
    return text;
}

// Lets the compiler check the arguments against the printf-style format.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    std::string text = VFormat(format, args);
    va_end(args);
    return text;
}

} // namespace

// Any open log is closed first, and the file is truncated on open. With buffering off, each fwrite
// reaches the file at once, in the order the mutex grants.
bool POP3LogOpen(const std::string& path) {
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

void POP3LogClose() {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_log) {
        std::fclose(g_log);
        g_log = nullptr;
    }
}

// Writes text as it stands, without formatting, so a caller can emit many already formatted lines
// in one write.
void POP3LogText(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_log && !text.empty())
        std::fwrite(text.data(), 1, text.size(), g_log);
}

void POP3Log(const char* format, ...) {
    std::va_list args;
    va_start(args, format);
    // Formatting happens before the lock is taken, so a long format never holds up other threads.
    const std::string line = VFormat(format, args);
    va_end(args);
    // One write per line, so lines of different threads never interleave.
    std::lock_guard<std::mutex> lock(g_logMutex);
    if (g_log)
        std::fwrite(line.data(), 1, line.size(), g_log);
}

// --- parsing ---------------------------------------------------------------

POP3Command ParsePOP3Command(const std::string& line) {
    // Matching is case-insensitive and against the whole first word of the line.
    static const struct {
        const char* word;
        POP3Command::Verb verb;
    } kWords[] = {
        {"USER", POP3Command::User}, {"PASS", POP3Command::Pass}, {"QUIT", POP3Command::Quit},
        {"NOOP", POP3Command::Noop}, {"STAT", POP3Command::Stat}, {"RSET", POP3Command::Rset},
        {"DELE", POP3Command::Dele}, {"LIST", POP3Command::List}, {"UIDL", POP3Command::Uidl},
        {"RETR", POP3Command::Retr}, {"TOP", POP3Command::Top},
    };
    POP3Command cmd;
    // The verb is everything before the first blank and the argument everything after it, further
    // blanks included. Example: "top 3 10" gives verb Top and arg "3 10"; "RETR" alone gives an
    // empty arg; "RETRX 1" matches no word and leaves cmd as default-constructed, with no
    // argument.
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    for (const auto& w : kWords) {
        // The length test comes first so that a prefix such as "TO" never matches "TOP".
        if (word.size() == std::strlen(w.word) && strncasecmp(word.c_str(), w.word, word.size()) == 0) {
            cmd.verb = w.verb;
            if (blank != std::string::npos)
                cmd.arg = line.substr(blank + 1);
            break;
        }
    }
    return cmd;
}

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The number at text[pos..], skipping blanks; pos moves past it.
int NumberAt(const std::string& text, size_t& pos) {
    while (pos < text.size() && IsBlank(text[pos]))
        ++pos;
    bool negative = false;
    if (pos < text.size() && (text[pos] == '-' || text[pos] == '+')) {
        negative = text[pos] == '-';
        ++pos;
    }
    // Digits are consumed even after the value passes INT_MAX, so pos always ends past the whole
    // number; the value then saturates. Example: "99999999999" gives INT_MAX, " -5" gives -5, and
    // text with no digits gives 0 with pos past any blanks and sign.
    long long value = 0;
    while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') {
        // Multiplying only while value is at most INT_MAX keeps it below INT_MAX*10+9, which fits
        // in long long.
        if (value <= INT_MAX)
            value = value * 10 + (text[pos] - '0');
        ++pos;
    }
    if (value > INT_MAX)
        value = INT_MAX;
    // Negating a value capped at INT_MAX fits in int, so "-99999999999" gives -INT_MAX.
    return static_cast<int>(negative ? -value : value);
}

} // namespace

// Text after the number is ignored: "12abc" reads as 12 and "abc" as 0.
int ParsePOP3Number(const std::string& text) {
    size_t pos = 0;
    return NumberAt(text, pos);
}

// message is the first number; lines is read only after the next blank or tab that follows it, and
// is clamped at 0. Example: "3 10" gives 3 and 10, "3" gives 3 and 0, "3 -2" gives 3 and 0.
void ParseTopArguments(const std::string& arg, int& message, int& lines) {
    size_t pos = 0;
    message = NumberAt(arg, pos);
    lines = 0;
    // The search starts where the first number stopped, so for "3x 10" it finds the blank after
    // "x" and lines becomes 10.
    const size_t blank = arg.find_first_of(" \t", pos);
    if (blank != std::string::npos) {
        size_t at = blank;
        lines = NumberAt(arg, at);
    }
    if (lines < 0)
        lines = 0;
}

// --- message encoding ------------------------------------------------------

namespace {

// Collects the bytes that go on the wire; the same Run template drives it and CountSink.
struct StringSink {
    std::string& out;
    void Bytes(const char* p, size_t n) { out.append(p, n); }
    void Stuff() { out.push_back('.'); }
    void LineEnd() { out.append("\r\n", 2); }
};

// Counts what StringSink would produce, CRLF line ends included, except the dots added by
// stuffing, which add nothing here.
struct CountSink {
    int64_t& octets;
    void Bytes(const char*, size_t n) { octets += static_cast<int64_t>(n); }
    void Stuff() {}
    void LineEnd() { octets += 2; }
};

} // namespace

// Switches to TOP mode: the header passes whole, then at most bodyLines body lines; a negative
// count becomes 0, so only the header and its empty line go out.
void POP3MessageEncoder::LimitToTop(int64_t bodyLines) {
    top_ = true;
    bodyLeft_ = bodyLines < 0 ? 0 : bodyLines;
}

// Called after each line's bytes: emits CRLF and, in TOP mode, finds the end of the header. The
// first empty line ends the header and sets done_ right there when no body line is wanted; each
// later line counts bodyLeft_ down. Example: LimitToTop(2) on "A: x\n\nl1\nl2\nl3\n" emits "A: x",
// the empty line, "l1" and "l2", then stops before "l3".
template <class Sink> void POP3MessageEncoder::LineEnded(Sink& sink) {
    sink.LineEnd();
    const bool empty = !lineHasBytes_;
    lineHasBytes_ = false;
    atLineStart_ = true;
    if (!top_)
        return;
    if (inHeader_) {
        if (empty) {
            inHeader_ = false;
            done_ = bodyLeft_ <= 0;
        }
    } else if (--bodyLeft_ <= 0) {
        done_ = true;
    }
}

// Returns how many input bytes were consumed, fewer than n only once done_ is set. pendingCR_,
// atLineStart_ and lineHasBytes_ carry over between calls, so a file can be fed in pieces of any
// size. Each LF becomes one CRLF, with a CR right before it dropped; any other CR stays a byte of
// the line.
template <class Sink> size_t POP3MessageEncoder::Run(const char* p, size_t n, Sink& sink) {
    if (done_ || n == 0)
        return 0;
    size_t i = 0;
    // A CR held back from the end of the previous piece: when this piece starts with LF, the two
    // form one line end.
    if (pendingCR_) {
        pendingCR_ = false;
        if (p[0] == '\n') {
            i = 1;
            LineEnded(sink);
            if (done_)
                return i;
        } else {
            // A CR inside a line is part of the line's bytes.
            sink.Bytes("\r", 1);
            lineHasBytes_ = true;
        }
    }
    while (i < n) {
        // Stuffing is decided on the first byte of every line, before any of its bytes are
        // written.
        if (atLineStart_) {
            atLineStart_ = false;
            if (p[i] == '.')
                sink.Stuff();
        }
        const char* lf = static_cast<const char*>(std::memchr(p + i, '\n', n - i));
        if (lf) {
            const size_t j = static_cast<size_t>(lf - p);
            size_t end = j;
            // Only the CR directly before the LF is dropped, so "a\r\r\n" keeps one CR in the
            // line.
            if (end > i && p[end - 1] == '\r')
                --end;
            // lineHasBytes_ is set only for nonempty content, so a line of just LF or CRLF is seen
            // as empty and can end the header.
            if (end > i) {
                sink.Bytes(p + i, end - i);
                lineHasBytes_ = true;
            }
            i = j + 1;
            LineEnded(sink);
            if (done_)
                return i;
        } else {
            // No LF is left in this piece: the rest belongs to a line that continues in the next
            // piece.
            size_t end = n;
            if (p[n - 1] == '\r') {
                // Whether it ends the line shows with the next byte.
                --end;
                pendingCR_ = true;
            }
            if (end > i) {
                sink.Bytes(p + i, end - i);
                lineHasBytes_ = true;
            }
            i = n;
        }
    }
    return i;
}

// Closes an unterminated last line with CRLF so that the terminating "." always stands on its own
// line; a file that ends in LF adds nothing. In TOP mode this last line also counts against the
// body lines.
template <class Sink> void POP3MessageEncoder::End(Sink& sink) {
    if (done_)
        return;
    if (pendingCR_) {
        // A CR as the file's last byte ends its last line.
        pendingCR_ = false;
        LineEnded(sink);
    } else if (!atLineStart_) {
        LineEnded(sink);
    }
}

// Appends the encoded bytes of this piece to out; the return value is that of Run.
size_t POP3MessageEncoder::Feed(const char* p, size_t n, std::string& out) {
    StringSink sink{out};
    return Run(p, n, sink);
}

void POP3MessageEncoder::Finish(std::string& out) {
    StringSink sink{out};
    End(sink);
}

// Adds to octets, which the caller must start at 0.
size_t POP3MessageEncoder::Count(const char* p, size_t n, int64_t& octets) {
    CountSink sink{octets};
    return Run(p, n, sink);
}

void POP3MessageEncoder::FinishCount(int64_t& octets) {
    CountSink sink{octets};
    End(sink);
}

namespace {

// Read size for message files; each call allocates its own buffer of this size on the heap.
constexpr size_t kReadPiece = 64 * 1024;

// Opens a message file for reading; only a regular file will do (a FIFO or
// device in a mailbox must never block or feed a conversation).
int OpenMessageFile(const std::string& path, struct stat* st = nullptr) {
    // O_NONBLOCK keeps the open from hanging on a FIFO before the type check; it has no effect on
    // reading a regular file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return -1;
    struct stat local;
    struct stat& s = st ? *st : local;
    if (::fstat(fd, &s) != 0 || !S_ISREG(s.st_mode)) {
        ::close(fd);
        // Gives callers that log errno a value for a file that opened but is not a regular file.
        errno = EINVAL;
        return -1;
    }
    return fd;
}

// read() that survives signals; the count, 0 at the end, -1 on failure.
} // namespace

// Reads fd to its end from its current offset. octets becomes the wire size of the message without
// stuffing dots and without the final ".\r\n". On a read error it returns false and octets holds
// only what was counted so far.
bool CountPOP3FileOctets(int fd, int64_t& octets) {
    octets = 0;
    std::unique_ptr<char[]> buf(new char[kReadPiece]);
    POP3MessageEncoder counter;
    for (;;) {
        const ssize_t got = ReadSome(fd, buf.get(), kReadPiece);
        if (got < 0)
            return false;
        if (got == 0)
            break;
        counter.Count(buf.get(), static_cast<size_t>(got), octets);
    }
    counter.FinishCount(octets);
    return true;
}

// octets is reset first, so a file that cannot be opened reports 0.
bool CountPOP3MessageOctets(const std::string& path, int64_t& octets) {
    octets = 0;
    const int fd = OpenMessageFile(path);
    if (fd < 0)
        return false;
    const bool ok = CountPOP3FileOctets(fd, octets);
    ::close(fd);
    return ok;
}

// Counts bytes held in memory, with the same rules as a file.
int64_t CountPOP3Octets(const std::string& bytes) {
    int64_t octets = 0;
    POP3MessageEncoder counter;
    counter.Count(bytes.data(), bytes.size(), octets);
    counter.FinishCount(octets);
    return octets;
}

// --- maildrop listing ------------------------------------------------------

bool getFileList(const std::string& mailboxDir, std::vector<PopFileEntry>& entries) {
    // The listing comes from the process-wide maildrop cache; which files it holds and their order
    // are decided there.
    return POP3MaildropCache().List(mailboxDir, entries);
}

// --- login -----------------------------------------------------------------

namespace {

// The lengths must match before strncasecmp compares that many bytes, so a prefix never counts as
// equal.
bool EqualsNoCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Values that come from the client or from files pass through here before they reach the log, with
// a limit of 200.
std::string ForLog(const std::string& s) {
    return EscapeForLog(s, 200);
}

// A users-file name that can be one mailbox directory of its own: a "+"
// would make it the directory of a sub-account.
bool IsUsableUserName(const std::string& name) {
    // Also bounded by kMaxPOP3UserName, like sub-account keys.
    return name.size() <= kMaxPOP3UserName && IsPlainFileName(name) && name.find('+') == std::string::npos;
}

// A sub-account key "identity+short" whose two parts are plain names.
bool IsUsableSubAccountKey(const std::string& key) {
    // The identity is everything before the first "+" and the short name everything after it; both
    // must pass the CSubAccounts checks.
    const auto plus = key.find('+');
    return key.size() <= kMaxPOP3UserName && plus != std::string::npos &&
           CSubAccounts::IsValidIdentity(key.substr(0, plus)) &&
           CSubAccounts::IsValidShortName(key.substr(plus + 1));
}

// Unusable: there, but refused; no other form is tried.
enum class UserLookup { Found, Unusable, Missing };

// A sub-account logs in only while its primary user is in the passwords
// file. The store keeps the sub-accounts of a user lost from that file (a
// damaged line, a hand edit) for when the user comes back; until then they
// are refused like the user. A passwords file that cannot be read refuses
// them as it refuses every primary user.
bool HasPrimaryUser(const POP3Config& config, const std::string& key) {
    // The passwords file is read anew on every call.
    CIniBase passwords(config.passINI, kPasswordsFileKind);
    if (CSubAccounts::HasPrimaryUser(key, passwords.ListKeys("Passwords")))
        return true;
    POP3Log("POP: Refused user \"%s\": its primary user is not in the passwords file..\n", ForLog(key).c_str());
    return false;
}

// The user that text names, as isPOPUserLocal takes it.
UserLookup LookUpUser(const POP3Config& config, const std::string& text, std::string& userName,
                      POP3UserSource& source) {
    // The users file is searched first, User0 up to Count-1, without regard to letter case, and
    // the name is returned as stored. Only when no entry matches are the sub-accounts asked, with
    // the text as typed. Example: the file holds "Anna" and the client sends "anna": userName
    // becomes "Anna".
    std::string stored;
    {
        CIniBase users(config.userINI, kUsersFileKind);
        long count = users.ovGetPrivateProfileInt("User", "Count", 0);
        // A damaged count must not make us read millions of missing keys.
        const long keys = static_cast<long>(users.ListKeys("User").size());
        // Example: Count=5000000 with 3 keys under [User] reads only User0 to User2.
        if (count > keys)
            count = keys;
        for (long i = 0; i < count; ++i) {
            std::string entry;
            users.ovGetPrivateProfileString("User", "User" + std::to_string(i), kIniNotFound, entry);
            // Missing or empty keys are skipped, so a gap in the numbering does not end the
            // search.
            if (entry.empty() || entry == kIniNotFound)
                continue;
            if (EqualsNoCase(entry, text)) {
                stored = entry;
                break;
            }
        }
    }
    if (!stored.empty()) {
        // A matching name that cannot be a directory refuses the login outright; the sub-account
        // store is not asked.
        if (!IsUsableUserName(stored)) {
            POP3Log("POP: Refused user \"%s\": not usable as a mailbox name..\n", ForLog(stored).c_str());
            return UserLookup::Unusable;
        }
        userName = stored;
        source = POP3UserSource::UsersFile;
        return UserLookup::Found;
    }

    // The store is read again on every lookup.
    CSubAccounts subs;
    subs.Read();
    if (subs.isValidUser(text)) {
        if (!IsUsableSubAccountKey(text)) {
            POP3Log("POP: Refused user \"%s\": not usable as a mailbox name..\n", ForLog(text).c_str());
            return UserLookup::Unusable;
        }
        if (!HasPrimaryUser(config, text))
            return UserLookup::Unusable;
        userName = text;
        source = POP3UserSource::SubAccount;
        return UserLookup::Found;
    }
    return UserLookup::Missing;
}

} // namespace

// Returns 1 with userName and source set, or 0 with userName empty and source None. Empty text and
// text longer than kMaxPOP3Argument are refused before any file is read.
int isPOPUserLocal(const POP3Config& config, const std::string& text, std::string& userName,
                   POP3UserSource& source) {
    userName.clear();
    source = POP3UserSource::None;
    if (text.empty() || text.size() > kMaxPOP3Argument)
        return 0;
    UserLookup found = LookUpUser(config, text, userName, source);
    // A name typed with Latin-1 letters is stored as Latin-1, but most
    // clients send it as UTF-8.
    std::string latin1;
    // Only a complete miss is retried with the Latin-1 form, and only when the text converts; an
    // Unusable result stays refused.
    if (found == UserLookup::Missing && Latin1FromUtf8(text, latin1))
        found = LookUpUser(config, latin1, userName, source);
    return found == UserLookup::Found ? 1 : 0;
}

// Compares the stored password byte for byte with the one sent, or with its Latin-1 form. A
// users-file user reads its [Passwords] entry under the stored name; a sub-account reads its
// password from the store and must also still have its primary user. A stored password that is
// empty never matches.
int isPOPUserOkay(const POP3Config& config, const std::string& userName, POP3UserSource source,
                  const std::string& password) {
    if (userName.empty() || password.empty() || password.size() > kMaxPOP3Argument)
        return 0;
    std::string stored;
    switch (source) {
    case POP3UserSource::UsersFile: {
        CIniBase passwords(config.passINI, kPasswordsFileKind);
        const std::optional<std::string> entry = passwords.ReadEntry("Passwords", userName.c_str());
        if (!entry)
            return 0;
        stored = *entry;
        break;
    }
    case POP3UserSource::SubAccount: {
        CSubAccounts subs;
        subs.Read();
        if (!subs.Lookup(userName, stored) || !HasPrimaryUser(config, userName))
            return 0;
        break;
    }
    case POP3UserSource::None:
        return 0;
    }
    if (stored.empty())
        return 0;
    // Stored as Latin-1 when it can be, while most clients send UTF-8.
    std::string latin1;
    return stored == password || (Latin1FromUtf8(password, latin1) && stored == latin1) ? 1 : 0;
}

namespace {
// Atomic so that tests can swap the wait while conversations run; null means the real delay of
// kFailedLoginDelayMillis.
std::atomic<void (*)()> g_failedLoginWait{nullptr};

// On the refused conversation's own thread and under no lock, so that no
// other conversation waits with it.
void WaitAfterFailedLogin() {
    if (void (*wait)() = g_failedLoginWait.load())
        wait();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(kFailedLoginDelayMillis));
}
} // namespace

void SetFailedLoginWaitForTesting(void (*wait)()) {
    g_failedLoginWait.store(wait);
}

// Empty when no mail root is configured; the PASS handler treats an empty result as a maildrop
// that cannot be opened.
std::string POP3MailboxDir(const POP3Config& config, const std::string& userName) {
    if (config.mailPath.empty())
        return {};
    return CSubAccounts::GetUserDir(config.mailPath, userName);
}

// --- message transfer ------------------------------------------------------

namespace {

// Replies collect here and go out in large sends, so that a long listing or
// a big message never costs a system call per line.
class ReplyWriter {
public:
    // Threshold of FlushIfFull; Scan uses it as the size of its log blocks too.
    static constexpr size_t kFlushAt = 128 * 1024;

    explicit ReplyWriter(int sock) : sock_(sock) {}

    std::string& Buffer() { return buf_; }
    void Add(const std::string& text) { buf_ += text; }

    // 0, or the error number of the failed send (the rest is dropped).
    int Flush() {
        size_t done = 0;
        int err = 0;
        // send may take only part of the buffer, so it loops; MSG_NOSIGNAL turns a closed peer
        // into an EPIPE error instead of a SIGPIPE.
        while (done < buf_.size()) {
            const ssize_t sent = ::send(sock_, buf_.data() + done, buf_.size() - done, MSG_NOSIGNAL);
            if (sent < 0) {
                if (errno == EINTR)
                    continue;
                err = errno;
                break;
            }
            done += static_cast<size_t>(sent);
        }
        // The buffer is cleared on failure too; callers end the conversation on a nonzero result.
        buf_.clear();
        return err;
    }
    // Below the threshold nothing is sent and 0 is returned.
    int FlushIfFull() { return buf_.size() >= kFlushAt ? Flush() : 0; }

private:
    int sock_;
    std::string buf_;
};

// RETR and TOP: the message streamed from its file through the reply
// buffer, never held whole.
POP3Sent SendMessageFile(int sock, const std::string& path, bool top, int lines) {
    // The "+OK" line is buffered, then the encoded pieces, with a send each time the buffer passes
    // kFlushAt, then the encoder's last line end and ".\r\n". NotOpened means nothing was sent and
    // the caller replies -ERR. After a read error, what was buffered is sent without the
    // terminator and ReadFailed returned, and the caller must end the conversation.
    const int fd = OpenMessageFile(path);
    if (fd < 0) {
        POP3Log("POP: Cannot open %s (%d)..\n", ForLog(path).c_str(), errno);
        return POP3Sent::NotOpened;
    }
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
    ReplyWriter out(sock);
    POP3Log(top ? "POP: Sending +OK to start (TOP) mail for remote on socket [%d]..\n"
                : "POP: Sending +OK to start mail for remote on socket [%d]..\n",
            sock);
    out.Add("+OK mail data follows.\r\n");
    // Without a "/", rfind gives npos and npos+1 wraps to 0, so the whole path is used:
    // "/m/u/A.Mail" gives "A.Mail", "A.Mail" stays "A.Mail".
    const std::string name = path.substr(path.rfind('/') + 1);
    POP3Log("POP: Sending mail data [%s] to remote on socket [%d]..\n", ForLog(name).c_str(), sock);

    POP3MessageEncoder encoder;
    if (top)
        encoder.LimitToTop(lines);
    std::unique_ptr<char[]> buf(new char[kReadPiece]);
    int err = 0;
    // In TOP mode the loop ends as soon as the encoder is done, so the rest of the file is never
    // read.
    while (!encoder.Done()) {
        const ssize_t got = ReadSome(fd, buf.get(), kReadPiece);
        if (got < 0) {
            POP3Log("POP: Error reading %s (%d), no end of data sent on socket [%d]..\n",
                    ForLog(path).c_str(), errno, sock);
            ::close(fd);
            out.Flush();
            return POP3Sent::ReadFailed;
        }
        if (got == 0)
            break;
        encoder.Feed(buf.get(), static_cast<size_t>(got), out.Buffer());
        // A failed send ends the loop; the file is then closed and no terminator is tried.
        if ((err = out.FlushIfFull()) != 0)
            break;
    }
    ::close(fd);
    if (err == 0) {
        encoder.Finish(out.Buffer());
        out.Add(".\r\n");
        err = out.Flush();
    }
    if (top)
        POP3Log("POP: EOD sent to remote on socket [%d]..\n", sock);
    else
        POP3Log("POP: EOD sent to remote on socket [%d], sendTCP() RC=%d..\n", sock, err);
    if (err != 0) {
        POP3Log("POP: Error sending to socket [%d] (%d)..\n", sock, err);
        return POP3Sent::SendFailed;
    }
    return POP3Sent::Whole;
}

} // namespace

POP3Sent sendMailTCP(int sock, const std::string& path) {
    return SendMessageFile(sock, path, false, 0);
}

// A negative lines becomes 0 in LimitToTop.
POP3Sent sendTOPMailTCP(int sock, const std::string& path, int lines) {
    return SendMessageFile(sock, path, true, lines);
}

// --- conversation ----------------------------------------------------------

namespace {

// One per connection, living on the connection's thread. config_ is a reference, so the POP3Config
// given to RunPOP3Conversation must outlive the conversation. listing_ is built on first need and
// kept while it is nonempty, so message numbers stay fixed for the session.
class Conversation {
public:
    // The reader never holds more than kMaxPOP3CommandLine bytes of one command line.
    Conversation(int sock, const POP3Config& config)
        : sock_(sock), config_(config), reader_(std::make_unique<LineReader>(sock, kMaxPOP3CommandLine)),
          out_(sock) {}

    // Greets, then handles lines until Handle returns false (QUIT or a failed send) or the reader
    // reports close or error; an overlong line gets an error reply and the conversation goes on.
    void Run() {
        POP3Log("POP: Sending 'service ready' to receiver on socket [%d]..\n", sock_);
        if (!Reply(
                Format("+OK %s Orvel Pop3 %s POP3 service ready\r\n", config_.domain.c_str(), kVersionText)))
            return;
        std::string line;
        for (;;) {
            switch (reader_->ReadLine(line)) {
            case LineReader::Result::Line:
                if (!Handle(line))
                    return;
                break;
            case LineReader::Result::TooLong:
                POP3Log("POP: (State=%d) on socket [%d] command line longer than %zu bytes, skipped..\n",
                        state_, sock_, kMaxPOP3CommandLine);
                if (!Reply("-ERR Command line too long.\r\n"))
                    return;
                break;
            case LineReader::Result::Closed:
                POP3Log("POP: Error receiving response, 0 length reply on socket [%d]..\n", sock_);
                return;
            case LineReader::Result::Error:
                POP3Log("POP: Error waiting for response (%d) on socket [%d]..\n", reader_->LastError(),
                        sock_);
                return;
            }
        }
    }

private:
    // Sends what is buffered plus text; false when the connection failed.
    bool Reply(const std::string& text) {
        out_.Add(text);
        const int err = out_.Flush();
        if (err != 0)
            POP3Log("POP: Error sending to socket [%d] (%d)..\n", sock_, err);
        return err == 0;
    }

    // A command as it may stand in the log: never a password, and of an
    // unknown command only its word, as it may carry credentials (AUTH).
    static std::string LogText(const std::string& line, const POP3Command& cmd) {
        // The logged word is capped at 40 bytes. Example: "PASS secret" is logged as "PASS ...",
        // an unknown "AUTH PLAIN x" as "AUTH ...". Since only four letters are compared, "PASSWORD
        // x" is logged as its word alone too.
        const std::string word = line.substr(0, line.find(' '));
        if (cmd.verb == POP3Command::Unknown || strncasecmp(word.c_str(), "PASS", 4) == 0)
            return ForLog(word.substr(0, 40)) + (word.size() < line.size() ? " ..." : "");
        return ForLog(line);
    }

    void LogGot(const std::string& line, const POP3Command& cmd) {
        POP3Log("POP: (State=%d) on socket [%d] Got %s\r\n", state_, sock_, LogText(line, cmd).c_str());
    }

    // In state 2 every command is logged here; in state 1 each branch logs for itself, so a PASS
    // argument never reaches the log. QUIT and NOOP are taken in either state.
    bool Handle(const std::string& line) {
        const POP3Command cmd = ParsePOP3Command(line);
        if (state_ == 2)
            LogGot(line, cmd);
        switch (cmd.verb) {
        case POP3Command::Quit:
            return Quit();
        case POP3Command::Noop:
            POP3Log("POP: (State=%d) on socket [%d] Got NOOP\n", state_, sock_);
            return Reply("+OK\r\n");
        default:
            break;
        }
        if (state_ == 1)
            return Authorization(line, cmd);
        return Transaction(line, cmd);
    }

    // Update runs only in state 2 with a listing, since a session that never listed has nothing
    // marked. Always returns false, so Run ends after the goodbye, whose send result does not
    // matter; the reply is -ERR when some marked files remain.
    bool Quit() {
        int undeletable = 0;
        if (state_ == 2 && !listing_.empty())
            undeletable = Update();
        POP3Log("POP: (State=%d) on socket [%d] Got QUIT\n", state_, sock_);
        if (undeletable > 0)
            Reply(Format("-ERR %s POP3 service closing, %d deleted message%s not removed (%d msgs left).\r\n",
                         config_.domain.c_str(), undeletable, undeletable == 1 ? "" : "s", left_));
        else
            Reply(Format("+OK %s POP3 service closing (%d msgs left), thank you.\r\n", config_.domain.c_str(),
                         left_));
        return false;
    }

    // USER is refused while a user is pending; only a failed PASS clears it and asks for USER
    // again, while a refused USER leaves the way open for another.
    bool Authorization(const std::string& line, const POP3Command& cmd) {
        switch (cmd.verb) {
        case POP3Command::User: {
            LogGot(line, cmd);
            if (!user_.empty()) {
                POP3Log("POP: sent ERR to USER on socket [%d]..\n", sock_);
                return Reply("-ERR Command invalid in this state.\r\n");
            }
            std::string name;
            POP3UserSource source;
            // cmd.arg is taken as it stands, blanks after the first included.
            if (!isPOPUserLocal(config_, cmd.arg, name, source)) {
                POP3Log("POP: sent ERR to USER on socket [%d]..\n", sock_);
                return Reply("-ERR No such user here.\r\n");
            }
            user_ = name;
            source_ = source;
            POP3Log("POP: sent OK to USER %s on socket [%d]..\n", ForLog(user_).c_str(), sock_);
            // The reply names the user as stored, which may differ in case from what was typed.
            return Reply(Format("+OK Username %s accepted, send PASS.\r\n", user_.c_str()));
        }
        case POP3Command::Pass: {
            POP3Log("POP: (State=%d) on socket [%d] Got PASS\n", state_, sock_);
            if (user_.empty()) {
                POP3Log("POP: sent ERR to PASS on socket [%d]..\n", sock_);
                return Reply("-ERR Must send USER first.\r\n");
            }
            if (!isPOPUserOkay(config_, user_, source_, cmd.arg)) {
                // The delay comes before the reply, so the client waits the full time before it
                // can try again.
                WaitAfterFailedLogin();
                POP3Log("POP: sent ERR to PASS on socket [%d]..\n", sock_);
                user_.clear();
                source_ = POP3UserSource::None;
                return Reply("-ERR PASS not valid for USER.\r\n");
            }
            mailbox_ = POP3MailboxDir(config_, user_);
            if (mailbox_.empty()) {
                POP3Log("POP: No mailbox directory for %s below \"%s\", sent ERR to PASS on socket [%d]..\n",
                        ForLog(user_).c_str(), ForLog(config_.mailPath).c_str(), sock_);
                const std::string reply = Format("-ERR maildrop %s cannot be opened.\r\n", user_.c_str());
                user_.clear();
                source_ = POP3UserSource::None;
                return Reply(reply);
            }
            POP3Log("POP: sent OK to PASS on socket [%d]..\n", sock_);
            if (!Reply(Format("+OK maildrop %s accepted.\r\n", user_.c_str())))
                return false;
            // The state changes only after the "+OK" reached the client.
            state_ = 2;
            // Called on this thread after the state change, so the next command is read only once
            // it returns.
            CTransparent().FetchMail();
            return true;
        }
        default:
            LogGot(line, cmd);
            return Reply("-ERR Command invalid in this state.\r\n");
        }
    }

    // Builds the listing when there is none (an empty maildrop is looked at
    // again every time).
    void EnsureListing() {
        if (!listing_.empty())
            return;
        POP3Log("POP: Collecting file list from %s*.Mail..\n", ForLog(mailbox_).c_str());
        // A failure is only logged; the commands then work on whatever listing_ holds.
        if (!getFileList(mailbox_, listing_))
            POP3Log("POP: Cannot read the mailbox %s (%d)..\n", ForLog(mailbox_).c_str(), errno);
    }

    // Sizes are computed lazily, once per entry, by reading the file through the encoder; a
    // negative octets marks an entry not yet sized. A file that cannot be read reports its length
    // instead, so STAT and LIST still answer, and the cached value keeps them agreeing for the
    // session.
    int64_t Octets(PopFileEntry& e) {
        if (e.octets < 0) {
            int64_t octets = 0;
            if (CountPOP3MessageOctets(mailbox_ + e.name, octets)) {
                e.octets = octets;
            } else {
                POP3Log("POP: Cannot read %s%s to size it (%d)..\n", ForLog(mailbox_).c_str(),
                        ForLog(e.name).c_str(), errno);
                e.octets = e.length;
            }
        }
        return e.octets;
    }

    // Drops the last five bytes, the ".Mail" of the listed names: "X.Mail" gives "X".
    static std::string UniqueId(const std::string& name) { return name.substr(0, name.size() - 5); }

    // The entry of message n, or null after sending the error reply.
    PopFileEntry* Message(int n, const char* logFormat, bool& ok) {
        ok = true;
        if (n < 1 || static_cast<size_t>(n) > listing_.size()) {
            const std::string reply = Format("-ERR message %d does not exist.\r\n", n);
            POP3Log(logFormat, sock_, reply.c_str());
            ok = Reply(reply);
            return nullptr;
        }
        return &listing_[static_cast<size_t>(n) - 1];
    }

    // logFormat takes the socket, then the reply, whose CRLF also ends the log line.
    bool ResultReply(const char* logFormat, const std::string& reply) {
        POP3Log(logFormat, sock_, reply.c_str());
        return Reply(reply);
    }

    bool Transaction(const std::string& line, const POP3Command& cmd) {
        bool ok = true;
        switch (cmd.verb) {
        // Counts only unmarked messages and sums their encoded sizes; the first STAT reads every
        // file that has not been sized yet.
        case POP3Command::Stat: {
            EnsureListing();
            int count = 0;
            int64_t total = 0;
            for (PopFileEntry& e : listing_) {
                if (!e.deleted) {
                    ++count;
                    total += Octets(e);
                }
            }
            return ResultReply("POP: STAT result on socket[%d]=%s",
                               Format("+OK %d %lld\r\n", count, static_cast<long long>(total)));
        }
        // Unmarks everything; the count reported is the whole listing.
        case POP3Command::Rset: {
            EnsureListing();
            for (PopFileEntry& e : listing_)
                e.deleted = false;
            const int count = static_cast<int>(listing_.size());
            return ResultReply("POP: RSET result on socket[%d]=%s",
                               Format("+OK maildrop has %d message%s.\r\n", count, count == 1 ? "" : "s"));
        }
        // Only marks the message; the file is removed by Update on QUIT. Marking the same number
        // twice is an error, not a second success.
        case POP3Command::Dele: {
            EnsureListing();
            const int n = ParsePOP3Number(cmd.arg);
            static const char* kLog = "POP: DELE result on socket [%d]=%s";
            PopFileEntry* e = Message(n, kLog, ok);
            if (!e)
                return ok;
            if (e->deleted)
                return ResultReply(kLog, Format("-ERR message %d already deleted.\r\n", n));
            e->deleted = true;
            return ResultReply(kLog, Format("+OK message %d deleted.\r\n", n));
        }
        case POP3Command::List:
        case POP3Command::Uidl:
            return Scan(cmd);
        case POP3Command::Retr:
        case POP3Command::Top: {
            EnsureListing();
            const bool top = cmd.verb == POP3Command::Top;
            int n = 0;
            int lines = 0;
            if (top)
                ParseTopArguments(cmd.arg, n, lines);
            else
                n = ParsePOP3Number(cmd.arg);
            const char* kLog =
                top ? "POP: TOP result on socket [%d]=%s" : "POP: RETR result on socket [%d]=%s";
            PopFileEntry* e = Message(n, kLog, ok);
            if (!e)
                return ok;
            if (e->deleted)
                return ResultReply(kLog, Format("-ERR message %d deleted.\r\n", n));
            const std::string path = mailbox_ + e->name;
            // Pending replies must reach the socket before SendMessageFile writes to it through
            // its own buffer, or the bytes would go out of order; a failed flush ends the
            // conversation.
            const int flushed = out_.Flush();
            if (flushed != 0)
                return false;
            // A read or send failure partway through ends the conversation, since the client
            // cannot tell where the partial data stops.
            switch (top ? sendTOPMailTCP(sock_, path, lines) : sendMailTCP(sock_, path)) {
            case POP3Sent::Whole:
                return true;
            case POP3Sent::NotOpened:
                return ResultReply(kLog, Format("-ERR message %d cannot be read.\r\n", n));
            case POP3Sent::ReadFailed:
            case POP3Sent::SendFailed:
                break;
            }
            return false;
        }
        default:
            LogGot(line, cmd);
            return Reply("-ERR Invalid Command.\r\n");
        }
    }

    // With a nonzero argument, one "+OK n value" line; otherwise a multi-line listing that skips
    // marked messages but keeps their numbers. Example: of 3 messages with 2 marked, only lines "1
    // ..." and "3 ..." appear. LIST gives sizes, UIDL the name without ".Mail"; "-1" is nonzero
    // and gets the error of Message.
    bool Scan(const POP3Command& cmd) {
        EnsureListing();
        const bool list = cmd.verb == POP3Command::List;
        const char* kLog = list ? "POP: LIST result on socket [%d]=%s" : "POP: UIDL result on socket [%d]=%s";
        auto lineOf = [&](int n, PopFileEntry& e) {
            return list ? Format("%d %lld\r\n", n, static_cast<long long>(Octets(e)))
                        : Format("%d %s\r\n", n, UniqueId(e.name).c_str());
        };
        // A number that reads as 0 (none, "0", or no digits at all) asks for
        // the whole listing, as an absent argument does.
        const int n = ParsePOP3Number(cmd.arg);
        if (n != 0) {
            bool ok = true;
            PopFileEntry* e = Message(n, kLog, ok);
            if (!e)
                return ok;
            if (e->deleted)
                return ResultReply(kLog, Format("-ERR message %d is deleted.\r\n", n));
            return ResultReply(kLog, "+OK " + lineOf(n, *e));
        }
        // Only an empty UIDL listing gets its own head line; LIST always says "scan listing
        // follows".
        const std::string head =
            !list && listing_.empty() ? "+OK empty scan list.\r\n" : "+OK scan listing follows.\r\n";
        // The log lines go out in blocks too: a listing of thousands of
        // messages must not cost a write per line.
        std::string log = Format(kLog, sock_, head.c_str());
        out_.Add(head);
        for (size_t i = 0; i < listing_.size(); ++i) {
            if (listing_[i].deleted)
                continue;
            const std::string entry = lineOf(static_cast<int>(i) + 1, listing_[i]);
            log += Format(kLog, sock_, entry.c_str());
            out_.Add(entry);
            // The log text is written whenever it reaches kFlushAt, apart from when the reply
            // buffer is sent.
            if (log.size() >= ReplyWriter::kFlushAt) {
                POP3LogText(log);
                log.clear();
            }
            // On a failed send the collected log text is still written before the conversation
            // ends.
            if (const int err = out_.FlushIfFull()) {
                POP3LogText(log);
                POP3Log("POP: Error sending to socket [%d] (%d)..\n", sock_, err);
                return false;
            }
        }
        log += Format(kLog, sock_, ".\r\n");
        POP3LogText(log);
        // Sends what is left of the listing together with the terminator.
        return Reply(".\r\n");
    }

    // QUIT in the TRANSACTION state: removes the marked messages. Returns
    // how many marked messages are still there.
    int Update() {
        POP3Log("POP: Entering UPDATE state..\n");
        // left counts unmarked messages plus marked ones that could not be removed; a file already
        // gone counts as removed. Example: 5 messages, 3 marked, one unlink fails with EACCES:
        // left is 3, undeletable 1, and QUIT answers -ERR.
        int left = 0;
        int undeletable = 0;
        bool anyMarked = false;
        bool anyRemoved = false;
        for (const PopFileEntry& e : listing_) {
            if (!e.deleted) {
                ++left;
                continue;
            }
            anyMarked = true;
            const std::string path = mailbox_ + e.name;
            POP3Log("POP: deleting %s..\n", ForLog(path).c_str());
            if (::unlink(path.c_str()) == 0) {
                anyRemoved = true;
            } else if (errno == ENOENT) {
                // Another conversation of this user, or the mailbox explorer,
                // removed it first: what the client asked for holds.
                POP3Log("POP: %s was already gone..\n", ForLog(path).c_str());
            } else {
                POP3Log("POP: Error deleting: %s (%d)..\n", ForLog(path).c_str(), errno);
                ++left;
                ++undeletable;
            }
        }
        if (!anyMarked)
            POP3Log("POP: Nothing to delete.. :-)\n");
        if (anyRemoved) {
            // The removals should outlive a crash, or the client would be
            // offered mail it has already taken.
            const int dfd = ::open(mailbox_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (dfd >= 0) {
                ::fsync(dfd);
                ::close(dfd);
            }
        }
        POP3Log("POP: Leaving UPDATE state..\n");
        // After this QUIT ends the conversation, so no command is handled in state 3.
        state_ = 3;
        left_ = left;
        return undeletable;
    }

    int sock_;
    // Must outlive the conversation; doPOP keeps the table in a local for the whole run.
    const POP3Config& config_;
    std::unique_ptr<LineReader> reader_;
    ReplyWriter out_;
    // 1 before login, 2 after an accepted PASS, 3 after Update.
    int state_ = 1;
    std::string user_;
    POP3UserSource source_ = POP3UserSource::None;
    std::string mailbox_; // ends with "/"
    // Filled lazily by EnsureListing; deleted flags and sizes live in its entries.
    std::vector<PopFileEntry> listing_;
    // Reported in the QUIT reply; stays 0 when no Update ran.
    int left_ = 0;
};

} // namespace

// Runs to the end of the conversation on the caller's thread; the socket is left open for the
// caller.
void RunPOP3Conversation(int sock, const POP3Config& config) {
    Conversation conversation(sock, config);
    conversation.Run();
}

// Takes ownership of cell, a new-allocated int that holds the socket, and deletes it at the end
// after closing the connection with stopTCP; a null cell returns at once. The configuration is
// copied into a local so the conversation's reference stays valid throughout.
void doPOP(int* cell) {
    if (!cell)
        return;
    const int sock = *cell;
    const POP3Config config = CurrentPOP3Config();
    RunPOP3Conversation(sock, config);
    POP3Log("POP: Closing connection on socket [%d]..\n", sock);
    stopTCP(sock);
    POP3Log("POP: Exiting thread for socket [%d]..\n", sock);
    delete cell;
}
