/*
 * Runs one mail session over the gateway connection that CIPGlue provides: RunSession connects,
 * SendMail logs in with the main identity and uploads every queued ".Mail" file, ReceiveMail logs
 * in as each user identity and fetches what waits, and then it disconnects. Transfers go in pieces
 * whose size CTransferPieces adapts to measured timings, with one progress event per changed
 * percentage. Received mail goes into a file-transfer folder or the user's mailbox, and accounting
 * and connection lines are appended to logs in the spool directory. The phases share m_bCancel,
 * the last posted percentages, and the pending and offset counts parsed from each login's "chk"
 * reply line. Failures travel as thrown exceptions, and only RunSession catches them.
 */
#include "session/Mail.h"

#include "common/FdIO.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/log.h>

#include "common/AppServices.h"
#include "common/Init.h"
#include "common/Latin1.h"
#include "common/SafeName.h"
#include "filetransfer/FileTransferAccounts.h"
#include "session/Delivery.h"
#include "session/MailBot.h"
#include "session/MailPro.h"
#include "session/MailRegular.h"
#include "session/OutFilter.h"
#include "session/TransferPieces.h"
#include "session/UsageLog.h"

namespace {

// Set through SetSessionQuestions; SessionQuestions falls back to g_defaultQuestions while it is
// null.
std::atomic<ISessionQuestions*> g_questions{nullptr};
CDefaultSessionQuestions g_defaultQuestions;

// Disk reads and writes around the transfers go in blocks that hold the
// largest piece (TransferPieces.h).
constexpr size_t kDiskBlock = CTransferPieces::kLargestPiece;

// The result of mkdir is not checked, so a directory that already exists is not an error; 0777 is
// further reduced by the process umask.
void MakeDirectory(const std::string& dir)
{
    if (!dir.empty())
        ::mkdir(dir.c_str(), 0777);
}

// Owns one descriptor, where a negative value means none. Close can be called early to learn
// whether close() failed; later calls and the destructor then do nothing and return true.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool Close()
    {
        if (fd_ < 0)
            return true;
        const bool ok = ::close(fd_) == 0;
        fd_ = -1;
        return ok;
    }

private:
    int fd_;
};

// Integer percentage, truncated: 50 done of 200 gives 25. An empty or negative total counts as
// finished (100).
int Percent(int64_t done, int64_t total)
{
    if (total <= 0)
        return 100;
    return static_cast<int>(done * 100 / total);
}

} // namespace

// Passing nullptr restores the built-in default questions.
void SetSessionQuestions(ISessionQuestions* questions) { g_questions = questions; }

ISessionQuestions& SessionQuestions()
{
    ISessionQuestions* q = g_questions.load();
    return q ? *q : g_defaultQuestions;
}

std::mutex CMail::OrvelAcc;
std::mutex CMail::OrvelCon;

// Only the inbox and tmp directories are created here, not the spool directory. m_tStart is the
// session start that WriteConLog records.
CMail::CMail(wxEvtHandler* frame, bool truncateLog) : CIPGlue(frame, truncateLog), m_pFrame(frame)
{
    CInit ini;
    m_strSpoolDir = ini.GetSpoolPath();
    m_strOutDir = ini.GetInBoxPath();
    m_strTmpDir = ini.GetTmpPath();
    MakeDirectory(m_strOutDir);
    MakeDirectory(m_strTmpDir);
    m_SubAccounts.Read();
    m_tStart = std::time(nullptr);
}

// Both logs are trimmed when each session object goes away.
CMail::~CMail()
{
    CleanUpAccLog();
    CleanUpConLog();
}

// The formatting is tried first in a 1024-byte buffer using a copy of the va_list, because a
// va_list cannot be reused. A longer result, for example 1500 characters, gets a second pass into
// a 1501-byte string that is then cut to 1500. When formatting fails (n < 0), an empty line is
// logged.
void CMail::LogF(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    char small[1024];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(small, sizeof small, format, copy);
    va_end(copy);
    std::string text;
    if (n >= 0 && static_cast<size_t>(n) < sizeof small) {
        text.assign(small, static_cast<size_t>(n));
    } else if (n >= 0) {
        text.resize(static_cast<size_t>(n) + 1);
        std::vsnprintf(text.data(), text.size(), format, args);
        text.resize(static_cast<size_t>(n));
    }
    va_end(args);
    Log(text);
}

