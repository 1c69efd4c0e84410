#include "common/Init.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sys/stat.h>

#include <wx/log.h>

#include "common/AccountRule.h"
#include "common/AppServices.h"
#include "common/ConfigChangeLog.h"
#include "common/ConfigText.h"
#include "common/DurableFile.h"
#include "common/FdIO.h"
#include "common/Latin1.h"
#include "common/Provider.h"
#include "common/RegistryBase.h"
#include "common/SafeName.h"

namespace {

// Reads longer than this many bytes are cut, as the servers' buffers are.
inline constexpr size_t kNameBuffer = 256;  // names and paths: 255 characters
inline constexpr size_t kEntryBuffer = 255; // provider entries: 254
// Every password a dialog may store is read back whole, so that it can be
// compared with what the user types.
inline constexpr size_t kPasswordBuffer = kMaxPasswordLength + 1;

std::atomic<unsigned> g_mailCounter{0};
std::atomic<time_t (*)()> g_clock{nullptr};

time_t Now() {
    time_t (*clock)() = g_clock.load();
    return clock ? clock() : std::time(nullptr);
}

std::string WithSlash(std::string dir) {
    if (dir.empty() || dir.back() != '/')
        dir += '/';
    return dir;
}

std::string NamePart(const std::string& value) {
    const size_t slash = value.rfind('/');
    return slash == std::string::npos ? value : value.substr(slash + 1);
}

// The passwords file holds secrets: whatever mode it was installed with, it
// is left readable by the user only once the program has written it.
bool KeepPrivate(const std::string& path, bool written) {
    struct stat st;
    if (!written || ::stat(path.c_str(), &st) != 0 || (st.st_mode & 077) == 0)
        return written;
    if (::chmod(path.c_str(), st.st_mode & 0700) != 0) {
        wxLogError("Cannot make %s private: %s", FromBytes(path), wxString(std::strerror(errno)));
        return false;
    }
    return true;
}

std::string ReadCut(CIniBase& ini, const char* section, const char* key, const char* def, size_t size) {
    std::vector<char> buf(size);
    const size_t n = ini.ovGetPrivateProfileString(section, key, def, buf.data(), buf.size());
    return std::string(buf.data(), n);
}

// The names the installed mail-server ini file gives; folder: the value is
// a folder below the spool rather than a file in it.
struct InstalledName {
    const char* section;
    const char* key;
    const char* name;
    bool folder;
};
constexpr InstalledName kInstalledNames[] = {
    {"All", "Users", "users.ini", false},      {"All", "InboxName", "OutBox", true},
    {"All", "TmpDir", "tmp", true},            {"All", "AppLog", "orvel.log", false},
    {"POP3", "Passwords", "passwd.ini", false}, {"POP3", "PopLog", "pop3.log", false},
    {"SMTP", "SMTPLog", "smtp.log", false},     {"VSP", "VSPLog", "vsp.log", false},
    {"Agent", "Alias", "alias.ini", false},     {"Agent", "MailingList", "mlist.ini", false},
};

const InstalledName* FindInstalledName(const char* section, const char* key) {
    for (const InstalledName& entry : kInstalledNames)
        if (std::strcmp(entry.section, section) == 0 && std::strcmp(entry.key, key) == 0)
            return &entry;
    return nullptr;
}

// A name that stands for no entry of its own in the spool folder.
bool NamesNoEntry(const std::string& name) {
    return name.empty() || name == "." || name == "..";
}

// The folder below the spool that a folder value names, its parts joined by
// "/": empty parts and "." are left out and ".." takes back the part before
// it, so the path used never passes through the spool's parent. Empty when
// the value leads to the spool folder itself or above it.
std::string FolderBelowSpool(const std::string& value) {
    std::vector<std::string> parts;
    if (!WalkPath(value, parts))
        return std::string();
    std::string folder;
    for (const std::string& part : parts)
        folder += (folder.empty() ? "" : "/") + part;
    return folder;
}

// The name a value of an installed key gives, or "" when it gives none.
std::string UsableName(const InstalledName& installed, const std::string& value) {
    if (installed.folder)
        return FolderBelowSpool(value);
    const std::string name = NamePart(value);
    return NamesNoEntry(name) ? std::string() : name;
}

// Said once per file, key and value: the servers read the ini file at every
// connection.
void ReportStandIn(CIniBase& ini, const std::string& what, const std::string& value, const std::string& used) {
    if (IsNewReport(ini.Path() + "\n" + what, "=" + value))
        wxLogWarning("%s gives no usable name for %s (\"%s\"): %s is used.", FromBytes(ini.Path()),
                     FromBytes(what), FromBytes(value), FromBytes(used));
}

std::vector<std::string> NonEmptyUserNames(CIniBase& passwords) {
    std::vector<std::string> names;
    for (std::string& name : passwords.ListKeys("Passwords"))
        if (!name.empty())
            names.push_back(std::move(name));
    return names;
}

// The name an installed key gives: false, with name the installed one (said
// once), when the key gives no usable name.
bool ReadSpoolEntryName(CIniBase& ini, const InstalledName& installed, std::string& name) {
    const std::string value = ReadCut(ini, installed.section, installed.key, "", kNameBuffer);
    name = UsableName(installed, value);
    if (!name.empty())
        return true;
    ReportStandIn(ini, std::string("[") + installed.section + "] " + installed.key, value, installed.name);
    name = installed.name;
    return false;
}

// The keys of the mail-server ini file that the system reads or writes,
// beyond the installed names above.
bool IsMailServerIniKey(const std::string& section, const std::string& key) {
    static const std::pair<const char*, const char*> kKeys[] = {
        {"All", "MailPath"},      {"All", "Domain0"},        {"POP3", "Port"},       {"SMTP", "Relay"},
        {"SMTP", "RelayNetAddr"}, {"SMTP", "Port"},          {"Agent", "Agent"},     {"Agent", "AppName"},
        {"Agent", "CompanyName"}, {"Agent", "Domain"},
    };
    const std::string s = AsciiLower(section);
    const std::string k = AsciiLower(key);
    for (const auto& [sec, name] : kKeys)
        if (s == AsciiLower(sec) && k == AsciiLower(name))
            return true;
    for (const InstalledName& entry : kInstalledNames)
        if (s == AsciiLower(entry.section) && k == AsciiLower(entry.key))
            return true;
    // The provider entries, "Name%d" and "Num%d".
    if (s == "isp")
        for (const char* prefix : {"name", "num"})
            if (k.size() > std::strlen(prefix) && k.compare(0, std::strlen(prefix), prefix) == 0 &&
                k.find_first_not_of("0123456789", std::strlen(prefix)) == std::string::npos)
                return true;
    return false;
}

// Why name would not read back from the passwords file as the key it was
// written as; empty when it would.
std::string WhyNoUserOfThePasswordsFile(const std::string& name) {
    const char* const blanks = " \t\v\f";
    if (name.empty())
        return "it is empty";
    if (std::strchr(blanks, name.front()))
        return "it begins with a blank";
    if (std::strchr(blanks, name.back()))
        return "it ends with a blank";
    if (std::strchr(";#", name.front()))
        return std::string("it begins with \"") + name.front() + "\", which makes its line a comment";
    if (name.front() == '[')
        return "it begins with \"[\", which makes its line a section header";
    for (const char c : {'=', '/', '\\'})
        if (name.find(c) != std::string::npos)
            return std::string("it holds \"") + c + "\"";
    if (std::any_of(name.begin(), name.end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == '\x7f'; }))
        return "it holds a control character";
    return std::string();
}

