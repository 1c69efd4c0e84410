/*
 * Wraps the POSIX socket calls behind the local servers' conversations. sendTCP loops until every
 * byte has gone out, and getTCP makes one receive and NUL-terminates it. stopTCP half-closes the
 * socket, drains what the peer still sends, then closes it. SetConversationTimeouts bounds how
 * long sends and receives may block. Failures come back as error numbers, except in stopTCP, which
 * ignores them, and calls interrupted by EINTR are retried.
 */
#include "common/mxsupp.h"

#include <sys/time.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
// Upper bound for one send() call: a length of 300 is offered as 128, 128 and 44 bytes, fewer if
// send takes less.
constexpr int kSendPiece = 128;
// Size of the stack buffer stopTCP reads into; the total it discards is capped separately by
// kStopTCPDrainBytes.
constexpr int kDrainPiece = 256;
}

int sendTCP(int sock, const void* bytes, int length)
{
    // Checked before the pointer is touched, so a zero length with a null pointer returns 0
    // without any send.
    if (length < 0 || (length > 0 && !bytes))
        return EINVAL;
    const char* next = static_cast<const char*>(bytes);
    int left = length;
    while (left > 0) {
        // MSG_NOSIGNAL: a peer that has gone away must come back as EPIPE,
        // not as a signal that ends the whole program.
        const ssize_t sent = ::send(sock, next, std::min(left, kSendPiece), MSG_NOSIGNAL);
        // EINTR retries the same piece; any other failure returns errno at once.
        if (sent < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // send may take fewer bytes than offered; advancing by the count actually sent keeps the
        // bytes in order.
        next += sent;
        left -= static_cast<int>(sent);
    }
    return 0;
}

int getTCP(int sock, char* buffer, int* length)
{
    if (!buffer || !length)
        return EINVAL;
    // Set before the length check, so a non-null buffer holds an empty string even when EINVAL is
    // returned.
    buffer[0] = '\0';
    if (*length < 1)
        return EINVAL;
    for (;;) {
        const ssize_t got = ::recv(sock, buffer, static_cast<size_t>(*length), 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            buffer[0] = '\0';
            return err;
        }
        *length = static_cast<int>(got);
        // got is at most *length, so the NUL lands at most at buffer[*length].
        buffer[got] = '\0';
        return 0;
    }
}

void stopTCP(int sock, int drainMillis)
{
    ::shutdown(sock, SHUT_WR);
    using Clock = std::chrono::steady_clock;
    // A negative drain time counts as zero, so the loop breaks on its first pass and the socket is
    // closed at once.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(drainMillis, 0));
    size_t drained = 0;
    char scrap[kDrainPiece];
    while (drained < kStopTCPDrainBytes) {
        // The time left is recomputed on every pass so all the polls together stay within one
        // deadline: with 5000 ms and a read after 1200 ms, the next poll waits at most 3800 ms.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0)
            break;
        pollfd pfd{sock, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        // MSG_DONTWAIT keeps this recv from blocking past the deadline if nothing is there after
        // all.
        const ssize_t got = ::recv(sock, scrap, sizeof scrap, MSG_DONTWAIT);
        if (got > 0) {
            drained += static_cast<size_t>(got);
            continue;
        }
        if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK))
            continue;
        // got == 0 is the peer's close, the normal end of the drain; other errors end it too.
        break;
    }
    ::close(sock);
}

int SetConversationTimeouts(int sock, int seconds)
{
    timeval tv{};
    // Whole seconds only; for these socket options a zero time-out means waiting without limit.
    tv.tv_sec = seconds;
    // If the receive time-out is set but the send one fails, the receive time-out stays in force.
    if (::setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
        ::setsockopt(sock, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0)
        return errno;
    return 0;
}
