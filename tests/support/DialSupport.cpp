#include "tests/support/DialSupport.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <thread>

#include "common/PlatformPaths.h"

namespace {

using Clock = std::chrono::steady_clock;

const char* const kVariables[] = {"ORVEL_PPPD_RECORD", "ORVEL_PPPD_EXIT", "ORVEL_PPPD_DELAY",
                                  "ORVEL_PPPD_SHOW_PASSWORD", "ORVEL_PPPD_IGNORE_TERM"};

// The predicate is checked before the deadline, so a condition that already holds returns true
// without sleeping, and a zero timeout still gets one check. Polls every 10 ms.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

} // namespace

void WriteSettings(const std::function<void(CRegistry&)>& change) {
    CRegistry settings;
    change(settings);
    settings.WriteGatewayInfo();
    settings.WriteDUNInfo();
    settings.WriteMailInfo();
}

StandinPppd::StandinPppd(FakeAppServices& app, const std::string& peer, const std::string& ispFile) {
    for (const char* v : kVariables)
        ::unsetenv(v);
    record_ = dir_ / "pppd.record";
    ::setenv("ORVEL_PPPD_RECORD", record_.c_str(), 1);

    const std::string peers = app.spoolDir + "ppp/peers/";
    MakeDirs(peers);
    ispPath = peers + peer;
    WriteFileBytes(ispPath, ispFile);
    optionsFile = dir_ / "tlq-options";
    WriteFileBytes(optionsFile, "lock\n");
    const std::string poff = dir_ / "poff";
    WriteFileBytes(poff, "#!/bin/sh\n");

    SetPlatformPath(PlatformProgram::Pppd, std::string(ORVEL_SOURCE_DIR) + "/tests/standins/pppd");
    SetPlatformPath(PlatformProgram::PppdOptions, optionsFile);
    SetPlatformPath(PlatformProgram::Poff, poff);
}

StandinPppd::~StandinPppd() {
    for (const char* v : kVariables)
        ::unsetenv(v);
    SetPlatformPath(PlatformProgram::Pppd, "");
    SetPlatformPath(PlatformProgram::PppdOptions, "");
    SetPlatformPath(PlatformProgram::Poff, "");
}

void StandinPppd::ExitWith(int status) { ::setenv("ORVEL_PPPD_EXIT", std::to_string(status).c_str(), 1); }
void StandinPppd::DelaySeconds(int seconds) { ::setenv("ORVEL_PPPD_DELAY", std::to_string(seconds).c_str(), 1); }
void StandinPppd::ShowPassword() { ::setenv("ORVEL_PPPD_SHOW_PASSWORD", "1", 1); }
void StandinPppd::IgnoreTerm() { ::setenv("ORVEL_PPPD_IGNORE_TERM", "1", 1); }

bool StandinPppd::Started() const { return FileExists(record_); }

bool StandinPppd::WaitStarted(int timeoutMs) const {
    return WaitUntil([this] { return Started(); }, timeoutMs);
}

std::vector<std::string> StandinPppd::Args() const {
    std::vector<std::string> args;
    const std::string bytes = ReadFileBytes(record_);
    size_t start = 0;
    // Each argument ends in a NUL, and bytes after the last NUL are dropped. For example,
    // "file\0/x\0" gives {"file", "/x"}, and an absent record gives no arguments.
    for (size_t nul = bytes.find('\0'); nul != std::string::npos; nul = bytes.find('\0', start)) {
        args.push_back(bytes.substr(start, nul - start));
        start = nul + 1;
    }
    return args;
}

std::string StandinPppd::Options() const { return ReadFileBytes(record_ + ".options"); }

std::string StandinPppd::OptionsMode() const {
    std::string mode = ReadFileBytes(record_ + ".mode");
    // Removes a trailing line end, so "600\n" reads as "600".
    while (!mode.empty() && (mode.back() == '\n' || mode.back() == '\r'))
        mode.pop_back();
    return mode;
}

std::string StandinPppd::OptionsPath() const {
    const std::vector<std::string> args = Args();
    // The i + 1 bound means a "file" that comes last gives "".
    for (size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == "file")
            return args[i + 1];
    return std::string();
}

// atol of the empty text of an absent pid file gives 0, which Alive() treats as not alive.
pid_t StandinPppd::Pid() const { return static_cast<pid_t>(std::atol(ReadFileBytes(record_ + ".pid").c_str())); }

bool StandinPppd::GotTerm() const { return FileExists(record_ + ".signal"); }

bool StandinPppd::Alive() const {
    const pid_t pid = Pid();
    // Signal 0 only tests whether the process exists. Any error other than ESRCH (such as EPERM)
    // still means it exists, and a zombie exists until it is reaped.
    return pid > 0 && (::kill(pid, 0) == 0 || errno != ESRCH);
}

bool StandinPppd::WaitGone(int timeoutMs) const {
    return WaitUntil([this] { return !Alive(); }, timeoutMs);
}