// Whether damage to the passwords file may have taken user's line: a
// damaged line that names the user, or one whose user cannot be told.
// Said once: the bytes are kept aside by whoever opened the file first.
bool PasswordLineLost(const std::string& file, const std::string& user) {
    const ConfigTextRead read = ReadConfigText(file, kPasswordsFileKind);
    if (read.state != ConfigTextRead::State::Damaged ||
        (!LostToDamage(read.lost, "Passwords", user) && read.untold == 0))
        return false;
    if (FirstConfigReport("main identity line\n" + file + "\n" + user + "\n" +
                          std::to_string(Fnv1a32(read.bytes))))
        wxLogWarning(
            "%s has no entry for the main identity \"%s\", and a damaged line of it (%s) may have been "
            "that entry: start-up writes no empty password in its place, and leaves the passwords and "
            "users files as they are. Enter the password again on the Gateway page of the settings.",
            FromBytes(file), FromBytes(EscapeForLog(user)), FromBytes(read.problem));
    return true;
}

} // namespace

std::vector<std::string> UsersFileNames(CIniBase& users) {
    std::vector<std::string> names;
    const int count = users.ovGetPrivateProfileInt("User", "Count", 0);
    if (count <= 0)
        return names;
    for (const std::string& key : users.ListKeys("User")) {
        if (key.size() < 5 || AsciiLower(key.substr(0, 4)) != "user")
            continue;
        const std::string digits = key.substr(4);
        if (digits.size() > 10 || digits.find_first_not_of("0123456789") != std::string::npos ||
            (digits.size() > 1 && digits[0] == '0'))
            continue;
        if (std::strtoll(digits.c_str(), nullptr, 10) >= count)
            continue;
        std::string value;
        users.ovGetPrivateProfileString("User", key, "", value);
        if (value.size() > 254)
            value.resize(254);
        names.push_back(value);
    }
    return names;
}

