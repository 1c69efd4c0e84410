/*
 * Provides the shared test fixtures: temporary directories, raw byte file access including sparse
 * files, and recorders for events, log lines and application-service calls. Each recorder appends
 * under its own mutex and hands out copies, so worker threads can report while the test reads.
 * FakeAppServices owns a TempDir and installs itself as the application services for its lifetime,
 * so the paths the engine asks for lie inside it. ArchiveU32 and ArchiveStr build archive bytes by
 * hand for comparison with written files.
 */
#include "tests/support/TestSupport.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

#include "common/DurableFile.h"
#include "common/Latin1.h"
#include "common/SafeName.h"
#include "session/MailBot.h"

TempDir::TempDir()
{
    const char* base = std::getenv("TMPDIR");
    // mkdtemp fills in the six X characters and creates the directory, writing into its argument,
    // hence the mutable copy in buf.
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/orvel-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::~TempDir()
{
    std::error_code ec;
    // A test may have left read-only directories behind.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        // owner_all is added to every directory so that remove_all can delete the entries inside
        // ones a test made read-only; errors go to ec so the destructor never throws.
        if (it->is_directory(ec))
            std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add, ec);
    }
    std::filesystem::remove_all(path_, ec);
}

std::string ReadFileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

bool WriteFileBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

bool WriteSparseFile(const std::string& path, const std::string& head, int64_t size, const std::string& tail)
{
    // The size must hold both ends: head 4 and tail 4 need at least 8, and exactly 8 leaves no
    // hole.
    if (size < static_cast<int64_t>(head.size() + tail.size()))
        return false;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    // The tail ends exactly at size: a 3-byte tail in a 5 GiB file starts 3 bytes before 5 GiB,
    // and ftruncate extends the file without writing the gap.
    const off_t tailAt = size - static_cast<off_t>(tail.size());
    const bool ok = ::pwrite(fd, head.data(), head.size(), 0) == static_cast<ssize_t>(head.size()) &&
                    ::ftruncate(fd, size) == 0 &&
                    ::pwrite(fd, tail.data(), tail.size(), tailAt) == static_cast<ssize_t>(tail.size());
    // close runs even when a write failed, so the descriptor is always released; the result is
    // true only when every step succeeded.
    return ::close(fd) == 0 && ok;
}

bool FileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> ListDir(const std::string& dir)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(dir.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        ::closedir(d);
    }
    // readdir gives no fixed order, so sorting makes listings comparable.
    std::sort(names.begin(), names.end());
    return names;
}

void MakeDirs(const std::string& path) { std::filesystem::create_directories(path); }

void RecordingSink::QueueEvent(wxEvent* event)
{
    // Events other than wxThreadEvent are recorded with value 0, extra 0 and empty text.
    Event e{event->GetId(), 0, 0, {}};
    if (auto* te = dynamic_cast<wxThreadEvent*>(event)) {
        e.value = te->GetInt();
        e.extra = te->GetExtraLong();
        e.text = ToBytes(te->GetString());
    }
    // QueueEvent takes ownership of the event, so it is deleted once its fields are copied;
    // AddPendingEvent passes a clone for this reason.
    delete event;
    std::lock_guard<std::mutex> lock(lock_);
    events_.push_back(std::move(e));
}

std::vector<RecordingSink::Event> RecordingSink::Events()
{
    std::lock_guard<std::mutex> lock(lock_);
    return events_;
}

void RecordingSink::Clear()
{
    std::lock_guard<std::mutex> lock(lock_);
    events_.clear();
}

FakeAppServices::FakeAppServices()
{
    appDir = root_.path() + "/app/";
    spoolDir = appDir + "spool/";
    MakeDirs(spoolDir);
    // The spool exists before the object is installed; the destructor installs nullptr again.
    SetAppServices(this);
}

FakeAppServices::~FakeAppServices() { SetAppServices(nullptr); }

wxString FakeAppServices::GetAppDir() const { return FromBytes(appDir); }
wxString FakeAppServices::GetSpoolDir() const { return FromBytes(spoolDir); }
wxString FakeAppServices::GetPeersDir() const { return FromBytes(spoolDir + "ppp/peers/"); }
wxString FakeAppServices::GetIniPath() const { return FromBytes(spoolDir + "Orvel.Ini"); }

