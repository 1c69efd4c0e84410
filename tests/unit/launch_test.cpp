/*
 * Tests how launch requests become plans: argument vectors, message boxes and log text.
 * FakeDesktop answers the association lookups from two maps, and LaunchPlanTest builds a bin
 * directory of programs and a docs working directory, then wires both into a LaunchContext.
 * PlanLaunchFile, PlanEditTextFile and PlanViewHTMLFile are checked case by case through
 * ExpectPlan, and ExpandOpenCommand, IsUrl and wxSeparateCommandAndArguments through tables.
 * RunLaunchPlan runs with LaunchServices, which records each start instead of starting it. The
 * RealLaunch tests start the program StandIn names through the toolkit and read back the arguments
 * and working directory it wrote to a record file.
 */
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/mimetype.h>

#include "common/Latin1.h"
#include "common/launch.h"
#include "tests/support/TestSupport.h"

namespace {

using Argv = std::vector<std::string>;

// The desktop database of this test program holds only what the tests put
// into it: no desktop files of the machine running the tests, so no test
// can start a real viewer or file manager.
class EmptyDesktopEnvironment : public ::testing::Environment {
public:
    // gtest calls this once, before the first test. The overwrite flag 1 replaces any values
    // inherited from the shell, so desktop lookups search only paths inside dir_.
    void SetUp() override
    {
        ::setenv("XDG_DATA_HOME", (dir_ / "data-home").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir_ / "data-dirs").c_str(), 1);
    }

private:
    // Kept as a member so the directory outlives every test; gtest owns the registered environment
    // and deletes it only at exit.
    TempDir dir_;
};
// Registered during static initialisation so it is in place before RUN_ALL_TESTS; gtest takes
// ownership of the pointer, and the variable exists only so the call runs.
const auto* const kEmptyDesktop = ::testing::AddGlobalTestEnvironment(new EmptyDesktopEnvironment);

// A MIME database given as templates, expanded the way the toolkit expands
// them: "%s" becomes the file, and a template without one gets " < file".
// A type mapped to nullopt has no open command.
class FakeDesktop : public IDesktopAssociations {
public:
    // Keys are lower-case extensions without the dot; a key mapped to nullopt is a known type with
    // no open command.
    std::map<std::string, std::optional<std::string>> byExtension;
    std::map<std::string, std::optional<std::string>> byMimeType;

    // The extension is lower-cased before lookup, so "HTM" is looked up as "htm"; MIME types are
    // looked up exactly as given.
    Answer OpenCommandForExtension(const wxString& ext, const wxString& placeholder, wxString* command) override
    {
        std::string key = ToBytes(ext);
        std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
        return Find(byExtension, key, placeholder, command);
    }
    Answer OpenCommandForMimeType(const wxString& mimeType, const wxString& placeholder, wxString* command) override
    {
        return Find(byMimeType, ToBytes(mimeType), placeholder, command);
    }

private:
    // Gives three answers: NoFileType for a missing key, NoOpenCommand for a nullopt entry,
    // otherwise the expanded template. With placeholder P, "opener --view %s" gives "opener --view
    // P", and "opener" gives "opener < P".
    static Answer Find(const std::map<std::string, std::optional<std::string>>& table, const std::string& key,
                       const wxString& placeholder, wxString* command)
    {
        const auto it = table.find(key);
        if (it == table.end())
            return Answer::NoFileType;
        if (!it->second)
            return Answer::NoOpenCommand;
        std::string cmd = *it->second;
        const std::string ph = ToBytes(placeholder);
        if (cmd.find("%s") == std::string::npos)
            cmd += " < " + ph;
        // The search resumes after the inserted text, so a placeholder that itself contains "%s"
        // is not expanded again.
        for (size_t i = cmd.find("%s"); i != std::string::npos; i = cmd.find("%s", i + ph.size()))
            cmd.replace(i, 2, ph);
        *command = FromBytes(cmd);
        return Answer::OpenCommand;
    }
};

// Default second line of a refusal box; the launch functions use it when the caller passes an
// empty tail.
const char kHint[] = "Please install a suitable application and/or edit your MIME types.";
const char kBrowsingProblem[] = "Could not determine the file type for extension html. Please edit your MIME "
                                "types or set the BROWSER environment variable.";

// A shell script that exits 0, with mode 0755 so a PATH search accepts it as a program; the chmod
// result is not checked.
void MakeProgram(const std::string& path)
{
    ASSERT_TRUE(WriteFileBytes(path, "#!/bin/sh\nexit 0\n"));
    ::chmod(path.c_str(), 0755);
}

