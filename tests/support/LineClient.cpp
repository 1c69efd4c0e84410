/*
 * Acts as a loopback TCP client for tests: the constructor binds to the chosen local address,
 * connects and sets a 10-second receive timeout, and Send writes the bytes out whole. Reply, Body,
 * ClosedByServer and ReplyWaiting all read from the shared buffer pending_, which Fill extends
 * from the socket. Bytes that arrive beyond one reply stay in pending_ for the next call, and a
 * receive that times out or ends yields an empty result.
 */
#include "tests/support/LineClient.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

int FreeLoopbackPort()
{
    const int s = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 in addr lets bind choose a free port; getsockname writes that port back into addr,
    // and the socket is closed so the server under test can take the port.
    socklen_t len = sizeof addr;
    ::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(s);
    return ntohs(addr.sin_port);
}

LineClient::LineClient(int port, const char* from)
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    timeval tv{10, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
}

LineClient::~LineClient() { Close(); }

void LineClient::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void LineClient::Send(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL stops a write to a closed peer from raising SIGPIPE; on error the rest is
        // dropped and a later Reply gives "".
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

std::string LineClient::Reply()
{
    for (;;) {
        const auto end = pending_.find("\r\n");
        if (end != std::string::npos) {
            std::string line = pending_.substr(0, end + 2);
            pending_.erase(0, end + 2);
            return line;
        }
        if (!Fill())
            return std::string();
    }
}

std::string LineClient::Say(const std::string& line)
{
    Send(line);
    return Reply();
}

std::string LineClient::Body()
{
    size_t from = 0;
    for (;;) {
        // An empty multi-line reply is ".\r\n" alone at the front, with no CR LF before it, so
        // "\r\n.\r\n" would not match it.
        const size_t at = from == 0 && pending_.compare(0, 3, ".\r\n") == 0 ? 0 : pending_.find("\r\n.\r\n", from);
        if (at != std::string::npos) {
            const size_t end = at == 0 && pending_.compare(0, 3, ".\r\n") == 0 ? 3 : at + 5;
            std::string body = pending_.substr(0, end);
            pending_.erase(0, end);
            return body;
        }
        // The next search restarts 4 bytes before the old end, so a terminator split across
        // receives is still found: "…\r\n.\r" then "\n".
        from = pending_.size() > 4 ? pending_.size() - 4 : 0;
        if (!Fill())
            return std::string();
    }
}

bool LineClient::ClosedByServer()
{
    char c;
    // Waits up to the receive timeout; true only when nothing is buffered and recv reports an
    // orderly close with 0.
    return pending_.empty() && ::recv(fd_, &c, 1, 0) == 0;
}

bool LineClient::ReplyWaiting()
{
    char c;
    // Peeks without waiting: 0 (close) or data counts, and -1 means nothing has arrived yet.
    return !pending_.empty() || ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT) >= 0;
}

bool LineClient::Fill()
{
    char buf[65536];
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0)
        return false;
    pending_.append(buf, static_cast<size_t>(n));
    return true;
}
