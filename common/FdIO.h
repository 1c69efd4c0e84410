// Whole writes, interrupted reads and whole-file reads on plain descriptors.
#pragma once

#include <cstddef>
#include <string>
#include <sys/types.h>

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
