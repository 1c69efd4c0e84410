// The Mozilla-family profile editor and start command: prefs.js edits change
// exactly the named preference and keep every other line, values cannot
// break out of their quotes, the file is replaced whole, and the start is an
// argument vector.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "common/launch.h"
#include "localmail/MozillaBase.h"
#include "localmail/Thunderbird.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;

// Profile tree copied below the application directory by SetUp, so every test edits its own copy
// and never the shipped one.
const std::string kFixtures = std::string(ORVEL_SOURCE_DIR) + "/tests/fixtures/clients";
// Copied in as the executable "thunderbird", so the installation counts as present until a test
// removes it.
const std::string kStandin = std::string(ORVEL_SOURCE_DIR) + "/tests/standins/thunderbird";

// Splits at each '\n' and drops the newline, so "a\nb\n" and "a\nb" both give {"a","b"}, "\n\n"
// gives {"",""}, and "" gives an empty vector.
std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        // end - pos is only taken when a newline was found; otherwise npos takes the rest of the
        // text as the last line.
        lines.push_back(text.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
        if (end == std::string::npos)
            break;
        pos = end + 1;
    }
    return lines;
}

// Each test gets a fresh copied profile; original_ holds the shipped prefs.js bytes, which serve
// both as the reset point and as the baseline for expected output.
class PrefsJs : public ::testing::Test {
protected:
    // The sample Thunderbird installation: the stand-in program and the
    // shipped profile below the application directory.
    void SetUp() override
    {
        fs::copy(kFixtures + "/thunderbird", app_.appDir + "thunderbird", fs::copy_options::recursive);
        fs::copy_file(kStandin, app_.appDir + "thunderbird/thunderbird");
        prefs_ = app_.appDir + "thunderbird/profile.Pelmo/prefs.js";
        // Kept before any edit so every case can start again from the same bytes.
        original_ = ReadFileBytes(prefs_);
        // An empty fixture would make every expected file empty and the comparisons prove nothing.
        ASSERT_FALSE(original_.empty());
    }

    // The original with the line of one preference replaced.
    std::string WithLine(const std::string& name, const std::string& line) const
    {
        // Each line is rebuilt with a trailing '\n', so the expected file always ends in a
        // newline, even if the original did not.
        std::string out;
        bool found = false;
        for (const std::string& l : Lines(original_)) {
            // A starts-with test; the '",' after the name keeps "mail.server.server2.name" from
            // matching "mail.server.server2.namespace.personal". Every matching line is replaced,
            // not just the first.
            if (l.rfind("user_pref(\"" + name + "\",", 0) == 0) {
                out += line + "\n";
                found = true;
            } else {
                out += l + "\n";
            }
        }
        // Without a matching line the expected text would equal the original, and an edit that did
        // nothing would pass.
        EXPECT_TRUE(found) << name;
        return out;
    }

    FakeAppServices app_;
    std::string prefs_;
    std::string original_;
};

