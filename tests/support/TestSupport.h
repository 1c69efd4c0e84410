// Fixtures shared by the C++ tests.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include <wx/event.h>
#include <wx/log.h>

#include "common/AppServices.h"

// A fresh directory below $TMPDIR, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Without a trailing separator.
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string ReadFileBytes(const std::string& path);
bool WriteFileBytes(const std::string& path, const std::string& bytes);
bool FileExists(const std::string& path);
// A file of `size` bytes: head at its start, tail at its end, a hole between
// (no disk space, written in no time), for sizes past 2 and 4 GiB.
bool WriteSparseFile(const std::string& path, const std::string& head, int64_t size, const std::string& tail);
// Names in dir (no "." or ".."), sorted.
std::vector<std::string> ListDir(const std::string& dir);
void MakeDirs(const std::string& path);

// The entries of the BigMail list (xmailbot.dat of the installed spool) in
// file order, each as "to/id".
std::vector<std::string> StoredBigMail();

// Where KeepDamagedCopy keeps these damaged bytes of the file at path.
std::string DamagedCopyPath(const std::string& path, const std::string& bytes);
// Makes every name KeepDamagedCopy could take for these bytes another file
// ("another file"), so that no copy can be kept; the names, or none when one
// could not be written.
std::vector<std::string> TakeEveryDamagedCopyName(const std::string& path, const std::string& bytes);
// The warning for a configuration file at path found empty by a write.
std::string EmptyFileWarning(const std::string& path);

// Items of the typed binary archive as bytes, for golden data files: a
// 32-bit big-endian number (no tag), and an "s" item of 8-bit text, each byte
// sign-extended to a 16-bit unit.
std::string ArchiveU32(uint32_t v);
std::string ArchiveStr(const std::string& s);

// Gives the calling thread one more piece of work at its very end, among
// the destructors of its thread-local objects: it waits a little, then sets
// left. Called after the code under test has set its own end-of-thread
// action, it runs before that action; whoever waits for the thread's end
// and finds left still false went on while the thread was still there.
void SlowDownThreadEnd(std::atomic<bool>& left);

// Every toolkit log line (any level, bytes as Latin-1) while it is the
// active log target; the previous target comes back when it goes.
class RecordingLog : public wxLog {
public:
    RecordingLog();
    ~RecordingLog() override;
    std::vector<std::string> Lines();
    // True when some line holds needle.
    bool Mentions(const std::string& needle);

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo& info) override;

private:
    wxLog* previous_;
    std::mutex lock_;
    std::vector<std::string> lines_;
};

// Records every event queued to it, from any thread.
class RecordingSink : public wxEvtHandler {
public:
    struct Event {
        int id;
        int value;
        long extra;
        std::string text;
    };
    void QueueEvent(wxEvent* event) override;
    void AddPendingEvent(const wxEvent& event) override { QueueEvent(event.Clone()); }
    std::vector<Event> Events();
    void Clear();

private:
    std::mutex lock_;
    std::vector<Event> events_;
};

// The application object as the engine sees it, over a temporary application
// directory "<tmp>/app/" with its spool "<tmp>/app/spool/". Installs itself
// for its lifetime.
class FakeAppServices : public IAppServices {
public:
    FakeAppServices();
    ~FakeAppServices() override;

    wxString GetAppDir() const override;
    wxString GetSpoolDir() const override;
    wxString GetPeersDir() const override;
    wxString GetIniPath() const override;
    wxEvtHandler* GetEventSink() override { return &sink; }
    wxEvtHandler* GetAppSink() override { return &appSink; }
    bool isExternalDialerRunning() override { return externalDialer; }
    void BroadcastUDPStatus(int status) override;
    void ShowMessage(const wxString& text, const wxString& caption) override;
    long DoGUIwxExecute(const std::vector<std::string>& argv, const wxString& workDir) override;
    void ReLaunchAutomaticUpdateThread() override { ++timerRearms; }

    std::vector<std::string> Messages();
    std::vector<int> UdpStatuses();

    std::string appDir;   // with trailing "/"
    std::string spoolDir; // with trailing "/"
    RecordingSink sink;
    RecordingSink appSink;
    bool externalDialer = false;
    std::vector<std::vector<std::string>> executed;
    std::vector<std::string> executedDirs; // the workDir of each start, as bytes
    long executeResult = 4242;
    int timerRearms = 0; // calls of ReLaunchAutomaticUpdateThread

private:
    TempDir root_;
    std::mutex lock_;
    std::vector<std::string> messages_;
    std::vector<int> udp_;
};
