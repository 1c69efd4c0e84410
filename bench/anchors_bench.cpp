// The local POP3 and SMTP servers side by side with Dovecot and Postfix, by
// the benchmark kit that runs those two as private anchors on this machine
// (its README says how to install them; it needs root). This program serves
// its own spool on loopback, lets the kit's run.sh measure both sides in the
// same rounds, and prints the ratios with their aims:
//   - warm login + STAT + UIDL of a 10,001-message maildrop, speed against
//     Dovecot's (aim 1.0 or more);
//   - RETR of the 10 MiB message right after login (aim 1.0 or more);
//   - 1,000 small RETRs right after login (aim 1.0 or more);
//   - SMTP intake in mails/s against Postfix, every mail fsynced before its
//     "250" on both sides (aim 1.5 or more).
// Our maildrop gets the kit's corpus in file order before every round, the
// outgoing queue is emptied then, and both lie on the anchors' file system.
//
//   anchors_bench [--kit DIR] [--rounds N]      (default: $ORVEL_BENCH_KIT, 3)
//
// The kit calls this program back as "anchors_bench --fill MAILDROP QUEUE
// CORPUS" to refill the maildrop.
#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <regex>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <wx/filename.h>
#include <wx/init.h>
#include <wx/log.h>

#include "bench/BenchSupport.h"
#include "common/AppServices.h"
#include "common/Latin1.h"
#include "common/RegistryBase.h"
#include "localmail/MaildropCache.h"
#include "localmail/Pop3Server.h"
#include "localmail/SMTPServer.h"

namespace {

namespace fs = std::filesystem;

const char kUser[] = "perf";
const char kPassword[] = "perfpass";

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool WriteAll(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out.flush());
}

void Empty(const std::string& dir) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        fs::remove_all(entry.path(), ec);
}

// The kit's corpus into our maildrop, message n = corpus file n, copied in
// that order under names of the queue-file form; the queue emptied.
int Fill(const std::string& maildrop, const std::string& queue, const std::string& corpus) {
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(corpus, ec))
        if (entry.path().extension() == ".eml")
            files.push_back(entry.path().filename().string());
    if (ec || files.empty()) {
        std::fprintf(stderr, "no corpus in %s\n", corpus.c_str());
        return 1;
    }
    std::sort(files.begin(), files.end());
    Empty(maildrop);
    Empty(queue);
    for (size_t n = 1; n <= files.size(); ++n) {
        char name[64];
        std::snprintf(name, sizeof name, "%08X%03X%06zX.Mail", 0x6A000000u, 0u, n);
        if (!WriteAll(maildrop + name, ReadAll(corpus + "/" + files[n - 1]))) {
            std::fprintf(stderr, "cannot write %s%s\n", maildrop.c_str(), name);
            return 1;
        }
    }
    std::printf("fill: %zu messages in %s\n", files.size(), maildrop.c_str());
    return 0;
}

