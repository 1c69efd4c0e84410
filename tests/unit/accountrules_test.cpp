// What the account dialogs decide without their windows: the entry checks
// in the order the user meets them, and what Add, Edit and Delete of a
// primary user leave in the passwords file, the users file and the
// sub-account store, including when one of those files cannot be written or
// read.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "common/Init.h"
#include "common/Latin1.h"
#include "common/SafeName.h"
#include "dialogs/AccountRules.h"
#include "tests/support/TestSupport.h"

namespace {

const char kShortName[] = "Username must be 3 characters or longer.";
const char kShortPassword[] = "Passwords must be 6 characters or longer.";
const char kRule[] = "A user name cannot begin with \".\" and cannot hold blanks, \"+\", \"/\", \"\\\", \"..\" or "
                     "control characters.";
const char kLongName[] = "Username must be 63 characters or shorter.";
const char kLongPassword[] = "Passwords must be 255 characters or shorter.";
const char kBlank[] = "A password cannot begin or end with a blank (space or tab).";
const char kControl[] = "A password cannot hold control characters.";
const char kLatin1[] = "A user name can hold only Western European (Latin-1) characters.";
const std::string kName63 = std::string(60, 'n') + "063";
const std::string kPassword255(255, 'p');
// Passwords stored as UTF-8 for their "\u20AC": 255 characters in 257 bytes,
// 255 bytes, and one character more than 255.
const std::string kEuro = "\xE2\x82\xAC";
const std::string kEuroPassword257 = std::string(254, 'p') + kEuro;
const std::string kEuroPassword255 = std::string(252, 'p') + kEuro;
const std::string kEuroPassword256Characters = kPassword255 + kEuro;

// The refusal of a password of at most 255 characters that takes more bytes;
// the Gateway page begins it with "Password".
std::string TooManyBytes(int bytes, const std::string& subject = "Passwords")
{
    return subject + " must be 255 bytes or shorter. This password holds characters beyond Western European "
                     "(Latin-1), so it is stored as UTF-8 and takes " + std::to_string(bytes) + " bytes.";
}

TEST(AccountRules, PrimaryUserEntryChecksInOrder)
{
    struct Case {
        std::string name, password, confirm, oldPassword;
        bool edit;
        std::string stored;
        std::string message;
        std::string storedName; // the name afterwards
    };
    const Case cases[] = {
        {"Bosun@ship.example", "secret1", "secret1", "", false, "", "", "bosun"},
        {"abc", "123456", "123456", "", false, "", "", "abc"}, // the shortest accepted
        {"ab", "123456", "123456", "", false, "", kShortName, "ab"},
        {"ab@cdef", "1", "2", "", false, "", kShortName, "ab"}, // the name is cut before it is measured
        {"abc", "12345", "12345", "", false, "", kShortPassword, "abc"},
        {"abc", "123456", "654321", "", false, "", "Passwords do not match", "abc"},
        {"PostMaster", "123456", "123456", "", false, "",
         "\"PostMaster\" is reserved for the mail server. Choose another user name.", "PostMaster"},
        {"a b", "123456", "123456", "", false, "", kRule, "a b"},
        {"a+bc", "123456", "123456", "", false, "", kRule, "a+bc"},
        {"../x", "123456", "123456", "", false, "", kRule, "../x"},
        {".abc", "123456", "123456", "", false, "", kRule, ".abc"},
        {"a/bc", "1", "", "", false, "", kRule, "a/bc"}, // the name before the password
        {"ta\tb", "123456", "123456", "", false, "", kRule, "ta\tb"},
        {"tab", "1234", "1234", "", false, "", kShortPassword, "tab"},
        // The longest name and password; one byte more is refused.
        {kName63, kPassword255, kPassword255, "", false, "", "", kName63},
        {kName63 + "x", "123456", "123456", "", false, "", kLongName, kName63 + "x"},
        {"abc", kPassword255 + "p", kPassword255 + "p", "", false, "", kLongPassword, "abc"},
        // The limit counts the bytes stored; the text says which one a password passes.
        {"abc", kEuroPassword255, kEuroPassword255, "", false, "", "", "abc"},
        {"abc", kEuroPassword257, kEuroPassword257, "", false, "", TooManyBytes(257), "abc"},
        {"abc", kEuroPassword256Characters, kEuroPassword256Characters, "", false, "", kLongPassword, "abc"},
        {"crew", kEuroPassword257, kEuroPassword257, "oldpass1", true, "oldpass1", TooManyBytes(257), "crew"},
        {kName63 + "x@sea.example", "1", "", "", false, "", kLongName, kName63 + "x"}, // the name first
        // Blanks at either end never read back from the passwords file.
        {"abc", " 123456", " 123456", "", false, "", kBlank, "abc"},
        {"abc", "123456 ", "123456 ", "", false, "", kBlank, "abc"},
        {"abc", "\t123456", "\t123456", "", false, "", kBlank, "abc"},
        {"abc", "      ", "      ", "", false, "", kBlank, "abc"},
        {"abc", "12 3\t456", "12 3\t456", "", false, "", "", "abc"},
        {"abc", "123456\n", "123456\n", "", false, "", kControl, "abc"},
        {"abc", std::string("123\0""456", 7), std::string("123\0""456", 7), "", false, "", kControl, "abc"},
        // Names are Latin-1 text, as the files and the POP3 login carry them.
        {"Jos\xC3\xA9", "123456", "123456", "", false, "", "", "jos\xC3\xA9"},
        {"\xE2\x82\xAC" "uro", "123456", "123456", "", false, "", kLatin1, "\xE2\x82\xAC" "uro"},
        // Edit: the name is not typed again; the old password must match
        // before the confirmation is compared.
        {"crew", "newpass1", "other", "wrong", true, "oldpass1", "Invalid password entered", "crew"},
        {"crew", "newpass1", "other", "oldpass1", true, "oldpass1", "Passwords do not match", "crew"},
        {"crew", "newpass1", "newpass1", "oldpass1", true, "oldpass1", "", "crew"},
        {"crew", "newpass1 ", "newpass1 ", "oldpass1", true, "oldpass1", kBlank, "crew"},
        // A name stored before the longest name was set can still be edited.
        {kName63 + "x", "newpass1", "newpass1", "oldpass1", true, "oldpass1", "", kName63 + "x"},
        {"", "newpass1", "newpass1", "", true, "x", kShortName, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EscapeForLog(c.name) + " / " + EscapeForLog(c.password));
        // What is typed: UTF-8 text.
        wxString name = wxString::FromUTF8(c.name);
        EXPECT_EQ(ToBytes(CheckPrimaryUserEntry(name, wxString::FromUTF8(c.password), wxString::FromUTF8(c.confirm),
                                                FromBytes(c.oldPassword), c.edit, FromBytes(c.stored))),
                  c.message);
        EXPECT_EQ(name.utf8_string(), c.storedName);
    }
}

TEST(AccountRules, SubAccountEntryChecks)
{
    struct Case {
        std::string name, password, unchanged;
        std::string message;
        std::string storedName;
    };
    const Case cases[] = {
        {"Deck@x", "secret1", "", "", "deck"},
        {"de", "secret1", "", kShortName, "de"},
        {"deck", "short", "", kShortPassword, "deck"},
        {"a+b", "secret1", "", kRule, "a+b"},
        {"a..b", "secret1", "", kRule, "a..b"},
        {"postmaster", "secret1", "", "\"postmaster\" is reserved for the mail server. Choose another user name.",
         "postmaster"},
        // An entry made under older rules keeps its name on Edit.
        {"A+B", "secret1", "a+b", "", "a+b"},
        {"a+c", "secret1", "a+b", kRule, "a+c"},
        {kName63, kPassword255, "", "", kName63},
        {kName63 + "x", "secret1", "", kLongName, kName63 + "x"},
        {kName63 + "x", "secret1", kName63 + "x", "", kName63 + "x"},
        {"deck", kPassword255 + "p", "", kLongPassword, "deck"},
        {"deck", kEuroPassword255, "", "", "deck"},
        {"deck", std::string(253, 'p') + kEuro, "", TooManyBytes(256), "deck"},
        {"deck", kEuroPassword256Characters, "", kLongPassword, "deck"},
        {"deck", "secret1\t", "", kBlank, "deck"},
        {"deck", "      ", "", kBlank, "deck"},
        // Edit sets a password too.
        {"deck", " secret1", "deck", kBlank, "deck"},
        {"deck", "sec\x7fret", "deck", kControl, "deck"},
        {"d\xC3\xA9" "ck", "secret1", "", "", "d\xC3\xA9" "ck"},
        {"d\xE2\x82\xAC" "ck", "secret1", "", kLatin1, "d\xE2\x82\xAC" "ck"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EscapeForLog(c.name) + " / " + EscapeForLog(c.password));
        wxString name = wxString::FromUTF8(c.name);
        EXPECT_EQ(ToBytes(CheckSubAccountEntry(name, wxString::FromUTF8(c.password), FromBytes(c.unchanged))),
                  c.message);
        EXPECT_EQ(name.utf8_string(), c.storedName);
    }
}

TEST(AccountRules, GatewayAccountChecks)
{
    struct Case {
        std::string name, password, oldName;
        std::string message;
    };
    const Case cases[] = {
        {"abc", "123456", "", ""},
        // The password before the name's least length; neither without a password.
        {"ab", "12345", "", "Password must be 6 characters or longer."},
        {"ab", "123456", "", kShortName},
        {"a", "", "", ""},
        {"abc", kPassword255, "", ""},
        {"ab", kPassword255 + "p", "", "Password must be 255 characters or shorter."},
        {"ab", kEuroPassword257, "", TooManyBytes(257, "Password")},
        {"abc", kEuroPassword255, "", ""},
        {"ab", "123456 ", "", kBlank},
        {"ab", "      ", "", kBlank},
        {"abc", "123\r456", "", kControl},
        // The longest name, also without a password; the name the settings
        // hold already stays whatever its length.
        {kName63, "", "", ""},
        {kName63 + "x", "", "", kLongName},
        {kName63 + "x", "123456", "Crew", kLongName},
        {kName63 + "x", "123456", kName63 + "X", ""},
        {"\xE2\x82\xAC" "uro", "123456", "", kLatin1},
        {"J\xC3\xB6rg", "123456", "", ""},
        // The rest of the name rule of the other dialogs, after the
        // password and the least length.
        {"a..b", "123456", "Crew", kRule},
        {"a..b", "12345", "Crew", "Password must be 6 characters or longer."},
        {".b", "123456", "", kShortName},
        {".b", "", "", kRule},
        {"a+b", "", "", kRule},
        {"a b", "123456", "Crew", kRule},
        {"Postmaster", "123456", "", "\"Postmaster\" is reserved for the mail server. Choose another user name."},
        {"\xE2\x82\xAC..b", "123456", "", kLatin1},
        // The identity the settings hold keeps what older rules let in, but
        // never becomes the reserved name or a name that is no plain one.
        {"a..b", "123456", "a..b", ""},
        {"A..B", "", "a..b", ""},
        {"postmaster", "123456", "Postmaster", "\"postmaster\" is reserved for the mail server. Choose another "
                                              "user name."},
        {"a b", "123456", "a b", kRule},
        {"a+b", "123456", "A+B", kRule},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EscapeForLog(c.name) + " / " + EscapeForLog(c.password));
        EXPECT_EQ(ToBytes(CheckGatewayAccountEntry(wxString::FromUTF8(c.name), wxString::FromUTF8(c.password),
                                                   FromBytes(c.oldName))),
                  c.message);
    }
}

