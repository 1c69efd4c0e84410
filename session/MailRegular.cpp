#include "session/MailRegular.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <set>
#include <unistd.h>

#include "common/DurableFile.h"
#include "common/SafeName.h"
#include "common/bzip.h"

namespace {

void Unlink(const std::string& path) { ::unlink(path.c_str()); }

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string ParentOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
}

bool SameStat(const struct stat& a, const struct stat& b)
{
    return a.st_ino == b.st_ino && a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec &&
           a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

bool MakeDirectory(const std::string& dir)
{
    return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}

bool SyncFile(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

bool SyncDirectory(const std::string& dir)
{
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    return ::close(fd) == 0 && ok;
}

// Plain files of dir, sorted.
std::vector<std::string> FilesOf(const std::string& dir)
{
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeError;
        if (it->is_regular_file(typeError))
            names.push_back(it->path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// True when both files exist and hold the same bytes.
bool SameBytes(const std::string& a, const std::string& b)
{
    FILE* fa = std::fopen(a.c_str(), "rbe");
    if (!fa)
        return false;
    FILE* fb = std::fopen(b.c_str(), "rbe");
    if (!fb) {
        std::fclose(fa);
        return false;
    }
    bool same = true;
    char ba[65536], bb[65536];
    for (;;) {
        const size_t na = std::fread(ba, 1, sizeof ba, fa);
        const size_t nb = std::fread(bb, 1, sizeof bb, fb);
        if (na != nb || std::memcmp(ba, bb, na) != 0) {
            same = false;
            break;
        }
        if (na == 0) {
            same = !std::ferror(fa) && !std::ferror(fb);
            break;
        }
    }
    std::fclose(fa);
    std::fclose(fb);
    return same;
}

bool EndsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The group size of a pipe setting: 0 is the whole list, and a setting that
// reads as negative counts as larger than any list.
size_t GroupSize(unsigned setting, size_t listSize)
{
    if (setting == 0)
        return std::max<size_t>(listSize, 1);
    if (setting > static_cast<unsigned>(INT_MAX))
        return SIZE_MAX;
    return setting;
}

} // namespace

CMailRegular::CMailRegular(wxEvtHandler* frame, bool truncateLog) : CMail(frame, truncateLog) {}

CMailRegular::~CMailRegular() = default;

std::string CMailRegular::CopyName(const std::string& queuedPath)
{
    std::string name = FileNameOf(queuedPath);
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F)
            c = '_';
    }
    return name + kCompressedSuffix;
}

std::string CMailRegular::UnpackedName(const std::string& name)
{
    std::string out = name;
    for (size_t at = out.find(kCompressedSuffix); at != std::string::npos; at = out.find(kCompressedSuffix, at))
        out.erase(at, std::strlen(kCompressedSuffix));
    return out;
}

std::string CMailRegular::NameRefusal(const std::string& name)
{
    if (!IsPlainFileName(name))
        return "it is not one plain file name";
    if (name.size() > kMaxServerName)
        return "it is too long";
    if (!EndsWith(name, kCompressedSuffix))
        return "it does not end in \".bz2\"";
    const std::string unpacked = UnpackedName(name);
    if (!IsPlainFileName(unpacked))
        return "it names no file once \".bz2\" is removed";
    return std::string();
}

bool CMailRegular::HoldsReceivedMail(const std::string& relativePath)
{
    // "<identity>.in/acked/NAME" or "<identity>.in/refused/NAME".
    const size_t first = relativePath.find('/');
    if (first == std::string::npos || !EndsWith(relativePath.substr(0, first), kIdentitySuffix))
        return false;
    const size_t second = relativePath.find('/', first + 1);
    if (second == std::string::npos || relativePath.find('/', second + 1) != std::string::npos)
        return false;
    const std::string state = relativePath.substr(first + 1, second - first - 1);
    return state == kAcked || state == kRefused;
}

std::string CMailRegular::IdentityDir(const std::string& identity) const
{
    if (!IsPlainFileName(identity))
        return std::string();
    return m_strTmpDir + identity + kIdentitySuffix + "/";
}

void CMailRegular::SendLine(const std::string& line) { ServerWrite(line.data(), static_cast<int>(line.size())); }

std::string CMailRegular::ReadLine(size_t bufferSize)
{
    std::vector<char> buf(bufferSize);
    const int n = ServerReadHead(buf.data(), static_cast<int>(buf.size()));
    std::string line(buf.data(), static_cast<size_t>(std::max(n, 0)));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// --- Upload -------------------------------------------------------------------

void CMailRegular::Compress()
{
    m_Copies.clear();
    std::set<std::string> names;
    CBZip bzip;
    for (const std::string& queued : m_SendList) {
        if (m_bCancel)
            break;
        Copy c;
        c.queued = queued;
        c.name = CopyName(queued);
        c.copy = m_strTmpDir + c.name;
        if (!names.insert(c.name).second) {
            // Two copies of one name would travel as one mail's bytes twice.
            LogF("%s waits for a later upload: a mail of the same name is in this one",
                 EscapeForLog(queued, 4096).c_str());
            continue;
        }
        struct stat after;
        if (::stat(queued.c_str(), &c.queuedStat) != 0) {
            LogF("%s has gone: it is not sent", EscapeForLog(queued, 4096).c_str());
            continue;
        }
        if (!bzip.Compress(queued, c.copy)) {
            // Never announced with a size of -1, and never deleted as sent.
            LogF("Could not compress %s: it stays queued for a later session", EscapeForLog(queued, 4096).c_str());
            continue;
        }
        if (::stat(queued.c_str(), &after) != 0 || !SameStat(c.queuedStat, after)) {
            LogF("%s changed while it was compressed: it waits for a later upload",
                 EscapeForLog(queued, 4096).c_str());
            Unlink(c.copy);
            continue;
        }
        m_Copies.push_back(std::move(c));
    }
    m_SendList.clear();
    for (const Copy& c : m_Copies)
        m_SendList.push_back(c.queued);
}

void CMailRegular::SendFiles()
{
    Compress();
    if (m_bCancel)
        return;
    const size_t group = GroupSize(Settings().writepipe, m_Copies.size());

    while (!m_Copies.empty() && !m_bCancel) {
        const size_t n = std::min(group, m_Copies.size());
        // A copy that has gone since it was made is not announced: its mail
        // stays queued.
        std::vector<std::pair<size_t, int64_t>> files;
        for (size_t i = 0; i < n; ++i) {
            const int64_t size = GetSize(m_Copies[i].copy);
            if (size < 0)
                LogF("%s has gone: %s stays queued", m_Copies[i].copy.c_str(),
                     EscapeForLog(m_Copies[i].queued, 4096).c_str());
            else
                files.emplace_back(i, size);
        }
        if (!files.empty()) {
            char line[64];
            std::snprintf(line, sizeof line, "wp %d\r\n", static_cast<int>(files.size()));
            SendLine(line);
            for (const auto& [index, size] : files) {
                // The server waits for every announced file before it
                // answers: a Stop inside a group ends the connection instead
                // of waiting for an answer that cannot come.
                if (m_bCancel)
                    throwError(kCanceledByUser);
                const Copy& c = m_Copies[index];
                const std::string command = "send " + c.name + " " + std::to_string(size) + "\r\n";
                Log(command);
                SendLine(command);
                SendFile(c.copy, 0);
            }
            const std::string answer = ReadLine(255);
            ReadLine(255);
            Log(EscapeForLog(answer, 255));
            if (answer.find("ERROR") != std::string::npos) {
                // Not taken: the group's mails stay queued.
                Log("The server did not take the upload");
                return;
            }
            // The server holds the group: every one of its mails goes now,
            // Stop or not, or a later session would send it again.
            std::set<std::string> dirs;
            for (const auto& [index, size] : files) {
                const Copy& c = m_Copies[index];
                LogSndAccounting(c.queued);
                Unlink(c.copy);
                struct stat now;
                if (::stat(c.queued.c_str(), &now) == 0 && !SameStat(now, c.queuedStat)) {
                    LogF("%s changed after it was compressed: it stays queued", EscapeForLog(c.queued, 4096).c_str());
                } else {
                    Unlink(c.queued);
                    dirs.insert(ParentOf(c.queued));
                }
                LogF("ACK - %s", c.name.c_str());
            }
            for (const std::string& dir : dirs)
                SyncDirectory(dir);
        }
        m_Copies.erase(m_Copies.begin(), m_Copies.begin() + static_cast<std::ptrdiff_t>(n));
        m_SendList.erase(m_SendList.begin(), m_SendList.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

// --- Download -------------------------------------------------------------------

void CMailRegular::BuildReadFileList()
{
    m_ReadList.clear();
    m_Items.clear();
    const std::string dir = IdentityDir(m_strIdentity);
    if (dir.empty()) {
        LogF("No mail is fetched for %s: the name cannot name a folder", EscapeForLog(m_strIdentity).c_str());
        return;
    }

    char command[64];
    std::snprintf(command, sizeof command, "get %d\r\n", static_cast<int>(Settings().readpipe));
    SendLine(command);

    std::set<std::string> listed;
    while (!m_bCancel) {
        const std::string line = ReadLine(4096);
        char name[1024], size[1024];
        const int words = std::sscanf(line.c_str(), "%1023s %1023s", name, size);
        if (words < 1)
            break;
        Item item;
        item.name = name;
        item.sizeText = words == 2 ? size : "";
        char* end = nullptr;
        errno = 0;
        const long long value = words == 2 ? std::strtoll(size, &end, 10) : -1;
        if (words != 2 || *end != '\0' || errno != 0 || value < 0 || size[0] == '-' || size[0] == '+') {
            // Without the size the files that follow cannot be told apart:
            // nothing of this list is received or acknowledged.
            LogF("The server's mail list has a line that cannot be read: %s", EscapeForLog(line, 255).c_str());
            throwError("Unexpected mail list line");
        }
        item.size = value;
        item.refusal = NameRefusal(item.name);
        if (item.refusal.empty() && listed.count(item.name))
            item.refusal = "the list names it twice";
        item.local = item.name;
        if (!item.refusal.empty()) {
            // The name only names a file: the mail is received, acknowledged
            // and delivered under a name of our own like any other.
            const std::string own = PlainNameFor(item.name, kMaxServerName - 12);
            item.local = own;
            for (int n = 2; listed.count(item.local); ++n)
                item.local = own + "-" + std::to_string(n);
            LogF("The server's name \"%s\" cannot be used (%s): the mail is delivered as %s",
                 EscapeForLog(item.name).c_str(), item.refusal.c_str(), item.local.c_str());
        }
        listed.insert(item.local);
        m_ReadList.emplace_back(item.name, item.sizeText);
        m_Items.push_back(std::move(item));
    }
    // Delivered files the server no longer lists were acknowledged for good.
    std::vector<std::string> names;
    for (const Item& i : m_Items)
        names.push_back(i.local);
    PruneDelivered(m_strIdentity, &names);
}

bool CMailRegular::DeliverItem(const std::string& dir, const std::string& name)
{
    const std::string acked = dir + kAcked + "/" + name;
    // One scratch name: NAME less ".bz2" could be the name of a folder here.
    const std::string unpacked = dir + kUnpacking;
    LogF("Uncompressing %s", EscapeForLog(name).c_str());
    CBZip bzip;
    if (!bzip.Decompress(acked, unpacked)) {
        // The server has dropped it: this copy is the only one.
        LogF("Could not unpack %s: it is kept as %s for a later session", EscapeForLog(name).c_str(), acked.c_str());
        return false;
    }
    BigMailHook(unpacked);
    const bool delivered = DoLocalDelivery(unpacked, m_strIdentity, name);
    Unlink(unpacked);
    if (!delivered) {
        LogF("%s is kept as %s for a later delivery", EscapeForLog(name).c_str(), acked.c_str());
        return false;
    }
    if (::rename(acked.c_str(), (dir + kDelivered + "/" + name).c_str()) != 0) {
        // Delivered: it must not be delivered again.
        LogF("Could not move %s: %s", acked.c_str(), std::strerror(errno));
        Unlink(acked);
    }
    return true;
}

void CMailRegular::GetMail()
{
    const std::string dir = IdentityDir(m_strIdentity);
    if (dir.empty() || m_Items.size() != m_ReadList.size()) {
        m_ReadList.clear();
        m_Items.clear();
        return;
    }
    const std::string recv = dir + kReceiving + "/";
    const std::string acked = dir + kAcked + "/";
    const std::string delivered = dir + kDelivered + "/";
    const size_t group = GroupSize(Settings().readpipe, m_Items.size());

    while (!m_Items.empty() && !m_bCancel) {
        const size_t n = std::min(group, m_Items.size());
        // Whatever an interrupted group left here is replaced, never added to.
        for (const std::string& f : FilesOf(recv))
            Unlink(recv + f);
        for (size_t i = 0; i < n; ++i) {
            const Item& item = m_Items[i];
            LogF("Receiving %s %s", EscapeForLog(item.name).c_str(), item.sizeText.c_str());
            GetFile(recv + item.local, item.size);
        }
        // The server sent this group, so it read the "ACK" of the one before.
        ConfirmAcks();

        // Complete and on disk before the server is told to drop it.
        bool durable = true;
        for (size_t i = 0; i < n; ++i)
            durable = SyncFile(recv + m_Items[i].local) && durable;
        durable = SyncDirectory(recv) && durable;
        if (!durable) {
            LogF("Could not store the mail for %s: %s", EscapeForLog(m_strIdentity).c_str(), std::strerror(errno));
            throwError("Could not store the received mail");
        }
        std::vector<std::string> toDeliver;
        for (size_t i = 0; i < n; ++i) {
            const Item& item = m_Items[i];
            const std::string file = recv + item.local;
            if (SameBytes(file, acked + item.local) || SameBytes(file, delivered + item.local)) {
                // Sent again because our "ACK" never reached the server.
                LogF("%s was received before: it is not delivered again", EscapeForLog(item.local).c_str());
                Unlink(file);
                continue;
            }
            if (GetSize(acked + item.local) >= 0) {
                // An older mail of this name still waits for its delivery.
                LogF("A mail named %s received earlier is not delivered yet: this one stays on the server",
                     EscapeForLog(item.local).c_str());
                throwError("Received mail is waiting for its delivery");
            }
            Unlink(delivered + item.local);
            if (::rename(file.c_str(), (acked + item.local).c_str()) != 0) {
                LogF("Could not store %s: %s", EscapeForLog(item.local).c_str(), std::strerror(errno));
                throwError("Could not store the received mail");
            }
            toDeliver.push_back(item.local);
        }
        if (!SyncDirectory(acked)) {
            LogF("Could not store the mail for %s: %s", EscapeForLog(m_strIdentity).c_str(), std::strerror(errno));
            throwError("Could not store the received mail");
        }

        const auto deliverGroup = [&]() {
            for (const std::string& name : toDeliver)
                DeliverItem(dir, name);
            SyncDirectory(delivered);
        };
        try {
            SendLine("ACK\r\n");
        } catch (...) {
            // The mail is on this computer: it is delivered before the failure
            // ends the session. Should the server send it again, it is known.
            deliverGroup();
            m_Items.clear();
            m_ReadList.clear();
            throw;
        }
        for (size_t i = 0; i < n; ++i)
            m_Unconfirmed.emplace_back(m_strIdentity, m_Items[i].local);
        // Acknowledged: every file of the group is delivered now, Stop or not.
        deliverGroup();
        m_Items.erase(m_Items.begin(), m_Items.begin() + static_cast<std::ptrdiff_t>(n));
        m_ReadList.erase(m_ReadList.begin(), m_ReadList.begin() + static_cast<std::ptrdiff_t>(n));
    }
}

bool CMailRegular::DeliverHeldMail()
{
    m_bIdentityLogin = true;
    const std::string dir = IdentityDir(m_strIdentity);
    if (dir.empty())
        return true;
    bool ok = MakeDirectory(m_strTmpDir);
    ok = MakeDirectory(dir) && ok;
    for (const char* sub : {kReceiving, kAcked, kDelivered})
        ok = MakeDirectory(dir + sub) && ok;
    if (!ok) {
        LogF("Could not create %s: %s", dir.c_str(), std::strerror(errno));
        return false;
    }
    // Files of a group that was never acknowledged: the server still has them.
    for (const std::string& f : FilesOf(dir + kReceiving))
        Unlink(dir + kReceiving + "/" + f);
    RescueSetAside(dir);

    const std::vector<std::string> held = FilesOf(dir + kAcked);
    if (held.empty())
        return true;
    LogF("Delivering the mail for %s received in an earlier session", EscapeForLog(m_strIdentity).c_str());
    bool all = true;
    for (const std::string& name : held)
        all = DeliverItem(dir, name) && all;
    SyncDirectory(dir + kDelivered);
    return all;
}

void CMailRegular::RescueSetAside(const std::string& dir)
{
    const std::string aside = dir + kRefused + "/";
    const std::vector<std::string> files = FilesOf(aside);
    for (const std::string& f : files) {
        // Earlier versions kept mail whose name the server gave could not be
        // used here, undelivered, after the server had dropped it: it joins
        // the acknowledged mail (under the plain name it was kept as).
        std::string name = f;
        for (int n = 2; GetSize(dir + kAcked + "/" + name) >= 0; ++n)
            name = f + "-" + std::to_string(n);
        if (::rename((aside + f).c_str(), (dir + kAcked + "/" + name).c_str()) != 0) {
            LogF("Could not move %s: %s", (aside + f).c_str(), std::strerror(errno));
            continue;
        }
        LogF("%s%s, received earlier and set aside, is delivered now", aside.c_str(), f.c_str());
    }
    if (!files.empty())
        SyncDirectory(dir + kAcked);
    ::rmdir(aside.c_str());
}

void CMailRegular::ConfirmAcks()
{
    for (const auto& [identity, name] : m_Unconfirmed) {
        const std::string dir = IdentityDir(identity);
        if (!dir.empty())
            Unlink(dir + kDelivered + "/" + name);
    }
    m_Unconfirmed.clear();
}

void CMailRegular::PruneDelivered(const std::string& identity, const std::vector<std::string>* stillListed)
{
    const std::string dir = IdentityDir(identity);
    if (dir.empty())
        return;
    const std::string delivered = dir + kDelivered + "/";
    for (const std::string& f : FilesOf(delivered)) {
        if (!stillListed || std::find(stillListed->begin(), stillListed->end(), f) == stillListed->end())
            Unlink(delivered + f);
    }
}

void CMailRegular::OnServerAnswered()
{
    ConfirmAcks();
    if (!m_bIdentityLogin)
        return;
    m_bIdentityLogin = false;
    // "chk P O W": with no mail waiting the server holds none of the
    // delivered files either.
    long long pending = 0, offset = 0, waiting = 0;
    if (std::sscanf(ReplyLine().c_str(), "chk %lld %lld %lld", &pending, &offset, &waiting) == 3 && waiting == 0)
        PruneDelivered(m_strIdentity, nullptr);
}