// --- Phases -----------------------------------------------------------------

void CMail::RefusedLogin()
{
    // The reply is escaped and cut to 1000 characters. The int -1 tells RunSession that the reason
    // is already logged, so it adds no "Unknown exception".
    Log(EscapeForLog(ReplyLine(), 1000));
    Log(kInvalidLoginHint);
    throw -1;
}

// Returns without logging in when nothing is queued and no file transfers are pending.
// Cancellation is checked between the steps.
void CMail::SendMail()
{
    m_nLastSendPercent = -1;
    SendStatusBar(0);
    BuildSendFileList();
    if (m_SendList.empty()) {
        CFileTransferAccounts transfers;
        if (!transfers.isFilesToTransfer()) {
            Log("No files to send");
            return;
        }
    }
    if (m_bCancel)
        return;

    Log("Login main identity");
    if (!Login())
        RefusedLogin();
    OnServerAnswered();
    long long pending = 0, offset = 0;
    // A reply such as "chk 10 2048" sets 10 pending and resumes the upload at offset 2048. Both
    // numbers are needed, otherwise both are reset.
    if (std::sscanf(ReplyLine().c_str(), "chk %lld %lld", &pending, &offset) == 2) {
        m_nPendingDownload = pending;
        m_nUploadOffset = offset;
    } else {
        // A status line we cannot read holds no offset we could resume at.
        m_nPendingDownload = 0;
        m_nUploadOffset = 0;
    }

    Log("Sending Mail");
    if (!m_bCancel) {
        SendFiles();
        if (!m_bCancel)
            Log("Done Sending Mail");
    }
}

// The postmaster identity is never logged in here. Held mail of each identity is delivered before
// its login, and a refused login ends the whole phase by throwing.
void CMail::ReceiveMail()
{
    m_nLastReceivePercent = -1;
    ReceiveStatusBar(0);
    CInit ini;
    const std::vector<std::string> names = ini.GetUserNames();
    for (const std::string& name : names) {
        if (m_bCancel)
            break;
        if (name == kPostmasterUser)
            continue;
        m_strIdentity = name;
        LogF("Receiving mail for %s", EscapeForLog(name).c_str());
        DeliverHeldMail();

        if (!Login(name, ini.GetPassword(name)))
            RefusedLogin();
        OnServerAnswered();
        long long pending = 0, offset = 0, waiting = 0;
        // Fields are taken as far as they parse: "chk 5 0 3" sets all three, while "chk 5" updates
        // only the pending count, leaves the earlier offset, and counts as no mail waiting.
        const int got = std::sscanf(ReplyLine().c_str(), "chk %lld %lld %lld", &pending, &offset, &waiting);
        if (got >= 1)
            m_nPendingDownload = pending;
        if (got >= 2)
            m_nUploadOffset = offset;
        if (got < 3)
            waiting = 0;
        if (waiting == 0) {
            Log("No mail on server");
            continue;
        }
        if (m_bCancel)
            break;
        BuildReadFileList();
        // What the protocol fetched is always unpacked and delivered, Stop or
        // not: the server may already have been told to drop it.
        GetMail();
        if (m_bCancel)
            break;
        LogF("Done receiving mail for %s", EscapeForLog(name).c_str());
    }
}

// Returns true only when every phase and the disconnect completed. Both the "Finished." line and
// the connection log are written on success and on failure.
bool CMail::RunSession(bool keepLinkUp)
{
    bool ok = false;
    try {
        LogF("Opening connection to %s", Settings().gateway.c_str());
        if (Settings().connection != kNetworkConnection)
            LogF("Connecting to %s...", Settings().connection.c_str());
        Connect();
        SendMail();
        ReceiveMail();
        Disconnect();
        Log("Mail transaction complete");
        // The link is hung up only on full success, for a dial-up connection, and when neither the
        // caller nor the leaveopen setting keeps it.
        if (!keepLinkUp && Settings().connection != kNetworkConnection && !Settings().leaveopen) {
            Log("Hanging up...");
            ipgCleanUp();
        }
        ok = true;
    } catch (CBlockingSocketException* e) {
        // Socket messages are cut to 4095 characters before they are logged.
        Log(e->GetErrorMessage().substr(0, 4095));
        e->Delete();
    } catch (int code) {
        // -1: a refused login, whose reply the phase has logged already.
        if (code != -1)
            Log("Unknown exception");
    } catch (...) {
        Log("Unknown exception");
    }
    // This runs after the catch blocks, so a failed session also leaves the link up when asked to.
    if (keepLinkUp)
        DontHangUpWhenDone();
    Log("Finished.");
    WriteConLog();
    return ok;
}