// What a client sent as UTF-8 stands for in the stored Latin-1 form: only the
// one valid spelling of each character, so no other bytes log in as a
// stored name or password.
TEST(AccountRules, Latin1FromUtf8TakesOnlyTheOneValidForm)
{
    struct Case {
        std::string sent;
        bool ok;
        std::string latin1;
    };
    const Case cases[] = {
        {"p\xC3\xA4sswort", true, "p\xE4sswort"},
        {"\xC2\x80\xC3\xBF", true, "\x80\xFF"}, // the first and the last beyond ASCII
        // ASCII and Latin-1 have no other form.
        {"plain", false, ""},
        {"", false, ""},
        {"p\xE4sswort", false, ""},
        // Longer spellings of "a", of NUL and of "\xF6".
        {"\xE0\x81\xA1", false, ""},
        {"\xC1\xA1", false, ""},
        {"\xF0\x80\x81\xA1", false, ""},
        {"\xC0\x80", false, ""},
        {"j\xE0\x83\xB6rg", false, ""},
        {"j\xF0\x80\x83\xB6rg", false, ""},
        // A surrogate half, beyond U+10FFFF, cut short, beyond Latin-1.
        {"\xED\xA0\x80", false, ""},
        {"\xF4\x90\x80\x80", false, ""},
        {"j\xC3", false, ""},
        {"\xE2\x82\xAC" "uro", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(EscapeForLog(c.sent));
        std::string latin1;
        EXPECT_EQ(Latin1FromUtf8(c.sent, latin1), c.ok);
        if (c.ok) {
            EXPECT_EQ(latin1, c.latin1);
        }
    }
}

TEST(AccountRules, ListedUsersLeaveOutTheReservedNameAndTheMainIdentity)
{
    EXPECT_EQ(ListedPrimaryUsers({"Postmaster", "crew", "bob", "POSTMASTER", "Crew"}, "crew"),
              (std::vector<std::string>{"bob", "Crew"}));
    EXPECT_EQ(ListedPrimaryUsers({"Postmaster", "crew"}, ""), (std::vector<std::string>{"crew"}));
}

TEST(AccountRules, EditSubAccountRenamesOrRefuses)
{
    CSubAccounts store;
    ASSERT_TRUE(store.Add("crew", "deck", "pw-deck1"));
    ASSERT_TRUE(store.Add("crew", "mate", "pw-mate1"));
    EXPECT_EQ(ToBytes(EditSubAccount(store, "crew", "deck", "mate", "newpass1")), "User already exists. ");
    EXPECT_EQ(ToBytes(EditSubAccount(store, "crew", "deck", "deck", "newpass1")), "");
    EXPECT_EQ(ToBytes(EditSubAccount(store, "crew", "mate", "cook", "pw-cook1")), "");
    CMapStringToString map;
    store.GetMap("crew", map);
    EXPECT_EQ(map, (CMapStringToString{{"deck", "newpass1"}, {"cook", "pw-cook1"}}));
}

// A spool with the mail-server files; every test states what they hold.
class PrimaryUserFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WriteFileBytes(spool + "Orvel.Ini", "[All]\nUsers=users.ini\n[POP3]\nPasswords=passwd.ini\n"));
        ASSERT_TRUE(WriteFileBytes(spool + "passwd.ini", "[Passwords]\nPostmaster=\ncrew=secret1\nbob=secret2\n"));
        ASSERT_TRUE(WriteFileBytes(spool + "users.ini", "[User]\nCount=3\nUser0=Postmaster\nUser1=crew\nUser2=bob\n"));
        CSubAccounts store;
        ASSERT_TRUE(store.Add("crew", "deck", "pw-deck1"));
        ASSERT_TRUE(store.Add("bob", "galley", "pw-galley"));
        ASSERT_TRUE(store.Write());
        storeBefore = ReadFileBytes(spool + "xsubacc.dat");
    }

    std::string Passwords() { return ReadFileBytes(spool + "passwd.ini"); }
    std::string Users() { return ReadFileBytes(spool + "users.ini"); }
    std::string Store() { return ReadFileBytes(spool + "xsubacc.dat"); }

    FakeAppServices app;
    const std::string spool = app.spoolDir;
    std::string storeBefore;
};

