// Small functions under the names the socket and ini code of the local
// servers was written against. Nothing here copies into a buffer without
// knowing its size.
#pragma once

#include <cstddef>
#include <string>

// Closes a socket descriptor: 0, or -1 with errno set.
int closesocket(int sock);
// The calling thread's last error number.
int WSAGetLastError();
// Nothing to clean up on this platform; 0.
int WSACleanup();

// value written in the given radix (2 to 36, lower-case digits; negative
// values with a minus sign in radix 10, as their unsigned bit pattern in any
// other radix) into buffer of size bytes, NUL-terminated. Returns buffer, or
// nullptr (buffer then holds "" when size > 0) when the radix is out of range
// or the digits do not fit.
char* itoa(int value, char* buffer, size_t size, int radix);
template <size_t N>
char* itoa(int value, char (&buffer)[N], int radix)
{
    return itoa(value, buffer, N, radix);
}
// The same as a string; "" for a radix out of range.
std::string itoa(int value, int radix = 10);

// The parts of a path by the toolkit's file-name rules: drive is always empty
// (no volumes here), dir the directory without a trailing separator ("" for a
// bare name, "/" for the root), name the file name without its extension,
// ext the extension without its dot.
struct SplitPathParts {
    std::string drive;
    std::string dir;
    std::string name;
    std::string ext;
};
SplitPathParts _splitpath(const std::string& path);

// The same into caller buffers with their sizes; a null buffer (its size is
// then ignored) skips that part, a null path is the empty path. Each part is
// NUL-terminated; one that does not fit is cut and the result is false.
bool _splitpath(const char* path, char* drive, size_t driveSize, char* dir, size_t dirSize, char* name,
                size_t nameSize, char* ext, size_t extSize);

// Lifts the process's soft limit on open descriptors to its hard limit, so
// that a burst of connections to the local servers cannot run the program
// out of descriptors while the system would allow more. Called once at
// start-up. Returns the soft limit in force afterwards (0 when unknown).
unsigned long RaiseDescriptorLimit();

// Processes are never killed by name on this platform.
class CKillProcess {
public:
    CKillProcess() = default;
    ~CKillProcess() = default;
    bool KillProcess(const char* /*processName*/) { return true; }
};
