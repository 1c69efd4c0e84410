#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/mxsupp.h"

namespace {

// A connected TCP pair over the loopback interface: server side (as the
// local servers' conversations hold it) and client side.
struct TcpPair {
    int server = -1;
    int client = -1;
    TcpPair()
    {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof addr;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            ::listen(listener, 1) != 0 || ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            ADD_FAILURE() << "listener: " << strerror(errno);
        client = ::socket(AF_INET, SOCK_STREAM, 0);
        if (::connect(client, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
            ADD_FAILURE() << "connect: " << strerror(errno);
        server = ::accept(listener, nullptr, nullptr);
        ::close(listener);
    }
    ~TcpPair()
    {
        if (server >= 0)
            ::close(server);
        if (client >= 0)
            ::close(client);
    }
};

bool IsOpenDescriptor(int fd)
{
    return ::fcntl(fd, F_GETFD) != -1;
}

double SecondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

} // namespace

// A record socket keeps each send apart, so the receiver sees the pieces.
TEST(SendTCP, SendsInPiecesOf128Bytes)
{
    struct Case {
        int length;
        std::vector<int> pieces;
    } const cases[] = {
        {0, {}}, {1, {1}}, {128, {128}}, {129, {128, 1}}, {300, {128, 128, 44}}, {512, {128, 128, 128, 128}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        int fds[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
        std::string data(static_cast<size_t>(c.length), '\0');
        for (int i = 0; i < c.length; ++i)
            data[i] = static_cast<char>(i * 7);
        EXPECT_EQ(sendTCP(fds[0], data.data(), c.length), 0);
        std::vector<int> pieces;
        std::string got;
        char buf[1024];
        ssize_t n;
        while ((n = ::recv(fds[1], buf, sizeof buf, MSG_DONTWAIT)) > 0) {
            pieces.push_back(static_cast<int>(n));
            got.append(buf, static_cast<size_t>(n));
        }
        EXPECT_EQ(pieces, c.pieces);
        EXPECT_EQ(got, data);
        ::close(fds[0]);
        ::close(fds[1]);
    }
}

TEST(SendTCP, StringFormAndBadArguments)
{
    TcpPair pair;
    EXPECT_EQ(sendTCP(pair.server, std::string("+OK ready\r\n")), 0);
    char buf[32] = {};
    EXPECT_EQ(::recv(pair.client, buf, sizeof buf - 1, 0), 11);
    EXPECT_STREQ(buf, "+OK ready\r\n");
    EXPECT_EQ(sendTCP(pair.server, nullptr, 5), EINVAL);
    EXPECT_EQ(sendTCP(pair.server, "x", -1), EINVAL);
    EXPECT_EQ(sendTCP(-1, "x", 1), EBADF);
}

// With the broken-pipe signal at its default (which ends a process), a
// conversation writing to a client that has gone gets an error number back.
// Run in a child so that a signal would show as the child's death.
TEST(SendTCP, PeerGoneIsAnErrorNotASignal)
{
    for (const bool tcp : {true, false}) {
        SCOPED_TRACE(tcp ? "tcp" : "socketpair");
        int sock, peer;
        TcpPair pair;
        int fds[2] = {-1, -1};
        if (tcp) {
            sock = pair.server;
            peer = pair.client;
        } else {
            ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
            sock = fds[0];
            peer = fds[1];
        }
        ::close(peer);
        if (tcp)
            pair.client = -1;
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            signal(SIGPIPE, SIG_DFL);
            const std::string chunk(4096, 'm');
            // Loopback TCP may take the first writes before the reset arrives.
            for (int i = 0; i < 1000; ++i) {
                const int rc = sendTCP(sock, chunk);
                if (rc != 0)
                    _exit(rc == EPIPE || rc == ECONNRESET ? 0 : 2);
                usleep(1000);
            }
            _exit(3);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_FALSE(WIFSIGNALED(status)) << "killed by signal " << WTERMSIG(status);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "exit " << WEXITSTATUS(status);
        if (fds[0] >= 0)
            ::close(fds[0]);
    }
}

TEST(GetTCP, ReceivesCountsAndTerminates)
{
    TcpPair pair;
    ASSERT_EQ(::send(pair.client, "USER crew\r\n", 11, 0), 11);
    char buf[65];
    memset(buf, '#', sizeof buf);

    // A length of 1 takes one byte and its NUL; the rest waits.
    int len = 1;
    EXPECT_EQ(getTCP(pair.server, buf, &len), 0);
    EXPECT_EQ(len, 1);
    EXPECT_STREQ(buf, "U");

    len = 64;
    EXPECT_EQ(getTCP(pair.server, buf, &len), 0);
    EXPECT_EQ(len, 10);
    EXPECT_STREQ(buf, "SER crew\r\n");

    // The peer closes: 0 with length 0 and an empty string.
    ::shutdown(pair.client, SHUT_WR);
    len = 64;
    memset(buf, '#', sizeof buf);
    EXPECT_EQ(getTCP(pair.server, buf, &len), 0);
    EXPECT_EQ(len, 0);
    EXPECT_STREQ(buf, "");
}

TEST(GetTCP, FailureLeavesLengthAndEmptyBuffer)
{
    TcpPair pair;
    const timeval shortWait{0, 50 * 1000};
    ASSERT_EQ(::setsockopt(pair.server, SOL_SOCKET, SO_RCVTIMEO, &shortWait, sizeof shortWait), 0);
    struct Case {
        const char* what;
        int sock;
        int length;
        int err;
    } const cases[] = {
        {"receive time-out", pair.server, 64, EAGAIN},
        {"not a descriptor", -1, 64, EBADF},
        {"no room", pair.server, 0, EINVAL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        char buf[65];
        memset(buf, '#', sizeof buf);
        int len = c.length;
        EXPECT_EQ(getTCP(c.sock, buf, &len), c.err);
        EXPECT_EQ(len, c.length);
        EXPECT_STREQ(buf, "");
    }
    int len = 4;
    EXPECT_EQ(getTCP(pair.server, nullptr, &len), EINVAL);
    char buf[4];
    EXPECT_EQ(getTCP(pair.server, buf, nullptr), EINVAL);
}

// The peer sees everything we sent, then the end of the data; stopTCP returns
// once the peer has closed its side, and the descriptor is closed.
TEST(StopTCP, PeerSeesTheEndAndClosing)
{
    TcpPair pair;
    ASSERT_EQ(sendTCP(pair.server, std::string("+OK bye\r\n")), 0);
    const int sock = pair.server;
    pair.server = -1;
    std::thread stopper([sock] { stopTCP(sock, 10000); });

    std::string seen;
    char buf[256];
    ssize_t n;
    while ((n = ::recv(pair.client, buf, sizeof buf, 0)) > 0)
        seen.append(buf, static_cast<size_t>(n));
    EXPECT_EQ(n, 0);
    EXPECT_EQ(seen, "+OK bye\r\n");
    // Late words of the client are drained, then it closes.
    ::send(pair.client, "QUIT\r\n", 6, MSG_NOSIGNAL);
    const auto start = std::chrono::steady_clock::now();
    ::close(pair.client);
    pair.client = -1;
    stopper.join();
    EXPECT_LT(SecondsSince(start), 5.0);
    EXPECT_FALSE(IsOpenDescriptor(sock));
}

// A peer that neither sends nor closes, or one that never stops sending, is
// cut off: stopTCP still returns and closes.
TEST(StopTCP, DrainIsBounded)
{
    {
        SCOPED_TRACE("silent peer, time bound");
        TcpPair pair;
        const int sock = pair.server;
        pair.server = -1;
        const auto start = std::chrono::steady_clock::now();
        stopTCP(sock, 200);
        EXPECT_LT(SecondsSince(start), 5.0);
        EXPECT_FALSE(IsOpenDescriptor(sock));
        // The peer sees the end of the data.
        char c;
        EXPECT_LE(::recv(pair.client, &c, 1, 0), 0);
    }
    {
        SCOPED_TRACE("flooding peer, byte bound");
        TcpPair pair;
        const int sock = pair.server;
        pair.server = -1;
        std::atomic<bool> stop{false};
        std::atomic<size_t> sent{0};
        const int client = pair.client;
        std::thread flood([&] {
            const std::string chunk(16384, 'f');
            while (!stop) {
                const ssize_t n = ::send(client, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n > 0)
                    sent += static_cast<size_t>(n);
                else if (errno == EAGAIN)
                    std::this_thread::sleep_for(std::chrono::microseconds(200));
                else
                    break; // reset by our close
            }
        });
        const auto start = std::chrono::steady_clock::now();
        stopTCP(sock, 60000);
        const double took = SecondsSince(start);
        stop = true;
        flood.join();
        EXPECT_LT(took, 30.0);
        EXPECT_GE(sent.load(), kStopTCPDrainBytes);
        EXPECT_FALSE(IsOpenDescriptor(sock));
    }
}

TEST(StopTCP, ClosesWhateverFails)
{
    // Not a socket: shutting down and receiving fail, the descriptor is still closed.
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    stopTCP(fds[0], 100);
    EXPECT_FALSE(IsOpenDescriptor(fds[0]));
    ::close(fds[1]);
    stopTCP(-1, 100); // nothing to do, nothing to crash
}

TEST(ConversationTimeouts, AnIdleClientEndsTheReceive)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    ASSERT_EQ(SetConversationTimeouts(fds[0], 1), 0);
    char buf[16];
    int len = sizeof buf - 1;
    const auto start = std::chrono::steady_clock::now();
    const int err = getTCP(fds[0], buf, &len);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(err == EAGAIN || err == EWOULDBLOCK) << err;
    EXPECT_GE(waited, std::chrono::milliseconds(900));
    EXPECT_LT(waited, std::chrono::seconds(5));
    ::close(fds[0]);
    ::close(fds[1]);
}
