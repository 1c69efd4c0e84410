// Local POP3 server figures over loopback, with the server in this process
// on a temporary spool:
//   - RETR throughput for a 10 MB message (aim: 200 MB/s or more);
//   - login + STAT + UIDL on a mailbox of 10,000 messages (aim: under 0.5 s);
//   - the rise in resident memory while a 100 MB message is sent (aim: under 10 MB).
// Run by hand: pop3_bench [megabytes for the throughput run, default 10]
#include <algorithm>
#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include "bench/BenchSupport.h"
#include "common/AppServices.h"
#include "common/Latin1.h"
#include "common/RegistryBase.h"
#include "localmail/Pop3Server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Write errors are not checked; a short file shows only in the printed figures.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A message of ordinary 76-byte lines, every 20th starting with a dot.
void WriteMessage(const std::string& path, size_t bytes) {
    std::ofstream f(path, std::ios::binary);
    f << "Subject: bench\n\n";
    std::string line(75, 'x');
    line += '\n';
    for (size_t done = 0, i = 0; done < bytes; done += line.size(), ++i) {
        line[0] = i % 20 == 0 ? '.' : 'x';
        f.write(line.data(), static_cast<std::streamsize>(line.size()));
    }
}

// A blocking TCP client to loopback. ok_ stays false after the first failed connect or send, and
// every later Send is skipped.
class Client {
public:
    explicit Client(int port) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~Client() { ::close(fd_); }
    bool ok() const { return ok_; }
    void Send(const std::string& s) {
        // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. A partial send counts
        // as failure.
        ok_ = ok_ && ::send(fd_, s.data(), s.size(), MSG_NOSIGNAL) == (ssize_t)s.size();
    }
    // One reply line.
    std::string Line() {
        // Returns one line including its CRLF. Bytes after it stay in pending_ for the next Line
        // or Drain call. Returns an empty string when the connection closes.
        for (;;) {
            const auto end = pending_.find("\r\n");
            if (end != std::string::npos) {
                std::string line = pending_.substr(0, end + 2);
                pending_.erase(0, end + 2);
                return line;
            }
            if (!Fill())
                return {};
        }
    }
    // Reads a multi-line body through a fixed buffer up to its terminator;
    // returns the bytes read.
    size_t Drain() {
        size_t total = pending_.size();
        std::string tail = pending_;
        pending_.clear();
        char buf[1 << 16];
        for (;;) {
            if (tail == ".\r\n" || (tail.size() >= 5 && tail.compare(tail.size() - 5, 5, "\r\n.\r\n") == 0))
                return total;
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return total;
            total += static_cast<size_t>(n);
            tail.append(buf, static_cast<size_t>(n));
            if (tail.size() > 8)
                tail.erase(0, tail.size() - 8);
        }
    }
    // The greeting is read and discarded. Login fails if either reply lacks "+OK" or the
    // connection closes, since an empty line never starts with "+OK".
    bool Login(const std::string& user, const std::string& pass) {
        Line();
        Send("USER " + user + "\r\n");
        if (Line().rfind("+OK", 0) != 0)
            return false;
        Send("PASS " + pass + "\r\n");
        return Line().rfind("+OK", 0) == 0;
    }

private:
    bool Fill() {
        char buf[1 << 16];
        const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0)
            return false;
        pending_.append(buf, static_cast<size_t>(n));
        return true;
    }
    int fd_;
    bool ok_ = false;
    std::string pending_;
};

// Parses the number after the key, e.g. "VmRSS:   12345 kB" gives 12345; returns -1 if the key is
// absent.
long StatusKb(const char* key) {
    std::ifstream f("/proc/self/status");
    std::string line;
    while (std::getline(f, line))
        if (line.rfind(key, 0) == 0)
            return std::atol(line.c_str() + std::strlen(key));
    return -1;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

} // namespace

