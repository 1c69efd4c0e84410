#include "session/MailPro.h"

#include "common/FdIO.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "common/ArchiveFile.h"
#include "common/DurableFile.h"
#include "common/Latin1.h"
#include "common/SafeName.h"
#include "common/bzip.h"
#include "common/wxArchive.h"
#include "filetransfer/FileTransferAccounts.h"
#include "filetransfer/FileTransferEntry.h"

namespace {

constexpr size_t kCopyBlock = 64 * 1024;
// Delivered messages whose copies are flushed together.
constexpr size_t kMarksPerFlush = 256;

// A text value of the file-transfer store on one header line: a line break
// would split the item header and make the server refuse the whole batch.
std::string OneLine(const std::string& text)
{
    std::string out = text;
    for (char& c : out) {
        if (c == '\n' || c == '\r')
            c = ' ';
    }
    return out;
}

std::string FileNameOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

void Unlink(const std::string& path) { ::unlink(path.c_str()); }

// True when path names a directory entry inside one of roots (resolved
// folders): its folder, as the file system resolves it (links, ".."), is a
// root or lies below one. The entry itself may be a link: unlinking it
// removes the link, never what it points to.
bool IsInside(const std::string& path, const std::vector<std::string>& roots)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return false;
    const std::string name = path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return false;
    char* real = ::realpath(slash == 0 ? "/" : path.substr(0, slash).c_str(), nullptr);
    if (!real)
        return false;
    const std::string folder(real);
    std::free(real);
    return std::any_of(roots.begin(), roots.end(),
                       [&folder](const std::string& root) { return IsSameOrBelow(folder, root); });
}

bool SameStat(const struct stat& a, const struct stat& b)
{
    return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

CMailPro::CMailPro(wxEvtHandler* frame, bool truncateLog) : CMail(frame, truncateLog)
{
    m_strUploadBatch = m_strTmpDir + kUploadBatch;
}

CMailPro::~CMailPro()
{
    if (dataFile)
        std::fclose(dataFile);
    if (headerFile)
        std::fclose(headerFile);
}

std::string CMailPro::ItemName(const std::string& fileName)
{
    std::string name = fileName;
    for (char& c : name) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u == 0x7F)
            c = '_';
    }
    return name;
}

bool CMailPro::HoldsReceivedMail(const std::string& relativePath)
{
    if (relativePath.find('/') != std::string::npos)
        return false;
    // The unpacked batch, which delivered messages, its checksum (a later
    // "xack" confirms the batch with it), and a batch set aside as damaged.
    for (const char* tail : {".server.x", ".server.x.done", ".server.x.sum", ".server.x.bad"}) {
        const size_t n = std::strlen(tail);
        if (relativePath.size() > n && relativePath.compare(relativePath.size() - n, n, tail) == 0)
            return true;
    }
    return false;
}

// --- Map state file -------------------------------------------------------

bool CMailPro::WriteMapStateFile(const CMapStringToString& map, const std::string& path)
{
    CArchiveFile file;
    return file.Write(
        path,
        [&map](wxArchive& archive) {
            archive.WriteUint32(static_cast<wxUint32>(map.size()));
            for (const auto* entry : SortedByKey(map)) {
                archive.WriteString(entry->first);
                archive.WriteString(entry->second);
            }
        },
        0644);
}

bool CMailPro::ReadMapStateFile(CMapStringToString& map, const std::string& path)
{
    map.clear();
    CArchiveFile file;
    // Only a map that describes the whole batch will do: an item missing
    // from it would stay in the queue after the upload and go out again.
    return file.Read(path, [&map](wxArchive& archive) {
        wxUint32 count = 0;
        if (!archive.ReadUint32(count))
            return false;
        for (wxUint32 i = 0; i < count; ++i) {
            std::string name, source;
            if (archive.Eof() || !archive.ReadString(name) || !archive.ReadString(source))
                return false;
            map[name] = source;
        }
        return true;
    }) == CArchiveFile::State::Whole;
}

// --- Upload ---------------------------------------------------------------

