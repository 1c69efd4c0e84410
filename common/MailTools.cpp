/*
 * Reads values out of a mail's header block, either from a file opened read-only or from text held
 * in memory. Each public CMailTools method builds a HeaderLineReader over its source. It then
 * hands the reader to ScanItem, for one header field, or to ScanContentTypeLines, for the last
 * Content-Type header and its boundary parameter. The reader yields non-empty lines one at a time
 * and stops for good at the first empty line, so a mail body is never read. Lines are cut at
 * kMaxLineBytes and gathered values at kMaxValueBytes, and each cut or read failure is logged as a
 * warning naming the escaped source.
 */
#include "common/MailTools.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <wx/log.h>

#include "common/Latin1.h"
#include "common/SafeName.h"

// The path is kept as Latin-1 bytes, so every byte of a spool file name reaches open() unchanged.
CMailTools::MailPath::MailPath(const wxString& path) : bytes_(ToBytes(path)) {}

namespace {

// Lines of a mail's header block, from a file descriptor or from memory. The
// reader ends for good at the first empty line or at the end of the data, so
// nothing after the header block is ever read.
class HeaderLineReader {
public:
    HeaderLineReader(int fd, std::string where) : fd_(fd), where_(std::move(where)) {}
    HeaderLineReader(std::string_view mail) : mem_(mail), where_("mail text") {}
    HeaderLineReader(const HeaderLineReader&) = delete;
    HeaderLineReader& operator=(const HeaderLineReader&) = delete;

    // The next non-empty line of the header block without its line end;
    // false once the header block is over.
    bool Next(std::string& line)
    {
        // Once the header block has ended, every later call returns false without reading again.
        if (ended_)
            return false;
        line.clear();
        bool any = false;
        bool cut = false;
        for (;;) {
            // A lone LF, a lone CR or a CR LF pair each end a line, so "a\r\nb" yields "a" and
            // then "b".
            const int c = Get();
            if (c < 0) {
                ended_ = true;
                break;
            }
            any = true;
            if (c == '\n')
                break;
            if (c == '\r') {
                if (Peek() == '\n')
                    Get();
                break;
            }
            // Bytes past the bound are still consumed, only dropped, so the next line begins after
            // the real line end.
            if (line.size() < CMailTools::kMaxLineBytes)
                line.push_back(static_cast<char>(c));
            else
                cut = true;
        }
        if (cut)
            wxLogWarning("Mail header line longer than %zu bytes cut in %s", CMailTools::kMaxLineBytes,
                         FromBytes(EscapeForLog(where_)));
        // No byte at all means the data ran out; an empty line is the blank line that closes the
        // header block. Either way the reader is finished.
        if (!any || line.empty()) {
            ended_ = true;
            return false;
        }
        return true;
    }

    const std::string& where() const { return where_; }

private:
    int Get()
    {
        // The buffer is refilled lazily, only when every byte in it has been handed out.
        if (pos_ >= len_ && !Fill())
            return -1;
        return static_cast<unsigned char>(data_[pos_++]);
    }

    int Peek()
    {
        if (pos_ >= len_ && !Fill())
            return -1;
        return static_cast<unsigned char>(data_[pos_]);
    }

    bool Fill()
    {
        // In memory mode the whole view is served as one buffer, and only once. An empty view ends
        // the reader at once.
        if (fd_ < 0) {
            if (memUsed_)
                return false;
            memUsed_ = true;
            data_ = mem_.data();
            len_ = mem_.size();
            pos_ = 0;
            return len_ > 0;
        }
        if (eof_)
            return false;
        for (;;) {
            const ssize_t n = ::read(fd_, buf_, sizeof buf_);
            if (n > 0) {
                data_ = buf_;
                len_ = static_cast<size_t>(n);
                pos_ = 0;
                return true;
            }
            // A read cut short by a signal is retried. Any other error is logged and treated like
            // end of data, so the lines already read still count.
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                wxLogWarning("Cannot read mail file %s: %s", FromBytes(EscapeForLog(where_)), strerror(errno));
            eof_ = true;
            return false;
        }
    }

    int fd_ = -1;
    std::string_view mem_;
    bool memUsed_ = false;
    bool eof_ = false;
    bool ended_ = false;
    std::string where_;
    // data_ points into buf_ for a file and into mem_ for memory; pos_ and len_ index it.
    char buf_[16384];
    const char* data_ = nullptr;
    size_t len_ = 0;
    size_t pos_ = 0;
};

// Opens a mail file for the readers; closes it when it goes.
class MailFile {
public:
    explicit MailFile(const std::string& path) : fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (fd_ < 0)
            wxLogWarning("Cannot open mail file %s: %s", FromBytes(EscapeForLog(path)), strerror(errno));
    }
    ~MailFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    MailFile(const MailFile&) = delete;
    MailFile& operator=(const MailFile&) = delete;
    bool IsOpen() const { return fd_ >= 0; }
    int fd() const { return fd_; }

private:
    int fd_;
};

bool StartsWith(const std::string& line, const std::string& prefix)
{
    return line.compare(0, prefix.size(), prefix) == 0;
}