TEST_F(PrimaryUserFiles, AddRefusalsLeaveEveryFileAsItWas)
{
    const struct {
        std::string name;
        std::string message;
    } cases[] = {
        {"crew", "The main identity user already exists. Use the options->settings menu to change its properties."},
        {"bob", "Username must be unique."},
        {"BOB", "Username must be unique."},
        {"postmaster", "Username must be unique."},
        {"a+b", kRule},
    };
    CInit init;
    std::vector<std::string> names = init.GetUserNames();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToBytes(AddPrimaryUser(init, names, "crew", c.name, "secret9")), c.message);
        EXPECT_EQ(Passwords(), "[Passwords]\nPostmaster=\ncrew=secret1\nbob=secret2\n");
        EXPECT_EQ(Users(), "[User]\nCount=3\nUser0=Postmaster\nUser1=crew\nUser2=bob\n");
        EXPECT_EQ(names.size(), 3u);
    }
}

TEST_F(PrimaryUserFiles, AFailedWriteIsUndoneAndReported)
{
    // The users file cannot be replaced: Add takes its password entry back.
    std::filesystem::remove(spool + "users.ini");
    MakeDirs(spool + "users.ini");
    {
        CInit init;
        std::vector<std::string> names{"Postmaster", "crew", "bob"};
        EXPECT_EQ(ToBytes(AddPrimaryUser(init, names, "crew", "cook", "secret3")),
                  spool + "users.ini could not be written; nothing was changed.");
        EXPECT_EQ(names.size(), 3u);
        EXPECT_EQ(Passwords(), "[Passwords]\nPostmaster=\ncrew=secret1\nbob=secret2\n");

        // Delete puts the password entry back the same way.
        const PrimaryUserDeletion gone = DeletePrimaryUser(init, names, "bob");
        EXPECT_FALSE(gone.deleted);
        EXPECT_EQ(ToBytes(gone.message), spool + "users.ini could not be written; nothing was changed.");
        EXPECT_EQ(names.size(), 3u);
        EXPECT_EQ(Passwords(), "[Passwords]\nPostmaster=\ncrew=secret1\nbob=secret2\n");
        EXPECT_EQ(Store(), storeBefore);
    }

    // The passwords file cannot be replaced (nor read): nothing else is
    // touched. A Delete still takes the user's own sub-accounts, and only
    // those: it needs no user list for that.
    std::filesystem::remove_all(spool + "users.ini");
    ASSERT_TRUE(WriteFileBytes(spool + "users.ini", "[User]\nCount=3\nUser0=Postmaster\nUser1=crew\nUser2=bob\n"));
    std::filesystem::remove(spool + "passwd.ini");
    MakeDirs(spool + "passwd.ini");
    CInit init;
    std::vector<std::string> names{"Postmaster", "crew", "bob"};
    EXPECT_EQ(ToBytes(AddPrimaryUser(init, names, "crew", "cook", "secret3")),
              spool + "passwd.ini could not be written; nothing was changed.");
    EXPECT_EQ(ToBytes(ChangePrimaryPassword(init, "bob", "secret4")),
              spool + "passwd.ini could not be written; nothing was changed.");
    EXPECT_EQ(names.size(), 3u);
    EXPECT_EQ(Users(), "[User]\nCount=3\nUser0=Postmaster\nUser1=crew\nUser2=bob\n");
    const PrimaryUserDeletion gone = DeletePrimaryUser(init, names, "bob");
    EXPECT_TRUE(gone.deleted);
    EXPECT_EQ(ToBytes(gone.message), "");
    CSubAccounts after;
    ASSERT_TRUE(after.Read());
    EXPECT_TRUE(after.isValidUser("crew+deck"));
    EXPECT_FALSE(after.isValidUser("bob+galley"));
}

