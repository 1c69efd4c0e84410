// Whole writes, interrupted reads and whole-file reads on plain descriptors.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

// Spool files may pass 2 GiB (a queued mail, a download, a log): the 32-bit
// program needs 64-bit file offsets as much as the 64-bit one (CMakeLists.txt
// sets _FILE_OFFSET_BITS=64 for every file).
static_assert(sizeof(off_t) == 8, "file offsets must be 64 bits wide");

// Writes all len bytes, resuming after signals and short writes; false
// (errno set) on the first failure.
bool WriteAll(int fd, const char* p, size_t len);

// One read, resumed when a signal interrupted it: the byte count, 0 at the
// end, -1 (errno set) on failure.
ssize_t ReadSome(int fd, char* p, size_t len);

// The whole file into bytes (what bytes held before is dropped). False with
// errno set when the file cannot be opened (ENOENT: there is none) or read;
// bytes then holds what was read before the failure.
bool ReadWholeFile(const std::string& path, std::string& bytes);

// What ReadRegularFile found.
enum class RegularFileRead {
    Read,     // bytes holds the whole file
    Missing,  // no such file (errno ENOENT or ENOTDIR)
    NotAFile, // a directory, FIFO, device ... : never opened for reading
    TooLarge, // more than maxBytes, when it was looked at or while it was read
    Failed,   // it could not be opened or read (errno set)
};
// The whole of a file that a person named or edited, read only when it is a
// regular file (a symbolic link to one is): a FIFO or a device in its place
// could hold the reader for ever, so it is looked at first, and the open
// never waits should the name change between the look and the open. bytes
// is empty unless the file was read.
RegularFileRead ReadRegularFile(const std::string& path, std::string& bytes, size_t maxBytes = SIZE_MAX);

// Whether path is a regular file (a symbolic link to one is).
bool IsRegularFile(const std::string& path);

// The lines of a text file's bytes: LF, CR LF and a lone CR end a line and
// are dropped; a last line without an end is a line too (an editor that
// drops the final line feed must not lose it).
std::vector<std::string> SplitLines(const std::string& bytes);