TEST_F(PrefsJs, EditChangesExactlyTheNamedPreference)
{
    struct Case {
        const char* what;
        std::function<bool(CThunderbird&)> edit;
        const char* name;
        std::string line;
    };
    // Numbers are written bare and texts quoted. Quote and backslash are escaped with a backslash,
    // tab becomes \x09, CR becomes \r, and DEL and a lone 0xE9 byte become upper-case \x escapes.
    // A valid UTF-8 sequence is written unchanged, and the name may also be given as the opening
    // text of the call.
    const std::vector<Case> cases = {
        {"number", [](CThunderbird& t) { return t.EditProfile("mail.server.server2.port", 1100u); },
         "mail.server.server2.port", "user_pref(\"mail.server.server2.port\", 1100);"},
        // "mail.server.server2.namespace.personal" begins with the same text
        // and must keep its value.
        {"text", [](CThunderbird& t) { return t.EditProfile("mail.server.server2.name", std::string("Sea Mail")); },
         "mail.server.server2.name", "user_pref(\"mail.server.server2.name\", \"Sea Mail\");"},
        {"literal text stays text",
         [](CThunderbird& t) { return t.EditProfile("mail.identity.id1.fullName", "Anna"); },
         "mail.identity.id1.fullName", "user_pref(\"mail.identity.id1.fullName\", \"Anna\");"},
        {"text true", [](CThunderbird& t) { return t.EditProfile("mail.identity.id1.valid", std::string("true")); },
         "mail.identity.id1.valid", "user_pref(\"mail.identity.id1.valid\", \"true\");"},
        {"bool false", [](CThunderbird& t) { return t.EditProfile("mail.identity.id1.valid", false); },
         "mail.identity.id1.valid", "user_pref(\"mail.identity.id1.valid\", false);"},
        {"empty text", [](CThunderbird& t) { return t.EditProfile("mail.identity.id1.fullName", std::string()); },
         "mail.identity.id1.fullName", "user_pref(\"mail.identity.id1.fullName\", \"\");"},
        {"quotes and backslash",
         [](CThunderbird& t) { return t.EditProfile("mail.identity.id1.fullName", std::string("Jo \"B\" O'N \\ x")); },
         "mail.identity.id1.fullName", "user_pref(\"mail.identity.id1.fullName\", \"Jo \\\"B\\\" O'N \\\\ x\");"},
        {"already quoted",
         [](CThunderbird& t) { return t.EditProfile("mail.identity.id1.fullName", std::string("\"Anna\"")); },
         "mail.identity.id1.fullName", "user_pref(\"mail.identity.id1.fullName\", \"\\\"Anna\\\"\");"},
        {"an attempt to add a preference",
         [](CThunderbird& t) {
             // The value tries to close its string and start a second user_pref line; the expected
             // line keeps all of it inside one string, with the quotes escaped and the newline
             // written as \n.
             return t.EditProfile("mail.identity.id1.fullName", std::string("x\");\nuser_pref(\"evil\", 1);//"));
         },
         "mail.identity.id1.fullName",
         "user_pref(\"mail.identity.id1.fullName\", \"x\\\");\\nuser_pref(\\\"evil\\\", 1);//\");"},
        {"control characters",
         [](CThunderbird& t) { return t.EditProfile("mail.identity.id1.fullName", std::string("a\tb\rc\x7f")); },
         "mail.identity.id1.fullName", "user_pref(\"mail.identity.id1.fullName\", \"a\\x09b\\rc\\x7F\");"},
        {"Latin-1 text", [](CThunderbird& t) { return t.EditProfile("mail.identity.id1.fullName", std::string("Jos\xe9")); },
         "mail.identity.id1.fullName", "user_pref(\"mail.identity.id1.fullName\", \"Jos\\xE9\");"},
        {"UTF-8 text",
         [](CThunderbird& t) { return t.EditProfile("mail.identity.id1.fullName", std::string("Jos\xc3\xa9")); },
         "mail.identity.id1.fullName", "user_pref(\"mail.identity.id1.fullName\", \"Jos\xc3\xa9\");"},
        {"key given as the opening of the call",
         [](CThunderbird& t) { return t.EditProfile("user_pref(\"mail.smtpserver.smtp1.port\",", 2500u); },
         "mail.smtpserver.smtp1.port", "user_pref(\"mail.smtpserver.smtp1.port\", 2500);"},
    };
    // Each case first writes the shipped bytes back and uses a new CThunderbird, so no case sees
    // an earlier case's edit.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(prefs_, original_));
        CThunderbird tb;
        EXPECT_TRUE(c.edit(tb));
        // The whole file is compared, so a change to any other line fails the case.
        EXPECT_EQ(ReadFileBytes(prefs_), WithLine(c.name, c.line));
        // Replaced whole: no temporary left beside it.
        EXPECT_EQ(ListDir(app_.appDir + "thunderbird/profile.Pelmo"), std::vector<std::string>{"prefs.js"});
    }
}

