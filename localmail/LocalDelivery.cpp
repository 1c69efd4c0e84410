#include "localmail/LocalDelivery.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

#include <wx/log.h>

#include "common/ApplicationName.h"
#include "common/DurableFile.h"
#include "common/FdIO.h"
#include "common/Init.h"
#include "common/Latin1.h"
#include "common/SafeName.h"
#include "common/SubAccounts.h"

namespace {

constexpr size_t kCopyPiece = 64 * 1024;
// The first line of a file is looked at for "forward-path" only up to this
// length; a longer one is no envelope line of ours and is kept.
constexpr size_t kMaxFirstLine = 1024 * 1024;
// Names tried for one queue or mailbox file before giving up: each new one
// has a counter value of its own.
constexpr int kNameAttempts = 16;

std::mutex g_nameMutex;
uint32_t g_nameCounter = 0;
std::atomic<time_t (*)()> g_clock{nullptr};

time_t Now()
{
    if (time_t (*clock)() = g_clock.load())
        return clock();
    return std::time(nullptr);
}

std::string BaseName(const std::string& path)
{
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool ReadAll(int fd, std::string& into, size_t max)
{
    char buf[kCopyPiece];
    const ssize_t n = ::read(fd, buf, std::min(sizeof buf, max));
    if (n < 0)
        return errno == EINTR ? ReadAll(fd, into, max) : false;
    into.append(buf, static_cast<size_t>(n));
    return true;
}

// Copies src to dst durably (dst appears only once complete). With a
// firstLine, that line and an LF come first, and the source's own first
// line is dropped when it is a "Forward-Path: " line. dst may be src.
// exclusive: fails with EEXIST rather than replace a file at dst.
bool CopyWithFirstLine(const std::string& src, const std::string& dst, const std::string* firstLine,
                       bool exclusive = false)
{
    const int in = ::open(src.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    DurableFileWriter out;
    bool ok = out.Open(dst, 0600, exclusive);
    std::string head;
    bool eof = false;
    if (ok && firstLine) {
        ok = out.Write(*firstLine) && out.Write("\n", 1);
        // Find the end of the source's first line.
        size_t end = std::string::npos;
        while (ok && !eof && head.size() < kMaxFirstLine) {
            const size_t before = head.size();
            ok = ReadAll(in, head, kCopyPiece);
            eof = ok && head.size() == before;
            end = head.find_first_of("\r\n");
            if (end != std::string::npos)
                break;
        }
        if (ok) {
            const std::string line = head.substr(0, end == std::string::npos ? head.size() : end);
            if (line.size() < kMaxFirstLine && AsciiLower(line).find("forward-path") != std::string::npos) {
                size_t next = end == std::string::npos ? head.size() : end + 1;
                if (end != std::string::npos && head[end] == '\r') {
                    // A CR LF line end may straddle the read.
                    if (next == head.size() && !eof) {
                        ok = ReadAll(in, head, 1);
                        eof = ok && head.size() == next;
                    }
                    if (next < head.size() && head[next] == '\n')
                        ++next;
                }
                head.erase(0, next);
            }
        }
    }
    if (ok && !head.empty())
        ok = out.Write(head);
    while (ok && !eof) {
        std::string piece;
        ok = ReadAll(in, piece, kCopyPiece);
        if (ok && piece.empty())
            eof = true;
        else if (ok)
            ok = out.Write(piece);
    }
    const int saved = errno;
    ::close(in);
    if (!ok) {
        out.Abandon();
        errno = saved;
        return false;
    }
    return out.Commit();
}

// Copies src into the mailbox dir as CopyWithFirstLine does, under name, or
// under a new name when another mail holds that one. A name is made of the
// time, the connection and a counter that starts again with every run: a
// run started within the second of the last one's delivery can make a name
// again. The mail already there stays.
bool CopyIntoMailbox(const std::string& src, const std::string& dir, const std::string& name,
                     const std::string* firstLine)
{
    std::string target = dir + name;
    for (int attempt = 1;; ++attempt) {
        if (CopyWithFirstLine(src, target, firstLine, true))
            return true;
        if (errno != EEXIST || attempt == kNameAttempts)
            return false;
        target = mkMailFileName(dir, 0);
    }
}

std::vector<std::string> UsersFileNames(const SMTPConfig& config)
{
    std::unique_lock<std::mutex> building(ServerConfigFileLock());
    CIniBase users(config.userINI, kUsersFileKind);
    building.unlock();
    return UsersFileNames(users);
}

} // namespace

void ResetMailNameCounterForTesting()
{
    std::lock_guard<std::mutex> lock(g_nameMutex);
    g_nameCounter = 0;
}

void SetMailNameClockForTesting(time_t (*clock)()) { g_clock.store(clock); }

std::string mkMailFileName(const std::string& dir, unsigned middle)
{
    uint32_t counter;
    {
        std::lock_guard<std::mutex> lock(g_nameMutex);
        counter = ++g_nameCounter;
    }
    const time_t now = Now();
    if (middle == 0) {
        unsigned seed = static_cast<unsigned>(now);
        middle = static_cast<unsigned>(rand_r(&seed));
    }
    std::string path = dir;
    if (!path.empty() && path.back() != '/')
        path += '/';
    char name[64];
    std::snprintf(name, sizeof name, "%08X%03X%06X.Mail", static_cast<unsigned>(now), middle,
                  static_cast<unsigned>(counter));
    return path + name;
}

std::string getTime()
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t now = std::time(nullptr);
    struct tm lt;
    if (now == static_cast<time_t>(-1) || !localtime_r(&now, &lt) || lt.tm_wday < 0 || lt.tm_wday > 6 ||
        lt.tm_mon < 0 || lt.tm_mon > 11)
        return std::string();
    // Minutes west of Greenwich (UTC minus local time), daylight saving
    // included. The sign is "+" only from a whole hour ahead of UTC on, so
    // UTC itself reads "-00:00", as the mail readers of this queue know it.
    const long m = -static_cast<long>(lt.tm_gmtoff) / 60;
    const long h = m / 60;
    char text[96];
    std::snprintf(text, sizeof text, "%s, %02d %s %d %02d:%02d:%02d %c%.2ld:%.2ld", kDays[lt.tm_wday], lt.tm_mday,
                  kMonths[lt.tm_mon], lt.tm_year + 1900, lt.tm_hour, lt.tm_min, lt.tm_sec, h < 0 ? '+' : '-',
                  std::labs(h), std::labs(m - 60 * h));
    return text;
}

std::string FormatReceivedLine(const std::string& heloName, const std::string& domain)
{
    const std::string date = getTime();
    if (date.empty())
        return "Received: from " + heloName + " by " + domain + " ; 01 Oct 1981 12:00:00 +00:00";
    return "Received: from " + heloName + " by " + domain + " (TLQ Orvel Smtp " + kVersionText + ") ; " + date;
}

std::string FormatForwardPath(const std::vector<std::string>& addresses)
{
    std::string line = "Forward-Path: ";
    for (size_t i = 0; i < addresses.size(); ++i) {
        if (i > 0)
            line += ',';
        line += '<';
        line += addresses[i];
        line += '>';
    }
    return line;
}

std::vector<std::string> SplitRecipientList(const std::string& list)
{
    std::vector<std::string> out;
    size_t pos = 0;
    while (pos <= list.size()) {
        size_t comma = list.find(',', pos);
        if (comma == std::string::npos)
            comma = list.size();
        std::string part;
        for (size_t i = pos; i < comma; ++i)
            if (list[i] != '<' && list[i] != '>')
                part += list[i];
        if (!part.empty())
            out.push_back(part);
        pos = comma + 1;
    }
    return out;
}

bool isValidUserName(const SMTPConfig& config, const std::string& name)
{
    if (name.empty())
        return false;
    const std::vector<std::string> names = UsersFileNames(config);
    return std::find(names.begin(), names.end(), name) != names.end();
}

bool isLocalSubAccount(const SMTPConfig& config, const CSubAccounts& store, const std::string& key)
{
    return store.isValidUser(key) && CSubAccounts::HasPrimaryUser(key, UsersFileNames(config));
}

bool isValidUserName(const std::string& name) { return isValidUserName(CurrentSMTPConfig(), name); }

std::string GetAliasName(const SMTPConfig& config, const std::string& name)
{
    if (name.empty())
        return std::string();
    std::unique_lock<std::mutex> building(ServerConfigFileLock());
    CIniBase aliases(config.aliasINI, kAliasFileKind);
    building.unlock();
    char target[255];
    aliases.ovGetPrivateProfileString("Alias", name.c_str(), "", target, sizeof target);
    return target;
}

std::string GetAliasName(const std::string& name) { return GetAliasName(CurrentSMTPConfig(), name); }

std::string GetLocalAliasTarget(const SMTPConfig& config, const CSubAccounts& subAccounts,
                                const std::string& name)
{
    const std::string target = GetAliasName(config, name);
    if (target.empty() || isLocalSubAccount(config, subAccounts, target) || isValidUserName(config, target))
        return target;
    // A cut line or a typo: a mailbox named after the target would be read
    // by nobody, so the mail goes where an unknown name's mail goes.
    if (IsNewReport(config.aliasINI + "\nalias " + name, "=" + target)) {
        const std::string text = config.aliasINI + ": the alias \"" + EscapeForLog(name) + "\" is for \"" +
                                 EscapeForLog(target) + "\", which is neither a user nor a sub-account; " +
                                 "its mail is not delivered here";
        wxLogWarning("%s.", FromBytes(text));
        SMTPLog("SMTP: %s..\n", text.c_str());
    }
    return std::string();
}

bool CopyToUserSpool(const SMTPConfig& config, const std::string& name, const std::string& filePath)
{
    const std::string dir = CSubAccounts::GetUserDir(config.mailPath, name);
    if (dir.empty()) {
        SMTPLog("SMTP: No mailbox for \"%s\", %s not copied..\n", EscapeForLog(name).c_str(),
                EscapeForLog(BaseName(filePath)).c_str());
        return false;
    }
    if (CopyIntoMailbox(filePath, dir, BaseName(filePath), nullptr))
        return true;
    SMTPLog("SMTP: Error copying %s into the mailbox %s: %s\n", EscapeForLog(BaseName(filePath)).c_str(),
            EscapeForLog(dir).c_str(), std::strerror(errno));
    return false;
}

bool CopyToUserSpool(const std::string& name, const std::string& filePath)
{
    return CopyToUserSpool(CurrentSMTPConfig(), name, filePath);
}

bool RewriteHdr(const std::vector<std::string>& remaining, const std::string& path)
{
    const std::string line = FormatForwardPath(remaining);
    if (CopyWithFirstLine(path, path, &line))
        return true;
    SMTPLog("SMTP: Error rewriting the recipients of %s: %s\n", EscapeForLog(BaseName(path)).c_str(),
            std::strerror(errno));
    return false;
}

LocalDeliveryResult DeliverLocally(const SMTPConfig& config, const std::vector<std::string>& recipients,
                                   const std::string& srcPath, const std::string& copyName)
{
    LocalDeliveryResult result;

    // Every address once, in envelope order; the whole address is the key,
    // so "ab@c.com" and "a@bc.com" stay two recipients.
    std::vector<std::string> addresses;
    std::unordered_set<std::string> seen;
    for (const std::string& r : recipients) {
        std::string a;
        for (char c : r)
            if (c != '<' && c != '>')
                a += c;
        if (!a.empty() && seen.insert(a).second)
            addresses.push_back(a);
    }

    // The mailboxes to copy to, each with the addresses that lead to it.
    struct Mailbox {
        std::string dir;
        std::vector<std::string> addresses;
    };
    std::vector<Mailbox> mailboxes;
    std::unordered_map<std::string, size_t> byDir;
    CSubAccounts subAccounts;
    bool subAccountsRead = false;
    for (const std::string& a : addresses) {
        const auto at = a.find('@');
        if (at == std::string::npos || !SameDomain(a.substr(at + 1), config.domain))
            continue;
        const std::string local = a.substr(0, at);
        if (!subAccountsRead) {
            subAccounts.Read();
            subAccountsRead = true;
        }
        std::string name;
        if (isLocalSubAccount(config, subAccounts, local) || isValidUserName(config, local))
            name = local;
        else
            name = GetLocalAliasTarget(config, subAccounts, local);
        if (name.empty())
            continue; // neither user, sub-account nor alias of one: it goes to the gateway
        const std::string dir = CSubAccounts::GetUserDir(config.mailPath, name);
        if (dir.empty()) {
            SMTPLog("SMTP: No mailbox for \"%s\", <%s> stays queued..\n", EscapeForLog(name).c_str(),
                    EscapeForLog(a).c_str());
            continue;
        }
        const auto found = byDir.find(dir);
        if (found == byDir.end()) {
            byDir.emplace(dir, mailboxes.size());
            mailboxes.push_back({dir, {a}});
        } else {
            mailboxes[found->second].addresses.push_back(a);
        }
    }

    std::unordered_set<std::string> delivered;
    for (const Mailbox& box : mailboxes) {
        // The copy names only the addresses that reached this mailbox: the
        // other recipients (Bcc among them) are none of its reader's business.
        const std::string line = FormatForwardPath(box.addresses);
        if (CopyIntoMailbox(srcPath, box.dir, copyName, &line)) {
            ++result.copies;
            for (const std::string& a : box.addresses)
                delivered.insert(a);
            SMTPLog("SMTP: Delivered %s into %s..\n", EscapeForLog(copyName).c_str(), EscapeForLog(box.dir).c_str());
        } else {
            SMTPLog("SMTP: Error delivering %s into %s: %s; the message stays queued for %s..\n",
                    EscapeForLog(copyName).c_str(), EscapeForLog(box.dir).c_str(), std::strerror(errno),
                    EscapeForLog(FormatForwardPath(box.addresses).substr(14)).c_str());
        }
    }

    for (const std::string& a : addresses)
        if (!delivered.count(a))
            result.remaining.push_back(a);
    result.changed = !delivered.empty();
    return result;
}

bool DoMTA(const SMTPConfig& config, const std::string& recipientList, const std::string& queueFilePath)
{
    const std::vector<std::string> recipients = SplitRecipientList(recipientList);
    const LocalDeliveryResult r = DeliverLocally(config, recipients, queueFilePath, BaseName(queueFilePath));
    if (!r.changed)
        return true;
    if (r.remaining.empty()) {
        if (::unlink(queueFilePath.c_str()) != 0 && errno != ENOENT) {
            SMTPLog("SMTP: Error removing %s: %s\n", EscapeForLog(queueFilePath).c_str(), std::strerror(errno));
            return false;
        }
        SyncParentDirectory(queueFilePath);
        return true;
    }
    return RewriteHdr(r.remaining, queueFilePath);
}

bool DoMTA(const std::string& recipientList, const std::string& queueFilePath)
{
    return DoMTA(CurrentSMTPConfig(), recipientList, queueFilePath);
}

// --- leftovers ------------------------------------------------------------

namespace {

// The ".In" files that queue writers of this process are writing now.
std::mutex g_openInMutex;
std::set<std::string> g_openIn;

void HoldInFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_openInMutex);
    g_openIn.insert(path);
}

void ReleaseInFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_openInMutex);
    g_openIn.erase(path);
}

bool InFileHeld(const std::string& path)
{
    std::lock_guard<std::mutex> lock(g_openInMutex);
    return g_openIn.count(path) != 0;
}

bool EndsWith(const std::string& s, const std::string& end)
{
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// A queue file's name while it is written: the upper-case hexadecimal name
// that mkMailFileName makes, then ".Mail.In".
bool IsQueueInName(const std::string& name)
{
    static const std::string kSuffix = ".Mail.In";
    if (!EndsWith(name, kSuffix) || name.size() < kSuffix.size() + 17)
        return false;
    for (size_t i = 0; i < name.size() - kSuffix.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(name[i])) && !(name[i] >= 'A' && name[i] <= 'F'))
            return false;
    return true;
}

// Strips ".<digits>" from the end of s; false when s does not end so.
bool StripNumber(std::string& s, long& number)
{
    const size_t dot = s.rfind('.');
    if (dot == std::string::npos || dot + 1 == s.size() || s.size() - dot - 1 > 9 ||
        s.find_first_not_of("0123456789", dot + 1) != std::string::npos)
        return false;
    number = std::strtol(s.c_str() + dot + 1, nullptr, 10);
    s.resize(dot);
    return true;
}

