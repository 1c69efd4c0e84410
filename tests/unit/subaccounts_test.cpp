// The sub-account store: keys and lookups, the store file, mailbox
// directories and mail file names.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <wx/filename.h>

#include "common/Init.h"
#include "common/Latin1.h"
#include "common/SafeName.h"
#include "common/SubAccounts.h"
#include "tests/support/TestSupport.h"

namespace {

// Checks the CSubAccounts store itself: which short names and identities are accepted, how keys
// are formed and looked up, how the store file in the spool is read, written, protected and kept
// aside when damaged, and how mailbox folders and mail file names are made. StoreFile assembles
// store bytes from ArchiveU32 and ArchiveStr, so tests can plant exact files, including damaged
// ones whose count does not match their entries. The SubAccountsTest fixture pins the clock and
// resets the file counter before each test, as the import tests do, so mail file names are
// predictable. Tests that touch the file reach it through StorePath.
std::string StoreFile(uint32_t count, const std::vector<std::pair<std::string, std::string>>& entries)
{
    std::string bytes = ArchiveU32(0) + ArchiveU32(1) + "l" + ArchiveU32(count); // empty header, version 1
    for (const auto& [key, password] : entries)
        bytes += ArchiveStr(key) + ArchiveStr(password);
    return bytes;
}

// The same fixed time as the import tests, so mail names here also begin with 5F5E1000.
time_t FixedClock() { return 0x5F5E1000; }

// Returns only the permission bits; st is zeroed first, so a failed stat gives 0.
mode_t ModeOf(const std::string& path)
{
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Fixture for the tests that read or write files under app.spoolDir.
class SubAccountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CSubAccounts::SetClockForTesting(&FixedClock);
        CSubAccounts::ResetFileCounterForTesting();
    }
    void TearDown() override { CSubAccounts::SetClockForTesting(nullptr); }

    // Where the store file is expected; WriteGivesTheGoldenBytesWithMode0600 checks
    // GetSubAccFilePath against it.
    std::string StorePath() const { return app.spoolDir + "xsubacc.dat"; }

    FakeAppServices app;
};

} // namespace

TEST(SubAccountNames, AcceptedAndRefused)
{
    struct Case {
        std::string name;
        bool shortName;
        bool identity;
    };
    // In these cases the two rules disagree only on + (allowed in a short name, not in an
    // identity) and on .. (allowed inside an identity, not in a short name); the NUL case is built
    // with an explicit length so the NUL stays inside the string.
    const Case cases[] = {
        {"deck", true, true},
        {"a+b", true, false}, // a short name may hold "+", an identity not
        {"d.e", true, true},
        {"crew-1_x", true, true},
        {"", false, false},
        {".hidden", false, false},
        {".", false, false},
        {"..", false, false},
        {"a..b", false, true},
        {"a/b", false, false},
        {"a\\b", false, false},
        {"x@y", false, false},
        {"tab\tname", false, false},
        {"del\x7f", false, false},
        {std::string("nul\0x", 5), false, false},
    };
    for (const Case& c : cases) {
        // EscapeForLog keeps the trace readable for names holding a tab, DEL or NUL.
        SCOPED_TRACE(EscapeForLog(c.name));
        EXPECT_EQ(CSubAccounts::IsValidShortName(c.name), c.shortName);
        EXPECT_EQ(CSubAccounts::IsValidIdentity(c.name), c.identity);
    }

    struct NewCase {
        std::string name, password;
        bool ok;
    };
    // CheckNewSubAccount returns an empty string on acceptance and is stricter than
    // IsValidShortName: at least 3 characters, no +, blank, leading dot or .., PostMaster refused,
    // and a password of 6 to 255 characters with no blank at either edge and no control character,
    // though inner spaces and tabs pass.
    const NewCase newCases[] = {
        {"abc", "123456", true},       {"ABC", "123456", true},        {"ab", "123456", false},
        {"abc", "12345", false},       {"../abc", "123456", false},    {"a@bc", "123456", false},
        // A new short name must split its login one way only and be a
        // mailbox folder name anywhere.
        {"a+bc", "123456", false},     {"a bc", "123456", false},      {".abc", "123456", false},
        {"PostMaster", "123456", false}, {"a..bc", "123456", false},
        // Whatever is accepted is held whole by every store and logs in.
        {std::string(63, 'a'), std::string(255, 'p'), true},
        {std::string(64, 'a'), "123456", false},
        {"abc", std::string(256, 'p'), false},
        {"abc", " 123456", false},     {"abc", "123456\t", false},    {"abc", "      ", false},
        {"abc", "12 34\t56", true},     {"abc", "12345\x01", false},  {"jos\xE9", "123456", true},
    };
    for (const NewCase& c : newCases) {
        SCOPED_TRACE(EscapeForLog(c.name) + " / " + EscapeForLog(c.password));
        EXPECT_EQ(CSubAccounts::CheckNewSubAccount(c.name, c.password).empty(), c.ok);
    }
}

