/*
 * Decides whether a queued outgoing mail may be sent: SizeFilter returns true to send it, or false
 * after it has replaced a mail at or over the outgoing cutoff with a rejection notice in the
 * sender's local spool. The notice is built in the temporary directory from the original's
 * headers, an explanation and the whole original with LF line ends, and is then copied into a
 * mailbox chosen through the IRejectionMailboxes calls. CSpoolMailboxes is the default
 * implementation of those calls, reading the sub-account store, the users file and the alias file.
 * Whenever the notice cannot be written or delivered, the mail is sent anyway rather than lost.
 */
#include "session/OutFilter.h"

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <random>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>

#include "common/DurableFile.h"
#include "common/IniBase.h"
#include "common/Init.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "common/SafeName.h"
#include "common/SubAccounts.h"

namespace {

// Clock override for tests; null means the system clock is used.
std::atomic<time_t (*)()> g_clock{nullptr};
// Shared by all threads, so two notices named in the same second still differ in their last field.
std::atomic<unsigned> g_noticeCounter{0};

time_t Now() {
    time_t (*clock)() = g_clock.load();
    return clock ? clock() : std::time(nullptr);
}

wxString ForLog(const std::string& text) {
    return FromBytes(EscapeForLog(text));
}

bool FileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::string NamePart(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A notice file name "<dir>%08X%03X%06X.Mail": time, a random middle value,
// the process-wide counter.
std::string MakeNoticeName(const std::string& dir) {
    // One generator per thread, seeded once, so no lock is needed around random().
    thread_local std::mt19937 random{std::random_device{}()};
    const unsigned counter = ++g_noticeCounter;
    // Masked to 31 bits; %03X is only a minimum width, so this field takes three to eight digits.
    // Example: time 0x65000000, middle 0x1A2B, counter 5 give "650000001A2B000005.Mail".
    const unsigned middle = static_cast<unsigned>(random() & 0x7FFFFFFF);
    char name[64];
    std::snprintf(name, sizeof name, "%08llX%03X%06X.Mail", static_cast<unsigned long long>(Now()), middle,
                  counter);
    return dir + name;
}

// Every line of the file, each ended by LF whatever its own line end (LF,
// CR LF or CR), the last one too.
bool CopyLinesAsLF(int fd, DurableFileWriter& out) {
    // Reads in 64 KiB chunks; pendingCR carries a trailing CR into the next chunk, so a CR LF
    // split between two reads still becomes one LF.
    char in[65536];
    std::string buf;
    bool pendingCR = false;
    // Starts as LF so an empty file gets no added line end.
    char last = '\n';
    for (;;) {
        const ssize_t n = ::read(fd, in, sizeof in);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (n == 0)
            break;
        buf.clear();
        for (ssize_t i = 0; i < n; ++i) {
            const char c = in[i];
            if (pendingCR) {
                pendingCR = false;
                buf += '\n';
                if (c == '\n')
                    continue;
            }
            if (c == '\r')
                pendingCR = true;
            else
                buf += c;
        }
        if (!buf.empty())
            last = buf.back();
        if (!out.Write(buf))
            return false;
    }
    // A pending CR has not produced its LF yet; a last character other than LF means the file had
    // no final line end. Example: "a\r\nb\r" becomes "a\nb\n".
    if (pendingCR || last != '\n')
        return out.Write("\n", 1);
    return true;
}

// The size is truncated to whole Kb: 1500000 bytes show as 1464 Kb.
std::string ExplanationText(const std::string& cutoff, int64_t length, const std::string& appName) {
    std::string text = "\n\n";
    text += "The following message has been rejected by the server because it exceeds the maximum allowed "
            "size limit for outgoing e-mail.\n\n";
    text += "Your current filter cutoff size is set to " + cutoff + " Kb and your e-mail is " +
            std::to_string(length / 1024) + " Kb";
    text += "\n";
    text += "You have two options should you want to send this e-mail\n";
    text += "a) Change the out going filter cutoff size using the Filter->Configure in the " + appName +
            " menu and then resend the original e-mail.\n";
    text += "or\n";
    text += "b) readdress and send the original e-mail appending '+bigmail' to the user name portion of the "
            "email address\n";
    text += "e.g. johndoe+bigmail@example.com.";
    text += "\n\n";
    text += "See attachment for original e-mail content. Please refer to the help file for details.";
    text += "\n\n\n";
    text += "------ Original Message Header ------\n\n";
    return text;
}

// The local user named by a notice's "From: " line, before the user checks.
std::string SenderCandidate(const std::string& fromLine, const std::string& identity) {
    const size_t at = fromLine.find('@');
    if (at == std::string::npos)
        return identity;
    const std::string left = fromLine.substr(0, at);
    const size_t lt = left.rfind('<');
    if (lt != std::string::npos)
        return left.substr(lt + 1);
    const size_t blank = left.rfind(' ');
    return blank == std::string::npos ? left : left.substr(blank + 1);
}

} // namespace

bool CSpoolMailboxes::isSubAccount(const std::string& key) {
    // Reads the sub-account store afresh on every call.
    CSubAccounts store;
    store.Read();
    return store.isValidUser(key);
}

bool CSpoolMailboxes::isValidUserName(const std::string& name) {
    CInit init;
    const std::string users = init.GetUsersFile();
    // A missing users file means no user name is valid.
    if (!FileExists(users))
        return false;
    CIniBase file(users, kUsersFileKind);
    const int count = file.ovGetPrivateProfileInt("User", "Count", 0);
    // Exact match against the entries User0 to User<Count-1>; a Count of zero or less matches
    // nothing.
    for (int i = 0; i < count; ++i) {
        std::string entry;
        file.ovGetPrivateProfileString("User", "User" + std::to_string(i), kIniNotFound, entry);
        if (entry == name)
            return true;
    }
    return false;
}

std::string CSpoolMailboxes::GetAliasName(const std::string& name) {
    CInit init;
    const std::string path = init.GetSpoolPath() + SpoolEntryName(init, "Agent", "Alias");
    // Empty when the alias file is missing or has no entry for the name.
    if (!FileExists(path))
        return {};
    CIniBase aliases(path, kAliasFileKind);
    char buf[255];
    const size_t n = aliases.ovGetPrivateProfileString("Alias", name.c_str(), "", buf, sizeof buf);
    // Only the returned count of characters is kept, not the whole buffer.
    return std::string(buf, n);
}

bool CSpoolMailboxes::CopyToUserSpool(const std::string& user, const std::string& path) {
    std::string dir;
    {
        CInit init;
        dir = CSubAccounts::GetUserDir(init.GetSpoolPath(), user);
    }
    // An empty directory means the user has no spool to copy into.
    if (dir.empty())
        return false;
    // The copy keeps the notice's own file name inside the user's directory.
    const std::string target = dir + NamePart(path);
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        wxLogError("Cannot read %s: %s", ForLog(path), wxString(std::strerror(errno)));
        return false;
    }
    DurableFileWriter out;
    bool ok = out.Open(target, 0644, true);
    char buf[65536];
    while (ok) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ok = false;
        if (n <= 0)
            break;
        ok = out.Write(buf, static_cast<size_t>(n));
    }
    // close may change errno, so the read error is saved and restored for the message below.
    const int readErrno = errno;
    ::close(fd);
    errno = readErrno;
    if (!ok || !out.Commit()) {
        wxLogError("Cannot write %s: %s", ForLog(target), wxString(std::strerror(errno)));
        return false;
    }
    return true;
}

