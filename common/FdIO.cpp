#include "common/FdIO.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

bool WriteAll(int fd, const char* p, size_t len)
{
    while (len > 0) {
        const ssize_t n = ::write(fd, p, len);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        len -= static_cast<size_t>(n);
    }
    return true;
}

ssize_t ReadSome(int fd, char* p, size_t len)
{
    for (;;) {
        const ssize_t n = ::read(fd, p, len);
        if (n < 0 && errno == EINTR)
            continue;
        return n;
    }
}

bool ReadWholeFile(const std::string& path, std::string& bytes)
{
    bytes.clear();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    char buf[65536];
    ssize_t n;
    while ((n = ReadSome(fd, buf, sizeof buf)) > 0)
        bytes.append(buf, static_cast<size_t>(n));
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return n == 0;
}