// Delete takes the deleted user's sub-accounts and no other: not those of a
// user missing from the passwords file for another reason (its line lost to
// damage), which come back with the user. A damaged store is changed once its
// bytes are kept aside, and never when they cannot be.
TEST_F(PrimaryUserFiles, DeleteDropsOnlyTheSubAccountsOfTheDeletedUser)
{
    const std::string store = spool + "xsubacc.dat";
    {
        CSubAccounts entries;
        ASSERT_TRUE(entries.Add("crew", "deck", "pw-deck1"));
        ASSERT_TRUE(entries.Add("bob", "galley", "pw-galley"));
        ASSERT_TRUE(entries.Add("bob", "mate", "pw-mate1"));
        ASSERT_TRUE(entries.Add("carol", "mess", "pw-mess1"));
        ASSERT_TRUE(entries.Write());
    }
    const std::string whole = Store();
    const std::string damaged = whole + std::string(4, '\0');
    const std::string copy = DamagedCopyPath(store, damaged);
    const std::string problem = "(it holds 4 bytes after its last entry): only the sub accounts before the damage "
                                "could be read.";
    struct Case {
        const char* what;
        std::string bytes; // "" : no store
        bool blockCopies;
        bool written;
        std::string message;
    };
    const Case cases[] = {
        {"whole store", whole, false, true, ""},
        {"no store", "", false, false, ""},
        {"damaged store", damaged, false, true,
         store + " was damaged " + problem + " The damaged file is kept as " + copy + "; what could be read is "
         "written back with the changes."},
        {"damaged store, no copy can be kept", damaged, true, false,
         "The user Bob was deleted, but its sub accounts could not be removed: " + store + " is damaged " + problem +
         " Its bytes could not be kept aside (File exists), so it is left as it is and cannot be changed."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const std::string& name : ListDir(spool))
            if (name.rfind("xsubacc.dat", 0) == 0)
                std::filesystem::remove(spool + name);
        if (!c.bytes.empty()) {
            ASSERT_TRUE(WriteFileBytes(store, c.bytes));
        }
        if (c.blockCopies)
            TakeEveryDamagedCopyName(store, c.bytes);
        // carol's line was lost to damage, and the file written again.
        ASSERT_TRUE(WriteFileBytes(spool + "passwd.ini", "[Passwords]\nPostmaster=\ncrew=secret1\nBob=secret2\n"));
        CInit init;
        std::vector<std::string> names = init.GetUserNames();
        const PrimaryUserDeletion gone = DeletePrimaryUser(init, names, "Bob");
        EXPECT_TRUE(gone.deleted);
        EXPECT_EQ(ToBytes(gone.message), c.message);
        EXPECT_EQ(names, (std::vector<std::string>{"Postmaster", "crew"}));
        EXPECT_EQ(Passwords(), "[Passwords]\nPostmaster=\ncrew=secret1\n");
        if (!c.written) {
            EXPECT_EQ(FileExists(store) ? Store() : "", c.bytes);
            continue;
        }
        CSubAccounts after;
        ASSERT_TRUE(after.Read());
        for (const char* kept : {"crew+deck", "carol+mess"})
            EXPECT_TRUE(after.isValidUser(kept)) << kept;
        for (const char* dropped : {"bob+galley", "bob+mate"})
            EXPECT_FALSE(after.isValidUser(dropped)) << dropped;
        if (c.bytes == damaged) {
            EXPECT_EQ(ReadFileBytes(copy), damaged);
        }
    }
}

