// Sessions of the per-file protocol against the fake gateway, and a scripted
// gateway for the answers the fake never gives (bad names, bad sizes, bytes
// that are no bzip2 data). Shared by the per-file and session-thread tests.
#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "common/bzip.h"
#include "session/MailRegular.h"
#include "tests/net/session_fixture.h"

namespace regulartest {

using namespace sessiontest;

// Settings of a per-file session: the fake on port, the group sizes.
inline void ConfigureRegular(SessionWorld& world, int port, int writepipe = 1, int readpipe = 1)
{
    world.Configure(port);
    CRegistry reg;
    reg.blockrestart = false;
    reg.writepipe = static_cast<unsigned>(writepipe);
    reg.readpipe = static_cast<unsigned>(readpipe);
    reg.WriteSatInfo();
}

// One per-file session on this thread; true when it succeeded. cancelWhen
// sees every progress event and stops the session the first time it says so.
inline bool RegularSession(SessionWorld& world, std::function<bool(int id, int value)> cancelWhen = nullptr)
{
    SessionWorld::CancellingSink sink(world.app.sink, std::move(cancelWhen));
    CMailRegular engine(&sink, false);
    sink.engine = &engine;
    return engine.RunSession();
}

// The identity's folder of received files, and one of its state folders.
inline std::string FilesDir(SessionWorld& world, const std::string& identity, const char* state)
{
    return world.Tmp() + identity + CMailRegular::kIdentitySuffix + "/" + state + "/";
}

// One mail compressed on its own, as the gateway sends it.
inline std::string Compressed(const std::string& bytes)
{
    TempDir dir;
    WriteFileBytes(dir / "in", bytes);
    CBZip bzip;
    EXPECT_TRUE(bzip.Compress(dir / "in", dir / "out"));
    return ReadFileBytes(dir / "out");
}

// The transcript lines of a connection that start with prefix.
inline std::vector<std::string> LinesStarting(const std::string& transcript, const std::string& prefix)
{
    std::vector<std::string> out;
    for (const std::string& line : Lines(transcript)) {
        if (line.rfind(prefix, 0) == 0)
            out.push_back(line);
    }
    return out;
}

// The queued mail's file name of an item the fake recorded from a "send".
inline std::string QueuedName(const GatewayView::Item& item)
{
    const std::string& n = item.name;
    return n.size() > 4 && n.compare(n.size() - 4, 4, ".bz2") == 0 ? n.substr(0, n.size() - 4) : n;
}

// A gateway that follows a script: it answers logins with "chk" lines, and
// "get" with the given bytes; it records every line the client sent.
class ScriptedGateway {
public:
    // chk: the status line per user ("chk 0 0 1"); users not listed get
    // "chk 0 0 0". getReply: what follows a "get" line (list and files).
    ScriptedGateway(std::map<std::string, std::string> chk, std::string getReply)
        : chk_(std::move(chk)), getReply_(std::move(getReply))
    {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        EXPECT_EQ(::listen(listener_, 4), 0);
        socklen_t len = sizeof a;
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { Serve(); });
    }
    ~ScriptedGateway()
    {
        ::shutdown(listener_, SHUT_RDWR);
        ::close(listener_);
        thread_.join();
    }
    int port() const { return port_; }
    std::vector<std::string> Received()
    {
        std::lock_guard<std::mutex> g(lock_);
        return lines_;
    }

private:
    void Serve()
    {
        const int c = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0)
            return;
        std::string buffer;
        char chunk[4096];
        for (;;) {
            const size_t lf = buffer.find('\n');
            if (lf == std::string::npos) {
                const ssize_t n = ::recv(c, chunk, sizeof chunk, 0);
                if (n <= 0)
                    break;
                buffer.append(chunk, static_cast<size_t>(n));
                continue;
            }
            const std::string line = buffer.substr(0, lf + 1);
            buffer.erase(0, lf + 1);
            {
                std::lock_guard<std::mutex> g(lock_);
                lines_.push_back(line);
            }
            std::string reply;
            if (line.rfind("login ", 0) == 0) {
                const std::string user = line.substr(6, line.find(' ', 6) - 6);
                reply = (chk_.count(user) ? chk_[user] : std::string("chk 0 0 0")) + "\nOK\n";
            } else if (line.rfind("get ", 0) == 0) {
                reply = getReply_;
            } else if (line.rfind("BYE", 0) == 0) {
                break;
            }
            if (!reply.empty() && ::send(c, reply.data(), reply.size(), MSG_NOSIGNAL) < 0)
                break;
        }
        ::close(c);
    }

    std::map<std::string, std::string> chk_;
    std::string getReply_;
    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

} // namespace regulartest