void CMailPro::DeleteUploadFiles()
{
    Unlink(m_strUploadBatch);
    Unlink(m_strUploadBatch + kCompressedSuffix);
    Unlink(m_strUploadBatch + kMapSuffix);
}

int64_t CMailPro::WireSize(const std::string& batchPath, const std::string& compressedPath)
{
    const int64_t compressed = GetSize(compressedPath);
    // An empty batch goes as no bytes at all: the server needs nothing of
    // the few bytes an empty compressed stream takes here.
    if (compressed >= 0 && GetSize(batchPath) == 0)
        return 0;
    return compressed;
}

int64_t CMailPro::ReadCommittedSize()
{
    std::string text;
    if (!ReadWholeFile(m_strUploadBatch + kCommittedSuffix, text) || text.empty())
        return -1;
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end == text.c_str() || v < 0)
        return -1;
    return v;
}

void CMailPro::OnServerAnswered()
{
    // A reply on the connection that carried the upload shows that the
    // server read the command after the upload's answer, and with it
    // dropped the upload it was holding.
    if (m_bUploadUnconfirmed) {
        Unlink(m_strUploadBatch + kCommittedSuffix);
        m_bUploadUnconfirmed = false;
    }
}

CMailPro::Packed CMailPro::AppendItem(int fd, int64_t& position, const std::string& path, const std::string& name,
                                      const std::string& suffix, CMapStringToString& map,
                                      std::set<std::string>& names)
{
    const int in = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return Packed::Skipped;
    struct stat before;
    if (::fstat(in, &before) != 0 || !S_ISREG(before.st_mode)) {
        ::close(in);
        return Packed::Skipped;
    }
    if (names.count(name)) {
        // The commit walk finds a source by its NAME: two items of one name
        // would leave one source behind to be sent twice.
        LogF("%s waits for a later upload: an item named %s is in this one", EscapeForLog(path, 4096).c_str(),
             EscapeForLog(name).c_str());
        ::close(in);
        return Packed::Skipped;
    }

    const int64_t size = before.st_size;
    const std::string header = name + " " + std::to_string(size) + suffix;
    Log(EscapeForLog(header, 4096));
    bool ok = WriteAll(fd, header.data(), header.size()) && WriteAll(fd, "\n", 1);
    if (!ok) {
        ::close(in);
        return Packed::Failed;
    }

    // Exactly SIZE bytes follow the header, or the item is taken out again:
    // the server splits the batch by these numbers.
    std::vector<char> buf(kCopyBlock);
    int64_t copied = 0;
    bool whole = true;
    while (copied < size) {
        if (m_bCancel) {
            whole = false;
            break;
        }
        const ssize_t n =
            ReadSome(in, buf.data(), static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()),
                                                                            size - copied)));
        if (n <= 0) {
            LogF("%s could not be read whole: it waits for a later upload", EscapeForLog(path, 4096).c_str());
            whole = false;
            break;
        }
        if (!WriteAll(fd, buf.data(), static_cast<size_t>(n))) {
            ::close(in);
            return Packed::Failed;
        }
        copied += n;
    }
    struct stat after;
    if (whole && (::fstat(in, &after) != 0 || !SameStat(before, after))) {
        whole = false;
        LogF("%s changed while it was packed: it waits for a later upload", EscapeForLog(path, 4096).c_str());
    }
    ::close(in);
    if (!whole) {
        if (::ftruncate(fd, position) != 0 || ::lseek(fd, position, SEEK_SET) != position)
            return Packed::Failed;
        return Packed::Skipped;
    }
    position += static_cast<int64_t>(header.size()) + 1 + size;
    map[name] = path;
    names.insert(name);
    return Packed::Added;
}

