// Queue files and local delivery: names, the date text, the envelope line,
// copies into mailboxes, and what the queue file keeps afterwards.
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <regex>
#include <set>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/DurableFile.h"
#include "common/SubAccounts.h"
#include "localmail/LocalDelivery.h"
#include "localmail/MTSSmtp.h"
#include "tests/support/TestSupport.h"

namespace {

const char* const kDomain = "orvelmail.example";

time_t FixedClock() { return 0x5F5E1000; }

// A spool as installed, with three users, a sub-account, aliases and a list.
class DeliveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::copy(std::string(ORVEL_SOURCE_DIR) + "/dist/spool", app.spoolDir,
                              std::filesystem::copy_options::recursive |
                                  std::filesystem::copy_options::overwrite_existing);
        const std::string ini = ReadFileBytes(app.spoolDir + "Orvel.Ini");
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini",
                                   std::regex_replace(ini, std::regex("MailPath=\n"), "MailPath=" + app.spoolDir + "\n")));
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "users.ini",
                                   "[User]\nCount=3\nUser0=Postmaster\nUser1=crew\nUser2=alice\n"));
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "alias.ini",
                                   "[Alias]\npostmaster=Postmaster\ncaptain=crew\nbosun=crew+bob\nghost=../etc\n"
                                   "a3=car\n"));
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "mlist.ini", "[MailingList]\nall=1\n"));
        CSubAccounts subs;
        ASSERT_TRUE(subs.Add("crew", "bob", "secret1"));
        // Kept for a user who is no user now (a line lost to damage).
        ASSERT_TRUE(subs.Add("gone", "deck", "secret2"));
        ASSERT_TRUE(subs.Write());
        SetSMTPIniFile(app.spoolDir + "Orvel.Ini");
        config = GetSMTPConfig();
        ASSERT_EQ(config.domain, kDomain);
        ASSERT_EQ(config.inboxPath, app.spoolDir + "OutBox/");
    }

    // A queue file as the server writes it, with the given recipients.
    std::string Queue(const std::string& recipients, const std::string& body = "Subject: hi\n\nbody\n")
    {
        const std::string path = config.inboxPath + "5F5E1000007000001.Mail";
        const std::string bytes = "Forward-Path: " + recipients + "\nReturn-Path: <a@b.c>\nReceived: x\n" + body;
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }

    std::string Mailbox(const std::string& name) { return app.spoolDir + name + "/"; }
    std::vector<std::string> MailFiles(const std::string& dir)
    {
        std::vector<std::string> out;
        for (const std::string& n : ListDir(dir))
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".Mail") == 0)
                out.push_back(n);
        return out;
    }

    FakeAppServices app;
    SMTPConfig config;
};

TEST(QueueFileName, PatternCounterAndMinimumWidths)
{
    SetMailNameClockForTesting(FixedClock);
    ResetMailNameCounterForTesting();
    EXPECT_EQ(mkMailFileName("/q", 7), "/q/5F5E1000007000001.Mail");
    EXPECT_EQ(mkMailFileName("/q/", 0xABCD), "/q/5F5E1000ABCD000002.Mail");
    // The random middle value of a caller without a connection still shows
    // at least three digits, and two names in one second differ by counter.
    const std::string a = mkMailFileName("/q/", 0);
    const std::string b = mkMailFileName("/q/", 0);
    EXPECT_TRUE(std::regex_match(a, std::regex("/q/5F5E1000[0-9A-F]{3,8}000003\\.Mail"))) << a;
    EXPECT_NE(a, b);
    SetMailNameClockForTesting(nullptr);
}

