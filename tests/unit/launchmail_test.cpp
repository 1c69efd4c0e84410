// Which mail program starts: the toolbar choice and the after-download
// choice as tables, and the selected application's command line as an
// argument vector that nothing in it can widen.
#include <gtest/gtest.h>

#include <filesystem>

#include "common/Registry.h"
#include "localmail/LaunchMail.h"
#include "localmail/Thunderbird.h"
#include "tests/support/TestSupport.h"

namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// Root of the client fixtures; SetUp copies its thunderbird tree into the fake application
// directory so each test has its own copy.
const std::string kFixtures = std::string(ORVEL_SOURCE_DIR) + "/tests/fixtures/clients";
// Copied over the fixture's thunderbird program file, so that launching Thunderbird finds a real
// file at that path.
const std::string kStandin = std::string(ORVEL_SOURCE_DIR) + "/tests/standins/thunderbird";
// Tests compare whole message lists for equality, so this must match the box text exactly.
const char kIScribeBox[] = "iScribe not implemented yet";

class LaunchMail : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Points the registry's global file into a per-test temporary directory and deletes the
        // local settings file, so no settings carry over between tests.
        CRegistryBase::SetGlobalFilePathForTesting(etc_ / "TLQ Orvel.conf");
        std::remove(CRegistryBase::LocalFilePath().c_str());
        // Minimal ini files with only a section header, so the code that reads them finds a file
        // that exists.
        ASSERT_TRUE(WriteFileBytes(app_.spoolDir + "Orvel.Ini", "[All]\n"));
        ASSERT_TRUE(WriteFileBytes(app_.spoolDir + "scribe.ini", "[Properties]\n"));
        fs::copy(kFixtures + "/thunderbird", app_.appDir + "thunderbird", fs::copy_options::recursive);
        fs::copy_file(kStandin, app_.appDir + "thunderbird/thunderbird");
        // The exact argument vector a Thunderbird launch must record: the program, then -Profile
        // and the copied profile directory.
        thunderbird_ = {app_.appDir + "thunderbird/thunderbird", "-Profile",
                        app_.appDir + "thunderbird/profile.Pelmo"};
    }
    void TearDown() override
    {
        std::remove(CRegistryBase::LocalFilePath().c_str());
        // Resets the global path to empty so later tests do not reuse this test's temporary
        // directory.
        CRegistryBase::SetGlobalFilePathForTesting("");
    }

    // Writes the three after-download settings through WriteMailInfo; a CLaunchMail with a
    // negative choice reads them back.
    void StoreMail(bool transread, unsigned runapptype, const std::string& mailapp)
    {
        CRegistry s;
        s.transread = transread;
        s.runapptype = runapptype;
        s.mailapp = mailapp;
        s.WriteMailInfo();
    }

    // What one launch started and said.
    struct Outcome {
        std::vector<Argv> started;
        std::vector<std::string> boxes;
    };
    template <class F>
    Outcome Run(F&& launch)
    {
        // Counts taken before the launch let Run return only what this launch added. For example,
        // with two earlier starts and one new one, started holds just the new one. This relies on
        // both records only ever growing.
        const size_t starts = app_.executed.size(), boxes = app_.Messages().size();
        launch();
        const std::vector<std::string> all = app_.Messages();
        return {std::vector<Argv>(app_.executed.begin() + starts, app_.executed.end()),
                std::vector<std::string>(all.begin() + boxes, all.end())};
    }

    TempDir etc_;
    FakeAppServices app_;
    Argv thunderbird_;
};

TEST_F(LaunchMail, ToolbarChoice)
{
    // The after-download setting must not matter here.
    StoreMail(false, 0, "/usr/bin/after-download");
    struct Case {
        int choice;
        std::string command;
        std::vector<Argv> started;
        std::vector<std::string> boxes;
    };
    // Choice 0 shows only the iScribe box and 1 starts Thunderbird. Choice 3 splits its command,
    // and an empty or all-blank command starts nothing. Choice 2 and the unknown choices 4 and 99
    // do nothing visible.
    const std::vector<Case> cases = {
        {0, "", {}, {kIScribeBox}},
        {1, "", {thunderbird_}, {}},
        {2, "mailer", {}, {}}, // the system default: nothing
        {3, "mailer -compose", {{"mailer", "-compose"}}, {}},
        {3, "", {}, {}},
        {3, "   ", {}, {}},
        {4, "mailer", {}, {}},
        {99, "mailer", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.choice) + " " + c.command);
        // The constructor itself performs the launch; the object is thrown away at once.
        const Outcome o = Run([&] { CLaunchMail launch(c.choice, c.command); });
        EXPECT_EQ(o.started, c.started);
        EXPECT_EQ(o.boxes, c.boxes);
    }
}