// --- Transfers ----------------------------------------------------------------

void CMail::PostProgress(int id, int percent, int& last)
{
    // The gauge only changes with the percentage: one event per change keeps
    // the main window's queue short on a fast link.
    if (percent == last)
        return;
    // Without a frame, only the last percentage is recorded.
    last = percent;
    if (m_pFrame)
        PostCommandEvent(m_pFrame, id, percent);
}

void CMail::SendStatusBar(int percent) { PostProgress(kSendProgressEvent, percent, m_nLastSendPercent); }

void CMail::ReceiveStatusBar(int percent) { PostProgress(kReceiveProgressEvent, percent, m_nLastReceivePercent); }

// offset is where a resumed upload starts. A 10000-byte file sent from offset 4000 has a total of
// 6000 bytes, and the offset must lie within the file and be reachable by lseek.
void CMail::SendFile(const std::string& path, int64_t offset)
{
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st;
    if (in.get() < 0 || ::fstat(in.get(), &st) != 0)
        throwError("Cannot open " + path);
    if (offset < 0 || offset > st.st_size || ::lseek(in.get(), offset, SEEK_SET) != offset)
        throwError("Cannot read " + path + " from byte " + std::to_string(offset));
    m_nLastSendPercent = -1;
    SendStatusBar(0);

    const int64_t total = st.st_size - offset;
    int64_t sent = 0;
    CTransferPieces pieces(CTransferPieces::IsNetworkLink(Settings()));
    std::vector<char> block(kDiskBlock);
    while (sent < total && !m_bCancel) {
        const ssize_t n = ReadSome(in.get(), block.data(), static_cast<size_t>(std::min<int64_t>(
                                                             static_cast<int64_t>(block.size()), total - sent)));
        // A read error or an early end of file stops the loop, which leads to the "Could not read
        // all" error below.
        if (n <= 0)
            break;
        for (ssize_t pos = 0; pos < n && !m_bCancel;) {
            // Each piece is at most the adaptive piece size and never runs past the disk block.
            // The time each write took feeds the next piece size.
            const int piece = static_cast<int>(std::min<ssize_t>(pieces.Size(), n - pos));
            const auto start = std::chrono::steady_clock::now();
            ServerWrite(block.data() + pos, piece);
            pieces.Took(piece, std::chrono::steady_clock::now() - start);
            pos += piece;
            sent += piece;
            SendStatusBar(Percent(sent, total));
        }
    }
    in.Close();
    // A cancel that cut the upload short is reported as a user cancel rather than a read failure.
    if (m_bCancel && sent < total)
        throwError(kCanceledByUser);
    if (sent < total)
        throwError("Could not read all of " + path);
}

