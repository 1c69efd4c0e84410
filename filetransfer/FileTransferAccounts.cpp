#include "filetransfer/FileTransferAccounts.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <wx/filefn.h>
#include <wx/log.h>

#include "common/AppServices.h"
#include "common/DurableFile.h"
#include "common/Latin1.h"
#include "common/PlatformPaths.h"
#include "common/Registry.h"
#include "common/SafeName.h"
#include "common/wxArchive.h"
#include "filetransfer/FileTransferEntry.h"

extern char** environ;

namespace {

constexpr const char* kFileName = "xfile.dat";

wxString ForLog(const std::string& text) {
    return FromBytes(EscapeForLog(text));
}

// uudeview runs in its work folder, so relative paths are made absolute
// against ours first.
std::string Absolute(const std::string& path) {
    if (path.empty() || path[0] == '/')
        return path;
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd)
        return path;
    std::string out = std::string(cwd) + "/" + path;
    std::free(cwd);
    return out;
}

// What a finished child left behind.
struct ChildResult {
    bool started = false;
    int status = -1;    // waitpid status; -1 (never a normal exit) when it is unknown
    std::string output; // stdout and stderr together, the first part only
};

// Runs argv (argv[0] a full path) in workDir with stdin from /dev/null and
// waits for it. No shell is involved. The child's environment is ours less
// the variables in `drop`.
ChildResult RunAndWait(const std::vector<std::string>& argv, const std::string& workDir,
                       const std::vector<std::string>& drop) {
    ChildResult result;
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string_view entry(*e);
        const bool dropped = std::any_of(drop.begin(), drop.end(), [&](const std::string& name) {
            return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                   entry[name.size()] == '=';
        });
        if (!dropped)
            env.push_back(*e);
    }
    env.push_back(nullptr);

    int out[2];
    int report[2]; // carries the child's errno when exec fails
    if (::pipe2(out, O_CLOEXEC) != 0)
        return result;
    if (::pipe2(report, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return result;
    }
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls between fork and exec.
        const int devnull = ::open("/dev/null", O_RDONLY);
        if (devnull < 0 || ::dup2(devnull, 0) < 0 || ::dup2(out[1], 1) < 0 || ::dup2(out[1], 2) < 0 ||
            ::chdir(workDir.c_str()) != 0) {
            const int err = errno;
            (void)!::write(report[1], &err, sizeof err);
            ::_exit(127);
        }
        ::execve(args[0], args.data(), env.data());
        const int err = errno;
        (void)!::write(report[1], &err, sizeof err);
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(report[1]);
    if (pid < 0) {
        ::close(out[0]);
        ::close(report[0]);
        return result;
    }
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (result.output.size() < 16384)
            result.output.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int childErrno = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    pid_t waited;
    while ((waited = ::waitpid(pid, &result.status, 0)) < 0 && errno == EINTR) {
    }
    if (waited != pid)
        result.status = -1; // someone else reaped it: the outcome is unknown
    result.started = got != static_cast<ssize_t>(sizeof childErrno);
    if (!result.started)
        errno = childErrno;
    return result;
}

bool SyncFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// Moves src to dir/name, or to dir/name.1, name.2 ... when that name is
// taken; never replaces a file. The name used goes to *placed.
bool MoveWithoutReplacing(const std::string& src, const std::string& dir, const std::string& name,
                          std::string* placed) {
    for (unsigned n = 0; n < 1000; ++n) {
        const std::string candidate = n == 0 ? name : name + "." + std::to_string(n);
        const std::string target = dir + "/" + candidate;
        if (::renameat2(AT_FDCWD, src.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) {
            *placed = candidate;
            return true;
        }
        if (errno == EEXIST)
            continue;
        if (errno != EINVAL && errno != ENOSYS)
            return false;
        // A file system without RENAME_NOREPLACE: a hard link is just as
        // exclusive.
        if (::link(src.c_str(), target.c_str()) == 0) {
            ::unlink(src.c_str());
            *placed = candidate;
            return true;
        }
        if (errno != EEXIST)
            return false;
    }
    errno = EEXIST;
    return false;
}

} // namespace

wxFileName CFileTransferAccounts::GetFileXferFilePath() {
    return wxFileName(AppServices().GetSpoolDir() + kFileName);
}

