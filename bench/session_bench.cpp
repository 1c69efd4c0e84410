// Figures of whole block-restart mail sessions over loopback against the fake
// gateway (tests/peers/fakegateway.py), next to the bzip2 tool on the same
// bytes.
//
//   session_bench [--dir DIR] [mails]     (default /tmp, 1000)
//
// The spool lies in a new directory below DIR; compare a run on a disk with
// one on tmpfs (/dev/shm) to tell the disk's share from ours. The sessions
// run on the network connection type, as over a local network.
//
// The corpus is a fixed set of mails of mixed sizes (300 bytes to 100 KB,
// mail-like text with 8-bit bytes). One session uploads it from the queue;
// a second session downloads the same mails for another identity and
// delivers them into its mailbox. Printed:
//   - wire bytes of the upload session against the size of "bzip2 -9" of the
//     same container plus the protocol lines of that session (aim 1.00);
//   - throughput of our side (compress + upload, download + unpack +
//     deliver) against "bzip2 -9" plus "bzip2 -d" of the container, by wall
//     clock and by CPU time of each side (the fake's work is its own);
//   - the peak memory of the sessions (it should not grow with the corpus).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <malloc.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <poll.h>
#include <wx/init.h>
#include <wx/log.h>

#include "bench/BenchSupport.h"
#include "common/AppServices.h"
#include "common/Init.h"
#include "common/Latin1.h"
#include "common/Registry.h"
#include "common/RegistryBase.h"
#include "common/bzip.h"
#include "session/MailPro.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

const std::string kSourceDir = ORVEL_SOURCE_DIR;

// Notes when each transfer starts and ends, to tell our own work from the
// waits for the fake gateway.
class TimingSink : public wxEvtHandler {
public:
    void QueueEvent(wxEvent* event) override
    {
        auto* te = dynamic_cast<wxThreadEvent*>(event);
        const int value = te ? te->GetInt() : -1;
        const double now = std::chrono::duration<double>(Clock::now().time_since_epoch()).count();
        if (value == 0)
            starts.push_back(now);
        if (value == 100)
            ends.push_back(now);
        delete event;
    }
    std::vector<double> starts, ends;
};

