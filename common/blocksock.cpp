/*
 * Gives an IPv4 socket blocking calls with timeouts: Send and Receive wait with poll until a
 * deadline fixed at the call's start, then try once without blocking and wait again on EAGAIN or
 * EINTR. Failures throw CBlockingSocketException objects made with new, holding the operation and
 * an errno value or 0. Handle 0 means no socket. CHttpBlockingSocket adds a read-ahead buffer that
 * ReadHttpHeaderLine fills and ReadHttpResponse drains first.
 */
#include "common/blocksock.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

// Captures errno before the allocation of the exception can touch it.
[[noreturn]] void ThrowWithErrno(const char* operation) {
    const int error = errno;
    throw new CBlockingSocketException(operation, error);
}

// A timeout of -5 gives a deadline of now: one poll of 0 ms, then Expired.
Clock::time_point DeadlineAfter(int timeoutSeconds) {
    // A negative setting must not turn into poll's "wait forever".
    return Clock::now() + std::chrono::seconds(std::max(timeoutSeconds, 0));
}

enum class WaitResult { Ready, Expired, Failed };

// Waits for the events on one descriptor until the deadline. Signals that
// interrupt the wait do not extend it.
WaitResult WaitUntil(int fd, short events, Clock::time_point deadline) {
    // The time left is recomputed on each pass: a wait interrupted 700 ms into a 1 s budget polls
    // about 300 ms more.
    for (;;) {
        const auto left = deadline - Clock::now();
        // Rounded up, so 0.4 ms left polls for 1 ms, not 0; clamped to the int range and never
        // negative, which poll takes as no limit.
        long long ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        ms = std::clamp<long long>(ms, 0, INT_MAX);
        pollfd p{fd, events, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(ms));
        if (ready > 0)
            return WaitResult::Ready;
        if (ready == 0) {
            if (Clock::now() >= deadline)
                return WaitResult::Expired;
            continue;
        }
        if (errno != EINTR)
            return WaitResult::Failed;
    }
}

bool IsRetryable(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

} // namespace

CBlockingSocketException::CBlockingSocketException(const char* operation)
    : CBlockingSocketException(operation, errno) {}

CBlockingSocketException::CBlockingSocketException(const char* operation, int errorNumber)
    : m_nError(errorNumber), m_strOperation(operation ? operation : "") {}

std::string CBlockingSocketException::GetErrorMessage() const {
    if (m_nError != 0)
        return m_strOperation + " error #" + std::to_string(m_nError);
    return m_strOperation + " error";
}

// Cuts the message to size - 1 bytes plus a terminator; a null destination or a size of 0 copies
// nothing; the result is always true.
bool CBlockingSocketException::GetErrorMessage(char* destination, unsigned size, unsigned*) const {
    if (destination == nullptr || size == 0)
        return true;
    const std::string message = GetErrorMessage();
    const size_t n = std::min<size_t>(message.size(), size - 1);
    std::memcpy(destination, message.data(), n);
    destination[n] = '\0';
    return true;
}

void CBlockingSocket::Create(int type, int sendBuffer) {
    // Close-on-exec: the gateway socket must not live on in pppd's shell.
    int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
    if (fd < 0)
        ThrowWithErrno("Create");
    if (fd == 0) {
        // Handle 0 means "no socket", so descriptor 0 (stdin closed) is moved.
        const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 1);
        // Saved before close can change it; the copy gets the lowest free descriptor from 1 up and
        // stays close-on-exec.
        const int error = errno;
        ::close(fd);
        if (moved < 0)
            throw new CBlockingSocketException("Create", error);
        fd = moved;
    }
    // Only a positive size is requested, and the result of setsockopt is not checked.
    if (sendBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &sendBuffer, sizeof sendBuffer);
    m_hSocket = fd;
}

CSockAddr CBlockingSocket::GetHostByName(const char* hostName, uint16_t port) {
    if (hostName == nullptr)
        throw new CBlockingSocketException("GetHostByName", 0);
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const int rc = ::getaddrinfo(hostName, nullptr, &hints, &found);
    // Only the first IPv4 result is used; one whose address is shorter than CSockAddr is refused
    // instead of being copied.
    if (rc != 0 || found == nullptr || found->ai_addrlen < sizeof(CSockAddr)) {
        // Resolver codes are not error numbers; only a system failure has one.
        const int error = rc == EAI_SYSTEM ? errno : 0;
        if (found != nullptr)
            ::freeaddrinfo(found);
        throw new CBlockingSocketException("GetHostByName", error);
    }
    CSockAddr address{};
    std::memcpy(&address, found->ai_addr, sizeof address);
    ::freeaddrinfo(found);
    // getaddrinfo was given no service, so the family, the port in network order and the padding
    // are set here.
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    std::memset(address.sin_zero, 0, sizeof address.sin_zero);
    return address;
}

