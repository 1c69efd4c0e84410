// The gateway socket against small scripted peers on 127.0.0.1.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/blocksock.h"

namespace {

using Clock = std::chrono::steady_clock;
// The timeout is given in seconds; the timeout test below expects at least 0.9 s to pass.
constexpr int kTimeout = 1;

// A steady clock is used so that changes to the wall clock cannot skew elapsed times.
double SecondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// A flag one thread sets and another waits for (at most 10 s, so a broken
// test ends instead of hanging).
class Signal {
public:
    void Set() {
        std::lock_guard<std::mutex> g(m_);
        set_ = true;
        cv_.notify_all();
    }
    // Returns false if 10 seconds pass without Set; callers that assert on it then fail rather
    // than hang.
    bool Wait() {
        std::unique_lock<std::mutex> g(m_);
        return cv_.wait_for(g, std::chrono::seconds(10), [this] { return set_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

void SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // MSG_NOSIGNAL keeps a send to a closed peer from raising SIGPIPE. Any error or zero
        // return just stops the loop, because the test on the other side reports the failure.
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return;
        done += static_cast<size_t>(n);
    }
}

// Pauses between sends make the bytes arrive in separate pieces rather than as one segment.
void Pause(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Makes the peer's close a reset instead of an orderly end.
void ResetOnClose(int fd) {
    // A linger of on with a zero timeout makes close() discard unsent data and send a reset.
    linger l{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

// One listening socket on 127.0.0.1; the script runs on its own thread with
// the first accepted connection, which is closed when the script returns.
class LoopbackPeer {
public:
    using Script = std::function<void(int fd)>;

    // receiveBuffer is set on the listener before listen(), so the accepted connection inherits
    // the small window.
    explicit LoopbackPeer(Script script, int receiveBuffer = 0) {
        listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
        if (receiveBuffer > 0)
            ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
        // Port 0 lets the kernel choose a free port; getsockname then reads back the port it
        // chose. If any step fails, port_ stays 0 and no thread starts.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listener_, 1) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this, script] {
            pollfd p{listener_, POLLIN, 0};
            // The accept waits for at most 10 s, so a test that never connects still lets the
            // destructor's join return.
            if (::poll(&p, 1, 10000) != 1)
                return;
            int fd = ::accept(listener_, nullptr, nullptr);
            if (fd < 0)
                return;
            // TCP_NODELAY sends each small write at once instead of merging it with the next one,
            // so split lines really arrive split.
            int one = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            script(fd);
            ::close(fd);
        });
    }
    // The join comes before closing the listener: the thread uses listener_ until accept returns,
    // and the script may still be running.
    ~LoopbackPeer() {
        if (thread_.joinable())
            thread_.join();
        ::close(listener_);
    }
    uint16_t port() const { return port_; }

private:
    int listener_ = -1;
    uint16_t port_ = 0;
    std::thread thread_;
};

void ConnectTo(CBlockingSocket& s, uint16_t port) {
    s.Create(SOCK_STREAM);
    s.Connect(CBlockingSocket::GetHostByName("127.0.0.1", port));
}

struct Thrown {
    bool thrown = false;
    std::string text;
    int error = 0;
};

// Runs the call and catches the socket exception the way the session does.
Thrown Catch(const std::function<void()>& call) {
    // The socket layer throws heap pointers; the message, error number and Delete are handled here
    // so that no test leaks or has to free the exception itself.
    Thrown t;
    try {
        call();
    } catch (CBlockingSocketException* e) {
        // 4097 bytes hold the longest message these tests expect plus its terminating null.
        char text[4097];
        e->GetErrorMessage(text, sizeof text);
        t.thrown = true;
        t.text = text;
        t.error = e->GetErrorNumber();
        e->Delete();
    }
    return t;
}

std::string ReadLine(CHttpBlockingSocket& s, int size = 4096) {
    std::vector<char> buf(static_cast<size_t>(size));
    // The returned count must equal the C string length, so the line is both null-terminated and
    // counted correctly.
    const int n = s.ReadHttpHeaderLine(buf.data(), size, kTimeout);
    EXPECT_EQ(static_cast<size_t>(n), std::strlen(buf.data()));
    return std::string(buf.data(), static_cast<size_t>(n));
}

// Bytes repeat every 251 positions; for example s[251] equals s[0]. The seed shifts the sequence
// so that upload and download differ.
std::string Pattern(size_t n, size_t seed = 0) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 7 + seed) % 251);
    return s;
}

TEST(BlockingSocketException, MessageFormatting) {
    struct Case {
        const char* operation;
        int error;
        unsigned size;
        std::string expected;
    };
    const std::string longText(5000, 'x');
    // Traced from the cases: the error text is the operation plus " error", and " #n" is added
    // when the number is not zero. The result is cut to size - 1 characters, so size 8 keeps
    // "Connect" and size 1 gives an empty string. Percent signs are copied as they are.
    const Case cases[] = {
        {"Send timeout", 0, 4097, "Send timeout error"},
        {"Receive", ECONNRESET, 4097, "Receive error #" + std::to_string(ECONNRESET)},
        {"Connect", ECONNREFUSED, 8, "Connect"},
        {"Send", EPIPE, 1, ""},
        {"100% %s %d", 0, 4097, "100% %s %d error"},
        {"Receive error", 5, 4097, "Receive error error #5"},
        {longText.c_str(), 0, 4096, longText.substr(0, 4095)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation).substr(0, 20) + " size " + std::to_string(c.size));
        CBlockingSocketException* e = new CBlockingSocketException(c.operation, c.error);
        // One guard byte of '#' past the given size catches any write beyond it.
        std::vector<char> out(c.size + 1, '#');
        EXPECT_TRUE(e->GetErrorMessage(out.data(), c.size));
        EXPECT_EQ(std::string(out.data()), c.expected);
        EXPECT_EQ(out[c.size], '#') << "nothing written past the given size";
        e->Delete();
    }
    // The static Delete accepts a null pointer.
    CBlockingSocketException::Delete(nullptr);
}