// <tmp>/bin holds the programs the templates name (PATH of the decisions);
// <tmp>/docs is the launch's working directory with the files to open.
class LaunchPlanTest : public ::testing::Test {
protected:
    // Every name the templates use is created in bin except "ghost". MaxPos.exe and README get no
    // execute bit, so they exist but are not programs.
    void SetUp() override
    {
        bin = root / "bin";
        docs = root / "docs";
        MakeDirs(bin);
        MakeDirs(docs + "/OutBox");
        MakeDirs(docs + "/mail.d");
        for (const char* name : {"opener", "filemanager", "browser", "wine", "htmlapp", "htmlviewer", "tool"})
            MakeProgram(bin + "/" + name);
        ASSERT_TRUE(WriteFileBytes(bin + "/MaxPos.exe", "MZ"));
        ASSERT_TRUE(WriteFileBytes(docs + "/README", "text"));
        // nocmd gives NoOpenCommand, badquote has an unbalanced quote, and ghost names a program
        // missing from bin.
        desktop.byExtension = {
            {"trk", "opener --view %s"},      {"exe", "wine %s"},
            {"nocmd", std::nullopt},          {"badquote", "opener 'unterminated %s"},
            {"ghost", "ghostview %s"},        {"com", "opener %s"},
        };
        desktop.byMimeType = {{"inode/directory", "filemanager %s"}};
        ctx.desktop = &desktop;
        ctx.htmlView = bin + "/htmlviewer";
        // The search path is bin alone, so a program counts as installed only if it is in bin.
        ctx.searchPath = bin;
        ctx.workDir = FromBytes(docs);
    }

    TempDir root;
    std::string bin, docs;
    FakeDesktop desktop;
    LaunchContext ctx;
};

// An empty argv means nothing is started, an empty box means no message box, and logged means the
// plan carries log text.
struct Expected {
    Argv argv;
    std::string box = {};
    std::string caption = {};
    bool logged = false;
};

// The log is compared only on whether it is empty; its text is printed to explain a mismatch.
void ExpectPlan(const LaunchPlan& plan, const Expected& want, const std::string& what)
{
    EXPECT_EQ(plan.argv, want.argv) << what;
    EXPECT_EQ(ToBytes(plan.boxText), want.box) << what;
    EXPECT_EQ(ToBytes(plan.boxCaption), want.caption) << what;
    EXPECT_EQ(!plan.logText.empty(), want.logged) << what << ": " << ToBytes(plan.logText);
}

TEST_F(LaunchPlanTest, LaunchDecisions)
{
    // If this name ever reached a shell, the quotes, $() and backquotes would run commands or
    // split it; every case expects it as one unchanged argument.
    const std::string hostile = docs + "/it's \"a\" $(touch pwned) `id`; b.trk";
    const std::string viewerBox = kBrowsingProblem;
    struct Case {
        const char* what;
        std::string path;
        std::string args;
        std::string tail;
        Expected want;
    };
    const Case cases[] = {
        {"known extension: the template with the file as one argument", docs + "/Report.trk", "", "",
         {{"opener", "--view", docs + "/Report.trk"}}},
        {"quotes, blanks, $ and backquotes stay inside the one argument", hostile, "", "",
         {{"opener", "--view", hostile}}},
        {"relative file: left for the child, which runs in the working directory", "Report.trk", "", "",
         {{"opener", "--view", "Report.trk"}}},
        {"unknown extension", docs + "/data.xyz", "", "",
         {{}, std::string("Could not determine the application for extension xyz.\n") + kHint, "Run command"}},
        {"unknown extension with the caller's tail", docs + "/data.xyz", "", "Ask the skipper.",
         {{}, "Could not determine the application for extension xyz.\nAsk the skipper.", "Run command"}},
        {"file type without an open command", docs + "/a.nocmd", "", "",
         {{}, "Could not determine the command for running " + docs + "/a.nocmd.\n" + kHint, "Run command"}},
        {"open command that cannot be split", docs + "/a.badquote", "", "",
         {{}, "Could not determine the command for running " + docs + "/a.badquote.\n" + kHint, "Run command"}},
        {"open command naming a program that is not installed", docs + "/a.ghost", "", "", {{}, "", "", true}},
        {"HTML in capitals goes to the viewer", docs + "/Report.HTM", "", "",
         {{bin + "/htmlviewer", "file://" + docs + "/Report.HTM"}, viewerBox, "Browsing Problem"}},
        {"directory: the desktop's file manager", docs + "/OutBox", "", "", {{"filemanager", docs + "/OutBox"}}},
        {"directory with a dot is still a directory", docs + "/mail.d", "", "", {{"filemanager", docs + "/mail.d"}}},
        {"relative directory, found in the working directory", "OutBox", "", "", {{"filemanager", "OutBox"}}},
        {"URL goes to the viewer unchanged, its \"extension\" ignored", "https://example.com", "", "",
         {{bin + "/htmlviewer", "https://example.com"}, viewerBox, "Browsing Problem"}},
        {"program without extension, arguments as one argument", bin + "/tool", "a b.trk", "",
         {{bin + "/tool", "a b.trk"}}},
        {"program without extension found on PATH", "tool", "", "", {{"tool"}}},
        {"program with extension: its opener, then the arguments", bin + "/MaxPos.exe", "/spool/Report.trk", "",
         {{"wine", bin + "/MaxPos.exe", "/spool/Report.trk"}}},
        {"missing program", docs + "/nothing", "", "", {{}, "", "", true}},
        {"a file that is not a program", docs + "/README", "", "", {{}, "", "", true}},
    };
    // Each case gets a fresh plan from the same fixture context; what names the case in a failure
    // message.
    for (const Case& c : cases)
        ExpectPlan(PlanLaunchFile(FromBytes(c.path), FromBytes(c.args), FromBytes(c.tail), ctx), c.want, c.what);
}

