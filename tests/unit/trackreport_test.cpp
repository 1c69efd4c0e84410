// The track report store: decoding a report mail into Report.trk without
// ever losing the last good report, and the after-download actions as the
// argument vectors the application's launcher receives.
#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>

#include <wx/mimetype.h>

#include "common/RegistryBase.h"
#include "tests/support/TestSupport.h"
#include "tracking/TrackReport.h"
#include "tracking/trkKML.h"

// environ is passed to posix_spawnp so uuencode inherits this process's environment, including the
// XDG variables set by DesktopEnvironment.
extern char** environ;

namespace {

using Argv = std::vector<std::string>;

// g_bin is set once in DesktopEnvironment::SetUp. The fixture's plotter_ and the expected argument
// vectors are built from it.
std::string g_bin; // the stand-in programs the desktop database names

// Writes a shell script that exits 0 and marks it executable (0755), so a desktop association can
// name it as a program. The result of chmod is not checked.
void MakeProgram(const std::string& path)
{
    ASSERT_TRUE(WriteFileBytes(path, "#!/bin/sh\nexit 0\n"));
    ::chmod(path.c_str(), 0755);
}

// A desktop database of our own: track reports and KML documents open in a
// stand-in viewer, Windows programs in a stand-in "wine". The machine's own
// desktop files are kept out, so no test can start a real program.
class DesktopEnvironment : public ::testing::Environment {
public:
    // Runs once before any test. The XDG variables are pointed into dir_ before the associations
    // are made, and BROWSER is unset.
    void SetUp() override
    {
        g_bin = dir_ / "bin";
        MakeDirs(g_bin);
        MakeProgram(g_bin + "/trackviewer");
        MakeProgram(g_bin + "/wine");
        ::setenv("XDG_DATA_HOME", (dir_ / "data-home").c_str(), 1);
        ::setenv("XDG_DATA_DIRS", (dir_ / "data-dirs").c_str(), 1);
        ::unsetenv("BROWSER");
        // There is one row per association: the MIME type, the program that opens it and the file
        // extension. Both the trk and kml types open in trackviewer, which is why the Report.trk
        // and Report.kml cases expect the same program.
        const struct {
            const char* mimeType;
            std::string program;
            const char* ext;
        } types[] = {
            {"application/x-orvel-track", g_bin + "/trackviewer", "trk"},
            {"application/vnd.google-earth.kml+xml", g_bin + "/trackviewer", "kml"},
            {"application/x-ms-dos-executable", g_bin + "/wine", "exe"},
        };
        for (const auto& t : types) {
            wxArrayString info;
            // The wxFileTypeInfo array order is MIME type, open command, print command,
            // description, then extensions. The print command and description are left empty.
            for (const wxString& item : {wxString(t.mimeType), wxString(t.program), wxString(), wxString(),
                                         wxString(t.ext)})
                info.Add(item);
            // Associate returns a newly allocated wxFileType that the caller owns. Only the
            // registration matters here, so it is deleted at once.
            delete wxTheMimeTypesManager->Associate(wxFileTypeInfo(info));
        }
    }

private:
    // As a member, the temporary directory lasts as long as the environment object, that is, for
    // the whole run.
    TempDir dir_;
};
// Registering at namespace scope makes the environment exist before main runs the tests. Google
// Test takes ownership of the object, and kDesktop is never read.
const auto* const kDesktop = ::testing::AddGlobalTestEnvironment(new DesktopEnvironment);

// Fixtures are read from the source tree named by ORVEL_SOURCE_DIR, not from the build directory.
std::string Fixture(const std::string& name)
{
    return std::string(ORVEL_SOURCE_DIR) + "/tests/fixtures/tracking/" + name;
}

// The real uuencode's output for a file.
std::string UUEncode(const std::string& file)
{
    // Runs uuencode found through PATH, with its standard output opened onto a file in a fresh
    // temporary directory. The block's file name is "Report.trk". The status stays -1 if the spawn
    // fails, so the EXPECT reports the failure. waitpid finishes before the output is read.
    TempDir tmp;
    const std::string out = tmp / "encoded";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const char* argv[] = {"uuencode", file.c_str(), "Report.trk", nullptr};
    pid_t pid = -1;
    int status = -1;
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0)
        ::waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(status, 0) << "uuencode " << file;
    return ReadFileBytes(out);
}

