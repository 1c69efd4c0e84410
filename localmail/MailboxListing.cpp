/*
 * Lists the .Mail files of a mailbox folder for a mail list view, and deletes them only after
 * checks. FindMailFiles walks the tree through Scan. GetMailInfo reads each file's headers through
 * CMailTools, and ListMailbox keeps only entries with a non-empty From. MailListCell and
 * CompareMailInfo give the view its cells and its sort order, comparing Size and Date as numbers.
 * Column widths are kept in settings under keys "FileCol<n>". DeleteListedMail removes a path only
 * when it lies inside the mailbox, both as text and after links are resolved.
 */
#include "localmail/MailboxListing.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/datetime.h>
#include <wx/log.h>

#include "common/Latin1.h"
#include "common/MailTools.h"
#include "common/RegistryBase.h"
#include "common/SafeName.h"

namespace {

// Indexed by column number. MailListColumnAt clamps into this range, so column -3 gets From's
// entry and column 9 gets Path's.
const MailListColumnInfo kColumns[kMailListColumnCount] = {
    {"From", 100}, {"To", 100}, {"Subject", 200}, {"Size", 72}, {"Date", 200}, {"Path", 400},
};

const char kMailSuffix[] = ".Mail";

bool EndsWith(const std::string& text, const char* suffix)
{
    const size_t n = std::strlen(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// An empty dir stays empty rather than becoming "/", and DeleteListedMail relies on that to refuse
// an empty mailbox.
std::string WithSlash(const std::string& dir)
{
    return !dir.empty() && dir.back() != '/' ? dir + "/" : dir;
}

// Lists depth first: a folder's own .Mail files in name order come before those of its subfolders,
// also in name order. fstatat does not follow links, so a symbolic link is neither listed nor
// descended into. A missing folder is skipped silently; any other open failure is logged.
void Scan(const std::string& dir, std::vector<std::string>& found)
{
    DIR* d = ::opendir(dir.c_str());
    if (!d) {
        if (errno != ENOENT)
            wxLogWarning("Cannot list the mail folder %s: %s", FromBytes(EscapeForLog(dir)), std::strerror(errno));
        return;
    }
    std::vector<std::string> files;
    std::vector<std::string> subdirs;
    while (const dirent* entry = ::readdir(d)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            subdirs.push_back(name);
        else if (S_ISREG(st.st_mode) && EndsWith(name, kMailSuffix))
            files.push_back(name);
    }
    ::closedir(d);
    std::sort(files.begin(), files.end());
    std::sort(subdirs.begin(), subdirs.end());
    for (const std::string& name : files)
        found.push_back(dir + name);
    for (const std::string& name : subdirs)
        Scan(dir + name + "/", found);
}

// Yields 0 when the value overflows, and also for text with no leading digits. "12abc" gives 12.
int64_t ParseDecimal(const std::string& text)
{
    errno = 0;
    const long long value = std::strtoll(text.c_str(), nullptr, 10);
    return errno == ERANGE ? 0 : value;
}

template <typename T>
int Order(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

// Empty when the path cannot be resolved, for example when it no longer exists; the caller treats
// empty as a refusal.
std::string RealPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    std::string out = resolved;
    std::free(resolved);
    return out;
}

// The path's components after the mailbox directory must be plain steps
// down: no empty, "." or ".." component can lead anywhere else.
bool IsStepDown(const std::string& rest)
{
    size_t start = 0;
    // Using <= lets a trailing slash produce a last, empty part, which is rejected. "a/b" passes,
    // but "a//b", "a/../b" and "a/" fail.
    while (start <= rest.size()) {
        const size_t slash = rest.find('/', start);
        const size_t end = slash == std::string::npos ? rest.size() : slash;
        const std::string part = rest.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    return true;
}

void LogRefusal(const std::string& path, const char* why)
{
    wxLogError("Refused to delete %s: %s", FromBytes(EscapeForLog(path)), why);
}

} // namespace

const MailListColumnInfo& MailListColumnAt(int column)
{
    return kColumns[std::clamp(column, 0, kMailListColumnCount - 1)];
}

const std::string& MailListCell(const CMailInfo& info, int column)
{
    // A static object, so the reference returned for an unknown column stays valid.
    static const std::string none;
    switch (column) {
    case kColFrom:
        return info.from;
    case kColTo:
        return info.to;
    case kColSubject:
        return info.subject;
    case kColSize:
        return info.size;
    case kColDate:
        return info.date;
    case kColPath:
        return info.path;
    default:
        return none;
    }
}

std::string ColumnWidthKey(int column)
{
    return "FileCol" + std::to_string(column);
}

int LoadColumnWidth(CRegistryBase& settings, int column)
{
    return settings.ovGetProfileInt(kColumnSizeSection, ColumnWidthKey(column), MailListColumnAt(column).defaultWidth);
}

bool StoreColumnWidth(CRegistryBase& settings, int column, int width)
{
    return settings.ovWriteProfileInt(kColumnSizeSection, ColumnWidthKey(column), width);
}

std::string MailboxDirectory(const std::string& spoolDir, const std::string& name)
{
    // An empty result makes FindMailFiles return no files. Any accepted name yields a path ending
    // in "/".
    if (!IsPlainFileName(name)) {
        wxLogWarning("Refused the mailbox \"%s\": not one plain name", FromBytes(EscapeForLog(name)));
        return std::string();
    }
    return WithSlash(spoolDir) + name + "/";
}

std::vector<std::string> FindMailFiles(const std::string& dir)
{
    std::vector<std::string> found;
    if (!dir.empty())
        Scan(WithSlash(dir), found);
    return found;
}

CMailInfo GetMailInfo(const std::string& path)
{
    CMailInfo info;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return info;
    struct stat st;
    const bool regular = ::fstat(::fileno(f), &st) == 0 && S_ISREG(st.st_mode);
    std::fclose(f);
    if (!regular)
        return info;
    // The size comes from fstat on the opened file; the header fields are then read again by path.
    info.size = std::to_string(static_cast<long long>(st.st_size));
    info.from = CMailTools::GetFrom(path);
    info.to = CMailTools::GetTo(path);
    info.date = CMailTools::GetDate(path);
    info.subject = CMailTools::GetSubject(path);
    info.path = path;
    return info;
}

std::vector<CMailInfo> ListMailbox(const std::string& dir)
{
    std::vector<CMailInfo> entries;
    for (const std::string& path : FindMailFiles(dir)) {
        CMailInfo info = GetMailInfo(path);
        // GetMailInfo leaves From empty when the file cannot be opened or is not regular, so those
        // files drop out here along with mails that have no From.
        if (!info.from.empty())
            entries.push_back(std::move(info));
    }
    return entries;
}

std::optional<int64_t> ParseMailDate(const std::string& text)
{
    wxDateTime when;
    wxString::const_iterator end;
    const wxString value = FromBytes(text);
    if (!when.ParseRfc822Date(value, &end) || !when.IsValid())
        return std::nullopt;
    // Milliseconds since the epoch as a plain 64-bit integer.
    return when.GetValue().GetValue();
}

int CompareMailInfo(const CMailInfo& a, const CMailInfo& b, int column)
{
    switch (column) {
    case kColSize:
        return Order(ParseDecimal(a.size), ParseDecimal(b.size));
    case kColDate:
        // An unreadable date sorts before every readable one.
        return Order(ParseMailDate(a.date).value_or(INT64_MIN), ParseMailDate(b.date).value_or(INT64_MIN));
    default: {
        // A byte-wise string comparison, reduced to -1, 0 or 1 like the other cases.
        const int c = MailListCell(a, column).compare(MailListCell(b, column));
        return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    }
}

bool DeleteListedMail(const std::string& mailboxDir, const std::string& path)
{
    const std::string dir = WithSlash(mailboxDir);
    // A textual check. With dir "/spool/box/", the path "/spool/box/a/x.Mail" passes, while
    // "/spool/boxer/x.Mail" fails the prefix test and "/spool/box/../x.Mail" fails IsStepDown.
    if (dir.empty() || path.size() <= dir.size() || path.compare(0, dir.size(), dir) != 0 ||
        !IsStepDown(path.substr(dir.size()))) {
        LogRefusal(path, "not a file of the mailbox");
        return false;
    }
    if (!EndsWith(path, kMailSuffix)) {
        LogRefusal(path, "not a mail file");
        return false;
    }
    struct stat st;
    // lstat sees a link at the path itself as a link, which the next check then refuses. A file
    // that is already gone returns false without a log entry.
    if (::lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT)
            wxLogWarning("Could not delete %s: %s", FromBytes(EscapeForLog(path)), std::strerror(errno));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        LogRefusal(path, "not a regular file");
        return false;
    }
    // A folder on the way that was replaced by a link since the listing must
    // not lead the removal elsewhere.
    const std::string realDir = RealPath(dir);
    // The parent is the text up to the last slash. Comparing against realDir + "/" keeps
    // "/spool/box2" from counting as inside "/spool/box".
    const std::string realParent = RealPath(path.substr(0, path.rfind('/')));
    if (realDir.empty() || realParent.empty() ||
        (realParent != realDir && realParent.compare(0, realDir.size() + 1, realDir + "/") != 0)) {
        LogRefusal(path, "its folder lies outside the mailbox");
        return false;
    }
    // ENOENT here means the file vanished after the checks, which again gives false without a log
    // entry.
    if (::unlink(path.c_str()) != 0) {
        if (errno != ENOENT)
            wxLogWarning("Could not delete %s: %s", FromBytes(EscapeForLog(path)), std::strerror(errno));
        return false;
    }
    return true;
}
