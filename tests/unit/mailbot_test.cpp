// Mail-robot requests: the queue files each request writes, the account
// report, the track report's dates, refused texts, and the list changes of
// the purge and sync requests.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <functional>
#include <set>
#include <unistd.h>

#include "common/Init.h"
#include "common/Registry.h"
#include "common/Scramble.h"
#include "common/SubAccounts.h"
#include "session/MailBot.h"
#include "tests/support/TestSupport.h"

namespace {

time_t FixedClock() {
    return 0x65000000;
}

// The name CreateOutBoundEMail gives the n-th mail in the fixed second.
std::string QueueName(unsigned n) {
    char name[64];
    std::snprintf(name, sizeof name, "650000006B0094C8%04XSM.Mail", n);
    return name;
}

const std::string kHeader = "To: mailbot@sea.example\nFrom: crew@orvelmail.example\n";

class MailBotTest : public ::testing::Test {
protected:
    void SetUp() override {
        CInit::SetClockForTesting(&FixedClock);
        CInit::ResetMailCounterForTesting();
        ASSERT_TRUE(
            WriteFileBytes(Spool("Orvel.Ini"), "[All]\nUsers=users.ini\n[POP3]\nPasswords=passwd.ini\n"));
        ASSERT_TRUE(WriteFileBytes(Spool("passwd.ini"), "[Passwords]\ncrew=secret1\n"));
        WriteSettings("");
        MakeDirs(OutBox());
    }
    void TearDown() override {
        CInit::SetClockForTesting(nullptr);
        ::unlink(CRegistryBase::LocalFilePath().c_str());
    }

    void WriteSettings(const std::string& extra) {
        ASSERT_TRUE(WriteFileBytes(CRegistryBase::LocalFilePath(),
                                   "[Sat]\ndomain=sea.example\n[Gateway]\nusername=crew\n" + extra));
    }
    std::string Spool(const std::string& name) const { return app.spoolDir + name; }
    std::string OutBox() const { return app.spoolDir + "OutBox/"; }
    std::vector<std::string> Queued() const { return ListDir(OutBox()); }
    // The one mail queued since the last call, removed from the queue.
    std::string TakeOnlyMail() {
        const auto names = Queued();
        EXPECT_EQ(names.size(), 1u);
        if (names.size() != 1)
            return "";
        std::string bytes = ReadFileBytes(OutBox() + names[0]);
        ::unlink((OutBox() + names[0]).c_str());
        return bytes;
    }

    static CBigMailObj Entry(const std::string& to, const std::string& id, const std::string& size) {
        CBigMailObj e;
        e.added = wxDateTime(time_t(0x65000000));
        e.id = id;
        e.to = to;
        e.size = size;
        return e;
    }
    void StoreList(const std::vector<CBigMailObj>& entries) {
        CMailBot bot;
        bot.bigMailList = entries;
        ASSERT_TRUE(bot.Write());
    }

    FakeAppServices app;
};

} // namespace

