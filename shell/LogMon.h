// The log monitor: a worker thread that follows the logs in the spool
// directory and sends what was appended to them to the main window's log
// view, once a second, as one event 30101 whose string is the new text.
//
// It follows the transaction log always, and the POP3, SMTP and serial-port
// logs when [Mail] poplog, [Mail] smtplog and [GPSRepeater] LogVsp say so
// (read once, when it is built). Each log is opened once and read through
// that handle: a log cut to a shorter length is read again from its start,
// a log cut and regrown past the old offset between two passes is read on
// from the old offset, and a last line still being written is passed on as
// far as it goes, its rest following in a later pass.
//
// The thread is detached and frees itself (CMonitorThread); from the return
// of Shutdown on nothing more reaches the event handler, so the main window
// may be destroyed right after it.
//
// The class uses no window and no box (a log that cannot be opened is
// reported through the application's message seam), so it is built and
// tested without a display.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <wx/event.h>
#include <wx/string.h>

#include "shell/monitorthread.h"

// One followed log.
struct CLogMonFile {
    std::string path;
    int fd = -1;          // opened read-only once, at start
    uint64_t offset = 0;  // bytes read so far
    bool afterCR = false; // the last byte read was a CR (its LF may follow)
};

class CLogMon : public CMonitorThread {
public:
    static constexpr int ID_LOGMON_THREAD_MSG = 30101;
    // Most bytes one pass takes from one log: more than the log view keeps.
    // A longer unread part is skipped to its last part, from a line start.
    static constexpr uint64_t kMaxPassBytes = 1048576;

    // GUI thread: reads the settings, opens (creating when missing) all four
    // logs, and starts the thread, whose first pass comes at once and the
    // others at the pace (nullptr: every second).
    explicit CLogMon(wxEvtHandler* logTarget, std::shared_ptr<CMonitorPace> pace = nullptr);
    ~CLogMon() override;

    // What one pass of the loop gathers: the new text of every followed log
    // in the order transaction, POP3, SMTP, serial-port; false when nothing
    // was new. For the thread's loop (and tests that hold no thread).
    bool UpdateAll(std::string& pendingText);

    // Reads what was appended to log since its offset; the text (line ends
    // LF, CR LF and CR each made "\n") is appended to pendingText. False
    // when the log brought no new text.
    static bool UpdateStat(CLogMonFile& log, std::string& pendingText);
    // Creates path empty when missing, then opens it read-only into fd.
    // A log that cannot be opened (or is no regular file) is reported with
    // the box "CLogMon::Error: Unable to open %s for reading" (caption "Log
    // Error"); false then.
    static bool SafeOpen(int& fd, const std::string& path);

    // The whole of a log, each line followed by "\n"; a last line without
    // its line end is left out (it is still being written). Empty when the
    // file cannot be read.
    static wxString ViewLog(const wxString& path);
    static wxString ViewXferLog();
    static wxString ViewPopLog();
    static wxString ViewSmtpLog();
    static wxString ViewVspLog();

    bool monitorXfer = true;
    bool monitorPop = false;
    bool monitorSmtp = false;
    bool monitorVsp = false;

protected:
    void Pass() override;

private:
    CLogMonFile xferFile, popFile, smtpFile, vspFile;
};
