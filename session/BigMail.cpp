// The BigMail list of CMailBot: xmailbot.dat, its lock, and the hook that
// reads each received mail's header for BigMail announcements and track
// reports.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>

#include <wx/log.h>

#include "common/AppServices.h"
#include "common/Latin1.h"
#include "common/SafeName.h"
#include "common/wxArchive.h"
#include "session/MailBot.h"
#include "tracking/TrackReport.h"

wxMutex CMailBot::mtxMailBot;

namespace {

constexpr const char* kBigMailField = "X-BigMail: ";
constexpr const char* kTrackReportField = "X-Pos: report";
// 30 days: older entries are gone from the server too.
constexpr wxInt64 kMaxAgeMs = 2592000000LL;
// Longest header line examined; a longer one is skipped, so a malformed
// mail cannot make the hook hold an unbounded line.
constexpr size_t kMaxHeaderLine = 1 << 20;

time_t (*g_clock)() = nullptr;

time_t Now() {
    return g_clock ? g_clock() : std::time(nullptr);
}

bool StartsWith(const std::string& text, const char* prefix) {
    return text.compare(0, std::strlen(prefix), prefix) == 0;
}

bool HasControlChar(const std::string& text) {
    return std::any_of(text.begin(), text.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 0x20 || u == 0x7F;
    });
}

// Calls lineFn with each line of a mail's header block, without its line end
// (LF, CR LF or CR), until lineFn returns false, the empty line that ends the
// header, or the end of the file; a last line that the end of the file cuts
// off is not passed. False when the file cannot be opened.
bool ForEachHeaderLine(const std::string& path, const std::function<bool(const std::string&)>& lineFn) {
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        wxLogWarning("Cannot open the received mail %s: %s", FromBytes(EscapeForLog(path)),
                     wxString(std::strerror(errno)));
        return false;
    }
    std::string line;
    bool overlong = false;
    for (;;) {
        const int c = std::getc(f);
        if (c == EOF)
            break;
        if (c != '\n' && c != '\r') {
            if (line.size() < kMaxHeaderLine)
                line += static_cast<char>(c);
            else
                overlong = true;
            continue;
        }
        if (c == '\r') {
            const int next = std::getc(f);
            if (next != '\n' && next != EOF)
                std::ungetc(next, f);
        }
        if (line.empty())
            break;
        if (overlong) {
            wxLogWarning("Skipped a header line longer than %zu bytes in %s", kMaxHeaderLine,
                         FromBytes(EscapeForLog(path)));
        } else if (!lineFn(line)) {
            break;
        }
        line.clear();
        overlong = false;
    }
    if (std::ferror(f))
        wxLogWarning("Cannot read the received mail %s: %s", FromBytes(EscapeForLog(path)),
                     wxString(std::strerror(errno)));
    std::fclose(f);
    return true;
}

wxUint32 StoredSeconds(const wxDateTime& added) {
    if (!added.IsValid())
        return 0xFFFFFFFFu;
    const wxInt64 ms = added.GetValue().GetValue();
    if (ms < 0 || ms / 1000 > 2147483646)
        return 0xFFFFFFFFu;
    return static_cast<wxUint32>(ms / 1000);
}

} // namespace

bool CBigMailObj::Serialize(wxArchive& ar) {
    std::string* const texts[] = {&id, &idMiddle, &to, &from, &size, &date, &subject};
    if (ar.IsWriteMode()) {
        ar.WriteUint32(StoredSeconds(added));
        for (std::string* text : texts)
            ar.WriteString(*text);
        return ar.IsOk();
    }
    wxUint32 seconds = 0;
    if (!ar.ReadUint32(seconds))
        return false;
    // Signed: the 0xFFFFFFFF of an unknown date reads as just before 1970,
    // which the 30-day purge always drops.
    added = wxDateTime(wxLongLong(static_cast<wxInt64>(static_cast<wxInt32>(seconds)) * 1000));
    for (std::string* text : texts) {
        if (!ar.ReadString(*text))
            return false;
    }
    return ar.IsOk();
}

std::string BigMailIdMiddle(const std::string& id) {
    if (id.size() <= 4)
        return std::string();
    const auto first = id.find('-');
    const auto last = id.rfind('-');
    long length = -1;
    if (first != std::string::npos)
        length = static_cast<long>(last) - static_cast<long>(first) - 1;
    return length < 0 ? id.substr(4) : id.substr(4, static_cast<size_t>(length));
}

