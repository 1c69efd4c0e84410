// The mail-server ini file "Orvel.Ini" in the spool directory: the spool
// layout (outgoing queue, restart directory, logs), the passwords and users
// files it names, the provider entries per connection type, and the queueing
// of mail the program writes itself. Paths come from AppServices(), which
// must be installed before a CInit is built.
#pragma once

#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include <wx/string.h>

#include "common/IniBase.h"

// The default of lookups in the user files and provider entries, so that a
// missing entry can be told from one present with an empty value.
inline constexpr const char* kIniNotFound = "...";

// The reserved user of the passwords file: never logged in, never offered.
inline constexpr const char* kPostmasterUser = "Postmaster";

// The users the program knows, by which a damaged line of the passwords
// file may be named: the main identity ([Gateway] username of the settings)
// and the names of the users file. None before the application services
// are installed.
std::vector<std::string> UsersTheProgramKnows();

// The user files that the mail-server ini file names hold one section each
// by nature: a key line before any header, or behind a damaged one, is a
// user, alias or list of that section (see ConfigText.h). Open them so. The
// passwords file's values are passwords: of its text only the names of
// users the program knows are shown.
inline constexpr ConfigFileKind kPasswordsFileKind{"Passwords", AnyKeyIsKnown, false, false,
                                                   UsersTheProgramKnows};
inline constexpr ConfigFileKind kUsersFileKind{"User", nullptr, false};
inline constexpr ConfigFileKind kAliasFileKind{"Alias", nullptr, false};
inline constexpr ConfigFileKind kMailingListFileKind{"MailingList", nullptr, false};

// The mail-server ini file holds several sections by nature, of keys it
// knows by name.
ConfigFileKind MailServerIniKind();

// A file or folder of the spool that the mail-server ini file names
// ([All] Users, InboxName, TmpDir, AppLog; [POP3] Passwords, PopLog; [SMTP]
// SMTPLog; [VSP] VSPLog; [Agent] Alias, MailingList), relative to the spool.
// - A file (every key but InboxName and TmpDir) is the name part of the
//   value: "/var/log/orvel.txt" is "orvel.txt" in the spool.
// - A folder (InboxName, TmpDir) is the value taken as a path below the
//   spool, written again from its parts: empty parts and "." are left out,
//   ".." takes back the part before it. "OutBox/" is "OutBox", "a//b/./c" is
//   "a/b/c", "OutBox/../Queue" is "Queue"; a leading "/" is no way out of the
//   spool, as the value is appended to it: "/tmp/x" is "tmp/x".
// A key that is missing, empty or names no entry of its own below the spool
// (a file: "", ".", "..", a name ending in "/"; a folder: "", "/", "./",
// "x/..", or one that climbs above the spool, as "../OutBox") takes the
// name the installed ini file gives it, said once in the log, so that
// neither a file nor a folder ever resolves to the spool folder itself or
// to a place outside it.
std::string SpoolEntryName(CIniBase& ini, const char* section, const char* key);

// The users file's entries "User0" to "User<Count-1>". The entries are
// found among the keys the file holds, so a Count larger than the file costs
// nothing; a missing entry is no name.
std::vector<std::string> UsersFileNames(CIniBase& users);

// The local servers' mail root, [All] MailPath, with a trailing "/" (added
// when the value lacks it); the folder of the ini file itself (the spool)
// when the key is missing or empty, said once in the log.
std::string ServerMailPath(CIniBase& ini);

// The edition record of [Agent].
struct CAgentRecord {
    std::string Agent;
    std::string AppName;
    std::string CompanyName;
    std::string Domain;
};

// Where IniChoiceBox puts the names; the dialog adapts its choice control.
struct IChoiceSink {
    virtual ~IChoiceSink() = default;
    virtual void Append(const wxString& item) = 0;
};

class CInit : public CIniBase {
public:
    CInit();
    ~CInit() override;

    // Ini keys; they reach the disk when the object is destroyed.
    void SetMailPath();                         // [All] MailPath = spool dir + "/"
    // Every key of SpoolEntryName that gives no usable name is set to the
    // installed name, so that a stand-in is said at one start only; usable
    // values stay as they stand.
    void SetInstalledNames();
    void SetDomain(const std::string& domain);  // [All] Domain0
    void SetRelay(bool relay);                  // [SMTP] Relay "1"/"0"
    void RelayNetAddr(const std::string& addr); // [SMTP] RelayNetAddr
    void pop3port(unsigned port);               // [POP3] Port
    void smtpport(unsigned port);               // [SMTP] Port

    // [All] Domain0, default kProviderMailDomain.
    std::string GetDomain();

