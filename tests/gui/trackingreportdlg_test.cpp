// The tracking report request dialog on a real display: its controls, the
// after-download choice it opens with and stores, the enable rule of the
// program field, the Google Earth note, the request it queues (a fixed clock,
// days checked in zones either side of UTC), its refusals, and what a
// browse and Cancel leave behind. The fleet password never reaches a log.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <wx/datectrl.h>
#include <wx/filedlg.h>
#include <wx/radiobox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Init.h"
#include "common/Latin1.h"
#include "common/Provider.h"
#include "common/Registry.h"
#include "tests/gui/DialogTestTools.h"
#include "tracking/ctrackingreportdlg.h"

namespace {

// The dialog environment is registered first; gtest sets environments up in registration order and
// tears them down in reverse.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DialogTestEnvironment);
const auto* const kNativeDialogs = ::testing::AddGlobalTestEnvironment(new NativeDialogEnvironment);

using Box = std::pair<std::string, std::string>;

// 2009-03-09 12:00:00 UTC: the same calendar day from ten hours west to ten
// hours east of Greenwich.
time_t FixedClock() {
    // Both the CInit clock and the dialog clock return this, so "today" is March 9 in both zones
    // tested below.
    return 1236600000;
}

// The whole text of the Google Earth note, compared exactly against each recorded box.
const std::string kGoogleEarth =
    "You must have Google Earth installed and have a fast internet connection to use this feature. Google "
    "Earth can be downloaded for Free from https://www.google.com/earth/versions/";

// Sets TZ for the life of the object (POSIX rules: no zone database needed).
class ZoneScope {
public:
    // had_ tells an unset TZ apart from an empty one, so the destructor can either unset TZ again
    // or restore the old value exactly.
    explicit ZoneScope(const char* tz) {
        const char* old = std::getenv("TZ");
        had_ = old != nullptr;
        old_ = old ? old : "";
        ::setenv("TZ", tz, 1);
        ::tzset();
    }
    // tzset runs after the restore so later local-time conversions use the zone that was in force
    // before.
    ~ZoneScope() {
        if (had_)
            ::setenv("TZ", old_.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool had_;
    std::string old_;
};

// Month and year are given with no hour, so the result is 00:00 local time of that March day, in
// whatever zone TZ names.
wxDateTime March(int day) {
    return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(day), wxDateTime::Mar, 2009);
}

class TrackingReportTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Both clocks are hooked before any dialog reads the time, so the pickers open at March 9.
        CInit::SetClockForTesting(&FixedClock);
        // Reset in every SetUp so no mail-counter state carries from one test into the next.
        CInit::ResetMailCounterForTesting();
        CTrackingReportDlg::SetClockForTesting(&FixedClock);
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini", "[All]\nDomain0=sea.example\n"));
        // Queued requests land in this folder; Queued() reads it back.
        MakeDirs(OutBox());
        // Every test starts with RunTrack=1 and a fleet name and password.
        WriteSettings("FleetName=north\nFleetPassword=fl33t\nRunTrack=1\n");
    }
    void TearDown() override {
        CInit::SetClockForTesting(nullptr);
        CTrackingReportDlg::SetClockForTesting(nullptr);
        // remove_all rather than unlink because one test replaces the settings file with a folder;
        // the error_code form keeps a missing path from throwing.
        std::error_code ec;
        std::filesystem::remove_all(CRegistryBase::LocalFilePath(), ec);
    }

    static void WriteSettings(const std::string& tracking) {
        // Overwrites the whole settings file each call; the tracking text is appended after
        // StaleCutOff, inside the [Tracking] section.
        ASSERT_TRUE(WriteFileBytes(CRegistryBase::LocalFilePath(),
                                   "[Gateway]\nusername=crew\ngateway=gw.sea.example\n[Sat]\ndomain=sea.example\n"
                                   "[Tracking]\nEnableTracking=1\nStaleCutOff=600\n" +
                                       tracking));
    }
    static std::string Settings() { return ReadFileBytes(CRegistryBase::LocalFilePath()); }
    std::string OutBox() const { return app.spoolDir + "OutBox/"; }
    // One entry per file in OutBox, holding its full contents, in the order ListDir returns them.
    std::vector<std::string> Queued() const {
        std::vector<std::string> mails;
        for (const std::string& name : ListDir(OutBox()))
            mails.push_back(ReadFileBytes(OutBox() + name));
        return mails;
    }
    static std::string Request(const std::string& line) {
        // The From domain is kProviderMailDomain, not the settings' sea.example; the request line
        // is followed by a blank line.
        return "To: mailbot@sea.example\nFrom: crew@" + std::string(kProviderMailDomain) +
               "\nSubject: Report\n\n" + line + "\n\n";
    }

