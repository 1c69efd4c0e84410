#include "session/Delivery.h"

#include "common/FdIO.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "common/DurableFile.h"
#include "common/SafeName.h"

namespace delivery {

namespace {

// A header far larger than any real one is cut here, so a file without an
// empty line cannot make the reader hold the whole of it.
constexpr size_t kMaxCollected = 1 << 20;
constexpr size_t kMaxLine = 1 << 20;

bool StartsWithNoCase(const std::string& line, const char* prefix)
{
    const size_t n = std::char_traits<char>::length(prefix);
    return line.size() >= n && ::strncasecmp(line.data(), prefix, n) == 0;
}

// One line without its LF (and a CR before it); false at the end of the
// file. A longer line is cut to kMaxLine bytes, its rest skipped.
bool ReadLine(FILE* f, std::string& line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n')
            break;
        if (line.size() < kMaxLine)
            line += static_cast<char>(c);
    }
    if (!any)
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

void Keep(RecipientList& list, const std::string& local, const std::string& domain)
{
    for (auto& entry : list) {
        if (entry.first == local) {
            entry.second = domain;
            return;
        }
    }
    list.emplace_back(local, domain);
}

bool IsIdentityAddress(const std::string& local, const std::string& identity)
{
    if (identity.empty() || local.size() < identity.size())
        return false;
    if (::strncasecmp(local.data(), identity.data(), identity.size()) != 0)
        return false;
    return local.size() == identity.size() || local[identity.size()] == '+';
}

constexpr size_t kCopyChunk = 64 * 1024;

} // namespace

RecipientList ParseRecipientText(std::string text, const std::string& identity)
{
    RecipientList list;
    for (int taken = 0; taken < kMaxAddresses; ++taken) {
        const size_t at = text.find('@');
        if (at == std::string::npos)
            break;
        size_t left;  // the left delimiter
        size_t right; // the right delimiter, or text.size()
        bool closing = false;
        const size_t lt = text.rfind('<', at);
        if (lt != std::string::npos) {
            const size_t gt = text.find('>', at);
            if (gt == std::string::npos)
                break;
            left = lt;
            right = gt;
            closing = true;
        } else {
            const size_t blank = text.rfind(' ', at);
            if (blank == std::string::npos)
                break;
            left = blank;
            const size_t next = text.find(' ', at);
            right = next == std::string::npos ? text.size() : next;
        }
        const std::string local = AsciiLower(text.substr(left + 1, at - left - 1));
        const std::string domain = AsciiLower(text.substr(at + 1, right - at - 1));
        // A closing ">" goes with the address; a blank stays as the left
        // delimiter of a bare address that may follow.
        text.erase(0, closing ? right + 1 : right);
        if (IsIdentityAddress(local, identity))
            Keep(list, local, domain);
    }
    return list;
}

RecipientList ParseRecipients(const std::string& path, const std::string& identity)
{
    FILE* f = std::fopen(path.c_str(), "rbe");
    if (!f)
        return {};
    std::string collected;
    std::string line;
    bool inAddressField = false;
    while (ReadLine(f, line) && !line.empty()) {
        if (StartsWithNoCase(line, "To: ") || StartsWithNoCase(line, "Cc: ")) {
            inAddressField = true;
        } else if (line[0] == ' ' || line[0] == '\t') {
            // A continuation belongs to whatever field it follows.
        } else {
            inAddressField = false;
        }
        if (inAddressField && collected.size() < kMaxCollected)
            collected += line;
    }
    std::fclose(f);
    return ParseRecipientText(std::move(collected), identity);
}

bool CopyFileDurably(const std::string& source, const std::string& destination, bool sync, unsigned mode)
{
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    if (sync) {
        DurableFileWriter out;
        bool ok = out.Open(destination, static_cast<mode_t>(mode));
        std::vector<char> buf(kCopyChunk);
        ssize_t n = 0;
        while (ok && (n = ReadSome(in, buf.data(), buf.size())) > 0)
            ok = out.Write(buf.data(), static_cast<size_t>(n));
        ::close(in);
        if (!ok || n < 0) {
            out.Abandon();
            return false;
        }
        return out.Commit();
    }

    // A hidden temporary in the same directory: never listed as a mail, and
    // the rename makes the copy appear whole.
    const size_t slash = destination.rfind('/');
    const std::string dir = slash == std::string::npos ? std::string() : destination.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? destination : destination.substr(slash + 1);
    static std::atomic<unsigned> counter{0};
    const std::string tmp = dir + "." + base + "." + std::to_string(::getpid()) + "." +
                            std::to_string(counter.fetch_add(1)) + ".tmp";
    const int out = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, static_cast<mode_t>(mode));
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    std::vector<char> buf(kCopyChunk);
    ssize_t n;
    while ((n = ReadSome(in, buf.data(), buf.size())) > 0) {
        if (!WriteAll(out, buf.data(), static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    if (n < 0)
        ok = false;
    ::close(in);
    if (::close(out) != 0)
        ok = false;
    if (ok && ::rename(tmp.c_str(), destination.c_str()) != 0)
        ok = false;
    if (!ok) {
        const int saved = errno;
        ::unlink(tmp.c_str());
        errno = saved;
    }
    return ok;
}

bool SyncFileSystem(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::syncfs(fd) == 0;
    ::close(fd);
    return ok;
}

} // namespace delivery
