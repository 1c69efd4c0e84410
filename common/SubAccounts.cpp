/*
 * Holds the sub-accounts as a map from "identity+shortname" keys to passwords. Read loads them
 * from xsubacc.dat in the spool directory and Write saves them, both through m_file. Keys read
 * from the file that fail the naming rules go into m_refused: they are never looked up, but they
 * are written back with the rest. Lookups treat an empty password as no account, which keeps an
 * entry damaged in the file out of use. GetUserDir, MakeRandFileName and WriteMailFile turn a key
 * into a mailbox directory and drop mail files into it under names unique to this process.
 */
#include "common/SubAccounts.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <wx/log.h>

#include "common/AccountRule.h"
#include "common/AppServices.h"
#include "common/DurableFile.h"
#include "common/Init.h"
#include "common/Latin1.h"
#include "common/SafeName.h"
#include "common/wxArchive.h"

namespace {

// Mail file names of this process; the first name carries 1.
std::atomic<unsigned long long> g_fileCounter{0};
// A clock set by SetClockForTesting; null means the system clock.
std::atomic<time_t (*)()> g_clock{nullptr};

wxString LogName(const std::string& name) { return FromBytes(EscapeForLog(name)); }

// A key read from the file may become a mailbox path through a POP3 login,
// so its parts must pass the same rules as a key made by Add. Keys without
// "+" are left to ZapInvalidIdents, as GetUserDir refuses any that is not a
// plain name.
bool IsAcceptableStoredKey(const std::string& key)
{
    const auto plus = key.find('+');
    if (plus == std::string::npos)
        return true;
    return CSubAccounts::IsValidIdentity(key.substr(0, plus)) &&
           CSubAccounts::IsValidShortName(key.substr(plus + 1));
}

// Makes one directory level; an existing one is fine.
void MakeLevel(const std::string& dir)
{
    // The mode 0777 is narrowed by the umask. A failure is only logged, and the caller goes on
    // with the path.
    if (::mkdir(dir.c_str(), 0777) == 0 || errno == EEXIST)
        return;
    wxLogWarning("Cannot make the mailbox directory %s: %s", FromBytes(dir), wxString(std::strerror(errno)));
}

} // namespace

time_t CSubAccounts::Now()
{
    if (time_t (*clock)() = g_clock.load())
        return clock();
    return std::time(nullptr);
}

void CSubAccounts::SetClockForTesting(time_t (*clock)()) { g_clock.store(clock); }

void CSubAccounts::ResetFileCounterForTesting() { g_fileCounter.store(0); }

// No separator is added, so the spool directory text must already end in one.
std::string CSubAccounts::GetSubAccFilePath() { return ToBytes(AppServices().GetSpoolDir()) + "xsubacc.dat"; }

std::string CSubAccounts::MakeRealUser(const std::string& identity, const std::string& shortName)
{
    // The whole key is lower-cased: "Alice" and "Bob" give "alice+bob", so lookups ignore letter
    // case.
    return AsciiLower(identity + "+" + shortName);
}

bool CSubAccounts::IsValidShortName(const std::string& shortName)
{
    // A short name may hold "+", but never "@" or "..", on top of the plain-name rules.
    return IsPlainFileName(shortName) && shortName.find('@') == std::string::npos &&
           shortName.find("..") == std::string::npos;
}

bool CSubAccounts::IsValidIdentity(const std::string& identity)
{
    return IsPlainFileName(identity) && identity.find('+') == std::string::npos &&
           identity.find('@') == std::string::npos;
}

std::string CSubAccounts::CheckNewSubAccount(const std::string& shortName, const wxString& password)
{
    // The name is checked and reported in lower case, as the key will store it.
    const std::string name = AsciiLower(shortName);
    const std::string shown = "\"" + EscapeForLog(name) + "\"";
    switch (CheckNewUserName(name)) {
    case NameFault::None:
        break;
    case NameFault::TooShort:
        return "the short name " + shown + " is shorter than " + std::to_string(kMinUserNameLength) + " characters";
    case NameFault::TooLong:
        return "the short name " + shown + " is longer than " + std::to_string(kMaxUserNameLength) + " characters";
    case NameFault::Reserved:
    case NameFault::NotPlain:
        return "the short name " + shown + " is not one plain name";
    }
    switch (CheckTypedPassword(password)) {
    case PasswordFault::None:
        break;
    case PasswordFault::TooShort:
        return "the password of " + shown + " is shorter than " + std::to_string(kMinPasswordLength) + " characters";
    case PasswordFault::TooLong:
        return "the password of " + shown + " is longer than " + std::to_string(kMaxPasswordLength) + " characters";
    case PasswordFault::TooManyBytes:
        // The byte count shows why a password within the character limit can still be too long.
        return "the password of " + shown + " is longer than " + std::to_string(kMaxPasswordLength) +
               " bytes: it holds characters beyond Western European (Latin-1), so it is stored as UTF-8 and takes " +
               std::to_string(ToBytes(password).size()) + " bytes";
    case PasswordFault::BlankAtEnd:
        return "the password of " + shown + " begins or ends with a blank";
    case PasswordFault::ControlCharacter:
        return "the password of " + shown + " holds a control character";
    }
    return {};
}