// The default constructor owns its CSpoolMailboxes; the other constructor borrows the caller's
// object, which must outlive this filter.
COutFilter::COutFilter() : own_(std::make_unique<CSpoolMailboxes>()), mailboxes_(own_.get()) {}

COutFilter::COutFilter(IRejectionMailboxes& mailboxes) : mailboxes_(&mailboxes) {}

COutFilter::~COutFilter() = default;

void COutFilter::SetClockForTesting(time_t (*clock)()) {
    g_clock.store(clock);
}

// Parses like atoi in Kb: leading blanks, one sign, then digits up to the first non-digit; an
// empty or non-numeric text gives 0. Example: "20 Kb" gives 20480.
int64_t COutFilter::CutoffBytes(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i])))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    // Far beyond any file size: saturate instead of overflowing.
    constexpr int64_t kMaxKb = std::numeric_limits<int64_t>::max() / 1024;
    int64_t kb = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        kb = kb > (kMaxKb - (text[i] - '0')) / 10 ? kMaxKb : kb * 10 + (text[i] - '0');
    return (negative ? -kb : kb) * 1024;
}

// -1 when the file cannot be opened or stat'ed.
int64_t COutFilter::QueuedFileLength(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat st;
    const int64_t length = ::fstat(fd, &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
    ::close(fd);
    return length;
}

bool COutFilter::SizeFilter(const wxString& wxPath) {
    const std::string path = ToBytes(wxPath);
    const int64_t length = QueuedFileLength(path);
    std::string cutoff, identity, domain, appName;
    {
        CRegistry reg;
        cutoff = reg.outcutoffsize;
        identity = reg.username;
        domain = reg.domain;
        appName = reg.AppName;
    }
    // A file that cannot be opened has length -1, which is below any cutoff of zero or more, so it
    // is sent.
    if (length < CutoffBytes(cutoff))
        return true;

    std::string recipients = GetHdrItem("Forward-Path: ", path);
    // Without an envelope the To and Cc headers are joined; an empty Cc leaves a trailing comma,
    // which the search below ignores.
    if (recipients.empty()) // mail the program wrote itself has no envelope
        recipients = GetTo(path) + "," + GetHdrItem("Cc: ", path);
    // A "+bigmail" address among the recipients sends the mail at any size.
    if (recipients.find("+bigmail@") != std::string::npos)
        return true;

    // The original stays open across all naming attempts; each attempt rewinds it before copying.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        wxLogWarning("Cannot read the queued mail %s: %s", ForLog(path), wxString(std::strerror(errno)));
        return true;
    }

    const std::string date = GetDate(path);
    const std::string from = GetFrom(path);
    const std::string to = GetTo(path);
    const std::string subject = GetSubject(path);
    std::string boundary;
    const std::string contentType = GetContentType(path, boundary);
    // The suffix keeps the report's boundary distinct from the original's own boundary, which the
    // embedded copy still uses.
    const std::string b = boundary + kBoundarySuffix;
    const std::string fromLine = "From: " + from;

    std::string tmpDir;
    {
        CInit init;
        tmpDir = init.GetTmpPath();
    }
    std::string notice;
    bool written = false;
    // Up to ten names are tried; only a Commit failing with EEXIST moves on to a fresh name, and
    // any other failure stops at once.
    for (int attempt = 0; attempt < 10 && !written; ++attempt) {
        notice = MakeNoticeName(tmpDir);
        std::string stem = NamePart(notice);
        // The name without ".Mail" becomes the local part of the notice's Message-ID.
        stem.erase(stem.rfind('.'));

        std::string head;
        head += "Date: " + date + "\n";
        head += fromLine + "\n";
        head += "To: " + from + "\n";
        head += "Subject: Rejected - " + subject + "\n";
        head += "Message-ID: <" + stem + "@" + domain + ">\n";
        // The MIME header block is added only when the original has a Content-Type; the boundary
        // lines below are written in either case.
        if (!contentType.empty()) {
            head += "MIME-Version: 1.0\n";
            head += "Content-Type: multipart/report; report-type=delivery-status;\n";
            head += "\tboundary=\"" + b + "\"\n";
            head += "\n";
            head += "This is a MIME-encapsulated message.\n";
        }
        head += "\n\n";
        head += "--" + b + "\n";
        head += "Content-Description: Notification\n";
        head += "Content-Type: text/plain\n";
        head += "\n";
        head += ExplanationText(cutoff, length, appName) + "\n";
        head += "Date: " + date + "\n";
        head += "To: " + to + "\n";
        head += "Subject: Rejected - " + subject + "\n";
        head += "\n";
        head += "--" + b + "\n";
        head += "Content-Description: Undelivered Message\n";
        head += "Content-Type: message/rfc822\n";
        head += "\n";
        // The closing boundary follows the copied original, which always ends in LF.
        const std::string tail = "\n--" + b + "--\n\n";

        DurableFileWriter out;
        if (!out.Open(notice, 0644, true)) {
            wxLogWarning("Cannot write the rejection notice %s: %s", ForLog(notice),
                         wxString(std::strerror(errno)));
            break;
        }
        if (::lseek(fd, 0, SEEK_SET) != 0 || !out.Write(head) || !CopyLinesAsLF(fd, out) ||
            !out.Write(tail)) {
            wxLogWarning("Cannot write the rejection notice %s: %s", ForLog(notice),
                         wxString(std::strerror(errno)));
            break;
        }
        if (out.Commit()) {
            written = true;
        } else if (errno != EEXIST) {
            wxLogWarning("Cannot write the rejection notice %s: %s", ForLog(notice),
                         wxString(std::strerror(errno)));
            break;
        }
    }
    ::close(fd);
    // With no notice on disk, returning true sends the oversized mail.
    if (!written)
        return true; // the oversized mail goes out rather than be lost

    std::string user = SenderCandidate(fromLine, identity);
    const auto isLocal = [this](const std::string& name) {
        return mailboxes_->isSubAccount(name) || mailboxes_->isValidUserName(name);
    };
    // A sender who is neither a sub-account nor a user is replaced by its alias when that alias is
    // local, or else by the configured identity.
    if (!isLocal(user)) {
        // An alias counts only when it leads to a user or sub-account: a
        // mailbox named after any other target is read by nobody.
        const std::string alias = mailboxes_->GetAliasName(user);
        user = !alias.empty() && isLocal(alias) ? alias : identity;
    }
    // When delivery fails, the notice in the temporary directory is removed and the mail goes out.
    if (!mailboxes_->CopyToUserSpool(user, notice)) {
        wxLogWarning("The rejection notice for %s could not be delivered to %s; the mail is sent",
                     ForLog(path), ForLog(user));
        ::unlink(notice.c_str());
        return true;
    }
    // The spool now holds its own copy of the notice, so both the queued mail and the temporary
    // notice are removed; false tells the caller not to send.
    if (::unlink(path.c_str()) != 0)
        wxLogError("Cannot remove the rejected mail %s: %s", ForLog(path), wxString(std::strerror(errno)));
    ::unlink(notice.c_str());
    wxLogMessage("Rejected %s (%lld bytes): over the outgoing limit of %s Kb", ForLog(path),
                 static_cast<long long>(length), ForLog(cutoff));
    return false;
}
