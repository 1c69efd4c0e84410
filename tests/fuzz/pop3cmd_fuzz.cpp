// The POP3 command side over arbitrary bytes: the command parser, the number
// readers and the RETR encoder directly, then whole conversations fed the
// bytes through a socket against a small spool (half of the inputs logged in
// first, so that the transaction commands are reached).
// clang-format off
// fuzz-sources: localmail/MTSPop3.cpp localmail/MaildropCache.cpp localmail/LineReader.cpp common/IniBase.cpp common/ConfigChangeLog.cpp common/ConfigText.cpp common/DurableFile.cpp common/FdIO.cpp common/AppServices.cpp common/SubAccounts.cpp common/AccountRule.cpp common/Utf8.cpp common/ArchiveFile.cpp common/wxArchive.cpp common/SafeName.cpp common/mxsupp.cpp common/RegistryBase.cpp common/Registry.cpp session/Transparent.cpp common/Init.cpp
// clang-format on
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "common/AppServices.h"
#include "common/Latin1.h"
#include "common/SubAccounts.h"
#include "localmail/MTSPop3.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

class FuzzServices : public IAppServices {
public:
    explicit FuzzServices(const std::string& appDir) : appDir_(appDir) {}
    wxString GetAppDir() const override { return FromBytes(appDir_); }
    wxString GetSpoolDir() const override { return FromBytes(appDir_ + "spool/"); }
    wxString GetPeersDir() const override { return FromBytes(appDir_ + "spool/ppp/peers/"); }
    wxString GetIniPath() const override { return FromBytes(appDir_ + "spool/Orvel.Ini"); }
    wxEvtHandler* GetEventSink() override { return nullptr; }
    wxEvtHandler* GetAppSink() override { return nullptr; }
    bool isExternalDialerRunning() override { return false; }
    void BroadcastUDPStatus(int) override {}
    void ShowMessage(const wxString&, const wxString&) override {}
    long DoGUIwxExecute(const std::vector<std::string>&, const wxString&) override { return 0; }

private:
    std::string appDir_;
};

std::string g_root;
std::string g_spool;
POP3Config g_config;

const struct {
    const char* name;
    const char* bytes;
} kMessages[] = {
    {"A1.Mail", "Subject: one\n\n.dot\nbody\n"},
    {"B2.Mail", "Subject: two\r\nX: y\r\n\r\n\xe4\xf6\xfc\r\n..\r\n"},
    {"C3.Mail", "no line end"},
};

void RestoreMailboxes() {
    for (const char* box : {"crew/", "crew/bob/"}) {
        for (const auto& m : kMessages) {
            const std::string path = g_spool + box + m.name;
            if (!std::filesystem::is_regular_file(path))
                fuzz::WriteFileOrAbort(path, m.bytes);
        }
    }
}

// No line of the wire form may be the terminator ".", and every line must
// end with CR LF.
void CheckEncoded(const std::string& out) {
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t end = out.find("\r\n", pos);
        if (end == std::string::npos)
            std::abort();
        if (end == pos + 1 && out[pos] == '.')
            std::abort();
        if (out[pos] == '.' && (end == pos + 1 || out[pos + 1] != '.'))
            std::abort();
        pos = end + 2;
    }
}

// Reads and drops the replies of each conversation: one thread for the
// whole run, as starting a thread per input would cost more than the input.
class Drain {
public:
    Drain() {
        std::thread([this] { Loop(); }).detach();
    }
    // Drains fd until the other end shuts down; Wait() returns after that.
    void Start(int fd) {
        std::lock_guard<std::mutex> lock(mutex_);
        fd_ = fd;
        changed_.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [this] { return fd_ < 0; });
    }

private:
    void Loop() {
        char buf[65536];
        for (;;) {
            int fd;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                changed_.wait(lock, [this] { return fd_ >= 0; });
                fd = fd_;
            }
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
            std::lock_guard<std::mutex> lock(mutex_);
            fd_ = -1;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    int fd_ = -1;
};

Drain* g_drain = nullptr;