void CBlockingSocket::Connect(const CSockAddr& address) {
    if (!IsOpen())
        throw new CBlockingSocketException("Connect", EBADF);
    if (::connect(m_hSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return;
    if (errno != EINTR)
        ThrowWithErrno("Connect");
    // An interrupted connect goes on by itself; wait for its outcome.
    for (;;) {
        pollfd p{m_hSocket, POLLOUT, 0};
        // No time limit: this waits until the socket is writable, which means the attempt has
        // ended, or until poll fails with something other than EINTR.
        const int ready = ::poll(&p, 1, -1);
        if (ready > 0)
            break;
        if (ready < 0 && errno != EINTR)
            ThrowWithErrno("Connect");
    }
    // SO_ERROR holds the outcome of the attempt; a nonzero value is thrown as the error number.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        ThrowWithErrno("Connect");
    if (error != 0)
        throw new CBlockingSocketException("Connect", error);
}

void CBlockingSocket::Close() {
    if (m_hSocket == 0)
        return;
    const int fd = m_hSocket;
    // On Linux the descriptor is gone whatever close reports; keeping its
    // number would let a later Close hit a descriptor reused by someone else.
    m_hSocket = 0;
    if (::close(fd) != 0 && errno != EINTR)
        ThrowWithErrno("Close");
}

// Returns what one send took, which may be less than length; Write loops over the rest.
int CBlockingSocket::Send(const char* bytes, int length, int timeoutSeconds) {
    if (!IsOpen())
        throw new CBlockingSocketException("Send", EBADF);
    // One deadline for the whole call: retries after EAGAIN share it.
    const auto deadline = DeadlineAfter(timeoutSeconds);
    for (;;) {
        switch (WaitUntil(m_hSocket, POLLOUT, deadline)) {
        case WaitResult::Expired:
            throw new CBlockingSocketException("Send timeout");
        case WaitResult::Failed:
            ThrowWithErrno("Send");
        case WaitResult::Ready:
            break;
        }
        const int before = errno;
        // Non-blocking send: a blocking one could wait for buffer space with
        // no limit when the peer stops reading.
        const ssize_t sent = ::send(m_hSocket, bytes, std::max(length, 0), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0)
            return static_cast<int>(sent);
        if (!IsRetryable(errno))
            ThrowWithErrno("Send");
        errno = before;
    }
}

// Each Send gets the full timeout, so 10 KB sent in three pieces may wait up to three timeouts; a
// length of 0 or less sends nothing.
int CBlockingSocket::Write(const char* bytes, int length, int timeoutSeconds) {
    int done = 0;
    while (done < length)
        done += Send(bytes + done, length - done, timeoutSeconds);
    return length;
}

// A return of 0 means the peer has closed its side, or that capacity was 0 or less.
int CBlockingSocket::Receive(char* buffer, int capacity, int timeoutSeconds) {
    if (!IsOpen())
        throw new CBlockingSocketException("Receive", EBADF);
    const auto deadline = DeadlineAfter(timeoutSeconds);
    for (;;) {
        switch (WaitUntil(m_hSocket, POLLIN, deadline)) {
        case WaitResult::Expired:
            throw new CBlockingSocketException("Receive timeout");
        case WaitResult::Failed:
            ThrowWithErrno("Receive");
        case WaitResult::Ready:
            break;
        }
        const int before = errno;
        const ssize_t got = ::recv(m_hSocket, buffer, std::max(capacity, 0), MSG_DONTWAIT);
        if (got >= 0)
            return static_cast<int>(got);
        if (!IsRetryable(errno))
            ThrowWithErrno("Receive");
        errno = before;
    }
}

void CHttpBlockingSocket::Create(int type, int sendBuffer) {
    // The read-ahead is emptied so that bytes left from an earlier connection never reach a new
    // one.
    m_nReadBuf = 0;
    CBlockingSocket::Create(type, sendBuffer);
}

void CHttpBlockingSocket::Close() {
    m_nReadBuf = 0;
    CBlockingSocket::Close();
}

// Returns one line with its LF, cut to size - 1 bytes plus a terminator; the result counts the
// bytes copied (0 without a destination), and the line leaves the read-ahead either way.
int CHttpBlockingSocket::ReadHttpHeaderLine(char* destination, int size, int timeoutSeconds) {
    const char* lineFeed = static_cast<const char*>(std::memchr(m_pReadBuf, '\n', m_nReadBuf));
    while (lineFeed == nullptr) {
        // With the read-ahead full this asks for nothing and gets nothing as
        // soon as the socket is readable: a line longer than 1000 bytes.
        char* freePart = m_pReadBuf + m_nReadBuf;
        const int got = Receive(freePart, nSizeRecv - m_nReadBuf, timeoutSeconds);
        if (got <= 0)
            throw new CBlockingSocketException("ReadHeaderLine");
        m_nReadBuf += got;
        // Only the new bytes are searched, as the older ones held no LF.
        lineFeed = static_cast<const char*>(std::memchr(freePart, '\n', got));
    }
    // "HTTP/1.0 200\r\nAB" has its LF at index 13: the line is 14 bytes and 2 bytes stay for the
    // next read.
    const int lineLength = static_cast<int>(lineFeed - m_pReadBuf) + 1;
    int copied = 0;
    if (destination != nullptr && size > 0) {
        copied = std::min(lineLength, size - 1);
        std::memcpy(destination, m_pReadBuf, copied);
        destination[copied] = '\0';
    }
    std::memmove(m_pReadBuf, m_pReadBuf + lineLength, m_nReadBuf - lineLength);
    m_nReadBuf -= lineLength;
    return copied;
}

// Takes first what header reads fetched past their last line, then reads the socket in pieces of
// at most nSizeRecv.
int CHttpBlockingSocket::ReadHttpResponse(char* destination, int wanted, int timeoutSeconds) {
    if (wanted <= 0)
        return 0;
    int gathered = 0;
    if (m_nReadBuf > 0) {
        gathered = std::min(m_nReadBuf, wanted);
        std::memcpy(destination, m_pReadBuf, gathered);
        std::memmove(m_pReadBuf, m_pReadBuf + gathered, m_nReadBuf - gathered);
        m_nReadBuf -= gathered;
    }
    while (gathered < wanted) {
        const int piece = std::min<int>(nSizeRecv, wanted - gathered);
        const int got = Receive(destination + gathered, piece, timeoutSeconds);
        // A peer that closes ends the read early, so fewer than wanted bytes means the stream
        // ended.
        if (got == 0)
            break;
        gathered += got;
    }
    return gathered;
}