TEST(QueueFileName, DateTextInSeveralZones)
{
    struct Case {
        const char* tz;
        const char* offset;
    } cases[] = {
        {"UTC0", "-00:00"},     // UTC itself carries the minus sign
        {"EST5", "-05:00"},
        {"IST-5:30", "+05:30"},
        {"NST3:30", "-03:30"},
    };
    const char* old = std::getenv("TZ");
    const std::string saved = old ? old : "";
    for (const Case& c : cases) {
        setenv("TZ", c.tz, 1);
        tzset();
        const std::string t = getTime();
        EXPECT_TRUE(std::regex_match(
            t, std::regex("(Mon|Tue|Wed|Thu|Fri|Sat|Sun), [0-3][0-9] (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
                          "[0-9]{4} [0-2][0-9]:[0-5][0-9]:[0-6][0-9] [+-][0-9]{2}:[0-9]{2}")))
            << t;
        EXPECT_EQ(t.substr(t.size() - 6), c.offset) << c.tz;
    }
    if (old)
        setenv("TZ", saved.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();
}

TEST(QueueFileName, EnvelopeLines)
{
    EXPECT_EQ(FormatForwardPath({"a@b.c", "ab@c.com"}), "Forward-Path: <a@b.c>,<ab@c.com>");
    EXPECT_EQ(FormatForwardPath({}), "Forward-Path: ");
    EXPECT_EQ(SplitRecipientList("<a@b.c>,<ab@c.com>,,<x>"), (std::vector<std::string>{"a@b.c", "ab@c.com", "x"}));
    const std::string r = FormatReceivedLine("client.local", kDomain);
    EXPECT_EQ(r.rfind("Received: from client.local by orvelmail.example (TLQ Orvel Smtp 2.14) ; ", 0), 0u) << r;
}

// Which mailboxes get a copy and what line 1 of the queue file says after.
TEST_F(DeliveryTest, RecipientsTable)
{
    struct Case {
        const char* name;
        std::string recipients;
        std::set<std::string> mailboxes;  // mailbox dirs (below the spool) that get one copy
        const char* queueLine1;          // nullptr: the queue file is gone
    } cases[] = {
        {"two users and a foreign address", "<crew@orvelmail.example>,<x@far.example>,<alice@orvelmail.example>",
         {"crew", "alice"}, "Forward-Path: <x@far.example>"},
        {"all local: user, sub-account, alias", "<alice@orvelmail.example>,<crew+bob@orvelmail.example>,<captain@orvelmail.example>",
         {"alice", "crew/bob", "crew"}, nullptr},
        {"same address twice", "<crew@orvelmail.example>,<crew@orvelmail.example>", {"crew"}, nullptr},
        {"unknown local part goes to the gateway", "<nobody@orvelmail.example>", {}, "Forward-Path: <nobody@orvelmail.example>"},
        {"a sub-account whose user is no user goes to the gateway", "<gone+deck@orvelmail.example>", {},
         "Forward-Path: <gone+deck@orvelmail.example>"},
        {"mailing list is not expanded here", "<all@orvelmail.example>,<crew@orvelmail.example>", {"crew"},
         "Forward-Path: <all@orvelmail.example>"},
        {"served domain in any letter case is delivered here", "<crew@OrvelMail.Example>,<alice@ORVELMAIL.EXAMPLE>",
         {"crew", "alice"}, nullptr},
        {"a local part keeps its letter case", "<Crew@ORVELMAIL.EXAMPLE>", {}, "Forward-Path: <Crew@ORVELMAIL.EXAMPLE>"},
        {"whole addresses as keys", "<ab@c.com>,<a@bc.com>,<crew@orvelmail.example>", {"crew"},
         "Forward-Path: <ab@c.com>,<a@bc.com>"},
        {"address without domain stays", "<postmaster>,<crew@orvelmail.example>", {"crew"}, "Forward-Path: <postmaster>"},
        {"alias to a name that is no plain mailbox stays", "<ghost@orvelmail.example>", {},
         "Forward-Path: <ghost@orvelmail.example>"},
        {"alias of a sub-account", "<bosun@orvelmail.example>", {"crew/bob"}, nullptr},
        // A cut line or a typo for carol: no mailbox "car" that nobody reads.
        {"alias to no user or sub-account stays", "<a3@orvelmail.example>,<crew@orvelmail.example>", {"crew"},
         "Forward-Path: <a3@orvelmail.example>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(Mailbox("crew"));
        std::filesystem::remove_all(Mailbox("alice"));
        const std::string path = Queue(c.recipients);
        const std::string rest = "Return-Path: <a@b.c>\nReceived: x\nSubject: hi\n\nbody\n";
        ASSERT_TRUE(DoMTA(config, c.recipients, path));
        for (const char* box : {"crew", "alice", "crew/bob", "captain", "Postmaster", "bosun", "a3", "gone/deck"}) {
            const size_t expected = c.mailboxes.count(box);
            EXPECT_EQ(MailFiles(Mailbox(box)).size(), expected) << box;
        }
        if (c.queueLine1) {
            EXPECT_EQ(ReadFileBytes(path), std::string(c.queueLine1) + "\n" + rest);
        } else {
            EXPECT_FALSE(FileExists(path));
        }
        EXPECT_EQ(MailFiles(config.inboxPath).size(), c.queueLine1 ? 1u : 0u);
        std::filesystem::remove(path);
    }
    EXPECT_FALSE(FileExists(app.spoolDir + "etc")); // nothing made outside a plain mailbox name
    EXPECT_FALSE(FileExists(app.spoolDir + "car"));
}

TEST_F(DeliveryTest, CopyNamesOnlyItsOwnRecipients)
{
    const std::string list = "<crew@orvelmail.example>,<captain@orvelmail.example>,<alice@orvelmail.example>,"
                             "<hidden@far.example>";
    const std::string path = Queue(list, "Subject: s\n\n.body\xE9\n");
    ASSERT_TRUE(DoMTA(config, list, path));
    // crew is reached twice (directly and through its alias): one copy that
    // names both, and nothing about alice or the Bcc recipient.
    const auto crew = MailFiles(Mailbox("crew"));
    ASSERT_EQ(crew.size(), 1u);
    EXPECT_EQ(ReadFileBytes(Mailbox("crew") + crew[0]),
              "Forward-Path: <crew@orvelmail.example>,<captain@orvelmail.example>\nReturn-Path: <a@b.c>\n"
              "Received: x\nSubject: s\n\n.body\xE9\n");
    const auto alice = MailFiles(Mailbox("alice"));
    ASSERT_EQ(alice.size(), 1u);
    EXPECT_EQ(crew[0], "5F5E1000007000001.Mail");
    EXPECT_EQ(ReadFileBytes(Mailbox("alice") + alice[0]).substr(0, 46), "Forward-Path: <alice@orvelmail.example>\nReturn");
    EXPECT_FALSE(FileExists(Mailbox("captain")));
}

TEST_F(DeliveryTest, FailedCopyKeepsTheRecipient)
{
    // A file where alice's mailbox directory should be: her copy cannot be
    // made, so she must still be in line 1 rather than silently dropped.
    ASSERT_TRUE(WriteFileBytes(app.spoolDir + "alice", "in the way"));
    const std::string list = "<alice@orvelmail.example>,<crew@orvelmail.example>";
    const std::string path = Queue(list);
    ASSERT_TRUE(DoMTA(config, list, path));
    EXPECT_EQ(MailFiles(Mailbox("crew")).size(), 1u);
    EXPECT_EQ(ReadFileBytes(path).substr(0, ReadFileBytes(path).find('\n')),
              "Forward-Path: <alice@orvelmail.example>");
    EXPECT_EQ(ReadFileBytes(app.spoolDir + "alice"), "in the way");
}

TEST_F(DeliveryTest, RewriteKeepsEveryOtherByte)
{
    const std::string path = config.inboxPath + "X.Mail";
    std::string body = "Return-Path: <a>\nReceived: r\nH: \xff\xfe\r\n\nline\rwith CR\n..dots\n";
    body += std::string(200000, 'z');
    struct Case {
        std::string first;
        std::string expectedHead; // what precedes body after the rewrite
    } cases[] = {
        {"Forward-Path: <a@b>,<c@d>\n", "Forward-Path: <c@d>\n"},
        {"FORWARD-PATH: <a@b>\r\n", "Forward-Path: <c@d>\n"},
        {"Subject: no envelope\n", "Forward-Path: <c@d>\nSubject: no envelope\n"},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(WriteFileBytes(path, c.first + body));
        ::chmod(path.c_str(), 0640);
        ASSERT_TRUE(RewriteHdr({"c@d"}, path));
        EXPECT_TRUE(ReadFileBytes(path) == c.expectedHead + body) << c.first;
        struct stat st {};
        ::stat(path.c_str(), &st);
        EXPECT_EQ(st.st_mode & 0777, 0640u);
    }
    // No temporary file is left beside the queue file.
    EXPECT_EQ(ListDir(config.inboxPath), (std::vector<std::string>{".keep", "X.Mail"}));
    // A file that cannot be read stays as it was and the failure is reported.
    EXPECT_FALSE(RewriteHdr({"c@d"}, config.inboxPath + "missing.Mail"));
}

TEST_F(DeliveryTest, UserAndAliasLookups)
{
    EXPECT_TRUE(isValidUserName(config, "crew"));
    EXPECT_FALSE(isValidUserName(config, "Crew")); // case counts
    EXPECT_FALSE(isValidUserName(config, "..."));  // a missing entry matches nothing
    EXPECT_FALSE(isValidUserName(config, ""));
    // Entries at or beyond Count are not users, and a huge Count costs nothing.
    ASSERT_TRUE(WriteFileBytes(app.spoolDir + "users.ini", "[User]\nCount=2000000000\nUser0=crew\nUser7=late\n"));
    EXPECT_TRUE(isValidUserName(config, "late"));
    ASSERT_TRUE(WriteFileBytes(app.spoolDir + "users.ini", "[User]\nCount=1\nUser0=crew\nUser1=alice\n"));
    EXPECT_FALSE(isValidUserName(config, "alice"));
    EXPECT_EQ(GetAliasName(config, "captain"), "crew");
    EXPECT_EQ(GetAliasName(config, "nobody"), "");
    EXPECT_EQ(GetAliasName(config, "a/b"), "");
}

// Only an alias of a user or a sub-account is a local recipient. One whose
// target is neither is said once per alias and target, however often mail
// comes for it, and again when the target changes.
TEST_F(DeliveryTest, AliasTargetsThatAreNoLocalRecipient)
{
    CSubAccounts subs;
    subs.Read();
    RecordingLog log;
    struct Case {
        const char* alias;
        const char* target; // "": no local recipient
        size_t said;        // lines saying so, after the two lookups of this row
    } cases[] = {
        {"captain", "crew", 0},  {"bosun", "crew+bob", 0}, {"postmaster", "Postmaster", 0},
        {"nobody", "", 0}, // no alias at all: nothing to say
        {"ghost", "", 1},        {"a3", "", 1},
    };
    const auto said = [&](const std::string& alias) {
        size_t n = 0;
        for (const std::string& line : log.Lines())
            n += line.find(config.aliasINI + ": the alias \"" + alias + "\" is for \"") == 0;
        return n;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.alias);
        EXPECT_EQ(GetLocalAliasTarget(config, subs, c.alias), c.target);
        EXPECT_EQ(GetLocalAliasTarget(config, subs, c.alias), c.target);
        EXPECT_EQ(said(c.alias), c.said);
    }
    EXPECT_TRUE(log.Mentions(config.aliasINI + ": the alias \"a3\" is for \"car\", which is neither a user nor a "
                             "sub-account; its mail is not delivered here."));
    // Another typo is news; the repaired line is an alias again.
    ASSERT_TRUE(WriteFileBytes(config.aliasINI, "[Alias]\na3=carl\n"));
    EXPECT_EQ(GetLocalAliasTarget(config, subs, "a3"), "");
    EXPECT_EQ(said("a3"), 2u);
    ASSERT_TRUE(WriteFileBytes(app.spoolDir + "users.ini", "[User]\nCount=2\nUser0=crew\nUser1=carl\n"));
    EXPECT_EQ(GetLocalAliasTarget(config, subs, "a3"), "carl");
    EXPECT_EQ(said("a3"), 2u);
}

TEST_F(DeliveryTest, ConfigurationFromTheIniFile)
{
    EXPECT_EQ(config.mailPath, app.spoolDir);
    EXPECT_EQ(config.userINI, app.spoolDir + "users.ini");
    EXPECT_EQ(config.aliasINI, app.spoolDir + "alias.ini");
    EXPECT_EQ(config.listINI, app.spoolDir + "mlist.ini");
    EXPECT_EQ(config.logPath, app.spoolDir + "smtp.log");
    EXPECT_EQ(config.doRelay, 1);
    EXPECT_EQ(config.relayNetAddr, "0.0.0.0");
    // Files named with a directory part still lie in the mail root; a
    // missing queue name is the queue the mail session reads.
    std::string ini = ReadFileBytes(app.spoolDir + "Orvel.Ini");
    ini = std::regex_replace(ini, std::regex("Users=users.ini"), "Users=../../etc/users.ini");
    ini = std::regex_replace(ini, std::regex("InboxName=OutBox\n"), "");
    ini = std::regex_replace(ini, std::regex("Relay=1"), "Relay=");
    ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini", ini));
    const SMTPConfig c = GetSMTPConfig();
    EXPECT_EQ(c.userINI, app.spoolDir + "users.ini");
    EXPECT_EQ(c.inboxPath, app.spoolDir + "OutBox/");
    EXPECT_EQ(c.doRelay, 0); // a missing relay switch means relay by domain
    EXPECT_EQ(CurrentSMTPConfig().inboxPath, c.inboxPath);
    // A mail root written without its trailing "/" is still the folder the
    // files lie in, not the start of their names.
    const std::string root = app.spoolDir.substr(0, app.spoolDir.size() - 1);
    ini = std::regex_replace(ini, std::regex("MailPath=[^\n]*\n"), "MailPath=" + root + "\n");
    ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini", ini));
    const SMTPConfig bare = GetSMTPConfig();
    EXPECT_EQ(bare.mailPath, app.spoolDir);
    EXPECT_EQ(bare.userINI, app.spoolDir + "users.ini");
    EXPECT_EQ(bare.inboxPath, app.spoolDir + "OutBox/");
    EXPECT_EQ(bare.logPath, app.spoolDir + "smtp.log");
}

TEST_F(DeliveryTest, CopyToUserSpoolRefusesNamesThatAreNoMailbox)
{
    const std::string src = app.spoolDir + "tmp/5F5E100012345600000A.Mail";
    ASSERT_TRUE(WriteFileBytes(src, "From: x\n\nnotice\n"));
    EXPECT_TRUE(CopyToUserSpool(config, "crew+bob", src));
    EXPECT_EQ(ReadFileBytes(Mailbox("crew/bob") + "5F5E100012345600000A.Mail"), "From: x\n\nnotice\n");
    for (const char* bad : {"../escape", "a/b", "", ".hidden", "crew+"})
        EXPECT_FALSE(CopyToUserSpool(config, bad, src)) << bad;
    EXPECT_FALSE(FileExists(app.appDir + "escape"));
}

// The mailbox names of a run can be made again by the next one within the
// same second (the counter starts anew): the mail already there stays, the
// new one takes another name. Both ways into a mailbox: the SMTP server's
// delivery of a queue file, and a copy of a notice.
TEST_F(DeliveryTest, DeliveryNeverReplacesAMail)
{
    SetMailNameClockForTesting(FixedClock);
    ResetMailNameCounterForTesting();
    const std::string queued = Queue("<crew@" + std::string(kDomain) + ">", "Subject: later\n\nlater mail\n");
    const std::string notice = app.spoolDir + "tmp/5F5E100012345600000A.Mail";
    ASSERT_TRUE(WriteFileBytes(notice, "Subject: notice\n\nlater mail\n"));
    const struct {
        const char* what;
        std::string name;
        std::function<bool()> deliver;
    } ways[] = {
        {"a queue file", "5F5E1000007000001.Mail", [&] { return DoMTA(config, "<crew@" + std::string(kDomain) + ">", queued); }},
        {"a notice", "5F5E100012345600000A.Mail", [&] { return CopyToUserSpool(config, "crew", notice); }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.what);
        std::filesystem::remove_all(Mailbox("crew"));
        MakeDirs(Mailbox("crew"));
        ASSERT_TRUE(WriteFileBytes(Mailbox("crew") + way.name, "earlier mail\n"));
        EXPECT_TRUE(way.deliver());
        EXPECT_EQ(ReadFileBytes(Mailbox("crew") + way.name), "earlier mail\n");
        const std::vector<std::string> files = MailFiles(Mailbox("crew"));
        ASSERT_EQ(files.size(), 2u);
        const std::string later = files[0] == way.name ? files[1] : files[0];
        EXPECT_NE(ReadFileBytes(Mailbox("crew") + later).find("later mail\n"), std::string::npos);
    }
    SetMailNameClockForTesting(nullptr);
}

// Another writer takes a mail's name in the mailbox while the delivery has
// written the mail and is about to name it (two deliveries of two runs
// whose names meet): the delivery must not replace that mail, but take a
// name of its own.
TEST_F(DeliveryTest, ADeliveryThatLosesARaceForItsNameTakesAnother)
{
    SetMailNameClockForTesting(FixedClock);
    ResetMailNameCounterForTesting();
    const std::string queued = Queue("<crew@" + std::string(kDomain) + ">", "Subject: raced\n\nraced mail\n");
    std::filesystem::remove_all(Mailbox("crew"));
    MakeDirs(Mailbox("crew"));
    static std::string taken;
    taken.clear();
    DurableFileWriter::SetBeforeNamingForTesting([](const std::string& finalPath) {
        DurableFileWriter::SetBeforeNamingForTesting(nullptr);
        taken = finalPath;
        EXPECT_TRUE(CreateFileExclusively(finalPath, "the other run's mail\n"));
    });
    const bool delivered = DoMTA(config, "<crew@" + std::string(kDomain) + ">", queued);
    DurableFileWriter::SetBeforeNamingForTesting(nullptr);
    EXPECT_TRUE(delivered);
    ASSERT_FALSE(taken.empty());
    EXPECT_EQ(ReadFileBytes(taken), "the other run's mail\n");
    const std::vector<std::string> files = MailFiles(Mailbox("crew"));
    ASSERT_EQ(files.size(), 2u);
    const std::string other = Mailbox("crew") + (Mailbox("crew") + files[0] == taken ? files[1] : files[0]);
    EXPECT_NE(ReadFileBytes(other).find("raced mail\n"), std::string::npos);
    SetMailNameClockForTesting(nullptr);
}

TEST_F(DeliveryTest, QueueFileWriterNeverReplacesAFile)
{
    SetMailNameClockForTesting(FixedClock);
    ResetMailNameCounterForTesting();
    // The next two names are taken: one as a queue file, one as an ".In".
    const std::string taken1 = config.inboxPath + "5F5E1000007000001.Mail";
    const std::string taken2 = config.inboxPath + "5F5E1000007000002.Mail.In";
    ASSERT_TRUE(WriteFileBytes(taken1, "first"));
    ASSERT_TRUE(WriteFileBytes(taken2, "second"));
    QueueFileWriter w;
    ASSERT_TRUE(w.Create(config.inboxPath, 7));
    EXPECT_EQ(w.MailPath(), config.inboxPath + "5F5E1000007000003.Mail");
    EXPECT_TRUE(w.Write(std::string(100000, 'm')));
    EXPECT_TRUE(w.Finish());
    EXPECT_FALSE(FileExists(w.MailPath()));
    // Its queue name gets taken meanwhile: Publish moves on to another name.
    ASSERT_TRUE(WriteFileBytes(config.inboxPath + "5F5E1000007000003.Mail", "third"));
    ASSERT_TRUE(w.Publish());
    EXPECT_EQ(w.MailPath(), config.inboxPath + "5F5E1000007000004.Mail");
    EXPECT_EQ(ReadFileBytes(w.MailPath()), std::string(100000, 'm'));
    EXPECT_EQ(ReadFileBytes(taken1), "first");
    EXPECT_EQ(ReadFileBytes(taken2), "second");
    EXPECT_EQ(ReadFileBytes(config.inboxPath + "5F5E1000007000003.Mail"), "third");
    EXPECT_FALSE(FileExists(config.inboxPath + "5F5E1000007000003.Mail.In"));
    SetMailNameClockForTesting(nullptr);
}

TEST_F(DeliveryTest, UnfinishedQueueFileLeavesNothing)
{
    {
        QueueFileWriter w;
        ASSERT_TRUE(w.Create(config.inboxPath, 9));
        w.Write("partial");
    }
    EXPECT_EQ(ListDir(config.inboxPath), (std::vector<std::string>{".keep"}));
    QueueFileWriter missing;
    EXPECT_FALSE(missing.Create(app.spoolDir + "NoSuchDir/", 9));
}

// What a crash leaves half-written goes at start-up; whatever a writer may
// still own, and all real mail, stays.
TEST_F(DeliveryTest, LeftoversOfAnEarlierRunAreRemoved)
{
    const std::string box = Mailbox("crew");
    MakeDirs(box + "bob");
    const std::string me = std::to_string(::getpid());
    struct File {
        std::string path;
        bool old;  // last changed an hour before the start
        bool goes; // removed as a leftover
    };
    const std::string q = config.inboxPath;
    const std::vector<File> files = {
        {q + "5F5E1000007000001.Mail.In", true, true},
        {q + "5F5E1000007000002.Mail.In", false, false},         // written since the start
        {q + "5F5E1000007000003.Mail", true, false},             // queued mail
        {q + "notes.Mail.In", true, false},                      // no name of ours
        {q + ".5F5E1000007000004.Mail.In.99999999.3.tmp", true, true},
        {box + ".5F5E1000007000005.Mail.99999999.0.tmp", true, true},
        {box + "bob/.message 7.Mail.99999999.1.tmp", true, true}, // a sub-account's mailbox
        {box + ".5F5E1000007000006.Mail." + me + ".2.tmp", true, false}, // this process may be writing it
        {box + ".5F5E1000007000007.Mail.1.2.tmp", true, false},  // its writer still runs
        {box + ".5F5E1000007000008.Mail.99999999.0.tmp", false, false},
        {box + "5F5E1000007000009.Mail", true, false},           // delivered mail
        {box + "5F5E100000700000A.Mail.In", true, false},        // ".In" only counts in the queue
        {box + ".xsubacc.dat.99999999.1.tmp", true, false},      // not a mail file
        {app.spoolDir + ".Orvel.Ini.99999999.1.tmp", true, false},
    };
    timespec since{};
    ::clock_gettime(CLOCK_REALTIME, &since);
    for (const File& f : files) {
        ASSERT_TRUE(WriteFileBytes(f.path, "bytes")) << f.path;
        const timespec when = {since.tv_sec + (f.old ? -3600 : 3600), 0};
        const timespec times[2] = {when, when};
        ASSERT_EQ(::utimensat(AT_FDCWD, f.path.c_str(), times, 0), 0);
    }
    // A queue file being written by this process, however old it looks.
    QueueFileWriter writing;
    ASSERT_TRUE(writing.Create(q, 11));
    const timespec old[2] = {{since.tv_sec - 3600, 0}, {since.tv_sec - 3600, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, writing.InPath().c_str(), old, 0), 0);

    ASSERT_TRUE(SMTPLogOpen(app.spoolDir + "smtp.log"));
    EXPECT_EQ(RemoveMailLeftovers(config, since), 4u);
    SMTPLogClose();
    const std::string log = ReadFileBytes(app.spoolDir + "smtp.log");
    for (const File& f : files) {
        SCOPED_TRACE(f.path);
        EXPECT_EQ(FileExists(f.path), !f.goes);
        EXPECT_EQ(log.find("SMTP: Removed " + f.path + ", left over from an earlier run..\n") != std::string::npos,
                  f.goes);
    }
    EXPECT_TRUE(FileExists(writing.InPath()));
    writing.Discard();
}

} // namespace