// Header lines, a blank line and some body text come before the attachment, so decode has to skip
// text until it finds the begin line.
const char kMailHead[] = "From: mailbot@orvelmail.example\n"
                         "To: vessel@orvelmail.example\n"
                         "Subject: Track report\n"
                         "X-Pos: report\n"
                         "\n"
                         "Your fleet report is attached.\n\n";

class TrackReportTest : public ::testing::Test {
protected:
    // Points the global settings file into etc_ and gives the spool an empty Orvel.Ini. spool_ is
    // spoolDir without its last character, the form in which executedDirs and ListDir are
    // compared. The plotter name holds a space, so the selected-program case also shows that the
    // path stays one argument. A two-byte MaxPos.exe is put in the application directory for the
    // chart case.
    void SetUp() override
    {
        CRegistryBase::SetGlobalFilePathForTesting(etc_ / "TLQ Orvel.conf");
        ASSERT_TRUE(WriteFileBytes(app_.spoolDir + "Orvel.Ini", ""));
        spool_ = app_.spoolDir.substr(0, app_.spoolDir.size() - 1);
        report_ = app_.spoolDir + "Report.trk";
        kml_ = app_.spoolDir + "Report.kml";
        plotter_ = g_bin + "/Chart Plotter";
        MakeProgram(plotter_);
        ASSERT_TRUE(WriteFileBytes(app_.appDir + "MaxPos.exe", "MZ"));
    }
    // Resets the global settings path so that no later test reads this test's etc_.
    void TearDown() override { CRegistryBase::SetGlobalFilePathForTesting(""); }

    // Rewrites the whole local settings file with just the [Tracking] RunTrack and TrackAppPath
    // keys, so each call replaces the previous choice.
    void Settings(int runTrack, const std::string& trackAppPath)
    {
        ASSERT_TRUE(WriteFileBytes(CRegistryBase::LocalFilePath(),
                                   "[Tracking]\nRunTrack=" + std::to_string(runTrack) +
                                       "\nTrackAppPath=" + trackAppPath + "\n"));
    }

    std::string Mail(const std::string& name, const std::string& body)
    {
        const std::string path = mails_ / name;
        EXPECT_TRUE(WriteFileBytes(path, body));
        return path;
    }

    // The listing is compared before and after an operation to catch temporary files left in the
    // spool.
    std::vector<std::string> SpoolFiles() { return ListDir(spool_); }

    FakeAppServices app_;
    TempDir etc_;
    TempDir mails_;
    std::string spool_, report_, kml_, plotter_;
};

} // namespace