// MakeRealUser and Add lower-case both parts into identity+short, so Bob/Deck and bob/DECK
// collide; Lookup and isValidUser then compare the key exactly, so a mixed-case key finds nothing.
TEST(SubAccountStore, KeysAreLowerCaseAndLookupsExact)
{
    CSubAccounts store;
    EXPECT_EQ(CSubAccounts::MakeRealUser("Bob", "Deck"), "bob+deck");
    ASSERT_TRUE(store.Add("Bob", "Deck", "PassWord1"));
    EXPECT_FALSE(store.Add("bob", "DECK", "other-pw"));

    // Preset so the test can see that a failed Lookup leaves its output untouched.
    std::string pw = "untouched";
    EXPECT_TRUE(store.Lookup("bob+deck", pw));
    EXPECT_EQ(pw, "PassWord1");
    EXPECT_TRUE(store.isValidUser("bob+deck"));
    EXPECT_FALSE(store.isValidUser("Bob+Deck"));
    pw = "untouched";
    EXPECT_FALSE(store.Lookup("Bob+Deck", pw));
    EXPECT_EQ(pw, "untouched");

    // An entry with an empty password is absent, and Add may fill it.
    ASSERT_TRUE(store.Add("bob", "galley", ""));
    EXPECT_FALSE(store.isValidUser("bob+galley"));
    EXPECT_FALSE(store.Lookup("bob+galley", pw));
    EXPECT_EQ(pw, "untouched");
    // Adding over an entry whose password is empty succeeds, unlike the earlier attempt over one
    // that had a password.
    EXPECT_TRUE(store.Add("bob", "galley", "secret9"));
    EXPECT_TRUE(store.isValidUser("bob+galley"));

    // DeleteUser lower-cases its arguments as Add does, and returns false once the key is gone.
    EXPECT_TRUE(store.DeleteUser("BOB", "Galley"));
    EXPECT_FALSE(store.DeleteUser("bob", "galley"));
    EXPECT_FALSE(store.isValidUser("bob+galley"));
}

// Add refuses short names with path parts, a leading or doubled dot, @, a CR or nothing at all,
// and identities with a slash, a plus or nothing; none of these refusals may leave an entry in the
// map.
TEST(SubAccountStore, AddRefusesNamesThatAreNotPlain)
{
    CSubAccounts store;
    const char* shortNames[] = {"../x", "a/b", "a\\b", "..", ".cfg", "x@y", "a..b", "", "c\rd"};
    for (const char* name : shortNames) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(store.Add("bob", name, "secret1"));
    }
    EXPECT_FALSE(store.Add("bo/b", "deck", "secret1"));
    EXPECT_FALSE(store.Add("bo+b", "deck", "secret1"));
    EXPECT_FALSE(store.Add("", "deck", "secret1"));
    CMapStringToString map;
    store.GetMap("bob", map);
    EXPECT_TRUE(map.empty());
}

// The store keys sub-accounts in lower case, while the passwords file and
// the settings keep the provider's spelling of an identity ("Anna"): the
// identity matches as the store keys it, ASCII letters in either case, and
// nothing beyond the identity part.
TEST(SubAccountStore, GetMapAndDellAllUsersMatchTheIdentityAsTheStoreKeysIt)
{
    for (const char* identity : {"bob", "Bob", "BOB"}) {
        SCOPED_TRACE(identity);
        CSubAccounts store;
        ASSERT_TRUE(store.Add(identity, "deck", "pw-deck"));
        // a+b is a short name holding +, so its key bob+a+b must still be listed under bob.
        ASSERT_TRUE(store.Add("bob", "a+b", "pw-ab"));
        // bobby+deck begins with bob but belongs to another identity, so GetMap and DellAllUsers
        // must leave it out.
        ASSERT_TRUE(store.Add("bobby", "deck", "pw-bobby"));
        ASSERT_TRUE(store.Add("Bob", "mate", ""));

        // Starts non-empty: GetMap replaces the map's contents rather than adding to them.
        CMapStringToString map{{"stale", "x"}};
        store.GetMap(identity, map);
        // mate is listed with its empty password, although isValidUser treats such an entry as
        // absent.
        EXPECT_EQ(map, (CMapStringToString{{"deck", "pw-deck"}, {"a+b", "pw-ab"}, {"mate", ""}}));
        // A mere prefix of the identity matches nothing, and the map is emptied.
        store.GetMap("bo", map);
        EXPECT_TRUE(map.empty());

        store.DellAllUsers(identity);
        store.GetMap("bob", map);
        EXPECT_TRUE(map.empty());
        EXPECT_TRUE(store.isValidUser("bobby+deck"));
    }
}

