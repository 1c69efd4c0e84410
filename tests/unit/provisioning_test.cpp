// Mail-client provisioning: i.Scribe's scribe.ini gets exactly its keys in
// the form i.Scribe reads, Thunderbird's profile gets exactly its
// preferences, and the client start reports what went wrong.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sys/stat.h>

#include "common/Registry.h"
#include "common/Scramble.h"
#include "localmail/MailClientInit.h"
#include "tests/support/DialSupport.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Same profile tree as in the preference tests; SetUp copies it under the application directory.
const std::string kFixtures = std::string(ORVEL_SOURCE_DIR) + "/tests/fixtures/clients";
const std::string kStandin = std::string(ORVEL_SOURCE_DIR) + "/tests/standins/thunderbird";

// The key=value lines of one section, in file order.
std::vector<std::pair<std::string, std::string>> Section(const std::string& text, const std::string& name)
{
    // A line that begins with '[' switches sections, and "in" stays true only under the named
    // header. Keys before any header are never collected.
    std::vector<std::pair<std::string, std::string>> keys;
    bool in = false;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            end = text.size();
        const std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        if (!line.empty() && line[0] == '[') {
            in = line == "[" + name + "]";
            continue;
        }
        // Splits at the first '=', so a value may itself contain '='. Lines without '=' are
        // skipped, and nothing is trimmed.
        const size_t eq = line.find('=');
        if (in && eq != std::string::npos)
            keys.emplace_back(line.substr(0, eq), line.substr(eq + 1));
    }
    return keys;
}

std::map<std::string, std::string> AsMap(const std::vector<std::pair<std::string, std::string>>& keys)
{
    // With a repeated key, the map keeps its first value.
    return std::map<std::string, std::string>(keys.begin(), keys.end());
}

// The password behind a Pop3EPw value.
std::string DecodePop3Password(const std::string& stored)
{
    // Parses "B(length,HEX)": at most 1000 upper-case hex digits are read into the 1024-byte
    // buffer.
    size_t length = 0;
    char hex[1024] = {};
    // For "B(0,)" the scan set matches nothing and sscanf returns 1, so hex stays empty, length 0
    // matches, and the result is an empty password.
    if (std::sscanf(stored.c_str(), "B(%zu,%1000[0-9A-F])", &length, hex) < 1)
        return "?";
    const std::string digits = hex;
    // A length that disagrees with the digit count gives "?", so a malformed value can never equal
    // a real password.
    if (digits.size() != 2 * length)
        return "?";
    std::string scrambled;
    for (size_t i = 0; i < length; ++i)
        scrambled += static_cast<char>(std::stoi(digits.substr(2 * i, 2), nullptr, 16));
    std::string plain(length, '\0');
    // Process is applied to the scrambled bytes to get the plain password back.
    Process(plain.data(), scrambled.data(), static_cast<int>(length));
    return plain;
}

// Each test gets its own configuration file, spool settings, Thunderbird profile copy and
// scribe.ini path.
class Provisioning : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the global registry file into the temporary etc_ directory, so tests never touch
        // a system file.
        CRegistryBase::SetGlobalFilePathForTesting(etc_ / "TLQ Orvel.conf");
        // Clears any local registry file left by an earlier run.
        std::remove(CRegistryBase::LocalFilePath().c_str());
        // InboxName=OutBox is where SndHotFolder's "OutBox/" comes from.
        ASSERT_TRUE(WriteFileBytes(app_.spoolDir + "Orvel.Ini", "[All]\nInboxName=OutBox\n"));
        {
            CRegistry s;
            s.domain = "sea.example";
            s.WriteSatInfo();
        }
        fs::copy(kFixtures + "/thunderbird", app_.appDir + "thunderbird", fs::copy_options::recursive);
        fs::copy_file(kStandin, app_.appDir + "thunderbird/thunderbird");
        prefs_ = app_.appDir + "thunderbird/profile.Pelmo/prefs.js";
        originalPrefs_ = ReadFileBytes(prefs_);
        scribe_ = app_.spoolDir + "scribe.ini";
    }
    void TearDown() override
    {
        std::remove(CRegistryBase::LocalFilePath().c_str());
        // Resets the global path, so later tests in the process use the default again.
        CRegistryBase::SetGlobalFilePathForTesting("");
    }

    // The prefs.js value of one preference ("" when absent).
    std::string Pref(const std::string& name) const
    {
        const std::string text = ReadFileBytes(prefs_);
        // Only matches a preference written with exactly one blank after the comma; the value runs
        // to the next ");\n".
        const std::string opening = "user_pref(\"" + name + "\", ";
        const size_t at = text.find(opening);
        if (at == std::string::npos)
            return std::string();
        const size_t end = text.find(");\n", at);
        return text.substr(at + opening.size(), end - at - opening.size());
    }

    TempDir etc_;
    FakeAppServices app_;
    std::string prefs_, originalPrefs_, scribe_;
};