void RunConversation(const std::string& input) {
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
        return;
    // The whole input fits the socket's buffer (inputs are small), so it is
    // written before the conversation starts.
    const int big = 1 << 20;
    ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof big);
    ::setsockopt(fds[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
    size_t done = 0;
    while (done < input.size()) {
        const ssize_t n =
            ::send(fds[1], input.data() + done, input.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    ::shutdown(fds[1], SHUT_WR);
    g_drain->Start(fds[1]);
    RunPOP3Conversation(fds[0], g_config);
    ::shutdown(fds[0], SHUT_RDWR);
    g_drain->Wait();
    ::close(fds[0]);
    ::close(fds[1]);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::StartQuietToolkit();
    g_root = fuzz::ScratchDir("orvel-pop3-fuzz");
    const std::string app = g_root + "/app/";
    g_spool = app + "spool/";
    std::filesystem::create_directories(g_spool + "crew/bob");
    ::setenv("HOME", g_root.c_str(), 1);
    SetAppServices(new FuzzServices(app));
    fuzz::WriteFileOrAbort(g_spool + "Orvel.Ini", "[All]\nMailPath=" + g_spool +
                                         "\nUsers=users.ini\nDomain0=orvelmail.example\n"
                                         "[POP3]\nPasswords=passwd.ini\nPopLog=pop3.log\n");
    fuzz::WriteFileOrAbort(g_spool + "users.ini", "[User]\nCount=3\nUser0=Postmaster\nUser1=crew\nUser2=alice\n");
    fuzz::WriteFileOrAbort(g_spool + "passwd.ini", "[Passwords]\nPostmaster=\ncrew=secret1pw\nalice=\n");
    CSubAccounts subs;
    subs.Add("crew", "bob", "bobpass1");
    subs.Write();
    SetPOP3IniFile(g_spool + "Orvel.Ini");
    g_config = GetPOP3Config();
    RestoreMailboxes();
    g_drain = new Drain;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);

    // The parser and number readers on every line of the input.
    size_t pos = 0;
    while (pos <= bytes.size()) {
        size_t end = bytes.find_first_of("\r\n", pos);
        if (end == std::string::npos)
            end = bytes.size();
        const std::string line = bytes.substr(pos, end - pos);
        const POP3Command cmd = ParsePOP3Command(line);
        if (cmd.verb != POP3Command::Unknown && line.size() >= cmd.arg.size() &&
            line.compare(line.size() - cmd.arg.size(), cmd.arg.size(), cmd.arg) != 0)
            std::abort();
        int n = 0, m = 0;
        ParseTopArguments(cmd.arg, n, m);
        if (m < 0)
            std::abort();
        (void)ParsePOP3Number(line);
        pos = end + 1;
    }

    // The encoder: whole or in two pieces, the same bytes; its size count
    // agrees with the lines it makes.
    std::string whole;
    POP3MessageEncoder a;
    a.Feed(bytes.data(), bytes.size(), whole);
    a.Finish(whole);
    CheckEncoded(whole);
    const size_t cut = size ? data[0] % (size + 1) : 0;
    std::string pieces;
    POP3MessageEncoder b;
    b.Feed(bytes.data(), cut, pieces);
    b.Feed(bytes.data() + cut, size - cut, pieces);
    b.Finish(pieces);
    if (pieces != whole)
        std::abort();
    int64_t stuffed = 0;
    for (size_t i = 0; i < whole.size(); ++i)
        if (whole[i] == '.' && (i == 0 || whole[i - 1] == '\n'))
            ++stuffed;
    if (CountPOP3Octets(bytes) != static_cast<int64_t>(whole.size()) - stuffed)
        std::abort();

    // A whole conversation.
    std::string input = bytes;
    if (size && (data[0] & 1))
        input =
            (data[0] & 2 ? "USER crew+bob\r\nPASS bobpass1\r\n" : "USER crew\r\nPASS secret1pw\r\n") + input;
    RunConversation(input);
    RestoreMailboxes();
    return 0;
}