// A sub-account is served while its primary user is a user: the passwords
// file matches names in any letter case, while keys are lower case.
TEST(SubAccountStore, PrimaryUserOfAKey)
{
    struct Case {
        std::string key;
        std::vector<std::string> users;
        bool has;
    };
    // The primary user is the part before the first +, matched against the user names in any
    // letter case; bobby, bo and the whole key do not match, and a key with no + or an empty
    // identity has no primary user.
    const Case cases[] = {
        {"bob+deck", {"Postmaster", "bob"}, true},
        {"bob+deck", {"Bob"}, true},
        {"bob+a+b", {"bob"}, true},
        {"bob+deck", {"bobby", "bo", "bob+deck"}, false},
        {"bob+deck", {}, false},
        {"nokey", {"nokey"}, false},
        {"+deck", {""}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(CSubAccounts::HasPrimaryUser(c.key, c.users), c.has);
    }

    // Deleting a primary user takes exactly the sub-accounts it served.
    CSubAccounts store;
    for (const char* identity : {"bob", "bobby", "carol"})
        ASSERT_TRUE(store.Add(identity, "deck", "secret1"));
    ASSERT_TRUE(store.Add("bob", "a+b", "secret2"));
    // Called with Bob: removes both bob keys, including bob+a+b, and leaves bobby and carol alone.
    store.DellPrimaryUser("Bob");
    for (const char* gone : {"bob+deck", "bob+a+b"})
        EXPECT_FALSE(store.isValidUser(gone)) << gone;
    for (const char* kept : {"bobby+deck", "carol+deck"})
        EXPECT_TRUE(store.isValidUser(kept)) << kept;
}

TEST_F(SubAccountsTest, ZapInvalidIdentsKeepsOnlyUsersOfThePasswordsFile)
{
    // Six entries with a count of 6, so the file is whole and Read returns true.
    const std::string file = StoreFile(6, {{"bob+deck", "pw1"},
                                           {"alice+deck", "pw2"},
                                           {"alice+mate", "pw3"},
                                           {"nokey", "pw4"},
                                           {"Bob+x", "pw5"},
                                           {"anna+deck", "pw6"}});
    WriteFileBytes(StorePath(), file);
    CSubAccounts store;
    ASSERT_TRUE(store.Read());
    // nokey has no identity part, yet it is a valid user until the purge.
    EXPECT_TRUE(store.isValidUser("nokey"));
    // The passwords file spells a user as it was given.
    store.ZapInvalidIdents({"bob", "carol", "Anna"});
    for (const char* kept : {"bob+deck", "Bob+x", "anna+deck"})
        EXPECT_TRUE(store.isValidUser(kept)) << kept;
    for (const char* gone : {"alice+deck", "alice+mate", "nokey"})
        EXPECT_FALSE(store.isValidUser(gone)) << gone;
    EXPECT_EQ(ReadFileBytes(StorePath()), file); // only the map changed
}

// ZapInvalidIdents with no arguments gets the user list through CInit and purges only when that
// list was really read; a missing, empty or sectionless passwords file, or a directory in its
// place, leaves every entry in place.
TEST_F(SubAccountsTest, PurgeRunsOnlyOnAUserListThatWasRead)
{
    // Settings that name passwd.ini in the spool as the passwords file.
    WriteFileBytes(app.spoolDir + "Orvel.Ini", "[POP3]\nPasswords=passwd.ini\n[All]\nUsers=users.ini\n");
    const std::string passwords = app.spoolDir + "passwd.ini";
    struct Case {
        const char* what;
        std::function<void()> make;
        bool read;
    };
    const Case cases[] = {
        {"users listed", [&] { WriteFileBytes(passwords, "[Passwords]\nPostmaster=\nbob=pw\n"); }, true},
        {"section without users", [&] { WriteFileBytes(passwords, "[Passwords]\n"); }, true},
        {"missing", [&] { ::unlink(passwords.c_str()); }, false},
        {"empty file", [&] { WriteFileBytes(passwords, ""); }, false},
        {"no [Passwords] section", [&] { WriteFileBytes(passwords, "[Other]\nbob=pw\n"); }, false},
        {"a directory in its place", [&] { MakeDirs(passwords); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Removes the previous case's file or directory before this case makes its own.
        std::filesystem::remove_all(passwords);
        c.make();
        CInit init;
        // Starts stale so the test can see that a failed read empties the list.
        std::vector<std::string> users{"stale"};
        EXPECT_EQ(init.ReadUserNames(users), c.read);
        if (!c.read) {
            EXPECT_TRUE(users.empty());
        }

        CSubAccounts store;
        ASSERT_TRUE(store.Add("bob", "deck", "secret1"));
        ASSERT_TRUE(store.Add("alice", "deck", "secret2"));
        EXPECT_EQ(store.ZapInvalidIdents(), c.read);
        EXPECT_TRUE(store.isValidUser("alice+deck") != c.read);
        // After a real read alice always goes, and bob stays only when listed, so the section
        // without users removes both.
        EXPECT_EQ(store.isValidUser("bob+deck"), !c.read || std::string(c.what) == "users listed");
    }
}

// A damaged store is written over only once its bytes are kept aside, which
// only a reader that will write asks for (the dialogs): the servers' lookups
// keep nothing. What could be read is written back with the change.
TEST_F(SubAccountsTest, ADamagedStoreIsWrittenOnlyOnceItsBytesAreKept)
{
    // The whole two-entry file, and the same with six NUL bytes appended, which already counts as
    // damage.
    const std::string whole = StoreFile(2, {{"bob+deck", "pw1"}, {"bob+mate", "pw2"}});
    const std::string trailingNuls = whole + std::string(6, '\0');
    struct Case {
        const char* what;
        std::string bytes;
        bool damaged;
        std::vector<std::string> readable; // keys with a password written back
    };
    const Case cases[] = {
        {"whole", whole, false, {"bob+deck", "bob+mate"}},
        {"empty file", "", false, {}},
        {"cut inside the second password", whole.substr(0, whole.size() - 3), true, {"bob+deck"}},
        {"count says 3, holds 2", StoreFile(3, {{"bob+deck", "pw1"}, {"bob+mate", "pw2"}}), true,
         {"bob+deck", "bob+mate"}},
        {"NUL bytes after the last entry", trailingNuls, true, {"bob+deck", "bob+mate"}},
        {"header only", whole.substr(0, 8), true, {}},
    };
    const auto emptySpool = [&] {
        for (const std::string& name : ListDir(app.spoolDir))
            std::filesystem::remove_all(app.spoolDir + name);
    };
    for (const Case& c : cases) {
        // Each case is read twice: as a lookup with Read(false), and as a reader that will write
        // with Read(true).
        for (const bool willWrite : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (willWrite ? ", read to be written" : ", looked up"));
            emptySpool();
            ASSERT_TRUE(WriteFileBytes(StorePath(), c.bytes));
            // Only damage found by a reader that will write gets a copy kept.
            const bool kept = c.damaged && willWrite;
            // DamagedCopyPath gives the name the kept copy of these bytes is expected to take.
            const std::string copy = DamagedCopyPath(StorePath(), c.bytes);

            CSubAccounts store;
            store.Read(willWrite);
            EXPECT_EQ(store.IsDamaged(), c.damaged);
            // A damaged store is writable only once its copy exists.
            EXPECT_EQ(store.IsWritable(), !c.damaged || kept);
            EXPECT_EQ(store.File().KeptAs(), kept ? copy : "");
            ASSERT_TRUE(store.Add("bob", "galley", "secret3"));
            EXPECT_EQ(store.Write(), !c.damaged || kept);
            // The store file plus the kept copy, or the store file alone.
            EXPECT_EQ(ListDir(app.spoolDir).size(), kept ? 2u : 1u);
            // An unkept damaged store must still hold its original bytes after the refused Write.
            if (c.damaged && !kept) {
                EXPECT_EQ(ReadFileBytes(StorePath()), c.bytes);
                continue;
            }
            if (kept) {
                EXPECT_EQ(ReadFileBytes(copy), c.bytes);
            }
            // Rereading shows that what could be read and the new entry were written back
            // together.
            CSubAccounts again;
            EXPECT_TRUE(again.Read());
            for (const std::string& key : c.readable)
                EXPECT_TRUE(again.isValidUser(key)) << key;
            EXPECT_TRUE(again.isValidUser("bob+galley"));
        }
    }

    // Every name a copy could take is another file's: the store is not
    // written, and says why.
    emptySpool();
    ASSERT_TRUE(WriteFileBytes(StorePath(), trailingNuls));
    // TakeEveryDamagedCopyName occupies every name a copy could take and returns them, so keeping
    // a copy fails with the EEXIST message.
    const size_t taken = TakeEveryDamagedCopyName(StorePath(), trailingNuls).size();
    CSubAccounts blocked;
    EXPECT_FALSE(blocked.Read(true));
    EXPECT_FALSE(blocked.IsWritable());
    EXPECT_EQ(blocked.File().KeptAs(), "");
    EXPECT_EQ(blocked.File().KeepFailure(), "File exists");
    ASSERT_TRUE(blocked.Add("bob", "galley", "secret3"));
    EXPECT_FALSE(blocked.Write());
    EXPECT_EQ(ReadFileBytes(StorePath()), trailingNuls);
    // Nothing new appears: only the store file and the names taken above.
    EXPECT_EQ(ListDir(app.spoolDir).size(), 1 + taken);

    // A store that could not be opened at all counts as damaged too, and has
    // no bytes to keep; a missing one does not.
    emptySpool();
    // A directory where the store file should be: it exists but cannot be read as a file.
    MakeDirs(StorePath());
    CSubAccounts unreadable;
    EXPECT_FALSE(unreadable.Read(true));
    EXPECT_TRUE(unreadable.IsDamaged());
    EXPECT_FALSE(unreadable.IsWritable());
    EXPECT_EQ(unreadable.File().KeepFailure(), "the file cannot be read");
    EXPECT_FALSE(unreadable.Write());
    EXPECT_EQ(ListDir(app.spoolDir), std::vector<std::string>{"xsubacc.dat"});
    std::filesystem::remove_all(StorePath());
    CSubAccounts missing;
    // A missing store is not damage: Read returns false, yet Write may create the file.
    EXPECT_FALSE(missing.Read(true));
    EXPECT_FALSE(missing.IsDamaged());
    EXPECT_TRUE(missing.Write());
}

// The servers read the store at every login: a damaged one is logged once
// and never copied there; the dialogs keep one copy however often they open.
TEST_F(SubAccountsTest, LookupsOfADamagedStoreLogOnceAndKeepNothing)
{
    // A count of 3 with only two entries, so the file is damaged.
    const std::string damaged = StoreFile(3, {{"bob+deck", "pw1"}, {"bob+mate", "pw2"}});
    ASSERT_TRUE(WriteFileBytes(StorePath(), damaged));
    RecordingLog log;
    const auto damageLines = [&log] {
        size_t n = 0;
        for (const std::string& line : log.Lines())
            n += line.find("xsubacc.dat is damaged") != std::string::npos;
        return n;
    };
    // Five lookup reads, as logins would make them, log the damage once and keep no copy, while
    // the entries that could be read still serve.
    for (int login = 0; login < 5; ++login) {
        CSubAccounts store;
        EXPECT_FALSE(store.Read());
        EXPECT_TRUE(store.isValidUser("bob+mate"));
    }
    EXPECT_EQ(damageLines(), 1u);
    EXPECT_EQ(ListDir(app.spoolDir), std::vector<std::string>{"xsubacc.dat"});

    // Three reads that will write keep one copy, at the same path each time, and log the damage
    // once more.
    for (int opening = 0; opening < 3; ++opening) {
        CSubAccounts store;
        EXPECT_FALSE(store.Read(true));
        EXPECT_EQ(store.File().KeptAs(), DamagedCopyPath(StorePath(), damaged));
    }
    EXPECT_EQ(ListDir(app.spoolDir).size(), 2u);
    EXPECT_EQ(damageLines(), 2u); // once more, naming the copy
}

// Only bob is in the passwords file, so the count is bob's two entries; afterwards alice+deck is
// no longer valid, so the count also drops identities that are not users.
TEST_F(SubAccountsTest, GetNumAccountsCountsAgainstThePasswordsFile)
{
    WriteFileBytes(app.spoolDir + "Orvel.Ini", "[POP3]\nPasswords=passwd.ini\n[All]\nUsers=users.ini\n");
    WriteFileBytes(app.spoolDir + "passwd.ini", "[Passwords]\nbob=pw\nPostmaster=pm\n");
    CSubAccounts store;
    ASSERT_TRUE(store.Add("bob", "deck", "secret1"));
    ASSERT_TRUE(store.Add("bob", "mate", "secret2"));
    ASSERT_TRUE(store.Add("alice", "deck", "secret3"));
    EXPECT_EQ(store.GetNumAccounts(), 2u);
    EXPECT_FALSE(store.isValidUser("alice+deck"));
}

// The exact bytes pin the store's format, including how a non-ASCII password byte is stored, so
// any change to the format fails here; the file is created with mode 0600 and no temporary stays
// beside it.
TEST_F(SubAccountsTest, WriteGivesTheGoldenBytesWithMode0600)
{
    EXPECT_EQ(CSubAccounts::GetSubAccFilePath(), StorePath());
    CSubAccounts store;
    ASSERT_TRUE(store.Add("bob", "deck", "Se\xE9"));
    ASSERT_TRUE(store.Write());
    const std::string expected =
        std::string("\0\0\0\0\0\0\0\1" "l\0\0\0\1", 13) +
        std::string("s\0\0\0\x08\0b\0o\0b\0+\0d\0e\0c\0k", 21) +
        std::string("s\0\0\0\x03\0S\0e\xFF\xE9", 11);
    EXPECT_EQ(ReadFileBytes(StorePath()), expected);
    EXPECT_EQ(ModeOf(StorePath()), 0600u);
    EXPECT_EQ(ListDir(app.spoolDir), std::vector<std::string>{"xsubacc.dat"});

    // An older store readable by others is tightened on the next write.
    ::chmod(StorePath().c_str(), 0644);
    // Write must reset the mode on an existing file, not only set it when the file is created.
    ASSERT_TRUE(store.Write());
    EXPECT_EQ(ModeOf(StorePath()), 0600u);
}

TEST_F(SubAccountsTest, RoundTrip)
{
    CSubAccounts store;
    // Passwords with spaces, high bytes, control bytes and upper case, plus an empty one, must all
    // come back unchanged.
    ASSERT_TRUE(store.Add("bob", "deck", "pw with spaces"));
    ASSERT_TRUE(store.Add("bob", "a+b", "\xE9\xFF\x01"));
    ASSERT_TRUE(store.Add("carol", "Mate", "CaSe"));
    ASSERT_TRUE(store.Add("carol", "empty", ""));
    ASSERT_TRUE(store.Write());

    CSubAccounts again;
    // Added before Read: Read replaces the whole map, so this entry must be gone afterwards.
    ASSERT_TRUE(again.Add("zed", "old", "dropped-by-read"));
    ASSERT_TRUE(again.Read());
    CMapStringToString map;
    again.GetMap("bob", map);
    EXPECT_EQ(map, (CMapStringToString{{"deck", "pw with spaces"}, {"a+b", "\xE9\xFF\x01"}}));
    again.GetMap("carol", map);
    // Mate was stored lower-cased, and the entry with an empty password is still in the map.
    EXPECT_EQ(map, (CMapStringToString{{"mate", "CaSe"}, {"empty", ""}}));
    EXPECT_FALSE(again.isValidUser("zed+old"));
}

// Read returns true only for a complete file whose count matches its entries; what it parsed
// before the damage is kept, and a later entry for a key replaces an earlier one.
TEST_F(SubAccountsTest, ReadOfMissingOrDamagedFiles)
{
    struct Case {
        const char* what;
        bool exists;
        std::string bytes;
        bool result;
        std::vector<std::string> present; // keys with a password after Read
        std::vector<std::string> absent;
    };
    // The count says 3 while only two entries follow.
    const std::string two = StoreFile(3, {{"bob+deck", "pw1"}, {"bob+mate", "pw2"}});
    const std::string whole = StoreFile(2, {{"bob+deck", "pw1"}, {"bob+mate", "pw2"}});
    const Case cases[] = {
        {"missing", false, "", false, {}, {"bob+deck"}},
        {"empty file", true, "", false, {}, {"bob+deck"}},
        {"header only", true, StoreFile(0, {}).substr(0, 8), false, {}, {}},
        {"no entries", true, StoreFile(0, {}), true, {}, {}},
        {"count says 3, holds 2", true, two, false, {"bob+deck", "bob+mate"}, {}},
        {"cut inside the second password", true, whole.substr(0, whole.size() - 3), false, {"bob+deck"},
         {"bob+mate"}},
        {"cut inside the second key", true, whole.substr(0, whole.size() - 14), false, {"bob+deck"},
         {"bob+mate"}},
        {"a later copy replaces an earlier one", true,
         StoreFile(2, {{"bob+deck", "old"}, {"bob+deck", "new"}}), true, {"bob+deck"}, {}},
        {"wrong tag", true, ArchiveU32(0) + ArchiveU32(1) + "l" + ArchiveU32(1) + "l" + ArchiveU32(5), false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(StorePath().c_str());
        if (c.exists) {
            ASSERT_TRUE(WriteFileBytes(StorePath(), c.bytes));
        }
        CSubAccounts store;
        EXPECT_EQ(store.Read(), c.result);
        for (const std::string& key : c.present)
            EXPECT_TRUE(store.isValidUser(key)) << key;
        for (const std::string& key : c.absent)
            EXPECT_FALSE(store.isValidUser(key)) << key;
    }
    // Shows which copy wins for a key read twice: the later password.
    CSubAccounts store;
    WriteFileBytes(StorePath(), StoreFile(2, {{"bob+deck", "old"}, {"bob+deck", "new"}}));
    ASSERT_TRUE(store.Read());
    std::string pw;
    ASSERT_TRUE(store.Lookup("bob+deck", pw));
    EXPECT_EQ(pw, "new");
}

// Keys with path parts, @, a leading dot or a bad identity are read but not used; only bob+deck is
// usable, the other five are held in RefusedEntries, and Read still returns true.
TEST_F(SubAccountsTest, ReadRefusesKeysThatWouldLeaveTheSpool)
{
    WriteFileBytes(StorePath(), StoreFile(6, {{"bob+../../etc", "pw1"},
                                              {"bob+x@y", "pw2"},
                                              {"../x+deck", "pw3"},
                                              {"bob+.hidden", "pw4"},
                                              {"bob+deck", "pw5"},
                                              {"bob+a/b", "pw6"}}));
    CSubAccounts store;
    EXPECT_TRUE(store.Read());
    CMapStringToString map;
    store.GetMap("bob", map);
    EXPECT_EQ(map, (CMapStringToString{{"deck", "pw5"}}));
    EXPECT_FALSE(store.isValidUser("../x+deck"));
    EXPECT_EQ(store.RefusedEntries().size(), 5u);
}

// The local servers read the store at every login: the unused entries are
// logged once, and again only when they change.
TEST_F(SubAccountsTest, UnusedEntriesAreLoggedOnceUntilTheyChange)
{
    // Counts the log lines announcing unused entries.
    const auto countLines = [](RecordingLog& log) {
        size_t n = 0;
        for (const std::string& line : log.Lines())
            n += line.find("not used, as their names are not plain names") != std::string::npos;
        return n;
    };
    WriteFileBytes(StorePath(), StoreFile(2, {{"bob+x@y", "pw2"}, {"bob+deck", "pw5"}}));
    RecordingLog log;
    // Each pass stands for a login, with a fresh store reading the same file.
    for (int login = 0; login < 5; ++login) {
        CSubAccounts store;
        ASSERT_TRUE(store.Read());
    }
    EXPECT_EQ(countLines(log), 1u);
    EXPECT_TRUE(log.Mentions("\"bob+x@y\""));

    // Changing the set of refused keys logs one more line, listing them sorted.
    WriteFileBytes(StorePath(), StoreFile(2, {{"bob+x@y", "pw2"}, {"bob+a/b", "pw6"}}));
    for (int login = 0; login < 5; ++login) {
        CSubAccounts store;
        ASSERT_TRUE(store.Read());
    }
    EXPECT_EQ(countLines(log), 2u);
    EXPECT_TRUE(log.Mentions("\"bob+a/b\", \"bob+x@y\""));
}

// Refused entries are never used, but never dropped either: every later
// write keeps them, whatever the store did with its own entries.
TEST_F(SubAccountsTest, RefusedEntriesStayInTheFile)
{
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"bob+x@y", "pw2"}, {"bob+a/b", "pw6"}, {"bob+\x01ctl", "pw7"}, {"bob+..", "pw8"}};
    auto entries = refused;
    entries.push_back({"bob+deck", "pw5"});
    // Four refused keys and one usable one, with a matching count.
    WriteFileBytes(StorePath(), StoreFile(static_cast<uint32_t>(entries.size()), entries));

    CSubAccounts store;
    ASSERT_TRUE(store.Read());
    ASSERT_TRUE(store.DeleteUser("bob", "deck"));
    store.DellAllUsers("bob");
    ASSERT_TRUE(store.Add("bob", "mate", "secret9"));
    // Deleting, clearing bob and adding touch only the store's own entries; the refused ones are
    // still written.
    ASSERT_TRUE(store.Write());
    // The store's own entries first, then the refused ones, each in key order.
    std::vector<std::pair<std::string, std::string>> sorted = refused;
    std::sort(sorted.begin(), sorted.end());
    sorted.insert(sorted.begin(), {"bob+mate", "secret9"});
    // The file's count is 5: the one own entry and the four refused ones.
    EXPECT_EQ(ReadFileBytes(StorePath()), StoreFile(5, sorted));

    CSubAccounts again;
    ASSERT_TRUE(again.Read());
    EXPECT_EQ(again.RefusedEntries(), (CMapStringToString(refused.begin(), refused.end())));
    EXPECT_FALSE(again.isValidUser("bob+x@y"));
    // A refused key gets no mailbox folder either.
    EXPECT_EQ(CSubAccounts::GetUserDir(app.spoolDir, "bob+a/b"), "");
}

// With a directory at the store's path, Write fails and leaves no other file behind.
TEST_F(SubAccountsTest, FailedWriteReturnsFalse)
{
    // A directory in the store's place: the new file can never take its name.
    MakeDirs(StorePath());
    CSubAccounts store;
    ASSERT_TRUE(store.Add("bob", "deck", "secret1"));
    EXPECT_FALSE(store.Write());
    EXPECT_EQ(ListDir(app.spoolDir), std::vector<std::string>{"xsubacc.dat"});
}

// GetUserDir splits identity+short at the first +, keeps the identity's letter case as given,
// creates each level and returns the path with a trailing separator; an identity without + gets
// one level only.
TEST_F(SubAccountsTest, GetUserDirMakesEachLevel)
{
    const std::string spool = app.spoolDir;
    EXPECT_EQ(CSubAccounts::GetUserDir(spool, "bob"), spool + "bob/");
    EXPECT_EQ(CSubAccounts::GetUserDir(spool, "bob+deck"), spool + "bob/deck/");
    EXPECT_EQ(CSubAccounts::GetUserDir(spool, "Bob+a+b"), spool + "Bob/a+b/");
    EXPECT_TRUE(FileExists(spool + "bob/deck"));
    EXPECT_TRUE(FileExists(spool + "Bob/a+b"));

    // A missing base is made too, and a base without a trailing separator works.
    const std::string base = app.appDir + "mailroot";
    EXPECT_EQ(CSubAccounts::GetUserDir(base, "carol+mate"), base + "/carol/mate/");

    // The wxFileName overload returns a directory name for the same path and also creates it.
    const wxFileName dir = CSubAccounts::GetUserDir(wxFileName::DirName(FromBytes(spool)), "dave+x");
    EXPECT_TRUE(dir.IsDir());
    EXPECT_EQ(ToBytes(dir.GetFullPath()), spool + "dave/x/");
}

// Each refused name gives an empty string, or a wxFileName that is not ok, and creates nothing,
// not even inside the inner spool.
TEST_F(SubAccountsTest, GetUserDirRefusesNamesThatAreNotPlain)
{
    const std::string spool = app.spoolDir + "inner/";
    MakeDirs(spool);
    const char* names[] = {"..", "../x", "bob+..", "bob+../../x", "+deck", "bob+", "a/b", "bob+c/d",
                           ".bob", "bob+.x", "", "bob+a\nb"};
    for (const char* name : names) {
        SCOPED_TRACE(EscapeForLog(name));
        EXPECT_EQ(CSubAccounts::GetUserDir(spool, name), "");
        EXPECT_FALSE(CSubAccounts::GetUserDir(wxFileName::DirName(FromBytes(spool)), name).IsOk());
    }
    EXPECT_TRUE(ListDir(spool).empty());
    EXPECT_EQ(ListDir(app.spoolDir), std::vector<std::string>{"inner"});
    EXPECT_EQ(ListDir(app.appDir), std::vector<std::string>{"spool"});
}

TEST_F(SubAccountsTest, MailFileNamesUnderAFixedClock)
{
    const std::string dir = app.spoolDir + "bob/";
    MakeDirs(dir);
    // Names are the clock in hex followed by a nine-digit counter and .Mail: 5F5E1000 then
    // 000000001.
    EXPECT_EQ(CSubAccounts::MakeRandFileName(dir), dir + "5F5E1000000000001.Mail");
    // Same second: only the counter differs. The separator is added when missing.
    EXPECT_EQ(CSubAccounts::MakeRandFileName(app.spoolDir + "bob"), dir + "5F5E1000000000002.Mail");
    // A name already taken is passed over.
    WriteFileBytes(dir + "5F5E1000000000003.Mail", "taken");
    EXPECT_EQ(CSubAccounts::MakeRandFileName(dir), dir + "5F5E1000000000004.Mail");
    // An empty directory gives an empty name.
    EXPECT_EQ(CSubAccounts::MakeRandFileName(""), "");
}

// WriteMailFile writes each mail to a new name and never overwrites, even when the counter comes
// round to a name already used; a missing directory makes it fail.
TEST_F(SubAccountsTest, WriteMailFileNeverReplacesAFile)
{
    const std::string dir = app.spoolDir + "bob/";
    MakeDirs(dir);
    std::string first;
    ASSERT_TRUE(CSubAccounts::WriteMailFile(dir, "one\n", &first));
    EXPECT_EQ(first, dir + "5F5E1000000000001.Mail");
    CSubAccounts::ResetFileCounterForTesting();
    std::string second;
    ASSERT_TRUE(CSubAccounts::WriteMailFile(dir, "two\n", &second));
    EXPECT_NE(second, first);
    EXPECT_EQ(ReadFileBytes(first), "one\n");
    EXPECT_EQ(ReadFileBytes(second), "two\n");
    // Only the two mails are in the folder.
    EXPECT_EQ(ListDir(dir).size(), 2u); // no temporaries left behind

    EXPECT_FALSE(CSubAccounts::WriteMailFile(app.spoolDir + "missing/", "x"));
}