// The temporary of a mail file written durably (DurableFileWriter): "." and
// the final name ("*.Mail", or "*.Mail.In" in the queue), ".<pid>.<n>.tmp".
// pid is the process that wrote it.
bool IsMailTemporaryName(const std::string& name, long& pid)
{
    if (name.size() < 2 || name[0] != '.' || !EndsWith(name, ".tmp"))
        return false;
    std::string s = name.substr(1, name.size() - 5);
    long counter = 0;
    if (!StripNumber(s, counter) || !StripNumber(s, pid) || pid <= 0)
        return false;
    for (const char* suffix : {".Mail", ".Mail.In"})
        if (EndsWith(s, suffix) && s.size() > std::strlen(suffix))
            return true;
    return false;
}

bool ProcessRuns(long pid)
{
    return pid == static_cast<long>(::getpid()) || ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

bool Before(const struct stat& st, const timespec& since)
{
    return st.st_mtim.tv_sec < since.tv_sec ||
           (st.st_mtim.tv_sec == since.tv_sec && st.st_mtim.tv_nsec < since.tv_nsec);
}

// Removes the leftovers in dir (ending in "/"); subdirs gets the names of
// its subdirectories when given.
size_t SweepDirectory(const std::string& dir, bool isQueue, const timespec& since,
                      std::vector<std::string>* subdirs)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return 0;
    size_t removed = 0;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        const std::string path = dir + name;
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode)) {
            if (subdirs && name[0] != '.')
                subdirs->push_back(path + "/");
            continue;
        }
        if (!S_ISREG(st.st_mode) || !Before(st, since))
            continue;
        long pid = 0;
        const bool leftover = (isQueue && IsQueueInName(name) && !InFileHeld(path)) ||
                              (IsMailTemporaryName(name, pid) && !ProcessRuns(pid));
        if (!leftover)
            continue;
        if (::unlink(path.c_str()) == 0) {
            ++removed;
            SMTPLog("SMTP: Removed %s, left over from an earlier run..\n", EscapeForLog(path).c_str());
        } else {
            SMTPLog("SMTP: Error removing the leftover %s: %s\n", EscapeForLog(path).c_str(), std::strerror(errno));
        }
    }
    ::closedir(d);
    return removed;
}

} // namespace

