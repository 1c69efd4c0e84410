// Local SMTP server throughput and memory: mails/s and MB/s for messages of
// 1 KB, 2 KB, 100 KB and 10 MB from 1 and 8 concurrent clients over loopback,
// every message durably queued (fsync before "250 Ok"); then the growth of
// resident memory while one 100 MB message is received.
//
//   smtp_bench [--quick] [--dir DIR]
//
// The spool lies in a new directory below DIR (default /tmp); compare a run on
// a disk with one on tmpfs (/dev/shm) to tell the disk's share from ours.
#include <arpa/inet.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include "bench/BenchSupport.h"
#include "common/AppServices.h"
#include "common/Latin1.h"
#include "common/RegistryBase.h"
#include "localmail/MTSSmtp.h"
#include "localmail/SMTPServer.h"

namespace {

// One blocking SMTP connection over loopback, used by one thread. Expect keeps any bytes received
// beyond one reply line in pending_ for its next call.
class Client {
public:
    // ok_ is true only when connect succeeds and the server's first reply line begins with 220.
    // Callers check Ok() before sending anything.
    explicit Client(int port)
    {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // As mail clients do: a command goes out at once, never held back
        // for the acknowledgement of the one before.
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && Expect("220");
    }
    ~Client() { ::close(fd_); }
    bool Ok() const { return ok_; }

    // Loops because send may take fewer bytes than asked. MSG_NOSIGNAL makes a peer that has
    // closed the connection give an error return instead of raising SIGPIPE, so a dead connection
    // shows up as false and the benchmark keeps running.
    bool Send(const char* p, size_t n)
    {
        while (n > 0) {
            const ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
            if (w <= 0)
                return false;
            p += w;
            n -= static_cast<size_t>(w);
        }
        return true;
    }
    bool Send(const std::string& s) { return Send(s.data(), s.size()); }
    // Reads until pending_ holds a whole CRLF-ended line, then consumes that one line and reports
    // whether its first three characters equal code. Only one line is taken per call, so a "250-"
    // line also matches and leaves the next line for the following call. Returns false when the
    // connection is closed or fails.
    bool Expect(const char* code)
    {
        for (;;) {
            const auto end = pending_.find("\r\n");
            if (end != std::string::npos) {
                const bool match = pending_.compare(0, 3, code) == 0;
                pending_.erase(0, end + 2);
                return match;
            }
            char buf[512];
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            pending_.append(buf, static_cast<size_t>(n));
        }
    }
    // One message of about size bytes, sent in pieces of one reused line
    // buffer, so the client's own memory stays small.
    bool Mail(size_t size)
    {
        static const std::string line = std::string(76, 'x') + "\r\n";
        if (!Send("MAIL FROM:<bench@far.example>\r\n") || !Expect("250") || !Send("RCPT TO:<x@far.example>\r\n") ||
            !Expect("250") || !Send("DATA\r\n") || !Expect("354") || !Send("Subject: bench\r\n\r\n"))
            return false;
        std::string chunk;
        for (int i = 0; i < 840; ++i)
            chunk += line; // 65 KB
        // The body is sent as 65,520-byte chunks (840 lines of 78 bytes), then as whole lines; a
        // remainder shorter than one line is dropped. For 100,000 this gives one chunk and 442
        // lines (34,476 bytes), dropping 4 bytes. For 1,000 it gives no chunk and 12 lines,
        // dropping 64.
        size_t left = size;
        while (left >= chunk.size()) {
            if (!Send(chunk))
                return false;
            left -= chunk.size();
        }
        std::string rest;
        for (; left >= line.size(); left -= line.size())
            rest += line;
        // Every body line begins with "x", so no line needs its dot doubled. The text before the
        // final dot line always ends in CRLF, from the last line or from the blank line after the
        // header.
        return Send(rest + ".\r\n") && Expect("250");
    }

private:
    int fd_ = -1;
    bool ok_ = false;
    // Received bytes that Expect has not consumed yet; they may hold the start of the next reply.
    std::string pending_;
};

// Reads /proc/self/status word by word, skipping the rest of each line whose key is not VmRSS:,
// and returns that value in kB. Returns -1 when the file cannot be read or has no such line.
// Client and server run in this process, so the value covers both.
long ResidentKB()
{
    std::ifstream in("/proc/self/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            in >> kb;
            return kb;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return -1;
}

// Removes only the .Mail files directly in dir, so each run starts with a queue that holds none of
// the previous run's messages.
void ClearQueue(const std::string& dir)
{
    for (const auto& e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".Mail")
            std::filesystem::remove(e.path());
}

// Each of clients threads opens its own connection, sends HELO, sends mailsPerClient messages of
// size bytes and quits. The lambdas capture by reference, so all threads share done and failed.
// The clock also covers connecting and quitting. A failing client stops early and the line is
// marked; the rates use only the mails done, for example 4,000 when all 8 clients of 500 finish.
void Run(int port, const std::string& queue, const char* label, size_t size, int clients, int mailsPerClient)
{
    std::atomic<int> done{0};
    std::atomic<bool> failed{false};
    const auto start = std::chrono::steady_clock::now();
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&] {
            Client c(port);
            if (!c.Ok() || !c.Send("HELO bench\r\n") || !c.Expect("250")) {
                failed = true;
                return;
            }
            for (int m = 0; m < mailsPerClient; ++m) {
                if (!c.Mail(size)) {
                    failed = true;
                    return;
                }
                // Counts a message only after its 250 reply.
                ++done;
            }
            c.Send("QUIT\r\n");
            c.Expect("221");
        });
    }
    for (auto& th : threads)
        th.join();
    const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double mails = done.load();
    // MB/s uses the nominal size, not the slightly smaller body that Mail sends. The " " after
    // "client" keeps the one-client line as wide as the plural one.
    std::printf("%-8s x %d client%s: %6.0f mails in %6.2f s = %8.1f mails/s, %8.1f MB/s%s\n", label, clients,
                clients == 1 ? " " : "s", mails, secs, mails / secs, mails * static_cast<double>(size) / secs / 1e6,
                failed ? "  (FAILURES)" : "");
    std::fflush(stdout);
    ClearQueue(queue);
}

} // namespace