    int Run(const std::function<void(CTrackingReportDlg&)>& script) {
        CTrackingReportDlg dialog(nullptr, ID_CTRACKINGREPORTDLG, "Tracking Report", wxDefaultPosition,
                                  wxSize(400, 300), kTrackingReportStyle);
        return RunModal<CTrackingReportDlg>(dialog, script);
    }

    // These casts are unchecked: each id must name a control of that type in d.
    static wxRadioBox& Choice(wxWindow& d) { return *static_cast<wxRadioBox*>(d.FindWindow(ID_TRACKING_RUNAPP)); }
    static wxTextCtrl& AppPath(wxWindow& d) {
        return *static_cast<wxTextCtrl*>(d.FindWindow(ID_TRACKING_APPPATH));
    }
    static wxDatePickerCtrl& Picker(wxWindow& d, int id) { return *static_cast<wxDatePickerCtrl*>(d.FindWindow(id)); }
    // Picks a choice as the user does: the radio box's event carries no
    // extra value.
    static void Choose(wxWindow& d, int item) {
        wxRadioBox& box = Choice(d);
        // SetSelection alone sends no event, so an event carrying the index is also processed to
        // make the dialog's handler run as on a real click.
        box.SetSelection(item);
        wxCommandEvent event(wxEVT_RADIOBOX, ID_TRACKING_RUNAPP);
        event.SetInt(item);
        event.SetEventObject(&box);
        box.ProcessWindowEvent(event);
    }

    DialogTestServices app;
};

TEST_F(TrackingReportTest, ControlsAndLayout) {
    const int rc = Run([&](CTrackingReportDlg& d) {
        EXPECT_EQ(d.GetTitle(), "Tracking Report");
        EXPECT_EQ(d.GetId(), 10170);
        // The class name comes from wx run-time type info, hence the wide literal.
        EXPECT_STREQ(d.GetClassInfo()->GetClassName(), L"CTrackingReportDlg");
        EXPECT_TRUE(d.HasExtraStyle(wxWS_EX_BLOCK_EVENTS));

        wxDatePickerCtrl& from = Picker(d, ID_TRACKING_FROM);
        wxDatePickerCtrl& to = Picker(d, ID_TRACKING_TO);
        EXPECT_TRUE(from.HasFlag(wxDP_DROPDOWN));
        // The pickers open at today as the dialog's own clock gives it, not the system clock.
        EXPECT_EQ(from.GetValue(), March(9)) << "today, by the dialog's clock";
        EXPECT_EQ(to.GetValue(), March(9));
        // "From:" picker "To:" picker, in one row above the box.
        std::vector<wxString> labels;
        // Only direct children that are wxStaticText are collected, in child order; the "After
        // Download" box is a wxStaticBox and is not among them.
        for (wxWindow* child : d.GetChildren()) {
            if (auto* text = dynamic_cast<wxStaticText*>(child))
                labels.push_back(text->GetLabel());
        }
        EXPECT_EQ(labels, (std::vector<wxString>{"From:", "To:"}));
        EXPECT_LT(from.GetPosition().x, to.GetPosition().x);
        EXPECT_EQ(from.GetPosition().y, to.GetPosition().y);

        wxRadioBox& choice = Choice(d);
        const char* choices[] = {"Don't Run Application", "File Associated Application",
                                 "View tracks in Google Earth", "Plot Tracks in MaxSea", "Run Selected Application"};
        ASSERT_EQ(choice.GetCount(), 5u);
        // wxStripMenuCodes drops mnemonic ampersands, so the check does not depend on which letter
        // is underlined.
        for (unsigned i = 0; i < 5; ++i)
            EXPECT_EQ(wxStripMenuCodes(choice.GetString(i)), choices[i]);
        // One column of five rows.
        EXPECT_TRUE(choice.HasFlag(wxRA_SPECIFY_COLS));
        EXPECT_EQ(choice.GetColumnCount(), 1u);
        // Taller than four character heights: the five choices are stacked, not laid side by side.
        EXPECT_GT(choice.GetSize().y, 4 * choice.GetCharHeight());
        auto* box = dynamic_cast<wxStaticBox*>(choice.GetParent());
        ASSERT_NE(box, nullptr);
        EXPECT_EQ(box->GetLabel(), "After Download");
        EXPECT_GT(box->GetPosition().y, from.GetRect().GetBottom());
        // The path field sits inside the "After Download" box, which also parents the radio box.
        EXPECT_EQ(AppPath(d).GetParent(), box);
        EXPECT_EQ(wxStripMenuCodes(d.FindWindow(ID_TRACKING_BROWSE)->GetLabel()), "...");
        EXPECT_EQ(d.FindWindow(wxID_OK)->GetLabel(), "&OK");
        EXPECT_EQ(d.FindWindow(wxID_CANCEL)->GetLabel(), "&Cancel");
        EXPECT_GT(d.FindWindow(wxID_OK)->GetPosition().y, box->GetRect().GetBottom());
        SaveScreenshot(d, "tracking-report");
    });
    EXPECT_EQ(rc, wxID_CANCEL);
    EXPECT_TRUE(app.boxes.empty());
}

