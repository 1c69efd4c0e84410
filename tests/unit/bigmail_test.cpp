// The BigMail list: xmailbot.dat byte for byte, reading damaged files, the
// announcements taken from received mail, the 30-day purge, pruning, the
// list lock, and the track-report hand-off of the per-mail hook.
#include <gtest/gtest.h>

#include <set>
#include <thread>
#include <unistd.h>

#include "common/DurableFile.h"
#include "common/RegistryBase.h"
#include "common/wxArchive.h"
#include "session/MailBot.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr time_t kNow = 0x65000000;
constexpr time_t kDay = 86400;

// Every CMailBot in these tests reads time through this function, installed in SetUp. The added
// date of new announcements and the thirty-day cutoff therefore rest on kNow alone.
time_t FixedClock() {
    return kNow;
}

// The archive header (empty text, version 1) and the "i" count.
std::string FileHead(int32_t count) {
    // The cast lets a negative count be written as its raw four bytes. For example, -1 becomes
    // 0xFFFFFFFF, which the "negative count" case relies on.
    return ArchiveU32(0) + ArchiveU32(1) + "i\x04" + ArchiveU32(static_cast<uint32_t>(count));
}

// One stored entry: an "l" item holding the added time in whole seconds, then the strings in the
// order id, idMiddle, to, from, size, date, subject, as the golden file below lays them out.
std::string EntryBytes(uint32_t seconds, const std::vector<std::string>& texts) {
    std::string out = "l" + ArchiveU32(seconds);
    for (const auto& t : texts)
        out += ArchiveStr(t);
    return out;
}

wxDateTime At(time_t seconds) {
    return wxDateTime(seconds);
}

// Each test gets its own FakeAppServices, whose spoolDir holds the list file and the test mails,
// and a fixed clock for its whole run.
class BigMailTest : public ::testing::Test {
protected:
    void SetUp() override { CMailBot::SetClockForTesting(&FixedClock); }
    // The clock hook is reset here so that a fixed clock does not leak into tests outside this
    // fixture.
    void TearDown() override { CMailBot::SetClockForTesting(nullptr); }

    std::string ListPath() const { return CMailBot::GetFilePath(); }
    // EXPECT rather than ASSERT, so a failed write is reported and the test still goes on to use
    // the returned path.
    std::string Mail(const std::string& name, const std::string& bytes) {
        const std::string path = app.spoolDir + name;
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }
    // A fresh CMailBot reads the file, so the result shows what was written to disk, not the
    // in-memory list of the bot under test.
    std::vector<CBigMailObj> Stored() {
        CMailBot bot;
        bot.Read();
        return bot.bigMailList;
    }
    // Entries come out as "to/id" in file order, so the checks below catch order, loss and
    // duplicates at once.
    std::vector<std::string> StoredIds() {
        std::vector<std::string> ids;
        for (const auto& e : Stored())
            ids.push_back(e.to + "/" + e.id);
        return ids;
    }

    FakeAppServices app;
};

} // namespace

TEST_F(BigMailTest, ListFileBytes) {
    // The path lies in the spool directory.
    EXPECT_EQ(ListPath(), app.spoolDir + "xmailbot.dat");

    CMailBot bot;
    ASSERT_TRUE(bot.Write());
    // An empty list is still written: just the header and a count of zero.
    EXPECT_EQ(ReadFileBytes(ListPath()), FileHead(0));

    CBigMailObj e;
    e.added = At(0x5F5E1000);
    e.id = "BM1-1234-5";
    e.idMiddle = "1234";
    e.to = "crew";
    e.from = "someone@shore.example";
    e.size = "123456";
    e.date = "Mon, 2 Mar 2009";
    e.subject = "Caf\xe9 plans";
    // A default-constructed entry carries an invalid date and empty strings. It is stored as
    // 0xFFFFFFFF and seven empty strings.
    bot.bigMailList = {e, CBigMailObj()};
    ASSERT_TRUE(bot.Write());
    const std::string golden = FileHead(2) +
                               EntryBytes(0x5F5E1000, {"BM1-1234-5", "1234", "crew", "someone@shore.example",
                                                       "123456", "Mon, 2 Mar 2009", "Caf\xe9 plans"}) +
                               EntryBytes(0xFFFFFFFF, {"", "", "", "", "", "", ""});
    EXPECT_EQ(ReadFileBytes(ListPath()), golden);

    // Round trip; the unknown date comes back as one second before 1970.
    CMailBot reader;
    ASSERT_TRUE(reader.Read());
    ASSERT_EQ(reader.bigMailList.size(), 2u);
    const CBigMailObj& r = reader.bigMailList[0];
    EXPECT_EQ(r.added, e.added);
    EXPECT_EQ(std::vector<std::string>({r.id, r.idMiddle, r.to, r.from, r.size, r.date, r.subject}),
              std::vector<std::string>({e.id, e.idMiddle, e.to, e.from, e.size, e.date, e.subject}));
    EXPECT_EQ(reader.bigMailList[1].added.GetValue().GetValue(), -1000);
    // Written by rename: nothing but the list is left in the spool.
    EXPECT_EQ(ListDir(app.spoolDir), std::vector<std::string>{"xmailbot.dat"});
}