// The table gives, for each RunTrack value, what Launch starts when a report arrives and what
// LaunchLastReport starts from the menu. With RunTrack 0, arrival starts nothing, yet the menu
// still opens the report. The values 7 and -1 behave like 1. Every program is started in spool_.
TEST_F(TrackReportTest, AfterDownloadActions)
{
    const Argv viewReport = {g_bin + "/trackviewer", report_};
    const Argv viewKml = {g_bin + "/trackviewer", kml_};
    const Argv chart = {g_bin + "/wine", app_.appDir + "MaxPos.exe", report_};
    const Argv selected = {plotter_, report_};
    struct Case {
        int runTrack;
        Argv onArrival; // Launch(); empty: nothing is started
        Argv fromMenu;  // LaunchLastReport()
    };
    const std::vector<Case> cases = {
        {0, {}, viewReport},         {1, viewReport, viewReport}, {2, viewKml, viewKml},
        {3, chart, chart},           {4, selected, selected},     {7, viewReport, viewReport},
        {-1, viewReport, viewReport},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("RunTrack=" + std::to_string(c.runTrack));
        // The report is rewritten and Report.kml removed for each row, so any KML found afterwards
        // came from that row. Only RunTrack 2 must leave one, equal to the fixture.
        ASSERT_TRUE(WriteFileBytes(report_, ReadFileBytes(Fixture("small.trk"))));
        ::unlink(kml_.c_str());
        Settings(c.runTrack, plotter_);
        for (bool menu : {false, true}) {
            app_.executed.clear();
            app_.executedDirs.clear();
            CTrackReport report;
            // Both calls must return true, even for RunTrack 0 on arrival when nothing is started.
            EXPECT_TRUE(menu ? report.LaunchLastReport() : report.Launch());
            const Argv& want = menu ? c.fromMenu : c.onArrival;
            if (want.empty()) {
                EXPECT_TRUE(app_.executed.empty());
                continue;
            }
            ASSERT_EQ(app_.executed.size(), 1u);
            EXPECT_EQ(app_.executed[0], want);
            EXPECT_EQ(app_.executedDirs[0], spool_);
        }
        if (c.runTrack == 2) {
            EXPECT_EQ(ReadFileBytes(kml_), ReadFileBytes(Fixture("small.kml")));
        } else {
            EXPECT_FALSE(FileExists(kml_));
        }
    }
}

// Between two menu commands the vessel name is edited in place ("Sea Wolf" and "Sea Lion" are both
// 8 bytes). The second KML differs and carries the new name, so each LaunchLastReport converts
// Report.trk again instead of reusing an existing Report.kml.
TEST_F(TrackReportTest, ConvertsAgainEachTimeSoEditsShow)
{
    Settings(2, "");
    ASSERT_TRUE(WriteFileBytes(report_, ReadFileBytes(Fixture("small.trk"))));
    ASSERT_TRUE(CTrackReport().LaunchLastReport());
    const std::string first = ReadFileBytes(kml_);
    std::string edited = ReadFileBytes(Fixture("small.trk"));
    edited.replace(edited.find("Sea Wolf"), 8, "Sea Lion");
    ASSERT_TRUE(WriteFileBytes(report_, edited));
    ASSERT_TRUE(CTrackReport().LaunchLastReport());
    EXPECT_NE(ReadFileBytes(kml_), first);
    EXPECT_NE(ReadFileBytes(kml_).find("<name>Sea Lion on 2009-01-02 08:15:00</name>"), std::string::npos);
}

