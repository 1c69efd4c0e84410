/*
 * Compresses or decompresses one whole file into another in 64 KiB pieces. A FileJob opens the
 * source by descriptor, refuses a destination that is the source itself, and opens a
 * DurableFileWriter for the destination. Compress and Decompress then pump bytes through the bzip2
 * filter streams, joined to the descriptor by FdInputStream and to the writer by
 * DurableOutputStream. They call Commit only after the whole stream is through. Every failure
 * returns through Failed, which drops the temporary and removes the destination name.
 */
#include "common/bzip.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <wx/log.h>

#include "common/DurableFile.h"
#include "common/Latin1.h"
#include "common/bzipstream.h"

namespace {

// One buffer of this size serves each run, so memory use stays the same for any file size.
constexpr size_t kChunk = 64 * 1024;

// A source file read through a descriptor, so that byte paths need no
// conversion and a read error is told apart from the end of the file.
class FdInputStream : public wxInputStream {
public:
    explicit FdInputStream(int fd) : fd_(fd) {}

protected:
    // Retries reads cut short by a signal. A zero result carries its reason in the error state:
    // wxSTREAM_EOF at the end of the file, wxSTREAM_READ_ERROR on a failed read. The bzip2 reader
    // checks this state to tell a truncated file from an unreadable one.
    size_t OnSysRead(void* buffer, size_t size) override
    {
        for (;;) {
            const ssize_t n = ::read(fd_, buffer, size);
            if (n > 0)
                return static_cast<size_t>(n);
            if (n < 0 && errno == EINTR)
                continue;
            m_lasterror = n == 0 ? wxSTREAM_EOF : wxSTREAM_READ_ERROR;
            return 0;
        }
    }

private:
    int fd_;
};

class DurableOutputStream : public wxOutputStream {
public:
    explicit DurableOutputStream(DurableFileWriter& writer) : writer_(writer) {}

protected:
    // All or nothing: the full size, or 0 with the write error set. The filter stream compares the
    // count it gets against the count it asked for, so a failed write is caught on the spot.
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        if (!writer_.Write(buffer, size)) {
            m_lasterror = wxSTREAM_WRITE_ERROR;
            return 0;
        }
        return size;
    }

private:
    DurableFileWriter& writer_;
};

// Owns one descriptor and closes it when destroyed. A negative value is a failed open and is never
// closed. Copying is disabled, so no descriptor is closed twice.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

// Reads errno as it is now, so it must be called straight after the failing call, before logging
// or any allocation changes it.
wxString LastError() { return wxSysErrorMsgStr(errno); }

// One whole-file operation: its source, its destination under construction,
// and the clean-up that keeps a failed destination from looking finished.
class FileJob {
public:
    // A failed open is kept as a negative descriptor and reported later by Start, so the
    // constructor itself never fails.
    FileJob(const std::string& source, const std::string& destination)
        : source_(source), destination_(destination),
          in_(::open(source.c_str(), O_RDONLY | O_CLOEXEC))
    {
    }

    // Opens the destination's temporary; logs and returns false on failure.
    bool Start(const char* verb)
    {
        if (in_.get() < 0) {
            wxLogError("Could not open %s to %s it: %s", FromBytes(source_), verb, LastError());
            return false;
        }
        // Compares device and inode, so a second path or hard link to the source is caught as well
        // as the same name. When the destination does not exist, stat fails and the check is
        // skipped.
        struct stat src, dst;
        if (::fstat(in_.get(), &src) == 0 && ::stat(destination_.c_str(), &dst) == 0
            && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino) {
            wxLogError("Could not %s %s into itself", verb, FromBytes(source_));
            sameFile_ = true;
            return false;
        }
        if (!writer_.Open(destination_)) {
            wxLogError("Could not create %s: %s", FromBytes(destination_), LastError());
            return false;
        }
        return true;
    }

    bool Commit()
    {
        if (!writer_.Commit()) {
            wxLogError("Could not write %s: %s", FromBytes(destination_), LastError());
            return false;
        }
        return true;
    }

    // Leaves no destination behind: neither the temporary nor an older file
    // of that name that could be mistaken for this run's result.
    bool Failed()
    {
        // Abandon drops the temporary first; unlink then removes any older file of that name. When
        // the destination is the source, the unlink is skipped so the source survives.
        writer_.Abandon();
        if (!sameFile_)
            ::unlink(destination_.c_str());
        return false;
    }

    int In() const { return in_.get(); }
    DurableFileWriter& Writer() { return writer_; }
    const std::string& Source() const { return source_; }
    const std::string& Destination() const { return destination_; }

private:
    std::string source_;
    std::string destination_;
    Fd in_;
    DurableFileWriter writer_;
    bool sameFile_ = false;
};

} // namespace

bool CBZip::Compress(std::string source, std::string destination)
{
    FileJob job(source, destination);
    if (!job.Start("compress"))
        return job.Failed();

    // Declared before bz, so bz is destroyed first while the sink it writes into still exists.
    // Level 9 gives 900,000-byte blocks.
    DurableOutputStream sink(job.Writer());
    wxBZipOutputStream bz(sink, 9);
    if (!bz.IsOk())
        return job.Failed();

    std::vector<char> buffer(kChunk);
    for (;;) {
        const ssize_t n = ::read(job.In(), buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            wxLogError("Could not read %s: %s", FromBytes(job.Source()), LastError());
            return job.Failed();
        }
        // End of the source. A zero-length source leaves the loop at once, and Close writes a
        // valid empty stream.
        if (n == 0)
            break;
        // The stream logs and reports its own failures (a full disk included).
        if (bz.Write(buffer.data(), static_cast<size_t>(n)).LastWrite() != static_cast<size_t>(n)) {
            wxLogError("Could not compress %s into %s", FromBytes(job.Source()), FromBytes(job.Destination()));
            return job.Failed();
        }
    }
    // Close writes the end of the bzip2 stream. It reports false if this step or any earlier write
    // failed.
    if (!bz.Close()) {
        wxLogError("Could not compress %s into %s", FromBytes(job.Source()), FromBytes(job.Destination()));
        return job.Failed();
    }
    // Commit happens only after Close, so the temporary already holds the entire stream when it
    // takes the destination's name.
    if (!job.Commit())
        return job.Failed();
    return true;
}

bool CBZip::Decompress(std::string source, std::string destination)
{
    FileJob job(source, destination);
    if (!job.Start("decompress"))
        return job.Failed();

    FdInputStream raw(job.In());
    // false selects the normal, faster decompression rather than the low-memory mode.
    wxBZipInputStream bz(raw, false);
    std::vector<char> buffer(kChunk);
    for (;;) {
        // A read of 0 ends the loop both at a clean end and after an error. The error state
        // checked below tells the two apart.
        const size_t n = bz.Read(buffer.data(), buffer.size()).LastRead();
        if (n == 0)
            break;
        if (!job.Writer().Write(buffer.data(), n)) {
            wxLogError("Could not write %s: %s", FromBytes(job.Destination()), LastError());
            return job.Failed();
        }
    }
    // Only a clean end counts as success. A damaged, truncated or non-bzip2 source, or an
    // unreadable one, leaves wxSTREAM_READ_ERROR here, and the reason comes from GetErrorText.
    if (bz.GetLastError() != wxSTREAM_EOF) {
        wxLogError("Could not decompress %s: %s", FromBytes(job.Source()), bz.GetErrorText());
        return job.Failed();
    }
    if (!job.Commit())
        return job.Failed();
    return true;
}