// count is the number of bytes still wanted. O_APPEND keeps a partial file from an earlier
// session, so new bytes continue it.
void CMail::GetFile(const std::string& path, int64_t count)
{
    Fd out(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (out.get() < 0)
        throwError("Cannot create " + path);
    m_nLastReceivePercent = -1;
    ReceiveStatusBar(0);

    // Received bytes are gathered and written in blocks; whatever arrived is
    // written before any failure leaves, so the file's size is always the
    // offset a later session can resume from.
    std::vector<char> block;
    block.reserve(kDiskBlock);
    auto flush = [&]() {
        const bool ok = WriteAll(out.get(), block.data(), block.size());
        block.clear();
        return ok;
    };

    int64_t received = 0;
    try {
        CTransferPieces pieces(CTransferPieces::IsNetworkLink(Settings()));
        std::vector<char> piece(static_cast<size_t>(pieces.Largest()));
        while (received < count && !m_bCancel) {
            const int want = static_cast<int>(std::min<int64_t>(pieces.Size(), count - received));
            const auto start = std::chrono::steady_clock::now();
            const int n = ServerRead(piece.data(), want);
            // ServerRead returns fewer bytes only when the server closed the connection; zero ends
            // the loop.
            if (n <= 0)
                break;
            pieces.Took(n, std::chrono::steady_clock::now() - start);
            block.insert(block.end(), piece.data(), piece.data() + n);
            received += n;
            // Bytes go to disk once a full block has gathered, so memory stays at about one block
            // plus one piece.
            if (block.size() >= kDiskBlock && !flush())
                break;
            ReceiveStatusBar(Percent(received, count));
        }
    } catch (...) {
        // Bytes that arrived before a throw are written before the exception continues, so the
        // file length stays a valid resume offset.
        flush();
        throw;
    }
    // close() is checked as well as the writes, and errno from the failed call goes into the
    // message.
    const bool written = flush() && out.Close();
    if (!written)
        throwError("Could not write " + path + ": " + std::strerror(errno));
    if (received < count) {
        if (m_bCancel)
            throwError(kCanceledByUser);
        throwError("The server closed the connection with " + std::to_string(count - received) +
                   " bytes of the download missing");
    }
}

// With autorestart set, the answer is yes without asking. Otherwise an object's own m_pQuestions
// is preferred to the process-wide questions.
bool CMail::RestartTransfer(bool send)
{
    {
        CRegistry settings;
        if (settings.autorestart)
            return true;
    }
    char text[512];
    std::snprintf(text, sizeof text, kResumeQuestion, send ? "send" : "receive");
    ISessionQuestions& q = m_pQuestions ? *m_pQuestions : SessionQuestions();
    return q.AskResume(send, wxString::FromAscii(text));
}

// Walks the out directory recursively, skipping unreadable directories; an iteration error ends
// the walk with what was found so far. Returns the number of files queued.
int CMail::BuildSendFileList()
{
    namespace fs = std::filesystem;
    m_SendList.clear();
    std::vector<std::string> found;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(m_strOutDir, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (!it->is_regular_file(typeError))
            continue;
        const std::string name = it->path().filename().string();
        // The name must be longer than the suffix, so "a.Mail" is queued but a file named just
        // ".Mail" is not.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".Mail") == 0)
            found.push_back(it->path().string());
    }
    // A fixed order makes the same queue the same container.
    std::sort(found.begin(), found.end());
    // The filter passes every mail under the limit; it is asked only about
    // the others (it reads the settings for every mail it is asked about).
    int64_t cutoff;
    {
        CRegistry settings;
        cutoff = COutFilter::CutoffBytes(settings.outcutoffsize);
    }
    COutFilter filter;
    for (const std::string& path : found) {
        if (GetSize(path) < cutoff || filter.Filter(FromBytes(path)))
            m_SendList.push_back(path);
    }
    return static_cast<int>(m_SendList.size());
}

// Nothing is deleted unless the user confirms. Paths are collected first and unlinked afterwards,
// so deletion does not disturb the directory iteration. Only names that contain a dot are removed.
void CMail::PurgeRestartFiles()
{
    ISessionQuestions& q = m_pQuestions ? *m_pQuestions : SessionQuestions();
    if (!q.ConfirmPurge(wxString::FromAscii(kPurgeQuestion)))
        return;
    namespace fs = std::filesystem;
    for (const std::string& root : {m_strOutDir, m_strTmpDir}) {
        std::vector<fs::path> doomed;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
             !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (it->is_directory(typeError))
                continue;
            if (it->path().filename().string().find('.') == std::string::npos)
                continue;
            // Mail the server has been told to drop has no other copy: it
            // stays until it is delivered, whatever else goes.
            const std::string relative = it->path().string().substr(root.size());
            if (root == m_strTmpDir &&
                (CMailPro::HoldsReceivedMail(relative) || CMailRegular::HoldsReceivedMail(relative))) {
                LogF("Purge kept %s: it holds received mail that is not delivered yet",
                     EscapeForLog(it->path().string(), 4096).c_str());
                continue;
            }
            doomed.push_back(it->path());
        }
        for (const fs::path& p : doomed)
            ::unlink(p.c_str());
    }
}