// Checks the value's structure rather than its exact bytes, so inputs with no single expected
// spelling can still be tested.
TEST_F(PrefsJs, EveryValueReadsBackAsOnePreference)
{
    // Whatever the value, the edited file has the same lines with the same
    // preference names, so nothing was added, lost or merged.
    const std::vector<std::string> values = {
        "\"", "\\", "\\\"", "\");", "a\nb", "\r\n", "//", "/*", "x\",\"y", std::string("nul\0byte", 8), "\xff\xfe",
    };
    for (const std::string& value : values) {
        ASSERT_TRUE(WriteFileBytes(prefs_, original_));
        CThunderbird tb;
        EXPECT_TRUE(tb.EditProfile("mail.identity.id1.fullName", value));
        // A raw newline in the value would add a line, so equal counts show it was escaped.
        const std::vector<std::string> before = Lines(original_), after = Lines(ReadFileBytes(prefs_));
        ASSERT_EQ(before.size(), after.size()) << value;
        for (size_t i = 0; i < before.size(); ++i) {
            size_t a = 0, b = 0;
            // The names must match line for line; the offset set through the second argument is
            // used below as the place right after the name's comma, where the value text starts.
            EXPECT_EQ(CMozillaBase::PreferenceName(before[i], &a), CMozillaBase::PreferenceName(after[i], &b))
                << value << " line " << i;
            if (after[i].find("fullName") != std::string::npos) {
                // The value is one string that runs to the closing ");".
                const std::string rest = after[i].substr(b);
                // Five characters is the shortest possible value: a blank, two quotes, ")" and
                // ";", as for an empty string.
                ASSERT_GE(rest.size(), 5u);
                EXPECT_EQ(rest.substr(0, 2), " \"");
                EXPECT_EQ(rest.substr(rest.size() - 3), "\");");
                // Drops the leading blank and quote and the closing quote, ")" and ";", leaving
                // only what lies between the quotes.
                const std::string inner = rest.substr(2, rest.size() - 5);
                for (size_t k = 0; k < inner.size(); ++k) {
                    // No raw control byte may remain inside the string, including the NUL of the
                    // 8-byte value.
                    EXPECT_GE(static_cast<unsigned char>(inner[k]), 0x20) << value;
                    // Skipping the escaped character keeps \" from being flagged; any unescaped
                    // quote would end the string early.
                    if (inner[k] == '\\') {
                        ++k; // an escape takes the next character
                    } else {
                        EXPECT_NE(inner[k], '"') << value;
                    }
                }
            }
        }
    }
}

// The file is rewritten with '\n' line ends even when no preference matched, a final newline is
// added, and every line that names the key is changed.
TEST_F(PrefsJs, LinesAndLineEnds)
{
    struct Case {
        const char* what;
        std::string before;
        bool changed;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"CR LF, no match", "// x\r\nuser_pref(\"a.b\", 1);\r\n", false, "// x\nuser_pref(\"a.b\", 1);\n"},
        {"CR alone and no end", "user_pref(\"k\", 1);\ruser_pref(\"z\", 2);", true,
         "user_pref(\"k\", 7);\nuser_pref(\"z\", 2);\n"},
        {"two lines of the key", "user_pref(\"k\", 1);\n// k\nuser_pref(\"k\", 2);\n", true,
         "user_pref(\"k\", 7);\n// k\nuser_pref(\"k\", 7);\n"},
        {"blanks inside the call", "  user_pref ( \"k\" , 1 );\n", true, "  user_pref ( \"k\" , 7);\n"},
        {"the name only as a value or a prefix", "user_pref(\"x\", \"k\");\nuser_pref(\"k.2\", 1);\n", false,
         "user_pref(\"x\", \"k\");\nuser_pref(\"k.2\", 1);\n"},
        {"a call without a comma is not a preference", "user_pref(\"k\"\n", false, "user_pref(\"k\"\n"},
        {"empty lines kept", "\n\nuser_pref(\"k\", 1);\n\n", true, "\n\nuser_pref(\"k\", 7);\n\n"},
        {"empty file", "", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(WriteFileBytes(prefs_, c.before));
        CThunderbird tb;
        // 7u is written as a bare number. Text up to and including the comma after the name is
        // kept, blanks included, and the rest becomes " 7);".
        EXPECT_EQ(tb.EditProfile("k", 7u), c.changed);
        EXPECT_EQ(ReadFileBytes(prefs_), c.after);
    }
}

// The first block checks a profile without prefs.js, the second a missing profile directory.
TEST_F(PrefsJs, NoProfileOrNoFileChangesNothing)
{
    // A profile without prefs.js: false, and no file appears.
    fs::remove(prefs_);
    {
        CThunderbird tb;
        EXPECT_FALSE(tb.EditProfile("mail.server.server2.port", 1100u));
    }
    // No temporary or new prefs.js may be left behind by the failed edit.
    EXPECT_TRUE(ListDir(app_.appDir + "thunderbird/profile.Pelmo").empty());

    // No profile directory anywhere.
    fs::remove_all(app_.appDir + "thunderbird/profile.Pelmo");
    CThunderbird tb;
    // An empty path is how the missing profile shows up.
    EXPECT_EQ(tb.GetProfilePath(), "");
    EXPECT_FALSE(tb.EditProfile("mail.server.server2.port", 1100u));
    // Only the executable remains; the edit must not recreate the profile directory.
    EXPECT_EQ(ListDir(app_.appDir + "thunderbird"), std::vector<std::string>{"thunderbird"});
}