TEST_F(Provisioning, ScribeIniGetsExactlyItsKeys)
{
    // A key before any header is i.Scribe's own, and stays.
    ASSERT_TRUE(WriteFileBytes(scribe_, "Version=2\n[Properties]\nFont=Arial\n[Other]\nKeep=1\n"));
    {
        // The object goes out of scope before the file is read.
        CMailClientInit init;
        init.SetPorts(1100, 2500);
        init.SetAccountInfo("anna", "secret");
        init.InitPaths("/opt/orvel/orvel.exe", "anna", "Anna \"A\" Smith", "Orvel");
    }
    const std::string spool = app_.spoolDir;
    // The folder file comes from the application's iScribe directory, because the spool has no
    // folders.mail2.
    const std::string folders = "\"" + app_.appDir + "iScribe/folders.mail2\"";
    // Font keeps its place first, then the written keys follow in this exact order. Values are
    // quoted, and the user name's inner quotes are written as they are.
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"Font", "Arial"},
        {"SmtpServer", "\"127.0.0.1:2500\""},
        {"Pop3Server", "\"127.0.0.1:1100\""},
        {"EmailAddr", "\"anna@sea.example\""},
        {"ReplyToEmail", "\"anna@sea.example\""},
        {"Pop3Name", "\"anna\""},
        {"Pop3EPw", CMailClientInit::EncodePop3Password("secret")},
        {"tool0", "\"\\\"Dizezizo Zovoded\\\",35,\\\"execute(\\'/opt/orvel/orvel.exe\\')\\\"\""},
        {"SndHotFolder", "\"" + spool + "OutBox/\""},
        {"RecHotFolder", "\"" + spool + "anna\""},
        {"AccName", "\"Orvel\""},
        {"UserName", "\"Anna \"A\" Smith\""},
        {"Win32-Folders", folders},
        {"FolderMru.0", folders},
        {"FolderMru.1", folders},
        {"Plugin.0", "\"" + app_.appDir + "iScribe/aspell-win32/scribe_spell.dll\""},
        {"Plugin.1", "\"" + app_.appDir + "iScribe/iehtml-win32/scribe_html.dll\""},
    };
    const std::string text = ReadFileBytes(scribe_);
    // "Version=2" before the first header is kept, and the file still starts with it.
    EXPECT_EQ(text.rfind("Version=2\n[Properties]\n", 0), 0u) << text;
    EXPECT_EQ(Section(text, "Properties"), expected) << text;
    // Sections other than Properties are left as they were.
    EXPECT_EQ(Section(text, "Other"), (std::vector<std::pair<std::string, std::string>>{{"Keep", "1"}}));
    // Stored password decodes back to the input.
    EXPECT_EQ(DecodePop3Password(AsMap(Section(text, "Properties"))["Pop3EPw"]), "secret");
}