TEST_F(LaunchMail, AfterDownloadChoice)
{
    struct Case {
        bool transread;
        unsigned runapptype;
        std::string mailapp;
        std::vector<Argv> started;
        std::vector<std::string> boxes;
    };
    // Rows follow runapptype: 2 runs mailapp, 3 shows the iScribe box and 4 starts Thunderbird.
    // The others start nothing.
    const std::vector<Case> cases = {
        {false, 0, "mailer", {}, {}},
        {false, 1, "mailer", {}, {}}, // the system default: nothing
        {false, 2, "mailer --new", {{"mailer", "--new"}}, {}},
        {false, 2, "", {}, {}},
        {false, 3, "mailer", {}, {kIScribeBox}},
        {false, 4, "mailer", {thunderbird_}, {}},
        {false, 5, "mailer", {}, {}},
        // Transparent mode: nothing, whatever runapptype says.
        {true, 2, "mailer", {}, {}},
        {true, 3, "mailer", {}, {}},
        {true, 4, "mailer", {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.transread) + " " + std::to_string(c.runapptype));
        StoreMail(c.transread, c.runapptype, c.mailapp);
        // Any negative choice is the after-download launch; the command
        // given with it is not used.
        for (int choice : {-1, -7}) {
            const Outcome o = Run([&] { CLaunchMail launch(choice, "ignored"); });
            EXPECT_EQ(o.started, c.started);
            EXPECT_EQ(o.boxes, c.boxes);
        }
    }
}

TEST_F(LaunchMail, ThunderbirdMissingOrFailing)
{
    // A zero execute result makes the fake report a failed start, although the Thunderbird file
    // exists.
    app_.executeResult = 0;
    Outcome o = Run([] { CLaunchMail launch(1, ""); });
    ASSERT_EQ(o.boxes.size(), 1u);
    EXPECT_NE(o.boxes[0].find("could not be started"), std::string::npos);
    EXPECT_FALSE(CLaunchMail::DoToolbarLaunch(3, "mailer")); // a failed start is a failure

    // With the program file gone, nothing is started and only the not-installed box appears.
    fs::remove(app_.appDir + "thunderbird/thunderbird");
    o = Run([] { CLaunchMail launch(1, ""); });
    EXPECT_TRUE(o.started.empty());
    EXPECT_EQ(o.boxes, std::vector<std::string>{kThunderbirdNotInstalled});
}

TEST_F(LaunchMail, CommandLineIsAnArgumentVector)
{
    // A program whose path holds blanks, quotes and "$" is one argument.
    const std::string odd = app_.appDir + "My Mail $HOME \"x\";rm";
    MakeDirs(odd);
    const std::string program = odd + "/mailer";
    ASSERT_TRUE(WriteFileBytes(program, "#!/bin/sh\n"));
    // Makes the script executable, so the odd path is a real program that can be started.
    fs::permissions(program, fs::perms::owner_all);

    struct Case {
        std::string command;
        Argv argv;
    };
    // Quotes group words and are removed, and nothing is expanded. An unclosed quote or an empty
    // command gives an empty vector.
    const std::vector<Case> cases = {
        {program, {program}},
        {"  " + program + "\n", {program}},
        {"mailer -compose", {"mailer", "-compose"}},
        {"'/opt/My Mail/mailer' --to \"a b\"", {"/opt/My Mail/mailer", "--to", "a b"}},
        // Nothing is expanded or run: these are just arguments.
        {"mailer $HOME ; rm -rf / `id` && x", {"mailer", "$HOME", ";", "rm", "-rf", "/", "`id`", "&&", "x"}},
        {"mailer \"$(id)\"", {"mailer", "$(id)"}},
        {"mailer 'unclosed", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.command);
        EXPECT_EQ(CLaunchMail::CommandArgv(c.command), c.argv);
        const Outcome o = Run([&] { CLaunchMail::StartCommand(c.command); });
        // An empty vector means StartCommand starts nothing; in every case it shows no box.
        EXPECT_EQ(o.started, c.argv.empty() ? std::vector<Argv>{} : std::vector<Argv>{c.argv});
        EXPECT_TRUE(o.boxes.empty());
    }
}

} // namespace