// The application directory is looked at before the spool.
TEST_F(PrefsJs, ProfileBesideTheProgramWinsOverTheSpool)
{
    MakeDirs(app_.spoolDir + "profile.Pelmo");
    CThunderbird tb;
    EXPECT_EQ(tb.GetProfilePath(), app_.appDir + "thunderbird/profile.Pelmo");
    fs::remove_all(app_.appDir + "thunderbird/profile.Pelmo");
    // The same object answers differently after the removal, so the profile path is looked up on
    // each call.
    EXPECT_EQ(tb.GetProfilePath(), app_.spoolDir + "profile.Pelmo");
}

TEST_F(PrefsJs, StartCommandIsAnArgumentVector)
{
    // Blanks, quotes and "$" in the installation path stay inside their
    // argument, in the vector and in the command line shown for it.
    const std::string dir = app_.appDir + "odd \"dir\" $HOME `x` \\";
    MakeDirs(dir + "/profile.Pelmo");
    {
        CMozillaBase m(dir + "/prog", "", "profile.Pelmo");
        const std::vector<std::string> argv = m.MozillaExecArgv({"-no-remote"});
        // The vector is program, "-Profile", the program's directory joined with the profile name,
        // then the extra arguments in order.
        EXPECT_EQ(argv, (std::vector<std::string>{dir + "/prog", "-Profile", dir + "/profile.Pelmo", "-no-remote"}));
        std::vector<std::string> words;
        // Parsing the shown command line back into words must give exactly the vector, so its
        // quoting round-trips.
        ASSERT_TRUE(SplitCommandWords(m.MozillaExecCmd({"-no-remote"}), &words));
        EXPECT_EQ(words, argv);
        EXPECT_EQ(m.ProgramDirectory(), dir);
    }
    // Without a profile directory: the profile fields are empty in the
    // command line and left out of the vector.
    CMozillaBase m("/nowhere/prog", "", "profile.Pelmo");
    // Each empty profile field is still written as "" in the command line, but left out of the
    // vector.
    EXPECT_EQ(m.MozillaExecCmd(), "\"/nowhere/prog\" \"\" \"\"");
    EXPECT_EQ(m.MozillaExecArgv(), std::vector<std::string>{"/nowhere/prog"});
    // The program must be an existing path that is not a directory.
    EXPECT_FALSE(m.IsInstalled());
    EXPECT_FALSE(CMozillaBase("", "", "p").IsInstalled());
    EXPECT_FALSE(CMozillaBase(app_.appDir + "thunderbird", "", "p").IsInstalled()); // a directory
}

TEST_F(PrefsJs, ThunderbirdStart)
{
    std::string error;
    {
        CThunderbird tb;
        EXPECT_EQ(tb.Executable(), app_.appDir + "thunderbird/thunderbird");
        // app_ records each start's argument vector and working directory instead of running
        // anything.
        EXPECT_TRUE(tb.Execute(error));
        EXPECT_EQ(error, "");
        ASSERT_EQ(app_.executed.size(), 1u);
        EXPECT_EQ(app_.executed[0], (std::vector<std::string>{app_.appDir + "thunderbird/thunderbird", "-Profile",
                                                              app_.appDir + "thunderbird/profile.Pelmo"}));
        // Thunderbird is started from its program directory.
        EXPECT_EQ(app_.executedDirs[0], app_.appDir + "thunderbird");
    }
    {
        // A start that failed is a failure, with a text to show.
        app_.executeResult = 0;
        CThunderbird tb;
        EXPECT_FALSE(tb.Execute(error));
        EXPECT_NE(error.find("could not be started"), std::string::npos) << error;
    }
    {
        fs::remove(app_.appDir + "thunderbird/thunderbird");
        error.clear();
        CThunderbird tb;
        EXPECT_FALSE(tb.IsInstalled());
        EXPECT_FALSE(tb.Execute(error));
        EXPECT_EQ(error, kThunderbirdNotInstalled);
        EXPECT_EQ(error.rfind("Tunderbird is not installed. Please install Thunderbird and try again. "
                              "Thunderbird can be downloaded from ",
                              0),
                  0u);
        // Two starts: one from each earlier block. The missing executable stopped the third before
        // any start.
        EXPECT_EQ(app_.executed.size(), 2u);
    }
}

} // namespace