TEST_F(Provisioning, StoredForms)
{
    // Pop3EPw: "B(length,hex)" upper-cased, the scrambled bytes in hex.
    EXPECT_EQ(CMailClientInit::EncodePop3Password(""), "B(0,)");
    const std::string six = CMailClientInit::EncodePop3Password("secret");
    // "B(6," is 4 characters; six bytes give 12 hex digits; the closing ")" makes 17.
    ASSERT_EQ(six.size(), 4u + 1 + 12);
    EXPECT_EQ(six.substr(0, 4), "B(6,");
    // The first character after the hex digits is ")", at index 16.
    EXPECT_EQ(six.find_first_not_of("0123456789ABCDEF", 4), 16u);
    // Covers a non-ASCII byte, a quote and a 300-byte password, whose length field has three
    // digits.
    for (const std::string& pw : {std::string("secret"), std::string("p\xe4ss w\"rd"), std::string(300, 'x')})
        EXPECT_EQ(DecodePop3Password(CMailClientInit::EncodePop3Password(pw)), pw) << pw.size();
    // The first byte by hand: 's' XOR the key's first character.
    char first[3];
    // Only the key's first character is used here, to check the first output byte by hand.
    std::snprintf(first, sizeof first, "%02X", static_cast<unsigned char>('s' ^ HashString[0]));
    EXPECT_EQ(six.substr(4, 2), first);

    // tool0: backslashes doubled first, then quotes of both kinds escaped.
    EXPECT_EQ(CMailClientInit::ToolbarEntry("C:\\Orvel\\it's.exe"),
              "\"\\\"Dizezizo Zovoded\\\",35,\\\"execute(\\'C:\\\\Orvel\\\\it\\'s.exe\\')\\\"\"");
    // Each backslash is doubled: a\b\\c becomes a\\b\\\\c.
    EXPECT_EQ(CMailClientInit::DoubleBackslashes("a\\b\\\\c"), "a\\\\b\\\\\\\\c");

    // The class's scrambler is the system's one: applying it twice gives the
    // input back.
    const std::string in = "account hash";
    std::string once(in.size(), '\0'), twice(in.size(), '\0'), direct(in.size(), '\0');
    // The class's Process and the free Process must agree byte for byte.
    CMailClientInit::Process(once.data(), in.data(), static_cast<int>(in.size()));
    Process(direct.data(), in.data(), static_cast<int>(in.size()));
    CMailClientInit::Process(twice.data(), once.data(), static_cast<int>(once.size()));
    EXPECT_EQ(once, direct);
    EXPECT_EQ(twice, in);
}

