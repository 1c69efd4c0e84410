// The mailbox explorer's listing: which files of a mailbox are found, the
// entry of each, the column widths in the settings, the sort order of each
// column, and the removal of listed mails that never leaves the mailbox.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>
#include <vector>

#include "common/RegistryBase.h"
#include "localmail/MailboxListing.h"
#include "tests/support/TestSupport.h"

namespace {

using Paths = std::vector<std::string>;

// Builds a minimal mail with From, To, Date and Subject header fields, then an empty line and a
// one-line body. Only the sender and the subject vary, so tests can tell the listed files apart by
// them.
std::string Mail(const std::string& from, const std::string& subject = "Hi")
{
    return "From: " + from + "\nTo: crew@sea.example\nDate: Tue, 14 Jan 2025 10:00:00 -0000\nSubject: " + subject +
           "\n\nbody\n";
}

// The default bytes are a mail from a fixed sender. ASSERT_TRUE in a void helper returns only from
// this helper, so a failed write is reported but the calling test keeps running.
void Put(const std::string& path, const std::string& bytes = Mail("a@b.example"))
{
    ASSERT_TRUE(WriteFileBytes(path, bytes)) << path;
}

TEST(FindMailFiles, ListsEveryMailFileBelowTheMailboxAndNothingElse)
{
    TempDir tmp;
    const std::string box = tmp / "crew";
    MakeDirs(box + "/abc");
    MakeDirs(box + "/.hidden");
    MakeDirs(box + "/folder.Mail");
    MakeDirs(tmp / "elsewhere");
    Put(box + "/b.Mail");
    Put(box + "/a.Mail");
    Put(box + "/.Mail");            // a hidden name matches "*.Mail" too
    Put(box + "/.dot.Mail");
    Put(box + "/lower.mail");       // the match is case-sensitive
    Put(box + "/queued.Mail.In");   // still being written by the SMTP server
    Put(box + "/x.Mail.1.2.tmp");   // a durable write in progress
    Put(box + "/abc/c.Mail");       // a sub-account's mailbox
    Put(box + "/.hidden/d.Mail");
    Put(box + "/folder.Mail/e.Mail");
    Put(tmp / "elsewhere/outside.Mail");
    // Links are neither listed nor followed: no file from outside, no loop.
    ASSERT_EQ(::symlink((tmp / "elsewhere/outside.Mail").c_str(), (box + "/link.Mail").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (box + "/linkdir").c_str()), 0);
    ASSERT_EQ(::symlink(box.c_str(), (box + "/abc/loop").c_str()), 0);

    // The mailbox's own files come first, in byte order of name, then each subfolder's files, with
    // the folders also in name order. A folder named "folder.Mail" is entered, not listed. Names
    // ending ".Mail.In" or ".tmp", the lower-case name and every link are absent.
    const Paths expected = {box + "/.Mail",           box + "/.dot.Mail",       box + "/a.Mail",
                            box + "/b.Mail",          box + "/.hidden/d.Mail",  box + "/abc/c.Mail",
                            box + "/folder.Mail/e.Mail"};
    EXPECT_EQ(FindMailFiles(box), expected);
    // A trailing slash on the mailbox gives the same paths, without a doubled separator.
    EXPECT_EQ(FindMailFiles(box + "/"), expected);
    // A missing folder and an empty path both give an empty list rather than a failure.
    EXPECT_EQ(FindMailFiles(tmp / "missing"), Paths{});
    EXPECT_EQ(FindMailFiles(""), Paths{});
}

TEST(GetMailInfo, ReadsTheSixFieldsOfAFile)
{
    TempDir tmp;
    const std::string path = tmp / "m.Mail";
    // The header opens with a Received line and holds a byte above 0x7F in the sender. The subject
    // folds onto a tab-indented line, and the To line after the empty line belongs to the body.
    const std::string bytes = "Received: x\nFrom: Ren\xE9 <r@x.example>\nTo: crew@sea.example\n"
                              "Date: Tue, 14 Jan 2025 10:00:00 -0000\nSubject: Hello\n\tworld\n\nTo: not@header\n";
    Put(path, bytes);
    const CMailInfo info = GetMailInfo(path);
    // size is the file length in bytes, as decimal text.
    EXPECT_EQ(info.size, std::to_string(bytes.size()));
    EXPECT_EQ(info.from, "Ren\xE9 <r@x.example>");
    EXPECT_EQ(info.to, "crew@sea.example");
    EXPECT_EQ(info.date, "Tue, 14 Jan 2025 10:00:00 -0000");
    // Folding joins the continuation without a blank, so "Hello" and "\tworld" give "Helloworld".
    EXPECT_EQ(info.subject, "Helloworld");
    EXPECT_EQ(info.path, path);

    // A missing file and a folder (the temporary directory itself) both give an entry whose six
    // fields are all empty, checked at once by concatenating them.
    for (const std::string& unreadable : {tmp / "missing.Mail", tmp.path()}) {
        const CMailInfo none = GetMailInfo(unreadable);
        EXPECT_EQ(none.size + none.from + none.to + none.date + none.subject + none.path, "") << unreadable;
    }
}

TEST(ListMailbox, LeavesOutFilesWithoutSenderAndKeepsRowsWhole)
{
    TempDir tmp;
    Put(tmp / "1.Mail", Mail("first@x.example", "one"));
    // This file has no From in its header, and the From line in its body must not count as one.
    Put(tmp / "2.Mail", "To: crew@sea.example\nSubject: no sender\n\nFrom: in the body\n");
    Put(tmp / "3.Mail", "");
    Put(tmp / "4.Mail", Mail("fourth@x.example", "four"));

    // Only the two files with a sender survive, still in walk order: 1 before 4.
    const std::vector<CMailInfo> entries = ListMailbox(tmp.path());
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].from, "first@x.example");
    EXPECT_EQ(entries[0].subject, "one");
    EXPECT_EQ(entries[0].path, tmp / "1.Mail");
    EXPECT_EQ(entries[1].from, "fourth@x.example");
    EXPECT_EQ(entries[1].subject, "four");
    EXPECT_EQ(entries[1].path, tmp / "4.Mail");
    // MailListCell gives each column's text in the order From, To, Subject, Size, Date, Path.
    for (int c = 0; c < kMailListColumnCount; ++c)
        EXPECT_EQ(MailListCell(entries[1], c), (std::vector<std::string>{"fourth@x.example", "crew@sea.example", "four",
                                                                         entries[1].size, entries[1].date,
                                                                         tmp / "4.Mail"}[c]));
}