TEST(AccountRules, ImportReportNamesEachSkippedLine)
{
    FakeAppServices app;
    TempDir files;
    const std::string csv = files / "crew.csv";
    ASSERT_TRUE(WriteFileBytes(csv, "\"deck hand\",\"pass, word1\"\n"
                                    "cook,short\n"
                                    "mate,secret2\n"
                                    "ab,secret3\n"
                                    "mate,secret4\n"
                                    "bosun,secret5\n"));
    CSubAccounts store;
    SubAccountImportResult result;
    EXPECT_FALSE(store.ImportFromCSV("crew", FromBytes(csv), &result));
    EXPECT_EQ(ToBytes(ImportReportText(FromBytes(csv), result)),
              "Imported 2 sub accounts from " + csv + ".\n"
              "Line 2 skipped: the password of \"cook\" is shorter than 6 characters.\n"
              "Line 4 skipped: the short name \"ab\" is shorter than 3 characters.\n"
              "Stopped at line 5: the sub-account \"crew+mate\" already exists; the lines after it were not read.");
    CMapStringToString map;
    store.GetMap("crew", map);
    EXPECT_EQ(map, (CMapStringToString{{"deckhand", "pass,word1"}, {"mate", "secret2"}}));

    SubAccountImportResult many;
    many.opened = true;
    for (size_t line = 1; line <= 20; ++line)
        many.skipped.push_back({line, "bad"});
    const std::string text = ToBytes(ImportReportText("x.csv", many));
    EXPECT_NE(text.find("Line 15 skipped: bad.\n5 more lines skipped; the log lists them."), std::string::npos);
    EXPECT_EQ(text.find("Line 16"), std::string::npos);

    SubAccountImportResult unread;
    unread.stopReason = "cannot read the file: No such file or directory";
    EXPECT_EQ(ToBytes(ImportReportText("gone.csv", unread)),
              "Could not import gone.csv: cannot read the file: No such file or directory.");
}