bool CFileTransferAccounts::Read(bool keepAside) {
    m_map.clear();
    const auto parse = [this](wxArchive& ar) {
        wxUint32 count = 0;
        if (!ar.ReadUint32(count))
            return false;
        for (wxUint32 i = 0; i < count; ++i) {
            wxString key, folder;
            t_CFileTransferInfo entry;
            if (ar.Eof() || !ar.ReadString(key) || !ar.ReadString(entry.subaccount) || !ar.ReadString(folder) ||
                !ar.ReadString(entry.filemask) || !ar.ReadString(entry.email) || !ar.ReadString(entry.subject) ||
                !ar.ReadInt(entry.direction) || !ar.ReadBool(entry.startImmediately))
                return false;
            entry.path = wxFileName(folder);
            m_map[key] = entry; // a later entry under the same key wins
        }
        return true;
    };
    const auto state = m_file.Read(ToBytes(GetFileXferFilePath().GetFullPath()), parse, keepAside);
    // A damaged file keeps what was read before the damage.
    return state != CArchiveFile::State::Missing && !m_file.IsUnreadable();
}

bool CFileTransferAccounts::Write() {
    return m_file.Write(
        ToBytes(GetFileXferFilePath().GetFullPath()),
        [this](wxArchive& ar) {
            ar.WriteUint32(static_cast<wxUint32>(m_map.size()));
            for (const auto& [key, entry] : m_map) {
                ar.WriteString(key);
                ar.WriteString(entry.subaccount);
                ar.WriteString(entry.path.GetFullPath());
                ar.WriteString(entry.filemask);
                ar.WriteString(entry.email);
                ar.WriteString(entry.subject);
                ar.WriteInt(entry.direction);
                ar.WriteBool(entry.startImmediately);
            }
        },
        0644);
}

bool CFileTransferAccounts::Add(const t_CFileTransferInfo& entry) {
    return m_map.emplace(entry.subaccount, entry).second;
}

bool CFileTransferAccounts::Delete(const wxString& subaccount) {
    return m_map.erase(subaccount) > 0;
}

void CFileTransferAccounts::DeleteAll() {
    m_map.clear();
}

t_CFileTransferInfo CFileTransferAccounts::LookUp(const wxString& subaccount) const {
    const auto it = m_map.find(subaccount);
    return it == m_map.end() ? t_CFileTransferInfo{} : it->second;
}

void CFileTransferAccounts::GetMap(CMapStringToFileInfo& out) const {
    out = m_map;
}

CMapLongToFileInfo CFileTransferAccounts::GetOutputPaths(wxArrayString& folders, wxArrayString& masks) {
    Read(); // a missing file simply has no outgoing entries
    folders.Clear();
    masks.Clear();
    CMapLongToFileInfo out;
    long i = 0;
    for (const auto& [key, entry] : m_map) {
        if (entry.direction != kOutgoing)
            continue;
        folders.Add(entry.path.GetFullPath());
        masks.Add(entry.filemask);
        out[i++] = entry;
    }
    return out;
}

CMapLongToFileInfo CFileTransferAccounts::GetOutputPaths() {
    wxArrayString folders, masks;
    return GetOutputPaths(folders, masks);
}

bool CFileTransferAccounts::MatchesMask(const wxString& mask, const std::string& name) {
    // Hidden files are files like any other here.
    return mask.empty() || wxMatchWild(mask, FromBytes(name), false);
}