// Whatever the name, the editor comes from the text/plain entry and gets the file as its last
// argument.
TEST_F(LaunchPlanTest, TextFilesAreEditedNeverRun)
{
    // Programs, scripts and names that the desktop would run or open with
    // something else all go to the text editor as one argument.
    MakeProgram(docs + "/welcome");
    MakeProgram(docs + "/welcome.sh");
    ASSERT_TRUE(WriteFileBytes(docs + "/welcome.txt", "Welcome aboard\n"));
    desktop.byExtension["sh"] = "tool %s";
    desktop.byExtension["exe"] = "wine %s";
    desktop.byMimeType["text/plain"] = "opener --edit %s";
    // Includes a directory, a missing file, a relative name and names whose extensions have their
    // own entries above.
    const std::string names[] = {docs + "/welcome",     docs + "/welcome.sh",   docs + "/welcome.txt",
                                 bin + "/MaxPos.exe",   docs + "/page.html",    "relative.txt",
                                 docs + "/OutBox",      docs + "/not there yet", docs + "/it's $(id).txt"};
    for (const std::string& name : names)
        ExpectPlan(PlanEditTextFile(FromBytes(name), ctx), {{"opener", "--edit", name}}, name);

    struct Case {
        const char* what;
        std::optional<std::optional<std::string>> textPlain; // nullopt: no entry; inner nullopt: no command
        Expected want;
    };
    // "%s --x" is refused because the file itself would be the program. "opener" has no %s, so
    // Find appends " < file", and the plan passes the file as an argument instead of on standard
    // input.
    const Case cases[] = {
        {"no text/plain entry", std::nullopt, {{}, "", "", true}},
        {"text/plain without an open command", std::optional<std::string>(), {{}, "", "", true}},
        {"an editor that is not installed", std::optional<std::string>("ghost %s"), {{}, "", "", true}},
        {"a template that runs the file", std::optional<std::string>("%s --x"), {{}, "", "", true}},
        {"the file on standard input becomes an argument", std::optional<std::string>("opener"),
         {{"opener", docs + "/welcome"}}},
    };
    for (const Case& c : cases) {
        // Erased on every pass so one case's entry never carries over to the next.
        desktop.byMimeType.erase("text/plain");
        if (c.textPlain)
            desktop.byMimeType["text/plain"] = *c.textPlain;
        ExpectPlan(PlanEditTextFile(FromBytes(docs + "/welcome"), ctx), c.want, c.what);
    }
}

TEST_F(LaunchPlanTest, DirectoryWithoutFileManagerOpensInTheViewer)
{
    desktop.byMimeType.clear();
    ExpectPlan(PlanLaunchFile(FromBytes(docs + "/OutBox"), "", "", ctx),
               {{bin + "/htmlviewer", "file://" + docs + "/OutBox"}, kBrowsingProblem, "Browsing Problem"},
               "no inode/directory association");
}