// Runs argv with the environment additions, its output passed on and kept.
int Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
        std::string& output) {
    int pipefd[2];
    if (::pipe(pipefd) != 0)
        return -1;
    const pid_t pid = ::fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        ::dup2(pipefd[1], 1);
        ::dup2(pipefd[1], 2);
        ::close(pipefd[0]);
        ::close(pipefd[1]);
        for (const auto& [key, value] : env)
            ::setenv(key.c_str(), value.c_str(), 1);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        std::perror(args[0]);
        ::_exit(127);
    }
    ::close(pipefd[1]);
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        std::fwrite(buf, 1, static_cast<size_t>(n), stdout);
        std::fflush(stdout);
        output.append(buf, static_cast<size_t>(n));
    }
    ::close(pipefd[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// "RATIO kind project / anchor" sections of the kit's summary: key -> ratio.
std::map<std::string, double> Ratios(const std::string& output, const std::string& kind) {
    std::map<std::string, double> out;
    std::istringstream in(output);
    std::string line;
    bool inside = false;
    while (std::getline(in, line)) {
        if (line.rfind("RATIO ", 0) == 0) {
            inside = line.rfind("RATIO " + kind + " project / ", 0) == 0;
            continue;
        }
        if (inside && !line.empty() && line[0] == ' ') {
            std::istringstream words(line);
            std::string key;
            double value = 0;
            if (words >> key >> value)
                out[key] = value;
        } else {
            inside = false;
        }
    }
    return out;
}

void Aim(const char* what, double ratio, double aim) {
    std::printf("  %-58s %6.2f   (aim %.1f or more)%s\n", what, ratio, aim,
                ratio >= aim ? "" : "   BELOW AIM");
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 5 && std::strcmp(argv[1], "--fill") == 0)
        return Fill(argv[2], argv[3], argv[4]);

    std::string kit = std::getenv("ORVEL_BENCH_KIT") ? std::getenv("ORVEL_BENCH_KIT") : "";
    int rounds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--kit") == 0 && i + 1 < argc) {
            kit = argv[++i];
        } else if (std::strcmp(argv[i], "--rounds") == 0 && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else {
            std::fprintf(stderr, "usage: anchors_bench [--kit DIR] [--rounds N]\n");
            return 2;
        }
    }
    if (kit.empty() || !fs::exists(kit + "/run.sh")) {
        std::fprintf(stderr,
                     "anchors_bench: the benchmark kit (run.sh) is not in \"%s\": give --kit DIR or "
                     "ORVEL_BENCH_KIT\n",
                     kit.c_str());
        return 2;
    }
    if (::geteuid() != 0) {
        std::fprintf(stderr, "anchors_bench: the kit starts Postfix and Dovecot and must run as root\n");
        return 2;
    }

    // Our spool lies beside the anchors' state, on the same file system.
    const std::string run = std::getenv("PERF_RUN") ? std::getenv("PERF_RUN") : "/var/tmp/orvel-perf";
    const std::string root = run + "/orvel/";
    std::error_code ec;
    fs::remove_all(root, ec);
    const std::string appDir = root + "app/";
    const std::string spool = appDir + "spool/";
    fs::create_directories(spool);
    fs::copy(std::string(ORVEL_SOURCE_DIR) + "/dist/spool", spool, fs::copy_options::recursive);
    std::string ini = ReadAll(spool + "Orvel.Ini");
    ini = std::regex_replace(ini, std::regex("MailPath=[^\n]*\n"), "MailPath=" + spool + "\n");
    ini = std::regex_replace(ini, std::regex("RelayNetAddr=[^\n]*\n"), "RelayNetAddr=127.0.0.1\n");
    WriteAll(spool + "Orvel.Ini", ini);
    WriteAll(spool + "users.ini", std::string("[User]\nCount=1\nUser0=") + kUser + "\n");
    WriteAll(spool + "passwd.ini", std::string("[Passwords]\n") + kUser + "=" + kPassword + "\n");
    const std::string maildrop = spool + kUser + "/";
    fs::create_directories(maildrop);
    ::setenv("HOME", root.c_str(), 1); // our own settings file, never the user's

    wxInitializer init;
    wxLog::SetActiveTarget(new wxLogStderr);
    SetAppServices(new BenchServices(appDir));
    const int pop3Port = FreeLoopbackPort();
    const int smtpPort = FreeLoopbackPort();
    {
        CRegistryBase settings;
        settings.ovWriteProfileInt("Mail", "pop3port", pop3Port);
        settings.ovWriteProfileInt("Mail", "smtpport", smtpPort);
        settings.ovWriteProfileInt("Mail", "transread", 0);
        settings.ovWriteProfileInt("Mail", "transwrite", 0);
    }
    const wxFileName iniFile(FromBytes(spool + "Orvel.Ini"));
    auto* pop3 = new CPop3Server(iniFile);
    auto* smtp = new CSMTPServer(iniFile);
    if (!pop3->WaitUntilListening(10000) || !smtp->WaitUntilListening(10000)) {
        std::fprintf(stderr, "anchors_bench: our servers did not start (%d, %d)\n", pop3->Result(),
                     smtp->Result());
        return 1;
    }
    std::printf("orvel: POP3 127.0.0.1:%d, SMTP 127.0.0.1:%d, spool %s\n", pop3Port, smtpPort, spool.c_str());
    std::fflush(stdout);

    char self[4096];
    const ssize_t selfLen = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (selfLen <= 0)
        return 1;
    self[selfLen] = '\0';
    std::string output;
    const int rc =
        Run({kit + "/run.sh", std::to_string(rounds)},
            {{"PROJECT_SMTP", "127.0.0.1:" + std::to_string(smtpPort)},
             {"PROJECT_POP3", "127.0.0.1:" + std::to_string(pop3Port)},
             {"PROJECT_POP3_USER", kUser},
             {"PROJECT_POP3_PASS", kPassword},
             {"PROJECT_FILL", std::string(self) + " --fill " + maildrop + " " + spool + "OutBox/"}},
            output);

    const size_t kept = POP3MaildropCache().MessagesKept();
    const size_t bytes = POP3MaildropCache().BytesKept();
    smtp->Shutdown();
    pop3->Shutdown();
    if (rc != 0) {
        std::fprintf(stderr, "anchors_bench: run.sh failed (%d)\n", rc);
        return 1;
    }

    const std::map<std::string, double> pop3Ratio = Ratios(output, "pop3");
    const std::map<std::string, double> smtpRatio = Ratios(output, "smtp");
    auto at = [](const std::map<std::string, double>& m, const char* key) {
        const auto it = m.find(key);
        return it == m.end() ? 0.0 : it->second;
    };
    std::printf("\norvel against the anchors, medians of %d rounds (speed ratios: above 1 is faster)\n",
                rounds);
    const double warm = at(pop3Ratio, "login_stat_uidl_ms");
    const double cold = at(pop3Ratio, "first_login_stat_uidl_ms");
    Aim("POP3 login+STAT+UIDL, warm, vs Dovecot", warm > 0 ? 1 / warm : 0, 1.0);
    std::printf("  %-58s %6.2f\n", "POP3 login+STAT+UIDL, first session after a fill",
                cold > 0 ? 1 / cold : 0);
    Aim("POP3 RETR of the 10 MiB message vs Dovecot", at(pop3Ratio, "retr_big_MBps"), 1.0);
    Aim("POP3 1,000 small RETRs vs Dovecot", at(pop3Ratio, "retr_small_msgs_s"), 1.0);
    Aim("SMTP 2000 x 2 KiB, 1 client, vs Postfix", at(smtpRatio, "c1_2KiB_mails_s"), 1.5);
    Aim("SMTP 2000 x 2 KiB, 8 clients, vs Postfix", at(smtpRatio, "c8_2KiB_mails_s"), 1.5);
    Aim("SMTP 200 x 100 KiB, 8 clients, vs Postfix", at(smtpRatio, "c8_100KiB_mails_s"), 1.5);
    Aim("SMTP 5 x 10 MiB, 1 client, vs Postfix", at(smtpRatio, "c1_10MiB_mails_s"), 1.5);
    std::printf(
        "  (before \"250\" our queue file is fsynced under a temporary name, linked into place and the "
        "queue directory fsynced; Postfix fsyncs its one queue file)\n");
    std::printf("kept maildrop listings: %zu messages in %zu bytes, %.0f bytes a message\n", kept, bytes,
                kept ? static_cast<double>(bytes) / static_cast<double>(kept) : 0.0);
    return 0;
}