bool CFileTransferAccounts::FolderHoldsMatchingFile(const wxString& folder, const wxString& mask) {
    const std::string dir = ToBytes(folder);
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return false;
    bool found = false;
    while (!found) {
        const dirent* e = ::readdir(d);
        if (!e)
            break;
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        if (::stat((WithoutTrailingSlashes(dir) + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
            MatchesMask(mask, name))
            found = true;
    }
    ::closedir(d);
    return found;
}

bool CFileTransferAccounts::isFilesToTransfer() {
    if (!Read())
        return false;
    for (const auto& [key, entry] : m_map) {
        if (entry.direction == kOutgoing && FolderHoldsMatchingFile(entry.path.GetFullPath(), entry.filemask))
            return true;
    }
    return false;
}

bool CFileTransferAccounts::isXferImmediately(const wxString& folder) const {
    for (const auto& [key, entry] : m_map) {
        if (entry.path.GetFullPath() == folder)
            return entry.startImmediately;
    }
    return false;
}

wxFileName CFileTransferAccounts::GetInputPath(const wxString& recipient) {
    const std::string text = ToBytes(recipient);
    const size_t plus = text.find('+');
    // Only a sub-address of the main identity is bound to a folder; an
    // identity's own mail always goes to its mailbox.
    if (plus == std::string::npos)
        return wxFileName();
    const std::string identity = text.substr(0, plus);
    const wxString subaccount = FromBytes(text.substr(plus + 1));
    {
        CRegistry reg;
        if (reg.username.empty() || AsciiLower(identity) != AsciiLower(reg.username))
            return wxFileName();
    }

    Read();
    const t_CFileTransferInfo* incoming = nullptr;
    for (const auto& [key, entry] : m_map) {
        if (entry.subaccount == subaccount && entry.direction == kIncoming) {
            incoming = &entry;
            break;
        }
    }
    if (!incoming)
        return wxFileName();

    // Files unpacked where an outgoing entry picks up its files would be sent
    // away and deleted by the next upload.
    const std::string folder = ResolvedFolder(ToBytes(incoming->path.GetFullPath()));
    for (const auto& [key, entry] : m_map) {
        if (entry.direction == kOutgoing &&
            IsSameOrBelow(folder, ResolvedFolder(ToBytes(entry.path.GetFullPath())))) {
            wxLogWarning("The incoming folder %s of %s lies in the outgoing folder %s of %s; "
                         "its mail is delivered to the mailbox instead",
                         incoming->path.GetFullPath(), incoming->subaccount, entry.path.GetFullPath(),
                         entry.subaccount);
            return wxFileName();
        }
    }
    return wxFileName::DirName(incoming->path.GetFullPath());
}

wxString CFileTransferAccounts::BuildFromAddress(const wxString& subaccount) {
    CRegistry reg;
    return wxString::Format("%s+%s@%s", FromBytes(reg.username), subaccount, FromBytes(reg.domain));
}

bool CFileTransferAccounts::MimeUnpack(const wxString& mailFile, const wxString& folder) {
    const std::string dir = WithoutTrailingSlashes(Absolute(ToBytes(folder)));
    const std::string mail = Absolute(ToBytes(mailFile));
    struct stat st;
    if (mail.empty() || dir.empty() || ::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        wxLogWarning("Cannot unpack %s: %s is not a folder", ForLog(mail), ForLog(dir));
        return false;
    }

    // uudeview writes into a private folder of its own; only what we then
    // check and move ever reaches the entry's folder.
    std::string tmpl = (dir == "/" ? std::string() : dir) + "/.orvel-unpack-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) {
        wxLogWarning("Cannot unpack %s: no work folder in %s: %s", ForLog(mail), ForLog(dir),
                     wxString(std::strerror(errno)));
        return false;
    }
    const std::string work(buf.data());

    const std::string program = PlatformPath(PlatformProgram::Uudeview);
    // -i: never ask; -q -n: no chatter or progress bars; -m: ignore the file
    // modes of begin lines; -a: two attachments of one name both survive.
    // The mail's path is absolute, so it never begins with "-" or "@", which
    // uudeview would take for an option or an option file (which it erases).
    const std::vector<std::string> argv{program, "-i", "-q", "-n", "-m", "-a", "-p", work + "/", mail};
    const ChildResult run = RunAndWait(argv, work, {"UUDEVIEW"});

    bool ok = true;
    if (!run.started) {
        wxLogWarning("Cannot start %s: %s", ForLog(program), wxString(std::strerror(errno)));
        ok = false;
    } else if (!WIFEXITED(run.status) || WEXITSTATUS(run.status) != 0) {
        wxLogWarning("%s failed on %s (status %d): %s", ForLog(program), ForLog(mail),
                     WIFEXITED(run.status) ? WEXITSTATUS(run.status) : -1, ForLog(run.output));
        ok = false;
    }

    std::vector<std::string> names;
    if (DIR* d = ::opendir(work.c_str())) {
        while (const dirent* e = ::readdir(d)) {
            const std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());

    size_t moved = 0;
    if (ok) {
        for (const std::string& name : names) {
            const std::string src = work + "/" + name;
            struct stat fst;
            if (::lstat(src.c_str(), &fst) != 0 || !S_ISREG(fst.st_mode) || !IsPlainFileName(name)) {
                wxLogWarning("Attachment %s of %s not saved: not a file with a plain name", ForLog(name),
                             ForLog(mail));
                ok = false;
                continue;
            }
            std::string placed;
            if (!SyncFile(src) || !MoveWithoutReplacing(src, dir, name, &placed)) {
                wxLogWarning("Attachment %s of %s not saved in %s: %s", ForLog(name), ForLog(mail),
                             ForLog(dir), wxString(std::strerror(errno)));
                ok = false;
                continue;
            }
            wxLogVerbose("Attachment %s of %s saved as %s", ForLog(name), ForLog(mail),
                         ForLog(dir + "/" + placed));
            ++moved;
        }
        if (moved > 0)
            SyncParentDirectory(dir + "/.");
        if (moved == 0 && ok) {
            wxLogWarning("No attachment found in %s", ForLog(mail));
            ok = false;
        }
    }

    std::error_code ec;
    std::filesystem::remove_all(work, ec); // removes links, never what they point to
    if (ec)
        wxLogWarning("Cannot remove %s: %s", ForLog(work), wxString(ec.message()));
    return ok;
}
