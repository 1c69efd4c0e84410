// Sub-account import from CSV files, and the mails written straight into
// sub-account mailboxes (welcome, broadcast).
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include <wx/log.h>

#include "common/Latin1.h"
#include "common/SubAccounts.h"
#include "tests/support/TestSupport.h"

namespace {

// Checks how CSubAccounts imports sub-accounts for one identity from a CSV file, and how it writes
// mail files straight into sub-account mailboxes under the spool. Each test runs on a fixture
// whose SetUp pins the clock to FixedClock and resets the mail file counter, so Date headers and
// file names come out byte for byte; TearDown clears the clock hook again. CaptureLog makes itself
// the active wxLog target for as long as it lives, so a test can search what the code under test
// logged. Results are checked through the store's map, the SubAccountImportResult fields and the
// files found under app.spoolDir.
time_t FixedClock() { return 0x5F5E1000; } // Sun, 13 Sep 2020 12:26:40 UTC

// Collects what the code under test logs.
class CaptureLog : public wxLog {
public:
    // Makes this object the active log target and keeps the one it replaced, so the destructor can
    // put it back; nested CaptureLogs therefore have to end in the reverse order of their
    // creation, as scoped locals do.
    CaptureLog() : old_(wxLog::SetActiveTarget(this)) {}
    ~CaptureLog() override { wxLog::SetActiveTarget(old_); }
    // Every logged message converted with ToBytes, one per line, so tests can search it with
    // std::string.
    std::string text;
    wxString shown; // the same lines, as text rather than bytes

protected:
    // Every message wxLog hands over lands here whatever its level, since the level is ignored, so
    // both fields hold all messages in the order they arrived.
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override
    {
        text += ToBytes(msg) + "\n";
        shown += msg + "\n";
    }

private:
    // The target that was active before construction; it is restored in the destructor and never
    // deleted here.
    wxLog* old_;
};

// Fixture shared by the import and mail tests: app gives the spool and application directories
// that the tests inspect, and files is a scratch directory for input files.
class SubAccountImportTest : public ::testing::Test {
protected:
    // Pins the time and restarts the counter before each test, so the first mail file a test
    // writes is named 5F5E1000000000001.Mail.
    void SetUp() override
    {
        CSubAccounts::SetClockForTesting(&FixedClock);
        CSubAccounts::ResetFileCounterForTesting();
    }
    // Passing nullptr drops the hook set in SetUp, so code running after this fixture is not held
    // at the fixed time.
    void TearDown() override { CSubAccounts::SetClockForTesting(nullptr); }

    // Each call writes to the same accounts.csv, replacing the previous case's file, and returns
    // its path as a wxString; the bytes go in unchanged, so encodings and line ends reach the
    // importer exactly as given.
    wxString CsvFile(const std::string& bytes)
    {
        const std::string path = files / "accounts.csv";
        WriteFileBytes(path, bytes);
        return FromBytes(path);
    }

    // Every mail file below a mailbox directory, by name.
    std::vector<std::string> Mails(const std::string& mailbox)
    {
        std::vector<std::string> out;
        for (const std::string& n : ListDir(app.spoolDir + mailbox)) {
            // The size check leaves out an entry named just .Mail; for 5F5E1000000000001.Mail,
            // which is 22 characters, the compare starts at index 17.
            if (n.size() > 5 && n.compare(n.size() - 5, 5, ".Mail") == 0)
                out.push_back(n);
        }
        return out;
    }

    FakeAppServices app;
    TempDir files;
};

// Date header that begins every mail written under FixedClock; the zone is always written as -0000
// in these expectations.
const std::string kHeaderAt = "Date: Sun, 13 Sep 2020 12:26:40 -0000\n";

} // namespace

