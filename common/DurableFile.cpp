/*
 * Writes files so that a crash is meant to leave either the old bytes or the new ones under a
 * name. DurableFileWriter writes to a hidden temporary in the target's directory, fsyncs it, and
 * only then gives it the final name, by rename or, when exclusive, by link, and fsyncs the
 * directory. WriteFileDurably and CreateFileExclusively run Open, Write and Commit in that order.
 * KeepDamagedCopy stores bytes under a name taken from their hash. IsNewReport keeps, under a
 * mutex, the last text reported for each subject, so that a repeat is dropped.
 */
#include "common/DurableFile.h"

#include "common/FdIO.h"
#include "common/SafeName.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// "a/b.ini" gives "a", "/b.ini" gives "/", and "b.ini" gives ".".
std::string DirOf(const std::string& path)
{
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

std::atomic<void (*)(const std::string&)> g_beforeNaming{nullptr};

// "/x/y.ini" becomes "/x/.y.ini.<pid>.<n>.tmp": the same directory keeps rename on one filesystem,
// and the pid and counter keep concurrent writers apart.
std::string TempNameFor(const std::string& finalPath)
{
    static std::atomic<unsigned> counter{0};
    const std::string dir = DirOf(finalPath);
    const auto slash = finalPath.rfind('/');
    const std::string base = slash == std::string::npos ? finalPath : finalPath.substr(slash + 1);
    char suffix[64];
    std::snprintf(suffix, sizeof suffix, ".%d.%u.tmp", static_cast<int>(getpid()), counter.fetch_add(1));
    // A leading dot keeps the temporary out of every "*.Mail" style listing.
    return dir + "/." + base + suffix;
}

} // namespace

bool SyncParentDirectory(const std::string& path)
{
    const int dfd = ::open(DirOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd < 0)
        return false;
    const bool ok = ::fsync(dfd) == 0;
    // Saved so that the caller sees fsync's errno and not close's.
    const int saved = errno;
    ::close(dfd);
    errno = saved;
    return ok;
}

DurableFileWriter::~DurableFileWriter() { Abandon(); }

bool DurableFileWriter::Open(const std::string& finalPath, mode_t mode, bool exclusive)
{
    // Reopening first drops any unfinished temporary.
    Abandon();
    finalPath_ = finalPath;
    exclusive_ = exclusive;
    failed_ = false;
    tmpPath_ = TempNameFor(finalPath);
    mode_t effective = mode;
    struct stat st;
    // Replacing a file keeps its permission bits, while exclusive creation uses mode.
    if (!exclusive && ::stat(finalPath.c_str(), &st) == 0)
        effective = st.st_mode & 07777;
    // O_EXCL makes a leftover file of the same name fail the open rather than be reused.
    fd_ = ::open(tmpPath_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, effective);
    if (fd_ < 0) {
        tmpPath_.clear();
        return false;
    }
    // The umask must not widen or narrow what we asked for (0600 secrets).
    ::fchmod(fd_, effective);
    return true;
}

bool DurableFileWriter::Write(const void* data, size_t len)
{
    // After one failed write every later write refuses, so Commit never names a partial file.
    if (fd_ < 0 || failed_)
        return false;
    if (!WriteAll(fd_, static_cast<const char*>(data), len))
        failed_ = true;
    return !failed_;
}

bool DurableFileWriter::Commit()
{
    if (fd_ < 0)
        return false;
    // The data is synced before the file is named, so the name never points at unwritten bytes.
    bool ok = !failed_ && ::fsync(fd_) == 0;
    int saved = errno;
    // A close error counts only when nothing failed before it, so errno keeps the first failure.
    if (::close(fd_) != 0 && ok) {
        ok = false;
        saved = errno;
    }
    fd_ = -1;
    if (ok) {
        if (void (*hook)(const std::string&) = g_beforeNaming.load())
            hook(finalPath_);
        if (exclusive_) {
            // link() refuses an existing name, so nothing is ever replaced.
            ok = ::link(tmpPath_.c_str(), finalPath_.c_str()) == 0;
            saved = errno;
            ::unlink(tmpPath_.c_str());
        } else {
            ok = ::rename(tmpPath_.c_str(), finalPath_.c_str()) == 0;
            saved = errno;
        }
    }
    if (!ok) {
        ::unlink(tmpPath_.c_str());
        tmpPath_.clear();
        errno = saved;
        return false;
    }
    tmpPath_.clear();
    // By this point the file is already in place, so false here means only that the naming may not
    // survive a crash.
    if (!SyncParentDirectory(finalPath_))
        return false;
    return true;
}

void DurableFileWriter::SetBeforeNamingForTesting(void (*hook)(const std::string& finalPath))
{
    g_beforeNaming.store(hook);
}

void DurableFileWriter::Abandon()
{
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!tmpPath_.empty()) {
        const int saved = errno;
        ::unlink(tmpPath_.c_str());
        errno = saved;
        tmpPath_.clear();
    }
}

bool WriteFileDurably(const std::string& path, const std::string& bytes, mode_t mode)
{
    DurableFileWriter w;
    return w.Open(path, mode) && w.Write(bytes) && w.Commit();
}

bool CreateFileExclusively(const std::string& path, const std::string& bytes, mode_t mode)
{
    DurableFileWriter w;
    return w.Open(path, mode, true) && w.Write(bytes) && w.Commit();
}

std::string DamagedCopyName(const std::string& path, const std::string& bytes, unsigned n)
{
    char tag[24];
    // n=0 gives path + ".damaged-<hash>" and n=2 gives path + ".damaged-<hash>.2". Equal bytes
    // always give the same hash.
    std::snprintf(tag, sizeof tag, ".damaged-%08x", static_cast<unsigned>(Fnv1a32(bytes)));
    return path + tag + (n == 0 ? std::string() : "." + std::to_string(n));
}

bool KeepDamagedCopy(const std::string& path, const std::string& bytes, std::string* keptAs)
{
    // A name held by other bytes with the same hash moves on to the next suffix.
    for (unsigned n = 0; n < kDamagedCopyNames; ++n) {
        const std::string candidate = DamagedCopyName(path, bytes, n);
        if (CreateFileExclusively(candidate, bytes, 0600)) {
            *keptAs = candidate;
            return true;
        }
        // Any other error, such as no space or no permission, ends the search at once.
        if (errno != EEXIST)
            return false;
        // Kept before: the same bytes need no second copy.
        std::string kept;
        if (ReadWholeFile(candidate, kept) && kept == bytes) {
            *keptAs = candidate;
            return true;
        }
    }
    // Every name was taken by different bytes.
    errno = EEXIST;
    return false;
}

namespace {

std::mutex g_reportedLock;
std::map<std::string, std::string> g_reported;

} // namespace

bool IsNewReport(const std::string& subject, const std::string& what)
{
    std::lock_guard<std::mutex> lock(g_reportedLock);
    // operator[] starts a new subject as empty text, so a first report of empty text counts as not
    // new.
    std::string& last = g_reported[subject];
    if (last == what)
        return false;
    last = what;
    return true;
}

// After this, the same report for subject counts as new again.
void ForgetReport(const std::string& subject)
{
    std::lock_guard<std::mutex> lock(g_reportedLock);
    g_reported.erase(subject);
}