// In every row both calls return false and the KML of an earlier report is left untouched. With
// executeResult 0 the launcher was reached but reported failure, so only the other rows require
// that nothing was executed.
TEST_F(TrackReportTest, NothingIsOpenedThatIsNotThisReport)
{
    struct Case {
        const char* what;
        int runTrack;
        const char* trackAppPath;
        const char* report; // nullptr: no Report.trk
        long executeResult;
    };
    const std::vector<Case> cases = {
        {"no report yet, associated application", 1, "", nullptr, 4242},
        {"no report yet, Google Earth", 2, "", nullptr, 4242},
        {"no report yet, chart program", 3, "", nullptr, 4242},
        {"no report yet, selected application", 4, "x", nullptr, 4242},
        {"a report of no fixes is not shown as the old document", 2, "", "EXTENDED YOTREPS\nshort line\n", 4242},
        {"selected application not chosen", 4, "", "EXTENDED YOTREPS\n", 4242},
        {"the launcher could not start the viewer", 1, "", "EXTENDED YOTREPS\n", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ::unlink(report_.c_str());
        if (c.report) {
            ASSERT_TRUE(WriteFileBytes(report_, c.report));
        }
        ASSERT_TRUE(WriteFileBytes(kml_, "the last report's document"));
        Settings(c.runTrack, c.trackAppPath);
        app_.executed.clear();
        app_.executeResult = c.executeResult;
        CTrackReport report;
        // LaunchLastReport is called before Launch, and the KML check after both shows that
        // neither call overwrote the older document.
        EXPECT_FALSE(report.LaunchLastReport());
        EXPECT_FALSE(report.Launch());
        EXPECT_EQ(ReadFileBytes(kml_), "the last report's document");
        if (c.executeResult != 0) {
            EXPECT_TRUE(app_.executed.empty());
        }
    }
}

// A whole block must reproduce the fixture byte for byte, and a second block in the same mail is
// ignored. endAt is the offset of the last "end\n", so block.substr(0, endAt) is the block without
// its end line. Each malformed mail is then tried with and without an earlier report.
TEST_F(TrackReportTest, DecodeReplacesTheReportOnlyWithAWholeOne)
{
    const std::string block = UUEncode(Fixture("small.trk"));
    ASSERT_EQ(block.compare(0, 6, "begin "), 0);
    const size_t endAt = block.rfind("end\n");
    ASSERT_NE(endAt, std::string::npos);
    const std::string second = UUEncode(Fixture("small.kml"));

    EXPECT_TRUE(CTrackReport().decode(Mail("good", kMailHead + block).c_str()));
    EXPECT_EQ(ReadFileBytes(report_), ReadFileBytes(Fixture("small.trk")));

    EXPECT_TRUE(CTrackReport().decode(Mail("two", kMailHead + block + "\n" + second).c_str()));
    EXPECT_EQ(ReadFileBytes(report_), ReadFileBytes(Fixture("small.trk"))) << "only the first block is the report";

    struct Case {
        const char* what;
        std::string mail; // empty: no such file
    };
    const std::vector<Case> cases = {
        {"no begin line", std::string(kMailHead) + "no attachment here\n"},
        {"no end line", kMailHead + block.substr(0, endAt)},
        {"end line followed by text", kMailHead + block.substr(0, endAt) + "ending\n"},
        {"data cut off", kMailHead + block.substr(0, block.size() / 2)},
        {"data line short of its bytes", kMailHead + block.substr(0, block.find('\n') + 1) + "M86%C\n`\nend\n"},
        {"no mail file", ""},
    };
    for (const bool hadReport : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + (hadReport ? "" : ", no earlier report"));
            ::unlink(report_.c_str());
            if (hadReport) {
                ASSERT_TRUE(WriteFileBytes(report_, "the last good report"));
            }
            const auto before = SpoolFiles();
            // An empty mail field stands for a path that is never written, so decode meets a
            // missing file.
            const std::string mail = c.mail.empty() ? mails_ / "missing" : Mail("bad", c.mail);
            EXPECT_FALSE(CTrackReport().decode(mail.c_str()));
            // The spool listing must match the one taken before decode, so a failed decode leaves
            // no partial or temporary file and does not create Report.trk.
            EXPECT_EQ(SpoolFiles(), before) << "no temporary file is left";
            if (hadReport) {
                EXPECT_EQ(ReadFileBytes(report_), "the last good report");
            } else {
                EXPECT_FALSE(FileExists(report_));
            }
        }
    }
    // A null path is refused, as a failing decode, without touching the spool.
    EXPECT_FALSE(CTrackReport().decode(nullptr));
}

