/*
 * Resumes reads and writes that a signal or a short write cut off, builds whole-file reads on the
 * resumed read, and splits text into lines. ReadRegularFile checks type and size with stat before
 * opening, then again with fstat and while reading, since the file may change between the look and
 * the open.
 */
#include "common/FdIO.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

bool WriteAll(int fd, const char* p, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // A short write moves p on and shrinks len so the loop writes only the rest: with len 100
        // and 60 written, the next call writes 40 from p + 60.
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t ReadSome(int fd, char* p, size_t len)
{
    for (;;) {
        const ssize_t n = ::read(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[65536];
    ssize_t n;
    while ((n = ReadSome(fd, buf, sizeof buf)) > 0)
        bytes.append(buf, static_cast<size_t>(n));
    // close may change errno; saving it keeps the read's failure for the caller.
    const int saved = errno;
    ::close(fd);
    errno = saved;
    // The loop stops at 0 (the end) or -1 (a failure), so only n == 0 means the whole file was
    // read.
    return n == 0;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

RegularFileRead ReadRegularFile(const std::string& path, std::string& bytes, size_t maxBytes)
{
    bytes.clear();
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return errno == ENOENT || errno == ENOTDIR ? RegularFileRead::Missing : RegularFileRead::Failed;
    if (!S_ISREG(st.st_mode))
        return RegularFileRead::NotAFile;
    if (static_cast<uintmax_t>(st.st_size) > maxBytes)
        return RegularFileRead::TooLarge;
    // O_NONBLOCK keeps the open from waiting should a FIFO take the name after the stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return errno == ENOENT || errno == ENOTDIR ? RegularFileRead::Missing : RegularFileRead::Failed;
    RegularFileRead result = RegularFileRead::Read;
    // fstat checks what was actually opened, not what the name showed before.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        result = RegularFileRead::NotAFile;
    char buf[65536];
    while (result == RegularFileRead::Read) {
        const ssize_t n = ReadSome(fd, buf, sizeof buf);
        if (n == 0)
            break;
        if (n < 0)
            result = RegularFileRead::Failed;
        else if (bytes.size() + static_cast<size_t>(n) > maxBytes)
            result = RegularFileRead::TooLarge; // it grew after the look
        else
            bytes.append(buf, static_cast<size_t>(n));
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (result != RegularFileRead::Read)
        bytes.clear();
    return result;
}

std::vector<std::string> SplitLines(const std::string& bytes)
{
    std::vector<std::string> lines;
    std::string line;
    bool pending = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char c = bytes[i];
        if (c == '\n' || c == '\r') {
            // CR LF ends one line, not two: "a\r\nb" gives "a" and "b".
            if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n')
                ++i;
            lines.push_back(std::move(line));
            line.clear();
            pending = false;
        } else {
            line += c;
            pending = true;
        }
    }
    // "a\n" gives just "a", with no empty line after it.
    if (pending)
        lines.push_back(std::move(line));
    return lines;
}
