#include "common/UU.h"

#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <sys/stat.h>

#include "common/DurableFile.h"

namespace {

// A data line needs at most 85 characters (a count and 21 groups); longer
// lines are kept in part and the rest skipped, so a long name on the begin
// line cannot spill over into the data.
constexpr size_t kMaxKept = 1024;

// Modes a received file may carry: no set-id, execute or group/world write.
constexpr mode_t kAllowedModeBits = 0644;
// The report is rewritten by later decodes and read by the program itself.
constexpr mode_t kOwnerReadWrite = 0600;

int Dec(char c) { return (static_cast<unsigned char>(c) - ' ') & 077; }

// The count bytes (1 to 3) that a group stands for; reads count + 1 characters.
void DecodeGroup(const char* p, int count, unsigned char bytes[3])
{
    bytes[0] = static_cast<unsigned char>(Dec(p[0]) << 2 | Dec(p[1]) >> 4);
    if (count > 1)
        bytes[1] = static_cast<unsigned char>(Dec(p[1]) << 4 | Dec(p[2]) >> 2);
    if (count > 2)
        bytes[2] = static_cast<unsigned char>(Dec(p[2]) << 6 | Dec(p[3]));
}

// One line through its LF, at most kMaxKept characters of it. False at the end
// of the input.
bool ReadLine(FILE* in, std::string& line)
{
    line.clear();
    bool any = false;
    int c;
    while ((c = getc(in)) != EOF) {
        any = true;
        if (line.size() < kMaxKept)
            line.push_back(static_cast<char>(c));
        if (c == '\n')
            break;
    }
    return any;
}

// The line without its LF or CR LF end.
std::string Body(const std::string& line)
{
    size_t n = line.size();
    if (n > 0 && line[n - 1] == '\n')
        --n;
    if (n > 0 && line[n - 1] == '\r')
        --n;
    return line.substr(0, n);
}

class GroupSink {
public:
    virtual ~GroupSink() = default;
    virtual bool Put(const char* group, int count) = 0;
};

// Decodes data lines up to the zero-count line; see CUU::decode(FILE*, FILE*).
bool DecodeData(FILE* in, GroupSink& sink)
{
    std::string line;
    for (;;) {
        if (!ReadLine(in, line))
            return false;
        const std::string body = Body(line);
        // An empty line carries no count at all; taken as a count it would
        // announce bytes it does not hold.
        if (body.empty())
            return false;
        int left = Dec(body[0]);
        if (left == 0)
            return true;
        const char* p = body.data() + 1;
        size_t chars = body.size() - 1;
        while (left > 0) {
            const int count = left < 3 ? left : 3;
            if (chars < static_cast<size_t>(count) + 1)
                return false; // the line is shorter than its count says
            if (!sink.Put(p, count))
                return false;
            const size_t step = chars < 4 ? chars : 4;
            p += step;
            chars -= step;
            left -= count;
        }
    }
}

class FileSink : public GroupSink {
public:
    FileSink(CUU& uu, FILE* out) : uu_(uu), out_(out) {}
    bool Put(const char* group, int count) override { return uu_.outdec(group, out_, count); }

private:
    CUU& uu_;
    FILE* out_;
};

class WriterSink : public GroupSink {
public:
    explicit WriterSink(DurableFileWriter& writer) : writer_(writer) {}
    bool Put(const char* group, int count) override
    {
        unsigned char bytes[3];
        DecodeGroup(group, count, bytes);
        buffer_.append(reinterpret_cast<const char*>(bytes), static_cast<size_t>(count));
        return buffer_.size() < kFlushAt || Flush();
    }
    bool Flush()
    {
        const bool ok = writer_.Write(buffer_);
        buffer_.clear();
        return ok;
    }

private:
    static constexpr size_t kFlushAt = 64 * 1024;
    DurableFileWriter& writer_;
    std::string buffer_;
};

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// The octal mode of a "begin " line, when it has one.
bool ParseMode(const std::string& beginLine, mode_t& mode)
{
    const char* p = beginLine.c_str() + 6;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (*p < '0' || *p > '7')
        return false;
    mode = static_cast<mode_t>(std::strtoul(p, nullptr, 8) & 07777);
    return true;
}

} // namespace

bool CUU::outdec(const char* group, FILE* out, int count)
{
    if (count <= 0)
        return true;
    if (count > 3)
        count = 3;
    unsigned char bytes[3];
    DecodeGroup(group, count, bytes);
    return std::fwrite(bytes, 1, static_cast<size_t>(count), out) == static_cast<size_t>(count);
}

bool CUU::decode(FILE* in, FILE* out)
{
    FileSink sink(*this, out);
    return DecodeData(in, sink);
}

bool CUU::decode(const char* inPath, const char* outPath)
{
    if (!inPath || !outPath)
        return false;
    std::unique_ptr<FILE, FileCloser> in(std::fopen(inPath, "r"));
    if (!in)
        return false;

    std::string line;
    bool found = false;
    while (!found && ReadLine(in.get(), line))
        found = line.compare(0, 6, "begin ") == 0;
    if (!found)
        return false;
    mode_t mode = 0;
    const bool hasMode = ParseMode(line, mode);

    // Decoded under a temporary name: a report that fails half-way never
    // replaces the last good one.
    DurableFileWriter writer;
    if (!writer.Open(outPath))
        return false;
    WriterSink sink(writer);
    if (!DecodeData(in.get(), sink) || !sink.Flush())
        return false;
    if (!ReadLine(in.get(), line) || (line != "end\n" && line != "end\r\n"))
        return false;
    if (hasMode && ::chmod(writer.TempPath().c_str(), (mode & kAllowedModeBits) | kOwnerReadWrite) != 0)
        return false;
    return writer.Commit();
}