// Decoding and then calling Launch is the order in which a report is handled on arrival. The
// braces destroy each CTrackReport before the checks, so the spool listing is the one left after
// the object is gone.
TEST_F(TrackReportTest, ReceivedReportIsDecodedThenHandledByTheChoice)
{
    const std::string mail = Mail("report", kMailHead + UUEncode(Fixture("small.trk")));

    Settings(0, "");
    {
        CTrackReport report;
        ASSERT_TRUE(report.decode(mail.c_str()));
        EXPECT_TRUE(report.Launch());
    }
    EXPECT_TRUE(app_.executed.empty());
    // With RunTrack 0 nothing is converted, so Report.kml must not exist.
    EXPECT_EQ(SpoolFiles(), (std::vector<std::string>{"Orvel.Ini", "Report.trk"}));

    Settings(2, "");
    // An older Report.trk must be replaced by the decoded one, which the KML equal to the
    // fixture's conversion confirms.
    ASSERT_TRUE(WriteFileBytes(report_, "an older report"));
    {
        CTrackReport report;
        ASSERT_TRUE(report.decode(mail.c_str()));
        EXPECT_TRUE(report.Launch());
    }
    ASSERT_EQ(app_.executed.size(), 1u);
    EXPECT_EQ(app_.executed[0], (Argv{g_bin + "/trackviewer", kml_}));
    EXPECT_EQ(ReadFileBytes(kml_), ReadFileBytes(Fixture("small.kml")));
    EXPECT_EQ(SpoolFiles(), (std::vector<std::string>{"Orvel.Ini", "Report.kml", "Report.trk"}));
}

TEST_F(TrackReportTest, ArrivingReportsAndTheMenuCommandAtOnce)
{
    // The session thread decodes reports while the GUI thread converts the
    // current one: every document written is the whole conversion of one
    // whole report, and no temporary file is left behind.
    TempDir versions;
    // Both occurrences of "Sea Wolf" are replaced, so this second report converts to a document
    // different from small.kml. trkKML on it is expected to return 3.
    std::string other = ReadFileBytes(Fixture("small.trk"));
    other.replace(other.find("Sea Wolf"), 8, "Sea Lion");
    other.replace(other.find("Sea Wolf"), 8, "Sea Lion");
    ASSERT_TRUE(WriteFileBytes(versions / "other.trk", other));
    ASSERT_EQ(trkKML((versions / "other.trk").c_str(), (versions / "other.kml").c_str(), nullptr), 3);
    const std::string kmlA = ReadFileBytes(Fixture("small.kml"));
    const std::string kmlB = ReadFileBytes(versions / "other.kml");
    const std::string mailA = Mail("a", kMailHead + UUEncode(Fixture("small.trk")));
    const std::string mailB = Mail("b", kMailHead + UUEncode(versions / "other.trk"));

    Settings(2, "");
    ASSERT_TRUE(WriteFileBytes(report_, ReadFileBytes(Fixture("small.trk"))));
    // All objects are built before the thread starts, so only decode and LaunchLastReport race.
    // The session thread alternates mailA and mailB by the parity of i.
    constexpr int kRounds = 40;
    std::vector<std::unique_ptr<CTrackReport>> decoders, converters;
    for (int i = 0; i < kRounds; ++i) {
        decoders.push_back(std::make_unique<CTrackReport>());
        converters.push_back(std::make_unique<CTrackReport>());
    }
    std::atomic<int> decoded{0}, converted{0}, mixed{0};
    std::thread session([&] {
        for (int i = 0; i < kRounds; ++i)
            decoded += decoders[i]->decode((i % 2 ? mailB : mailA).c_str());
    });
    for (int i = 0; i < kRounds; ++i) {
        converted += converters[i]->LaunchLastReport();
        const std::string kml = ReadFileBytes(kml_);
        // Any KML read back that is neither whole conversion counts as mixed. Reads follow this
        // thread's own conversion while decodes go on in the other thread.
        mixed += kml != kmlA && kml != kmlB;
    }
    session.join();
    EXPECT_EQ(decoded, kRounds);
    EXPECT_EQ(converted, kRounds);
    EXPECT_EQ(mixed, 0);
    // Afterwards only the three expected files may remain, with no temporary files from either
    // thread.
    EXPECT_EQ(SpoolFiles(), (std::vector<std::string>{"Orvel.Ini", "Report.kml", "Report.trk"}));
}
