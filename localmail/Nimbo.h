// The browsing launcher's browser: a gateway connection (online it holds a
// login of session type 99 for as long as the browser runs) that asks the
// main window to start the browser and watches the started process.
//
// Everything here runs on the browsing thread (CNimboThread), which owns the
// object. The main window is reached only through events: the application
// object hides it on ID_TASKBAR_HIDE, boxes go through
// AppServices().ShowMessage, and the browser is started on the GUI thread
// at the thread's request.
#pragma once

#include <string>
#include <vector>

#include "session/IPGlue.h"

class CNimboThread;

class CNimbo : public CIPGlue {
public:
    // The application object's command that hides the main window.
    static constexpr int ID_TASKBAR_HIDE = 10102;

    explicit CNimbo(CNimboThread* owner);
    ~CNimbo() override;

    // Starts the browser without a link and watches it. False (error set)
    // when no browser process was started.
    virtual bool ExecuteOffLine(std::string& error) = 0;
    // Switches the profile's offline flag.
    virtual bool SetOnline(bool online) = 0;
    // Brings the link up, logs in, starts the browser, watches it, says
    // goodbye. False with error set when the link or the login failed.
    virtual bool Execute(std::string& error) = 0;
    virtual bool IsInstalled() = 0;

    // How often the watch looks at the browser: 3000 ms online, 1000 ms
    // offline. Tests shorten them; 0 restores the defaults.
    static void SetPollPeriodsForTesting(int onlineMs, int offlineMs);
    static int OnlinePollMs();
    static int OfflinePollMs();

    // Whether the process pid runs: it exists, is not a zombie waiting to be
    // reaped, and (when startTime is given) still has that start time, so a
    // reused id is not taken for the browser. pid <= 0 never runs.
    static bool IsProcessRunning(long pid, unsigned long long startTime = 0);
    // The start time of pid in clock ticks after boot (/proc), 0 when unknown.
    static unsigned long long ProcessStartTime(long pid);

protected:
    // Asks the main window to hide itself.
    void HideMainWindow();
    // Asks the main window to start argv (shown as commandLine) in workDir and
    // waits for the answer: the process id, or 0 when nothing was started or
    // the thread was asked to stop meanwhile.
    long RequestStart(const std::string& commandLine, const std::vector<std::string>& argv,
                      const std::string& workDir);
    // Looks at the process every periodMs until it has ended or the thread is
    // asked to stop; a process still running at a stop gets SIGTERM. True when
    // the watch ended by a stop request.
    bool WatchProcess(long pid, int periodMs);
    bool StopRequested();

    CNimboThread* m_pThread;
};