TEST_F(MailBotTest, EachRequestQueuesItsExactMail) {
    struct Case {
        const char* name;
        std::function<bool(CMailBot&)> request;
        std::string rest; // after the two header lines
    };
    const Case cases[] = {
        {"retrieve", [](CMailBot& b) { return b.Retrieve("crew", "BM1-1234-5"); },
         "Subject: BM1-1234-5\n\nretrieve\n"},
        {"delete", [](CMailBot& b) { return b.Delete("crew", "BM1-1234-5"); },
         "Subject: BM1-1234-5\n\ndelete\n"},
        {"move", [](CMailBot& b) { return b.MoveToInbox("crew", "40"); }, "Subject: move 40\n\nmove 40\n"},
        {"size", [](CMailBot& b) { return b.Size("crew", "50"); }, "Subject: size 50\n\nsize 50\n"},
        {"purge size", [](CMailBot& b) { return b.PurgeBySize("crew", "100"); },
         "Subject: purge 100\n\npurge 100\n"},
        {"purge inbox", [](CMailBot& b) { return b.PurgeInBox("crew"); },
         "Subject: purge inbox\n\npurge inbox\n"},
        {"purge bigmail", [](CMailBot& b) { return b.PurgeBigMail("crew"); },
         "Subject: purge bigmail\n\npurge bigmail\n"},
        {"sync", [](CMailBot& b) { return b.SyncBigMail("crew"); }, "Subject: sync\n\nsync\n"},
        {"sms on", [](CMailBot& b) { return b.SMS("crew", true, "881631234567", "IR"); },
         "Subject: SMS\n\nsms crew:IR%881631234567\n"},
        {"sms off", [](CMailBot& b) { return b.SMS("crew", false, "881631234567", "GB"); },
         "Subject: SMS\n\nsms off\n"},
        // Texts are sent as typed: no check, no case change.
        {"as typed", [](CMailBot& b) { return b.Size("crew", " 5 0k"); },
         "Subject: size  5 0k\n\nsize  5 0k\n"},
        {"empty kb", [](CMailBot& b) { return b.MoveToInbox("crew", ""); }, "Subject: move \n\nmove \n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CInit::ResetMailCounterForTesting();
        CMailBot bot;
        EXPECT_TRUE(c.request(bot));
        ASSERT_EQ(Queued(), std::vector<std::string>{QueueName(0)});
        // The queue writer adds one line feed after the text.
        EXPECT_EQ(TakeOnlyMail(), kHeader + c.rest + "\n");
    }
}

TEST_F(MailBotTest, IdentityIsUsedAsGiven) {
    CMailBot bot;
    EXPECT_TRUE(bot.Retrieve("Deck+Hand", "X"));
    EXPECT_EQ(TakeOnlyMail(),
              "To: mailbot@sea.example\nFrom: Deck+Hand@orvelmail.example\nSubject: X\n\nretrieve\n\n");
}

// One identifier may stand for mails of several users: each pair gets its
// own request, a pair named twice only one.
TEST_F(MailBotTest, ListFormsQueueOneRequestPerDistinctPair) {
    const BigMailKeys selected = {{"BM1-1-1", "crew"}, {"BM1-2-2", "deck"}, {"BM1-1-1", "deck"}, {"BM1-1-1", "crew"}};
    for (const bool retrieve : {false, true}) {
        SCOPED_TRACE(retrieve ? "retrieve" : "delete");
        CInit::ResetMailCounterForTesting();
        CMailBot bot;
        BigMailKeys queued;
        EXPECT_TRUE(retrieve ? bot.Retrieve(selected, &queued) : bot.Delete(selected, &queued));
        EXPECT_EQ(queued, BigMailKeys(selected.begin(), selected.end() - 1));
        const auto names = Queued();
        ASSERT_EQ(names, (std::vector<std::string>{QueueName(0), QueueName(1), QueueName(2)}));
        std::set<std::string> mails;
        for (const auto& n : names) {
            mails.insert(ReadFileBytes(OutBox() + n));
            ::unlink((OutBox() + n).c_str());
        }
        const std::string verb = retrieve ? "retrieve" : "delete";
        const std::string deck = "To: mailbot@sea.example\nFrom: deck@orvelmail.example\n";
        EXPECT_EQ(mails, (std::set<std::string>{kHeader + "Subject: BM1-1-1\n\n" + verb + "\n\n",
                                                deck + "Subject: BM1-2-2\n\n" + verb + "\n\n",
                                                deck + "Subject: BM1-1-1\n\n" + verb + "\n\n"}));
    }
}

TEST_F(MailBotTest, HashIsTheScrambledBytesInHex) {
    struct Case {
        std::string text;
        std::string hash;
    };
    // Pinned: the provider's server unscrambles with the same key.
    const Case cases[] = {
        {"", ""},
        {"AB", "0a:77"},
        {"crew 3", "28:47:31:01:08:18"},
        // A byte of 0x80 or more is written as a signed byte.
        {"\xff", "ffffffb4"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMailBot::Hash(c.text), c.hash) << c.text;
    // The key repeats after 59 bytes.
    const std::string longText(60, 'x');
    const std::string h = CMailBot::Hash(longText);
    EXPECT_EQ(h.size(), 60u * 3 - 1);
    EXPECT_EQ(h.substr(0, 2), h.substr(59 * 3, 2));
}

TEST_F(MailBotTest, ScramblerIsItsOwnInverse) {
    const std::string text = "pa$$word \x01\xfe with all sorts of bytes, longer than the key is long...";
    std::string once(text.size(), '\0');
    std::string twice(text.size(), '\0');
    Process(once.data(), text.data(), static_cast<int>(text.size()));
    Process(twice.data(), once.data(), static_cast<int>(once.size()));
    EXPECT_NE(once, text);
    EXPECT_EQ(twice, text);
    // Nothing happens for a null area or a length that is not positive.
    char out[4] = {'a', 'b', 'c', 'd'};
    Process(out, "xyz", 0);
    Process(out, nullptr, 3);
    Process(nullptr, "xyz", 3);
    EXPECT_EQ(std::string(out, 4), "abcd");
}

TEST_F(MailBotTest, AccountReportCountsTheSubAccounts) {
    // No sub-account: nothing is queued.
    {
        CMailBot bot;
        EXPECT_TRUE(bot.CrewAcct());
        EXPECT_TRUE(Queued().empty());
    }
    CSubAccounts store;
    ASSERT_TRUE(store.Add("crew", "deck", "password1"));
    ASSERT_TRUE(store.Add("crew", "galley", "password2"));
    ASSERT_TRUE(store.Add("crew", "bridge", "password3"));
    // An identity that is no user of the passwords file does not count.
    ASSERT_TRUE(store.Add("gone", "old", "password4"));
    ASSERT_TRUE(store.Write());

    CMailBot bot;
    EXPECT_TRUE(bot.CrewAcct());
    EXPECT_EQ(TakeOnlyMail(), kHeader + "Subject: Acct\n\nAcct 28:47:31:01:08:18\n\n");
    EXPECT_EQ(CMailBot::Hash("crew 3"), "28:47:31:01:08:18");
}

// Each date is the UTC calendar day of the local midnight the date picker
// gives: east of Greenwich that is the day before the picked one.
TEST_F(MailBotTest, TrackRequestWritesTheUtcDayOfEachPickedLocalMidnight) {
    WriteSettings("[Tracking]\nFleetName=northfleet\nFleetPassword=fl33t\n");
    const std::string oldTz = std::getenv("TZ") ? std::getenv("TZ") : "";
    const bool hadTz = std::getenv("TZ") != nullptr;
    // POSIX zone rules, which need no zone database: "UTC-10" is ten hours
    // east of Greenwich.
    const struct {
        const char* tz;
        const char* days;
    } zones[] = {
        {"UTC-10", "2009 03 06 2009 03 08"},
        {"<+14>-14", "2009 03 06 2009 03 08"},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "2009 03 06 2009 03 08"},
        {"UTC", "2009 03 07 2009 03 09"},
        {"UTC+10", "2009 03 07 2009 03 09"},
        {"<-0330>3:30", "2009 03 07 2009 03 09"},
    };
    for (const auto& zone : zones) {
        SCOPED_TRACE(zone.tz);
        setenv("TZ", zone.tz, 1);
        tzset();
        // A date picker's moment: local midnight of the chosen day.
        const auto localMidnight = [](int day) {
            struct tm tm {};
            tm.tm_year = 2009 - 1900;
            tm.tm_mon = 2;
            tm.tm_mday = day;
            tm.tm_isdst = -1;
            return wxDateTime(std::mktime(&tm));
        };
        CMailBot bot;
        EXPECT_TRUE(bot.GetTracks(localMidnight(7), localMidnight(9)));
        EXPECT_EQ(TakeOnlyMail(),
                  kHeader + "Subject: Report\n\nReport northfleet fl33t " + zone.days + "\n\n");
    }
    if (hadTz)
        setenv("TZ", oldTz.c_str(), 1);
    else
        unsetenv("TZ");
    tzset();

    // Days past January 2038, beyond the 32-bit program's time_t, from the
    // toolkit's milliseconds (2100 is no leap year); "east" is the local
    // midnight ten hours east of Greenwich.
    const struct {
        int64_t fromMs;
        int64_t toMs;
        const char* days;
    } farDays[] = {
        {2177366400000, 4308595200000, "2038 12 31 2106 07 15"},  // UTC midnights
        {2177330400000, 4308559200000, "2038 12 30 2106 07 14"},  // east
        {4107542400000, 4233686400000, "2100 03 01 2104 02 29"},  // UTC midnights
        {4107506400000, 2177366399999, "2100 02 28 2038 12 30"},  // east; a day's last millisecond
        {-3600000, -86400000, "1969 12 31 1969 12 31"},
    };
    for (const auto& row : farDays) {
        SCOPED_TRACE(row.days);
        CMailBot bot;
        EXPECT_TRUE(bot.GetTracks(wxDateTime(wxLongLong(row.fromMs)), wxDateTime(wxLongLong(row.toMs))));
        EXPECT_EQ(TakeOnlyMail(),
                  kHeader + "Subject: Report\n\nReport northfleet fl33t " + row.days + "\n\n");
    }

    // Dates are sent as given, a from after the to included; empty fleet
    // settings leave their words empty.
    WriteSettings("");
    CMailBot bot;
    EXPECT_TRUE(bot.GetTracks(wxDateTime(time_t(1236513600)), wxDateTime(time_t(1236340800))));
    const std::string mail = TakeOnlyMail();
    EXPECT_EQ(mail.rfind(kHeader + "Subject: Report\n\nReport   2009 03 0", 0), 0u) << mail;
    EXPECT_FALSE(bot.GetTracks(wxDateTime(), wxDateTime(time_t(0))));
    EXPECT_TRUE(Queued().empty());
}

// The fleet password is a secret: a request it would break is refused, and
// no log line quotes it, whole or in part.
TEST_F(MailBotTest, FleetPasswordWithALineBreakIsRefusedAndNeverLogged) {
    for (const char* stored : {"Sw0rd\\nFish", "Sw0rd\\rFish", "Sw0rd\\r\\nFish"}) {
        SCOPED_TRACE(stored);
        WriteSettings(std::string("[Tracking]\nFleetName=northfleet\nFleetPassword=") + stored + "\n");
        {
            CRegistry reg;
            ASSERT_NE(reg.FleetPassword.find_first_of("\r\n"), std::string::npos) << "the file holds a line break";
        }
        RecordingLog log;
        CMailBot bot;
        EXPECT_FALSE(bot.GetTracks(wxDateTime(time_t(1236340800)), wxDateTime(time_t(1236340800))));
        EXPECT_TRUE(Queued().empty());
        EXPECT_TRUE(log.Mentions("the fleet password holds a line break"));
        EXPECT_FALSE(log.Mentions("Sw0rd"));
        EXPECT_FALSE(log.Mentions("Fish"));
    }
}

TEST_F(MailBotTest, TextsThatWouldBreakALineAreRefused) {
    struct Case {
        const char* name;
        std::function<bool(CMailBot&)> request;
    };
    const Case cases[] = {
        {"id with LF", [](CMailBot& b) { return b.Retrieve("crew", "BM1\nBcc: someone@else"); }},
        {"id with CR", [](CMailBot& b) { return b.Delete("crew", "BM1\rX-Evil: 1"); }},
        {"identity with LF", [](CMailBot& b) { return b.Retrieve("crew\nSubject: x", "BM1"); }},
        {"kb with LF", [](CMailBot& b) { return b.Size("crew", "10\npurge inbox"); }},
        {"kb with NUL", [](CMailBot& b) { return b.MoveToInbox("crew", std::string("10\0x", 4)); }},
        {"purge kb with LF", [](CMailBot& b) { return b.PurgeBySize("crew", "0\npurge bigmail"); }},
        {"phone with LF", [](CMailBot& b) { return b.SMS("crew", true, "1\nsms off", "IR"); }},
        {"type with CR", [](CMailBot& b) { return b.SMS("crew", true, "1", "IR\r"); }},
        {"sync identity", [](CMailBot& b) { return b.SyncBigMail("crew\r\n"); }},
    };
    StoreList({Entry("crew", "BM1-1-1", "1")});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMailBot bot;
        EXPECT_FALSE(c.request(bot));
        EXPECT_TRUE(Queued().empty());
    }
    EXPECT_EQ(StoredBigMail(), std::vector<std::string>{"crew/BM1-1-1"});
    // A list holding one bad pair queues the others and reports it.
    CMailBot bot;
    BigMailKeys queued;
    EXPECT_FALSE(bot.Delete({{"ok", "crew"}, {"bad\n", "crew"}}, &queued));
    EXPECT_EQ(queued, (BigMailKeys{{"ok", "crew"}}));
    EXPECT_EQ(Queued().size(), 1u);
}

