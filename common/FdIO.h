// Whole writes and interrupted reads on plain descriptors.
#pragma once

#include <cstddef>
#include <sys/types.h>

// Writes all len bytes, resuming after signals and short writes; false
// (errno set) on the first failure.
bool WriteAll(int fd, const char* p, size_t len);

// One read, resumed when a signal interrupted it: the byte count, 0 at the
// end, -1 (errno set) on failure.
ssize_t ReadSome(int fd, char* p, size_t len);