TEST_F(LaunchPlanTest, ViewerDecisions)
{
    // Blanks, quotes and $(id) must arrive unchanged as one argument whatever the launch path.
    const std::string url = "https://example.org/a b?q='1'&r=\"2\"$(id)";
    struct Case {
        const char* what;
        std::optional<std::string> htmlTemplate; // the desktop's html entry; nullopt: none
        std::string browser;
        std::string htmlView;
        std::string target;
        Expected want;
    };
    const std::string viewer = bin + "/htmlviewer";
    const Case cases[] = {
        {"desktop's html command, its file:// dropped", std::string("htmlapp 'file://%s'"), "browser", viewer,
         "/x/a b.html", {{"htmlapp", "/x/a b.html"}}},
        {"desktop's html command naming a missing program", std::string("ghost %s"), "", viewer, "/x/a.html",
         {{}, "", "", true}},
        {"BROWSER with options, the URL last", std::nullopt, "browser --new-window", viewer, url,
         {{"browser", "--new-window", url}, kBrowsingProblem, "Browsing Problem"}},
        {"BROWSER list: first installed entry, %s marks the URL", std::nullopt, "ghost:browser %s --remote:htmlapp",
         viewer, url, {{"browser", url, "--remote"}, kBrowsingProblem, "Browsing Problem"}},
        {"BROWSER naming nothing installed", std::nullopt, "ghost", viewer, url,
         {{}, kBrowsingProblem, "Browsing Problem"}},
        {"BROWSER empty: the HTML viewer", std::nullopt, "", viewer, "http://example.org/x",
         {{viewer, "http://example.org/x"}, kBrowsingProblem, "Browsing Problem"}},
        {"no BROWSER and no HTML viewer", std::nullopt, "", bin + "/no-htmlview", "/x/a.html",
         {{}, kBrowsingProblem, "Browsing Problem"}},
        {"https is not made a file", std::nullopt, "", viewer, "https://example.org/",
         {{viewer, "https://example.org/"}, kBrowsingProblem, "Browsing Problem"}},
        {"file URL unchanged", std::nullopt, "", viewer, "file:/x/a.html",
         {{viewer, "file:/x/a.html"}, kBrowsingProblem, "Browsing Problem"}},
        {"path made an encoded file URL", std::nullopt, "", viewer, "/tmp/a b#1?%.html",
         {{viewer, "file:///tmp/a%20b%231%3F%25.html"}, kBrowsingProblem, "Browsing Problem"}},
        {"relative path resolved against the working directory", std::nullopt, "", viewer, "mail 1.html",
         {{viewer, "file://" + docs + "/mail%201.html"}, kBrowsingProblem, "Browsing Problem"}},
    };
    for (const Case& c : cases) {
        // The html entry, BROWSER and the viewer path are all reset each pass, because the fixture
        // is shared by every case in the loop.
        desktop.byExtension.erase("html");
        if (c.htmlTemplate)
            desktop.byExtension["html"] = *c.htmlTemplate;
        ctx.browser = FromBytes(c.browser);
        ctx.htmlView = c.htmlView;
        ExpectPlan(PlanViewHTMLFile(FromBytes(c.target), ctx), c.want, c.what);
    }
}

TEST(ExpandOpenCommand, TemplatesBecomeArgumentVectors)
{
    // The file name itself contains the placeholder "PH", so substitution must insert it literally
    // and never expand it again.
    const std::string file = "/m/it's \"x\" $(rm -rf ~) PH.trk";
    struct Case {
        const char* command;
        std::optional<Argv> argv; // nullopt: refused
    };
    const Case cases[] = {
        {"viewer PH", Argv{"viewer", file}},
        {"viewer 'PH'", Argv{"viewer", file}},
        {"viewer \"PH\" --x", Argv{"viewer", file, "--x"}},
        {"viewer --file=PH", Argv{"viewer", "--file=" + file}},
        {"viewer file://PH", Argv{"viewer", file}},
        {"viewer < PH", Argv{"viewer", file}},
        {"viewer", Argv{"viewer", file}},
        {"viewer PH PH", Argv{"viewer", file, file}},
        {"viewer $HOME;ls|x PH", Argv{"viewer", "$HOME;ls|x", file}},
        {"'my viewer' \"a\\\"b\" c\\ d '' PH", Argv{"my viewer", "a\"b", "c d", "", file}},
        {"viewer 'unterminated PH", std::nullopt},
        {"viewer \"unterminated PH", std::nullopt},
        {"PH --x", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases) {
        Argv argv;
        // Arguments are template, placeholder and file; the vector is filled only when the result
        // is true.
        const bool ok = ExpandOpenCommand(c.command, "PH", file, &argv);
        EXPECT_EQ(ok, c.argv.has_value()) << c.command;
        // The vector is compared only when both sides expect success; a disagreement on ok has
        // already failed above.
        if (ok && c.argv) {
            EXPECT_EQ(argv, *c.argv) << c.command;
        }
    }
}

TEST(IsUrl, Table)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://example.org", true}, {"http://x", true},  {"ftp://x/y", true},   {"file:/x", true},
        {"FILE:///x", true},           {"/tmp/x", false},   {"a:b.html", false},   {"./http://x", false},
        {"1http://x", false},          {"", false},
    };
    for (const auto& [target, url] : cases)
        EXPECT_EQ(IsUrl(target), url) << target;
}

