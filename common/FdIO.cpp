#include "common/FdIO.h"

#include <cerrno>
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