void FakeAppServices::BroadcastUDPStatus(int status)
{
    std::lock_guard<std::mutex> lock(lock_);
    udp_.push_back(status);
}

void FakeAppServices::ShowMessage(const wxString& text, const wxString& caption)
{
    std::lock_guard<std::mutex> lock(lock_);
    messages_.push_back(ToBytes(text));
}

long FakeAppServices::DoGUIwxExecute(const std::vector<std::string>& argv, const wxString& workDir)
{
    std::lock_guard<std::mutex> lock(lock_);
    executed.push_back(argv);
    executedDirs.push_back(ToBytes(workDir));
    return executeResult;
}

std::vector<std::string> FakeAppServices::Messages()
{
    std::lock_guard<std::mutex> lock(lock_);
    return messages_;
}

std::vector<int> FakeAppServices::UdpStatuses()
{
    std::lock_guard<std::mutex> lock(lock_);
    return udp_;
}

std::vector<std::string> StoredBigMail()
{
    // Reads the store through CMailBot::Read and joins each entry's to and id with "/".
    CMailBot bot;
    bot.Read();
    std::vector<std::string> entries;
    for (const CBigMailObj& e : bot.bigMailList)
        entries.push_back(e.to + "/" + e.id);
    return entries;
}

// Takes candidate 0 of DamagedCopyName for these bytes.
std::string DamagedCopyPath(const std::string& path, const std::string& bytes)
{
    return DamagedCopyName(path, bytes, 0);
}

std::vector<std::string> TakeEveryDamagedCopyName(const std::string& path, const std::string& bytes)
{
    std::vector<std::string> taken;
    // Writes every one of the kDamagedCopyNames candidates; any failed write returns an empty list
    // rather than part of it.
    for (unsigned n = 0; n < kDamagedCopyNames; ++n) {
        taken.push_back(DamagedCopyName(path, bytes, n));
        if (!WriteFileBytes(taken.back(), "another file"))
            return {};
    }
    return taken;
}

std::string EmptyFileWarning(const std::string& path)
{
    return path + " is empty: the settings or users it held are gone, and there are no bytes of it to keep "
                  "aside. Defaults stand in for them, and it is written again with what is stored now.";
}

std::string ArchiveU32(uint32_t v)
{
    // Most significant byte first: 0x01020304 gives bytes 01 02 03 04, each char keeping the low 8
    // bits.
    return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string ArchiveStr(const std::string& s)
{
    // The length counts source bytes, and each byte becomes two: 0xFF before bytes of 0x80 or
    // more, 0x00 before the rest, so "\xE9" gives "s", 00 00 00 01, FF E9.
    std::string out = "s" + ArchiveU32(static_cast<uint32_t>(s.size()));
    for (unsigned char c : s) {
        out += static_cast<char>(c >= 0x80 ? 0xFF : 0x00);
        out += static_cast<char>(c);
    }
    return out;
}

namespace {

// One instance per thread, destroyed at that thread's exit; left stays null unless
// SlowDownThreadEnd ran on that thread, in which case the destructor sleeps 300 ms before setting
// it.
struct SlowThreadEnd {
    std::atomic<bool>* left = nullptr;
    ~SlowThreadEnd()
    {
        if (!left)
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        *left = true;
    }
};
thread_local SlowThreadEnd t_slowThreadEnd;

} // namespace

void SlowDownThreadEnd(std::atomic<bool>& left) { t_slowThreadEnd.left = &left; }

// SetActiveTarget returns the target it replaces, which is kept to be restored by the destructor.
RecordingLog::RecordingLog() : previous_(wxLog::SetActiveTarget(this)) {}

RecordingLog::~RecordingLog()
{
    wxLog::SetActiveTarget(previous_);
}

void RecordingLog::DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&)
{
    std::lock_guard<std::mutex> lock(lock_);
    lines_.push_back(ToBytes(msg));
}

std::vector<std::string> RecordingLog::Lines()
{
    // Flushing first sends buffered records through DoLogRecord before the lines are copied.
    wxLog::FlushActive();
    std::lock_guard<std::mutex> lock(lock_);
    return lines_;
}

bool RecordingLog::Mentions(const std::string& needle)
{
    // A plain substring search over a copy of every line recorded so far.
    for (const std::string& line : Lines()) {
        if (line.find(needle) != std::string::npos)
            return true;
    }
    return false;
}