bool CMailPro::Compress(const std::string& batchPath, const std::string& compressedPath,
                        const std::string& mapPath)
{
    Unlink(compressedPath);
    Unlink(batchPath);
    const int fd = ::open(batchPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        Log("Can't create temp upload file.");
        return false;
    }
    LogF("Sending %ld email(s)", static_cast<long>(m_SendList.size()));

    CMapStringToString map;
    std::set<std::string> names;
    int64_t position = 0;
    bool failed = false;
    for (const std::string& path : m_SendList) {
        if (m_bCancel || failed)
            break;
        if (AppendItem(fd, position, path, ItemName(FileNameOf(path)), std::string(), map, names) == Packed::Failed)
            failed = true;
    }

    CFileTransferAccounts transfers;
    const CMapLongToFileInfo entries = transfers.GetOutputPaths();
    for (const auto& [index, entry] : entries) {
        if (m_bCancel || failed)
            break;
        const wxString folder = entry.path.GetFullPath();
        if (!CFileTransferAccounts::FolderHoldsMatchingFile(folder, entry.filemask))
            continue;
        namespace fs = std::filesystem;
        std::vector<std::string> files;
        std::error_code ec;
        for (fs::recursive_directory_iterator it(ToBytes(folder), fs::directory_options::skip_permission_denied, ec),
             end;
             !ec && it != end; it.increment(ec)) {
            std::error_code typeError;
            if (it->is_regular_file(typeError) &&
                CFileTransferAccounts::MatchesMask(entry.filemask, it->path().filename().string()))
                files.push_back(it->path().string());
        }
        std::sort(files.begin(), files.end());
        LogF("Sending %ld file(s) from %s", static_cast<long>(files.size()), ToBytes(folder).c_str());
        const std::string suffix = " email " + OneLine(ToBytes(CFileTransferAccounts::BuildFromAddress(entry.subaccount))) +
                                   " " + OneLine(ToBytes(entry.email)) + " " + OneLine(ToBytes(entry.subject));
        for (const std::string& path : files) {
            if (m_bCancel || failed)
                break;
            if (AppendItem(fd, position, path, ItemName(FileNameOf(path)), suffix, map, names) == Packed::Failed)
                failed = true;
        }
    }

    // The batch must be on disk before the compressed file that stands for it.
    if (::fsync(fd) != 0)
        failed = true;
    if (::close(fd) != 0)
        failed = true;
    if (failed) {
        LogF("Could not write %s: %s", batchPath.c_str(), std::strerror(errno));
        return false;
    }
    if (!WriteMapStateFile(map, mapPath)) {
        Log("Could not create map state file");
        m_bCancel = true;
        return false;
    }
    if (m_bCancel)
        return false;
    CBZip bzip;
    if (!bzip.Compress(batchPath, compressedPath)) {
        LogF("Could not compress %s: nothing is sent", batchPath.c_str());
        return false;
    }
    return true;
}

void CMailPro::CommitWalk(const std::string& batchPath, const CMapStringToString& map)
{
    FILE* f = std::fopen(batchPath.c_str(), "rbe");
    if (!f) {
        Log("Restart file is corrupt");
        return;
    }
    // The map names what to delete; whatever it says, only the queue and the
    // folders that send their files lose files here.
    std::vector<std::string> roots{ResolvedFolder(m_strOutDir)};
    {
        wxArrayString folders, masks;
        CFileTransferAccounts transfers;
        transfers.GetOutputPaths(folders, masks);
        for (const wxString& folder : folders)
            roots.push_back(ResolvedFolder(ToBytes(folder)));
    }
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t n;
    while ((n = ::getline(&line, &capacity, f)) > 0) {
        std::string header(line, static_cast<size_t>(n));
        if (header.back() == '\n')
            header.pop_back();
        if (header.empty())
            break;
        const size_t blank = header.find(' ');
        if (blank == std::string::npos || blank > 4096) {
            Log("Restart file is corrupt");
            break;
        }
        const std::string name = header.substr(0, blank);
        const size_t sizeEnd = header.find(' ', blank + 1);
        const std::string sizeText = header.substr(blank + 1, sizeEnd == std::string::npos ? std::string::npos
                                                                                              : sizeEnd - blank - 1);
        char* end = nullptr;
        const long long size = std::strtoll(sizeText.c_str(), &end, 10);
        if (sizeText.empty() || *end != '\0' || size < 0) {
            Log("Restart file is corrupt");
            break;
        }
        const bool transferFile = sizeEnd != std::string::npos;
        const auto it = map.find(name);
        if (it != map.end() && !it->second.empty()) {
            const std::string& source = it->second;
            if (!IsInside(source, roots)) {
                LogF("%s was not deleted: it lies outside the queue and the outgoing file-transfer folders",
                     EscapeForLog(source, 4096).c_str());
            } else {
                if (!transferFile && GetSize(source) >= 0)
                    LogSndAccounting(source);
                Unlink(source);
            }
        }
        LogF("ACK - %s", EscapeForLog(name).c_str());
        if (::fseeko(f, static_cast<off_t>(size), SEEK_CUR) != 0)
            break;
    }
    std::free(line);
    std::fclose(f);
}