int main(int argc, char** argv)
{
    bool quick = false;
    std::string base = "/tmp";
    // An unknown argument, or --dir without a value after it, prints the usage line and exits with
    // 2.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0) {
            quick = true;
        } else if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
            base = argv[++i];
        } else {
            std::fprintf(stderr, "usage: smtp_bench [--quick] [--dir DIR]\n");
            return 2;
        }
    }
    std::string tmpl = base + "/smtp-bench-XXXXXX";
    // mkdtemp replaces the XXXXXX in the string's own buffer, so tmpl then names the new
    // directory.
    if (!mkdtemp(tmpl.data())) {
        std::perror(tmpl.c_str());
        return 1;
    }
    const std::string root = tmpl;
    setenv("HOME", root.c_str(), 1); // never the real user's settings
    const std::string appDir = root + "/app/";
    const std::string spool = appDir + "spool/";
    std::filesystem::create_directories(spool);
    // The installed spool of the source tree this program was built from.
    const std::string source = ORVEL_SOURCE_DIR;
    std::filesystem::copy(source + "/dist/spool", spool,
                          std::filesystem::copy_options::recursive);
    {
        std::ifstream in(spool + "Orvel.Ini");
        std::string ini((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        // Fills an empty MailPath= line of the copied ini with the new spool, so the server keeps
        // its mail below root. A MailPath line that already holds a value is left unchanged.
        ini = std::regex_replace(ini, std::regex("MailPath=\n"), "MailPath=" + spool + "\n");
        std::ofstream(spool + "Orvel.Ini") << ini;
    }

    // The wx library stays initialized for all of main, before any wx log, file name or settings
    // call.
    wxInitializer init;
    wxLog::SetActiveTarget(new wxLogStderr);
    auto* services = new BenchServices(appDir);
    SetAppServices(services);
    const int port = FreeLoopbackPort();
    {
        CRegistryBase settings;
        settings.ovWriteProfileInt("Mail", "smtpport", port);
    }
    auto* server = new CSMTPServer(wxFileName(FromBytes(spool + "Orvel.Ini")));
    // If the server is not listening in time, the program prints the code from Result() and exits
    // with 1.
    if (!server->WaitUntilListening(10000)) {
        std::fprintf(stderr, "server did not start (%d)\n", server->Result());
        return 1;
    }
    const std::string queue = spool + "OutBox/";
    std::printf("queue on %s; every message fsynced before its 250 reply\n", queue.c_str());

    // Memory first, while nothing else has grown the heap.
    {
        // A sampler thread polls every 2 ms and keeps the highest VmRSS seen, starting from
        // before, while this thread sends the message. The printed growth is peak minus before:
        // for example, 20,000 KB before and a 24,000 KB peak print +4000 KB. If the greeting
        // fails, Mail is never called.
        const size_t size = 100u * 1000 * 1000;
        const long before = ResidentKB();
        std::atomic<long> peak{before};
        std::atomic<bool> running{true};
        std::thread sampler([&] {
            while (running) {
                const long now = ResidentKB();
                // Only the sampler writes peak, so the separate compare and store cannot lose a
                // higher value.
                if (now > peak)
                    peak = now;
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        });
        const auto start = std::chrono::steady_clock::now();
        Client c(port);
        const bool ok = c.Ok() && c.Send("HELO bench\r\n") && c.Expect("250") && c.Mail(size);
        const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // running is cleared only after the final reply, so sampling covers the whole receipt. The
        // join finishes before peak is read.
        running = false;
        sampler.join();
        std::printf("one 100 MB message: %s in %.2f s; resident memory %ld KB before, peak %ld KB: +%ld KB "
                    "(client and server in this process)\n",
                    ok ? "stored" : "FAILED", secs, before, peak.load(), peak.load() - before);
        ClearQueue(queue);
    }

    // --quick divides the mail counts by ten (2,000 becomes 200, 60 becomes 6) and uses smaller
    // fixed counts for 10 MB.
    const int scale = quick ? 10 : 1;
    Run(port, queue, "1 KB", 1000, 1, 2000 / scale);
    Run(port, queue, "1 KB", 1000, 8, 500 / scale);
    Run(port, queue, "2 KB", 2000, 1, 2000 / scale);
    Run(port, queue, "2 KB", 2000, 8, 500 / scale);
    Run(port, queue, "100 KB", 100000, 1, 300 / scale);
    Run(port, queue, "100 KB", 100000, 8, 60 / scale);
    Run(port, queue, "10 MB", 10000000, 1, quick ? 2 : 10);
    Run(port, queue, "10 MB", 10000000, 8, quick ? 1 : 3);

    // The server is shut down before its spool below root is removed.
    server->Shutdown();
    std::filesystem::remove_all(root);
    return 0;
}
