// The fake gateway server (tests/peers/fakegateway.py) as a child process of
// a C++ test: started on a free loopback port with a JSON configuration,
// recording into a directory of its own, ended when the object goes. The
// interpreter is $ORVEL_PYTHON, else /usr/bin/python3, else python3 on PATH.
#pragma once

#include <string>

#include <sys/types.h>

#include "tests/support/TestSupport.h"

class FakeGateway {
public:
    // Starts the fake and waits for "LISTENING <port>" (the bound of 120 s
    // only ends a test whose fake never comes up: a loaded machine can take
    // many seconds to start an interpreter); a fake that does not come up
    // fails the current test (ok() is then false).
    explicit FakeGateway(const std::string& configJson);
    // SIGTERM, then SIGKILL after 5 s; the child is always reaped.
    ~FakeGateway();
    FakeGateway(const FakeGateway&) = delete;
    FakeGateway& operator=(const FakeGateway&) = delete;

    bool ok() const { return port_ > 0; }
    int port() const { return port_; }
    // The --record directory (no trailing separator).
    const std::string& recordDir() const { return recordDir_; }
    // A file of the record directory ("" when absent): "conn-0001.txt",
    // "state.json", "errors.log" ...
    std::string Record(const std::string& name) const;
    // The transcript of connection n (1-based).
    std::string Transcript(int connection) const;
    // Waits until the record file holds needle; false after timeoutMs, which
    // only ends a test whose event never comes.
    bool WaitForRecord(const std::string& name, const std::string& needle, int timeoutMs = 120000) const;
    // Ends the fake now (also done by the destructor).
    void Stop();

private:
    TempDir dir_;
    std::string recordDir_;
    pid_t pid_ = -1;
    int port_ = 0;
};