// wxLongLong dates are in milliseconds and are stored as whole seconds. 1999 ms is stored as 1 and
// reads back as 1000. Dates before 1970, invalid dates, and any date past 2147483646 seconds are
// all stored as 0xFFFFFFFF, which reads back as -1000 ms.
TEST_F(BigMailTest, StoredSecondsOfEveryKindOfDate) {
    struct Case {
        const char* name;
        wxDateTime added;
        uint32_t stored;
        int64_t readBackMs;
    };
    const Case cases[] = {
        {"epoch", wxDateTime(wxLongLong(0)), 0, 0},
        {"part second", wxDateTime(wxLongLong(1999)), 1, 1000},
        {"before 1970", wxDateTime(wxLongLong(-1)), 0xFFFFFFFF, -1000},
        {"invalid", wxDateTime(), 0xFFFFFFFF, -1000},
        {"last", At(2147483646), 2147483646, 2147483646000LL},
        {"too late", At(2147483647), 0xFFFFFFFF, -1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMailBot bot;
        bot.bigMailList.resize(1);
        bot.bigMailList[0].added = c.added;
        ASSERT_TRUE(bot.Write());
        // Offset 14 is the header's 8 bytes, plus the 2-byte "i\x04" tag, plus the 4-byte count.
        // The next 5 bytes are the entry's "l" tag and its 4 bytes of seconds.
        EXPECT_EQ(ReadFileBytes(ListPath()).substr(14, 5), "l" + ArchiveU32(c.stored));
        const auto back = Stored();
        ASSERT_EQ(back.size(), 1u);
        EXPECT_EQ(back[0].added.GetValue().GetValue(), c.readBackMs);
    }
}

// Read reports false on any damage but leaves in bigMailList the whole entries read before it.
TEST_F(BigMailTest, DamagedFilesKeepWhatCouldBeRead) {
    const std::string one = EntryBytes(100, {"a", "", "crew", "", "", "", ""});
    const std::string two = EntryBytes(200, {"b", "", "crew", "", "", "", ""});
    struct Case {
        const char* name;
        std::string bytes;
        bool ok;
        std::vector<std::string> ids;
    };
    // "Cut inside an entry" keeps only nine bytes of the second entry: its tag, its seconds and
    // four bytes more. A partly read entry is dropped rather than kept. A count with the "l" tag
    // instead of "i\x04" yields no entries at all.
    const Case cases[] = {
        {"whole", FileHead(2) + one + two, true, {"crew/a", "crew/b"}},
        {"count says 3", FileHead(3) + one + two, false, {"crew/a", "crew/b"}},
        {"cut inside an entry", FileHead(2) + one + two.substr(0, 9), false, {"crew/a"}},
        {"huge count", FileHead(0x7FFFFFFF) + one, false, {"crew/a"}},
        {"negative count", FileHead(-1) + one, false, {}},
        {"bytes after the last entry", FileHead(1) + one + two, false, {"crew/a"}},
        {"count of the wrong kind", ArchiveU32(0) + ArchiveU32(1) + "l" + ArchiveU32(1) + one, false, {}},
        {"zero length", "", false, {}},
        {"header only", ArchiveU32(0) + ArchiveU32(1), false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFileBytes(ListPath(), c.bytes));
        CMailBot bot;
        EXPECT_EQ(bot.Read(), c.ok);
        std::vector<std::string> ids;
        for (const auto& e : bot.bigMailList)
            ids.push_back(e.to + "/" + e.id);
        EXPECT_EQ(ids, c.ids);
    }
    // No file at all.
    ::unlink(ListPath().c_str());
    // When there is no file, Read returns false and also empties a list that already held three
    // entries.
    CMailBot bot;
    bot.bigMailList.resize(3);
    EXPECT_FALSE(bot.Read());
    EXPECT_TRUE(bot.bigMailList.empty());
}

// Each case fixes the id, the idMiddle derived from it, and the other five fields. The subject
// keeps any ";" found after the sixth field, as in "Big;file".
TEST_F(BigMailTest, AnnouncementFields) {
    struct Case {
        std::string line;
        std::vector<std::string> fields; // id, idMiddle, to, from, size, date, subject
    };
    const Case cases[] = {
        {"X-BigMail: BM1-1234-5;crew;someone;123456;Mon, 2 Mar 2009;Big;file",
         {"BM1-1234-5", "1234", "crew", "someone", "123456", "Mon, 2 Mar 2009", "Big;file"}},
        {"X-BigMail: ABCDEFG;crew;f;1;d;s", {"ABCDEFG", "EFG", "crew", "f", "1", "d", "s"}},
        {"X-BigMail: ABCD;crew;f;1;d;s", {"ABCD", "", "crew", "f", "1", "d", "s"}},
        {"X-BigMail: BM1-12345;crew;f;1;d;s", {"BM1-12345", "12345", "crew", "f", "1", "d", "s"}},
        {"X-BigMail: a-b-cdefgh;crew;f;1;d;s", {"a-b-cdefgh", "c", "crew", "f", "1", "d", "s"}},
        {"X-BigMail: BM1--5;crew;f;1;d;s", {"BM1--5", "", "crew", "f", "1", "d", "s"}},
        // A missing ";": that field and every later one take what is left.
        {"X-BigMail: AB-CDEF-GHIJK",
         {"AB-CDEF-GHIJK", "DEF-", "AB-CDEF-GHIJK", "AB-CDEF-GHIJK", "AB-CDEF-GHIJK", "AB-CDEF-GHIJK",
          "AB-CDEF-GHIJK"}},
        {"X-BigMail: id1;crew;from", {"id1", "", "crew", "from", "from", "from", "from"}},
        {"X-BigMail: ;;;;;", {"", "", "", "", "", "", ""}},
        {"X-BigMail: ", {"", "", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CMailBot bot;
        // The announcement sits between other header fields. Add returns true because an entry was
        // taken from the mail.
        EXPECT_TRUE(bot.Add(Mail("m.Mail", "From: server\n" + c.line + "\nSubject: x\n\nbody\n")));
        ASSERT_EQ(bot.bigMailList.size(), 1u);
        const CBigMailObj& e = bot.bigMailList[0];
        EXPECT_EQ(std::vector<std::string>({e.id, e.idMiddle, e.to, e.from, e.size, e.date, e.subject}),
                  c.fields);
        // Every new entry gets the fixed clock's time as its added date.
        EXPECT_EQ(e.added, At(kNow));
    }
}

TEST_F(BigMailTest, OnlyHeaderFieldsAnnounce) {
    const std::string mail = "Return-Path: <server>\r\n"
                             "Subject: Re: X-BigMail: fake;crew;x;1;d;s\r\n" // inside another field
                             "x-bigmail: lower;crew;x;1;d;s\r\n"             // not the server's spelling
                             "X-BigMail: one;crew;x;1;d;s\r\n"
                             "X-BigMail: two;crew;x;1;d;s\r"
                             "X-BigMail: ctl\x01id;crew;x;1;d;s\n" // refused: goes into a request
                             "X-BigMail: tab;cr\tew;x;1;d;s\n"
                             "X-BigMail: three;deck;x;1;d;s\n"
                             "\n"
                             "X-BigMail: body;crew;x;1;d;s\n";
    CMailBot bot;
    EXPECT_TRUE(bot.Add(Mail("m.Mail", mail)));
    std::vector<std::string> ids;
    for (const auto& e : bot.bigMailList)
        ids.push_back(e.id);
    // A line ended by a bare "\r" still counts, as "two" shows. The line with a tab inside its
    // recipient is not taken, nor is anything after the blank line that ends the header.
    EXPECT_EQ(ids, (std::vector<std::string>{"one", "two", "three"}));

    struct Case {
        const char* name;
        std::string bytes;
    };
    // Add returns false when no announcement is taken. A last header line with no line ending is
    // not taken either.
    const Case none[] = {
        {"no announcement", "From: a\nSubject: b\n\nX-BigMail: body;crew;x;1;d;s\n"},
        {"cut last line", "From: a\nX-BigMail: cut;crew;x;1;d;s"},
        {"empty file", ""},
        {"body only", "\nX-BigMail: body;crew;x;1;d;s\n"},
    };
    for (const Case& c : none) {
        SCOPED_TRACE(c.name);
        CMailBot other;
        EXPECT_FALSE(other.Add(Mail("n.Mail", c.bytes)));
        EXPECT_TRUE(other.bigMailList.empty());
    }
    CMailBot missing;
    EXPECT_FALSE(missing.Add(app.spoolDir + "no-such.Mail"));
}

// The stored list has five entries. The entry exactly thirty days old is kept, while the one a
// second older is dropped. The entry with an unknown date is dropped, and the one dated in the
// future is kept.
TEST_F(BigMailTest, HookKeepsThirtyDaysAndAddsTheMailsAnnouncements) {
    ASSERT_TRUE(WriteFileBytes(
        ListPath(), FileHead(5) + EntryBytes(kNow - 30 * kDay, {"exact", "", "crew", "", "", "", ""}) +
                        EntryBytes(kNow - 30 * kDay - 1, {"old", "", "crew", "", "", "", ""}) +
                        EntryBytes(0xFFFFFFFF, {"unknown", "", "crew", "", "", "", ""}) +
                        EntryBytes(kNow, {"new", "", "crew", "", "", "", ""}) +
                        EntryBytes(kNow + kDay, {"future", "", "crew", "", "", "", ""})));
    CMailBot bot;
    EXPECT_TRUE(bot.BigMailHook(
        Mail("m.Mail", "X-BigMail: BM9-1-2;deck;f;10;d;s\nX-BigMail: BM9-1-3;deck;f;20;d;s\n\n")));
    // The survivors keep their order, and the mail's announcements are appended after them in the
    // order they appear in the mail.
    EXPECT_EQ(StoredIds(), (std::vector<std::string>{"crew/exact", "crew/new", "crew/future", "deck/BM9-1-2",
                                                     "deck/BM9-1-3"}));
    const auto stored = Stored();
    EXPECT_EQ(stored[3].added, At(kNow));
    EXPECT_EQ(stored[3].size, "10");
}

TEST_F(BigMailTest, HookWritesTheListForEveryMail) {
    CMailBot bot;
    // The hook rewrites the list even when the mail announces nothing, and it still returns true.
    EXPECT_TRUE(bot.BigMailHook(Mail("a.Mail", "From: a\n\nno announcement\n")));
    EXPECT_EQ(ReadFileBytes(ListPath()), FileHead(0));
    EXPECT_TRUE(bot.BigMailHook(Mail("b.Mail", "X-BigMail: one;crew;f;1;d;s\n\n")));
    // The malformed second line, with a 0x7f byte in its id, is skipped, while "two" from the same
    // mail is still added.
    EXPECT_TRUE(bot.BigMailHook(Mail("c.Mail", "X-BigMail: two;crew;f;1;d;s\nX-BigMail: bad\x7f;crew\n\n")));
    EXPECT_EQ(StoredIds(), (std::vector<std::string>{"crew/one", "crew/two"}));

    // A damaged list keeps the entries before the damage.
    std::string bytes = ReadFileBytes(ListPath());
    // Dropping the last three bytes cuts into the final entry, "two". That entry is lost, "one"
    // survives, and "three" is appended after it.
    bytes.resize(bytes.size() - 3);
    ASSERT_TRUE(WriteFileBytes(ListPath(), bytes));
    EXPECT_TRUE(bot.BigMailHook(Mail("d.Mail", "X-BigMail: three;crew;f;1;d;s\n\n")));
    EXPECT_EQ(StoredIds(), (std::vector<std::string>{"crew/one", "crew/three"}));
    // A received mail that is gone adds nothing; the list is still there.
    EXPECT_FALSE(bot.BigMailHook(app.spoolDir + "gone.Mail"));
    EXPECT_EQ(StoredIds(), (std::vector<std::string>{"crew/one", "crew/three"}));
}

// A list of three entries damaged in the second, then a received mail with
// one announcement: the first entry and the new one are listed, the damaged
// file's bytes (the rest of the list among them) are kept beside it under a
// name of their own, and one log line names that copy.
TEST_F(BigMailTest, HookOnADamagedListKeepsItsBytesAndGoesOn) {
    const std::string one = EntryBytes(kNow, {"BM1-1-1", "1", "crew", "a", "10", "d", "s1"});
    const std::string two = EntryBytes(kNow, {"BM1-2-2", "2", "crew", "b", "20", "d", "s2"});
    const std::string three = EntryBytes(kNow, {"BM1-3-3", "3", "deck", "c", "30", "d", "s3"});
    const std::string whole = FileHead(3) + one + two + three;
    // This is the offset of the second entry's "l" tag. Each damage below is placed relative to
    // it.
    const size_t second = FileHead(3).size() + one.size();
    struct Damage {
        const char* what;
        size_t at; // from the start of the second entry
        char byte;
    };
    const Damage damages[] = {
        {"its date of another kind", 0, 's'},
        {"its identifier longer than the file", 6, '\x7f'},
        {"its subject of another kind", two.size() - ArchiveStr("s2").size(), 'l'},
        {"its size text cut by a zero tag", two.size() - ArchiveStr("s2").size() - ArchiveStr("d").size() -
                                                ArchiveStr("20").size(),
         '\0'},
    };
    for (const Damage& d : damages) {
        SCOPED_TRACE(d.what);
        std::string bytes = whole;
        bytes[second + d.at] = d.byte;
        ASSERT_TRUE(WriteFileBytes(ListPath(), bytes));
        // The copy's name depends on the list path and the damaged bytes. The same bytes therefore
        // always map to the same copy name.
        const std::string copy = DamagedCopyPath(ListPath(), bytes);

        RecordingLog log;
        CMailBot session;
        EXPECT_TRUE(session.BigMailHook(Mail("m.Mail", "X-BigMail: BM1-4-4;crew;f;40;d;s4\n\n")));
        EXPECT_EQ(StoredIds(), (std::vector<std::string>{"crew/BM1-1-1", "crew/BM1-4-4"}));
        EXPECT_EQ(ReadFileBytes(copy), bytes);
        const auto lines = log.Lines();
        // Reading, keeping aside and rewriting in one hook produce a single log line. That line
        // must name the copy.
        ASSERT_EQ(lines.size(), 1u) << ::testing::PrintToString(lines);
        EXPECT_NE(lines[0].find(copy), std::string::npos) << lines[0];

        // The same damaged bytes read again give the same copy, no second.
        ASSERT_TRUE(WriteFileBytes(ListPath(), bytes));
        CMailBot dialog;
        // A second reader of the same bytes reports damage and points at the existing copy. The
        // directory listing shows that no further copy was made.
        EXPECT_FALSE(dialog.Read());
        EXPECT_EQ(dialog.Damage().keptAs, copy);
        // spoolDir ends with its separator, since ListPath is spoolDir + "xmailbot.dat". Cutting
        // its length off the copy's path leaves the bare file name.
        EXPECT_EQ(ListDir(app.spoolDir), (std::vector<std::string>{"m.Mail", "xmailbot.dat", copy.substr(app.spoolDir.size())}));
        ::unlink(copy.c_str());
    }
}

// When the damaged bytes cannot be kept (every name a copy could take is
// held by a folder), the list is not written over.
TEST_F(BigMailTest, ADamagedListWhoseBytesCannotBeKeptIsNotWrittenOver) {
    // One whole entry, then "l\x01": the second entry breaks off inside its seconds.
    const std::string bytes = FileHead(2) + EntryBytes(kNow, {"a", "", "crew", "", "", "", ""}) + "l\x01";
    ASSERT_TRUE(WriteFileBytes(ListPath(), bytes));
    // A directory occupies each of the kDamagedCopyNames candidate names, so every attempt to keep
    // a copy fails.
    for (unsigned n = 0; n < kDamagedCopyNames; ++n)
        MakeDirs(DamagedCopyName(ListPath(), bytes, n));

    RecordingLog log;
    CMailBot session;
    session.BigMailHook(Mail("m.Mail", "X-BigMail: new;crew;f;1;d;s\n\n"));
    // The list is left byte for byte as it was. The damage is still recorded as seen, but with no
    // copy name.
    EXPECT_EQ(ReadFileBytes(ListPath()), bytes);
    EXPECT_TRUE(log.Mentions("could not be kept aside")) << ::testing::PrintToString(log.Lines());
    EXPECT_TRUE(session.Damage().seen);
    EXPECT_TRUE(session.Damage().keptAs.empty());
}

TEST_F(BigMailTest, AListThatCannotBeReplacedStaysAsItWas) {
    // A directory in the list's place: nothing can be renamed over it.
    MakeDirs(ListPath() + "/keep");
    CMailBot bot;
    bot.bigMailList.resize(1);
    // Write fails when a non-empty directory stands at the list path.
    EXPECT_FALSE(bot.Write());
    bot.BigMailHook(Mail("m.Mail", "X-BigMail: one;crew;f;1;d;s\n\n"));
    // The hook run afterwards neither removes the directory nor replaces it.
    EXPECT_TRUE(FileExists(ListPath() + "/keep"));
    // No temporary file is left behind.
    EXPECT_EQ(ListDir(app.spoolDir), (std::vector<std::string>{"m.Mail", "xmailbot.dat"}));
}

TEST_F(BigMailTest, PruneRemovesExactlyTheNamedPairs) {
    CMailBot writer;
    for (const auto& [to, id] : std::vector<std::pair<std::string, std::string>>{
             {"crew", "a"}, {"deck", "a"}, {"crew", "b"}, {"crew", "a"}, {"Crew", "b"}}) {
        CBigMailObj e;
        e.added = At(kNow);
        e.to = to;
        e.id = id;
        writer.bigMailList.push_back(e);
    }
    ASSERT_TRUE(writer.Write());

    CMailBot bot;
    // Prune takes {id, to} pairs and removes every entry matching both. Both "crew/a" duplicates
    // go, while "deck/a" stays.
    EXPECT_TRUE(bot.Prune({{"a", "crew"}}));
    EXPECT_EQ(StoredIds(), (std::vector<std::string>{"deck/a", "crew/b", "Crew/b"}));
    // An id of another user's entry removes nothing.
    EXPECT_TRUE(bot.Prune({{"b", "deck"}, {"zzz", "crew"}}));
    EXPECT_EQ(StoredIds(), (std::vector<std::string>{"deck/a", "crew/b", "Crew/b"}));
    // An empty prune list succeeds and changes nothing.
    EXPECT_TRUE(bot.Prune({}));
    EXPECT_EQ(StoredIds(), (std::vector<std::string>{"deck/a", "crew/b", "Crew/b"}));
}

TEST_F(BigMailTest, LockIsReleasedWithItsHolder) {
    {
        CMailBot holder;
        ASSERT_TRUE(holder.Lock());
        // Not recursive: the holder cannot take it again.
        EXPECT_FALSE(holder.Lock());
    }
    CMailBot next;
    // The first holder's destructor released the lock, so a new bot can take it.
    EXPECT_TRUE(next.Lock());
    next.UnLock();
    next.UnLock(); // a second release is harmless
    // After the double release, Prune still succeeds, so the lock was left free.
    EXPECT_TRUE(next.Prune({}));
}

// Two threads each hook kPerThread mails while a third thread prunes pairs that never exist. All 2
// × kPerThread announcements must end up stored, each exactly once.
TEST_F(BigMailTest, HooksOnTwoThreadsLoseNoAnnouncement) {
    constexpr int kPerThread = 40;
    const auto run = [this](const std::string& who) {
        for (int i = 0; i < kPerThread; ++i) {
            // Mail names and ids carry the thread's word and the index, so no two mails or ids
            // clash. For example, "alpha3.Mail" announces "alpha-3-x" for "alpha".
            const std::string path = app.spoolDir + who + std::to_string(i) + ".Mail";
            WriteFileBytes(path,
                           "X-BigMail: " + who + "-" + std::to_string(i) + "-x;" + who + ";f;1;d;s\n\n");
            CMailBot bot;
            bot.BigMailHook(path);
        }
    };
    std::thread a(run, "alpha");
    std::thread b(run, "bravo");
    // The dialog's prune runs on its own thread meanwhile; it names nothing
    // that exists, so it must not lose what the hooks add.
    std::thread c([] {
        for (int i = 0; i < kPerThread; ++i) {
            CMailBot dialog;
            dialog.Prune({{"none", "nobody"}});
        }
    });
    a.join();
    b.join();
    c.join();
    const auto ids = StoredIds();
    EXPECT_EQ(ids.size(), 2u * kPerThread);
    EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 2u * kPerThread);
}

// Only an "X-Pos: report" header field hands the encoded block on. The decoded report is then
// expected in Report.trk in the spool.
TEST_F(BigMailTest, TrackReportIsHandedOnOnlyForItsHeaderField) {
    const std::string block = "begin 644 fleet.trk\n,5%)!0TL@,2 R(#,*\n`\nend\n";
    struct Case {
        const char* name;
        std::string mail;
        int runTrack;
        bool result;
        bool reportStored;
    };
    // A marked mail with no block returns false and stores nothing. RunTrack=4 with an empty
    // TrackAppPath stores the report but returns false. Unmarked mails return true.
    const Case cases[] = {
        {"marked", "From: tracker\nX-Pos: report\n\n" + block, 0, true, true},
        {"marked, CR LF", "From: tracker\r\nX-Pos: report\r\n\r\n" + block, 0, true, true},
        {"marked, no block", "X-Pos: report\n\nno report here\n", 0, false, false},
        // The launch fails: no application is selected for choice 4.
        {"marked, launch fails", "X-Pos: report\n\n" + block, 4, false, true},
        {"unmarked", "From: tracker\n\n" + block, 0, true, false},
        {"inside another field", "Subject: fwd X-Pos: report\n\n" + block, 0, true, false},
        {"in the body", "From: a\n\nX-Pos: report\n" + block, 0, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case writes its own Tracking settings to the local settings file before the hook
        // runs.
        ASSERT_TRUE(
            WriteFileBytes(CRegistryBase::LocalFilePath(),
                           "[Tracking]\nRunTrack=" + std::to_string(c.runTrack) + "\nTrackAppPath=\n"));
        ::unlink((app.spoolDir + "Report.trk").c_str());
        CMailBot bot;
        EXPECT_EQ(bot.BigMailHook(Mail("m.Mail", c.mail)), c.result);
        EXPECT_EQ(FileExists(app.spoolDir + "Report.trk"), c.reportStored);
        if (c.reportStored) {
            EXPECT_EQ(ReadFileBytes(app.spoolDir + "Report.trk"), "TRACK 1 2 3\n");
        }
        // The mail itself is left for delivery.
        EXPECT_TRUE(FileExists(app.spoolDir + "m.Mail"));
    }
    CMailBot bot;
    // TrackingReport returns false for a mail that does not exist.
    EXPECT_FALSE(bot.TrackingReport(app.spoolDir + "gone.Mail"));
    ::unlink(CRegistryBase::LocalFilePath().c_str());
}
