/*
 * Formats the two accounting logs' lines as quoted CSV fields in local time, appends each finished
 * line with a single write, and trims an oversized log by copying its newer lines into a
 * DurableFileWriter that replaces the file on commit. The formatters are pure and each returns a
 * whole line with its LF. AppendLine and Trim take the caller's mutex, so an append made under the
 * same mutex cannot land between Trim's reading of the log and its commit.
 */
#include "session/UsageLog.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/DurableFile.h"

namespace usagelog {

namespace {

std::string Strftime(time_t when, const char* format)
{
    tm local{};
    ::localtime_r(&when, &local);
    char buf[64];
    // strftime returns 0 when the result does not fit in 64 bytes, which gives an empty string;
    // the date-and-time format yields 23 characters for a four-digit year.
    const size_t n = std::strftime(buf, sizeof buf, format, &local);
    return std::string(buf, n);
}

// A header value as one CSV field: no double quote (the field is quoted),
// no line break (an entry is one line).
std::string Field(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // Example: say "hi" followed by CR LF becomes say hi and two blanks, one blank for each of CR
    // and LF.
    for (char c : text) {
        if (c == '"')
            continue;
        out += (c == '\n' || c == '\r') ? ' ' : c;
    }
    return out;
}

// Closes the stream on every return path of Trim; copying is deleted so the stream is closed only
// once.
class File {
public:
    explicit File(FILE* f) : f_(f) {}
    ~File()
    {
        if (f_)
            std::fclose(f_);
    }
    File(const File&) = delete;
    File& operator=(const File&) = delete;
    FILE* get() const { return f_; }

private:
    FILE* f_;
};

} // namespace

std::string FormatDateTime(time_t when) { return Strftime(when, "\"%d-%m-%Y\",\"%H:%M:%S\""); }

std::string FormatTime(time_t when) { return Strftime(when, "\"%H:%M:%S\""); }

std::string FormatDuration(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    char buf[64];
    // Example: 3725 s gives 3725/3600 = 1, 3725/60 % 60 = 2 and 3725 % 60 = 5, so "01:02:05";
    // 360000 s gives "100:00:00".
    std::snprintf(buf, sizeof buf, "\"%02" PRId64 ":%02d:%02d\"", seconds / 3600, static_cast<int>(seconds / 60 % 60),
                  static_cast<int>(seconds % 60));
    return buf;
}

std::string FormatUsageLine(time_t now, bool receive, const std::string& column4, const std::string& column5,
                            int64_t size, const std::string& subject)
{
    // Seven quoted fields: date, time, direction, the two texts, size and subject; the size is
    // digits only, so it needs no Field.
    return FormatDateTime(now) + ",\"" + (receive ? "Recv" : "Send") + "\",\"" + Field(column4) + "\",\"" +
           Field(column5) + "\",\"" + std::to_string(size) + "\",\"" + Field(subject) + "\"\n";
}

std::string FormatConnectionLine(time_t start, time_t end)
{
    // The difference is taken in 64 bits; an end before the start prints as "00:00:00".
    return FormatDateTime(start) + "," + FormatTime(end) + "," + FormatDuration(static_cast<int64_t>(end) - start) +
           "\n";
}

bool AppendLine(const std::string& path, const std::string& line, std::mutex& lock)
{
    std::lock_guard<std::mutex> guard(lock);
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    // One write per line, so a reader or a crash never sees two lines mixed.
    ssize_t n;
    do {
        // Only an interrupted write is retried; a short count makes the result false.
        n = ::write(fd, line.data(), line.size());
    } while (n < 0 && errno == EINTR);
    const bool ok = n == static_cast<ssize_t>(line.size());
    return ::close(fd) == 0 && ok;
}

bool Trim(const std::string& path, std::mutex& lock)
{
    struct stat st;
    // The size check happens before the lock is taken; a missing log, or one of at most 10485760
    // bytes, is left alone and gives false.
    if (::stat(path.c_str(), &st) != 0 || st.st_size <= kTrimAbove)
        return false;

    std::lock_guard<std::mutex> guard(lock);
    File in(std::fopen(path.c_str(), "rbe"));
    if (!in.get())
        return false;
    // The replacement keeps the mode of the log it replaces.
    DurableFileWriter out;
    if (!out.Open(path, 0644))
        return false;

    // getline reads a line of any length, so no line is ever split in two.
    char* line = nullptr;
    size_t capacity = 0;
    int64_t dropped = 0;
    bool dropping = true;
    bool ok = true;
    ssize_t n;
    // The line whose length carries the count past kDropUpTo is still dropped. Example: lines of
    // 3000000 and 2242879 bytes reach exactly 5242879, so dropping continues; a following 1-byte
    // line brings 5242880 and is dropped too, and output starts with the next line.
    while ((n = ::getline(&line, &capacity, in.get())) >= 0) {
        size_t len = static_cast<size_t>(n);
        // Only the LF is removed, so a CR before it stays in the line and is counted. A last line
        // without an LF gets one in the copy.
        if (len > 0 && line[len - 1] == '\n')
            --len;
        if (dropping) {
            dropped += static_cast<int64_t>(len);
            if (dropped > kDropUpTo)
                dropping = false;
            continue;
        }
        if (!out.Write(line, len) || !out.Write("\n", 1)) {
            ok = false;
            break;
        }
    }
    std::free(line);
    // getline returns -1 both at end of file and on a read error; ferror tells the two apart.
    if (std::ferror(in.get()))
        ok = false;
    if (!ok) {
        out.Abandon();
        return false;
    }
    return out.Commit();
}

} // namespace usagelog