TEST(MailListColumns, TitlesDefaultsAndStoredWidths)
{
    const std::vector<std::pair<std::string, int>> expected = {{"From", 100}, {"To", 100},   {"Subject", 200},
                                                               {"Size", 72},  {"Date", 200}, {"Path", 400}};
    for (int c = 0; c < kMailListColumnCount; ++c) {
        EXPECT_EQ(MailListColumnAt(c).title, expected[c].first);
        EXPECT_EQ(MailListColumnAt(c).defaultWidth, expected[c].second);
        // Column c's width is stored under "FileCol" followed by c, so column 2 uses "FileCol2".
        EXPECT_EQ(ColumnWidthKey(c), "FileCol" + std::to_string(c));
    }

    ::unlink(CRegistryBase::LocalFilePath().c_str());
    {
        // The settings file was just removed, so every column loads its default width.
        CRegistryBase settings;
        for (int c = 0; c < kMailListColumnCount; ++c)
            EXPECT_EQ(LoadColumnWidth(settings, c), expected[c].second);
        // The stored width must reach the file by the end of this scope, because a fresh object
        // reads it back below.
        EXPECT_TRUE(StoreColumnWidth(settings, 2, 333));
    }
    CRegistryBase reread;
    EXPECT_EQ(LoadColumnWidth(reread, 2), 333);
    // A column that was never stored still gives its default, 72 for Size.
    EXPECT_EQ(LoadColumnWidth(reread, 3), 72);
    // The key sits under a section named "Column size", with the blank escaped by a backslash.
    EXPECT_NE(ReadFileBytes(CRegistryBase::LocalFilePath()).find("[Column\\ size]\nFileCol2=333\n"), std::string::npos)
        << ReadFileBytes(CRegistryBase::LocalFilePath());
}