size_t RemoveMailLeftovers(const SMTPConfig& config, const timespec& since)
{
    // Without a mail root the paths would be relative to wherever the
    // program runs: nothing of ours is there.
    if (config.mailPath.empty())
        return 0;
    std::string queue = config.inboxPath;
    if (!queue.empty() && queue.back() != '/')
        queue += '/';
    std::vector<std::string> level1;
    size_t removed = SweepDirectory(config.mailPath.back() == '/' ? config.mailPath : config.mailPath + "/", false,
                                    since, &level1);
    for (const std::string& dir : level1) {
        // The mailboxes of users, and of their sub-accounts one level down.
        std::vector<std::string> level2;
        removed += SweepDirectory(dir, dir == queue, since, &level2);
        for (const std::string& sub : level2)
            removed += SweepDirectory(sub, sub == queue, since, nullptr);
    }
    return removed;
}

// --- QueueFileWriter -------------------------------------------------------

namespace {
constexpr size_t kWriteBuffer = 64 * 1024;
} // namespace

QueueFileWriter::~QueueFileWriter() { Discard(); }

bool QueueFileWriter::Create(const std::string& queueDir, unsigned middle)
{
    Discard();
    dir_ = queueDir;
    middle_ = middle;
    failed_ = false;
    error_ = 0;
    buffer_.clear();
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        mailPath_ = mkMailFileName(dir_, middle_);
        struct stat st;
        if (::lstat(mailPath_.c_str(), &st) == 0)
            continue; // the queue name itself is taken
        inPath_ = mailPath_ + ".In";
        fd_ = ::open(inPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd_ >= 0) {
            haveIn_ = true;
            HoldInFile(inPath_);
            buffer_.reserve(kWriteBuffer);
            return true;
        }
        if (errno != EEXIST)
            break;
    }
    error_ = errno;
    failed_ = true;
    mailPath_.clear();
    return false;
}