TEST_F(MailBotTest, PurgeAndSyncDropWhatTheServerWillDrop) {
    const std::vector<CBigMailObj> list = {
        Entry("crew", "a", "102401"), Entry("crew", "b", "102400"), Entry("crew", "c", "50"),
        Entry("deck", "d", "999999"), Entry("Crew", "e", "999999"), Entry("crew", "f", "junk"),
    };
    struct Case {
        const char* name;
        std::function<bool(CMailBot&)> request;
        std::vector<std::string> left;
    };
    const Case cases[] = {
        // Exactly the limit stays; other users (exact case) are left alone.
        {"size 100",
         [](CMailBot& b) { return b.PurgeBySize("crew", "100"); },
         {"crew/b", "crew/c", "deck/d", "Crew/e", "crew/f"}},
        // No digits: a limit of 0 Kb.
        {"size junk",
         [](CMailBot& b) { return b.PurgeBySize("crew", "junk"); },
         {"deck/d", "Crew/e", "crew/f"}},
        {"size leading blanks",
         [](CMailBot& b) { return b.PurgeBySize("crew", "  +99k"); },
         {"crew/c", "deck/d", "Crew/e", "crew/f"}},
        // A limit too large for 32 bits is still a large limit.
        {"size huge",
         [](CMailBot& b) { return b.PurgeBySize("crew", "4194304"); },
         {"crew/a", "crew/b", "crew/c", "deck/d", "Crew/e", "crew/f"}},
        {"purge bigmail", [](CMailBot& b) { return b.PurgeBigMail("crew"); }, {"deck/d", "Crew/e"}},
        {"sync", [](CMailBot& b) { return b.SyncBigMail("crew"); }, {"deck/d", "Crew/e"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreList(list);
        CMailBot bot;
        EXPECT_TRUE(c.request(bot));
        EXPECT_EQ(StoredBigMail(), c.left);
        EXPECT_EQ(Queued().size(), 1u);
        TakeOnlyMail();
    }
    // Without a list file the request still goes and the file is made.
    ::unlink(CMailBot::GetFilePath().c_str());
    CMailBot bot;
    EXPECT_TRUE(bot.SyncBigMail("crew"));
    EXPECT_TRUE(FileExists(CMailBot::GetFilePath()));
    EXPECT_TRUE(StoredBigMail().empty());
}

TEST_F(MailBotTest, EntriesStayWhileTheirRequestIsNotQueued) {
    const std::vector<CBigMailObj> list = {Entry("crew", "a", "999999"), Entry("deck", "b", "1")};
    StoreList(list);
    const std::string before = ReadFileBytes(CMailBot::GetFilePath());
    ASSERT_EQ(::rmdir(OutBox().c_str()), 0);

    CMailBot bot;
    bool queued[3] = {true, true, true};
    EXPECT_FALSE(bot.PurgeBySize("crew", "1", &queued[0]));
    EXPECT_FALSE(bot.PurgeBigMail("crew", &queued[1]));
    EXPECT_FALSE(bot.SyncBigMail("crew", &queued[2]));
    EXPECT_FALSE(queued[0] || queued[1] || queued[2]);
    EXPECT_EQ(ReadFileBytes(CMailBot::GetFilePath()), before);

    // The BigMail dialog prunes only what was queued.
    BigMailKeys pairs;
    EXPECT_FALSE(bot.Delete({{"a", "crew"}, {"b", "deck"}}, &pairs));
    EXPECT_TRUE(pairs.empty());
    EXPECT_TRUE(bot.Prune(pairs));
    EXPECT_EQ(StoredBigMail(), (std::vector<std::string>{"crew/a", "deck/b"}));

    // Each failure was reported to the user by the queue writer.
    for (const auto& m : app.Messages())
        EXPECT_EQ(m, "Could not create mailfile.");
    EXPECT_EQ(app.Messages().size(), 5u);
}

TEST_F(MailBotTest, AQueuedPurgeSaysSoWhenTheListCannotBeWritten) {
    // A directory in the list file's place: neither root nor anyone else
    // can replace it with a file.
    MakeDirs(CMailBot::GetFilePath());
    const struct {
        const char* name;
        std::function<bool(CMailBot&, bool*)> request;
    } cases[] = {
        {"purge size", [](CMailBot& b, bool* q) { return b.PurgeBySize("crew", "1", q); }},
        {"purge bigmail", [](CMailBot& b, bool* q) { return b.PurgeBigMail("crew", q); }},
        {"sync", [](CMailBot& b, bool* q) { return b.SyncBigMail("crew", q); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CMailBot bot;
        bool queued = false;
        EXPECT_FALSE(c.request(bot, &queued));
        EXPECT_TRUE(queued);
        TakeOnlyMail();
    }
}
