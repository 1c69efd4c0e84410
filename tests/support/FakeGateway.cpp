/*
 * Runs fakegateway.py as a child process. The constructor writes the JSON configuration, forks and
 * execs the interpreter with its stdout on a pipe, and reads up to the first line to learn the
 * port. Stop sends SIGTERM, polls waitpid, escalates to SIGKILL after 5 s, and resets pid_ so that
 * later Stop calls and the destructor do nothing. Record, Transcript and WaitForRecord read files
 * from the record directory.
 */
#include "tests/support/FakeGateway.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

FakeGateway::FakeGateway(const std::string& configJson) {
    recordDir_ = dir_ / "record";
    MakeDirs(recordDir_);
    const std::string config = dir_ / "config.json";
    if (!WriteFileBytes(config, configJson)) {
        ADD_FAILURE() << "cannot write " << config;
        return;
    }
    const std::string script = std::string(ORVEL_SOURCE_DIR) + "/tests/peers/fakegateway.py";
    // The system's interpreter when there is one: a version manager's shim
    // on PATH can take seconds to start.
    const char* env = std::getenv("ORVEL_PYTHON");
    std::string python = env && *env ? env : FileExists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    std::vector<std::string> args = {python, script, "--config", config, "--port", "0", "--record", recordDir_};
    std::vector<char*> argv;
    // The pointers point into args, which lives until execvp in the child.
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    int fds[2];
    // O_CLOEXEC keeps both ends out of the exec'd program, but the dup2 copy on stdout does not
    // carry the flag. Closing the write end in the parent lets read see end of file once the child
    // exits.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe failed";
        return;
    }
    pid_ = ::fork();
    // The child restores default SIGPIPE because an ignored signal stays ignored across exec. Exit
    // status 127 marks a failed exec.
    if (pid_ == 0) {
        ::dup2(fds[1], STDOUT_FILENO);
        ::signal(SIGPIPE, SIG_DFL);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid_ < 0) {
        ::close(fds[0]);
        ADD_FAILURE() << "fork failed";
        return;
    }

    // Reads stdout up to "LISTENING <port>\n"; later output is not read (the
    // fake prints nothing more).
    std::string out;
    const auto deadline = Clock::now() + std::chrono::seconds(120);
    // The 100 ms poll lets the deadline be checked. A read of 0 means the child closed stdout, for
    // example by dying.
    while (out.find('\n') == std::string::npos && Clock::now() < deadline) {
        pollfd p{fds[0], POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buf[256];
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n <= 0)
            break;
        out.append(buf, static_cast<size_t>(n));
    }
    ::close(fds[0]);
    int port = 0;
    // On failure port_ stays 0 so ok() is false, while pid_ stays set so the destructor still
    // reaps the child.
    if (std::sscanf(out.c_str(), "LISTENING %d", &port) == 1 && port > 0)
        port_ = port;
    else
        ADD_FAILURE() << "the fake gateway did not start: \"" << out << "\"";
}

FakeGateway::~FakeGateway() { Stop(); }

void FakeGateway::Stop() {
    if (pid_ <= 0)
        return;
    ::kill(pid_, SIGTERM);
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    int status = 0;
    // While the child runs, WNOHANG returns 0. A return of -1 (no such child) also ends the loop.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

std::string FakeGateway::Record(const std::string& name) const { return ReadFileBytes(recordDir_ + "/" + name); }

std::string FakeGateway::Transcript(int connection) const {
    char name[32];
    // Pads to four digits: connection 1 gives "conn-0001.txt".
    std::snprintf(name, sizeof name, "conn-%04d.txt", connection);
    return Record(name);
}

bool FakeGateway::WaitForRecord(const std::string& name, const std::string& needle, int timeoutMs) const {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // An absent file reads as "", so the loop simply keeps polling every 20 ms.
        if (Record(name).find(needle) != std::string::npos)
            return true;
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}