// Each case gets a fresh store and log, imports for identity bob, and compares the map, the counts
// and the skipped line numbers; even the empty file and the file of bad rows must count as a
// successful import.
TEST_F(SubAccountImportTest, ImportTable)
{
    struct Case {
        const char* what;
        std::string csv;
        CMapStringToString expected; // short name -> password of bob afterwards
        std::vector<size_t> skipped; // line numbers
    };
    // Cases cover quoting, removal of blanks even inside fields, lower-casing of names but not of
    // passwords, ignored extra columns, and LF, CR LF and lone CR line ends; each bad row breaks
    // one rule and is reported by its 1-based line number in the file.
    const Case cases[] = {
        {"plain", "deck,secret1\n", {{"deck", "secret1"}}, {}},
        {"quoted", "\"deck\",\"secret1\"\n", {{"deck", "secret1"}}, {}},
        {"blanks removed", " \" de ck \" , \"sec ret1\" \n", {{"deck", "secret1"}}, {}},
        {"upper case name, password kept", "DECK,SeCrEt1\n", {{"deck", "SeCrEt1"}}, {}},
        {"extra columns", "deck,secret1,notes,more\n", {{"deck", "secret1"}}, {}},
        {"only the third column quoted", "deck,secret1,\"a note, quoted\"\n", {{"deck", "secret1"}}, {}},
        {"quoted comma inside the password", "deck,\"sec,ret1\"\n", {{"deck", "sec,ret1"}}, {}},
        {"quotes that do not pair", "de\"ck,secret1\n", {{"deck", "secret1"}}, {}},
        {"title row is a row", "name,password\n", {{"name", "password"}}, {}},
        {"CR LF", "aaa,secret1\r\nbbb,secret2\r\n", {{"aaa", "secret1"}, {"bbb", "secret2"}}, {}},
        {"lone CR", "aaa,secret1\rbbb,secret2\r", {{"aaa", "secret1"}, {"bbb", "secret2"}}, {}},
        {"last line without line feed", "aaa,secret1\nbbb,secret2", {{"aaa", "secret1"}, {"bbb", "secret2"}},
         {}},
        {"last line ended by CR", "aaa,secret1\nbbb,secret2\r", {{"aaa", "secret1"}, {"bbb", "secret2"}}, {}},
        {"blank lines are passed over silently", "\n   \r\naaa,secret1\n\n", {{"aaa", "secret1"}}, {}},
        {"empty file", "", {}, {}},
        {"bad lines",
         "nocomma\n"       // 1
         ",secret1\n"      // 2 empty short name
         "abc,\n"          // 3 empty password
         "abc,,third\n"    // 4 empty password column
         "ab,secret1\n"    // 5 short name too short
         "abc,short\n"     // 6 password too short
         "../x,secret1\n"  // 7
         "x@yz,secret1\n"  // 8
         ".hid,secret1\n"  // 9
         "a/bc,secret1\n"  // 10
         "a\tbc,secret1\n" // 11
         "ok1,secret1\n",  // 12
         {{"ok1", "secret1"}},
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSubAccounts store;
        SubAccountImportResult result;
        // Declared inside the loop, so each case sees only its own log lines; being the last
        // local, it is destroyed first and restores the previous target.
        CaptureLog log;
        EXPECT_TRUE(store.ImportFromCSV("bob", CsvFile(c.csv), &result));
        CMapStringToString map;
        store.GetMap("bob", map);
        EXPECT_EQ(map, c.expected);
        EXPECT_TRUE(result.opened);
        // added must equal the number of expected entries, so no case here expects a row to be
        // dropped without being listed as skipped.
        EXPECT_EQ(result.added, c.expected.size());
        // Zero means the import ran to the end; a clash with an existing name sets it instead, as
        // AnExistingSubAccountStopsTheImport shows.
        EXPECT_EQ(result.stoppedAtLine, 0u);
        std::vector<size_t> skipped;
        for (const auto& s : result.skipped) {
            skipped.push_back(s.line);
            EXPECT_FALSE(s.reason.empty());
            // Most passwords in these cases contain secret, so finding that word in a reason or in
            // the log means a password was copied into the report.
            EXPECT_EQ(s.reason.find("secret"), std::string::npos) << "a password in: " << s.reason;
            // Each skip must also be logged, carrying the same line number as in the result.
            EXPECT_NE(log.text.find("line " + std::to_string(s.line) + " skipped"), std::string::npos);
        }
        EXPECT_EQ(skipped, c.skipped);
        EXPECT_EQ(log.text.find("secret"), std::string::npos) << log.text;
        EXPECT_TRUE(ListDir(app.spoolDir).empty()) << "an import writes no mail and no store file";
    }
}

TEST_F(SubAccountImportTest, LinesFollowTheAccountRule)
{
    // Short names as the entry dialog stores typed ones, whatever the file's
    // encoding; what the dialog refuses is skipped with the reason.
    const std::string csv = "\xEF\xBB\xBF" "deck,secret1\n"        // 1 a spreadsheet's byte-order mark
                            "Jos\xC3\xA9,secret2\n"                // 2 UTF-8
                            "m\xE4te,secret3\n"                    // 3 Latin-1
                            "\xE2\x82\xAC" "uro,secret4\n"         // 4
                            + std::string(63, 'a') + "," + std::string(255, 'p') + "\n" // 5
                            + std::string(64, 'b') + ",secret6\n"  // 6
                            "longpw," + std::string(256, 'p') + "\n" // 7
                            "tabbed,\tsecret8\n"                   // 8
                            "ctrl,secret\x01" "9\n"                // 9
                            "inner,sec\tret10\n"                   // 10
                            "j\xC3\xB6rg,\n"                       // 11 UTF-8
                            "m\xE4te,\n";                          // 12 Latin-1
    CSubAccounts store;
    SubAccountImportResult result;
    CaptureLog log;
    EXPECT_TRUE(store.ImportFromCSV("bob", CsvFile(csv), &result));
    CMapStringToString map;
    store.GetMap("bob", map);
    // Expected survivors: the byte-order mark is not kept in deck, the UTF-8 name becomes
    // lower-case Latin-1, the Latin-1 name keeps its bytes, the row with a 63-character name and a
    // 255-character password sits exactly at both limits and passes, and a tab inside a password
    // is accepted while one at its edge is not.
    EXPECT_EQ(map, (CMapStringToString{{"deck", "secret1"},
                                       {"jos\xE9", "secret2"},
                                       {"m\xE4te", "secret3"},
                                       {std::string(63, 'a'), std::string(255, 'p')},
                                       {"inner", "sec\tret10"}}));
    // Names in the reasons, and in the log, as they stand in the file, be it
    // in UTF-8 or in Latin-1.
    std::vector<std::pair<size_t, std::string>> skipped;
    for (const auto& s : result.skipped) {
        // utf8_string gives the reason in UTF-8, which is why the expected reasons spell the
        // Latin-1 names with two bytes per accented letter.
        skipped.emplace_back(s.line, s.reason.utf8_string());
        // Searches the wxString copy of the log, so the reason is compared as characters rather
        // than as the bytes each side would be converted to.
        EXPECT_NE(log.shown.find("line " + std::to_string(s.line) + " skipped: " + s.reason + "\n"), wxString::npos)
            << log.text;
    }
    // Each reason names the one rule broken: a character outside Latin-1, a name over 63
    // characters, a password over 255, a blank at the password's edge, a control character, or an
    // empty password; the name is quoted as the file spelled it.
    EXPECT_EQ(skipped, (std::vector<std::pair<size_t, std::string>>{
                           {4, "the short name \"\xE2\x82\xAC" "uro\" holds a character outside Latin-1"},
                           {6, "the short name \"" + std::string(64, 'b') + "\" is longer than 63 characters"},
                           {7, "the password of \"longpw\" is longer than 255 characters"},
                           {8, "the password of \"tabbed\" begins or ends with a blank"},
                           {9, "the password of \"ctrl\" holds a control character"},
                           {11, "empty password for \"j\xC3\xB6rg\""},
                           {12, "empty password for \"m\xC3\xA4te\""},
                       }));
}

TEST_F(SubAccountImportTest, PasswordsAreStoredAndMeasuredAsTypedOnes)
{
    // An imported password logs in as the same one typed into the entry
    // dialog does: a UTF-8 file's in Latin-1 where Latin-1 holds it, else
    // in UTF-8, measured in characters; a Latin-1 file's as its bytes.
    const auto times = [](const std::string& piece, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += piece;
        return out;
    };
    // A three-byte UTF-8 character outside Latin-1, so a password holding it stays UTF-8 and its
    // length is measured in bytes.
    const std::string euro = "\xE2\x82\xAC";
    struct Case {
        const char* what;
        std::string csv;
        std::string name, password; // as stored; no name when refused
        std::string reason;
    };
    // Worked limits: 255 two-byte UTF-8 characters become 255 Latin-1 bytes and pass, 256 fail on
    // characters; with the three-byte character the password stays UTF-8, so 252 + 3 = 255 bytes
    // pass and 253 + 3 = 256 fail; five such characters are 15 bytes yet still fall under the
    // 6-character minimum, so the minimum counts characters.
    const Case cases[] = {
        {"UTF-8 file", "j\xC3\xB6rg,p\xC3\xA4ssw\xC3\xB6rd\n", "j\xF6rg", "p\xE4ssw\xF6rd", ""},
        {"Latin-1 file", "j\xF6rg,p\xE4ssw\xF6rd\n", "j\xF6rg", "p\xE4ssw\xF6rd", ""},
        {"255 Latin-1 characters in UTF-8", "deck," + times("\xC3\xA4", 255) + "\n", "deck", times("\xE4", 255), ""},
        {"255 Latin-1 characters in Latin-1", "deck," + times("\xE4", 255) + "\n", "deck", times("\xE4", 255), ""},
        {"256 Latin-1 characters in UTF-8", "deck," + times("\xC3\xA4", 256) + "\n", "", "",
         "the password of \"deck\" is longer than 255 characters"},
        // Characters beyond Latin-1: stored, and sent, as UTF-8 only.
        {"beyond Latin-1", "deck,pass" + euro + "word\n", "deck", "pass" + euro + "word", ""},
        {"beyond Latin-1, 255 bytes", "deck," + times("p", 252) + euro + "\n", "deck", times("p", 252) + euro, ""},
        {"beyond Latin-1, 256 bytes", "deck," + times("p", 253) + euro + "\n", "", "",
         "the password of \"deck\" is longer than 255 bytes: it holds characters beyond Western European "
         "(Latin-1), so it is stored as UTF-8 and takes 256 bytes"},
        {"beyond Latin-1, five characters", "deck," + times(euro, 5) + "\n", "", "",
         "the password of \"deck\" is shorter than 6 characters"},
        // An overlong spelling is no UTF-8: the bytes are Latin-1 text.
        {"overlong name", "\xE0\x81\xA1" "bc,secret1\n", "\xE0\x81\xA1" "bc", "secret1", ""},
        {"overlong password", "deck,\xE0\x81\xA1" "secret\n", "deck", "\xE0\x81\xA1" "secret", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CSubAccounts store;
        SubAccountImportResult result;
        EXPECT_TRUE(store.ImportFromCSV("bob", CsvFile(c.csv), &result));
        CMapStringToString map;
        store.GetMap("bob", map);
        // An empty expected name means the row was refused, so the map must stay empty.
        EXPECT_EQ(map, c.name.empty() ? CMapStringToString() : CMapStringToString({{c.name, c.password}}));
        std::vector<std::string> reasons;
        for (const auto& s : result.skipped)
            reasons.push_back(s.reason.utf8_string());
        // Each CSV here holds a single row, so at most one reason is expected.
        EXPECT_EQ(reasons, c.reason.empty() ? std::vector<std::string>() : std::vector<std::string>{c.reason});
    }
}

TEST_F(SubAccountImportTest, AQuotedNameIsCutAfterItsEncodingIsKnown)
{
    // 250 characters in 500 bytes of UTF-8: a cut at 200 bytes would end
    // inside a character, and the rest would then read as Latin-1.
    std::string umlauts;
    for (int i = 0; i < 250; ++i)
        umlauts += "\xC3\xA4";
    std::string shown;
    for (int i = 0; i < 200; ++i)
        shown += "\xC3\xA4";
    CSubAccounts store;
    SubAccountImportResult result;
    // Two rows, both with empty passwords: the long UTF-8 name, and a short name holding a
    // backslash, a control byte and a Latin-1 byte.
    EXPECT_TRUE(store.ImportFromCSV("bob", CsvFile(umlauts + ",\na\\b\x01\xE4,\n"), &result));
    // ASSERT rather than EXPECT, so the indexing below never reads past the vector.
    ASSERT_EQ(result.skipped.size(), 2u);
    // shown is 200 whole characters, so the quoted name is cut on a character boundary and an
    // ellipsis follows it.
    EXPECT_EQ(result.skipped[0].reason.utf8_string(), "empty password for \"" + shown + "...\"");
    // Control characters and the backslash escaped, as in the log.
    EXPECT_EQ(result.skipped[1].reason.utf8_string(), "empty password for \"a\\x5Cb\\x01\xC3\xA4\"");
}

// Every path goes through ImportFromCSV and WriteMsgFromFile alike; anything that is not a regular
// file, or a regular file over 1 MiB, is refused by both with the same reason, and that reason is
// also logged.
TEST_F(SubAccountImportTest, OnlyARegularFileOfAtMostOneMebibyteIsRead)
{
    const std::string fifo = files / "pipe.csv";
    // Opening a FIFO for reading blocks until a writer opens it, so this case would hang if the
    // importer read the file before checking its type.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::string folder = files / "folder.csv";
    MakeDirs(folder);
    const std::string big = files / "big.csv";
    const std::string largest = files / "largest.csv";
    // One byte over the bound: 1048577 bytes.
    ASSERT_TRUE(WriteFileBytes(big, std::string(1024 * 1024 + 1, 'x')));
    // Exactly 1 MiB: the 13-byte first row, 1048576 - 14 filler bytes and a final line feed add up
    // to 1048576; the long second row has no comma and is skipped, so only deck is added.
    ASSERT_TRUE(WriteFileBytes(largest, "deck,secret1\n" + std::string(1024 * 1024 - 14, 'x') + "\n"));
    const struct {
        std::string path;
        std::string reason; // "" when read
    } cases[] = {
        {fifo, "it is not a regular file"},
        {"/dev/null", "it is not a regular file"},
        {folder, "it is not a regular file"},
        {big, "it is larger than 1 MiB"},
        {largest, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        CSubAccounts store;
        SubAccountImportResult result;
        CaptureLog log;
        // True only for the readable file; the others are refused before any row is read, which
        // also leaves result.opened false.
        EXPECT_EQ(store.ImportFromCSV("bob", FromBytes(c.path), &result), c.reason.empty());
        EXPECT_EQ(result.opened, c.reason.empty());
        EXPECT_EQ(result.stopReason, c.reason);
        // bob+deck exists only after the largest file was read, since that file holds the one
        // valid row.
        EXPECT_EQ(store.isValidUser("bob+deck"), c.reason.empty());

        // The welcome text is read under the same bound.
        std::string unread;
        // unread receives the refusal reason and stays empty when the file was read.
        EXPECT_EQ(store.WriteMsgFromFile("bob", "d", "mate", "Welcome", FromBytes(c.path), &unread),
                  c.reason.empty());
        EXPECT_EQ(unread, c.reason);
        // The readable file becomes one mail in bob/mate, while a refused one writes nothing.
        EXPECT_EQ(Mails("bob/mate").size(), c.reason.empty() ? 1u : 0u);
        if (!c.reason.empty()) {
            EXPECT_NE(log.text.find(c.reason), std::string::npos) << log.text;
        }
        // Clears bob's mailboxes so the next case counts only its own mail.
        std::filesystem::remove_all(app.spoolDir + "bob");
    }
}

// The domain, subject and body all carry CR and LF: in header values each run of them becomes one
// space (the blank line gives one space, the trailing CR a space before the line end), so nothing
// like Bcc becomes a header line of its own, while the body keeps its CR LF and gains a final line
// feed.
TEST_F(SubAccountImportTest, ALineBreakNeverAddsAHeaderLine)
{
    CSubAccounts store;
    // The sub-account must exist, since a broadcast writes one copy per stored sub-account of the
    // identity.
    ASSERT_TRUE(store.Add("bob", "deck", "secret1"));
    ASSERT_TRUE(store.BroadcastMsg("bob", "sea.example\r\nX-Domain: 1", "Drill\r\nBcc: all@sea.example\n\nX: y\r",
                                   "Muster\r\nat 14:00."));
    const std::vector<std::string> mails = Mails("bob/deck");
    ASSERT_EQ(mails.size(), 1u);
    EXPECT_EQ(ReadFileBytes(app.spoolDir + "bob/deck/" + mails[0]),
              kHeaderAt +
                  "From: bob@sea.example X-Domain: 1\n"
                  "To: bob+deck@sea.example X-Domain: 1\n"
                  "Subject: Drill Bcc: all@sea.example X: y \n"
                  "X-Mailer: Orvel\n"
                  "\n"
                  "Muster\r\nat 14:00.\n");
}

// Rows are added in order until one names a sub-account that already exists in any letter case;
// the import then stops, keeps what it had added, leaves the existing password as it was and never
// reaches the later rows.
TEST_F(SubAccountImportTest, AnExistingSubAccountStopsTheImport)
{
    CSubAccounts store;
    ASSERT_TRUE(store.Add("bob", "bbb", "original"));
    SubAccountImportResult result;
    CaptureLog log;
    // BBB lower-cases to bbb, which already exists, so the import stops at the second row and ccc
    // is never read.
    EXPECT_FALSE(store.ImportFromCSV("bob", CsvFile("aaa,secret1\nBBB,secret2\nccc,secret3\n"), &result));
    CMapStringToString map;
    store.GetMap("bob", map);
    EXPECT_EQ(map, (CMapStringToString{{"aaa", "secret1"}, {"bbb", "original"}}));
    EXPECT_EQ(result.added, 1u);
    EXPECT_EQ(result.stoppedAtLine, 2u);
    // The reason names the clashing key in its stored, lower-case form.
    EXPECT_NE(result.stopReason.find("bob+bbb"), std::string::npos);
    EXPECT_NE(log.text.find("stopped at line 2"), std::string::npos) << log.text;

    // The same name twice in one file stops at the second.
    CSubAccounts fresh;
    // A name repeated within the file counts as a clash once its first row has been added, so ccc
    // is again never added.
    EXPECT_FALSE(fresh.ImportFromCSV("bob", CsvFile("aaa,secret1\naaa,secret2\nccc,secret3\n"), &result));
    EXPECT_EQ(result.stoppedAtLine, 2u);
    EXPECT_FALSE(fresh.isValidUser("bob+ccc"));
}

// Neither a missing file nor an identity that is not plain may change the store: the existing keep
// entry must be all that remains.
TEST_F(SubAccountImportTest, UnreadableFileOrIdentityChangesNothing)
{
    CSubAccounts store;
    ASSERT_TRUE(store.Add("bob", "keep", "secret0"));
    SubAccountImportResult result;
    EXPECT_FALSE(store.ImportFromCSV("bob", FromBytes(files / "missing.csv"), &result));
    EXPECT_FALSE(result.opened);
    EXPECT_FALSE(result.stopReason.empty());

    // Identities with a path part or a plus are refused before the file content matters.
    EXPECT_FALSE(store.ImportFromCSV("../bob", CsvFile("aaa,secret1\n"), &result));
    EXPECT_FALSE(store.ImportFromCSV("bob+x", CsvFile("aaa,secret1\n"), &result));
    // Checked after the last refused call, which must have added nothing.
    EXPECT_EQ(result.added, 0u);
    CMapStringToString map;
    store.GetMap("bob", map);
    EXPECT_EQ(map, (CMapStringToString{{"keep", "secret0"}}));
}

// Under the fixed clock the whole file is known: the name is the clock in hex followed by counter
// 1, the headers come in a fixed order, and the body gets a final line feed.
TEST_F(SubAccountImportTest, WriteMsgGivesTheExactFileUnderAFixedClock)
{
    CSubAccounts store;
    ASSERT_TRUE(store.WriteMsg("bob", "sea.example", "deck", "Hello", "Line 1\r\nLine 2"));
    EXPECT_EQ(Mails("bob/deck"), std::vector<std::string>{"5F5E1000000000001.Mail"});
    EXPECT_EQ(ReadFileBytes(app.spoolDir + "bob/deck/5F5E1000000000001.Mail"),
              kHeaderAt +
                  "From: bob@sea.example\n"
                  "To: bob+deck@sea.example\n"
                  "Subject: Hello\n"
                  "X-Mailer: Orvel\n"
                  "\n"
                  "Line 1\r\nLine 2\n");

    // A whole key goes to its own mailbox whatever identity is given.
    ASSERT_TRUE(store.WriteMsg("alice", "sea.example", "bob+mate", "S", ""));
    // The second mail of the test takes counter 2; the key bob+mate puts it under bob/mate
    // although alice is the identity given, and From names alice; an empty body still ends with a
    // line feed after the blank line.
    EXPECT_EQ(ReadFileBytes(app.spoolDir + "bob/mate/5F5E1000000000002.Mail"),
              kHeaderAt +
                  "From: alice@sea.example\nTo: bob+mate@sea.example\nSubject: S\nX-Mailer: Orvel\n\n\n");
}

// FormatLocalMail is called directly with explicit times, and only the Date line is compared: the
// epoch, a leap day and the last second of a day.
TEST_F(SubAccountImportTest, MailDateAcrossTheCalendar)
{
    struct Case {
        time_t when;
        const char* date;
    };
    const Case cases[] = {
        {0, "Thu, 01 Jan 1970 00:00:00 -0000"},
        {951782400, "Tue, 29 Feb 2000 00:00:00 -0000"},
        {1703980799, "Sat, 30 Dec 2023 23:59:59 -0000"},
    };
    for (const Case& c : cases) {
        const std::string mail = CSubAccounts::FormatLocalMail("i", "d", "r", "s", "b", c.when);
        // The Date line is everything before the first line feed, so it must be the mail's first
        // header.
        EXPECT_EQ(mail.substr(0, mail.find('\n')), std::string("Date: ") + c.date);
    }
}

// Names that are empty, hidden, hold a path part or @, or form a key with a bad or empty short
// part are all refused, as is the identity ..; nothing may be created anywhere.
TEST_F(SubAccountImportTest, WriteMsgRefusesNamesThatAreNotPlain)
{
    CSubAccounts store;
    const char* names[] = {"../x", "bob+../../x", "a/b", ".hidden", "x@y", "bob+", ""};
    for (const char* name : names) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(store.WriteMsg("bob", "d", name, "s", "b"));
    }
    EXPECT_FALSE(store.WriteMsg("..", "d", "deck", "s", "b"));
    EXPECT_TRUE(ListDir(app.spoolDir).empty());
    // Not even the spool's bob folder was made, and the application directory still holds only
    // spool.
    EXPECT_EQ(ListDir(app.appDir), std::vector<std::string>{"spool"});
}

// Welcome text becomes the body line by line: CR LF and lone CR turn into LF, a missing last line
// feed is added, and one more line feed follows, so an empty file gives a body of just one line
// feed.
TEST_F(SubAccountImportTest, WelcomeTextBecomesTheBody)
{
    struct Case {
        const char* what;
        std::string text;
        std::string body; // as written after the empty line
    };
    const Case cases[] = {
        {"two lines", "Line one\nLine two\n", "Line one\nLine two\n\n"},
        {"last line without line feed", "Line one\nLine two", "Line one\nLine two\n\n"},
        {"CR LF and lone CR", "a\r\nb\rc\r\n", "a\nb\nc\n\n"},
        {"empty lines kept", "a\n\nb\n", "a\n\nb\n\n"},
        {"empty file", "", "\n"},
    };
    const std::string path = files / "welcome.txt";
    // The counter is reset only once, in SetUp, and keeps running across the fresh stores below,
    // so the k-th case's mail takes counter k.
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFileBytes(path, c.text);
        CSubAccounts store;
        ASSERT_TRUE(store.WriteMsgFromFile("bob", "sea.example", "deck", "Welcome", FromBytes(path)));
        char name[32];
        // Builds the expected name: the clock in hex, three zeros and the counter as six hex
        // digits, for example 5F5E1000000000003.Mail for the third case.
        std::snprintf(name, sizeof name, "5F5E1000000%06X.Mail", ++n);
        EXPECT_EQ(ReadFileBytes(app.spoolDir + "bob/deck/" + name),
                  kHeaderAt + "From: bob@sea.example\nTo: bob+deck@sea.example\nSubject: Welcome\n"
                              "X-Mailer: Orvel\n\n" +
                      c.body);
    }

    CSubAccounts store;
    // An empty path and a missing file both fail, and neither creates the mate mailbox folder.
    EXPECT_FALSE(store.WriteMsgFromFile("bob", "d", "mate", "Welcome", wxString()));
    EXPECT_FALSE(store.WriteMsgFromFile("bob", "d", "mate", "Welcome", FromBytes(files / "missing.txt")));
    EXPECT_FALSE(FileExists(app.spoolDir + "bob/mate"));
}

// Whatever the spelling of the identity (the passwords file keeps the
// provider's, "Bob"), every sub-account of it gets one copy.
TEST_F(SubAccountImportTest, BroadcastWritesOneCopyPerSubAccount)
{
    // Runs once with the spelling the store keys and once with the provider's capitalised one;
    // bob's folders are cleared first so each round counts only its own copies.
    for (const char* identity : {"bob", "Bob"}) {
        SCOPED_TRACE(identity);
        std::filesystem::remove_all(app.spoolDir + "bob");
        CSubAccounts store;
        ASSERT_TRUE(store.Add(identity, "deck", "secret1"));
        ASSERT_TRUE(store.Add("bob", "mate", "secret2"));
        ASSERT_TRUE(store.Add("bob", "cook", "")); // absent for logins, still gets a copy
        // bobby begins with bob but is another identity; its sub-account must get no copy, which
        // shows as the absence of a bobby folder.
        ASSERT_TRUE(store.Add("bobby", "deck", "secret3"));
        EXPECT_TRUE(store.BroadcastMsg(identity, "sea.example", "Notice", "All hands"));

        for (const char* box : {"bob/deck", "bob/mate", "bob/cook"}) {
            SCOPED_TRACE(box);
            const std::vector<std::string> mails = Mails(box);
            ASSERT_EQ(mails.size(), 1u);
            const std::string text = ReadFileBytes(app.spoolDir + box + "/" + mails[0]);
            std::string key = box;
            // Turns bob/deck into bob+deck: index 3 is the slash after the three-letter identity.
            key[3] = '+';
            EXPECT_NE(text.find("\nTo: " + key + "@sea.example\n"), std::string::npos) << text;
            EXPECT_NE(text.find("\nFrom: " + std::string(identity) + "@sea.example\n"), std::string::npos);
            // The last 11 bytes are the line feed ending the blank line, the 9-byte body and its
            // final line feed.
            EXPECT_EQ(text.substr(text.size() - 11), "\nAll hands\n");
        }
        // Exactly the three sub-accounts of bob have folders, whichever spelling was passed.
        EXPECT_EQ(ListDir(app.spoolDir + "bob"), (std::vector<std::string>{"cook", "deck", "mate"}));
        EXPECT_FALSE(FileExists(app.spoolDir + "bobby"));
    }
}

// Resetting the counter makes the second WriteMsg come up with the first mail's name again; it
// must take another name rather than overwrite, so both mails survive with their own subjects.
TEST_F(SubAccountImportTest, MailsNeverReplaceOneAnother)
{
    CSubAccounts store;
    ASSERT_TRUE(store.WriteMsg("bob", "d", "deck", "first", "1"));
    CSubAccounts::ResetFileCounterForTesting(); // the same name comes round again
    ASSERT_TRUE(store.WriteMsg("bob", "d", "deck", "second", "2"));
    const std::vector<std::string> mails = Mails("bob/deck");
    ASSERT_EQ(mails.size(), 2u);
    // Counts every entry, not only .Mail ones, so a temporary left behind would show here.
    EXPECT_EQ(ListDir(app.spoolDir + "bob/deck").size(), 2u);
    const std::string box = app.spoolDir + "bob/deck/";
    EXPECT_NE(ReadFileBytes(box + mails[0]).find("Subject: first\n"), std::string::npos);
    EXPECT_NE(ReadFileBytes(box + mails[1]).find("Subject: second\n"), std::string::npos);
}
