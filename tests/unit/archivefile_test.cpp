// The data files in the typed archive format: what counts as read whole,
// what a damaged file leaves to its reader, that it is never written over
// until its bytes are kept aside, and that it is logged once, not at every
// read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "common/ArchiveFile.h"
#include "common/wxArchive.h"
#include "tests/support/TestSupport.h"

namespace {

// A list file as the stores write one: an "l" count, then per entry two "s".
std::string ListFile(uint32_t count, const std::vector<std::pair<std::string, std::string>>& entries) {
    std::string bytes = ArchiveU32(0) + ArchiveU32(1) + "l" + ArchiveU32(count);
    for (const auto& [key, value] : entries)
        bytes += ArchiveStr(key) + ArchiveStr(value);
    return bytes;
}

class ListStore {
public:
    CArchiveFile::State Read(const std::string& path) {
        entries.clear();
        return file.Read(path, [this](wxArchive& ar) {
            wxUint32 count = 0;
            if (!ar.ReadUint32(count))
                return false;
            for (wxUint32 i = 0; i < count; ++i) {
                std::string key, value;
                if (ar.Eof() || !ar.ReadString(key) || !ar.ReadString(value))
                    return false;
                entries.push_back(key + "=" + value);
            }
            return true;
        });
    }
    bool Write(const std::string& path) {
        return file.Write(
            path,
            [this](wxArchive& ar) {
                ar.WriteUint32(static_cast<wxUint32>(entries.size()));
                for (const std::string& e : entries) {
                    ar.WriteString(e.substr(0, e.find('=')));
                    ar.WriteString(e.substr(e.find('=') + 1));
                }
            },
            0644);
    }

    CArchiveFile file;
    std::vector<std::string> entries;
};

class ArchiveFileTest : public ::testing::Test {
protected:
    std::string Path() const { return dir / "list.dat"; }
    std::string CopyName(const std::string& bytes) const { return DamagedCopyPath(Path(), bytes); }

    TempDir dir;
    const std::string whole = ListFile(2, {{"deck", "one"}, {"mate", "two"}});
};

} // namespace