std::string Base64(const std::string& in)
{
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve(in.size() / 3 * 4 + 4);
    size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        const unsigned v = (static_cast<unsigned char>(in[i]) << 16) | (static_cast<unsigned char>(in[i + 1]) << 8) |
                           static_cast<unsigned char>(in[i + 2]);
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += t[(v >> 6) & 63];
        out += t[v & 63];
    }
    const size_t rest = in.size() - i;
    if (rest) {
        unsigned v = static_cast<unsigned char>(in[i]) << 16;
        if (rest == 2)
            v |= static_cast<unsigned char>(in[i + 1]) << 8;
        out += t[v >> 18];
        out += t[(v >> 12) & 63];
        out += rest == 2 ? t[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// Mail-like text: words, numbers, 8-bit letters, line ends.
std::string Text(size_t n, std::mt19937& rng)
{
    static const char* words[] = {"the",   "vessel", "position", "wind",  "\xe9t\xe9", "n\xf8rd", "Gr\xfc\xdf" "e",
                                  "fuel",  "ETA",    "harbour",  "crew",  "report",    "engine",  "swell",
                                  "knots", "bearing", "weather", "cargo", "\xa9" "2024", "please"};
    std::string s;
    s.reserve(n + 16);
    std::uniform_int_distribution<int> word(0, sizeof words / sizeof *words - 1);
    std::uniform_int_distribution<int> num(0, 99999);
    while (s.size() < n) {
        const int w = word(rng);
        if (w % 7 == 0)
            s += std::to_string(num(rng));
        else
            s += words[w];
        s += (num(rng) % 12 == 0) ? "\n" : " ";
    }
    s.resize(n);
    return s;
}

// The corpus, one mail at a time, so that it never sits in memory whole.
class Corpus {
public:
    explicit Corpus(int count) : count_(count), rng_(4242), logSize_(std::log(300.0), std::log(100000.0)) {}
    // The next mail's queue file name and bytes; false after the last.
    bool Next(std::string& name, std::string& mail)
    {
        if (i_ >= count_)
            return false;
        char buf[32];
        std::snprintf(buf, sizeof buf, "65000000%03X%06X.Mail", i_ % 4096, i_);
        name = buf;
        const size_t size = static_cast<size_t>(std::exp(logSize_(rng_)));
        mail = "Forward-Path: <shore" + std::to_string(i_) + "@example.com>\nReturn-Path: anna@orvelmail.example\n"
               "Received: from local by orvel 2.14\nFrom: anna@orvelmail.example\nTo: shore" +
               std::to_string(i_) + "@example.com\nSubject: report " + std::to_string(i_) + "\n\n";
        mail += Text(size, rng_);
        ++i_;
        return true;
    }

private:
    int count_;
    int i_ = 0;
    std::mt19937 rng_;
    std::uniform_real_distribution<double> logSize_;
};

bool WriteFile(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

struct Cpu {
    double self = 0, children = 0;
    static Cpu Now()
    {
        rusage s{}, c{};
        getrusage(RUSAGE_SELF, &s);
        getrusage(RUSAGE_CHILDREN, &c);
        auto sec = [](const rusage& r) {
            return r.ru_utime.tv_sec + r.ru_stime.tv_sec + (r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
        };
        return {sec(s), sec(c)};
    }
};

// Runs argv with stdin/stdout redirected to files; wall seconds, -1 on failure.
double RunTool(const std::vector<std::string>& args, const std::string& in, const std::string& out)
{
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int i = open(in.c_str(), O_RDONLY);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        dup2(i, 0);
        dup2(o, 1);
        std::vector<char*> argv;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return std::chrono::duration<double>(Clock::now() - start).count();
}

class Gateway {
public:
    Gateway(const std::string& config, const std::string& record)
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            close(fds[1]);
            const std::string script = kSourceDir + "/tests/peers/fakegateway.py";
            execlp("python3", "python3", script.c_str(), "--config", config.c_str(), "--port", "0", "--record",
                   record.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        std::string out;
        char buf[256];
        for (int waited = 0; out.find('\n') == std::string::npos && waited < 600; ++waited) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0)
                break;
            out.append(buf, static_cast<size_t>(n));
        }
        close(fds[0]);
        std::sscanf(out.c_str(), "LISTENING %d", &port_);
    }
    ~Gateway()
    {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    int port() const { return port_; }

private:
    pid_t pid_ = -1;
    int port_ = 0;
};

void Configure(int port)
{
    CRegistry reg;
    reg.username = "anna";
    reg.password = "pw-anna";
    reg.gateway = "127.0.0.1";
    reg.xport = static_cast<unsigned>(port);
    reg.xfer_timeout = 60;
    reg.WriteGatewayInfo();
    reg.connection = "Network Connection";
    reg.type = 0; // the network type: loopback is a network link
    reg.WriteDUNInfo();
    reg.outcutoffsize = "100000";
    reg.WriteFiltInfo();
    reg.blockrestart = true;
    reg.autorestart = true;
    reg.WriteSatInfo();
}

// A "VmRSS:"-style figure of /proc/self/status, in KB.
long StatusKb(const char* field)
{
    std::istringstream in(ReadFile("/proc/self/status"));
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    }
    return -1;
}

long long FileSize(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

long long BlockBytes(const std::string& transcript)
{
    long long total = 0;
    std::istringstream in(transcript);
    std::string line;
    while (std::getline(in, line)) {
        long long n = 0;
        if (std::sscanf(line.c_str(), "C> [block %lld", &n) == 1 || std::sscanf(line.c_str(), "S> [block %lld", &n) == 1)
            total += n;
    }
    return total;
}

} // namespace

int main(int argc, char** argv)
{
    int count = 1000;
    std::string base = "/tmp";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc)
            base = argv[++i];
        else
            count = std::atoi(argv[i]);
    }
    std::string tmpl = base + "/orvel-session-bench-XXXXXX";
    if (!mkdtemp(tmpl.data()))
        return 1;
    const std::string root = tmpl;
    setenv("HOME", root.c_str(), 1);
    signal(SIGPIPE, SIG_IGN);
    wxInitializer init;
    wxLog::SetActiveTarget(new wxLogStderr);

    const std::string app = root + "/app/";
    fs::create_directories(app);
    fs::copy(kSourceDir + "/dist/spool", app + "spool", fs::copy_options::recursive);
    BenchServices services(app);
    SetAppServices(&services);
    const std::string spool = app + "spool/";

    // The queue, and the same mails waiting on the fake for carl.
    long long corpusBytes = 0;
    {
        std::ofstream config(root + "/gateway.json", std::ios::binary | std::ios::trunc);
        config << "{\"accounts\": {\"anna\": \"pw-anna\", \"carl\": \"pw-carl\"}, \"mail\": {\"carl\": [";
        Corpus corpus(count);
        std::string name, mail;
        for (int i = 0; corpus.Next(name, mail); ++i) {
            corpusBytes += static_cast<long long>(mail.size());
            WriteFile(spool + "OutBox/" + name, mail);
            config << (i ? ", " : "") << "{\"name\": \"d" << i << "\", \"base64\": \"" << Base64(mail) << "\"}";
        }
        config << "]}}";
    }
    fs::create_directories(root + "/record");
    Gateway gw(root + "/gateway.json", root + "/record");
    if (gw.port() <= 0) {
        std::fprintf(stderr, "the fake gateway did not start\n");
        return 1;
    }
    Configure(gw.port());
    {
        CInit ini;
        ini.AddUser("anna", "pw-anna");
    }
    // From here on the peak memory is the sessions' own.
    malloc_trim(0);
    WriteFile("/proc/self/clear_refs", "5");
    const long baseKb = StatusKb("VmRSS:");

    // Session 1: the queue goes up (anna has no mail waiting).
    const Cpu c0 = Cpu::Now();
    const auto t0 = Clock::now();
    bool ok1;
    TimingSink upSink, downSink;
    {
        CMailPro engine(&upSink, true);
        ok1 = engine.RunSession();
    }
    const double upWall = std::chrono::duration<double>(Clock::now() - t0).count();
    const Cpu c1 = Cpu::Now();

    // Session 2: carl's copy of the corpus comes down and is delivered.
    {
        CInit ini;
        ini.AddUser("carl", "pw-carl");
    }
    const auto t1 = Clock::now();
    bool ok2;
    {
        CMailPro engine(&downSink, false);
        ok2 = engine.RunSession();
    }
    const double downWall = std::chrono::duration<double>(Clock::now() - t1).count();
    const Cpu c2 = Cpu::Now();
    const long peakKb = StatusKb("VmHWM:");
    usleep(300000); // let the fake write its record

    const std::string rec = root + "/record/";
    const long long wire1 = FileSize(rec + "conn-0001.in") + FileSize(rec + "conn-0001.out");
    const long long block1 = BlockBytes(ReadFile(rec + "conn-0001.txt"));
    const long long delivered = static_cast<long long>(std::distance(fs::directory_iterator(spool + "carl"), {}));

    // The bzip2 tool on the same container.
    const std::string recorded = rec + "uploads/0001/container.bz2";
    const std::string plain = root + "/client.x";
    CBZip bzip;
    if (!ok1 || !ok2 || !bzip.Decompress(recorded, plain)) {
        std::fprintf(stderr, "a session failed (see %sorvel.log)\n", spool.c_str());
        return 1;
    }
    const Cpu t2 = Cpu::Now();
    const double toolC = RunTool({"bzip2", "-9", "-c"}, plain, root + "/tool.bz2");
    const double toolD = RunTool({"bzip2", "-d", "-c"}, root + "/tool.bz2", "/dev/null");
    const Cpu t3 = Cpu::Now();
    const long long toolSize = FileSize(root + "/tool.bz2");
    const long long plainSize = FileSize(plain);
    const long long protocol = wire1 - block1;

    std::printf("corpus: %d mails, %lld bytes; container %lld bytes, compressed %lld bytes\n", count, corpusBytes,
                plainSize, block1);
    std::printf("wire bytes of the upload session: %lld (protocol lines %lld)\n", wire1, protocol);
    std::printf("bzip2 -9 of the same container: %lld bytes\n", toolSize);
    std::printf("wire / (bzip2 -9 + protocol lines) = %.4f   (aim 1.00)\n",
                static_cast<double>(wire1) / static_cast<double>(toolSize + protocol));
    const double oursWall = upWall + downWall;
    const double oursCpu = (c2.self - c0.self);
    const double toolWall = toolC + toolD;
    const double toolCpu = t3.children - t2.children;
    std::printf("session wall: upload %.2f s, download+deliver %.2f s (%lld mails delivered)\n", upWall, downWall,
                delivered);
    const double epoch0 = std::chrono::duration<double>(t0.time_since_epoch()).count();
    const double epoch1 = std::chrono::duration<double>(t1.time_since_epoch()).count();
    double ours = -1;
    if (upSink.starts.size() >= 2 && !upSink.ends.empty() && downSink.starts.size() >= 3 && !downSink.ends.empty()) {
        const double pack = upSink.starts[1] - epoch0;
        const double send = upSink.ends.front() - upSink.starts[1];
        const double answer = epoch0 + upWall - upSink.ends.front();
        const double first = downSink.starts.back() - epoch1;
        const double receive = downSink.ends.back() - downSink.starts.back();
        const double deliver = epoch1 + downWall - downSink.ends.back();
        std::printf("  upload: list, pack and compress %.2f s, send %.2f s, then the fake's answer, the clearing of "
                    "the queue and the receive phase %.2f s\n",
                    pack, send, answer);
        std::printf("  download: logins and the fake building the download %.2f s, receive %.2f s, unpack and "
                    "deliver %.2f s\n",
                    first, receive, deliver);
        ours = pack + send + receive + deliver;
    }
    std::printf("session cpu (this process): upload %.2f s, download+deliver %.2f s\n", c1.self - c0.self,
                c2.self - c1.self);
    std::printf("bzip2 tool: -9 %.2f s, -d %.2f s wall; %.2f s cpu\n", toolC, toolD, toolCpu);
    std::printf("throughput ours/tool, whole sessions with the fake's work: %.2f MB/s / %.2f MB/s = %.2f\n",
                plainSize / oursWall / 1e6, plainSize / toolWall / 1e6, toolWall / oursWall);
    if (ours > 0)
        std::printf("throughput ours/tool, our steps (compress, send, receive, unpack, deliver): %.2f MB/s / "
                    "%.2f MB/s = %.2f   (aim >= 0.8)\n",
                    plainSize / ours / 1e6, plainSize / toolWall / 1e6, toolWall / ours);
    std::printf("throughput ours/tool by cpu:  %.2f MB/s / %.2f MB/s = %.2f\n", plainSize / oursCpu / 1e6,
                plainSize / toolCpu / 1e6, toolCpu / oursCpu);
    std::printf("memory: %ld KB resident before the sessions, peak %ld KB during them (container %lld bytes)\n",
                baseKb, peakKb, plainSize);

    SetAppServices(nullptr);
    fs::remove_all(root);
    return 0;
}