TEST(AccountRules, ImportReportShowsNamesAsTheyStandInTheFile)
{
    const struct {
        const char* what;
        std::string csv;
        std::string skipped; // the report's lines after the first, as UTF-8
    } cases[] = {
        {"UTF-8", "\xE2\x82\xAC" "uro,secret1\nj\xC3\xB6rg,\n",
         "Line 1 skipped: the short name \"\xE2\x82\xAC" "uro\" holds a character outside Latin-1.\n"
         "Line 2 skipped: empty password for \"j\xC3\xB6rg\"."},
        {"Latin-1", "m\xE4te,\nm\xE4te,short\n",
         "Line 1 skipped: empty password for \"m\xC3\xA4te\".\n"
         "Line 2 skipped: the password of \"m\xC3\xA4te\" is shorter than 6 characters."},
        // Each name is decided on its own, the same way as when it is stored.
        {"both", "j\xC3\xB6rg,\nm\xE4te,\n",
         "Line 1 skipped: empty password for \"j\xC3\xB6rg\".\n"
         "Line 2 skipped: empty password for \"m\xC3\xA4te\"."},
    };
    FakeAppServices app;
    TempDir files;
    const std::string csv = files / "crew.csv";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(csv, c.csv));
        CSubAccounts store;
        SubAccountImportResult result;
        EXPECT_TRUE(store.ImportFromCSV("crew", FromBytes(csv), &result));
        EXPECT_EQ(ImportReportText(FromBytes(csv), result).utf8_string(),
                  "Imported 0 sub accounts from " + csv + ".\n" + c.skipped);
    }
}

} // namespace