TEST(MailboxDirectory, OnlyPlainNamesBecomeFoldersOfTheSpool)
{
    const std::string spool = "/x/app/spool/";
    EXPECT_EQ(MailboxDirectory(spool, "OutBox"), "/x/app/spool/OutBox/");
    // A spool given without a trailing slash gets one separator added, and every result ends in a
    // slash.
    EXPECT_EQ(MailboxDirectory("/x/app/spool", "crew"), "/x/app/spool/crew/");
    // An empty name, a dot name, a separator of either kind, a leading dot or a line break gives
    // an empty result instead of a path.
    for (const char* bad : {"", ".", "..", "../etc", "a/b", ".hidden", "a\\b", "a\nb"})
        EXPECT_EQ(MailboxDirectory(spool, bad), "") << bad;
}

TEST(ParseMailDate, ReadsRfc822DatesAsUtc)
{
    struct Case {
        const char* text;
        bool readable;
        int64_t ms;
    };
    // The offset is subtracted to reach UTC, so 01:00 at +0100 gives 0 ms. A parenthesised zone
    // comment after the offset is ignored and a missing weekday is accepted, but ISO 8601 text is
    // unreadable.
    const Case cases[] = {
        {"Thu, 01 Jan 1970 00:00:00 -0000", true, 0},
        {"Thu, 01 Jan 1970 01:00:00 +0100", true, 0},
        {"1 Jan 1970 00:00:01 GMT", true, 1000},
        {"Tue, 14 Jan 2025 10:00:00 -0000", true, 1736848800000},
        {"Tue, 14 Jan 2025 12:00:00 +0200 (CEST)", true, 1736848800000},
        {"", false, 0},
        {"yesterday", false, 0},
        {"2025-01-14T10:00:00Z", false, 0},
    };
    for (const Case& c : cases) {
        const auto ms = ParseMailDate(c.text);
        EXPECT_EQ(ms.has_value(), c.readable) << c.text;
        // The value is compared only when one exists and one was expected, so a wrong presence is
        // reported once, by the line above.
        if (ms && c.readable) {
            EXPECT_EQ(*ms, c.ms) << c.text;
        }
    }
}

TEST(CompareMailInfo, EachColumnHasItsOrder)
{
    // Only the named column is set, so each comparison can depend on that field alone.
    auto with = [](int column, const std::string& value) {
        CMailInfo info;
        switch (column) {
        case kColFrom: info.from = value; break;
        case kColTo: info.to = value; break;
        case kColSubject: info.subject = value; break;
        case kColSize: info.size = value; break;
        case kColDate: info.date = value; break;
        case kColPath: info.path = value; break;
        }
        return info;
    };
    struct Case {
        int column;
        std::string a;
        std::string b;
        int order;
    };
    // In the first Date case, 11:00 at +0200 is 09:00 UTC, which is earlier than 10:00 at -0000,
    // so the result is 1. Size compares as numbers: "9" comes before "10".
    const Case cases[] = {
        {kColFrom, "Bob", "alice", -1},               // bytes, not letters: upper case first
        {kColTo, "z@x", "\xE9@x", -1},                // bytes above 0x7F after ASCII
        {kColSubject, "same", "same", 0},
        {kColPath, "/s/OutBox/a.Mail", "/s/OutBox/b.Mail", -1},
        {kColSize, "9", "10", -1},                    // numbers, not texts
        {kColSize, "100", "99", 1},
        {kColSize, "42", "42", 0},
        {kColDate, "Tue, 14 Jan 2025 10:00:00 -0000", "Tue, 14 Jan 2025 11:00:00 +0200", 1},
        {kColDate, "Mon, 13 Jan 2025 23:59:59 -0000", "Tue, 14 Jan 2025 00:00:00 -0000", -1},
        {kColDate, "garbage", "Thu, 01 Jan 1970 00:00:00 -0000", -1}, // unreadable first
        {kColDate, "", "garbage", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CompareMailInfo(with(c.column, c.a), with(c.column, c.b), c.column), c.order)
            << c.column << " " << c.a << " / " << c.b;
        // Swapping the arguments must negate the result, so every result is exactly -1, 0 or 1,
        // and the order is antisymmetric.
        EXPECT_EQ(CompareMailInfo(with(c.column, c.b), with(c.column, c.a), c.column), -c.order)
            << c.column << " " << c.b << " / " << c.a;
    }
}

