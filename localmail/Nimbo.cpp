#include "localmail/Nimbo.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <wx/log.h>

#include "common/AppServices.h"
#include "localmail/NimboThread.h"

namespace {

std::atomic<int> g_onlinePollMs{0};
std::atomic<int> g_offlinePollMs{0};

// The state letter and start time of /proc/<pid>/stat; false when unreadable.
bool ReadProcStat(long pid, char* state, unsigned long long* startTime)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!in || !std::getline(in, text))
        return false;
    // The command name stands in parentheses and may itself hold blanks and
    // parentheses: the fields go on after the last ")".
    const size_t close = text.rfind(')');
    if (close == std::string::npos)
        return false;
    std::istringstream fields(text.substr(close + 1));
    std::string field;
    // Field 3 is the state, field 22 the start time.
    for (int n = 3; n <= 22 && fields >> field; ++n) {
        if (n == 3)
            *state = field.empty() ? '?' : field[0];
        if (n == 22) {
            *startTime = std::strtoull(field.c_str(), nullptr, 10);
            return true;
        }
    }
    return false;
}

} // namespace

CNimbo::CNimbo(CNimboThread* owner) : CIPGlue(nullptr, false), m_pThread(owner) {}

CNimbo::~CNimbo() = default;

void CNimbo::SetPollPeriodsForTesting(int onlineMs, int offlineMs)
{
    g_onlinePollMs = onlineMs;
    g_offlinePollMs = offlineMs;
}

int CNimbo::OnlinePollMs()
{
    const int ms = g_onlinePollMs;
    return ms > 0 ? ms : 3000;
}

int CNimbo::OfflinePollMs()
{
    const int ms = g_offlinePollMs;
    return ms > 0 ? ms : 1000;
}

unsigned long long CNimbo::ProcessStartTime(long pid)
{
    char state = '?';
    unsigned long long start = 0;
    if (pid <= 0 || !ReadProcStat(pid, &state, &start))
        return 0;
    return start;
}

bool CNimbo::IsProcessRunning(long pid, unsigned long long startTime)
{
    // kill() with 0 or a negative id addresses process groups.
    if (pid <= 0)
        return false;
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)
        return false;
    char state = '?';
    unsigned long long start = 0;
    if (!ReadProcStat(pid, &state, &start))
        return true; // no /proc: the signal test is all there is
    // A zombie has ended; it only waits for its parent to reap it.
    if (state == 'Z' || state == 'X' || state == 'x')
        return false;
    return startTime == 0 || start == startTime;
}

void CNimbo::HideMainWindow()
{
    if (HasAppServices())
        PostCommandEvent(AppServices().GetAppSink(), ID_TASKBAR_HIDE);
}

long CNimbo::RequestStart(const std::string& commandLine, const std::vector<std::string>& argv,
                          const std::string& workDir)
{
    if (!m_pThread)
        return 0;
    return m_pThread->Execute(commandLine, argv, workDir);
}

bool CNimbo::StopRequested()
{
    return m_pThread && m_pThread->TestDestroy();
}

bool CNimbo::WatchProcess(long pid, int periodMs)
{
    if (pid <= 0)
        return StopRequested();
    const unsigned long long start = ProcessStartTime(pid);
    using Clock = std::chrono::steady_clock;
    bool stopped = false;
    while (!(stopped = StopRequested()) && IsProcessRunning(pid, start)) {
        // Sleep out the period in short steps so a stop is seen at once.
        const auto until = Clock::now() + std::chrono::milliseconds(periodMs);
        while (Clock::now() < until && !(stopped = StopRequested()))
            std::this_thread::sleep_for(std::min<Clock::duration>(std::chrono::milliseconds(50),
                                                                  until - Clock::now()));
        if (stopped)
            break;
    }
    if (stopped && IsProcessRunning(pid, start)) {
        if (::kill(static_cast<pid_t>(pid), SIGTERM) != 0)
            wxLogWarning("Cannot end the browser (process %ld): %s", pid, wxString(std::strerror(errno)));
    }
    return stopped;
}