std::vector<std::string> UsersTheProgramKnows() {
    std::vector<std::string> names;
    if (!HasAppServices())
        return names;
    {
        CRegistryBase settings;
        const std::string identity = settings.ovGetProfileString("Gateway", "username");
        if (!identity.empty())
            names.push_back(identity);
    }
    // Looked at before they are opened: naming a damaged line raises no
    // missing-file box.
    if (!IsRegularFile(ToBytes(AppServices().GetIniPath())))
        return names;
    const std::string usersFile = CInit().GetUsersFile();
    if (!IsRegularFile(usersFile))
        return names;
    CIniBase users(usersFile, kUsersFileKind);
    for (std::string& name : UsersFileNames(users))
        names.push_back(std::move(name));
    return names;
}

std::string SpoolEntryName(CIniBase& ini, const char* section, const char* key) {
    std::string name;
    if (const InstalledName* installed = FindInstalledName(section, key))
        ReadSpoolEntryName(ini, *installed, name);
    else
        name = NamePart(ReadCut(ini, section, key, "", kNameBuffer));
    return name;
}

std::string ServerMailPath(CIniBase& ini) {
    const std::string value = ReadCut(ini, "All", "MailPath", "", kNameBuffer);
    if (!value.empty())
        return WithSlash(value);
    // The object's path is absolute: its folder ends in "/".
    const std::string folder = ini.Path().substr(0, ini.Path().rfind('/') + 1);
    ReportStandIn(ini, "[All] MailPath", value, folder);
    return folder;
}

ConfigFileKind MailServerIniKind() {
    ConfigFileKind kind;
    kind.knowsKey = IsMailServerIniKey;
    return kind;
}

CInit::CInit()
    : CIniBase(ToBytes(AppServices().GetIniPath()), MailServerIniKind()),
      spoolDir_(WithSlash(ToBytes(AppServices().GetSpoolDir()))),
      iniFile_(ToBytes(AppServices().GetIniPath())) {
    passwordsFile_ = SpoolFile("POP3", "Passwords");
    usersFile_ = SpoolFile("All", "Users");
}

CInit::~CInit() = default;

void CInit::SetMailPath() {
    ovWritePrivateProfileString("All", "MailPath", spoolDir_.c_str());
}

void CInit::SetInstalledNames() {
    for (const InstalledName& installed : kInstalledNames) {
        std::string name;
        if (!ReadSpoolEntryName(*this, installed, name))
            ovWritePrivateProfileString(installed.section, installed.key, installed.name);
    }
}

void CInit::SetDomain(const std::string& domain) {
    ovWritePrivateProfileString("All", "Domain0", domain.c_str());
}

void CInit::SetRelay(bool relay) {
    ovWritePrivateProfileString("SMTP", "Relay", relay ? "1" : "0");
}

void CInit::RelayNetAddr(const std::string& addr) {
    ovWritePrivateProfileString("SMTP", "RelayNetAddr", addr.c_str());
}

void CInit::pop3port(unsigned port) {
    ovWritePrivateProfileString("POP3", "Port", std::to_string(port).c_str());
}

void CInit::smtpport(unsigned port) {
    ovWritePrivateProfileString("SMTP", "Port", std::to_string(port).c_str());
}

std::string CInit::GetDomain() {
    return ReadCut(*this, "All", "Domain0", kProviderMailDomain, kNameBuffer);
}

std::string CInit::SpoolFile(const char* section, const char* key) {
    return spoolDir_ + SpoolEntryName(*this, section, key);
}

std::string CInit::SpoolSubdir(const char* section, const char* key) {
    return WithSlash(spoolDir_ + SpoolEntryName(*this, section, key));
}