bool CSubAccounts::Read(bool keepAside)
{
    // Both maps are emptied first, so a failed read leaves no entries from an earlier one.
    m_map.clear();
    m_refused.clear();
    const std::string path = GetSubAccFilePath();
    const auto parse = [this](wxArchive& archive) {
        // The file starts with an entry count, and a count larger than the entries present ends
        // the read at Eof.
        wxUint32 count = 0;
        if (!archive.ReadUint32(count))
            return false;
        for (wxUint32 i = 0; i < count; ++i) {
            if (archive.Eof())
                return false;
            std::string key;
            std::string password;
            if (!archive.ReadString(key))
                return false;
            // A password lost to damage leaves the key absent for every lookup
            // rather than keep an older copy of it alive.
            const bool gotPassword = archive.ReadString(password);
            if (IsAcceptableStoredKey(key)) {
                m_map[key] = gotPassword ? password : std::string();
            } else {
                // Never used for a login or a mailbox, but kept: the file is
                // written back with it, and the dialog says it is there.
                m_refused[key] = password;
            }
            // The entry was stored before this stop, so a damaged last password still takes its
            // key out of use.
            if (!gotPassword)
                return false;
        }
        return true;
    };
    // Only CArchiveFile::State::Whole counts as success, and the maps keep whatever was parsed
    // either way.
    const auto state = m_file.Read(path, parse, keepAside);
    // The local servers read the store at every login: the unused entries
    // are logged once, and again only when they change.
    if (!m_refused.empty()) {
        std::string names;
        // Names are joined in key order, so the same set yields the same text and IsNewReport sees
        // no change.
        for (const auto* entry : SortedByKey(m_refused))
            names += (names.empty() ? "\"" : ", \"") + EscapeForLog(entry->first) + "\"";
        if (IsNewReport(path + "\nrefused", names))
            wxLogWarning("%s: not used, as their names are not plain names: %s", FromBytes(path), FromBytes(names));
    }
    return state == CArchiveFile::State::Whole;
}

bool CSubAccounts::Write()
{
    const std::string path = GetSubAccFilePath();
    // The file holds passwords; an older copy made readable to others is
    // tightened before the new one takes its mode over.
    struct stat st;
    // Only an existing regular file whose mode is not 0600 is changed, and only when IsWritable
    // allows it.
    if (IsWritable() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0777) != 0600)
        ::chmod(path.c_str(), 0600);
    return m_file.Write(
        path,
        [this](wxArchive& archive) {
            // One count covers both maps. m_map is written first and then m_refused, each in key
            // order, and Read sorts the entries again by IsAcceptableStoredKey.
            archive.WriteUint32(static_cast<wxUint32>(m_map.size() + m_refused.size()));
            for (const CMapStringToString* entries : {&m_map, &m_refused}) {
                for (const auto* entry : SortedByKey(*entries)) {
                    archive.WriteString(entry->first);
                    archive.WriteString(entry->second);
                }
            }
        },
        0600);
}

bool CSubAccounts::Add(const std::string& identity, const std::string& shortName, const std::string& password)
{
    // The identity is checked as given, and the short name as lower-cased.
    if (!IsValidIdentity(identity) || !IsValidShortName(AsciiLower(shortName))) {
        wxLogWarning("Refused the sub-account \"%s\" of \"%s\": not one plain name", LogName(shortName),
                     LogName(identity));
        return false;
    }
    const std::string key = MakeRealUser(identity, shortName);
    // A live account blocks the key. An entry left with an empty password by damage is
    // overwritten.
    if (isValidUser(key))
        return false;
    m_map[key] = password;
    return true;
}

bool CSubAccounts::DeleteUser(const std::string& identity, const std::string& shortName)
{
    // Only m_map is searched, so refused entries survive a delete.
    return m_map.erase(MakeRealUser(identity, shortName)) > 0;
}

bool CSubAccounts::IsSubAccountOf(const std::string& key, const std::string& identity)
{
    const auto plus = key.find('+');
    // The identity is compared without letter case, so "Alice+x" belongs to "alice".
    return plus != std::string::npos && AsciiLower(key.substr(0, plus)) == AsciiLower(identity);
}

void CSubAccounts::DellAllUsers(const std::string& identity)
{
    std::erase_if(m_map, [&identity](const auto& entry) { return IsSubAccountOf(entry.first, identity); });
}

void CSubAccounts::DellPrimaryUser(const std::string& user)
{
    // Keys without "+", or that start with it, never match, so they stay.
    const std::vector<std::string> users{user};
    std::erase_if(m_map, [&users](const auto& entry) { return HasPrimaryUser(entry.first, users); });
}

bool CSubAccounts::isValidUser(const std::string& key) const
{
    const auto it = m_map.find(key);
    // An empty password counts as no account, as it does in Lookup.
    return it != m_map.end() && !it->second.empty();
}