bool QueueFileWriter::FlushBuffer()
{
    if (failed_ || fd_ < 0)
        return false;
    if (!buffer_.empty() && !WriteAll(fd_, buffer_.data(), buffer_.size())) {
        error_ = errno;
        failed_ = true;
    }
    buffer_.clear();
    return !failed_;
}

bool QueueFileWriter::Write(const char* data, size_t length)
{
    if (failed_ || fd_ < 0)
        return false;
    if (buffer_.size() + length < kWriteBuffer) {
        buffer_.append(data, length);
        return true;
    }
    if (!FlushBuffer())
        return false;
    if (length >= kWriteBuffer) {
        if (!WriteAll(fd_, data, length)) {
            error_ = errno;
            failed_ = true;
        }
        return !failed_;
    }
    buffer_.append(data, length);
    return true;
}

bool QueueFileWriter::Finish()
{
    if (fd_ < 0)
        return false;
    bool ok = FlushBuffer();
    if (ok && ::fsync(fd_) != 0) {
        error_ = errno;
        ok = false;
    }
    if (::close(fd_) != 0 && ok) {
        error_ = errno;
        ok = false;
    }
    fd_ = -1;
    failed_ = !ok;
    std::string().swap(buffer_);
    return ok;
}

bool QueueFileWriter::Publish()
{
    if (!haveIn_ || fd_ >= 0 || failed_)
        return false;
    const std::string inPath = inPath_;
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        if (attempt > 0)
            mailPath_ = mkMailFileName(dir_, middle_);
        // link() never replaces a file, so no queued mail is ever overwritten.
        if (::link(inPath.c_str(), mailPath_.c_str()) == 0) {
            ::unlink(inPath.c_str());
            haveIn_ = false;
            ReleaseInFile(inPath);
            if (!SyncParentDirectory(mailPath_)) {
                error_ = errno;
                return false;
            }
            return true;
        }
        if (errno == EEXIST)
            continue;
        if (errno == EPERM || errno == EOPNOTSUPP || errno == ENOSYS) {
            // A file system without hard links: rename when the name is free.
            struct stat st;
            if (::lstat(mailPath_.c_str(), &st) == 0)
                continue;
            if (::rename(inPath.c_str(), mailPath_.c_str()) == 0) {
                haveIn_ = false;
                ReleaseInFile(inPath);
                if (!SyncParentDirectory(mailPath_)) {
                    error_ = errno;
                    return false;
                }
                return true;
            }
        }
        break;
    }
    error_ = errno;
    return false;
}

void QueueFileWriter::Discard()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (haveIn_) {
        ::unlink(inPath_.c_str());
        haveIn_ = false;
        ReleaseInFile(inPath_);
    }
    std::string().swap(buffer_);
}