// Adds all bytes into 32 bits, then folds the carries into 16 bits twice. For example, a sum of
// 0x1FFFF folds to 0xFFFF + 1 = 0x10000, then to 0 + 1 = 1. Returns false when the file cannot be
// opened or read, and count gets the total bytes.
bool CMail::csum2(const std::string& path, unsigned& checksum, uint64_t& count)
{
    Fd in(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0)
        return false;
    uint32_t sum = 0;
    uint64_t bytes = 0;
    unsigned char buf[8192];
    for (;;) {
        const ssize_t n = ReadSome(in.get(), reinterpret_cast<char*>(buf), sizeof buf);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            sum += buf[i];
        bytes += static_cast<uint64_t>(n);
    }
    const uint32_t r = (sum & 0xFFFF) + (sum >> 16);
    checksum = (r & 0xFFFF) + (r >> 16);
    count = bytes;
    return true;
}

// Returns -1 when stat fails, such as for a missing file.
int64_t CMail::GetSize(const std::string& path)
{
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return -1;
    return static_cast<int64_t>(st.st_size);
}

// Searches backwards from position, clamped to the last index. In "a.b.c", looking for '.' from
// position 10 starts at index 4 and returns 3. Returns -1 for empty text, a negative position, or
// no match.
int CMail::CharFindLeft(const std::string& text, char c, int position)
{
    if (text.empty() || position < 0)
        return -1;
    for (int i = std::min<int>(position, static_cast<int>(text.size()) - 1); i >= 0; --i) {
        if (text[static_cast<size_t>(i)] == c)
            return i;
    }
    return -1;
}

// A negative position starts at 0. Returns -1 when nothing matches at or after it.
int CMail::CharFindRight(const std::string& text, char c, int position)
{
    for (int i = std::max(position, 0); i < static_cast<int>(text.size()); ++i) {
        if (text[static_cast<size_t>(i)] == c)
            return i;
    }
    return -1;
}

std::string CMail::GetCurFmtTime() { return usagelog::FormatDateTime(std::time(nullptr)); }

// --- Delivery -----------------------------------------------------------------

void CMail::BigMailHook(const std::string& path)
{
    // Mail without an "X-BigMail: " header is treated as a tracking report, and it first ages the
    // big-mail list. Big mail goes to the bot's own hook.
    CMailBot bot;
    // Every received mail drops the entries older than 30 days. The list is
    // rewritten (durably) only when that or the mail changes it.
    bool ok;
    if (GetHdrItem("X-BigMail: ", path).empty()) {
        PurgeBigMailList();
        ok = bot.TrackingReport(path);
    } else {
        ok = bot.BigMailHook(path);
    }
    if (!ok)
        Log("Unable to decode and display tracking report");
}

// Runs only while holding the bot's lock, and the lock is released on every path after it was
// taken. The list is written only when purging actually removed entries.
void CMail::PurgeBigMailList()
{
    CMailBot bot;
    if (!bot.Lock())
        return;
    if (bot.Read()) {
        const size_t before = bot.bigMailList.size();
        if (bot.PurgeOldMail() && bot.bigMailList.size() < before)
            bot.Write();
    }
    bot.UnLock();
}

bool CMail::SyncDeliveries() { return delivery::SyncFileSystem(m_strSpoolDir); }

// When a local name repeats, the later recipient's domain replaces the earlier one.
void CMail::ParseMailHeader(const std::string& path, const std::string& identity, CMapStringToString& map)
{
    map.clear();
    for (auto& [local, domain] : delivery::ParseRecipients(path, identity))
        map[local] = domain;
}

// With no parsed recipients, the identity itself gets the mail. Only the last recipient's copy may
// move the file: with three recipients, the first two are copies read from the still-present
// source, and the third may rename it. The result is false if any copy failed.
bool CMail::DoLocalDelivery(const std::string& path, const std::string& identity, const std::string& name)
{
    const bool mayMove = m_bDeferSync && m_bMoveSource;
    const delivery::RecipientList recipients = delivery::ParseRecipients(path, identity);
    if (recipients.empty())
        return DeliverCopy(path, identity, name, mayMove);
    bool all = true;
    for (size_t i = 0; i < recipients.size(); ++i) {
        if (!DeliverCopy(path, recipients[i].first, name, mayMove && i + 1 == recipients.size()))
            all = false;
    }
    return all;
}

