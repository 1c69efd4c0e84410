// Whole writes, interrupted reads and whole-file reads on plain descriptors.
#pragma once

#include <cstddef>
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

// The lines of a text file's bytes: LF, CR LF and a lone CR end a line and
// are dropped; a last line without an end is a line too (an editor that
// drops the final line feed must not lose it).
std::vector<std::string> SplitLines(const std::string& bytes);