    // Directories end with "/"; files lie directly in the spool directory
    // (only the name part of an ini value is used).
    std::string GetSpoolPath() const { return spoolDir_; }
    std::string GetInBoxPath();   // [All] InboxName, "OutBox"
    std::string GetTmpPath();     // [All] TmpDir, "tmp"
    std::string GetAppLogPath();  // [All] AppLog, "orvel.log"
    std::string GetPopLogPath();  // [POP3] PopLog, "pop3.log"
    std::string GetSMTPLogPath(); // [SMTP] SMTPLog, "smtp.log"
    std::string GetVspLogPath();  // [VSP] VSPLog, "vsp.log"
    const std::string& GetPasswordsFile() const { return passwordsFile_; }
    const std::string& GetUsersFile() const { return usersFile_; }
    const std::string& GetIniFile() const { return iniFile_; }

    // [ISP] "Name%d" / "Num%d": kIniNotFound when missing, "" when empty.
    std::string GetISPUser(int type);
    std::string GetISPNum(int type);

    // [Agent] Agent, AppName, CompanyName, Domain, each empty when missing.
    CAgentRecord GetAgent();

    // The passwords file (mode 0600): [Passwords] user = password. Key names
    // match without regard to letter case. Each call opens, and for the
    // writers durably rewrites, the file; writers return false when the file
    // could not be written.
    std::string GetPassword(const std::string& user); // kIniNotFound when missing
    // The same, none when missing: a password that reads as the not-found
    // text is a password like any other.
    std::optional<std::string> FindPassword(const std::string& user);
    bool UpdatePasswordEnt(const std::string& user, const std::string& password);
    bool DelPasswordEnt(const std::string& user);
    // UpdatePasswordEnt, then UpdateUsers(GetUserNames()).
    bool AddUser(const std::string& user, const std::string& password);
    // Every non-empty key name of [Passwords], in file order.
    std::vector<std::string> GetUserNames();
    // The same names, for callers that drop what is not in the list (the
    // sub-account purge): false, and names empty, when the passwords file is
    // missing, cannot be read or holds no [Passwords] section, so that a
    // lost or damaged file is never taken for a list without users.
    bool ReadUserNames(std::vector<std::string>& names);
    // The users file: [User] Count, then User0.. = names. Keys beyond the
    // new count stay (readers stop at Count).
    bool UpdateUsers(const std::vector<std::string>& names);

    // Appends every user name except "Postmaster" (exact) in list order.
    void IniChoiceBox(IChoiceSink& choice);

    // Queues text plus one line feed in the outgoing queue as a new file
    // "<queue>%08X%03X%04XSM.Mail" (time, a number drawn after seeding with
    // the time, call counter). The file appears complete or not at all and
    // never replaces another: on a taken name the counter advances. False,
    // with the box "Could not create mailfile.", when it could not be written.
    bool CreateOutBoundEMail(const std::string& text);

    // Tests: the clock of CreateOutBoundEMail (nullptr: the real clock) and
    // the process-wide call counter.
    static void SetClockForTesting(time_t (*clock)());
    static void ResetMailCounterForTesting();

private:
    std::string SpoolFile(const char* section, const char* key);
    std::string SpoolSubdir(const char* section, const char* key);

    std::string passwordsFile_;
    std::string usersFile_;
    std::string spoolDir_; // with trailing "/"
    std::string iniFile_;
};

// The main identity as the settings give it at start-up.
struct MainIdentity {
    std::string user; // [Gateway] username; empty: none
    // [Gateway] password as the settings file gives it soundly, an empty
    // one too; none when it gives none, or its line could not be read.
    std::optional<std::string> password;
    // The line of the user name or of the password could not be read.
    bool lostToDamage = false;
};

// The mail-server side of the provisioning at start-up, on one CInit: the
// spool as the servers' mail path, the domain, relaying unless relayFlag
// is set, the installed names for keys that give no usable one, and the
// main identity. An identity whose password the settings give has its
// entry removed and added again with it (which rewrites the users file).
// Start-up never writes into the passwords file what damage to the
// settings file left: an identity whose user name or password was lost to
// damage leaves both user files as they are; one whose password the
// settings do not give, or give empty, keeps the entry the passwords file
// holds (an empty password never replaces one), and only
// without one is added with an empty password, unless damage to the
// passwords file may have taken its line (both files are then left as
// they are, and that is said).
void ProvisionMailServer(const std::string& domain, bool relayFlag, const MainIdentity& identity);
// The same for an identity whose password the settings give.
void ProvisionMailServer(const std::string& domain, bool relayFlag, const std::string& user,
                         const std::string& password);