// The stored choice the dialog opens with, the path field's enable rule, and
// what OK stores back: the whole [Tracking] section, other keys as they were.
TEST_F(TrackingReportTest, OpensWithTheStoredChoiceAndStoresIt) {
    struct Case {
        const char* stored;
        int shown;
        bool pathEnabled;
        int storedBack;
    };
    // Only 0 to 4 fit the five choices; 7 and -1 both fall back to choice 0, which OK then stores.
    const Case cases[] = {
        {"RunTrack=0\n", 0, false, 0},
        {"", 1, false, 1}, // the default
        {"RunTrack=2\n", 2, false, 2}, // no note when it is only loaded
        {"RunTrack=3\n", 3, false, 3},
        {"RunTrack=4\n", 4, true, 4},
        // A choice the box cannot show: its first choice, and OK stores that.
        {"RunTrack=7\n", 0, false, 0},
        {"RunTrack=-1\n", 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        // A path is stored in every case, so each case also checks that a disabled path field
        // keeps and stores its text.
        WriteSettings(std::string("FleetName=north\nFleetPassword=fl33t\nTrackAppPath=/opt/viking/bin/viking\n") +
                      c.stored);
        app.boxes.clear();
        const int rc = Run([&](CTrackingReportDlg& d) {
            EXPECT_EQ(Choice(d).GetSelection(), c.shown);
            EXPECT_EQ(AppPath(d).GetValue(), "/opt/viking/bin/viking");
            EXPECT_EQ(AppPath(d).IsEnabled(), c.pathEnabled);
            EXPECT_TRUE(d.FindWindow(ID_TRACKING_BROWSE)->IsEnabled());
            // OK also queues one request, checked below, and rewrites [Tracking] with the other
            // keys unchanged.
            Click(d, wxID_OK);
        });
        EXPECT_EQ(rc, wxID_OK);
        EXPECT_TRUE(app.boxes.empty());
        CRegistry settings;
        EXPECT_EQ(settings.RunTrack, c.storedBack);
        EXPECT_EQ(settings.TrackAppPath, "/opt/viking/bin/viking") << "a disabled field's text is stored too";
        EXPECT_TRUE(settings.EnableTracking);
        EXPECT_EQ(settings.StaleCutOff, 600u);
        EXPECT_EQ(settings.FleetName, "north");
        EXPECT_EQ(settings.FleetPassword, "fl33t");
        EXPECT_EQ(Queued().size(), 1u);
        // OutBox is emptied so the next case counts only its own request.
        for (const std::string& name : ListDir(OutBox()))
            ::unlink((OutBox() + name).c_str());
    }
}

TEST_F(TrackingReportTest, ChoicesEnableThePathAndGoogleEarthShowsItsNoteEachTime) {
    const int rc = Run([&](CTrackingReportDlg& d) {
        const struct {
            int item;
            bool pathEnabled;
            size_t notes; // Google Earth notes shown so far
        } steps[] = {{4, true, 0}, {2, false, 1}, {0, false, 1}, {2, false, 2}, {3, false, 2}, {4, true, 2},
                     {1, false, 2}};
        for (const auto& step : steps) {
            SCOPED_TRACE(step.item);
            Choose(d, step.item);
            EXPECT_EQ(AppPath(d).IsEnabled(), step.pathEnabled);
            EXPECT_TRUE(d.FindWindow(ID_TRACKING_BROWSE)->IsEnabled());
            EXPECT_EQ(app.boxes.size(), step.notes);
        }
        // Closed directly, as Cancel would, so nothing is stored or queued.
        d.EndModal(wxID_CANCEL);
    });
    EXPECT_EQ(rc, wxID_CANCEL);
    EXPECT_EQ(app.boxes, (std::vector<Box>{{"Message", kGoogleEarth}, {"Message", kGoogleEarth}}));
    EXPECT_TRUE(Queued().empty());
    CRegistry settings;
    // RunTrack stays at the 1 written by SetUp.
    EXPECT_EQ(settings.RunTrack, 1) << "Cancel stores nothing";
}

// The request names the UTC calendar day of each picked local midnight: east
// of Greenwich the day before.
TEST_F(TrackingReportTest, RequestNamesTheUtcDaysOfThePickedDaysOnBothSidesOfUtc) {
    const struct {
        const char* tz;
        const char* picked;   // March 7 to March 9
        const char* untouched; // both pickers left at today, March 9
    } zones[] = {
        {"<+10>-10", "2009 03 06 2009 03 08", "2009 03 08 2009 03 08"},
        {"<-10>10", "2009 03 07 2009 03 09", "2009 03 09 2009 03 09"},
    };
    for (const auto& zone : zones) {
        SCOPED_TRACE(zone.tz);
        // Scoped per zone; the destructor restores TZ before the next zone.
        ZoneScope scope(zone.tz);
        // Each zone is run twice: once with the pickers set to March 7 to 9, once left at today.
        for (const bool pick : {true, false}) {
            const int rc = Run([&](CTrackingReportDlg& d) {
                if (pick) {
                    Picker(d, ID_TRACKING_FROM).SetValue(March(7));
                    Picker(d, ID_TRACKING_TO).SetValue(March(9));
                }
                Click(d, wxID_OK);
            });
            EXPECT_EQ(rc, wxID_OK);
            // Exactly one request per run.
            EXPECT_EQ(Queued(),
                      std::vector<std::string>{Request(std::string("Report north fl33t ") +
                                                       (pick ? zone.picked : zone.untouched))});
            for (const std::string& name : ListDir(OutBox()))
                ::unlink((OutBox() + name).c_str());
        }
    }
    EXPECT_TRUE(app.boxes.empty());
}

// Refusals and the fleet-name question: nothing is stored or queued until
// OK goes through, and the dialog stays open.
TEST_F(TrackingReportTest, RefusesABackwardRangeAndAMissingProgramAndAsksWithoutAFleetName) {
    // UTC here makes the untouched pickers name 2009 03 09 in the "queued all the same" case.
    ZoneScope utc("UTC");
    struct Case {
        const char* what;
        std::string tracking;
        std::function<void(CTrackingReportDlg&)> set;
        // answers feed the confirm hook; boxes are expected in app.boxes and questions in the
        // hook's record.
        std::vector<int> answers;
        std::vector<Box> boxes;
        std::vector<std::string> questions;
        bool closes;
        std::vector<std::string> queued;
    };
    const auto backwards = [](CTrackingReportDlg& d) {
        Picker(d, ID_TRACKING_FROM).SetValue(March(9));
        Picker(d, ID_TRACKING_TO).SetValue(March(8));
    };
    const std::string question =
        "No fleet name is set ([Tracking] FleetName in the settings file), so the server cannot answer the "
        "request. Queue it all the same?";
    // The case order also tests the check order: range, then program path, then fleet name, then
    // line breaks.
    const Case cases[] = {
        {"from after to",
         "FleetName=north\nFleetPassword=fl33t\n",
         backwards,
         {},
         {{"Message", "The \"From:\" date is after the \"To:\" date"}},
         {},
         false,
         {}},
        {"own program without a path",
         "FleetName=north\nFleetPassword=fl33t\n",
         [](CTrackingReportDlg& d) {
             Choose(d, 4);
             AppPath(d).SetValue("");
         },
         {},
         {{"Message", "Choose the application to run after download, or another choice"}},
         {},
         false,
         {}},
        {"no fleet name, not queued", "", nullptr, {wxID_NO}, {}, {question}, false, {}},
        {"no fleet name, queued all the same",
         "",
         nullptr,
         {wxID_YES},
         {},
         {question},
         true,
         {"Report   2009 03 09 2009 03 09"}},
        {"a fleet password with a line break",
         "FleetName=north\nFleetPassword=Sw0rd\\nFish\n",
         nullptr,
         {},
         {{"Message", "The fleet name or the fleet password of the settings holds a line break: the request "
                      "cannot be sent"}},
         {},
         false,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSettings(c.tracking);
        const std::string settingsBefore = Settings();
        app.boxes.clear();
        // The hook is created inside the script, after the dialog is up and before OK; being
        // declared outside Run, it outlives the dialog, so its record is read afterwards.
        std::optional<BoxHook> hook;
        // Captures log output for the whole case; checked below for any part of the password.
        RecordingLog log;
        bool stayedOpen = false;
        const int rc = Run([&](CTrackingReportDlg& d) {
            hook.emplace();
            hook->answers.assign(c.answers.begin(), c.answers.end());
            // Choice 3 is picked in every case, so a store shows up as RunTrack=3 when OK goes
            // through.
            Choose(d, 3);
            if (c.set)
                c.set(d);
            Click(d, wxID_OK);
            stayedOpen = d.IsModal();
        });
        // A refused OK leaves the dialog open and Run then returns wxID_CANCEL.
        EXPECT_EQ(rc, c.closes ? wxID_OK : wxID_CANCEL);
        EXPECT_EQ(stayedOpen, !c.closes);
        EXPECT_EQ(app.boxes, c.boxes);
        std::vector<std::string> questions;
        // Every question must carry the "Confirm" caption and yes/no buttons.
        for (const auto& box : hook->boxes) {
            EXPECT_EQ(box.caption, "Confirm");
            EXPECT_TRUE(box.style & wxYES_NO);
            questions.push_back(ToBytes(box.text));
        }
        EXPECT_EQ(questions, c.questions);
        std::vector<std::string> queued;
        for (const std::string& line : c.queued)
            queued.push_back(Request(line));
        EXPECT_EQ(Queued(), queued);
        if (c.closes) {
            EXPECT_EQ(CRegistry().RunTrack, 3);
        } else {
            // The settings bytes must match exactly, so even a rewrite with the same values would
            // fail here.
            EXPECT_EQ(Settings(), settingsBefore) << "a refusal stores nothing";
        }
        EXPECT_FALSE(log.Mentions("Sw0rd"));
        EXPECT_FALSE(log.Mentions("Fish"));
        for (const std::string& name : ListDir(OutBox()))
            ::unlink((OutBox() + name).c_str());
    }
}

// A store that fails is reported, the dialog stays open and no request
// leaves without its choice stored.
TEST_F(TrackingReportTest, FailedStoresAreReportedAndTheDialogStaysOpen) {
    {
        SCOPED_TRACE("the settings file cannot be written");
        // A folder where the settings file belongs: unreadable and unwritable, root or not.
        ::unlink(CRegistryBase::LocalFilePath().c_str());
        MakeDirs(CRegistryBase::LocalFilePath() + "/held");
        bool stayedOpen = false;
        Run([&](CTrackingReportDlg& d) {
            BoxHook hook;
            // The fleet name cannot be read either, so the fleet-name question comes first and is
            // answered yes to reach the store.
            hook.answers = {wxID_YES}; // its fleet name cannot be read either
            Click(d, wxID_OK);
            stayedOpen = d.IsModal();
        });
        EXPECT_TRUE(stayedOpen);
        EXPECT_EQ(app.boxes,
                  (std::vector<Box>{{"Message", "Could not write " + CRegistryBase::LocalFilePath() + "."}}));
        EXPECT_TRUE(Queued().empty());
        std::error_code ec;
        std::filesystem::remove_all(CRegistryBase::LocalFilePath(), ec);
    }
    {
        SCOPED_TRACE("the request cannot be queued");
        WriteSettings("FleetName=north\nFleetPassword=fl33t\n");
        std::error_code ec;
        std::filesystem::remove_all(OutBox(), ec);
        // A plain file named OutBox makes creating the mail file fail.
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "OutBox", "not a folder"));
        app.boxes.clear();
        bool stayedOpen = false;
        Run([&](CTrackingReportDlg& d) {
            Choose(d, 0);
            Click(d, wxID_OK);
            stayedOpen = d.IsModal();
        });
        EXPECT_TRUE(stayedOpen);
        // The mail layer's own box comes first, then the dialog's.
        EXPECT_EQ(app.boxes, (std::vector<Box>{{"Message", "Could not create mailfile."},
                                               {"Message", "The tracking report request could not be queued"}}));
        EXPECT_EQ(CRegistry().RunTrack, 0) << "the choice is stored first, so OK again only queues";
        ::unlink((app.spoolDir + "OutBox").c_str());
        MakeDirs(OutBox());
    }
}