// The text is split at the first blank only when the part before it is an existing program. "My
// Documents/x.trk" does not exist and "OutBox" is a directory, so both are kept whole. Both
// outputs start as "old" to show they are overwritten even when args ends up empty.
TEST_F(LaunchPlanTest, SeparateCommandAndArguments)
{
    struct Case {
        std::string command, path, args;
    };
    const Case cases[] = {
        {bin + "/tool a b", bin + "/tool", "a b"},
        {bin + "/tool", bin + "/tool", ""},
        {docs + "/My Documents/x.trk", docs + "/My Documents/x.trk", ""},
        {docs + "/OutBox x", docs + "/OutBox x", ""},
    };
    for (const Case& c : cases) {
        wxString path = "old", args = "old";
        EXPECT_TRUE(wxSeparateCommandAndArguments(FromBytes(c.command), path, args));
        EXPECT_EQ(ToBytes(path), c.path) << c.command;
        EXPECT_EQ(ToBytes(args), c.args) << c.command;
    }
}

// The application's launcher as a test sees it: records every start with its
// working directory, and can really start the program.
class LaunchServices : public FakeAppServices {
public:
    // Records the working directory, then calls the base in every case and returns its value, or
    // the result of a real start when reallyStart is set.
    long DoGUIwxExecute(const std::vector<std::string>& argv, const wxString& workDir) override
    {
        workDirs.push_back(ToBytes(workDir));
        const long fakePid = FakeAppServices::DoGUIwxExecute(argv, workDir);
        return reallyStart ? StartProcessAsync(argv, workDir) : fakePid;
    }
    std::vector<std::string> workDirs;
    bool reallyStart = false;
};

// Setting executeResult to 0 makes each later start fail. A failing plan without box text shows
// nothing, the viewer plan shows its box, and a plan with an empty argv starts nothing and shows
// its box. Messages accumulate, hence back() at the end.
TEST(RunLaunchPlan, ReportsStartsAndFailures)
{
    LaunchServices services;
    LaunchPlan mime;
    mime.argv = {"opener", "/x/a.trk"};
    LaunchPlan viewer = mime;
    viewer.boxText = kBrowsingProblem;
    viewer.boxCaption = "Browsing Problem";
    LaunchPlan refused;
    refused.boxText = "Could not determine the application for extension xyz.";
    refused.boxCaption = "Run command";

    EXPECT_TRUE(RunLaunchPlan(mime, "/work/dir"));
    EXPECT_EQ(services.executed, std::vector<Argv>{mime.argv});
    EXPECT_EQ(services.workDirs, std::vector<std::string>{"/work/dir"});
    EXPECT_TRUE(services.Messages().empty());

    services.executeResult = 0;
    EXPECT_FALSE(RunLaunchPlan(mime, ""));
    EXPECT_TRUE(services.Messages().empty()) << "a failed desktop command has no box of its own";
    EXPECT_FALSE(RunLaunchPlan(viewer, ""));
    EXPECT_EQ(services.Messages(), std::vector<std::string>{kBrowsingProblem});

    services.executed.clear();
    EXPECT_FALSE(RunLaunchPlan(refused, ""));
    EXPECT_TRUE(services.executed.empty());
    EXPECT_EQ(services.Messages().back(), "Could not determine the application for extension xyz.");
}

// ORVEL_SOURCE_DIR is a compile-time definition naming the source tree.
std::string StandIn() { return std::string(ORVEL_SOURCE_DIR) + "/tests/standins/htmlview"; }

// Polls 1000 times at 10 ms, giving the started process about ten seconds to write the file.
bool WaitForFile(const std::string& path)
{
    for (int i = 0; i < 1000; ++i) {
        if (FileExists(path))
            return true;
        ::usleep(10000);
    }
    return false;
}

