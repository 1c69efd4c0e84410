/*
 * Gives POSIX meanings to the socket, number and path helpers the server code calls. The socket
 * close and error lookup map straight onto close and errno. itoa formats integers in any radix
 * from 2 to 36 into a string or a sized buffer. _splitpath splits paths with wxFileName, with
 * bytes converted through the Latin1 helpers. RaiseDescriptorLimit lifts the open-file soft limit
 * once.
 */
#include "common/unix.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/resource.h>
#include <unistd.h>

#include <wx/filename.h>

#include "common/Latin1.h"

int closesocket(int sock)
{
    return ::close(sock);
}

int WSAGetLastError()
{
    return errno;
}

unsigned long RaiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    // setrlimit is tried only when the soft and hard limits differ; if it fails, the old soft
    // limit is kept and reported.
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        if (::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    // An unlimited soft limit is returned as the largest unsigned long, so it reads as no ceiling.
    return limit.rlim_cur == RLIM_INFINITY ? static_cast<unsigned long>(-1) : static_cast<unsigned long>(limit.rlim_cur);
}

int WSACleanup()
{
    return 0;
}

std::string itoa(int value, int radix)
{
    if (radix < 2 || radix > 36)
        return std::string();
    static const char digits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    // Only radix 10 gets a sign; in radix 16, -1 comes out as ffffffff for a 32-bit int.
    const bool negative = radix == 10 && value < 0;
    // Through unsigned so that the most negative int has a magnitude too.
    unsigned magnitude = negative ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    std::string text;
    // Digits come least significant first and are inserted at the front; the do-while makes 0 give
    // "0". For 255 in radix 16: 255 % 16 = 15 gives 'f', 255 / 16 = 15 gives another 'f', so "ff".
    do {
        text.insert(text.begin(), digits[magnitude % static_cast<unsigned>(radix)]);
        magnitude /= static_cast<unsigned>(radix);
    } while (magnitude != 0);
    if (negative)
        text.insert(text.begin(), '-');
    return text;
}

char* itoa(int value, char* buffer, size_t size, int radix)
{
    if (!buffer || size == 0)
        return nullptr;
    const std::string text = itoa(value, radix);
    // size must exceed the digit count to leave room for the NUL: -42 needs 4 bytes.
    if (text.empty() || text.size() >= size) {
        buffer[0] = '\0';
        return nullptr;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return buffer;
}

SplitPathParts _splitpath(const std::string& path)
{
    wxString dir, name, ext;
    wxFileName::SplitPath(FromBytes(path), &dir, &name, &ext, wxPATH_UNIX);
    // The drive stays empty because wxPATH_UNIX has no volumes.
    return SplitPathParts{std::string(), ToBytes(dir), ToBytes(name), ToBytes(ext)};
}

namespace {
// Copies part into buffer (when there is one); false when it had to be cut.
bool CopyPart(const std::string& part, char* buffer, size_t size)
{
    if (!buffer)
        return true;
    if (size == 0)
        return false; // not even the terminating NUL fits
    // size - 1 leaves room for the NUL: a 10-character part in a 4-byte buffer becomes its first 3
    // characters, and false is returned.
    const size_t n = std::min(part.size(), size - 1);
    std::memcpy(buffer, part.data(), n);
    buffer[n] = '\0';
    return n == part.size();
}
} // namespace

bool _splitpath(const char* path, char* drive, size_t driveSize, char* dir, size_t dirSize, char* name,
                size_t nameSize, char* ext, size_t extSize)
{
    const SplitPathParts parts = _splitpath(std::string(path ? path : ""));
    bool whole = CopyPart(parts.drive, drive, driveSize);
    // CopyPart is called before && whole, so a part that was already cut does not short-circuit
    // the copying of later parts.
    whole = CopyPart(parts.dir, dir, dirSize) && whole;
    whole = CopyPart(parts.name, name, nameSize) && whole;
    whole = CopyPart(parts.ext, ext, extSize) && whole;
    return whole;
}
