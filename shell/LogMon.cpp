/*
 * Follows four log files through read-only descriptors opened once. Each pass reads from a stored
 * offset up to the current length with pread, makes every line end "\n", and gathers the new text
 * of all followed logs into one string that Pass posts as a single event. The constructor reads
 * which logs to follow and their paths, then opens each log. A log that cannot be opened is no
 * longer followed, and the thread is started last. ViewLog and its four wrappers read a whole log
 * separately from the thread.
 */
#include "shell/LogMon.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>


#include "common/AppServices.h"
#include "common/FdIO.h"
#include "common/Init.h"
#include "common/Latin1.h"
#include "common/Registry.h"

namespace {

// Appends bytes to out with every line end made "\n". afterCR carries a CR
// at the end of one read over to the next, so a CR LF split between two
// reads still ends one line.
void AppendNormalised(const char* p, size_t n, bool& afterCR, std::string& out) {
    // Example: "a\r\nb\rc\n" becomes "a\nb\nc\n". When one read ends with "a\r", that read yields
    // "a\n" and sets afterCR; the next read's leading "\n" is then dropped.
    for (size_t i = 0; i < n; ++i) {
        const char c = p[i];
        if (c == '\n' && afterCR) {
            afterCR = false;
            continue;
        }
        afterCR = c == '\r';
        out.push_back(c == '\r' ? '\n' : c);
    }
}

} // namespace

CLogMon::CLogMon(wxEvtHandler* logTarget, std::shared_ptr<CMonitorPace> pace)
    : CMonitorThread(logTarget, std::move(pace), true) {
    {
        CRegistry settings;
        monitorPop = settings.poplog;
        monitorSmtp = settings.smtplog;
        monitorVsp = settings.LogVsp;
    }
    monitorXfer = true;
    {
        CInit ini;
        xferFile.path = ini.GetAppLogPath();
        popFile.path = ini.GetPopLogPath();
        smtpFile.path = ini.GetSMTPLogPath();
        vspFile.path = ini.GetVspLogPath();
    }
    // All four are opened, followed or not, so all four exist afterwards.
    if (!SafeOpen(xferFile.fd, xferFile.path))
        monitorXfer = false;
    if (!SafeOpen(popFile.fd, popFile.path))
        monitorPop = false;
    if (!SafeOpen(smtpFile.fd, smtpFile.path))
        monitorSmtp = false;
    if (!SafeOpen(vspFile.fd, vspFile.path))
        monitorVsp = false;

    // The thread is started only after every descriptor and flag is set, since its passes read
    // them.
    Start("The log monitor could not be started.");
}

CLogMon::~CLogMon() {
    for (CLogMonFile* f : {&xferFile, &popFile, &smtpFile, &vspFile}) {
        if (f->fd >= 0)
            ::close(f->fd);
        f->fd = -1;
    }
}

bool CLogMon::SafeOpen(int& fd, const std::string& path) {
    if (::access(path.c_str(), F_OK) != 0) {
        // The file is created without O_TRUNC, so one that appears between the check and this open
        // keeps its contents.
        const int created = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (created >= 0)
            ::close(created);
    }
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    // A directory or another non-regular file is refused like a missing one.
    if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        fd = -1;
    }
    if (fd < 0) {
        // Without application services the failure is only returned, not shown.
        if (HasAppServices())
            AppServices().ShowError(
                wxString::Format("CLogMon::Error: Unable to open %s for reading", FromBytes(path)),
                "Log Error");
        return false;
    }
    return true;
}

bool CLogMon::UpdateStat(CLogMonFile& log, std::string& pendingText) {
    struct stat st;
    if (log.fd < 0 || ::fstat(log.fd, &st) != 0)
        return false;
    const uint64_t length = static_cast<uint64_t>(st.st_size);
    if (length == log.offset)
        return false;
    if (length < log.offset) {
        // Cut or cleared: read again from its start.
        log.offset = 0;
        log.afterCR = false;
    }
    bool skipToLineStart = false;
    // Example: offset 0 and length 3 MiB put the offset at 2 MiB, and the partial line found there
    // is discarded.
    if (length - log.offset > kMaxPassBytes) {
        log.offset = length - kMaxPassBytes;
        log.afterCR = false;
        skipToLineStart = true;
    }

    const size_t before = pendingText.size();
    std::vector<char> chunk(65536);
    while (log.offset < length) {
        const size_t want = static_cast<size_t>(std::min<uint64_t>(chunk.size(), length - log.offset));
        const ssize_t got = ::pread(log.fd, chunk.data(), want, static_cast<off_t>(log.offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break; // cut while being read: the next pass starts over
        size_t start = 0;
        if (skipToLineStart) {
            // When a whole chunk holds no line end, start reaches got and nothing is appended; the
            // skip then goes on into the next chunk.
            while (start < static_cast<size_t>(got) && chunk[start] != '\n' && chunk[start] != '\r')
                ++start;
            if (start < static_cast<size_t>(got)) {
                skipToLineStart = false;
                // A CR terminator sets afterCR, so an LF right after it is dropped rather than
                // producing an empty line.
                log.afterCR = chunk[start] == '\r';
                ++start;
            }
        }
        AppendNormalised(chunk.data() + start, static_cast<size_t>(got) - start, log.afterCR, pendingText);
        // Skipped bytes count as read, so they are not read again in the next pass.
        log.offset += static_cast<uint64_t>(got);
    }
    // A pass that only skipped text returns false.
    return pendingText.size() > before;
}

bool CLogMon::UpdateAll(std::string& pendingText) {
    // Every followed log is read in every pass, whatever the others found.
    bool found = false;
    if (monitorXfer)
        found = UpdateStat(xferFile, pendingText) || found;
    if (monitorPop)
        found = UpdateStat(popFile, pendingText) || found;
    if (monitorSmtp)
        found = UpdateStat(smtpFile, pendingText) || found;
    if (monitorVsp)
        found = UpdateStat(vspFile, pendingText) || found;
    return found;
}

void CLogMon::Pass() {
    std::string pendingText;
    if (UpdateAll(pendingText))
        Post(ID_LOGMON_THREAD_MSG, 0, FromBytes(pendingText));
}

wxString CLogMon::ViewLog(const wxString& path) {
    // A file that cannot be read whole shows what could be read of it.
    std::string bytes;
    ReadWholeFile(ToBytes(path), bytes);
    // Up to the last line end only.
    const size_t end = bytes.find_last_of("\r\n");
    if (end == std::string::npos)
        return wxString();
    std::string text;
    bool afterCR = false;
    AppendNormalised(bytes.data(), end + 1, afterCR, text);
    return FromBytes(text);
}

wxString CLogMon::ViewXferLog() {
    CInit ini;
    return ViewLog(FromBytes(ini.GetAppLogPath()));
}

wxString CLogMon::ViewPopLog() {
    CInit ini;
    return ViewLog(FromBytes(ini.GetPopLogPath()));
}

wxString CLogMon::ViewSmtpLog() {
    CInit ini;
    return ViewLog(FromBytes(ini.GetSMTPLogPath()));
}

wxString CLogMon::ViewVspLog() {
    CInit ini;
    return ViewLog(FromBytes(ini.GetVspLogPath()));
}