bool IsContinuation(const std::string& line)
{
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

std::string WithoutLeadingSpace(const std::string& line)
{
    const size_t start = line.find_first_not_of(" \t\v\f");
    return start == std::string::npos ? std::string() : line.substr(start);
}

// Appends piece, keeping value within the value bound.
void AppendBounded(std::string& value, const std::string& piece, bool& cut)
{
    // The min keeps room at zero, rather than wrapping, when value already holds the full bound.
    const size_t room = CMailTools::kMaxValueBytes - std::min(value.size(), CMailTools::kMaxValueBytes);
    if (piece.size() > room)
        cut = true;
    value.append(piece, 0, std::min(piece.size(), room));
}

void LogIfCut(bool cut, const HeaderLineReader& reader)
{
    if (cut)
        wxLogWarning("Mail header value longer than %zu bytes cut in %s", CMailTools::kMaxValueBytes,
                     FromBytes(EscapeForLog(reader.where())));
}

// Every occurrence of item taken out of value, scanning left to right once.
std::string RemoveAll(const std::string& value, const std::string& item)
{
    std::string out;
    size_t from = 0;
    for (size_t at; (at = value.find(item, from)) != std::string::npos; from = at + item.size())
        out.append(value, from, at - from);
    out.append(value, from, std::string::npos);
    return out;
}

std::string ScanItem(const std::string& item, HeaderLineReader& reader)
{
    // An empty item gives an empty value without reading anything.
    if (item.empty())
        return std::string();
    std::string line;
    // The first line that starts with item wins; the match is exact and case-sensitive. Its
    // continuation lines are appended with their leading white space stripped and no separator.
    // Example: "Subject: a" then " b" gives "Subject: ab", and removing "Subject:" leaves " ab".
    while (reader.Next(line)) {
        if (!StartsWith(line, item))
            continue;
        bool cut = false;
        std::string value;
        AppendBounded(value, WithoutLeadingSpace(line), cut);
        while (reader.Next(line) && IsContinuation(line))
            AppendBounded(value, WithoutLeadingSpace(line), cut);
        LogIfCut(cut, reader);
        return RemoveAll(value, item);
    }
    return std::string();
}

bool IsParameterStart(const std::string& line, size_t at)
{
    // A name only counts as a parameter at the line start or after a space, tab or ";", so
    // "xboundary=" is passed over.
    if (at == 0)
        return true;
    const char before = line[at - 1];
    return before == ' ' || before == '\t' || before == ';';
}

// The value of a boundary parameter on a Content-Type continuation line:
// the text between the quotes, or an unquoted token up to ";", white space
// or a quote. It never holds a quote, so it can be written back quoted.
bool FindBoundary(const std::string& line, std::string& boundary)
{
    const std::string lower = AsciiLower(line);
    static const std::string name = "boundary";
    // The search runs over a lowercased copy, so "Boundary=" and "BOUNDARY=" match as well.
    for (size_t at = lower.find(name); at != std::string::npos; at = lower.find(name, at + 1)) {
        if (!IsParameterStart(line, at))
            continue;
        size_t p = at + name.size();
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            ++p;
        if (p >= line.size() || line[p] != '=')
            continue;
        ++p;
        while (p < line.size() && (line[p] == ' ' || line[p] == '\t'))
            ++p;
        std::string value;
        // Quoted values run to the closing quote, or to the line end if none. Example:
        // boundary="ab c" gives "ab c", and boundary=abc; x gives "abc".
        if (p < line.size() && line[p] == '"') {
            const size_t close = line.find('"', p + 1);
            value = line.substr(p + 1, close == std::string::npos ? std::string::npos : close - p - 1);
        } else {
            const size_t end = line.find_first_of("; \t\"", p);
            value = line.substr(p, end == std::string::npos ? std::string::npos : end - p);
        }
        // A parameter with an empty value is skipped, and the search goes on for a later one.
        if (value.empty())
            continue;
        boundary = value;
        return true;
    }
    return false;
}

std::string ScanContentTypeLines(HeaderLineReader& reader, std::string& boundary)
{
    static const std::string field = "Content-Type:";
    std::string value;
    std::string line;
    bool cut = false;
    while (reader.Next(line)) {
        if (!StartsWith(line, field))
            continue;
        // A later Content-Type header replaces an earlier one. The line that
        // ends the continuation is passed over, as it always has been.
        value.clear();
        // The header line and each continuation line are kept, each followed by "\n". The boundary
        // is looked for only on continuation lines; the last one found wins, and the caller's
        // boundary is left as it was when none is found.
        AppendBounded(value, line + "\n", cut);
        while (reader.Next(line) && IsContinuation(line)) {
            AppendBounded(value, line + "\n", cut);
            FindBoundary(line, boundary);
        }
    }
    LogIfCut(cut, reader);
    // Only the final line feed is dropped; the ones between lines stay.
    if (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

} // namespace

std::string CMailTools::GetHdrItem(const std::string& item, const MailPath& path)
{
    // A file that cannot be opened gives an empty value. The warning was already logged by
    // MailFile.
    MailFile file(path.bytes());
    if (!file.IsOpen())
        return std::string();
    HeaderLineReader reader(file.fd(), path.bytes());
    return ScanItem(item, reader);
}

std::string CMailTools::GetContentType(const MailPath& path, std::string& boundary)
{
    MailFile file(path.bytes());
    if (!file.IsOpen())
        return std::string();
    HeaderLineReader reader(file.fd(), path.bytes());
    return ScanContentTypeLines(reader, boundary);
}

std::string CMailTools::ScanHdrItem(const std::string& item, std::string_view mail)
{
    HeaderLineReader reader(mail);
    return ScanItem(item, reader);
}

std::string CMailTools::ScanContentType(std::string_view mail, std::string& boundary)
{
    HeaderLineReader reader(mail);
    return ScanContentTypeLines(reader, boundary);
}