// Each test gets a mailbox "OutBox/" holding a top-level mail, a mail in subfolder abc and a
// non-mail file. Mails of the same names sit beside the mailbox and in another folder and must
// survive.
class DeleteListedMailTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        MakeDirs(box + "/abc");
        MakeDirs(tmp / "elsewhere");
        Put(box + "/a.Mail");
        Put(box + "/abc/c.Mail");
        Put(box + "/notes.txt");
        Put(tmp / "elsewhere/x.Mail");
        Put(tmp / "x.Mail");
    }
    TempDir tmp;
    // This member is declared after tmp so that tmp is built first, since members initialise in
    // declaration order and this initialiser reads tmp.
    const std::string box = tmp / "OutBox/";
};

TEST_F(DeleteListedMailTest, RemovesMailFilesOfTheMailbox)
{
    EXPECT_TRUE(DeleteListedMail(box, box + "a.Mail"));
    // The mailbox may be named with or without its trailing slash.
    EXPECT_TRUE(DeleteListedMail(tmp / "OutBox", box + "abc/c.Mail"));
    EXPECT_FALSE(FileExists(box + "a.Mail"));
    EXPECT_FALSE(FileExists(box + "abc/c.Mail"));
    // Gone already (the session took it): a quiet failure.
    EXPECT_FALSE(DeleteListedMail(box, box + "a.Mail"));
}

TEST_F(DeleteListedMailTest, RefusesEverythingOutsideTheMailbox)
{
    ASSERT_EQ(::symlink((tmp / "elsewhere/x.Mail").c_str(), (box + "link.Mail").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "elsewhere").c_str(), (box + "linked").c_str()), 0);
    // Paths that lead back inside the mailbox are refused when they are not written in plain form,
    // such as "./" or "//".
    const Paths refused = {
        tmp / "x.Mail",                   // beside the mailbox
        tmp / "elsewhere/x.Mail",         // another folder
        box + "../x.Mail",                // climbs out
        box + "abc/../../x.Mail",
        box + "./a.Mail",
        box + "abc//c.Mail",
        box + "notes.txt",                // not a mail file
        box + "abc",                      // a folder
        box + "link.Mail",                // a link to a file outside
        box + "linked/x.Mail",            // through a folder link
        tmp / "OutBoxx/a.Mail",           // a neighbour sharing the prefix
    };
    // The neighbour folder and its file really exist, so refusing the neighbour path does not come
    // from a missing file.
    MakeDirs(tmp / "OutBoxx");
    Put(tmp / "OutBoxx/a.Mail");
    for (const std::string& path : refused)
        EXPECT_FALSE(DeleteListedMail(box, path)) << path;
    // An empty mailbox path refuses even a real mail file of the mailbox.
    EXPECT_FALSE(DeleteListedMail("", box + "a.Mail"));
    for (const std::string& kept : {tmp / "x.Mail", tmp / "elsewhere/x.Mail", box + "a.Mail", box + "notes.txt",
                                    box + "abc/c.Mail", tmp / "OutBoxx/a.Mail"})
        EXPECT_TRUE(FileExists(kept)) << kept;
}

TEST_F(DeleteListedMailTest, RefusesAFolderSwappedForALinkSinceTheListing)
{
    // The listing is taken before the swap, so listed[1] still names abc/c.Mail.
    const Paths listed = FindMailFiles(box);
    ASSERT_EQ(listed, (Paths{box + "a.Mail", box + "abc/c.Mail"}));
    // After the listing, the sub-account folder is replaced by a link to a
    // folder outside holding a file of the same name.
    MakeDirs(tmp / "victim");
    Put(tmp / "victim/c.Mail");
    // The real folder is moved aside, not deleted, and a link to the outside folder takes its
    // name.
    ASSERT_EQ(::rename((box + "abc").c_str(), (tmp / "moved").c_str()), 0);
    ASSERT_EQ(::symlink((tmp / "victim").c_str(), (box + "abc").c_str()), 0);
    // Deleting the listed path, which now leads through the link, must fail and leave the outside
    // file in place.
    EXPECT_FALSE(DeleteListedMail(box, listed[1]));
    EXPECT_TRUE(FileExists(tmp / "victim/c.Mail"));
}

} // namespace