// Each argument is ended by a NUL, and text after the last NUL is dropped. For example, "a\0b\0"
// gives {"a", "b"}, and "a\0b" gives {"a"}.
Argv SplitNul(const std::string& bytes)
{
    Argv out;
    size_t start = 0;
    for (size_t nul = bytes.find('\0'); nul != std::string::npos; nul = bytes.find('\0', start)) {
        out.push_back(bytes.substr(start, nul - start));
        start = nul + 1;
    }
    return out;
}

// Real starts of the stand-in viewer through the toolkit's process start,
// the desktop database and the environment of this process.
TEST(RealLaunch, StandInGetsExactArgumentsAndWorkingDirectory)
{
    // The script must exist and be executable, otherwise every start below would fail for an
    // unrelated reason.
    ASSERT_TRUE(::access(StandIn().c_str(), X_OK) == 0) << StandIn();
    LaunchServices services;
    services.reallyStart = true;
    TempDir dir;
    const std::string work = dir / "work dir";
    MakeDirs(work);
    // The started program reads this variable and writes its arguments there and its working
    // directory to the same path plus ".cwd".
    const std::string record = dir / "record";
    ::setenv("ORVEL_STANDIN_RECORD", record.c_str(), 1);

    // A file whose name would run a command if it ever reached a shell.
    const std::string hostile = dir / "it's \"a\" $(touch pwned) `touch pwned2`; b.orvtest";
    ASSERT_TRUE(WriteFileBytes(hostile, "report"));
    // wxFileTypeInfo takes the fields in this order; the open command quotes the script path
    // because the source directory may contain blanks.
    wxArrayString info; // MIME type, open command, print command, description, extension
    for (const std::string& field :
         {std::string("application/x-orvel-test"), "'" + StandIn() + "' --open", std::string(),
          std::string("orvel test file"), std::string("orvtest")})
        info.Add(FromBytes(field));
    // Adds the association through the toolkit's MIME manager, so wxLaunchFile resolves the
    // .orvtest extension to the script.
    std::unique_ptr<wxFileType> type(wxTheMimeTypesManager->Associate(wxFileTypeInfo(info)));
    ASSERT_TRUE(type);

    // The checks that follow cover the exact argument vector, the working directory, that nothing
    // was written into the work directory, and that neither pwned file appeared.
    ASSERT_TRUE(wxLaunchFile(FromBytes(hostile), "", FromBytes(work)));
    ASSERT_TRUE(WaitForFile(record));
    EXPECT_EQ(SplitNul(ReadFileBytes(record)), (Argv{"--open", hostile}));
    EXPECT_EQ(ReadFileBytes(record + ".cwd"), work + "\n");
    EXPECT_EQ(ListDir(work), std::vector<std::string>{});
    EXPECT_FALSE(FileExists(dir / "pwned"));
    EXPECT_FALSE(FileExists(dir / "pwned2"));

    // No desktop entry for html in this program: BROWSER decides.
    ::unlink(record.c_str());
    const std::string url = "https://example.org/a b?q='1'&r=\"2\"$(touch pwned)";
    ::setenv("BROWSER", (StandIn() + " --new-window").c_str(), 1);
    ASSERT_TRUE(wxViewHTMLFile(FromBytes(url), FromBytes(work)));
    ASSERT_TRUE(WaitForFile(record));
    EXPECT_EQ(SplitNul(ReadFileBytes(record)), (Argv{"--new-window", url}));
    EXPECT_EQ(ListDir(work), std::vector<std::string>{});

    // A viewer that cannot start is a failure, with its box.
    ::setenv("BROWSER", (dir / "no-such-browser").c_str(), 1);
    EXPECT_FALSE(wxViewHTMLFile(FromBytes(url), FromBytes(work)));
    EXPECT_EQ(services.Messages(), std::vector<std::string>{kBrowsingProblem});

    ::unsetenv("BROWSER");
    ::unsetenv("ORVEL_STANDIN_RECORD");
}

// A return of 0 reports a failed start: for a missing program, a missing working directory and an
// empty argument vector.
TEST(RealLaunch, StartFailuresAreReported)
{
    TempDir dir;
    EXPECT_EQ(StartProcessAsync({dir / "missing"}, ""), 0);
    EXPECT_EQ(StartProcessAsync({StandIn()}, FromBytes(dir / "no-such-dir")), 0);
    EXPECT_EQ(StartProcessAsync({}, ""), 0);
}

} // namespace