CBigMailObj ParseBigMailLine(const std::string& line, const wxDateTime& added) {
    CBigMailObj entry;
    entry.added = added;
    const auto blank = line.find(' ');
    std::string rest = blank == std::string::npos ? line : line.substr(blank + 1);
    // A field without its ";" takes all that is left, and leaves it there
    // for the fields after it.
    const auto next = [&rest]() {
        const auto semi = rest.find(';');
        if (semi == std::string::npos)
            return rest;
        std::string field = rest.substr(0, semi);
        rest.erase(0, semi + 1);
        return field;
    };
    entry.id = next();
    entry.idMiddle = BigMailIdMiddle(entry.id);
    entry.to = next();
    entry.from = next();
    entry.size = next();
    entry.date = next();
    entry.subject = rest;
    return entry;
}

CMailBot::~CMailBot() {
    if (m_locked)
        UnLock();
}

bool CMailBot::Lock() {
    if (m_locked) {
        wxLogError("The BigMail list lock is already held by this user");
        return false;
    }
    if (mtxMailBot.Lock() != wxMUTEX_NO_ERROR) {
        wxLogError("Cannot take the BigMail list lock");
        return false;
    }
    m_locked = true;
    return true;
}

void CMailBot::UnLock() {
    if (!m_locked)
        return;
    m_locked = false;
    mtxMailBot.Unlock();
}

void CMailBot::SetClockForTesting(time_t (*clock)()) {
    g_clock = clock;
}

std::string CMailBot::GetFilePath() {
    return ToBytes(AppServices().GetSpoolDir()) + "xmailbot.dat";
}

bool CMailBot::Read() {
    bigMailList.clear();
    const auto state = m_file.Read(
        GetFilePath(),
        [this](wxArchive& archive) {
            int count = 0;
            if (!archive.ReadInt(count) || count < 0)
                return false;
            CBigMailObj entry;
            for (int i = 0; i < count; ++i) {
                if (archive.Eof() || !entry.Serialize(archive))
                    return false;
                bigMailList.push_back(entry);
            }
            return true;
        },
        true);
    if (m_file.IsDamaged()) {
        m_damage.seen = true;
        m_damage.problem = m_file.Problem();
        m_damage.keptAs = m_file.KeptAs();
    }
    return state == CArchiveFile::State::Whole;
}

bool CMailBot::Write() {
    return m_file.Write(
        GetFilePath(),
        [this](wxArchive& archive) {
            archive.WriteInt(static_cast<int>(bigMailList.size()));
            for (CBigMailObj& entry : bigMailList)
                entry.Serialize(archive);
        },
        0644);
}

bool CMailBot::PurgeOldMail() {
    const wxInt64 limit = static_cast<wxInt64>(Now()) * 1000 - kMaxAgeMs;
    if (!Read())
        return false;
    std::erase_if(bigMailList, [limit](const CBigMailObj& e) {
        return !e.added.IsValid() || e.added.GetValue().GetValue() < limit;
    });
    return true;
}

bool CMailBot::Add(const std::string& mailPath) {
    const wxDateTime now(Now());
    size_t added = 0;
    const bool opened = ForEachHeaderLine(mailPath, [&](const std::string& line) {
        // The server's field, at the start of a header line: the same text
        // inside another field (a subject, say) is the sender's, not the
        // server's.
        if (!StartsWith(line, kBigMailField))
            return true;
        CBigMailObj entry = ParseBigMailLine(line, now);
        // id and to go into the header of retrieve and delete requests.
        if (HasControlChar(entry.id) || HasControlChar(entry.to)) {
            wxLogWarning("Ignored a malformed BigMail announcement in %s: %s",
                         FromBytes(EscapeForLog(mailPath)), FromBytes(EscapeForLog(line)));
            return true;
        }
        bigMailList.push_back(std::move(entry));
        ++added;
        return true;
    });
    return opened && added > 0;
}

void CMailBot::Del(const std::string& to, const std::string& id) {
    std::erase_if(bigMailList, [&](const CBigMailObj& e) { return e.to == to && e.id == id; });
}

bool CMailBot::Prune(const BigMailKeys& keys) {
    const bool locked = Lock();
    Read();
    for (const BigMailKey& key : keys)
        Del(key.to, key.id);
    const bool written = Write();
    if (locked)
        UnLock();
    return written;
}

bool CMailBot::TrackingReport(const std::string& mailPath) {
    bool marked = false;
    if (!ForEachHeaderLine(mailPath, [&](const std::string& line) {
            marked = StartsWith(line, kTrackReportField);
            return !marked;
        }))
        return false;
    if (!marked)
        return true;
    CTrackReport report;
    return report.decode(mailPath.c_str()) && report.Launch();
}

bool CMailBot::BigMailHook(const std::string& mailPath) {
    const bool locked = Lock();
    PurgeOldMail();
    Add(mailPath);
    Write();
    if (locked)
        UnLock();
    return TrackingReport(mailPath);
}
