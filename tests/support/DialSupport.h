// Dialling in tests: the stand-in pppd (tests/standins/pppd) wired into the
// platform-path table with an options file, a poff and an ISP file of the
// peers directory, and a way to store the settings a test needs.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "common/Registry.h"
#include "tests/support/TestSupport.h"

// Stores settings: the function changes a fresh CRegistry's members, then
// the Gateway, Connection and Mail sections are written to the file.
void WriteSettings(const std::function<void(CRegistry&)>& change);

class StandinPppd {
public:
    // The ISP file "<peers>/<peer>" gets ispFile; the platform paths of pppd,
    // its options file and poff point at the stand-in and at files of its
    // own. The environment variables of the stand-in are cleared.
    explicit StandinPppd(FakeAppServices& app, const std::string& peer = "testisp",
                         const std::string& ispFile = "/dev/ttyS0\n115200\nconnect \"chat '' ATDT5551234 CONNECT\"\n");
    // Restores the platform paths and clears the environment variables.
    ~StandinPppd();
    StandinPppd(const StandinPppd&) = delete;
    StandinPppd& operator=(const StandinPppd&) = delete;

    // What the next stand-in does (see the script).
    void ExitWith(int status);
    void DelaySeconds(int seconds);
    void ShowPassword();
    void IgnoreTerm();

    // True once a stand-in recorded its start.
    bool Started() const;
    // Waits until a stand-in has started; false after timeoutMs (which only
    // ends a test whose stand-in never starts).
    bool WaitStarted(int timeoutMs = 120000) const;
    std::vector<std::string> Args() const;
    // The options file as pppd read it, and its mode ("600").
    std::string Options() const;
    std::string OptionsMode() const;
    // The path after "file" in the arguments ("" when none).
    std::string OptionsPath() const;
    pid_t Pid() const;
    bool GotTerm() const;
    // True while the process exists (a zombie counts).
    bool Alive() const;
    // Waits until the process is gone and reaped; false after timeoutMs
    // (which only ends a test whose stand-in never goes).
    bool WaitGone(int timeoutMs = 120000) const;

    const std::string& record() const { return record_; }
    std::string ispPath;
    std::string optionsFile; // what the options path entry points at

private:
    TempDir dir_;
    std::string record_;
};
