// The mail-server ini file: spool paths, provider entries, the user files,
// the key-name listing, program-written mail and the installed spool.
#include <gtest/gtest.h>
#include <thread>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <wx/log.h>

#include "common/Init.h"
#include "common/Latin1.h"
#include "common/Provider.h"
#include "common/Registry.h"
#include "common/SafeName.h"
#include "filetransfer/FileTransferAccounts.h"
#include "tests/support/TestSupport.h"

namespace {

// What each file of the installed spool is, by its name.
ConfigFileKind SpoolFileKind(const std::string& name) {
    if (name == "passwd.ini")
        return kPasswordsFileKind;
    if (name == "users.ini")
        return kUsersFileKind;
    if (name == "alias.ini")
        return kAliasFileKind;
    if (name == "mlist.ini")
        return kMailingListFileKind;
    return MailServerIniKind();
}

class IniTest : public ::testing::Test {
protected:
    void SetUp() override {
        WriteIni("[All]\nUsers=users.ini\n[POP3]\nPasswords=passwd.ini\n");
        CInit::ResetMailCounterForTesting();
        CInit::SetClockForTesting(nullptr);
    }
    void TearDown() override { CInit::SetClockForTesting(nullptr); }

    std::string Spool(const std::string& name) const { return app_.spoolDir + name; }
    void WriteIni(const std::string& text) { ASSERT_TRUE(WriteFileBytes(Spool("Orvel.Ini"), text)); }
    void WritePasswords(const std::string& text) { ASSERT_TRUE(WriteFileBytes(Spool("passwd.ini"), text)); }
    void WriteUsers(const std::string& text) { ASSERT_TRUE(WriteFileBytes(Spool("users.ini"), text)); }
    // The copies damaged files left in the spool, before the next case.
    void RemoveDamagedCopies() {
        for (const std::string& name : ListDir(app_.spoolDir))
            if (name.find(".damaged-") != std::string::npos)
                std::filesystem::remove(Spool(name));
    }

    static mode_t Mode(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }
    static ino_t Inode(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }

    FakeAppServices app_;
};

// How many lines of log say that the ini file at iniPath gives no usable
// name for key ("[All] Users").
size_t StandInsSaid(RecordingLog& log, const std::string& iniPath, const std::string& key) {
    size_t said = 0;
    for (const std::string& line : log.Lines())
        said += line.find(iniPath + " gives no usable name for " + key + " (") != std::string::npos;
    return said;
}

// A name the ini file lacks, holds empty or that names no file of its own is
// the installed one: a file never resolves to the spool folder itself (which
// the servers would then fail to open as their log or user list).
TEST_F(IniTest, SpoolLayoutFromTheIniAndItsDefaults) {
    struct Case {
        const char* name;
        std::string ini;
        std::string inbox, tmp, appLog, popLog, smtpLog, vspLog, passwords, users;
        // How often this row says the stand-ins of InboxName, PopLog and
        // Passwords: a value is said once per key in a process, so the empty
        // value that the row before already said is not said again.
        size_t said;
    };
    const std::string installed[] = {"OutBox/",  "tmp/",    "orvel.log",  "pop3.log",
                                     "smtp.log", "vsp.log", "passwd.ini", "users.ini"};
    const auto asInstalled = [&](const char* name, std::string ini, size_t said) {
        return Case{name,         std::move(ini), installed[0], installed[1], installed[2], installed[3],
                    installed[4], installed[5],   installed[6], installed[7], said};
    };
    const std::vector<Case> cases = {
        asInstalled("defaults", "", 1),
        asInstalled("every name present but empty",
                    "[All]\nInboxName=\nTmpDir=\nAppLog=\nUsers=\n[POP3]\nPopLog=\nPasswords=\n[SMTP]\n"
                    "SMTPLog=\n[VSP]\nVSPLog=\n",
                    0),
        {"file names keep only their name part",
         "[All]\nAppLog=/var/log/orvel.txt\nUsers=../../etc/u.ini\n[POP3]\nPopLog=logs/p.log\nPasswords=x/"
         "pw\n",
         "OutBox/", "tmp/", "orvel.txt", "p.log", "smtp.log", "vsp.log", "pw", "u.ini", 0},
        asInstalled("names of no file of their own",
                    "[All]\nInboxName=.\nTmpDir=..\nAppLog=logs/\nUsers=.\n[POP3]\nPopLog=..\nPasswords=/\n"
                    "[SMTP]\nSMTPLog=x/..\n[VSP]\nVSPLog=/.\n",
                    1),
        {"named",
         "[All]\nInboxName=Queue\nTmpDir=restart\nAppLog=app.log\nUsers=u.ini\n"
         "[POP3]\nPopLog=p.log\nPasswords=pw.ini\n[SMTP]\nSMTPLog=s.log\n[VSP]\nVSPLog=v.log\n",
         "Queue/", "restart/", "app.log", "p.log", "s.log", "v.log", "pw.ini", "u.ini", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteIni(c.ini);
        RecordingLog log;
        CInit ini;
        EXPECT_EQ(ini.GetSpoolPath(), app_.spoolDir);
        EXPECT_EQ(ini.GetIniFile(), Spool("Orvel.Ini"));
        EXPECT_EQ(ini.GetInBoxPath(), Spool(c.inbox));
        EXPECT_EQ(ini.GetTmpPath(), Spool(c.tmp));
        EXPECT_EQ(ini.GetAppLogPath(), Spool(c.appLog));
        EXPECT_EQ(ini.GetPopLogPath(), Spool(c.popLog));
        EXPECT_EQ(ini.GetSMTPLogPath(), Spool(c.smtpLog));
        EXPECT_EQ(ini.GetVspLogPath(), Spool(c.vspLog));
        EXPECT_EQ(ini.GetPasswordsFile(), Spool(c.passwords));
        EXPECT_EQ(ini.GetUsersFile(), Spool(c.users));
        // No mail root given: the servers take the ini file's own folder.
        EXPECT_EQ(ServerMailPath(ini), app_.spoolDir);
        // A stand-in is said once for the same value, however often the
        // name is looked up: the servers read the file at every connection.
        ini.GetInBoxPath();
        CInit again;
        again.GetPopLogPath();
        for (const char* key : {"[All] InboxName", "[POP3] PopLog", "[POP3] Passwords"})
            EXPECT_EQ(StandInsSaid(log, Spool("Orvel.Ini"), key), c.said) << key;
    }
    // A mail root given without its trailing "/" is still a folder: the
    // files of the servers lie in it, not beside it.
    for (const char* mailPath : {"/srv/mail/", "/srv/mail"}) {
        WriteIni("[All]\nMailPath=" + std::string(mailPath) + "\n");
        CInit given;
        EXPECT_EQ(ServerMailPath(given), "/srv/mail/") << mailPath;
    }
    EXPECT_TRUE(app_.Messages().empty());
}

// A folder of the spool (the outgoing queue, the restart folder) is the
// value's path below the spool, as the file names are only names in it: a
// value that leads to the spool folder itself, or out of it, names no folder
// of its own and takes the installed name, said once.
TEST_F(IniTest, FolderValuesNameAFolderBelowTheSpool) {
    struct Case {
        std::string value;
        std::string folder; // below the spool; empty: the installed one, said once
    };
    const std::vector<Case> cases = {
        {"OutBox", "OutBox"},
        {"OutBox/", "OutBox"},
        {"Queue/sub", "Queue/sub"},
        {"a//b/./c/", "a/b/c"},
        {"OutBox/../Queue", "Queue"},
        {"./Queue", "Queue"},
        {"/tmp/x", "tmp/x"}, // the value is appended to the spool
        {"", ""},
        {".", ""},
        {"./", ""},
        {"/", ""},
        {"//", ""},
        {"x/..", ""},
        {"OutBox/..", ""},
        {"a/b/../..", ""},
        {"..", ""},
        {"../OutBox", ""},
        {"../spool/OutBox", ""},
        {"x/../../y", ""},
        {"/..", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        WriteIni("[All]\nInboxName=" + c.value + "\nTmpDir=" + c.value + "\n");
        RecordingLog log;
        CInit ini;
        EXPECT_EQ(ini.GetInBoxPath(), Spool((c.folder.empty() ? "OutBox" : c.folder) + "/"));
        EXPECT_EQ(ini.GetTmpPath(), Spool((c.folder.empty() ? "tmp" : c.folder) + "/"));
        EXPECT_EQ(SpoolEntryName(ini, "All", "InboxName"), c.folder.empty() ? "OutBox" : c.folder);
        for (const char* key : {"[All] InboxName", "[All] TmpDir"})
            EXPECT_EQ(StandInsSaid(log, Spool("Orvel.Ini"), key), c.folder.empty() ? 1u : 0u) << key;
    }
}

TEST_F(IniTest, EntriesTellMissingFromEmpty) {
    WriteIni("[All]\nUsers=users.ini\n[POP3]\nPasswords=passwd.ini\n[ISP]\nName9=drifa\nNum9=\nName12="
             "realm\nNum12=" +
             std::string(300, '7') + "\n[Agent]\nAgent=XY\nDomain=\n");
    WritePasswords("[Passwords]\nalice=secret\nempty=\neight=p\xe4\xdf$HOME\\x\n");
    CInit ini;
    struct Case {
        std::string got, want;
    };
    const std::vector<Case> cases = {
        {ini.GetISPUser(9), "drifa"},
        {ini.GetISPNum(9), ""},
        {ini.GetISPNum(10), kIniNotFound},
        {ini.GetISPUser(10), kIniNotFound},
        {ini.GetISPUser(12), "realm"},
        {ini.GetISPNum(12), std::string(254, '7')},
        {ini.GetPassword("alice"), "secret"},
        {ini.GetPassword("ALICE"), "secret"},
        {ini.GetPassword("empty"), ""},
        {ini.GetPassword("nobody"), kIniNotFound},
        {ini.GetPassword("eight"), "p\xe4\xdf$HOME\\x"},
        {ini.GetPassword("../All/Users"), kIniNotFound},
        {ini.GetAgent().Agent, "XY"},
        {ini.GetAgent().AppName, ""},
        {ini.GetDomain(), kProviderMailDomain},
    };
    for (size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(cases[i].got, cases[i].want) << i;
    EXPECT_STREQ(kIniNotFound, "...");
}

TEST_F(IniTest, KeyNameListingExactBytes) {
    ASSERT_TRUE(WriteFileBytes(Spool("k.ini"), "[Two]\na=1\nbc=2\n[Empty]\n"));
    CIniBase ini(Spool("k.ini"), ConfigFileKind());
    struct Case {
        const char* section;
        size_t size;
        size_t result;
        std::string bytes; // the buffer's first result + 1 bytes
    };
    const std::vector<Case> cases = {
        {"Two", 64, 5, std::string("a\0bc\0\0", 6)}, {"two", 64, 5, std::string("a\0bc\0\0", 6)},
        {"Two", 6, 5, std::string("a\0bc\0\0", 6)},  {"Two", 5, 2, std::string("a\0\0", 3)},
        {"Two", 2, 0, std::string("\0", 1)},         {"Missing", 64, 0, std::string("\0", 1)},
        {"Empty", 64, 0, std::string("\0", 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + " " + std::to_string(c.size));
        std::vector<char> buf(c.size + 1, 'X');
        EXPECT_EQ(ini.ovGetPrivateProfileString(c.section, nullptr, "ignored", buf.data(), c.size), c.result);
        EXPECT_EQ(std::string(buf.data(), c.result + 1), c.bytes);
        EXPECT_EQ(buf[c.size], 'X') << "nothing written past the buffer";
    }
    char untouched = 'X';
    EXPECT_EQ(ini.ovGetPrivateProfileString("Two", nullptr, "", &untouched, 0), 0u);
    EXPECT_EQ(untouched, 'X');
}

TEST_F(IniTest, KeyReadsAreCutToTheBuffer) {
    ASSERT_TRUE(WriteFileBytes(Spool("k.ini"), "[S]\nv=abcdef\nn= 12 \nbad=12x\n"));
    CIniBase ini(Spool("k.ini"), ConfigFileKind());
    char buf[8];
    EXPECT_EQ(ini.ovGetPrivateProfileString("S", "v", "", buf, 4), 3u);
    EXPECT_STREQ(buf, "abc");
    EXPECT_EQ(ini.ovGetPrivateProfileString("S", "none", nullptr, buf, sizeof buf), 0u);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(ini.ovGetPrivateProfileString("S", "none", "dflt", buf, sizeof buf), 4u);
    EXPECT_STREQ(buf, "dflt");
    std::string out;
    EXPECT_EQ(ini.ovGetPrivateProfileString("S", "v", "", out), 6u);
    EXPECT_EQ(out, "abcdef");
    EXPECT_EQ(ini.ovGetPrivateProfileInt("S", "n", 5), 12);
    EXPECT_EQ(ini.ovGetPrivateProfileInt("S", "bad", 5), 5);
    EXPECT_EQ(ini.ovGetPrivateProfileInt("S", "none", 5), 5);
}

TEST_F(IniTest, IniValuesAreStoredAsTheyStand) {
    const std::vector<std::string> values = {"pa$HOME",      "a\\$b", "C:\\dir\\", "\"q\"", "x;y#z",
                                             "\xe9\xff\x80", "a=b",   "50%",       ""};
    ASSERT_TRUE(WriteFileBytes(Spool("v.ini"), "; kept comment\n[S]\nold=1\n"));
    {
        CIniBase ini(Spool("v.ini"), ConfigFileKind());
        for (size_t i = 0; i < values.size(); ++i)
            EXPECT_TRUE(
                ini.ovWritePrivateProfileString("S", ("k" + std::to_string(i)).c_str(), values[i].c_str()));
        EXPECT_FALSE(ini.ovWritePrivateProfileString("S", "nl", "a\n[Passwords]\nx=y"));
        EXPECT_FALSE(ini.ovWritePrivateProfileString("S", "a/b", "1"));
        EXPECT_FALSE(ini.ovWritePrivateProfileString("S", "", "1"));
    }
    const std::string file = ReadFileBytes(Spool("v.ini"));
    EXPECT_EQ(file.rfind("; kept comment\n[S]\nold=1\nk0=pa$HOME\nk1=a\\$b\nk2=C:\\dir\\\nk3=\"q\"\n", 0), 0u)
        << file;
    EXPECT_EQ(file.find("nl="), std::string::npos);
    CIniBase back(Spool("v.ini"), ConfigFileKind());
    for (size_t i = 0; i < values.size(); ++i) {
        std::string got;
        back.ovGetPrivateProfileString("S", "k" + std::to_string(i), "missing", got);
        EXPECT_EQ(got, values[i]) << i;
    }
}

TEST_F(IniTest, ProvisioningWritesItsKeysWhenDestroyed) {
    WriteIni("; installed\n[All]\nUsers=users.ini\nDomain0=old.example\n[POP3]\nPasswords=passwd.ini\n");
    ::chmod(Spool("Orvel.Ini").c_str(), 0640);
    {
        CInit ini;
        ini.SetMailPath();
        ini.SetDomain("sea.example");
        ini.SetRelay(true);
        ini.RelayNetAddr("192.168.1.0");
        ini.pop3port(1101);
        ini.smtpport(2501);
        EXPECT_EQ(ini.GetDomain(), "sea.example");
        EXPECT_EQ(ReadFileBytes(Spool("Orvel.Ini")).find("sea"), std::string::npos)
            << "written at destruction";
    }
    EXPECT_EQ(ReadFileBytes(Spool("Orvel.Ini")),
              "; installed\n[All]\nUsers=users.ini\nDomain0=sea.example\nMailPath=" + app_.spoolDir +
                  "\n[POP3]\nPasswords=passwd.ini\nPort=1101\n[SMTP]\nRelay=1\nRelayNetAddr=192.168.1."
                  "0\nPort=2501\n");
    EXPECT_EQ(Mode(Spool("Orvel.Ini")), 0640u) << "the installed mode is kept";
    {
        CInit ini;
        ini.SetRelay(false);
    }
    EXPECT_NE(ReadFileBytes(Spool("Orvel.Ini")).find("Relay=0\n"), std::string::npos);
}

// An ini file that gives no usable name for a file or folder (left empty or
// all NUL bytes, or edited by hand): the start uses the installed name and
// writes it into the file, so the start-up box says it at this start only.
// The next start, a new process that has said nothing yet, finds every name
// and says nothing. A usable value stays as it stands.
TEST(IniStartUp, StandInNamesAreWrittenIntoTheFileOnce) {
    struct Key {
        const char* section;
        const char* key;
        const char* installed;
    };
    const Key keys[] = {
        {"All", "Users", "users.ini"},        {"All", "InboxName", "OutBox"},     {"All", "TmpDir", "tmp"},
        {"All", "AppLog", "orvel.log"},       {"POP3", "Passwords", "passwd.ini"}, {"POP3", "PopLog", "pop3.log"},
        {"SMTP", "SMTPLog", "smtp.log"},      {"VSP", "VSPLog", "vsp.log"},        {"Agent", "Alias", "alias.ini"},
        {"Agent", "MailingList", "mlist.ini"},
    };
    struct Case {
        const char* what;
        std::string ini;
        std::map<std::string, std::string> own; // "[All] Users": the usable values, kept
    };
    const std::vector<Case> cases = {
        {"zero bytes", "", {}},
        {"all NUL bytes", std::string(1400, '\0'), {}},
        {"every name present but empty",
         "[All]\nUsers=\nInboxName=\nTmpDir=\nAppLog=\n[POP3]\nPasswords=\nPopLog=\n[SMTP]\nSMTPLog=\n"
         "[VSP]\nVSPLog=\n[Agent]\nAlias=\nMailingList=\n",
         {}},
        {"names of no entry of their own beside usable ones",
         "[All]\nUsers=.\nInboxName=OutBox/..\nTmpDir=/\nAppLog=logs/\n[POP3]\nPasswords=passwd.ini\nPopLog=..\n"
         "[SMTP]\nSMTPLog=x/s.log\n[VSP]\nVSPLog=/.\n[Agent]\nAlias=alias.ini\nMailingList=\n",
         {{"[POP3] Passwords", "passwd.ini"}, {"[SMTP] SMTPLog", "x/s.log"}, {"[Agent] Alias", "alias.ini"}}},
        {"usable names only",
         "[All]\nUsers=../etc/u.ini\nInboxName=Queue/\nTmpDir=/restart\nAppLog=app.log\n[POP3]\nPasswords=pw\n"
         "PopLog=p.log\n[SMTP]\nSMTPLog=s.log\n[VSP]\nVSPLog=v.log\n[Agent]\nAlias=a.ini\nMailingList=m.ini\n",
         {{"[All] Users", "../etc/u.ini"},
          {"[All] InboxName", "Queue/"},
          {"[All] TmpDir", "/restart"},
          {"[All] AppLog", "app.log"},
          {"[POP3] Passwords", "pw"},
          {"[POP3] PopLog", "p.log"},
          {"[SMTP] SMTPLog", "s.log"},
          {"[VSP] VSPLog", "v.log"},
          {"[Agent] Alias", "a.ini"},
          {"[Agent] MailingList", "m.ini"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string written;
        {
            FakeAppServices first;
            const std::string iniPath = first.spoolDir + "Orvel.Ini";
            ASSERT_TRUE(WriteFileBytes(iniPath, c.ini));
            RecordingLog log;
            ProvisionMailServer("sea.example", false, "", "");
            written = ReadFileBytes(iniPath);
            CIniBase file(iniPath, MailServerIniKind());
            for (const Key& k : keys) {
                const std::string name = std::string("[") + k.section + "] " + k.key;
                const auto own = c.own.find(name);
                EXPECT_EQ(StandInsSaid(log, iniPath, name), own == c.own.end() ? 1u : 0u) << name;
                std::string value;
                file.ovGetPrivateProfileString(k.section, k.key, kIniNotFound, value);
                EXPECT_EQ(value, own == c.own.end() ? k.installed : own->second) << name;
            }
        }
        FakeAppServices next;
        ASSERT_TRUE(WriteFileBytes(next.spoolDir + "Orvel.Ini", written));
        RecordingLog log;
        ProvisionMailServer("sea.example", false, "", "");
        {
            CInit ini;
            for (const Key& k : keys)
                SpoolEntryName(ini, k.section, k.key);
        }
        EXPECT_FALSE(log.Mentions("gives no usable name"));
        EXPECT_TRUE(next.Messages().empty());
    }
}

TEST_F(IniTest, MissingFilesAreReportedAndCreatedByAWrite) {
    ::unlink(Spool("Orvel.Ini").c_str());
    {
        CInit ini;
        EXPECT_EQ(ini.GetInBoxPath(), Spool("OutBox/"));
        EXPECT_EQ(ini.GetDomain(), kProviderMailDomain);
    }
    EXPECT_FALSE(FileExists(Spool("Orvel.Ini")));
    {
        CInit ini;
        ini.SetDomain("d.example");
    }
    { CInit found; }
    const std::vector<std::string> box(2, Spool("Orvel.Ini") + " does not exist");
    EXPECT_EQ(app_.Messages(), box);
    EXPECT_EQ(ReadFileBytes(Spool("Orvel.Ini")), "[All]\nDomain0=d.example\n");
}

TEST_F(IniTest, MissingFileOnAWorkerThreadIsLoggedOnceNotBoxed) {
    // The local servers build ini objects on conversation threads for every
    // command; a network client must not be able to raise dialogs that way.
    ::unlink(Spool("Orvel.Ini").c_str());
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([] {
            for (int j = 0; j < 3; ++j) {
                CInit ini;
                (void)ini.GetDomain();
            }
        });
    for (auto& w : workers)
        w.join();
    EXPECT_TRUE(app_.Messages().empty());
}

TEST_F(IniTest, UsersAddUpdateDelete) {
    WritePasswords("[Passwords]\nPostmaster=pm\nalice=a\n");
    WriteUsers("[User]\nCount=5\nUser0=x0\nUser1=x1\nUser2=x2\nUser3=x3\nUser4=x4\n");
    CInit ini;

    // An existing user: new password, same names.
    EXPECT_TRUE(ini.AddUser("alice", "a2"));
    EXPECT_EQ(ReadFileBytes(Spool("passwd.ini")), "[Passwords]\nPostmaster=pm\nalice=a2\n");
    EXPECT_EQ(ReadFileBytes(Spool("users.ini")),
              "[User]\nCount=2\nUser0=Postmaster\nUser1=alice\nUser2=x2\nUser3=x3\nUser4=x4\n");

    // A new user takes the position of its key.
    EXPECT_TRUE(ini.AddUser("b\xf6rn", "p$w"));
    EXPECT_EQ(ini.GetUserNames(), (std::vector<std::string>{"Postmaster", "alice", "b\xf6rn"}));
    EXPECT_EQ(ReadFileBytes(Spool("users.ini")),
              "[User]\nCount=3\nUser0=Postmaster\nUser1=alice\nUser2=b\xf6rn\nUser3=x3\nUser4=x4\n");
    EXPECT_EQ(ini.GetPassword("b\xf6rn"), "p$w");

    // Names match without regard to case.
    EXPECT_TRUE(ini.UpdatePasswordEnt("ALICE", "a3"));
    EXPECT_EQ(ini.GetPassword("alice"), "a3");
    EXPECT_EQ(ini.GetUserNames().size(), 3u);

    // Deleting an absent name changes nothing.
    const ino_t before = Inode(Spool("passwd.ini"));
    EXPECT_TRUE(ini.DelPasswordEnt("nobody"));
    EXPECT_TRUE(ini.DelPasswordEnt(""));
    EXPECT_EQ(Inode(Spool("passwd.ini")), before);

    // The users file is not touched by a deletion; the last one drops the section.
    EXPECT_TRUE(ini.DelPasswordEnt("alice"));
    EXPECT_TRUE(ini.DelPasswordEnt("b\xf6rn"));
    EXPECT_TRUE(ini.DelPasswordEnt("Postmaster"));
    EXPECT_EQ(ReadFileBytes(Spool("passwd.ini")), "");
    EXPECT_TRUE(ini.GetUserNames().empty());
    EXPECT_NE(ReadFileBytes(Spool("users.ini")).find("Count=3\n"), std::string::npos);

    // Names the file form cannot hold are refused and nothing changes.
    EXPECT_FALSE(ini.AddUser("a/b", "x"));
    EXPECT_FALSE(ini.UpdatePasswordEnt("bob", "line\nbreak"));
    EXPECT_FALSE(ini.UpdateUsers({"ok", "bad\nname"}));
    EXPECT_NE(ReadFileBytes(Spool("users.ini")).find("Count=3\n"), std::string::npos);
}

TEST_F(IniTest, PasswordsFileIsPrivate) {
    const mode_t oldMask = ::umask(0);
    {
        CInit ini;
        EXPECT_TRUE(ini.AddUser("alice", "secret"));
    }
    ::umask(oldMask);
    EXPECT_EQ(Mode(Spool("passwd.ini")), 0600u);
    EXPECT_EQ(Mode(Spool("users.ini")), 0644u);

    // An installed file that others can read is made private when written.
    ASSERT_EQ(::chmod(Spool("passwd.ini").c_str(), 0644), 0);
    CInit ini;
    EXPECT_TRUE(ini.UpdatePasswordEnt("alice", "new"));
    EXPECT_EQ(Mode(Spool("passwd.ini")), 0600u);
}

TEST_F(IniTest, ManyUsersAreAllListed) {
    std::string text = "[Passwords]\n";
    std::vector<std::string> names;
    for (int i = 0; i < 1500; ++i) {
        names.push_back("user_with_a_long_name_" + std::to_string(i));
        text += names.back() + "=pw\n";
    }
    WritePasswords(text);
    CInit ini;
    EXPECT_EQ(ini.GetUserNames(), names); // far beyond 8096 bytes of names
}

struct RecordingChoice : IChoiceSink {
    void Append(const wxString& item) override { items.push_back(item.ToStdString(wxConvISO8859_1)); }
    std::vector<std::string> items;
};

TEST_F(IniTest, ChoiceLeavesOutExactlyPostmaster) {
    struct Case {
        std::string passwords;
        std::vector<std::string> offered;
    };
    const std::vector<Case> cases = {
        {"[Passwords]\nbob=1\nPostmaster=2\n\xe9ve=3\n", {"bob", "\xe9ve"}},
        {"[Passwords]\npostmaster=2\nbob=1\n", {"postmaster", "bob"}},
        {"[Passwords]\nPostMaster=2\n", {"PostMaster"}},
        {"", {}},
    };
    for (const Case& c : cases) {
        WritePasswords(c.passwords);
        CInit ini;
        RecordingChoice choice;
        ini.IniChoiceBox(choice);
        EXPECT_EQ(choice.items, c.offered) << c.passwords;
    }
}

time_t FixedClock() {
    return 0x65000000;
}

TEST_F(IniTest, OutboundMailNamesAndContent) {
    MakeDirs(Spool("OutBox"));
    CInit::SetClockForTesting(&FixedClock);
    CInit ini;
    // The number drawn after seeding with the clock is the same for every
    // call in that second; only the counter tells the mails apart.
    const std::string stem = Spool("OutBox/") + "65000000" + "6B0094C8";
    EXPECT_TRUE(ini.CreateOutBoundEMail("To: mailbot@sea.example\nSubject: retrieve\n\nbody"));
    EXPECT_TRUE(ini.CreateOutBoundEMail("ends in a line feed\n"));
    EXPECT_TRUE(ini.CreateOutBoundEMail(std::string("bytes \xff\0 kept", 13)));
    EXPECT_EQ(ListDir(Spool("OutBox")),
              (std::vector<std::string>{"650000006B0094C80000SM.Mail", "650000006B0094C80001SM.Mail",
                                        "650000006B0094C80002SM.Mail"}));
    EXPECT_EQ(ReadFileBytes(stem + "0000SM.Mail"), "To: mailbot@sea.example\nSubject: retrieve\n\nbody\n");
    EXPECT_EQ(ReadFileBytes(stem + "0001SM.Mail"), "ends in a line feed\n\n");
    EXPECT_EQ(ReadFileBytes(stem + "0002SM.Mail"), std::string("bytes \xff\0 kept\n", 14));
    EXPECT_EQ(Mode(stem + "0000SM.Mail"), 0600u);
    EXPECT_TRUE(app_.Messages().empty());
}

TEST_F(IniTest, OutboundMailNeverReplacesAQueuedMail) {
    MakeDirs(Spool("OutBox"));
    CInit::SetClockForTesting(&FixedClock);
    const std::string stem = Spool("OutBox/") + "650000006B0094C8";
    ASSERT_TRUE(WriteFileBytes(stem + "0000SM.Mail", "queued earlier\n"));
    ASSERT_TRUE(WriteFileBytes(stem + "0001SM.Mail", "queued earlier too\n"));
    {
        CInit ini;
        EXPECT_TRUE(ini.CreateOutBoundEMail("first"));
    }
    // A restart in the same second starts the counter at 0 again.
    CInit::ResetMailCounterForTesting();
    {
        CInit ini;
        EXPECT_TRUE(ini.CreateOutBoundEMail("second"));
    }
    EXPECT_EQ(ReadFileBytes(stem + "0000SM.Mail"), "queued earlier\n");
    EXPECT_EQ(ReadFileBytes(stem + "0001SM.Mail"), "queued earlier too\n");
    EXPECT_EQ(ReadFileBytes(stem + "0002SM.Mail"), "first\n");
    EXPECT_EQ(ReadFileBytes(stem + "0003SM.Mail"), "second\n");
}

TEST_F(IniTest, OutboundMailFailsWithoutAQueue) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
    };
    const std::vector<Case> cases = {
        {"queue directory missing", [] {}},
        {"a file where the queue should be", [&] { ASSERT_TRUE(WriteFileBytes(Spool("OutBox"), "")); }},
        {"queue directory not writable",
         [&] {
             if (::geteuid() == 0) // root writes anyway: make it a dangling link instead
                 ASSERT_EQ(::symlink("/nonexistent/orvel-queue", Spool("OutBox").c_str()), 0);
             else {
                 MakeDirs(Spool("OutBox"));
                 ASSERT_EQ(::chmod(Spool("OutBox").c_str(), 0500), 0);
             }
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Spool("OutBox"));
        c.prepare();
        const size_t before = app_.Messages().size();
        {
            CInit ini;
            EXPECT_FALSE(ini.CreateOutBoundEMail("lost?"));
        }
        const auto messages = app_.Messages();
        ASSERT_EQ(messages.size(), before + 1);
        EXPECT_EQ(messages.back(), "Could not create mailfile.");
        std::error_code ec;
        if (std::filesystem::is_directory(Spool("OutBox"), ec)) {
            EXPECT_TRUE(ListDir(Spool("OutBox")).empty());
        }
        // No partial mail and no temporary anywhere in the spool.
        std::vector<std::string> left = ListDir(app_.spoolDir);
        std::erase(left, "OutBox");
        EXPECT_EQ(left, std::vector<std::string>{"Orvel.Ini"});
        ::chmod(Spool("OutBox").c_str(), 0700);
    }
}

// How the check reads configuration text: what is damage, what a damaged
// line costs, what a section or key given twice gives. A file is judged by
// what it is: in a file of one section (the user files) a key before any
// header, or behind a damaged one, is a key of that section; in a file of
// several sections (the settings file, the mail-server ini file) it is not
// used, since it could belong to any section, and the keys the damage took
// are named for the user to enter again.
TEST_F(IniTest, ConfigTextCheckTable) {
    using State = ConfigTextRead::State;
    // No settings and no users file: the program knows no user, and a
    // damaged line of the passwords file is named by its number.
    ::unlink(CRegistryBase::LocalFilePath().c_str());
    const std::string nul("\0", 1);
    const std::string bom = "\xEF\xBB\xBF";
    const std::string notALine = "is neither a [section] line, a key=value line, a comment nor blank";
    const ConfigFileKind several;
    const ConfigFileKind settings = SettingsFileKind();
    const ConfigFileKind anotherProgramsFile{nullptr, nullptr, true, true};
    struct Case {
        const char* what;
        const ConfigFileKind& kind;
        std::string bytes;
        State state;
        std::string usable;
        std::string problem;
        std::string duplicate;
        std::string lost; // what the warning says the damage took
    };
    const std::vector<Case> cases = {
        {"empty", several, "", State::Sound, "", "", "", ""},
        {"a byte-order mark before the first line", settings, bom + "[Gateway]\nusername=anna\n", State::Sound,
         "[Gateway]\nusername=anna\n", "", "", ""},
        {"CR LF line ends after a byte-order mark", kPasswordsFileKind, bom + "[Passwords]\r\nalice=a\r\n",
         State::Sound, "[Passwords]\r\nalice=a\r\n", "", "", ""},
        {"a byte-order mark in a damaged file", kPasswordsFileKind, bom + "[Passwords]\nalice=a\nbob pw2\n",
         State::Damaged, "[Passwords]\nalice=a\n", "line 3 " + notALine, "", "[Passwords] the key on line 3: not read."},
        {"a user line without \"=\"", kPasswordsFileKind,
         "[Passwords]\nPostmaster=pm\nalice=a\nbob pw2\ncarol=c\nanna=d\n", State::Damaged,
         "[Passwords]\nPostmaster=pm\nalice=a\ncarol=c\nanna=d\n", "line 4 " + notALine, "",
         "[Passwords] the key on line 4: not read."},
        {"a NUL byte in a user's line", kPasswordsFileKind, "[Passwords]\nalice=a\nbob=p" + nul + "w\ncarol=c\n",
         State::Damaged, "[Passwords]\nalice=a\ncarol=c\n", "line 3 holds a NUL byte", "",
         "[Passwords] the key on line 3: not read."},
        {"a line of NUL bytes between two users", kPasswordsFileKind,
         "[Passwords]\nalice=a\n" + std::string(16, '\0') + "\ncarol=c\n", State::Damaged,
         "[Passwords]\nalice=a\ncarol=c\n", "line 3 holds a NUL byte", "", ""},
        {"every damaged line counted", kPasswordsFileKind, "[Passwords]\na" + nul + "=1\nb=2\nc c\nd=4\n\x01\n",
         State::Damaged, "[Passwords]\nb=2\nd=4\n", "line 2 holds a NUL byte, and 2 more lines cannot be read", "",
         "[Passwords] the key on line 2, the key on line 4: not read."},
        {"one more damaged line", kPasswordsFileKind,
         "[Passwords]\nb=2\nc c\n" + std::string(kLongestConfigLine + 1, 'x') + "\n", State::Damaged,
         "[Passwords]\nb=2\n", "line 3 " + notALine + ", and 1 more line cannot be read", "",
         "[Passwords] the key on line 3, the key on line 4: not read."},
        // A file of one section: keys outside a sound header are its keys.
        {"a file of one section without its header", kPasswordsFileKind, "Postmaster=pm\nalice=a\nbob=b\n",
         State::Damaged, "[Passwords]\nPostmaster=pm\nalice=a\nbob=b\n",
         "line 1 gives a key before any [section] line, taken for one of [Passwords]", "", ""},
        {"a header that lost its bracket", kPasswordsFileKind, "[Passwords\nalice=a\nbob=b\n", State::Damaged,
         "[Passwords]\nalice=a\nbob=b\n", "line 1 " + notALine, "", ""},
        {"a damaged header in a file of one section", kPasswordsFileKind,
         "[Passwords]\nalice=a\n[Pass" + nul + "words]\nc=c\n[Other]\nx=1\n", State::Damaged,
         "[Passwords]\nalice=a\nc=c\nx=1\n", "line 3 holds a NUL byte, and 1 more line cannot be read", "", ""},
        // A header naming another section is that header damaged, said
        // with its name as the file gives it.
        {"a header that names another section", kPasswordsFileKind, "[Password]\nalice=a\nbob=b\n", State::Damaged,
         "[Passwords]\nalice=a\nbob=b\n",
         "line 1 names another section where this file holds [Passwords] alone: its keys are read as keys of "
         "[Passwords]",
         "", ""},
        {"a header with a blank inside its brackets", kPasswordsFileKind, "[Passwords ]\nalice=a\n", State::Damaged,
         "[Passwords]\nalice=a\n",
         "line 1 names another section where this file holds [Passwords] alone: its keys are read as keys of "
         "[Passwords]",
         "", ""},
        {"a header naming another section behind the file's own", kUsersFileKind,
         "[User]\nCount=2\n[ User]\nUser0=a\n[User]\nUser1=b\n", State::Damaged,
         "[User]\nCount=2\nUser0=a\nUser1=b\n",
         "line 3 names the section [ User] where this file holds [User] alone: its keys are read as keys of [User]",
         "[User] on lines 1 and 5, read as one section", ""},
        {"a header naming another section, with control characters", kAliasFileKind,
         "[Al\x1bias]\npostmaster=Postmaster\n", State::Damaged, "[Alias]\npostmaster=Postmaster\n",
         "line 1 names the section [Al\\x1Bias] where this file holds [Alias] alone: its keys are read as keys of "
         "[Alias]",
         "", ""},
        // Names taken from the file are shown escaped.
        {"a section given twice, its name with a control character", several,
         "[A\x1b]\nx=1\n[a\x1b]\nx\x7f=2\nx\x7f=3\n", State::Sound, "[A\x1b]\nx=1\nx\x7f=3\n", "",
         "[A\\x1B] on lines 1 and 3, read as one section; [A\\x1B] x\\x7F on lines 4 and 5, of which line 5 is used",
         ""},
        {"a key lost in a section whose name has a control character", several, "[S\x1b]\nk=v" + nul + "\n",
         State::Damaged, "[S\x1b]\n", "line 2 holds a NUL byte", "", "[S\\x1B] k: not read; its default stands in."},
        // Editors put a mark before the text, never inside it.
        {"a line that begins with a byte-order mark", settings,
         "[Gateway]\nusername=anna\n" + bom + "password=secret1\n", State::Damaged, "[Gateway]\nusername=anna\n",
         "line 3 begins with a byte-order mark", "", "[Gateway] password: not read; its default stands in."},
        {"a section given twice in a file of one section", kPasswordsFileKind,
         "[Passwords]\nalice=a\nbob=b\n[Passwords]\ncarol=c\n", State::Sound,
         "[Passwords]\nalice=a\nbob=b\ncarol=c\n", "", "[Passwords] on lines 1 and 4, read as one section", ""},
        // A file of several sections: keys outside a sound header are not used.
        {"a damaged header among several sections", settings,
         "[Gateway]\nusername=anna\n[Sa" + nul + "t]\nrelayflag=1\n[Mail]\npop3port=1100\n", State::Damaged,
         "[Gateway]\nusername=anna\n[Mail]\npop3port=1100\n", "line 3 holds a NUL byte", "",
         "[Sat] relayflag: not read; its default stands in."},
        {"a damaged header behind the only other section", settings,
         "[Gateway]\nusername=anna\npassword=secret1\n[Conn" + nul + "ection]\nusername=dun\npassword=dunpw9\n",
         State::Damaged, "[Gateway]\nusername=anna\npassword=secret1\n", "line 4 holds a NUL byte", "",
         "[Connection] username, password: not read; their defaults stand in."},
        {"a header that lost its bracket among several sections", settings,
         "[Gateway]\nusername=anna\n[Mail\npop3port=1110\nsmtpport=2525\n", State::Damaged,
         "[Gateway]\nusername=anna\n", "line 3 " + notALine, "",
         "[Mail] pop3port, smtpport: not read; their defaults stand in."},
        {"keys before any header in a file another program keeps", anotherProgramsFile,
         "x=1\n  x\t= 2\n[A]\ny=1\n", State::Sound, "x= 2\n[A]\ny=1\n", "", "x on lines 1 and 2, of which line 2 is used",
         ""},
        {"keys before any header", settings, "username=anna\npassword=secret1\n[Mail]\npop3port=1110\n",
         State::Damaged, "[Mail]\npop3port=1110\n",
         "line 1 gives a key before any [section] line, and 1 more line cannot be read", "",
         "username, password before any [section] line: not read; their defaults stand in."},
        {"a key line that lost its \"=\"", settings, "[Gateway]\nusername=anna\npassword secret1\nrealname=A\n",
         State::Damaged, "[Gateway]\nusername=anna\nrealname=A\n", "line 3 " + notALine, "",
         "[Gateway] password: not read; its default stands in."},
        {"a line of words", settings, "[Mail]\npop3port=1110\nthese are some words\nsmtpport=2525\n",
         State::Damaged, "[Mail]\npop3port=1110\nsmtpport=2525\n", "line 3 " + notALine, "", ""},
        {"a run of NUL bytes in a section", settings, "[Mail]\npop3port=1110\n" + std::string(8, '\0') +
         "\nsmtpport=2525\n[Sat]\nrelayflag=1\n", State::Damaged, "[Mail]\npop3port=1110\n[Sat]\nrelayflag=1\n",
         "line 3 holds a NUL byte", "", "smtpport under a damaged [section] line: not read; its default stands in."},
        {"a header behind unreadable bytes", several, "[Gateway]\na=1\n" + nul + "\x01 [Sat]\nflag=1\n[Mail]\nx=1\n",
         State::Damaged, "[Gateway]\na=1\n[Mail]\nx=1\n", "line 3 holds a NUL byte", "",
         "[Sat] flag: not read; its default stands in."},
        {"a header with text after it", several, "[Gateway]\na=1\n[Sat] junk\nflag=1\n[Mail]\nx=1\n",
         State::Damaged, "[Gateway]\na=1\n[Mail]\nx=1\n", "line 3 " + notALine, "",
         "[Sat] flag: not read; its default stands in."},
        {"readable garbage among several sections", several, "[Gateway]\na=1\n\x01\x02junk\nname=Anna\n[Sat]\nb=1\n",
         State::Damaged, "[Gateway]\na=1\nname=Anna\n[Sat]\nb=1\n", "line 3 " + notALine, "", ""},
        {"a header that names no section", several, "[A]\nx=1\n[..]\ny=1\n[/]\nz=1\n[B]\nw=1\n", State::Damaged,
         "[A]\nx=1\n[B]\nw=1\n", "line 3 " + notALine + ", and 1 more line cannot be read", "",
         "y, z under a damaged [section] line: not read; their defaults stand in."},
        // Given more than once: read as one, with the last value at the first place.
        {"a key given twice, in two cases", kPasswordsFileKind, "[Passwords]\nalice=a\nbob=b\nALICE = c\n",
         State::Sound, "[Passwords]\nalice= c\nbob=b\n", "",
         "[Passwords] alice on lines 2 and 4, of which line 4 is used", ""},
        {"keys given again and again", kPasswordsFileKind, "[Passwords]\nalice=a\nbob=b\nalice=c\nbob=d\nalice=e\n",
         State::Sound, "[Passwords]\nalice=e\nbob=d\n", "",
         "[Passwords] alice on lines 2, 4 and 6, of which line 6 is used; 1 more key is given more than "
         "once, each taking the value of its last line",
         ""},
        {"one name in two sections", several, "[A]\nx=1\n[B]\nx=2\n", State::Sound, "[A]\nx=1\n[B]\nx=2\n", "", "",
         ""},
        {"a section given twice", several, "[A]\nx=1\n[B]\ny=1\n[a]\nx=2\n", State::Sound, "[A]\nx=2\n[B]\ny=1\n",
         "", "[A] on lines 1 and 5, read as one section; [A] x on lines 2 and 6, of which line 6 is used", ""},
        {"one section under names the toolkit takes for one", several, "[Mail]\na=1\n[/mail/.]\nb=2\n[X/../Mail]\nc=3\n",
         State::Sound, "[Mail]\na=1\nb=2\nc=3\n", "", "[Mail] on lines 1, 3 and 5, read as one section", ""},
        {"a key given twice in a damaged file", kPasswordsFileKind, "[Passwords]\n" + nul + "\nalice=a\nalice=b\n",
         State::Damaged, "[Passwords]\nalice=b\n", "line 2 holds a NUL byte",
         "[Passwords] alice on lines 3 and 4, of which line 4 is used", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(Spool("check.ini"), c.bytes));
        const ConfigTextRead read = ReadConfigText(Spool("check.ini"), c.kind);
        EXPECT_EQ(read.state, c.state);
        EXPECT_EQ(read.bytes, c.bytes);
        EXPECT_EQ(read.usable, c.usable);
        EXPECT_EQ(read.problem, c.problem);
        EXPECT_EQ(read.duplicate, c.duplicate);
        EXPECT_EQ(read.lostText, c.lost);
        EXPECT_EQ(read.joined, !c.duplicate.empty());
        // What the toolkit is given reads back as it is: sound, each section and key once.
        const ConfigTextRead again = ReadConfigText(Spool("check.ini"), c.kind);
        ASSERT_TRUE(WriteFileBytes(Spool("check.ini"), read.usable));
        const ConfigTextRead usable = ReadConfigText(Spool("check.ini"), c.kind);
        EXPECT_EQ(usable.state, State::Sound);
        EXPECT_EQ(usable.usable, read.usable);
        EXPECT_EQ(usable.duplicate, "");
    }
}

// The passwords file holds passwords, and a line end that slipped into one
// leaves the rest of it alone on a line, where its first word reads as a
// user. What is said of a damaged line names it by its user only where
// that is a user the program knows (the main identity, a name of the users
// file), otherwise by its number; nothing else of the file is shown.
TEST_F(IniTest, ADamagedLineOfThePasswordsFileShowsNoPassword) {
    ASSERT_TRUE(WriteFileBytes(CRegistryBase::LocalFilePath(), "[Gateway]\nusername=anna\nrealname=Anna Berg\n"));
    WriteUsers("[User]\nCount=3\nUser0=Postmaster\nUser1=anna\nUser2=bob\n");
    const std::string nul("\0", 1);
    struct Case {
        const char* what;
        std::string lines; // after "[Passwords]" and Postmaster's line
        std::string lost;  // what the warning says the damage took
        std::string secret;
    };
    const std::vector<Case> cases = {
        {"a line end slipped into the identity's password", "anna=\nTopSecret99\nbob=pw2\n",
         "[Passwords] the key on line 4: not read.", "TopSecret99"},
        {"the rest of a password, with blanks", "bob=Top\nSecret 99 more\n", "[Passwords] the key on line 4: not read.",
         "Secret"},
        {"the identity's line without \"=\"", "anna secret1\n", "[Passwords] anna: not read.", "secret1"},
        {"a user of the users file, in capitals", "BOB bobpw2\n", "[Passwords] BOB: not read.", "pw2"},
        {"a NUL byte in a known user's password", "bob=xyz" + nul + "zy9\n", "[Passwords] bob: not read.", "xyz"},
        {"a NUL byte in the line of a user nobody knows", "carl=xyz" + nul + "zy9\n",
         "[Passwords] the key on line 3: not read.", "carl"},
        {"a known user, then a word alone", "anna secret1\nTopSecret99\n",
         "[Passwords] anna, the key on line 4: not read.", "TopSecret99"},
        {"a password alone on a line that reads as a header", "anna=\n[Secret77]\nbob=pw2\n", "", "Secret77"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveDamagedCopies();
        WritePasswords("[Passwords]\nPostmaster=pm\n" + c.lines);
        const ConfigTextRead read = ReadConfigText(Spool("passwd.ini"), kPasswordsFileKind);
        ASSERT_EQ(read.state, ConfigTextRead::State::Damaged);
        EXPECT_EQ(read.lostText, c.lost);
        // What the program says when it reads the file.
        RecordingLog log;
        CInit().GetUserNames();
        ASSERT_FALSE(log.Lines().empty());
        EXPECT_TRUE(log.Mentions(Spool("passwd.ini") + " is damaged (" + read.problem + ")"));
        if (!c.lost.empty()) {
            EXPECT_TRUE(log.Mentions(c.lost));
        }
        for (const std::string& line : log.Lines())
            EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
    }
}

// What the toolkit makes of the text the check gives it: never an assertion
// (a section given twice made it assert, and its box ended the program),
// never a warning of its own about the copy in memory, and the values the
// check promised.
TEST_F(IniTest, NoFileContentLeadsTheToolkitToAnAssertion) {
    static std::atomic<int> assertions{0};
    const wxAssertHandler_t previous = wxSetAssertHandler(
        [](const wxString&, int, const wxString&, const wxString&, const wxString&) { ++assertions; });
    const std::string nul("\0", 1);
    struct Case {
        const char* what;
        std::string bytes;
        std::vector<std::pair<std::string, std::string>> reads; // key path, value
    };
    const std::vector<Case> cases = {
        {"a section given twice", "[Passwords]\nalice=a\n[Passwords]\nbob=b\n", {{"/Passwords/alice", "a"}, {"/Passwords/bob", "b"}}},
        {"a section given twice, a key in both parts", "[Mail]\nx=1\n[B]\n[mail]\nX=2\n", {{"/Mail/x", "2"}}},
        // The toolkit keeps a "." part in front of the part after it.
        {"a section under names the toolkit takes for one", "[A/B]\nx=1\n[a//b]\ny=2\n[A/./b]\nz=3\n[A//.B/]\nw=4\n",
         {{"/A/B/x", "1"}, {"/A/B/y", "2"}, {"/A/.b/z", "3"}, {"/A/.b/w", "4"}}},
        {"a key without a name", "[A]\n\\ =1\nb=2\n", {{"/A/b", "2"}}},
        {"a parent section after its child", "[A/B]\nx=1\n[A]\ny=2\n[A/B]\nw=3\n", {{"/A/B/w", "3"}, {"/A/y", "2"}}},
        {"headers that climb above the top", "[..]\nx=1\n[A/../..]\ny=2\n[A]\nz=3\n", {{"/A/z", "3"}}},
        {"a key under escapes the toolkit takes away", "[A]\na\\b=1\nab=2\n", {{"/A/ab", "2"}}},
        {"a damaged header twice", "[Pass" + nul + "words]\na=1\n[Pass" + nul + "words]\nb=2\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(Spool("check.ini"), c.bytes));
        RecordingLog log;
        CIniBase file(Spool("check.ini"), ConfigFileKind());
        for (const auto& [path, value] : c.reads) {
            wxString read;
            EXPECT_TRUE(file.Read(FromBytes(path), &read)) << path;
            EXPECT_EQ(ToBytes(read), value) << path;
        }
        EXPECT_FALSE(log.Mentions("/proc/self/fd/"));
        EXPECT_FALSE(log.Mentions("found at line"));
    }
    wxSetAssertHandler(previous);
    EXPECT_EQ(assertions.load(), 0);
}

// The provisioning that every start runs meets user files that a power loss
// or a disk fault left damaged. The toolkit would have read such a file cut
// short at a NUL byte, or carried garbage along with a new section behind
// it; here the damaged bytes are kept aside once, the warning names the
// copy, and the file is then written from what could be read plus the
// change, so the main identity is provisioned as for a sound file and the
// file reads as text from then on. A file whose bytes cannot be kept aside
// is not written over, and the log says why.
TEST_F(IniTest, StartUpKeepsADamagedUserFileAsideAndProvisionsFromWhatCouldBeRead) {
    const std::string ini = "[All]\nUsers=users.ini\nDomain0=sea.example\n[POP3]\nPasswords=passwd.ini\n";
    // anna is provisioned again: her entry is removed and added at the end.
    const std::string passwords = "[Passwords]\nPostmaster=pm\nali=pw1\nbob=pw2\nanna=old\n";
    const std::string users = "[User]\nCount=4\nUser0=Postmaster\nUser1=ali\nUser2=bob\nUser3=anna\n";
    using Names = std::vector<std::string>;
    using Reads = std::vector<std::pair<std::string, std::string>>; // user, password read after
    // Kept: the damaged bytes are kept aside and said so; Blocked: they
    // cannot be; None: no copy can be made of what is no file; Sound: not
    // damaged, nothing kept or said; Empty: no bytes to keep, said empty.
    enum class Copy { Kept, Blocked, None, Sound, Empty };
    struct Case {
        const char* what;
        std::string file;  // made damaged
        std::string bytes; // its bytes (Copy::None: a FIFO in its place)
        Copy copy;
        Names listed;      // the users file's list after the start
        Reads reads;
    };
    const std::string nul("\0", 1);
    const Names all = {"Postmaster", "ali", "bob", "anna"};
    const std::vector<Case> cases = {
        {"a NUL byte inside one line of the passwords file", "passwd.ini",
         "[Passwords]\nPostmaster=pm\nali=pw" + nul + "1\nanna=old\nbob=pw2\n", Copy::Kept,
         {"Postmaster", "bob", "anna"},
         {{"Postmaster", "pm"}, {"ali", kIniNotFound}, {"anna", "secret"}, {"bob", "pw2"}}},
        {"garbage in the passwords file", "passwd.ini",
         "\x1f\x8b\x08" + nul + "\xd3\x01garbage\rmore\x7f\xff[Pass", Copy::Kept, {"anna"},
         {{"anna", "secret"}, {"bob", kIniNotFound}}},
        // A key before any header is a user all the same: the file holds
        // one section by nature.
        {"garbage without a NUL byte", "passwd.ini", "\x7f" "ELF\x02\x01\x01 binary\nPostmaster=pm\n", Copy::Kept,
         {"Postmaster", "anna"}, {{"Postmaster", "pm"}, {"anna", "secret"}}},
        {"a NUL byte in a section's header", "passwd.ini",
         "[Passwords]\nPostmaster=pm\n[Gue" + nul + "sts]\nali=pw1\n[Other]\nx=1\n", Copy::Kept,
         {"Postmaster", "ali", "x", "anna"}, {{"Postmaster", "pm"}, {"ali", "pw1"}, {"x", "1"}, {"anna", "secret"}}},
        // A header naming another section in a file of one section: its
        // users are the file's, kept, and written back under its header.
        {"a passwords file whose header names [Password]", "passwd.ini",
         "[Password]\nPostmaster=pm\nali=pw1\nbob=pw2\nanna=old\n", Copy::Kept, all,
         {{"ali", "pw1"}, {"bob", "pw2"}, {"anna", "secret"}}},
        {"a passwords file whose header names [Passwords ]", "passwd.ini",
         "[Passwords ]\nPostmaster=pm\nali=pw1\nbob=pw2\nanna=old\n", Copy::Kept, all,
         {{"ali", "pw1"}, {"bob", "pw2"}, {"anna", "secret"}}},
        {"a passwords file whose header names [ Passwords]", "passwd.ini",
         "[ Passwords]\nPostmaster=pm\nali=pw1\nbob=pw2\nanna=old\n", Copy::Kept, all,
         {{"ali", "pw1"}, {"bob", "pw2"}, {"anna", "secret"}}},
        {"a users file whose header names [Users]", "users.ini",
         "[Users]\nCount=4\nUser0=Postmaster\nUser1=ali\nUser2=bob\nUser3=anna\n", Copy::Kept, all,
         {{"ali", "pw1"}, {"bob", "pw2"}, {"anna", "secret"}}},
        {"the passwords file's header lost its bracket", "passwd.ini",
         "[Passwords\nPostmaster=pm\nali=pw1\nbob=pw2\nanna=old\n", Copy::Kept, all,
         {{"ali", "pw1"}, {"bob", "pw2"}, {"anna", "secret"}}},
        {"the passwords file's header deleted", "passwd.ini", "Postmaster=pm\nali=pw1\nbob=pw2\nanna=old\n",
         Copy::Kept, all, {{"ali", "pw1"}, {"bob", "pw2"}, {"anna", "secret"}}},
        {"an overlong line in the passwords file", "passwd.ini",
         "[Passwords]\nPostmaster=pm\nali=" + std::string(kLongestConfigLine, 'x') + "\nanna=old\nbob=pw2\n",
         Copy::Kept, {"Postmaster", "bob", "anna"}, {{"ali", kIniNotFound}, {"anna", "secret"}, {"bob", "pw2"}}},
        {"a FIFO for the passwords file", "passwd.ini", "", Copy::None, all, {{"anna", kIniNotFound}}},
        {"garbage in the users file", "users.ini", "\xff\xfe" + nul + "U" + nul + "s\r\n", Copy::Kept, all,
         {{"anna", "secret"}}},
        {"a NUL byte in the mail-server ini file", "Orvel.Ini",
         "[All]\nUsers=users.ini\nDomain0=sea.exa" + nul + "mple\n[POP3]\nPasswords=passwd.ini\n", Copy::Kept, all,
         {{"bob", "pw2"}, {"anna", "secret"}}},
        {"a damaged passwords file whose bytes cannot be kept aside", "passwd.ini",
         "[Passwords]\nPostmaster=pm\nali=pw" + nul + "1\nanna=old\n", Copy::Blocked, all,
         {{"Postmaster", "pm"}, {"ali", kIniNotFound}, {"anna", "old"}}},
        // A damaged user line costs only itself: the users after it stay.
        {"a user line without \"=\"", "passwd.ini",
         "[Passwords]\nPostmaster=pm\nalice=pw1\nbob pw2\ncarol=pw3\nanna=old\n", Copy::Kept,
         {"Postmaster", "alice", "carol", "anna"},
         {{"alice", "pw1"}, {"bob", kIniNotFound}, {"carol", "pw3"}, {"anna", "secret"}}},
        {"a run of NUL bytes on a line of its own", "passwd.ini",
         "[Passwords]\nPostmaster=pm\nalice=pw1\nbob=pw2\n" + std::string(32, '\0') + "\ncarol=pw3\nanna=o\n",
         Copy::Kept, {"Postmaster", "alice", "bob", "carol", "anna"},
         {{"alice", "pw1"}, {"bob", "pw2"}, {"carol", "pw3"}, {"anna", "secret"}}},
        {"a byte-order mark before the passwords file", "passwd.ini", "\xEF\xBB\xBF" + passwords, Copy::Sound,
         all, {{"Postmaster", "pm"}, {"ali", "pw1"}, {"anna", "secret"}}},
        {"a byte-order mark and CR LF line ends in the passwords file", "passwd.ini",
         "\xEF\xBB\xBF[Passwords]\r\nPostmaster=pm\r\nali=pw1\r\nbob=pw2\r\nanna=old\r\n", Copy::Sound, all,
         {{"Postmaster", "pm"}, {"bob", "pw2"}, {"anna", "secret"}}},
        {"a byte-order mark before the users file", "users.ini", "\xEF\xBB\xBF" + users, Copy::Sound, all,
         {{"anna", "secret"}}},
        {"a byte-order mark before the mail-server ini file", "Orvel.Ini", "\xEF\xBB\xBF" + ini, Copy::Sound,
         all, {{"bob", "pw2"}, {"anna", "secret"}}},
        // Deleted and added again: the file the start wrote empty itself is
        // no loss.
        {"the main identity alone in the passwords file", "passwd.ini", "[Passwords]\nanna=old\n",
         Copy::Sound, {"anna"}, {{"anna", "secret"}}},
        {"an empty passwords file", "passwd.ini", "", Copy::Empty, {"anna"},
         {{"Postmaster", kIniNotFound}, {"anna", "secret"}}},
        {"an empty users file", "users.ini", "", Copy::Empty, all, {{"anna", "secret"}}},
        {"an empty mail-server ini file", "Orvel.Ini", "", Copy::Empty, all,
         {{"bob", "pw2"}, {"anna", "secret"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : ListDir(app_.spoolDir))
            std::filesystem::remove_all(Spool(name));
        WriteIni(ini);
        WritePasswords(passwords);
        WriteUsers(users);
        std::filesystem::remove(Spool(c.file));
        if (c.copy == Copy::None) {
            ASSERT_EQ(::mkfifo(Spool(c.file).c_str(), 0600), 0);
        } else {
            ASSERT_TRUE(WriteFileBytes(Spool(c.file), c.bytes));
        }
        // Every name a copy could take is another file's already.
        std::vector<std::string> blocking;
        if (c.copy == Copy::Blocked) {
            blocking = TakeEveryDamagedCopyName(Spool(c.file), c.bytes);
            ASSERT_FALSE(blocking.empty());
        }
        RecordingLog log;

        ProvisionMailServer("new.example", false, "anna", "secret");

        std::vector<std::string> kept;
        for (const std::string& name : ListDir(app_.spoolDir))
            if (name.rfind(c.file + ".damaged-", 0) == 0 &&
                std::find(blocking.begin(), blocking.end(), Spool(name)) == blocking.end())
                kept.push_back(Spool(name));
        switch (c.copy) {
        case Copy::Kept: {
            ASSERT_EQ(kept.size(), 1u);
            EXPECT_EQ(ReadFileBytes(kept[0]), c.bytes);
            EXPECT_EQ(Mode(kept[0]), 0600u);
            EXPECT_TRUE(log.Mentions(Spool(c.file) + " is damaged")) << c.file;
            EXPECT_TRUE(log.Mentions("kept as " + kept[0] + ". What could be read of it is used, and is written "
                                     "back to it at the next change."));
            // Written from what could be read: it reads as text again.
            EXPECT_EQ(ReadConfigText(Spool(c.file), SpoolFileKind(c.file)).state, ConfigTextRead::State::Sound);
            break;
        }
        case Copy::Blocked:
            EXPECT_TRUE(kept.empty());
            EXPECT_EQ(ReadFileBytes(Spool(c.file)), c.bytes);
            EXPECT_TRUE(log.Mentions("Changed settings are not written to " + Spool(c.file) +
                                     ": it is damaged (line 3 holds a NUL byte) and its bytes could not be kept "
                                     "aside (File exists), so they stay in it as they were."));
            EXPECT_EQ(ConfigWriteRefusal(Spool(c.file)),
                      "it is damaged (line 3 holds a NUL byte) and its bytes could not be kept aside (File "
                      "exists), so they stay in it as they were");
            break;
        case Copy::None:
            EXPECT_TRUE(std::filesystem::is_fifo(Spool(c.file)));
            EXPECT_TRUE(kept.empty());
            EXPECT_TRUE(log.Mentions("Cannot read " + Spool(c.file) +
                                     " to store changed settings: it is not a regular file"));
            break;
        case Copy::Sound:
        case Copy::Empty: {
            EXPECT_TRUE(kept.empty());
            EXPECT_FALSE(log.Mentions("damaged"));
            const std::vector<std::string> lines = log.Lines();
            EXPECT_EQ(std::count(lines.begin(), lines.end(), EmptyFileWarning(Spool(c.file))),
                      c.copy == Copy::Empty ? 1 : 0);
            if (c.copy == Copy::Sound) {
                EXPECT_FALSE(log.Mentions(" is empty:"));
            }
            EXPECT_EQ(ReadConfigText(Spool(c.file), SpoolFileKind(c.file)).state, ConfigTextRead::State::Sound);
            break;
        }
        }
        if (c.file == "Orvel.Ini") {
            CInit written;
            EXPECT_EQ(written.GetDomain(), "new.example");
            EXPECT_EQ(written.GetUsersFile(), Spool("users.ini"));
        }
        CInit init;
        Names listed;
        {
            CIniBase file(init.GetUsersFile(), kUsersFileKind);
            const int count = file.ovGetPrivateProfileInt("User", "Count", -1);
            for (int i = 0; i < count; ++i) {
                std::string name;
                file.ovGetPrivateProfileString("User", "User" + std::to_string(i), kIniNotFound, name);
                listed.push_back(name);
            }
        }
        EXPECT_EQ(listed, c.listed);
        for (const auto& [user, password] : c.reads)
            EXPECT_EQ(init.GetPassword(user), password) << user;
        // A list that was not read whole still never counts as the whole
        // user list; one written again from what could be read does.
        std::vector<std::string> names;
        EXPECT_EQ(init.ReadUserNames(names), c.copy != Copy::None && c.copy != Copy::Blocked);

        // The next start finds sound files: nothing more is said or kept.
        if (c.copy == Copy::Kept) {
            RecordingLog next;
            ProvisionMailServer("new.example", false, "anna", "secret");
            EXPECT_FALSE(next.Mentions("is damaged"));
            std::vector<std::string> copies;
            for (const std::string& name : ListDir(app_.spoolDir))
                if (name.find(".damaged-") != std::string::npos)
                    copies.push_back(name);
            EXPECT_EQ(copies.size(), 1u);
        }
    }
}

// The start-up provisioning reads the main identity from the settings file
// and writes it into the passwords file, which may well be sound while the
// settings file is not. What damage left in the settings file is never
// written over the passwords file's entry: neither at the start that finds
// the damage nor at a later one, when a write of the settings has taken
// the damaged line away, until the user enters the password again. A
// password the settings file gives soundly is written; an empty one (as
// versions before stored at every start) never replaces the entry.
TEST_F(IniTest, StartUpNeverWritesWhatDamageToTheSettingsLeftIntoThePasswordsFile) {
    const std::string settingsFile = CRegistryBase::LocalFilePath();
    const std::string passwords = "[Passwords]\nPostmaster=pm\nanna=secret1\nbob=pw2\n";
    const std::string users = "[User]\nCount=3\nUser0=Postmaster\nUser1=anna\nUser2=bob\n";
    const std::string nul("\0", 1);
    struct Case {
        const char* what;
        std::string settings;
        bool written;     // anna's entry is written again: removed, and added at the end
        std::string said; // a line the first start says, or ""
    };
    const std::string rewritten = "[Passwords]\nPostmaster=pm\nbob=pw2\nanna=";
    const std::string relisted = "[User]\nCount=3\nUser0=Postmaster\nUser1=bob\nUser2=anna\n";
    const std::string gateway = "[Gateway]\nrealname=Anna Berg\ngateway=gw.sea.example\n";
    const std::vector<Case> cases = {
        {"the password's line lost its \"=\"", gateway + "username=anna\npassword secret1\n", false,
         "[Gateway] password: not read; its default stands in."},
        // The start derives the gateway host and stores [Gateway]: not with
        // the password's default.
        {"the password's line lost its \"=\", and no gateway host given", "[Gateway]\nusername=anna\npassword secret1\n",
         false, "[Gateway] password: not read; its default stands in."},
        // Both lost: the first start derives no host over the lost one, its
        // write leaves both lines out, and the next start derives the host
        // and stores it, and nothing but it.
        {"the password's and the gateway host's lines lost their \"=\"",
         "[Gateway]\nrealname=Anna Berg\nusername=anna\npassword secret1\ngateway gw.sea.example\n", false,
         "[Gateway] password, gateway: not read; their defaults stand in."},
        {"a line of NUL bytes between the user name and the password",
         "[Gateway]\nrealname=Anna Berg\nusername=anna\n" + std::string(24, '\0') +
             "\npassword=secret1\ngateway=gw.sea.example\n",
         false, "password, gateway under a damaged [section] line: not read; their defaults stand in."},
        {"no password and no gateway host given", "[Gateway]\nrealname=Anna Berg\nusername=anna\n", false, ""},
        {"a NUL byte in the password's line", gateway + "username=anna\npassword=sec" + nul + "ret1\n", false,
         "[Gateway] password: not read; its default stands in."},
        {"the user name's line lost its \"=\"", gateway + "username anna\npassword=other9\n", false,
         "[Gateway] username: not read; its default stands in."},
        {"the [Gateway] header deleted", "username=anna\npassword=other9\nrealname=Anna Berg\n", false,
         "username, password, realname before any [section] line: not read; their defaults stand in."},
        // The dial-up account of [Connection] shares the key names: it is
        // never taken for the gateway identity's.
        {"the [Connection] header damaged",
         "[Gateway]\nusername=anna\npassword=secret1\n[Conn" + nul + "ection]\nusername=dun\npassword=dunpw9\n",
         true, "[Connection] username, password: not read; their defaults stand in."},
        {"a password given soundly", gateway + "username=anna\npassword=secret1\n", true, ""},
        {"an empty password given soundly", gateway + "username=anna\npassword=\n", false, ""},
        {"no password given", gateway + "username=anna\n", false, ""},
        {"a user name with a blank after it", gateway + "username=anna \npassword=secret1\n", false,
         "The settings give the main identity \"anna \" ([Gateway] username), which the passwords file cannot "
         "hold as a user"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveDamagedCopies();
        WritePasswords(passwords);
        WriteUsers(users);
        ASSERT_TRUE(WriteFileBytes(settingsFile, c.settings));
        // The start, then ones that follow a write of the settings (the
        // session stores a checksum), which leaves out the damaged lines.
        for (const int start : {1, 2, 3}) {
            SCOPED_TRACE(start);
            RecordingLog log;
            {
                CRegistry settings;
                ProvisionMailServer(settings.domain, settings.relayflag, settings.GetMainIdentity());
            }
            if (c.written) {
                CRegistry settings;
                EXPECT_EQ(ReadFileBytes(Spool("passwd.ini")), rewritten + settings.password + "\n");
                EXPECT_EQ(ReadFileBytes(Spool("users.ini")), relisted);
            } else {
                EXPECT_EQ(ReadFileBytes(Spool("passwd.ini")), passwords);
                EXPECT_EQ(ReadFileBytes(Spool("users.ini")), users);
            }
            EXPECT_FALSE(log.Mentions("Changed settings are not written"));
            if (start == 1 && !c.said.empty()) {
                EXPECT_TRUE(log.Mentions(c.said)) << (log.Lines().empty() ? "" : log.Lines().front());
            }
            CRegistryBase session;
            session.ovWriteProfileInt("xack", "sum", 7u);
        }
        EXPECT_EQ(ReadConfigText(settingsFile, SettingsFileKind()).state, ConfigTextRead::State::Sound);
        // Entered again on the Gateway page, the identity is written.
        {
            CRegistry dialog;
            dialog.username = "anna";
            dialog.password = "entered5";
            dialog.WriteGatewayInfo();
        }
        CRegistry settings;
        ProvisionMailServer(settings.domain, settings.relayflag, settings.GetMainIdentity());
        CInit init;
        EXPECT_EQ(init.GetPassword("anna"), "entered5");
    }
}

// Without a password from the settings, start-up adds the identity with an
// empty one only where the passwords file has no entry for it: never over
// an entry it cannot read, never over one whose value happens to be the
// lookup's not-found text. And damage to the read-only global settings file
// takes nothing from what the user's own file gives.
TEST_F(IniTest, StartUpWritesNoEmptyPasswordOverAnEntryItCannotRead) {
    const std::string settingsFile = CRegistryBase::LocalFilePath();
    const std::string globalFile = Spool("global.conf");
    const std::string users = "[User]\nCount=3\nUser0=Postmaster\nUser1=anna\nUser2=bob\n";
    const std::string gateway = "[Gateway]\nrealname=Anna Berg\ngateway=gw.sea.example\nusername=anna\n";
    const std::string nul("\0", 1);
    enum class After { Same, Added, Given };
    struct Case {
        const char* what;
        std::string passwords;
        std::string settings;
        std::string global;
        After after;      // Same: both user files as they were; Added: anna= added; Given: anna=given7
        std::string said; // a line the first start says, or ""
        // At the starts after a write of the settings, which leaves out
        // their damaged lines: a password key no longer there is one the
        // settings do not give.
        After later = after;
    };
    const std::vector<Case> cases = {
        {"a password that reads as the not-found text", "[Passwords]\nPostmaster=pm\nanna=...\nbob=pw2\n", gateway,
         "", After::Same, ""},
        {"the identity's line lost its \"=\"", "[Passwords]\nPostmaster=pm\nanna secret1\nbob=pw2\n", gateway, "",
         After::Same, "has no entry for the main identity \"anna\", and a damaged line of it (line 3 is neither"},
        {"a NUL byte in the identity's password", "[Passwords]\nPostmaster=pm\nanna=sec" + nul + "ret1\nbob=pw2\n",
         gateway, "", After::Same, "a damaged line of it (line 3 holds a NUL byte) may have been that entry"},
        {"a line of NUL bytes where the identity's line stood",
         "[Passwords]\nPostmaster=pm\n" + std::string(20, '\0') + "\nbob=pw2\n", gateway, "", After::Same,
         "a damaged line of it (line 3 holds a NUL byte) may have been that entry"},
        // NUL bytes before the name leave no user to tell by.
        {"the identity's line begins with NUL bytes",
         "[Passwords]\nPostmaster=pm\n" + std::string(3, '\0') + "anna=secret1\nbob=pw2\n", gateway, "",
         After::Same, "a damaged line of it (line 3 holds a NUL byte) may have been that entry"},

        // Another user's line damaged: it costs only itself, and a new
        // identity is added as ever.
        {"another user's line damaged", "[Passwords]\nPostmaster=pm\nbob pw2\n", gateway, "", After::Added, ""},
        // The settings lost the password's line, and the identity has no
        // entry: nothing is made up for it.
        {"the settings' password line lost, no entry", "[Passwords]\nPostmaster=pm\nbob=pw2\n",
         gateway + "password secret9\n", "", After::Same, "[Gateway] password: not read; its default stands in.",
         After::Added},
        {"the global file's password line damaged", "[Passwords]\nPostmaster=pm\nanna=secret1\nbob=pw2\n",
         gateway + "password=given7\n", "[Gateway]\npassword=ad" + nul + "min\n", After::Given, ""},
        {"the global file's user name line damaged", "[Passwords]\nPostmaster=pm\nanna=secret1\nbob=pw2\n",
         gateway + "password=given7\n", "[Gateway]\nusername an\n", After::Given, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveDamagedCopies();
        WritePasswords(c.passwords);
        WriteUsers(users);
        ASSERT_TRUE(WriteFileBytes(settingsFile, c.settings));
        std::filesystem::remove(globalFile);
        if (!c.global.empty()) {
            ASSERT_TRUE(WriteFileBytes(globalFile, c.global));
            CRegistryBase::SetGlobalFilePathForTesting(globalFile);
        }
        for (const int start : {1, 2, 3}) {
            SCOPED_TRACE(start);
            RecordingLog log;
            {
                CRegistry settings;
                ProvisionMailServer(settings.domain, settings.relayflag, settings.GetMainIdentity());
            }
            const std::string written = ReadFileBytes(Spool("passwd.ini"));
            switch (start == 1 ? c.after : c.later) {
            case After::Same:
                EXPECT_EQ(written, c.passwords);
                EXPECT_EQ(ReadFileBytes(Spool("users.ini")), users);
                break;
            case After::Added:
                // What could be read, and the identity.
                EXPECT_EQ(written, c.passwords.find("bob=") == std::string::npos
                                       ? "[Passwords]\nPostmaster=pm\nanna=\n"
                                       : "[Passwords]\nPostmaster=pm\nbob=pw2\nanna=\n");
                break;
            case After::Given:
                EXPECT_EQ(written, "[Passwords]\nPostmaster=pm\nbob=pw2\nanna=given7\n");
                break;
            }
            if (ReadConfigText(Spool("passwd.ini"), kPasswordsFileKind).state == ConfigTextRead::State::Damaged) {
                EXPECT_EQ(ReadFileBytes(DamagedCopyPath(Spool("passwd.ini"), c.passwords)), c.passwords);
            }
            if (start == 1 && !c.said.empty()) {
                EXPECT_TRUE(log.Mentions(c.said)) << (log.Lines().empty() ? "" : log.Lines().front());
            }
            CRegistryBase session;
            session.ovWriteProfileInt("xack", "sum", 7u);
        }
        CRegistryBase::SetGlobalFilePathForTesting("");
    }
}

// A write-back that failed is said when it fails; the object going away
// afterwards tries it no more, and says nothing more.
// A main identity the passwords file cannot hold as a user is said with
// the reason that applies, and provisions nothing.
TEST_F(IniTest, AnIdentityThePasswordsFileCannotHoldIsSaidWithItsReason) {
    const std::string passwords = "[Passwords]\nPostmaster=pm\nbob=pw2\n";
    const std::vector<std::pair<std::string, std::string>> cases = {
        {" anna", "it begins with a blank"},
        {"anna\t", "it ends with a blank"},
        {";anna", "it begins with \";\", which makes its line a comment"},
        {"#anna", "it begins with \"#\", which makes its line a comment"},
        {"[anna", "it begins with \"[\", which makes its line a section header"},
        {"an=na", "it holds \"=\""},
        {"an/na", "it holds \"/\""},
        {"an\\na", "it holds \"\\\""},
        {"an\x01na", "it holds a control character"},
    };
    for (const auto& [user, why] : cases) {
        SCOPED_TRACE(EscapeForLog(user));
        WritePasswords(passwords);
        RecordingLog log;
        ProvisionMailServer("sea.example", false, user, "secret1");
        EXPECT_TRUE(log.Mentions("The settings give the main identity \"" + EscapeForLog(user) +
                                 "\" ([Gateway] username), which the passwords file cannot hold as a user: " + why +
                                 ". It is not provisioned"))
            << (log.Lines().empty() ? "" : log.Lines().front());
        EXPECT_EQ(ReadFileBytes(Spool("passwd.ini")), passwords);
    }
}

TEST_F(IniTest, AFailedWriteIsSaidOnceAndNotAgainWhenTheObjectGoes) {
    const std::string nul("\0", 1);
    const std::string passwords = "[Passwords]\nPostmaster=pm\nanna=sec" + nul + "ret1\n";
    const std::string settings = "[Gateway]\nusername=anna\n[Mail]\npop3port=11" + nul + "00\n";
    const std::string settingsFile = CRegistryBase::LocalFilePath();
    struct Case {
        const char* what;
        std::string path;
        std::string bytes;
        std::function<bool()> change; // changes a key and flushes
    };
    const std::vector<Case> cases = {
        {"the passwords file", Spool("passwd.ini"), passwords,
         [&] {
             CIniBase file(Spool("passwd.ini"), kPasswordsFileKind, 0600);
             file.ovWritePrivateProfileString("Passwords", "carl", "pw3");
             return file.Flush();
         }},
        {"the settings file", settingsFile, settings,
         [&] {
             CRegistryBase file;
             file.ovWriteProfileInt("xack", "sum", 7u);
             return file.Flush();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(c.path, c.bytes));
        // No copy of the damaged bytes can be kept: nothing is written.
        const std::vector<std::string> blocking = TakeEveryDamagedCopyName(c.path, c.bytes);
        ASSERT_FALSE(blocking.empty());
        RecordingLog log;
        EXPECT_FALSE(c.change());
        const std::vector<std::string> lines = log.Lines();
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [&](const std::string& line) {
                                    return line.find("Changed settings are not written to " + c.path) !=
                                           std::string::npos;
                                }),
                  1)
            << (lines.empty() ? "" : lines.back());
        EXPECT_EQ(ReadFileBytes(c.path), c.bytes);
        for (const std::string& name : blocking)
            std::filesystem::remove(name);
    }
}

// A start without a main identity writes neither user file, but an empty
// one is said all the same, once while the program runs.
TEST_F(IniTest, EmptyUserFilesAreSaidAtAStartThatWritesNeither) {
    WriteIni("[All]\nUsers=users.ini\n[POP3]\nPasswords=passwd.ini\n");
    WritePasswords("");
    WriteUsers("");
    for (const int start : {1, 2}) {
        SCOPED_TRACE(start);
        RecordingLog log;
        ProvisionMailServer("sea.example", false, "", "");
        const std::vector<std::string> lines = log.Lines();
        for (const char* file : {"passwd.ini", "users.ini"}) {
            EXPECT_EQ(std::count(lines.begin(), lines.end(), EmptyFileWarning(Spool(file))), start == 1 ? 1 : 0)
                << file;
            EXPECT_EQ(ReadFileBytes(Spool(file)), "") << file;
        }
    }
}

// A user or the whole [Passwords] section given twice in the passwords file
// (a hand edit: a header and a user appended). Each is read as one, a user
// with the password of its last line; that is said once, under the file's
// own name, and the start's write writes each once, the bytes as they were
// kept aside first. The next start finds a sound file and says nothing.
TEST_F(IniTest, ASectionOrKeyGivenTwiceIsReadAsOneAndWrittenOnce) {
    struct Case {
        const char* what;
        std::string passwords;
        std::string said; // what is said of it at the first start
        std::string written;
    };
    const std::vector<Case> cases = {
        {"a user given twice", "[Passwords]\nPostmaster=pm\nalice=first1\nbob=pw2\nalice=second2\n",
         "gives a key more than once: [Passwords] alice on lines 3 and 5, of which line 5 is used.",
         "[Passwords]\nPostmaster=pm\nalice=second2\nbob=pw2\nanna=secret\n"},
        {"the section given again with a user", "[Passwords]\nPostmaster=pm\nalice=second2\nbob=pw2\n[Passwords]\ncarl=pw3\n",
         "gives a section more than once: [Passwords] on lines 1 and 5, read as one section.",
         "[Passwords]\nPostmaster=pm\nalice=second2\nbob=pw2\ncarl=pw3\nanna=secret\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RemoveDamagedCopies();
        WritePasswords(c.passwords);
        RecordingLog log;
        ProvisionMailServer("sea.example", false, "anna", "secret");
        CInit init;
        EXPECT_EQ(init.GetPassword("alice"), "second2");
        std::vector<std::string> names;
        EXPECT_TRUE(init.ReadUserNames(names));
        EXPECT_EQ(names.back(), "anna");
        const std::string kept = DamagedCopyPath(Spool("passwd.ini"), c.passwords);
        // The start says other things of the mail-server ini file of this test.
        std::vector<std::string> aboutPasswords;
        for (const std::string& line : log.Lines())
            if (line.find("passwd.ini") != std::string::npos)
                aboutPasswords.push_back(line);
        EXPECT_EQ(aboutPasswords,
                  (std::vector<std::string>{
                      Spool("passwd.ini") + " " + c.said + " Each is read as one, and is written once at the next change.",
                      Spool("passwd.ini") + " is written with each section and key once; its bytes as they were are "
                                            "kept as " + kept + "."}));
        EXPECT_FALSE(log.Mentions("/proc/self/fd/"));
        EXPECT_EQ(ReadFileBytes(Spool("passwd.ini")), c.written);
        EXPECT_EQ(ReadFileBytes(kept), c.passwords);

        RecordingLog next;
        ProvisionMailServer("sea.example", false, "anna", "secret");
        EXPECT_FALSE(next.Mentions("passwd.ini"));
        EXPECT_EQ(ReadFileBytes(Spool("passwd.ini")), c.written);
    }
}

// Where the checked text cannot be handed to the toolkit (no file can be
// made in memory, /proc is not mounted), an object holds nothing of its
// file: it must say so rather than pass for one that holds all of it, or a
// list read from it would be taken for the whole user list.
TEST_F(IniTest, AConfigurationObjectWithoutItsTextHoldsNothingAndSaysSo) {
    const std::string passwords = "[Passwords]\nPostmaster=pm\nanna=secret\n";
    WritePasswords(passwords);
    RecordingLog log;
    ConfigTextFile::FailOpenForTesting(true);
    {
        CIniBase file(Spool("passwd.ini"), kPasswordsFileKind);
        EXPECT_EQ(file.FileState(), ConfigTextRead::State::Unreadable);
        EXPECT_FALSE(file.HasGroup("/Passwords"));
        file.ovWritePrivateProfileString("Passwords", "bob", "pw-bob1");
        EXPECT_FALSE(file.Flush());
        // False because the object holds nothing of the file, which has
        // its section: not for want of one.
        CInit init;
        std::vector<std::string> names;
        EXPECT_FALSE(init.ReadUserNames(names));
        EXPECT_TRUE(names.empty());
        EXPECT_TRUE(log.Mentions("Cannot read the user list " + Spool("passwd.ini") + ": nothing of it could "
                                 "be read"));
        EXPECT_FALSE(log.Mentions("[Passwords] section"));
    }
    ConfigTextFile::FailOpenForTesting(false);
    EXPECT_TRUE(log.Mentions("Cannot hold configuration text in memory"));
    EXPECT_EQ(ReadFileBytes(Spool("passwd.ini")), passwords);
    CIniBase file(Spool("passwd.ini"), kPasswordsFileKind);
    EXPECT_EQ(file.FileState(), ConfigTextRead::State::Sound);
}

// The spool as scripts/run lays it out; the exit status of the installer.
int InstallSpool(const std::string& spoolDir) {
    const std::string script = std::string(ORVEL_SOURCE_DIR) + "/scripts/install-spool";
    char* argv[] = {const_cast<char*>(script.c_str()), const_cast<char*>(spoolDir.c_str()), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, argv[0], nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST_F(IniTest, InstalledSpoolHasEveryFileItNames) {
    std::remove(Spool("Orvel.Ini").c_str());
    ASSERT_EQ(InstallSpool(app_.spoolDir), 0);
    CInit ini;
    std::vector<std::string> named = {ini.GetPasswordsFile(), ini.GetUsersFile()};
    for (const char* key : {"Alias", "MailingList"}) {
        std::string name;
        ini.ovGetPrivateProfileString("Agent", key, "", name);
        ASSERT_FALSE(name.empty()) << key;
        named.push_back(ini.GetSpoolPath() + name);
    }
    // Every file reads whole as text: none is taken for damaged.
    EXPECT_EQ(ini.FileState(), ConfigTextRead::State::Sound);
    for (const std::string& path : named) {
        EXPECT_TRUE(std::filesystem::is_regular_file(path)) << path;
        CIniBase opened(path, SpoolFileKind(path.substr(path.rfind('/') + 1)));
        EXPECT_EQ(opened.FileState(), ConfigTextRead::State::Sound) << path;
    }
    EXPECT_TRUE(std::filesystem::is_directory(ini.GetInBoxPath()));
    EXPECT_TRUE(std::filesystem::is_directory(ini.GetTmpPath()));
    EXPECT_TRUE(app_.Messages().empty()) << app_.Messages().front();

    // Every connection type has its provider pair; the types that build a
    // user name from it have a realm.
    for (int t = 0; t < 24; ++t) {
        EXPECT_NE(ini.GetISPUser(t), kIniNotFound) << t;
        EXPECT_NE(ini.GetISPNum(t), kIniNotFound) << t;
        if (t == 9 || t >= 12) {
            EXPECT_FALSE(ini.GetISPUser(t).empty()) << t;
        }
    }
    EXPECT_EQ(ini.GetDomain(), kProviderMailDomain);
    const CAgentRecord agent = ini.GetAgent();
    EXPECT_EQ(agent.Agent, "TLQ");
    EXPECT_EQ(agent.AppName, "Orvel");
    EXPECT_EQ(agent.CompanyName, kProviderCompanyName);
    EXPECT_EQ(agent.Domain, kProviderMailDomain);

    // The users file lists what the passwords file holds, as AddUser would.
    std::string count;
    CIniBase users(ini.GetUsersFile(), kUsersFileKind);
    users.ovGetPrivateProfileString("User", "Count", "", count);
    EXPECT_EQ(count, std::to_string(ini.GetUserNames().size()));
    EXPECT_EQ(ini.GetUserNames(), std::vector<std::string>{kPostmasterUser});
    EXPECT_NE(ini.GetPassword(kPostmasterUser), kIniNotFound);
}

// A new installation has nothing waiting to be sent: its folders are empty
// (no placeholder file the outbox monitor would count as mail for ever), and
// no mail file lies anywhere in it. Installing again over an installation
// keeps what it holds and takes away an empty placeholder an earlier one left.
TEST_F(IniTest, InstalledSpoolHoldsNothingCountedAsMail) {
    std::remove(Spool("Orvel.Ini").c_str());
    ASSERT_EQ(InstallSpool(app_.spoolDir), 0);
    CInit ini;
    for (const std::string& dir : {ini.GetInBoxPath(), ini.GetTmpPath()}) {
        EXPECT_TRUE(std::filesystem::is_directory(dir)) << dir;
        EXPECT_TRUE(ListDir(dir).empty()) << dir;
    }
    // What the outbox monitor and the send list look at.
    EXPECT_FALSE(CFileTransferAccounts::FolderHoldsMatchingFile(FromBytes(ini.GetInBoxPath()), "*.*"));
    for (const auto& entry : std::filesystem::recursive_directory_iterator(app_.spoolDir)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.size() > 5 && name.compare(name.size() - 5, 5, ".Mail") == 0) << entry.path();
    }

    ASSERT_TRUE(WriteFileBytes(ini.GetInBoxPath() + ".keep", ""));
    ASSERT_TRUE(WriteFileBytes(ini.GetInBoxPath() + "A.Mail", "queued\n"));
    WriteUsers("[User]\nCount=1\nUser0=mine\n");
    ASSERT_EQ(InstallSpool(app_.spoolDir), 0);
    EXPECT_EQ(ListDir(ini.GetInBoxPath()), std::vector<std::string>{"A.Mail"});
    EXPECT_EQ(ReadFileBytes(Spool("users.ini")), "[User]\nCount=1\nUser0=mine\n");
}

} // namespace