void CMailPro::SendFiles()
{
    const std::string batch = m_strUploadBatch;
    const std::string compressed = batch + kCompressedSuffix;
    const std::string mapPath = batch + kMapSuffix;
    const std::string committedPath = batch + kCommittedSuffix;

    int64_t offset = m_nUploadOffset;
    int64_t committed = ReadCommittedSize();
    if (committed >= 0 && offset != committed) {
        // The server no longer reports that upload as held.
        Unlink(committedPath);
        committed = -1;
    }

    bool resume = false;
    const int64_t held = WireSize(batch, compressed);
    if (offset != 0 && held >= 0) {
        CMapStringToString probe;
        if (committed >= 0) {
            // What the server holds is an upload already taken and cleared
            // here; continuing it would make the server answer for a batch
            // it never received.
            Log("The server still holds the upload of an earlier session: the upload starts afresh");
        } else if (offset > held) {
            LogF("The server holds %" PRId64 " bytes of an upload of %" PRId64 " bytes: the upload starts afresh",
                 offset, held);
        } else if (!ReadMapStateFile(probe, mapPath) || GetSize(batch) < 0) {
            Log("State files are corrupted");
        } else {
            resume = RestartTransfer(true);
        }
    }
    if (!resume) {
        DeleteUploadFiles();
        if (!Compress(batch, compressed, mapPath)) {
            // Nothing of a batch that was not built whole is sent, and no
            // source file is touched. Without a map nothing could be sent
            // anyway (a map that could not be written has already said so).
            if (!m_bCancel && GetSize(mapPath) < 0)
                Log("State files are corrupted");
            DeleteUploadFiles();
            return;
        }
        offset = 0;
    }
    m_nUploadOffset = offset;

    if (m_bCancel) {
        // A resumable batch is kept: the server holds part of it.
        if (!resume)
            DeleteUploadFiles();
        return;
    }

    CMapStringToString map;
    const int64_t size = WireSize(batch, compressed);
    if (!ReadMapStateFile(map, mapPath) || size < 0) {
        Log("State files are corrupted");
        DeleteUploadFiles();
        return;
    }

    const int64_t count = size - offset;
    LogF("Sending mail size = %" PRId64 " bytes", count);
    char command[128];
    std::snprintf(command, sizeof command, "xsend %s%s %" PRId64 " %d\r\n", kUploadBatch, kCompressedSuffix, count,
                  resume ? 1 : 0);
    SendLine(command);
    // From the end of what goes on the wire back: an empty batch sends none
    // of its compressed file.
    SendFile(compressed, GetSize(compressed) - count);

    const std::string first = ReadLine();
    ReadLine(); // the second line of the answer says nothing more
    Log(EscapeForLog(first, 255));
    if (first.find("ERROR") != std::string::npos) {
        // Not taken: every source file and the batch stay for a later session.
        Log("The server did not take the upload");
        return;
    }

    // The server has the whole batch: from now on each source goes.
    CommitWalk(batch, map);
    WriteFileDurably(committedPath, std::to_string(size), 0644);
    m_bUploadUnconfirmed = true;
    DeleteUploadFiles();
    SyncParentDirectory(batch);
    m_SendList.clear();
}

// --- Download -------------------------------------------------------------

std::string CMailPro::DownloadPath() const { return m_strTmpDir + m_strIdentity + "." + kDownloadName; }
std::string CMailPro::BatchPath() const { return m_strTmpDir + m_strIdentity + ".server.x"; }
std::string CMailPro::NewBatchPath() const { return BatchPath() + ".new"; }
std::string CMailPro::ProgressPath() const { return BatchPath() + ".done"; }
std::string CMailPro::ChecksumPath() const { return BatchPath() + ".sum"; }
std::string CMailPro::ItemPath() const { return BatchPath() + ".item"; }