// Never moves the source, so the caller's file stays in place.
bool CMail::Deliver(const std::string& path, const std::string& user, const std::string& name)
{
    return DeliverCopy(path, user, name, false);
}

// A user with a file-transfer input folder gets the attachments unpacked there, and success ends
// the delivery. A failed unpack falls through to the mailbox. The copy is synced at once unless
// syncing is deferred to SyncDeliveries.
bool CMail::DeliverCopy(const std::string& path, const std::string& user, const std::string& name, bool mayMove)
{
    {
        CFileTransferAccounts transfers;
        const wxFileName folder = transfers.GetInputPath(FromBytes(user));
        if (folder.IsOk() && !folder.GetFullPath().empty()) {
            if (CFileTransferAccounts::MimeUnpack(FromBytes(path), folder.GetFullPath()))
                return true;
            // The mail then goes to the mailbox, so its attachments are not lost.
            LogF("ERROR: Failed to extract attachment for %s", path.c_str());
        }
    }
    const std::string dir = GetUserDir(user);
    if (dir.empty()) {
        LogF("Could not deliver %s: no mailbox for %s", EscapeForLog(name).c_str(), EscapeForLog(user).c_str());
        return false;
    }
    const std::string copy = dir + name + ".Mail";
    LogF("Delivering %s", EscapeForLog(copy, 4096).c_str());
    // The last copy of a scratch file can be the file itself: one write less.
    const bool moved = mayMove && ::rename(path.c_str(), copy.c_str()) == 0;
    if (!moved && !delivery::CopyFileDurably(path, copy, !m_bDeferSync)) {
        LogF("Could not deliver %s: %s", EscapeForLog(copy, 4096).c_str(), std::strerror(errno));
        return false;
    }
    // Accounting is logged only for a copy that actually landed in the mailbox.
    LogRcvAccounting(user, copy);
    return true;
}

// An invalid "bob+x" is delivered to "bob". A user name without '+' is kept whole, because substr
// up to npos takes the full string.
std::string CMail::GetUserDir(const std::string& user)
{
    if (m_SubAccounts.isValidUser(user))
        return CSubAccounts::GetUserDir(m_strSpoolDir, user);
    // A tag that is no sub-account delivers into the identity's own mailbox.
    return CSubAccounts::GetUserDir(m_strSpoolDir, user.substr(0, user.find('+')));
}

// Sent mail logs sender then recipient, while received mail logs the receiving user then the
// sender.
void CMail::LogSndAccounting(const std::string& path)
{
    WriteAccLog(false, GetFrom(path), GetTo(path), GetSize(path), GetSubject(path));
}

void CMail::LogRcvAccounting(const std::string& user, const std::string& path)
{
    WriteAccLog(true, user, GetFrom(path), GetSize(path), GetSubject(path));
}

void CMail::WriteAccLog(bool receive, const std::string& column4, const std::string& column5, int64_t size,
                        const std::string& subject)
{
    // Each append holds OrvelAcc, shared by all CMail objects, so lines from concurrent sessions
    // do not interleave.
    usagelog::AppendLine(m_strSpoolDir + usagelog::kUsageLog,
                         usagelog::FormatUsageLine(std::time(nullptr), receive, column4, column5, size, subject),
                         OrvelAcc);
}

void CMail::WriteConLog()
{
    usagelog::AppendLine(m_strSpoolDir + usagelog::kConnectionLog,
                         usagelog::FormatConnectionLine(m_tStart, std::time(nullptr)), OrvelCon);
}

// Trimming uses the same mutex as the appends to its log.
void CMail::CleanUpAccLog() { usagelog::Trim(m_strSpoolDir + usagelog::kUsageLog, OrvelAcc); }

void CMail::CleanUpConLog() { usagelog::Trim(m_strSpoolDir + usagelog::kConnectionLog, OrvelCon); }