TEST_F(ArchiveFileTest, NothingThereIsEmptyAndWhole) {
    struct Case {
        const char* what;
        bool exists;
        std::string bytes;
        CArchiveFile::State state;
        std::vector<std::string> entries;
    };
    const Case cases[] = {
        {"missing", false, "", CArchiveFile::State::Missing, {}},
        {"no bytes", true, "", CArchiveFile::State::Empty, {}},
        {"no entries", true, ListFile(0, {}), CArchiveFile::State::Whole, {}},
        {"two entries", true, whole, CArchiveFile::State::Whole, {"deck=one", "mate=two"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(Path().c_str());
        if (c.exists) {
            ASSERT_TRUE(WriteFileBytes(Path(), c.bytes));
        }
        ListStore store;
        EXPECT_EQ(store.Read(Path()), c.state);
        EXPECT_EQ(store.entries, c.entries);
        EXPECT_FALSE(store.file.IsDamaged());
        store.entries.push_back("new=3");
        EXPECT_TRUE(store.Write(Path()));
        ListStore back;
        EXPECT_EQ(back.Read(Path()), CArchiveFile::State::Whole);
        EXPECT_EQ(back.entries, store.entries);
    }
}

// Damage anywhere: every cut of a whole file, and each kind of damage in
// place. The entries before the damage are read, the file is never written
// over, and the copy kept aside holds its bytes exactly.
TEST_F(ArchiveFileTest, EveryDamageIsReadUpToItAndNeverWrittenOver) {
    struct Case {
        std::string what;
        std::string bytes;
        std::vector<std::string> entries;
    };
    std::vector<Case> cases;
    const size_t first = 13 + ArchiveStr("deck").size() + ArchiveStr("one").size();
    for (size_t cut = 1; cut < whole.size(); ++cut)
        cases.push_back({"cut after " + std::to_string(cut) + " bytes", whole.substr(0, cut),
                         cut >= first ? std::vector<std::string>{"deck=one"} : std::vector<std::string>{}});
    std::string wrongTag = whole;
    wrongTag[first] = 'l';
    std::string hugeCount = whole;
    hugeCount[first + 1] = '\x7f';
    cases.push_back({"an item of another kind", wrongTag, {"deck=one"}});
    cases.push_back({"a string longer than the file", hugeCount, {"deck=one"}});
    cases.push_back({"a count the entries do not fill", ListFile(3, {{"deck", "one"}, {"mate", "two"}}),
                     {"deck=one", "mate=two"}});
    cases.push_back({"an entry after the count", ListFile(1, {{"deck", "one"}, {"mate", "two"}}), {"deck=one"}});
    cases.push_back({"a byte after the last entry", whole + "x", {"deck=one", "mate=two"}});
    cases.push_back({"a header that is not one", "\xff\xff\xff\xff" + whole.substr(4), {}});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(Path(), c.bytes));
        ListStore store;
        EXPECT_EQ(store.Read(Path()), CArchiveFile::State::Damaged);
        EXPECT_EQ(store.entries, c.entries);
        EXPECT_FALSE(store.file.Problem().empty());
        EXPECT_TRUE(store.file.KeptAs().empty());

        store.entries.push_back("new=3");
        EXPECT_FALSE(store.Write(Path()));
        EXPECT_EQ(ReadFileBytes(Path()), c.bytes);

        // Kept aside, the file may be replaced: nothing of it is lost.
        ASSERT_TRUE(store.file.KeepAside());
        EXPECT_EQ(store.file.KeptAs(), CopyName(c.bytes));
        EXPECT_EQ(ReadFileBytes(CopyName(c.bytes)), c.bytes);
        struct stat st {};
        ASSERT_EQ(::stat(CopyName(c.bytes).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_TRUE(store.Write(Path()));
        ListStore back;
        EXPECT_EQ(back.Read(Path()), CArchiveFile::State::Whole);
        EXPECT_EQ(back.entries, store.entries);
        ::unlink(CopyName(c.bytes).c_str());
    }
}

TEST_F(ArchiveFileTest, TheSameDamagedBytesAreKeptOnce) {
    const std::string damaged = whole.substr(0, whole.size() - 2);
    for (int reader = 0; reader < 3; ++reader) {
        ASSERT_TRUE(WriteFileBytes(Path(), damaged));
        CArchiveFile file;
        EXPECT_EQ(file.Read(Path(), [](wxArchive&) { return false; }, true), CArchiveFile::State::Damaged);
        EXPECT_EQ(file.KeptAs(), CopyName(damaged));
    }
    // Other damaged bytes get a copy of their own.
    const std::string other = whole.substr(0, whole.size() - 3);
    ASSERT_TRUE(WriteFileBytes(Path(), other));
    CArchiveFile file;
    file.Read(Path(), [](wxArchive&) { return false; }, true);
    EXPECT_EQ(file.KeptAs(), CopyName(other));
    EXPECT_EQ(ListDir(dir.path()), (std::vector<std::string>{"list.dat", CopyName(damaged).substr(dir.path().size() + 1),
                                                             CopyName(other).substr(dir.path().size() + 1)}));
}

// Read every second by the outbox monitor, at every login by the local
// servers: a damaged file is one log line, again only when it changes.
TEST_F(ArchiveFileTest, ADamagedFileIsLoggedOnceUntilItChanges) {
    RecordingLog log;
    const auto readTimes = [this](int times) {
        for (int i = 0; i < times; ++i) {
            ListStore store;
            store.Read(Path());
        }
    };
    const std::string cut = whole.substr(0, whole.size() - 2);
    ASSERT_TRUE(WriteFileBytes(Path(), cut));
    readTimes(5);
    ASSERT_EQ(log.Lines().size(), 1u);
    EXPECT_EQ(log.Lines()[0],
              Path() + " is damaged: Damaged 'string' item in stream: its length 3 runs past the end of the stream");

    std::string wrongTag = whole;
    wrongTag[13] = 'l';
    ASSERT_TRUE(WriteFileBytes(Path(), wrongTag));
    readTimes(5);
    ASSERT_EQ(log.Lines().size(), 2u);
    EXPECT_EQ(log.Lines()[1], Path() + " is damaged: Expected chunk item of type 'string' but got type '32bits uint'");

    // Mended, then damaged again as before: news again.
    ASSERT_TRUE(WriteFileBytes(Path(), whole));
    readTimes(2);
    ASSERT_TRUE(WriteFileBytes(Path(), cut));
    readTimes(2);
    EXPECT_EQ(log.Lines().size(), 3u);
}

TEST_F(ArchiveFileTest, AFileThatCannotBeReadIsNeitherKeptNorWrittenOver) {
    // A folder in the file's place cannot be read, by root either.
    MakeDirs(Path());
    ListStore store;
    EXPECT_EQ(store.Read(Path()), CArchiveFile::State::Damaged);
    EXPECT_TRUE(store.file.IsUnreadable());
    EXPECT_FALSE(store.file.KeepAside());
    EXPECT_FALSE(store.Write(Path()));
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"list.dat"});
}