TEST(BlockingSocketException, RecordsLastErrorWhenMade) {
    // The exception takes errno when it is constructed, with no number passed in: 0 gives no " #",
    // and EPIPE appears in the text.
    errno = 0;
    Thrown t = Catch([] { throw new CBlockingSocketException("Receive timeout"); });
    EXPECT_EQ(t.text, "Receive timeout error");
    errno = EPIPE;
    t = Catch([] { throw new CBlockingSocketException("Send"); });
    EXPECT_EQ(t.text, "Send error #" + std::to_string(EPIPE));
}

TEST(BlockingSocket, ResolvesToSixteenByteAddress) {
    const CSockAddr a = CBlockingSocket::GetHostByName("127.0.0.1", 8023);
    // The resolved address must be exactly a 16-byte sockaddr_in, with its padding zeroed.
    static_assert(sizeof a == 16);
    EXPECT_EQ(a.sin_family, AF_INET);
    EXPECT_EQ(a.sin_port, htons(8023));
    EXPECT_EQ(a.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
    for (unsigned char b : a.sin_zero)
        EXPECT_EQ(b, 0);
    EXPECT_EQ(CBlockingSocket::GetHostByName("localhost", 23).sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    // An empty host and a null host both throw the same lookup error.
    for (const char* bad : {"", static_cast<const char*>(nullptr)}) {
        Thrown t = Catch([bad] { CBlockingSocket::GetHostByName(bad, 23); });
        EXPECT_TRUE(t.thrown);
        EXPECT_EQ(t.text, "GetHostByName error");
    }
}

TEST(BlockingSocket, OverlappingLookupsEachGetTheirOwnResult) {
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // Six threads each look up their own address, 127.0.0.t with port t, 300 times; any result
    // carrying another thread's address or port counts as wrong.
    for (int t = 1; t <= 6; ++t) {
        threads.emplace_back([t, &wrong] {
            const std::string name = "127.0.0." + std::to_string(t);
            for (int i = 0; i < 300; ++i) {
                const CSockAddr a = CBlockingSocket::GetHostByName(name.c_str(), static_cast<uint16_t>(t));
                if (a.sin_addr.s_addr != inet_addr(name.c_str()) || a.sin_port != htons(t))
                    ++wrong;
            }
        });
    }
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(wrong, 0);
}

TEST(BlockingSocket, ConnectRefused) {
    // A port that was just free: nothing listens on it any more.
    uint16_t port;
    {
        LoopbackPeer gone([](int) {});
        port = gone.port();
        CBlockingSocket s;
        ConnectTo(s, port);
        s.Close();
    }
    CHttpBlockingSocket s;
    Thrown t = Catch([&] { ConnectTo(s, port); });
    EXPECT_EQ(t.text, "Connect error #" + std::to_string(ECONNREFUSED));
    // A failed connect leaves the descriptor open; closing it is up to the caller.
    EXPECT_TRUE(s.IsOpen()) << "the owner closes the socket";
    s.Close();
    EXPECT_FALSE(s.IsOpen());
}

TEST(BlockingSocket, WithoutSocketNothingTouchesDescriptorZero) {
    CHttpBlockingSocket s;
    EXPECT_FALSE(s.IsOpen());
    // Before Create the handle is 0. Every call then fails with EBADF, which shows that none of
    // them used descriptor 0.
    EXPECT_EQ(s.GetHandle(), 0);
    s.Close();
    char buf[16];
    EXPECT_EQ(Catch([&] { s.Receive(buf, sizeof buf, kTimeout); }).text,
              "Receive error #" + std::to_string(EBADF));
    EXPECT_EQ(Catch([&] { s.Write("x", 1, kTimeout); }).text, "Send error #" + std::to_string(EBADF));
    EXPECT_EQ(Catch([&] { s.ReadHttpHeaderLine(buf, sizeof buf, kTimeout); }).text,
              "Receive error #" + std::to_string(EBADF));
    EXPECT_EQ(Catch([&] { s.Connect(CBlockingSocket::GetHostByName("127.0.0.1", 1)); }).text,
              "Connect error #" + std::to_string(EBADF));

    s.Create(SOCK_STREAM);
    EXPECT_TRUE(s.IsOpen());
    EXPECT_GT(s.GetHandle(), 0);
    s.Close();
    // A second Close on a closed socket is harmless.
    s.Close();
    EXPECT_FALSE(s.IsOpen());
}

// The gateway socket's send buffer: small unless the caller leaves its size
// to the system (a network link).
TEST(BlockingSocket, SendBufferIsSmallUnlessLeftToTheSystem) {
    auto sendBuffer = [](CBlockingSocket& s) {
        int size = 0;
        socklen_t len = sizeof size;
        ::getsockopt(s.GetHandle(), SOL_SOCKET, SO_SNDBUF, &size, &len);
        return size;
    };
    // A plain socket shows the system's default send buffer size, to compare against.
    const int raw = ::socket(AF_INET, SOCK_STREAM, 0);
    int systemSize = 0;
    socklen_t len = sizeof systemSize;
    ::getsockopt(raw, SOL_SOCKET, SO_SNDBUF, &systemSize, &len);
    ::close(raw);

    CHttpBlockingSocket small;
    small.Create(SOCK_STREAM);
    // The kernel doubles what it is asked for and has a floor of its own.
    EXPECT_LE(sendBuffer(small), 8 * 1024);
    EXPECT_LT(sendBuffer(small), systemSize);
    small.Close();
    CHttpBlockingSocket system;
    // A size of 0 leaves the send buffer to the system, so it matches the default.
    system.Create(SOCK_STREAM, 0);
    EXPECT_EQ(sendBuffer(system), systemSize);
    system.Close();
}

TEST(BlockingSocket, LineReads) {
    Signal more;
    Signal done;
    LoopbackPeer peer([&](int fd) {
        SendAll(fd, "OK\r\nsecond\n"); // two lines in one segment
        more.Wait();
        SendAll(fd, "he"); // one line in three pieces
        Pause(50);
        SendAll(fd, "llo\r");
        Pause(50);
        SendAll(fd, "\nabcdef\nxy\n\n"); // a line longer than the caller's buffer
        done.Wait();
    });
    CHttpBlockingSocket s;
    ConnectTo(s, peer.port());
    EXPECT_EQ(ReadLine(s), "OK\r\n");
    // Served from the read-ahead: the peer sends nothing more until told, so
    // a receive here would time out.
    EXPECT_EQ(ReadLine(s), "second\n");
    more.Set();
    EXPECT_EQ(ReadLine(s), "hello\r\n");
    // With a buffer of 4, "abcdef\n" gives "abc", and "def\n" is dropped, so the next read returns
    // "xy\n".
    EXPECT_EQ(ReadLine(s, 4), "abc") << "cut to size - 1; the rest of the line is dropped";
    EXPECT_EQ(ReadLine(s), "xy\n");
    EXPECT_EQ(ReadLine(s), "\n");
    done.Set();
    s.Close();
}

TEST(BlockingSocket, LineWithoutEnd) {
    struct Case {
        const char* name;
        std::string first;
        std::string later; // sent after a pause; empty: the peer stays silent
        bool closeAfter;
        std::string expected;
    };
    // Cases: an over-long line that goes on is rejected; one where the peer goes silent times out
    // after kTimeout; one where the peer closes before the newline is rejected.
    const Case cases[] = {
        {"1000 bytes then more", std::string(1000, 'x'), "y\n", false, "ReadHeaderLine error"},
        {"1000 bytes then silence", std::string(1000, 'x'), "", false, "Receive timeout error"},
        {"peer closes mid-line", "partial", "", true, "ReadHeaderLine error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Signal done;
        LoopbackPeer peer([&](int fd) {
            SendAll(fd, c.first);
            Pause(100);
            SendAll(fd, c.later);
            if (!c.closeAfter)
                done.Wait();
        });
        CHttpBlockingSocket s;
        ConnectTo(s, peer.port());
        char line[4096];
        errno = 0;
        const auto start = Clock::now();
        Thrown t = Catch([&] { s.ReadHttpHeaderLine(line, sizeof line, kTimeout); });
        EXPECT_TRUE(t.thrown);
        EXPECT_EQ(t.text, c.expected);
        // Each case must end well before the 10 s limits of Signal and the peer.
        EXPECT_LT(SecondsSince(start), 5.0);
        if (c.closeAfter) {
            // The read-ahead keeps what it held; a block read then ends
            // short without an exception.
            char block[100];
            EXPECT_EQ(s.ReadHttpResponse(block, sizeof block, kTimeout), 7);
            EXPECT_EQ(std::string(block, 7), "partial");
            EXPECT_EQ(s.ReadHttpResponse(block, sizeof block, kTimeout), 0);
        }
        done.Set();
        s.Close();
    }
}

TEST(BlockingSocket, BlockReadsFollowBufferedBytes) {
    const std::string head = "L\n";
    const std::string body = Pattern(5000);
    LoopbackPeer peer([&](int fd) {
        // The line read pulls these 30 body bytes into the read-ahead, so the block read has to
        // return them before reading the socket.
        SendAll(fd, head + body.substr(0, 30)); // 30 bytes land in the read-ahead
        Pause(50);
        SendAll(fd, body.substr(30));
        SendAll(fd, "tail\nxyz");
    });
    CHttpBlockingSocket s;
    ConnectTo(s, peer.port());
    EXPECT_EQ(ReadLine(s), head);
    std::string got(5000, '\0');
    EXPECT_EQ(s.ReadHttpResponse(got.data(), 5000, kTimeout), 5000);
    EXPECT_EQ(got, body);
    EXPECT_EQ(ReadLine(s), "tail\n");
    char rest[64];
    // After "tail\n" only "xyz" is left, and the peer has closed: a block read returns what it
    // has, then 0, and a plain Receive also returns 0.
    EXPECT_EQ(s.ReadHttpResponse(rest, sizeof rest, kTimeout), 3) << "short: the peer closed";
    EXPECT_EQ(std::string(rest, 3), "xyz");
    EXPECT_EQ(s.ReadHttpResponse(rest, sizeof rest, kTimeout), 0);
    EXPECT_EQ(s.Receive(rest, sizeof rest, kTimeout), 0);
    s.Close();
}

TEST(BlockingSocket, LargeWriteAndReadRoundTrip) {
    // 300000 bytes are far more than the socket buffers hold, so Write has to loop over partial
    // sends.
    const std::string upload = Pattern(300000, 3);
    const std::string download = Pattern(200000, 5);
    std::string received;
    {
        LoopbackPeer peer([&](int fd) {
            char buf[8192];
            // The peer reads the whole upload before it answers, so the client's write is not
            // blocked by an unread reply.
            while (received.size() < upload.size()) {
                ssize_t n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0)
                    return;
                received.append(buf, static_cast<size_t>(n));
            }
            SendAll(fd, "size " + std::to_string(received.size()) + "\r\n" + download);
        });
        CHttpBlockingSocket s;
        ConnectTo(s, peer.port());
        EXPECT_EQ(s.Write(upload.data(), static_cast<int>(upload.size()), kTimeout),
                  static_cast<int>(upload.size()));
        EXPECT_EQ(ReadLine(s), "size 300000\r\n");
        std::string got(download.size(), '\0');
        EXPECT_EQ(s.ReadHttpResponse(got.data(), static_cast<int>(got.size()), kTimeout),
                  static_cast<int>(got.size()));
        EXPECT_TRUE(got == download);
        s.Close();
    }
    // received is compared only after the peer's destructor has joined its thread, so the check
    // does not race the writes to it.
    EXPECT_TRUE(received == upload) << "everything arrived, in order";
}

TEST(BlockingSocket, ReceiveTimesOutInBoundedTime) {
    Signal done;
    LoopbackPeer peer([&](int) { done.Wait(); });
    CHttpBlockingSocket s;
    ConnectTo(s, peer.port());
    char buf[16];
    errno = 0;
    const auto start = Clock::now();
    Thrown t = Catch([&] { s.Receive(buf, sizeof buf, kTimeout); });
    const double elapsed = SecondsSince(start);
    EXPECT_EQ(t.text, "Receive timeout error");
    // The wait must last about the full timeout, neither returning early nor hanging.
    EXPECT_GE(elapsed, 0.9);
    EXPECT_LT(elapsed, 5.0);
    EXPECT_TRUE(s.IsOpen()) << "the socket stays as it was";
    done.Set();
    s.Close();
}

TEST(BlockingSocket, SendTimesOutWhenPeerStopsReading) {
    Signal done;
    // The peer never reads, and its receive buffer is limited to 4096, so the 8 MiB write fills
    // every buffer and stalls.
    LoopbackPeer peer([&](int) { done.Wait(); }, 4096);
    CHttpBlockingSocket s;
    ConnectTo(s, peer.port());
    const std::string big(8 << 20, 'z');
    const auto start = Clock::now();
    Thrown t = Catch([&] { s.Write(big.data(), static_cast<int>(big.size()), kTimeout); });
    EXPECT_TRUE(t.thrown);
    // Only the prefix is checked: anything after "Send timeout error" is not fixed here.
    EXPECT_EQ(t.text.rfind("Send timeout error", 0), 0u) << t.text;
    EXPECT_LT(SecondsSince(start), 8.0);
    done.Set();
    s.Close();
}

TEST(BlockingSocket, LostPeerSurfacesAsException) {
    // SIGPIPE's default action ends the process: a send must not raise it.
    struct sigaction old {};
    // SIGPIPE is set to its default action, so a send that raised it would end the test program.
    // The old action is restored after the loop.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(SIGPIPE, &dfl, &old);

    for (bool reset : {false, true}) {
        SCOPED_TRACE(reset ? "reset" : "closed");
        Signal closed;
        LoopbackPeer peer([&](int fd) {
            if (reset)
                ResetOnClose(fd);
            closed.Set();
        });
        CHttpBlockingSocket s;
        ConnectTo(s, peer.port());
        ASSERT_TRUE(closed.Wait());
        Pause(100);
        const std::string chunk(65536, 'm');
        Thrown t;
        // Early writes may still fit into the local buffers before the peer's close is noticed, so
        // up to 50 chunks of 64 KiB are tried until one throws.
        for (int i = 0; i < 50 && !t.thrown; ++i)
            t = Catch([&] { s.Write(chunk.data(), static_cast<int>(chunk.size()), kTimeout); });
        EXPECT_TRUE(t.thrown);
        // A plain close usually shows up as EPIPE and a reset as ECONNRESET; either is accepted in
        // both cases.
        EXPECT_TRUE(t.error == EPIPE || t.error == ECONNRESET) << t.text;
        EXPECT_EQ(t.text, "Send error #" + std::to_string(t.error));
        s.Close();
    }
    ::sigaction(SIGPIPE, &old, nullptr);
}

TEST(BlockingSocket, ResetWhileReading) {
    LoopbackPeer peer([&](int fd) {
        SendAll(fd, "half a li");
        Pause(100);
        // The peer sends part of a line, then resets, so the line read fails with the reset error
        // instead of waiting for more data.
        ResetOnClose(fd);
    });
    CHttpBlockingSocket s;
    ConnectTo(s, peer.port());
    char line[256];
    Thrown t = Catch([&] { s.ReadHttpHeaderLine(line, sizeof line, kTimeout); });
    EXPECT_EQ(t.text, "Receive error #" + std::to_string(ECONNRESET));
    s.Close();
}

TEST(BlockingSocket, ReadAheadDoesNotOutliveItsConnection) {
    // The first peer sends "stale bytes" after its line; they are in the read-ahead when Close is
    // called.
    LoopbackPeer first([](int fd) { SendAll(fd, "first\nstale bytes"); });
    LoopbackPeer second([](int fd) { SendAll(fd, "fresh\n"); });
    CHttpBlockingSocket s;
    ConnectTo(s, first.port());
    EXPECT_EQ(ReadLine(s), "first\n");
    s.Close();
    ConnectTo(s, second.port());
    // After reconnecting, the first line read must come from the new peer, not from bytes left
    // over from the old connection.
    EXPECT_EQ(ReadLine(s), "fresh\n");
    s.Close();
}

} // namespace
