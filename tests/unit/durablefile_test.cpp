#include <cerrno>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "common/DurableFile.h"
#include "common/FdIO.h"
#include "common/SafeName.h"
#include "tests/support/TestSupport.h"

TEST(DurableFile, ReplacesWholeAndKeepsModeOfExistingFile)
{
    TempDir dir;
    const std::string path = dir / "settings";
    ASSERT_TRUE(WriteFileDurably(path, "first", 0600));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_TRUE(WriteFileDurably(path, std::string("se\0cond", 7), 0644));
    EXPECT_EQ(ReadFileBytes(path), std::string("se\0cond", 7));
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"settings"});
}

TEST(DurableFile, FailureLeavesOldFileAndNoTemporary)
{
    if (geteuid() == 0)
        GTEST_SKIP() << "root ignores directory permissions";
    TempDir dir;
    const std::string path = dir / "data";
    ASSERT_TRUE(WriteFileDurably(path, "old"));
    ::chmod(dir.path().c_str(), 0500);
    EXPECT_FALSE(WriteFileDurably(path, "new"));
    ::chmod(dir.path().c_str(), 0700);
    EXPECT_EQ(ReadFileBytes(path), "old");
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"data"});
}

TEST(DurableFile, MissingDirectoryFails)
{
    TempDir dir;
    EXPECT_FALSE(WriteFileDurably(dir / "no/such/file", "x"));
}

TEST(DurableFile, ExclusiveCreateNeverReplaces)
{
    TempDir dir;
    const std::string path = dir / "a.Mail";
    ASSERT_TRUE(CreateFileExclusively(path, "one"));
    EXPECT_FALSE(CreateFileExclusively(path, "two"));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(ReadFileBytes(path), "one");
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"a.Mail"});
}

// Two writers racing for one name: the other takes it between the moment
// this one has written its file and the moment the file would take the
// name. A check for the name followed by a rename would replace the other
// writer's file; an exclusive create must lose the race and say so.
TEST(DurableFile, ExclusiveCreateLosesARaceForItsName)
{
    TempDir dir;
    const std::string path = dir / "a.Mail";
    static std::string racing;
    racing = path;
    DurableFileWriter::SetBeforeNamingForTesting([](const std::string& finalPath) {
        // The other writer, once, while this one waits to take the name.
        DurableFileWriter::SetBeforeNamingForTesting(nullptr);
        EXPECT_EQ(finalPath, racing);
        EXPECT_TRUE(CreateFileExclusively(finalPath, "the other writer's mail"));
    });
    const bool won = CreateFileExclusively(path, "this writer's mail");
    const int error = errno;
    DurableFileWriter::SetBeforeNamingForTesting(nullptr);
    EXPECT_FALSE(won);
    EXPECT_EQ(error, EEXIST);
    EXPECT_EQ(ReadFileBytes(path), "the other writer's mail");
    // No temporary of either writer is left.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"a.Mail"});
}

TEST(DurableFile, UncommittedWriterLeavesNothing)
{
    TempDir dir;
    {
        DurableFileWriter w;
        ASSERT_TRUE(w.Open(dir / "q.Mail"));
        ASSERT_TRUE(w.Write("partial"));
    }
    EXPECT_TRUE(ListDir(dir.path()).empty());
}

// Several read pieces long, every byte value, and what a caller needs to
// tell a missing file from one it cannot read.
TEST(ReadWholeFile, WholeBytesOrTheReasonItFailed)
{
    TempDir dir;
    std::string big;
    for (size_t i = 0; i < 200000; ++i)
        big += static_cast<char>((i * 7 + i / 256) & 0xFF);
    ASSERT_TRUE(WriteFileBytes(dir / "big", big));
    ASSERT_TRUE(WriteFileBytes(dir / "empty", ""));

    std::string bytes = "left over";
    EXPECT_TRUE(ReadWholeFile(dir / "big", bytes));
    EXPECT_EQ(bytes, big);
    bytes = "left over";
    EXPECT_TRUE(ReadWholeFile(dir / "empty", bytes));
    EXPECT_EQ(bytes, "");

    struct Case {
        std::string path;
        int error;
    };
    for (const Case& c : {Case{dir / "missing", ENOENT}, Case{dir.path(), EISDIR}}) {
        SCOPED_TRACE(c.path);
        bytes = "left over";
        errno = 0;
        EXPECT_FALSE(ReadWholeFile(c.path, bytes));
        EXPECT_EQ(errno, c.error);
        EXPECT_EQ(bytes, "");
    }
}