void CMailPro::SendLine(const std::string& line) { ServerWrite(line.data(), static_cast<int>(line.size())); }

std::string CMailPro::ReadLine()
{
    char buf[4096];
    const int n = ServerReadHead(buf, sizeof buf);
    std::string line(buf, static_cast<size_t>(std::max(n, 0)));
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

unsigned CMailPro::StoredChecksum()
{
    // The identity's own checksum, when there is one: the settings key holds
    // the last download of any identity.
    std::string text;
    if (ReadWholeFile(ChecksumPath(), text) && !text.empty()) {
        char* end = nullptr;
        const unsigned long v = std::strtoul(text.c_str(), &end, 10);
        if (end != text.c_str())
            return static_cast<unsigned>(v);
    }
    return ovGetProfileInt("xack", "sum", 0u);
}

void CMailPro::StoreChecksum(unsigned sum)
{
    ovWriteProfileInt("xack", "sum", sum);
    // Only this key is written back, into the settings file as it is now.
    Flush();
    if (!WriteFileDurably(ChecksumPath(), std::to_string(sum), 0644))
        LogF("Could not write %s: %s", ChecksumPath().c_str(), std::strerror(errno));
}

bool CMailPro::ReadBatchHeader(const std::string& path, DownloadBatch& batch)
{
    if (headerFile)
        std::fclose(headerFile);
    headerFile = std::fopen(path.c_str(), "rbe");
    if (!headerFile) {
        batch = DownloadBatch();
        batch.error = std::string("it cannot be read: ") + std::strerror(errno);
        return false;
    }
    const bool good = ReadDownloadBatch(headerFile, GetSize(path), batch);
    std::fclose(headerFile);
    headerFile = nullptr;
    return good;
}

bool CMailPro::UnpackDownload()
{
    const std::string download = DownloadPath();
    const std::string fresh = NewBatchPath();
    CBZip bzip;
    if (!bzip.Decompress(download, fresh)) {
        Unlink(fresh);
        LogF("The mail for %s could not be unpacked", EscapeForLog(m_strIdentity).c_str());
        return false;
    }
    DownloadBatch batch;
    if (!ReadBatchHeader(fresh, batch)) {
        Unlink(fresh);
        LogF("The mail for %s is damaged: %s", EscapeForLog(m_strIdentity).c_str(), batch.error.c_str());
        return false;
    }
    m_Batch = std::move(batch);
    return true;
}

void CMailPro::BuildReadFileList()
{
    m_bBatchReady = false;
    m_ReadList.clear();
    if (!IsPlainFileName(m_strIdentity)) {
        LogF("No mail is fetched for %s: the name cannot name a file", EscapeForLog(m_strIdentity).c_str());
        return;
    }
    const std::string download = DownloadPath();

    if (GetSize(BatchPath()) >= 0) {
        // Mail received earlier is still waiting for its delivery; a new
        // download would take its place.
        if (m_nPendingDownload && GetSize(download) < 0) {
            char command[64];
            std::snprintf(command, sizeof command, "xack %u\r\n", StoredChecksum());
            SendLine(command);
        }
        LogF("The mail received earlier for %s is not delivered yet: no new mail is fetched",
             EscapeForLog(m_strIdentity).c_str());
        return;
    }
    Unlink(NewBatchPath());

    int64_t offset = 0;
    const int64_t local = GetSize(download);
    if (m_nPendingDownload && local < 0) {
        char command[64];
        std::snprintf(command, sizeof command, "xack %u\r\n", StoredChecksum());
        SendLine(command);
    } else if (m_nPendingDownload && local >= 0) {
        if (RestartTransfer(false)) {
            offset = local;
        } else {
            SendLine("xsvrrst\r\n");
            ReadLine();
        }
    }
    if (offset == 0)
        Unlink(download);

    char command[64];
    std::snprintf(command, sizeof command, "xget %" PRId64 "\r\n", offset);
    SendLine(command);

    const std::string reply = ReadLine();
    char word[1024], sizeText[1024], countText[1024];
    long long size = -1, count = 0;
    char* end = nullptr;
    bool good = reply.find("ERROR") == std::string::npos &&
                std::sscanf(reply.c_str(), "%1023s %1023s %1023s", word, sizeText, countText) == 3;
    if (good) {
        size = std::strtoll(sizeText, &end, 10);
        good = *end == '\0' && size >= 0;
    }
    if (good) {
        count = std::strtoll(countText, &end, 10);
        good = *end == '\0' && count >= -1;
    }
    if (!good) {
        LogF("The server refused the download: %s", EscapeForLog(reply, 255).c_str());
        // An offset the server does not accept would be refused again and
        // again: the next session starts the download afresh.
        if (offset > 0)
            Unlink(download);
        throwError("Unexpected answer to xget");
    }
    ReadLine();

    if (count == -1)
        LogF("Continuing prior download with remaining size = %s bytes", sizeText);
    else if (count == 0)
        Log("No mail on server");
    else
        LogF("Receiving %s mail messages total size = %s bytes", countText, sizeText);

    GetFile(download, size);

    // The download is whole. From here to the last delivery nothing looks at
    // the cancel flag: the server may be told to drop this mail any moment.
    if (!UnpackDownload()) {
        // Not acknowledged: the server keeps the mail and builds its download
        // anew, so a damaged copy is never confirmed by a chance checksum.
        Unlink(download);
        SendLine("xsvrrst\r\n");
        ReadLine();
        return;
    }
    unsigned sum = 0;
    uint64_t bytes = 0;
    if (!csum2(download, sum, bytes))
        sum = 0;
    StoreChecksum(sum);

    // The unpacked batch takes the download's place; its existence means
    // "received whole, checksum stored, to be delivered".
    Unlink(ProgressPath());
    if (::rename(NewBatchPath().c_str(), BatchPath().c_str()) != 0 || !SyncParentDirectory(BatchPath())) {
        LogF("Could not keep the mail for %s: %s", EscapeForLog(m_strIdentity).c_str(), std::strerror(errno));
        Unlink(NewBatchPath());
        Unlink(download);
        SendLine("xsvrrst\r\n");
        ReadLine();
        return;
    }
    Unlink(download);
    SyncParentDirectory(download);
    serverXPath = BatchPath();

    for (const DownloadItem& item : m_Batch.items)
        m_ReadList.emplace_back(item.wireName, item.sizeText);
    m_bBatchReady = true;
}

void CMailPro::GetMail()
{
    if (!m_bBatchReady) {
        m_ReadList.clear();
        return;
    }
    m_bBatchReady = false;
    try {
        SendLine("ACK\r\n");
    } catch (...) {
        // The mail is on this computer: deliver it before the failure ends
        // the session; the next session confirms it with "xack".
        DeliverBatch();
        m_ReadList.clear();
        throw;
    }
    DeliverBatch();
    m_ReadList.clear();
}

bool CMailPro::DeliverHeldMail()
{
    if (!IsPlainFileName(m_strIdentity))
        return true;
    Unlink(NewBatchPath());
    if (GetSize(BatchPath()) < 0) {
        Unlink(ProgressPath());
        return true;
    }
    // The batch holds everything the compressed download held.
    Unlink(DownloadPath());
    DownloadBatch batch;
    if (!ReadBatchHeader(BatchPath(), batch)) {
        const std::string aside = BatchPath() + ".bad";
        LogF("%s is damaged (%s): set aside as %s", BatchPath().c_str(), batch.error.c_str(), aside.c_str());
        ::rename(BatchPath().c_str(), aside.c_str());
        Unlink(ProgressPath());
        return true;
    }
    LogF("Delivering the mail for %s received in an earlier session", EscapeForLog(m_strIdentity).c_str());
    m_Batch = std::move(batch);
    serverXPath = BatchPath();
    return DeliverBatch();
}

bool CMailPro::DeliverBatch()
{
    const std::string batchPath = serverXPath;
    const std::string progressPath = ProgressPath();
    const std::string itemPath = ItemPath();

    // Which messages an earlier attempt finished: "h<n>" after the BigMail
    // hook, "d<n>" after delivery.
    std::set<std::string> done;
    {
        std::string text;
        ReadWholeFile(progressPath, text);
        size_t start = 0;
        while (start < text.size()) {
            size_t lf = text.find('\n', start);
            if (lf == std::string::npos)
                lf = text.size();
            done.insert(text.substr(start, lf - start));
            start = lf + 1;
        }
    }
    const int progress = ::open(progressPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (progress < 0) {
        // Without a record of what is done, a later attempt would deliver
        // everything again: the batch waits.
        LogF("Could not create %s: %s", progressPath.c_str(), std::strerror(errno));
        return false;
    }

    // Mailbox copies are flushed in groups: a message counts as done only
    // once its copies are on disk, and until then the batch keeps it.
    DeferDeliverySync(true);
    MoveDeliveredSource(true);
    std::string marks;
    size_t unsynced = 0;
    bool all = true;
    auto checkpoint = [&]() {
        if (marks.empty())
            return;
        if (SyncDeliveries() && WriteAll(progress, marks.data(), marks.size()) && ::fdatasync(progress) == 0) {
            std::string line;
            for (char c : marks) {
                if (c == '\n') {
                    done.insert(line);
                    line.clear();
                } else {
                    line += c;
                }
            }
        } else {
            LogF("Could not make the delivered mail durable: %s", std::strerror(errno));
            all = false;
        }
        marks.clear();
        unsynced = 0;
    };
    auto mark = [&](const std::string& what) {
        marks += what + "\n";
        ++unsynced;
    };

    if (dataFile)
        std::fclose(dataFile);
    dataFile = std::fopen(batchPath.c_str(), "rbe");
    if (!dataFile)
        all = false;
    std::vector<char> buf(kCopyBlock);
    for (size_t i = 0; dataFile && i < m_Batch.items.size(); ++i) {
        const DownloadItem& item = m_Batch.items[i];
        const std::string index = std::to_string(i);
        if (done.count("d" + index))
            continue;
        if (item.renamed)
            LogF("The server's name \"%s\" cannot name a file: the mail is delivered as %s",
                 EscapeForLog(item.wireName).c_str(), EscapeForLog(item.name).c_str());
        LogF("Receiving %s %s", EscapeForLog(item.name).c_str(), item.sizeText.c_str());

        // The message as a file of its own, for the hook and the delivery.
        // A new file each time: truncating a just-written file makes the file
        // system flush it.
        bool extracted = false;
        Unlink(itemPath);
        const int out = ::open(itemPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (out >= 0 && ::fseeko(dataFile, static_cast<off_t>(item.offset), SEEK_SET) == 0) {
            int64_t left = item.size;
            extracted = true;
            while (left > 0) {
                const size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
                const size_t n = std::fread(buf.data(), 1, want, dataFile);
                if (n == 0 || !WriteAll(out, buf.data(), n)) {
                    extracted = false;
                    break;
                }
                left -= static_cast<int64_t>(n);
            }
        }
        if (out >= 0 && ::close(out) != 0)
            extracted = false;
        if (!extracted) {
            LogF("Could not create %s - skipping file", itemPath.c_str());
            all = false;
            continue;
        }
        if (!done.count("h" + index)) {
            BigMailHook(itemPath);
            mark("h" + index);
        }
        if (DoLocalDelivery(itemPath, m_strIdentity, item.name)) {
            mark("d" + index);
        } else {
            LogF("%s stays in %s for a later delivery", EscapeForLog(item.name).c_str(), batchPath.c_str());
            all = false;
        }
        if (unsynced >= kMarksPerFlush)
            checkpoint();
    }
    checkpoint();
    DeferDeliverySync(false);
    MoveDeliveredSource(false);
    if (dataFile) {
        std::fclose(dataFile);
        dataFile = nullptr;
    }
    ::close(progress);
    Unlink(itemPath);
    if (!all)
        return false;
    Unlink(batchPath);
    Unlink(progressPath);
    SyncParentDirectory(batchPath);
    serverXPath.clear();
    return true;
}
