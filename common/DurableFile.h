// Durable replacement of files that another thread or process may read:
// write a temporary name in the same directory, flush, fsync, rename, fsync
// the directory. A failure leaves the old file as it was.
#pragma once

#include <string>
#include <sys/types.h>

// Replaces path with bytes. mode applies to a newly created file; an existing
// file keeps its mode. Returns false (errno set) when anything failed.
bool WriteFileDurably(const std::string& path, const std::string& bytes, mode_t mode = 0644);

// A file written in pieces and made visible under its final name only by
// Commit(). Destroying an uncommitted file removes the temporary.
class DurableFileWriter {
public:
    DurableFileWriter() = default;
    ~DurableFileWriter();
    DurableFileWriter(const DurableFileWriter&) = delete;
    DurableFileWriter& operator=(const DurableFileWriter&) = delete;

    // exclusive: Commit fails (EEXIST) rather than replace an existing file.
    bool Open(const std::string& finalPath, mode_t mode = 0644, bool exclusive = false);
    bool Write(const void* data, size_t len);
    bool Write(const std::string& s) { return Write(s.data(), s.size()); }
    bool Commit();
    void Abandon();
    bool IsOpen() const { return fd_ >= 0; }
    const std::string& TempPath() const { return tmpPath_; }

    // Tests: called in Commit with the final path once the file is written
    // in full, just before it takes its name, so that another writer can
    // take the name first (nullptr: none).
    static void SetBeforeNamingForTesting(void (*hook)(const std::string& finalPath));

private:
    int fd_ = -1;
    bool failed_ = false;
    bool exclusive_ = false;
    std::string finalPath_;
    std::string tmpPath_;
};

// fsyncs the directory that holds path; false on failure.
bool SyncParentDirectory(const std::string& path);

// Creates path exclusively (O_EXCL) with bytes, durably: written under a
// temporary name and then linked to path, so the name never shows a partial
// file and never replaces another file. False with errno EEXIST when path is
// taken.
bool CreateFileExclusively(const std::string& path, const std::string& bytes, mode_t mode = 0644);

// A stored file that was not read whole is never written over until its
// bytes are kept: KeepDamagedCopy writes them beside it, durably and mode
// 0600 (the file may hold passwords), as "<path>.damaged-<8 hex digits>", the
// digits a checksum of the bytes. Nothing ever writes over such a copy: the
// same damaged bytes are kept once however often they are read, other bytes
// get a name of their own (".1", ".2" ... after a clash of checksums). The
// copy's path goes to *keptAs. False (errno set) when nothing could be kept.
bool KeepDamagedCopy(const std::string& path, const std::string& bytes, std::string* keptAs);
// The names KeepDamagedCopy tries for these bytes, n from 0 to
// kDamagedCopyNames - 1; when every one is another file's, nothing is kept.
inline constexpr unsigned kDamagedCopyNames = 100;
std::string DamagedCopyName(const std::string& path, const std::string& bytes, unsigned n);

// True when what is news about subject (a file, or one kind of report on
// it): the first time in this process, or when it differs from what was last
// said. For the log lines of files that are read again and again (every
// second, at every login). ForgetReport: the next report is news again.
bool IsNewReport(const std::string& subject, const std::string& what);
void ForgetReport(const std::string& subject);