int main(int argc, char** argv) {
    // The size is in MiB, because it is shifted left by 20 when the message is written.
    const size_t retrMb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 10;
    char tmpl[] = "/tmp/orvel-pop3-bench-XXXXXX";
    if (!::mkdtemp(tmpl))
        return 1;
    const std::string root = tmpl;
    const std::string app = root + "/app/";
    const std::string spool = app + "spool/";
    ::setenv("HOME", root.c_str(), 1);
    std::filesystem::create_directories(spool);

    wxInitializer init;
    wxLog::SetActiveTarget(new wxLogStderr);
    auto* services = new BenchServices(app);
    SetAppServices(services);

    WriteFile(spool + "Orvel.Ini", "[All]\nMailPath=" + spool +
                                       "\nUsers=users.ini\nDomain0=orvelmail.example\n"
                                       "[POP3]\nPasswords=passwd.ini\nPopLog=pop3.log\n");
    WriteFile(spool + "users.ini", "[User]\nCount=3\nUser0=crew\nUser1=many\nUser2=big\n");
    WriteFile(spool + "passwd.ini", "[Passwords]\ncrew=secret1pw\nmany=secret1pw\nbig=secret1pw\n");
    for (const char* box : {"crew", "many", "big"})
        std::filesystem::create_directories(spool + box);
    // Mailbox "crew" holds the single throughput message, "many" the 10,000 small ones and "big"
    // the 100 MiB one.
    WriteMessage(spool + "crew/retr.Mail", retrMb << 20);
    for (int i = 0; i < 10000; ++i) {
        char name[64];
        // Names grow with i in both hex fields, e.g. i = 10 gives "many/6000000A00000000A.Mail",
        // so every name is distinct and they sort in creation order.
        std::snprintf(name, sizeof name, "many/%08X000%06X.Mail", 0x60000000 + i, i);
        WriteFile(spool + name, "From: a@b\nSubject: message " + std::to_string(i) + "\n\n" +
                                    std::string(1500, 'b') + "\n");
    }
    WriteMessage(spool + "big/huge.Mail", size_t(100) << 20);
    {
        CRegistryBase settings;
        // Port 0 here, and the listening port is read back with Port() once the server is up.
        settings.ovWriteProfileInt("Mail", "pop3port", 0);
    }

    auto* server = new CPop3Server(wxFileName(FromBytes(spool + "Orvel.Ini")));
    if (!server->WaitUntilListening(10000)) {
        std::fprintf(stderr, "server did not start (%d)\n", server->Result());
        return 1;
    }
    const int port = server->Port();

    // RETR throughput: best of five.
    double best = 1e9;
    size_t wire = 0;
    for (int run = 0; run < 5; ++run) {
        Client c(port);
        if (!c.Login("crew", "secret1pw"))
            return 1;
        const auto t0 = Clock::now();
        c.Send("RETR 1\r\n");
        c.Line();
        // The wire count includes dot-stuffing and the terminator, so it exceeds the file size.
        wire = c.Drain();
        best = std::min(best, Seconds(t0, Clock::now()));
        c.Send("QUIT\r\n");
        c.Line();
    }
    // The rate is in MiB per second, dividing by 1 << 20.
    std::printf("RETR of a %zu MB message (%zu bytes on the wire): %.3f s, %.0f MB/s\n", retrMb, wire, best,
                static_cast<double>(wire) / (1 << 20) / best);

    // Login + STAT + UIDL on 10,000 messages: first (cold listing) and best of three.
    double first = 0;
    best = 1e9;
    for (int run = 0; run < 4; ++run) {
        const auto t0 = Clock::now();
        Client c(port);
        if (!c.Login("many", "secret1pw"))
            return 1;
        c.Send("STAT\r\n");
        const std::string stat = c.Line();
        c.Send("UIDL\r\n");
        c.Line();
        const size_t uidl = c.Drain();
        const double t = Seconds(t0, Clock::now());
        if (run == 0) {
            first = t;
            // The STAT reply keeps its CRLF, so no newline is added.
            std::printf("login+STAT+UIDL on 10000 messages: STAT %s", stat.c_str());
            std::printf("  UIDL listing %zu bytes\n", uidl);
        } else {
            best = std::min(best, t);
        }
        c.Send("QUIT\r\n");
        c.Line();
    }
    std::printf("login+STAT+UIDL on 10000 messages: first %.3f s, then best %.3f s\n", first, best);

    // Resident memory while a 100 MB message goes out.
    {
        Client c(port);
        if (!c.Login("big", "secret1pw"))
            return 1;
        c.Send("STAT\r\n");
        c.Line();
        // The baseline is taken after STAT, so opening and listing the mailbox are not counted in
        // the rise.
        const long before = StatusKb("VmRSS:");
        // If the write to clear_refs fails, VmHWM remains the process's lifetime peak and includes
        // the earlier runs.
        std::ofstream("/proc/self/clear_refs") << "5"; // peak := current
        c.Send("RETR 1\r\n");
        c.Line();
        const size_t sent = c.Drain();
        // Client and server share this process, so the rise covers both; the client side stays
        // small because Drain keeps a fixed buffer.
        const long peak = StatusKb("VmHWM:");
        std::printf("RETR of a 100 MB message (%zu bytes on the wire): resident %ld kB before, peak %ld kB, "
                    "rise %ld kB\n",
                    sent, before, peak, peak - before);
        c.Send("QUIT\r\n");
        c.Line();
    }

    server->Shutdown();
    std::error_code ignored;
    // Errors while removing the temporary tree are ignored.
    std::filesystem::remove_all(root, ignored);
    return 0;
}