TEST(SafeName, PlainNames)
{
    struct Case {
        std::string name;
        bool plain;
    } cases[] = {
        {"alice", true},         {"Report.trk", true},   {"a b", true},      {"\xE9t\xE9", true},
        {"", false},             {".", false},           {"..", false},      {".hidden", false},
        {"a/b", false},          {"a\\b", false},        {"../x", false},    {std::string("a\0b", 3), false},
        {"line\nbreak", false},  {"tab\t", false},       {"del\x7F", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsPlainFileName(c.name), c.plain) << EscapeForLog(c.name);
}

TEST(SafeName, NewIdentityNames)
{
    struct Case {
        std::string name;
        bool usable;
    } cases[] = {
        {"crew", true},        {"a1b2", true},         {"j.smith", true},    {"\xE9t\xE9", true},
        {"Postmaster", false}, {"POSTMASTER", false},  {"postmaster", false}, {"postmasters", true},
        {"a+b", false},        {"a@b", false},         {"a b", false},        {"tab\t", false},
        {".crew", false},      {"a/b", false},         {"a\\b", false},      {"..", false},
        {"", false},           {"cr\x01w", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsNewIdentityName(c.name), c.usable) << EscapeForLog(c.name);
}

// An outside name that cannot name a file gets a plain name of our own:
// readable, the same for the same name, apart for different names.
TEST(SafeName, PlainNameForStandsInForANameThatCannotBeUsed)
{
    const struct {
        std::string name;
        std::string plain;
    } cases[] = {
        {"../a", "_._a~452359a5"},
        {".b", "_b~57d42f69"},
        {"..", "_.~a3d4a70d"},
        {"a/b", "a_b~3a8e75c1"},
        {std::string("\x01x"), "_x~5374c11c"},
        {"", "~811c9dc5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(EscapeForLog(c.name));
        EXPECT_EQ(PlainNameFor(c.name, 200), c.plain);
        EXPECT_TRUE(IsPlainFileName(PlainNameFor(c.name, 200)));
    }
    // "a/b" and "a\\b" read alike, yet stay apart.
    EXPECT_NE(PlainNameFor("a/b", 200), PlainNameFor("a\\b", 200));
    // A long name is cut so that the whole fits, its checksum kept.
    const std::string longName = "/" + std::string(500, 'x');
    const std::string cut = PlainNameFor(longName, 40);
    EXPECT_EQ(cut.size(), 40u);
    EXPECT_EQ(cut.substr(0, 4), "_xxx");
    EXPECT_EQ(cut.substr(31), PlainNameFor(longName, 200).substr(PlainNameFor(longName, 200).size() - 9));
    EXPECT_NE(cut, PlainNameFor("/" + std::string(501, 'x'), 40));
}

TEST(SafeName, EscapeForLogShowsControlsAndCuts)
{
    EXPECT_EQ(EscapeForLog("a\r\nb"), "a\\x0D\\x0Ab");
    EXPECT_EQ(EscapeForLog(std::string(10, 'x'), 4), "xxxx...");
}

TEST(DurableFile, DamagedBytesAreKeptOnceUnderANameOfTheirOwn)
{
    TempDir dir;
    const std::string path = dir / "xmailbot.dat";
    ASSERT_TRUE(WriteFileDurably(path, "damaged one"));
    std::string first, again, other;
    ASSERT_TRUE(KeepDamagedCopy(path, "damaged one", &first));
    ASSERT_TRUE(KeepDamagedCopy(path, "damaged one", &again));
    ASSERT_TRUE(KeepDamagedCopy(path, "damaged two", &other));
    EXPECT_EQ(first, again);
    EXPECT_NE(first, other);
    EXPECT_EQ(first.rfind(path + ".damaged-", 0), 0u) << first;
    EXPECT_EQ(ReadFileBytes(first), "damaged one");
    EXPECT_EQ(ReadFileBytes(other), "damaged two");
    struct stat st;
    ASSERT_EQ(::stat(first.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(ListDir(dir.path()).size(), 3u);

    // A clash of checksums never writes over the copy that holds other bytes.
    ASSERT_EQ(::unlink(other.c_str()), 0);
    ASSERT_TRUE(WriteFileDurably(other, "someone else's bytes"));
    std::string clash;
    ASSERT_TRUE(KeepDamagedCopy(path, "damaged two", &clash));
    EXPECT_EQ(clash, other + ".1");
    EXPECT_EQ(ReadFileBytes(other), "someone else's bytes");
    EXPECT_EQ(ReadFileBytes(clash), "damaged two");
}