bool CSubAccounts::Lookup(const std::string& key, std::string& password) const
{
    const auto it = m_map.find(key);
    if (it == m_map.end() || it->second.empty())
        return false;
    password = it->second;
    return true;
}

void CSubAccounts::GetMap(const std::string& identity, CMapStringToString& out) const
{
    out.clear();
    // The copy is keyed by the text after the first "+", so "alice+bob" is listed as "bob".
    for (const auto& [key, password] : m_map)
        if (IsSubAccountOf(key, identity))
            out[key.substr(key.find('+') + 1)] = password;
}

bool CSubAccounts::ZapInvalidIdents()
{
    CInit init;
    std::vector<std::string> users;
    // If the user names cannot be read, the map is left as it is.
    if (!init.ReadUserNames(users))
        return false;
    ZapInvalidIdents(users);
    return true;
}

void CSubAccounts::ZapInvalidIdents(const std::vector<std::string>& userNames)
{
    // This also drops keys without "+", since HasPrimaryUser refuses them. m_refused is not
    // touched.
    std::erase_if(m_map, [&userNames](const auto& entry) { return !HasPrimaryUser(entry.first, userNames); });
}

bool CSubAccounts::HasPrimaryUser(const std::string& key, const std::vector<std::string>& userNames)
{
    const auto plus = key.find('+');
    if (plus == std::string::npos || plus == 0)
        return false;
    const std::string identity = AsciiLower(key.substr(0, plus));
    for (const std::string& user : userNames) {
        if (AsciiLower(user) == identity)
            return true;
    }
    return false;
}

size_t CSubAccounts::GetNumAccounts()
{
    // The map is pruned before counting, so this call can remove entries. Refused keys are not
    // counted.
    ZapInvalidIdents();
    return m_map.size();
}

std::string CSubAccounts::GetUserDir(const std::string& base, const std::string& name)
{
    std::vector<std::string> levels;
    // Everything after the first "+" is one level: with base "/spool", "alice+bob" gives
    // "/spool/alice/bob/".
    const auto plus = name.find('+');
    if (plus == std::string::npos) {
        levels.push_back(name);
    } else {
        levels.push_back(name.substr(0, plus));
        levels.push_back(name.substr(plus + 1));
    }
    for (const std::string& level : levels) {
        if (!IsPlainFileName(level)) {
            wxLogWarning("Refused the mailbox \"%s\": not one plain name", LogName(name));
            return {};
        }
    }
    if (base.empty()) {
        wxLogWarning("Refused the mailbox \"%s\": no base directory", LogName(name));
        return {};
    }

    std::string dir = base;
    if (dir.back() != '/')
        dir += '/';
    // Each level is made in turn, the base included. Failures are only logged, and the path is
    // returned anyway.
    MakeLevel(dir);
    for (const std::string& level : levels) {
        dir += level;
        dir += '/';
        MakeLevel(dir);
    }
    return dir;
}

wxFileName CSubAccounts::GetUserDir(const wxFileName& base, const std::string& name)
{
    const std::string dir = GetUserDir(ToBytes(base.GetFullPath()), name);
    if (dir.empty())
        return wxFileName();
    return wxFileName::DirName(FromBytes(dir));
}

std::string CSubAccounts::MakeRandFileName(const std::string& dir)
{
    if (dir.empty())
        return {};
    std::string prefix = dir;
    if (prefix.back() != '/')
        prefix += '/';
    const unsigned long long now = static_cast<unsigned long long>(Now());
    std::string path;
    // Names already present are passed over, so a name handed out is free at
    // this moment; the writer still creates it exclusively.
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const unsigned long long n = ++g_fileCounter;
        char name[64];
        // The name is eight hex digits of the time, three zeros and six hex digits of the counter:
        // time 255 with counter 26 gives "000000FF00000001A.Mail".
        std::snprintf(name, sizeof name, "%08llX%03X%06llX.Mail", now, 0u, n);
        path = prefix + name;
        struct stat st;
        // Only ENOENT marks a name as free. After 1000 taken names the last one is returned, and
        // the exclusive create in WriteMailFile then meets EEXIST.
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT)
            break;
    }
    return path;
}

bool CSubAccounts::WriteMailFile(const std::string& dir, const std::string& bytes, std::string* writtenPath)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string path = MakeRandFileName(dir);
        if (path.empty())
            return false;
        // The file is created only if it is absent, so two writers never share a file.
        if (CreateFileExclusively(path, bytes, 0644)) {
            if (writtenPath)
                *writtenPath = path;
            return true;
        }
        // EEXIST means another writer took the name first, so the loop tries again with a fresh
        // name. Any other error ends the write.
        if (errno != EEXIST) {
            wxLogError("Cannot write the mail file %s: %s", FromBytes(path), wxString(std::strerror(errno)));
            return false;
        }
    }
    wxLogError("Cannot write a mail file in %s: no free name", FromBytes(dir));
    return false;
}