// Checks the three-text InitPaths call, an empty receive name, and a folder file in the spool.
TEST_F(Provisioning, InitPathsForms)
{
    struct Case {
        const char* what;
        bool folderFileInSpool;
        std::function<void(CMailClientInit&)> call;
        std::map<std::string, std::string> expect; // "" = the key must be absent
    };
    const std::string spool = app_.spoolDir;
    const std::vector<Case> cases = {
        {"three texts leave tool0 alone", false,
         [](CMailClientInit& c) { c.InitPaths("bob", "Bob", "Sea"); },
         {{"tool0", "old tool"}, {"RecHotFolder", "\"" + spool + "bob\""}, {"AccName", "\"Sea\""},
          {"UserName", "\"Bob\""}}},
        {"empty receive folder is the spool", false, [](CMailClientInit& c) { c.InitPaths("", "", ""); },
         {{"RecHotFolder", "\"" + spool + "\""}, {"AccName", "\"\""}, {"UserName", "\"\""}}},
        {"folder file of the spool wins", true, [](CMailClientInit& c) { c.InitPaths("a", "b", "c"); },
         {{"Win32-Folders", "\"" + spool + "folders.mail2\""}, {"FolderMru.1", "\"" + spool + "folders.mail2\""}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an old tool0 and RecHotFolder, so it shows whether each key is
        // kept or overwritten.
        ASSERT_TRUE(WriteFileBytes(scribe_, "[Properties]\ntool0=old tool\nRecHotFolder=old\n"));
        // Removed first, so one case's folder file cannot affect the next.
        fs::remove(app_.spoolDir + "folders.mail2");
        if (c.folderFileInSpool) {
            ASSERT_TRUE(WriteFileBytes(app_.spoolDir + "folders.mail2", ""));
        }
        {
            CMailClientInit init;
            c.call(init);
        }
        const auto keys = AsMap(Section(ReadFileBytes(scribe_), "Properties"));
        for (const auto& [key, value] : c.expect) {
            // A missing key fails this case, but the other cases still run.
            ASSERT_TRUE(keys.count(key)) << key;
            EXPECT_EQ(keys.at(key), value) << key;
        }
    }
}

TEST_F(Provisioning, ThunderbirdProfileGetsExactlyItsPreferences)
{
    {
        CMailClientInit init;
        init.SetPorts(1100, 2500);
        init.SetAccountInfo("anna", "top secret");
        init.InitPaths("/opt/orvel/orvel.exe", "anna", "Anna \"A\" \\ Smith", "Sea Mail");
    }
    // Numbers are bare; texts are quoted, with quote and backslash escaped. The account name goes
    // to both the server name and the SMTP description.
    const std::map<std::string, std::string> changed = {
        {"mail.smtpserver.smtp1.port", "2500"},
        {"mail.server.server2.port", "1100"},
        {"mail.server.server2.userName", "\"anna\""},
        {"mail.identity.id1.reply_to", "\"anna@sea.example\""},
        {"mail.identity.id1.useremail", "\"anna@sea.example\""},
        {"mail.identity.id1.fullName", "\"Anna \\\"A\\\" \\\\ Smith\""},
        {"mail.server.server2.name", "\"Sea Mail\""},
        {"mail.smtpserver.smtp1.description", "\"Sea Mail\""},
    };
    for (const auto& [name, value] : changed)
        EXPECT_EQ(Pref(name), value) << name;
    // Every other line as shipped, the password nowhere.
    const std::string text = ReadFileBytes(prefs_);
    // The password must appear nowhere in prefs.js.
    EXPECT_EQ(text.find("top secret"), std::string::npos);
    size_t pos = 0, lines = 0;
    while (pos < originalPrefs_.size()) {
        const size_t end = originalPrefs_.find('\n', pos);
        // Each line is taken together with its newline, so it must appear unchanged, with its
        // ending.
        const std::string line = originalPrefs_.substr(pos, end - pos + 1);
        pos = end + 1;
        ++lines;
        bool edited = false;
        for (const auto& entry : changed)
            edited = edited || line.rfind("user_pref(\"" + entry.first + "\",", 0) == 0;
        if (!edited) {
            EXPECT_NE(text.find(line), std::string::npos) << line;
        }
    }
    // Equal newline counts show that no line was added or dropped.
    EXPECT_EQ(static_cast<size_t>(std::count(text.begin(), text.end(), '\n')), lines);
}

TEST_F(Provisioning, MissingScribeIni)
{
    // Built only for its scrambler: the missing file is reported, nothing
    // is written.
    {
        CMailClientInit init;
        char out[4];
        // Calling the scrambler writes nothing to the file.
        CMailClientInit::Process(out, "abcd", 4);
    }
    // The missing file is reported once through app_, with its full path.
    ASSERT_EQ(app_.Messages(), std::vector<std::string>{scribe_ + " does not exist"});
    EXPECT_FALSE(FileExists(scribe_));

    // The first writer creates it; it holds the scrambled password, so only
    // the user may read it.
    {
        CMailClientInit init;
        // This object is also built while the file is missing, which adds the second message;
        // SetAccountInfo then creates the file.
        init.SetAccountInfo("anna", "pw");
    }
    struct stat st;
    ASSERT_EQ(::stat(scribe_.c_str(), &st), 0);
    // Owner read and write only.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    { CMailClientInit init; }
    // The third object finds the file, so the count stays at two.
    EXPECT_EQ(app_.Messages().size(), 2u);
}

TEST_F(Provisioning, LaunchAndShutdown)
{
    ASSERT_TRUE(WriteFileBytes(scribe_, "[Properties]\n"));
    struct Case {
        const char* what;
        int client;
        bool installed;
        long startResult;
        bool started;
        std::vector<std::string> messages;
        size_t starts;
    };
    // Code 0 only shows a message. Code 1 starts Thunderbird, and any other code does nothing and
    // shows nothing.
    const std::vector<Case> cases = {
        {"i.Scribe only says so", 0, true, 4242, false, {"iScribe not implemented yet"}, 0},
        {"Thunderbird", 1, true, 4242, true, {}, 1},
        {"Thunderbird start failed", 1, true, 0, false,
         {"Thunderbird could not be started (" + app_.appDir + "thunderbird/thunderbird)."}, 1},
        {"Thunderbird missing", 1, false, 4242, false, {kThunderbirdNotInstalled}, 0},
        {"other codes", 2, true, 4242, false, {}, 0},
        {"negative code", -1, true, 4242, false, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // app_ keeps messages and starts across cases, so each case compares only what it added.
        const size_t messagesBefore = app_.Messages().size(), startsBefore = app_.executed.size();
        app_.executeResult = c.startResult;
        const std::string exe = app_.appDir + "thunderbird/thunderbird";
        // An earlier "missing" case removes the executable, so it is restored when a case needs
        // it.
        if (c.installed && !FileExists(exe))
            fs::copy_file(kStandin, exe);
        if (!c.installed)
            fs::remove(exe);
        {
            CMailClientInit init;
            init.Shutdown(); // leaves running clients alone: no start, no box
            EXPECT_EQ(init.Launch(c.client), c.started);
        }
        const std::vector<std::string> messages = app_.Messages();
        EXPECT_EQ(std::vector<std::string>(messages.begin() + messagesBefore, messages.end()), c.messages);
        // No start is attempted when the client code is not 1, or when Thunderbird is missing.
        ASSERT_EQ(app_.executed.size() - startsBefore, c.starts);
        if (c.starts) {
            EXPECT_EQ(app_.executed.back()[0], exe);
        }
    }
}

} // namespace