std::string CInit::GetInBoxPath() {
    return SpoolSubdir("All", "InboxName");
}
std::string CInit::GetTmpPath() {
    return SpoolSubdir("All", "TmpDir");
}
std::string CInit::GetAppLogPath() {
    return SpoolFile("All", "AppLog");
}
std::string CInit::GetPopLogPath() {
    return SpoolFile("POP3", "PopLog");
}
std::string CInit::GetSMTPLogPath() {
    return SpoolFile("SMTP", "SMTPLog");
}
std::string CInit::GetVspLogPath() {
    return SpoolFile("VSP", "VSPLog");
}

std::string CInit::GetISPUser(int type) {
    const std::string key = "Name" + std::to_string(type);
    return ReadCut(*this, "ISP", key.c_str(), kIniNotFound, kEntryBuffer);
}

std::string CInit::GetISPNum(int type) {
    const std::string key = "Num" + std::to_string(type);
    return ReadCut(*this, "ISP", key.c_str(), kIniNotFound, kEntryBuffer);
}

CAgentRecord CInit::GetAgent() {
    CAgentRecord a;
    a.Agent = ReadCut(*this, "Agent", "Agent", "", kNameBuffer);
    a.AppName = ReadCut(*this, "Agent", "AppName", "", kNameBuffer);
    a.CompanyName = ReadCut(*this, "Agent", "CompanyName", "", kNameBuffer);
    a.Domain = ReadCut(*this, "Agent", "Domain", "", kNameBuffer);
    return a;
}

std::string CInit::GetPassword(const std::string& user) {
    return FindPassword(user).value_or(kIniNotFound);
}

std::optional<std::string> CInit::FindPassword(const std::string& user) {
    CIniBase passwords(passwordsFile_, kPasswordsFileKind, 0600);
    return passwords.ReadEntry("Passwords", user.c_str(), kPasswordBuffer);
}

bool CInit::UpdatePasswordEnt(const std::string& user, const std::string& password) {
    CIniBase passwords(passwordsFile_, kPasswordsFileKind, 0600);
    return KeepPrivate(passwordsFile_,
                       passwords.ovWritePrivateProfileString("Passwords", user.c_str(), password.c_str()) &&
                           passwords.Flush());
}

bool CInit::DelPasswordEnt(const std::string& user) {
    // A name without an entry (the empty name, a name the file cannot hold)
    // changes nothing and is no failure.
    if (user.empty() || user.find_first_of("/\r\n") != std::string::npos)
        return true;
    CIniBase passwords(passwordsFile_, kPasswordsFileKind, 0600);
    passwords.ovWritePrivateProfileString("Passwords", user.c_str(), nullptr);
    return KeepPrivate(passwordsFile_, passwords.Flush());
}

bool CInit::AddUser(const std::string& user, const std::string& password) {
    return UpdatePasswordEnt(user, password) && UpdateUsers(GetUserNames());
}

std::vector<std::string> CInit::GetUserNames() {
    CIniBase passwords(passwordsFile_, kPasswordsFileKind, 0600);
    return NonEmptyUserNames(passwords);
}

bool CInit::ReadUserNames(std::vector<std::string>& names) {
    names.clear();
    // Looked at before it is opened: a missing file would raise the
    // missing-file box, and what is no file is never opened.
    struct stat st;
    if (::stat(passwordsFile_.c_str(), &st) != 0) {
        wxLogWarning("Cannot read the user list %s: %s", FromBytes(passwordsFile_),
                     wxString(std::strerror(errno)));
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        wxLogWarning("Cannot read the user list %s: not a file", FromBytes(passwordsFile_));
        return false;
    }
    CIniBase passwords(passwordsFile_, kPasswordsFileKind, 0600);
    switch (passwords.FileState()) {
    case ConfigTextRead::State::Sound:
        break;
    case ConfigTextRead::State::Damaged:
        // Users on the lines that could not be read are users all the same.
        wxLogWarning("Cannot read the user list %s: it is damaged", FromBytes(passwordsFile_));
        return false;
    case ConfigTextRead::State::Missing:
    case ConfigTextRead::State::NotAFile:
    case ConfigTextRead::State::Unreadable:
        // The object holds nothing of the file, whatever the file holds.
        wxLogWarning("Cannot read the user list %s: nothing of it could be read", FromBytes(passwordsFile_));
        return false;
    }
    if (!passwords.HasGroup("/Passwords")) {
        wxLogWarning("Cannot read the user list %s: it has no [Passwords] section", FromBytes(passwordsFile_));
        return false;
    }
    names = NonEmptyUserNames(passwords);
    return true;
}