TEST_F(TrackingReportTest, BrowseFillsThePathOffersAllFilesAndKeepsTheChoice) {
    TempDir programs;
    // No dot in the name, so only the all-files filter shows it.
    const std::string viking = programs / "viking"; // a program without a dot
    ASSERT_TRUE(WriteFileBytes(viking, "#!/bin/sh\n"));
    ::chmod(viking.c_str(), 0755);
    int choosers = 0;
    // The first chooser is cancelled; every later one switches to the all-files filter (index 1)
    // and accepts the program.
    const auto answer = [&](wxDialog* dialog) {
        auto* chooser = dynamic_cast<wxFileDialog*>(dialog);
        ASSERT_NE(chooser, nullptr);
        ++choosers;
        EXPECT_EQ(chooser->GetMessage(), "Browse For Application");
        EXPECT_EQ(chooser->GetWildcard(), "EXE files (*.exe)|*.exe|ALL Files (*.*)|*");
        EXPECT_TRUE(chooser->HasFlag(wxFD_OPEN));
        EXPECT_TRUE(chooser->HasFlag(wxFD_FILE_MUST_EXIST));
        if (choosers == 1) {
            chooser->EndModal(wxID_CANCEL);
            return;
        }
        chooser->SetFilterIndex(1);
        AcceptChooser(chooser, viking);
    };
    // Cancel after a browse stores nothing.
    EXPECT_EQ(Run([&](CTrackingReportDlg& d) {
                  BoxHook hook;
                  hook.onDialog = answer;
                  Click(d, ID_TRACKING_BROWSE);
                  EXPECT_EQ(AppPath(d).GetValue(), "");
                  Click(d, ID_TRACKING_BROWSE);
                  EXPECT_EQ(ToBytes(AppPath(d).GetValue()), viking);
                  EXPECT_EQ(Choice(d).GetSelection(), 1) << "browsing does not change the choice";
                  EXPECT_FALSE(AppPath(d).IsEnabled());
                  d.EndModal(wxID_CANCEL);
              }),
              wxID_CANCEL);
    EXPECT_EQ(CRegistry().TrackAppPath, "");
    EXPECT_TRUE(Queued().empty());
    // Browsing with choice 1 and OK stores the path with choice 1.
    choosers = 1;
    EXPECT_EQ(Run([&](CTrackingReportDlg& d) {
                  BoxHook hook;
                  hook.onDialog = answer;
                  Click(d, ID_TRACKING_BROWSE);
                  Click(d, wxID_OK);
              }),
              wxID_OK);
    CRegistry settings;
    EXPECT_EQ(settings.RunTrack, 1);
    // The browsed path is stored along with choice 1, even though that choice leaves the path
    // field disabled.
    EXPECT_EQ(settings.TrackAppPath, viking);
    EXPECT_EQ(Queued().size(), 1u);
}

} // namespace