bool CInit::UpdateUsers(const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        if (name.find_first_of("\r\n") != std::string::npos) {
            wxLogError("%s: a user name holds a line break; the users file is left as it was",
                       FromBytes(usersFile_));
            return false;
        }
    }
    // One object, one durable replacement: a server reading the file sees
    // the whole old list or the whole new one.
    CIniBase users(usersFile_, kUsersFileKind);
    users.ovWritePrivateProfileString("User", "Count", std::to_string(names.size()).c_str());
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string key = "User" + std::to_string(i);
        users.ovWritePrivateProfileString("User", key.c_str(), names[i].c_str());
    }
    return users.Flush();
}

void ProvisionMailServer(const std::string& domain, bool relayFlag, const MainIdentity& identity) {
    CInit ini;
    ini.SetMailPath();
    ini.SetDomain(domain);
    ini.SetRelay(!relayFlag);
    ini.SetInstalledNames();
    // Found with no bytes, the user files are said to be at the start even
    // where the start writes neither (no main identity).
    for (const auto& [file, kind] : {std::pair{ini.GetPasswordsFile(), kPasswordsFileKind},
                                     std::pair{ini.GetUsersFile(), kUsersFileKind}}) {
        const ConfigTextRead read = ReadConfigText(file, kind);
        if (read.state == ConfigTextRead::State::Sound && read.bytes.empty())
            ReportEmptyConfigFile(file);
    }
    const std::string& user = identity.user;
    if (user.empty() || identity.lostToDamage)
        return;
    // A name the passwords file would read back as another (the toolkit
    // trims the blanks around a key) is said once, and provisions nothing.
    if (const std::string why = WhyNoUserOfThePasswordsFile(user); !why.empty()) {
        if (FirstConfigReport("main identity\n" + user))
            wxLogWarning(
                "The settings give the main identity \"%s\" ([Gateway] username), which the passwords file "
                "cannot hold as a user: %s. It is not provisioned; enter it again on the Gateway page of "
                "the settings.",
                FromBytes(EscapeForLog(user)), FromBytes(why));
        return;
    }
    // An empty password is no password: it never replaces the entry.
    if (identity.password && !identity.password->empty()) {
        ini.DelPasswordEnt(user);
        ini.AddUser(user, *identity.password);
    } else if (ini.FindPassword(user)) {
        ini.UpdateUsers(ini.GetUserNames());
    } else if (!PasswordLineLost(ini.GetPasswordsFile(), user)) {
        // A new identity, whose password the settings do not give yet.
        ini.AddUser(user, std::string());
    }
}

void ProvisionMailServer(const std::string& domain, bool relayFlag, const std::string& user,
                         const std::string& password) {
    ProvisionMailServer(domain, relayFlag, MainIdentity{user, password, false});
}

void CInit::IniChoiceBox(IChoiceSink& choice) {
    for (const std::string& name : GetUserNames())
        if (name != kPostmasterUser)
            choice.Append(FromBytes(name));
}

void CInit::SetClockForTesting(time_t (*clock)()) {
    g_clock.store(clock);
}

void CInit::ResetMailCounterForTesting() {
    g_mailCounter.store(0);
}

bool CInit::CreateOutBoundEMail(const std::string& text) {
    const std::string dir = GetInBoxPath();
    std::minstd_rand random(static_cast<std::minstd_rand::result_type>(Now()));
    const unsigned long drawn = random();
    const std::string bytes = text + "\n";

    // Names are taken exclusively; a name already in the queue (a second
    // mail in the same second, or one left from an earlier run whose counter
    // started at 0 too) advances the counter instead of replacing that mail.
    for (int attempt = 0; attempt < 4096; ++attempt) {
        const unsigned counter = g_mailCounter.fetch_add(1);
        char name[64];
        std::snprintf(name, sizeof name, "%08llX%03lX%04XSM.Mail", static_cast<unsigned long long>(Now()),
                      drawn, counter);
        const std::string path = dir + name;
        // Mail-robot requests carry account secrets: readable by the user only.
        if (CreateFileExclusively(path, bytes, 0600))
            return true;
        if (errno != EEXIST) {
            wxLogError("Could not create mailfile %s: %s", FromBytes(path), wxString(std::strerror(errno)));
            break;
        }
    }
    AppServices().ShowMessage("Could not create mailfile.", "Message");
    return false;
}
