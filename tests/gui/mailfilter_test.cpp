// The server-side mail filter dialog on a real display: its controls and
// the state it opens in (filling it ticks nothing), every combination of
// its options against the exact request mails in the queue, the settings
// and the BigMail list it leaves, its refusals, and what it does when a
// request or a store cannot be written.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/radiobox.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

#include "common/Init.h"
#include "common/Registry.h"
#include "dialogs/cmailfilterdlg.h"
#include "session/MailBot.h"
#include "tests/gui/DialogTestTools.h"

namespace {

// Registers the shared dialog test environment once for the whole test binary; Google Test takes
// ownership of the object and runs its setup before the first test.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DialogTestEnvironment);

// Every request, setting and list change is written durably; the table of
// all combinations spends nearly all its time waiting for the disk. On a
// memory file system (when the machine has one and no other place was asked
// for) it runs in a fifth of the time and checks the same bytes. Set before
// main makes the home and spool directories.
const bool kOnMemoryFileSystem = [] {
    // An explicit TMPDIR always wins, and /dev/shm is used only if this process may both create
    // files in it and enter it.
    if (std::getenv("TMPDIR") || ::access("/dev/shm", W_OK | X_OK) != 0)
        return false;
    // Overwrite flag 0 leaves any value already present; the result is true only when the variable
    // was really set here.
    return ::setenv("TMPDIR", "/dev/shm", 0) == 0;
}();

using Box = std::pair<std::string, std::string>;

// A constant clock makes every queue file name and stored time repeat from run to run, so the
// tests can compare exact names.
time_t FixedClock() {
    return 0x65000000;
}

// The name the queue writer gives the n-th mail in the fixed second.
std::string QueueName(unsigned n) {
    // Only the last four characters before "SM.Mail" vary: the counter as four upper-case hex
    // digits, so n = 10 gives "000A".
    char name[64];
    std::snprintf(name, sizeof name, "650000006B0094C8%04XSM.Mail", n);
    return name;
}

// A request mail as the queue holds it, for the identity crew.
std::string Request(const std::string& subject, const std::string& command) {
    // The exact bytes expected for one queued request: a header block for user crew, a blank line,
    // the command, and a blank line after it.
    return "To: mailbot@sea.example\nFrom: crew@orvelmail.example\nSubject: " + subject + "\n\n" + command +
           "\n\n";
}

// Starting settings: out-bound cutoff 250, in-bound cutoff 50, SMS type 0 and no number; tests
// compare against these bytes to prove that nothing was stored.
const std::string kSettings = "[Sat]\ndomain=sea.example\n[Gateway]\nusername=crew\ngateway=gw.sea.example\n"
                              "[MailFilter]\n"
                              "outcutoffsize=250\ncutoffsize=50\nsmssattype=0\nsmssatnum=\n";

// Builds one held BigMail entry for a user; the size string is compared against the purge size, so
// 200000 goes at purge 100 and 1000 stays even at purge 1.
CBigMailObj Entry(const std::string& to, const std::string& id, const std::string& size) {
    CBigMailObj e;
    e.added = wxDateTime::Now();
    e.id = id;
    e.idMiddle = BigMailIdMiddle(id);
    e.to = to;
    e.from = "shore@example.com";
    e.size = size;
    e.date = "Mon, 2 Mar 2009";
    e.subject = "held " + id;
    return e;
}

// Each test gets fresh spool files, settings, an empty queue directory and a three-entry BigMail
// list, and restores the real clock afterwards.
class MailFilterTest : public ::testing::Test {
protected:
    // UTC and the fixed clock come first, so that every name and date written later in setup and
    // in the test is the same on any machine.
    void SetUp() override {
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        CInit::SetClockForTesting(&FixedClock);
        // The queue writer's counter restarts at zero, so the first request of each test is
        // QueueName(0).
        CInit::ResetMailCounterForTesting();
        // The spool index names the user and password files that the dialog reads its user list
        // from.
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini",
                                   "[All]\nUsers=users.ini\n[POP3]\nPasswords=passwd.ini\n"));
        // Three users, Postmaster among them; the dialog is expected to offer only crew and deck.
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "users.ini",
                                   "[User]\nCount=3\nUser0=Postmaster\nUser1=crew\n"
                                   "User2=deck\n"));
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "passwd.ini",
                                   "[Passwords]\nPostmaster=pm-secret\ncrew=secret1\ndeck=secret2\n"));
        WriteSettings(kSettings);
        MakeDirs(OutBox());
        // crew holds two entries and deck holds one, so a purge for crew can be told apart from
        // one that touches every user.
        CMailBot bot;
        bot.bigMailList = {Entry("crew", "BM-0001-1", "200000"), Entry("crew", "BM-0002-2", "1000"),
                           Entry("deck", "BM-0003-3", "999999")};
        ASSERT_TRUE(bot.Write());
        // A byte snapshot of the written list lets later checks prove that the list was left
        // exactly as it was.
        listBefore = ReadFileBytes(CMailBot::GetFilePath());
    }
    // Clearing the test clock and deleting the settings file keep one test from leaking state into
    // the next.
    void TearDown() override {
        CInit::SetClockForTesting(nullptr);
        ::unlink(CRegistryBase::LocalFilePath().c_str());
    }

    // As a static helper its ASSERT only ends this call; the calling test goes on unless it checks
    // for the failure itself.
    static void WriteSettings(const std::string& text) {
        ASSERT_TRUE(WriteFileBytes(CRegistryBase::LocalFilePath(), text));
    }
    static std::string Settings() { return ReadFileBytes(CRegistryBase::LocalFilePath()); }
    std::string OutBox() const { return app.spoolDir + "OutBox/"; }

    // The queued mails in the order they were written (the names hold the
    // queue writer's counter).
    std::vector<std::string> QueuedMails() const {
        // ListDir is expected to return names in written order; the counter inside each name makes
        // that order meaningful.
        std::vector<std::string> mails;
        for (const auto& name : ListDir(OutBox()))
            mails.push_back(ReadFileBytes(OutBox() + name));
        return mails;
    }
    // Empties the queue and restarts the counter, so each loop case starts again at QueueName(0).
    void ClearQueue() {
        for (const auto& name : ListDir(OutBox()))
            ::unlink((OutBox() + name).c_str());
        CInit::ResetMailCounterForTesting();
    }

    // Builds a new dialog for each call with the same title, id, size and style, then runs the
    // script while it is modal; settleRounds goes straight to RunModal.
    int Run(const std::function<void(CMailFilterDlg&)>& script, int settleRounds = 10) {
        CMailFilterDlg dialog(nullptr, ID_CMAILFILTERDLG, "Server Side Mail Filtering", wxDefaultPosition,
                              wxSize(400, 300), kMailFilterStyle);
        return RunModal<CMailFilterDlg>(dialog, script, settleRounds);
    }

    // Finds a child window by id and casts it to the control type asked for; on a miss, the
    // failure message names the id.
    template <class T> static T& Get(wxWindow& d, int id) {
        auto* control = dynamic_cast<T*>(d.FindWindow(id));
        EXPECT_NE(control, nullptr) << id;
        return *control;
    }
    static wxCheckBox& Check(wxWindow& d, int id) { return Get<wxCheckBox>(d, id); }
    static wxComboBox& SizeBox(wxWindow& d, int id) { return Get<wxComboBox>(d, id); }

    // What the user does: typing into a field (the toolkit raises its text
    // event), picking a radio button.
    static void Type(wxWindow& d, int id, const wxString& text) {
        // Text controls and combo boxes both implement wxTextEntry, so one helper types into any
        // of the editable fields.
        auto* entry = dynamic_cast<wxTextEntry*>(d.FindWindow(id));
        // This ASSERT returns from the helper only, not from the test that called it.
        ASSERT_NE(entry, nullptr) << id;
        entry->SetValue(text);
    }
    // In wxWidgets, SetSelection on a radio box raises no event, so the selection event is built
    // and sent by hand; this makes the dialog's own handler enable or disable the phone fields as
    // a click would.
    static void PickSms(wxWindow& d, int choice) {
        auto& radio = Get<wxRadioBox>(d, ID_MAILFILTER_SMS);
        radio.SetSelection(choice);
        // The event carries the choice in its int and the radio box as its source, the two values
        // a radio-box handler reads.
        wxCommandEvent event(wxEVT_RADIOBOX, ID_MAILFILTER_SMS);
        event.SetInt(choice);
        event.SetEventObject(&radio);
        radio.ProcessWindowEvent(event);
    }
    // Only the selection changes and no event is sent; the tests expect the chosen type to show up
    // in what OK sends and stores.
    static void PickType(wxWindow& d, int type) {
        Get<wxChoice>(d, ID_MAILFILTER_SATTYPE).SetSelection(type);
    }

    // Supplies the spool directory and the list of message boxes shown, held as title and text
    // pairs.
    DialogTestServices app;
    // Byte snapshot of the BigMail list taken in SetUp.
    std::string listBefore;
};

// All seven check boxes; several tests require every one of them to be clear unless a case marks
// it.
constexpr int kCheckBoxes[] = {ID_MAILFILTER_BSIZEFILTER, ID_MAILFILTER_BOUTSIZEFILTER,
                               ID_MAILFILTER_MOVETOINBOX, ID_MAILFILTER_SYNCBIGMAIL,
                               ID_MAILFILTER_PURGEINBOX,  ID_MAILFILTER_PURGEBIGMAIL,
                               ID_MAILFILTER_BPURGEBYSIZE};
// The three editable size combo boxes (in-bound, out-bound, purge) that share one list of sizes.
constexpr int kSizeBoxes[] = {ID_MAILFILTER_CUTOFFSIZE, ID_MAILFILTER_OUTCUTOFFSIZE,
                              ID_MAILFILTER_PURGECUTOFFSIZE};

// Uses its own settings: main identity deck, in-bound cutoff 35, out-bound 300, stored SMS type 1
// with a number.
TEST_F(MailFilterTest, ControlsAndTheStateItOpensIn) {
    WriteSettings("[Sat]\ndomain=sea.example\n[Gateway]\nusername=deck\n[MailFilter]\noutcutoffsize=300\n"
                  "cutoffsize=35\nsmssattype=1\nsmssatnum=881631234567\n");
    const int rc = Run([&](CMailFilterDlg& d) {
        EXPECT_EQ(d.GetTitle(), "Server Side Mail Filtering");
        // The test expects this fixed id.
        EXPECT_EQ(d.GetId(), 10147);
        EXPECT_TRUE(CMailFilterDlg::ShowToolTips());

        // The primary users, Postmaster left out, the main identity chosen.
        auto& users = Get<wxChoice>(d, ID_MAILFILTER_USERS);
        ASSERT_EQ(users.GetCount(), 2u);
        EXPECT_EQ(users.GetString(0), "crew");
        EXPECT_EQ(users.GetString(1), "deck");
        // The selection follows the main identity from the Gateway settings (deck here), not the
        // first entry in the list.
        EXPECT_EQ(users.GetStringSelection(), "deck");

        const std::map<int, wxString> checks = {
            {ID_MAILFILTER_BSIZEFILTER, "Set In Bound E-Mail Cutoff Size To:"},
            {ID_MAILFILTER_BOUTSIZEFILTER, "Set Out Bound E-Mail Cutoff Size To:"},
            {ID_MAILFILTER_MOVETOINBOX, "Move e-mails larger than Cutoff Size out of the InBox"},
            {ID_MAILFILTER_SYNCBIGMAIL, "Synchronize BigMail list on server with local list"},
            {ID_MAILFILTER_PURGEINBOX, "Purge InBox"},
            {ID_MAILFILTER_PURGEBIGMAIL, "Purge BigMail"},
            {ID_MAILFILTER_BPURGEBYSIZE, "Purge E-Mails Larger Than:"},
        };
        for (const auto& [id, label] : checks) {
            EXPECT_EQ(Check(d, id).GetLabel(), label);
            EXPECT_FALSE(Check(d, id).GetValue()) << label;
        }
        // Each size box offers the same sizes; the in-bound and purge boxes
        // show the in-bound cutoff, the out-bound box its own.
        const std::vector<wxString> sizes = {"10",  "25",  "35",  "50",   "75",   "100", "150",
                                             "200", "300", "500", "1000", "2000", "4000"};
        // Every size box must be editable, with the same thirteen entries in the same order,
        // because a typed value outside the list is allowed.
        for (const int id : kSizeBoxes) {
            auto& box = SizeBox(d, id);
            EXPECT_FALSE(box.HasFlag(wxCB_READONLY));
            ASSERT_EQ(box.GetCount(), sizes.size());
            for (size_t i = 0; i < sizes.size(); ++i)
                EXPECT_EQ(box.GetString(static_cast<unsigned>(i)), sizes[i]);
        }
        // 35 is the stored in-bound cutoff; the purge box starts from that same value, and the
        // out-bound box starts from its own 300.
        EXPECT_EQ(SizeBox(d, ID_MAILFILTER_CUTOFFSIZE).GetValue(), "35");
        EXPECT_EQ(SizeBox(d, ID_MAILFILTER_PURGECUTOFFSIZE).GetValue(), "35");
        EXPECT_EQ(SizeBox(d, ID_MAILFILTER_OUTCUTOFFSIZE).GetValue(), "300");

        auto& sms = Get<wxRadioBox>(d, ID_MAILFILTER_SMS);
        ASSERT_EQ(sms.GetCount(), 3u);
        // The toolkit gives the labels without their mnemonics.
        EXPECT_EQ(wxStripMenuCodes(sms.GetString(0)), "Disable");
        EXPECT_EQ(wxStripMenuCodes(sms.GetString(1)), "Enable");
        EXPECT_EQ(sms.GetString(2), "Unselected");
        // Whatever type and number are stored, alerts open on "Unselected" (index 2), so OK sends
        // no SMS request unless the user picks one.
        EXPECT_EQ(sms.GetSelection(), 2);
        auto& phone = Get<wxTextCtrl>(d, ID_MAILFILTER_SATNUM);
        auto& type = Get<wxChoice>(d, ID_MAILFILTER_SATTYPE);
        EXPECT_EQ(phone.GetValue(), "881631234567");
        EXPECT_EQ(type.GetString(0), "GLOBALSTAR");
        EXPECT_EQ(type.GetString(1), "IRIDIUM");
        EXPECT_EQ(type.GetSelection(), 1);
        // The stored number and type are shown but stay disabled until "Enable" is picked.
        EXPECT_FALSE(phone.IsEnabled());
        EXPECT_FALSE(type.IsEnabled());
        // "&Enable" opens the phone fields, anything else closes them.
        PickSms(d, 1);
        EXPECT_TRUE(phone.IsEnabled());
        EXPECT_TRUE(type.IsEnabled());
        PickSms(d, 0);
        EXPECT_FALSE(phone.IsEnabled());
        EXPECT_FALSE(type.IsEnabled());

        // The groups and their texts.
        std::vector<wxString> boxes, texts;
        // Recursive walk through every child, because static boxes and texts can sit inside nested
        // panels.
        std::function<void(wxWindow*)> walk = [&](wxWindow* w) {
            for (wxWindow* child : w->GetChildren()) {
                if (auto* box = dynamic_cast<wxStaticBox*>(child))
                    boxes.push_back(box->GetLabel());
                else if (auto* text = dynamic_cast<wxStaticText*>(child))
                    texts.push_back(text->GetLabel());
                walk(child);
            }
        };
        walk(&d);
        for (const wxString group :
             {"Recuring Filters - Action Takes Place After \"GO\"", "BigMail Size Filter", "SMS Alerts",
              "One Time Server Filters  - Action Takes Place After \"GO\"",
              "Mass Deletions - Permanently Delete Mail on Server"})
            EXPECT_NE(std::find(boxes.begin(), boxes.end(), group), boxes.end()) << group;
        for (const wxString text : {"Filter actions for", "on next connection", "Phone #:", "Type:"})
            EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << text;
        // One "Kb" label for each of the three size boxes.
        EXPECT_EQ(std::count(texts.begin(), texts.end(), "Kb"), 3);
        EXPECT_EQ(Get<wxWindow>(d, wxID_OK).GetLabel(), "&OK");
        EXPECT_EQ(Get<wxWindow>(d, wxID_CANCEL).GetLabel(), "&Cancel");
        // Groups stand in their order, top to bottom.
        EXPECT_LT(users.GetScreenPosition().y, Check(d, ID_MAILFILTER_BSIZEFILTER).GetScreenPosition().y);
        EXPECT_LT(Check(d, ID_MAILFILTER_BOUTSIZEFILTER).GetScreenPosition().y, sms.GetScreenPosition().y);
        EXPECT_LT(sms.GetScreenPosition().y, Check(d, ID_MAILFILTER_MOVETOINBOX).GetScreenPosition().y);
        EXPECT_LT(Check(d, ID_MAILFILTER_SYNCBIGMAIL).GetScreenPosition().y,
                  Check(d, ID_MAILFILTER_PURGEINBOX).GetScreenPosition().y);
        EXPECT_LT(Check(d, ID_MAILFILTER_PURGEINBOX).GetScreenPosition().y,
                  Check(d, ID_MAILFILTER_BPURGEBYSIZE).GetScreenPosition().y);

        // Marks several options before Cancel, so the checks after the run prove that Cancel drops
        // marked work too.
        PickSms(d, 1);
        Type(d, ID_MAILFILTER_PURGECUTOFFSIZE, "500");
        Check(d, ID_MAILFILTER_PURGEINBOX).SetValue(true);
        SaveScreenshot(d, "mailfilter");
        Click(d, wxID_CANCEL);
    });
    // With Cancel nothing is queued and no message box appears.
    EXPECT_EQ(rc, wxID_CANCEL);
    // Cancel leaves the settings and the queue as they were, whatever was
    // marked.
    EXPECT_TRUE(ListDir(OutBox()).empty());
    EXPECT_TRUE(app.boxes.empty());
}

// The GTK toolkit raises a text event whenever a text field or a combo box
// is set, even to the value it holds. Loading the dialog must mark nothing,
// and a mark set by an edit must not come back to its handler.
TEST_F(MailFilterTest, OpeningAndOkWithoutTouchingAnythingDoesNothing) {
    // Byte copy of the settings, so the test can prove OK stored nothing.
    const std::string settingsBefore = Settings();
    CMailFilterDlg dialog(nullptr, ID_CMAILFILTERDLG, "Server Side Mail Filtering", wxDefaultPosition,
                          wxSize(400, 300), kMailFilterStyle);
    // Counts text events per size box; the handlers are bound before the dialog is shown, so
    // events raised while it fills would be caught.
    std::map<int, int> textEvents;
    for (const int id : kSizeBoxes) {
        dialog.FindWindow(id)->Bind(wxEVT_TEXT, [&textEvents, id](wxCommandEvent& e) {
            ++textEvents[id];
            // Skip passes the event on, so the dialog's own text handler still runs.
            e.Skip();
        });
    }
    // No settle rounds are given, so RunModal uses its default.
    const int rc = RunModal<CMailFilterDlg>(dialog, [&](CMailFilterDlg& d) {
        EXPECT_TRUE(textEvents.empty());
        for (const int id : kCheckBoxes)
            EXPECT_FALSE(Check(d, id).GetValue()) << id;
        // Filling again (as each size edit does) still ticks nothing.
        d.TransferDataToWindow();
        // A second fill through both routes must raise no text events and tick nothing.
        d.InitDialog();
        EXPECT_TRUE(textEvents.empty());
        for (const int id : kCheckBoxes)
            EXPECT_FALSE(Check(d, id).GetValue()) << id;
        Click(d, wxID_OK);
        EXPECT_FALSE(d.IsModal());
    });
    // OK with nothing marked leaves the queue empty and the settings and list unchanged byte for
    // byte.
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_TRUE(ListDir(OutBox()).empty());
    EXPECT_EQ(Settings(), settingsBefore);
    EXPECT_EQ(ReadFileBytes(CMailBot::GetFilePath()), listBefore);
    EXPECT_TRUE(app.boxes.empty());
}

TEST_F(MailFilterTest, AnEditMarksItsOwnBoxOnceAndTheUserMayUnmarkIt) {
    // Pairs each size box with the check box an edit should tick, once through typing and once
    // through picking from the list.
    struct Case {
        int box;
        int mark;
        const char* how; // "type" or "pick"
    };
    const Case cases[] = {
        {ID_MAILFILTER_CUTOFFSIZE, ID_MAILFILTER_BSIZEFILTER, "type"},
        {ID_MAILFILTER_CUTOFFSIZE, ID_MAILFILTER_BSIZEFILTER, "pick"},
        {ID_MAILFILTER_OUTCUTOFFSIZE, ID_MAILFILTER_BOUTSIZEFILTER, "type"},
        {ID_MAILFILTER_OUTCUTOFFSIZE, ID_MAILFILTER_BOUTSIZEFILTER, "pick"},
        {ID_MAILFILTER_PURGECUTOFFSIZE, ID_MAILFILTER_BPURGEBYSIZE, "type"},
        {ID_MAILFILTER_PURGECUTOFFSIZE, ID_MAILFILTER_BPURGEBYSIZE, "pick"},
    };
    // A new dialog for each case, so a mark left by one case cannot carry into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.box) + " " + c.how);
        CMailFilterDlg dialog(nullptr, ID_CMAILFILTERDLG, "Server Side Mail Filtering", wxDefaultPosition,
                              wxSize(400, 300), kMailFilterStyle);
        std::map<int, int> textEvents;
        for (const int id : kSizeBoxes) {
            dialog.FindWindow(id)->Bind(wxEVT_TEXT, [&textEvents, id](wxCommandEvent& e) {
                ++textEvents[id];
                e.Skip();
            });
        }
        RunModal<CMailFilterDlg>(
            dialog,
            [&](CMailFilterDlg& d) {
                // Both ways end with "75"; entry 4 of the size list (10, 25, 35, 50, 75) is 75.
                auto& box = SizeBox(d, c.box);
                if (std::string(c.how) == "type") {
                    // The user's edit is the one text event: the handler's
                    // refill raises none.
                    box.SetValue("75");
                    EXPECT_EQ(textEvents, (std::map<int, int>{{c.box, 1}}));
                } else {
                    // SetSelection raises no combo-box event, so the pick event is sent by hand as
                    // a user's choice would send it.
                    box.SetSelection(4);
                    wxCommandEvent picked(wxEVT_COMBOBOX, c.box);
                    picked.SetEventObject(&box);
                    picked.SetInt(4);
                    box.ProcessWindowEvent(picked);
                }
                EXPECT_EQ(box.GetValue(), "75");
                // Only the edited box's own check box is ticked; the other six stay clear.
                for (const int id : kCheckBoxes)
                    EXPECT_EQ(Check(d, id).GetValue(), id == c.mark) << id;
                // Unmarked again, OK sends and stores nothing.
                Check(d, c.mark).SetValue(false);
                Click(d, wxID_OK);
            },
            2);
        EXPECT_TRUE(ListDir(OutBox()).empty());
        // With the mark undone, OK sends nothing and stores nothing, even though the field still
        // shows 75.
        EXPECT_EQ(Settings(), kSettings);
    }
}

// Every combination of the options: the requests in the queue, in their
// order and byte for byte, the settings stored and the BigMail entries left.
TEST_F(MailFilterTest, EachCombinationOfOptionsQueuesExactlyItsRequests) {
    // One row of the table: two store flags, the SMS choice (0 Disable, 1 Enable, 2 Unselected)
    // and five action flags.
    struct Combination {
        bool in, out;
        int sms;
        bool move, sync, purgeInBox, purgeBigMail, purgeBySize;
    };
    std::vector<Combination> combinations;
    // Seven bits times three SMS choices gives 384 rows: bit 1 in, 2 out, 4 move, 8 sync, 16 purge
    // InBox, 32 purge BigMail, 64 purge by size.
    for (int bits = 0; bits < 128; ++bits) {
        for (int sms = 0; sms < 3; ++sms) {
            combinations.push_back({(bits & 1) != 0, (bits & 2) != 0, sms, (bits & 4) != 0, (bits & 8) != 0,
                                    (bits & 16) != 0, (bits & 32) != 0, (bits & 64) != 0});
        }
    }
    // One dialog opened once per combination: building it anew each time
    // would only repeat what the other tests cover.
    CMailFilterDlg dialog(nullptr, ID_CMAILFILTERDLG, "Server Side Mail Filtering", wxDefaultPosition,
                          wxSize(400, 300), kMailFilterStyle);
    // Each row starts from the same queue, settings and list, so its results depend on nothing
    // done by earlier rows.
    for (const Combination& c : combinations) {
        SCOPED_TRACE(::testing::Message()
                     << "in " << c.in << " out " << c.out << " sms " << c.sms << " move " << c.move
                     << " sync " << c.sync << " purge inbox " << c.purgeInBox << " purge bigmail "
                     << c.purgeBigMail << " purge size " << c.purgeBySize);
        ClearQueue();
        WriteSettings(kSettings);
        ASSERT_TRUE(WriteFileBytes(CMailBot::GetFilePath(), listBefore));

        const int rc = RunModal<CMailFilterDlg>(
            dialog,
            [&](CMailFilterDlg& d) {
                // The phone number is typed while alerts are on; then the
                // choice of this combination is made.
                PickSms(d, 1);
                // Dashes and spaces are typed on purpose; what is sent and what is stored show how
                // they are handled.
                Type(d, ID_MAILFILTER_SATNUM, "8816-3123 4567");
                PickType(d, 1);
                PickSms(d, c.sms);
                // Each size is typed before its check box is set, because typing ticks the box;
                // the SetValue after it then holds the row's own value.
                Type(d, ID_MAILFILTER_CUTOFFSIZE, "75");
                Check(d, ID_MAILFILTER_BSIZEFILTER).SetValue(c.in);
                Type(d, ID_MAILFILTER_OUTCUTOFFSIZE, "300");
                Check(d, ID_MAILFILTER_BOUTSIZEFILTER).SetValue(c.out);
                Type(d, ID_MAILFILTER_PURGECUTOFFSIZE, "100");
                Check(d, ID_MAILFILTER_BPURGEBYSIZE).SetValue(c.purgeBySize);
                Check(d, ID_MAILFILTER_MOVETOINBOX).SetValue(c.move);
                Check(d, ID_MAILFILTER_SYNCBIGMAIL).SetValue(c.sync);
                Check(d, ID_MAILFILTER_PURGEINBOX).SetValue(c.purgeInBox);
                Check(d, ID_MAILFILTER_PURGEBIGMAIL).SetValue(c.purgeBigMail);
                Click(d, wxID_OK);
            },
            0);
        EXPECT_EQ(rc, wxID_OK);
        EXPECT_TRUE(app.boxes.empty());

        // Requests always go in this order: SMS, move, size, purge InBox, purge BigMail, purge by
        // size, sync.
        std::vector<std::string> expected;
        if (c.sms == 0)
            expected.push_back(Request("SMS", "sms off"));
        if (c.sms == 1)
            expected.push_back(Request("SMS", "sms crew:IR%881631234567"));
        if (c.move)
            expected.push_back(Request("move 75", "move 75"));
        // A move also sends the in-bound size; the out-bound cutoff is never queued and is only
        // stored.
        if (c.move || c.in)
            expected.push_back(Request("size 75", "size 75"));
        if (c.purgeInBox)
            expected.push_back(Request("purge inbox", "purge inbox"));
        if (c.purgeBigMail)
            expected.push_back(Request("purge bigmail", "purge bigmail"));
        if (c.purgeBySize)
            expected.push_back(Request("purge 100", "purge 100"));
        if (c.sync)
            expected.push_back(Request("sync", "sync"));
        // Compares full mail bytes in queue order, so a request that is missing, repeated or out
        // of order all fail the same way.
        EXPECT_EQ(QueuedMails(), expected);
        std::vector<std::string> names;
        for (unsigned n = 0; n < expected.size(); ++n)
            names.push_back(QueueName(n));
        // n requests must have names 0 to n-1 and no others.
        EXPECT_EQ(ListDir(OutBox()), names);

        // The expected settings start from kSettings and change only the keys this row should
        // store.
        std::string settings = kSettings;
        const auto replace = [&settings](const std::string& from, const std::string& to) {
            settings.replace(settings.find(from), from.size(), to);
        };
        if (c.out)
            replace("outcutoffsize=250", "outcutoffsize=300");
        if (c.in || c.move)
            replace("\ncutoffsize=50", "\ncutoffsize=75");
        // Disable still stores the type and the number, but keeps the number as typed (8816-3123
        // 4567); Enable stores the digits only.
        if (c.sms != 2)
            replace("smssattype=0\nsmssatnum=\n", c.sms == 1 ? "smssattype=1\nsmssatnum=881631234567\n"
                                                             : "smssattype=1\nsmssatnum=8816-3123 4567\n");
        EXPECT_EQ(Settings(), settings);

        // Purge BigMail and sync both drop every crew entry; a size purge at 100 drops only the
        // 200000 entry; otherwise the list file must be unchanged byte for byte.
        if (c.purgeBigMail || c.sync)
            EXPECT_EQ(StoredBigMail(), std::vector<std::string>{"deck/BM-0003-3"});
        else if (c.purgeBySize)
            EXPECT_EQ(StoredBigMail(), (std::vector<std::string>{"crew/BM-0002-2", "deck/BM-0003-3"}));
        else
            EXPECT_EQ(ReadFileBytes(CMailBot::GetFilePath()), listBefore);
        // Stops at the first failing row, so one fault does not repeat across hundreds of rows.
        if (HasFailure())
            break;
    }
}

// Each case types a number for a type and expects it to be accepted with the digits sent, or
// refused with the exact message.
TEST_F(MailFilterTest, PhoneNumbersAreCheckedForTheirType) {
    struct Case {
        int type;
        const char* typed;
        const char* message; // empty: valid
        const char* sent;
    };
    // In these cases Iridium takes exactly twelve digits starting 8816 and Globalstar exactly ten;
    // spaces, dots and dashes are dropped before the check, and the message shows the number
    // without them.
    const Case cases[] = {
        {1, "8816 3123 4567", "", "crew:IR%881631234567"},
        {1, "8816.3123.4567", "", "crew:IR%881631234567"},
        {1, "8816-3123-4567", "", "crew:IR%881631234567"},
        {0, "555-123-4567", "", "crew:GB%5551234567"},
        {0, "555 123 4567", "", "crew:GB%5551234567"},
        {1, "881731234567", "881731234567 is not a valid Iridium phone number", ""},
        {1, "8816312345678", "8816312345678 is not a valid Iridium phone number", ""},
        {1, "88163123456", "88163123456 is not a valid Iridium phone number", ""},
        {1, "5551234567", "5551234567 is not a valid Iridium phone number", ""},
        {0, "555123456", "555123456 is not a valid Globalstar phone number", ""},
        {0, "881631234567", "881631234567 is not a valid Globalstar phone number", ""},
        {1, "", " is not a valid Iridium phone number", ""},
        {0, "", " is not a valid Globalstar phone number", ""},
        // A letter is named before the length.
        {1, "8816 31a3 4567", "881631a34567 is not a valid phone number", ""},
        {0, "+1 555 123 4567", "+15551234567 is not a valid phone number", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        // Queue and message boxes are reset for every case; the settings are restored only after
        // an accepted case, the only kind that stores them.
        ClearQueue();
        app.boxes.clear();
        const int rc = Run(
            [&](CMailFilterDlg& d) {
                PickSms(d, 1);
                PickType(d, c.type);
                Type(d, ID_MAILFILTER_SATNUM, c.typed);
                // Purge InBox is marked, so an accepted number shows up as two requests: SMS
                // first, then the purge.
                Check(d, ID_MAILFILTER_PURGEINBOX).SetValue(true);
                Click(d, wxID_OK);
                // A refused number leaves the dialog open with the number
                // as typed.
                EXPECT_EQ(d.IsModal(), *c.message != 0);
                if (d.IsModal()) {
                    EXPECT_EQ(Get<wxTextCtrl>(d, ID_MAILFILTER_SATNUM).GetValue(), c.typed);
                }
            },
            2);
        // A refusal is expected to give wxID_CANCEL, exactly one message box, no queued mail and
        // the settings unchanged byte for byte.
        if (*c.message) {
            EXPECT_EQ(rc, wxID_CANCEL);
            EXPECT_EQ(app.boxes, (std::vector<Box>{{"Message", c.message}}));
            EXPECT_TRUE(ListDir(OutBox()).empty());
            EXPECT_EQ(Settings(), kSettings);
        } else {
            EXPECT_EQ(rc, wxID_OK);
            EXPECT_TRUE(app.boxes.empty());
            EXPECT_EQ(QueuedMails(), (std::vector<std::string>{Request("SMS", std::string("sms ") + c.sent),
                                                               Request("purge inbox", "purge inbox")}));
            // A fresh registry reads back what OK stored: the chosen type, and the digits without
            // the prefix that was sent.
            CRegistry settings;
            EXPECT_EQ(settings.smssattype, static_cast<unsigned>(c.type));
            EXPECT_EQ("crew:" + std::string(c.type == 1 ? "IR%" : "GB%") + settings.smssatnum, c.sent);
            WriteSettings(kSettings);
        }
    }
}

// Nothing goes out without a sender, and a size sent to the server (or
// stored for the outgoing filter) must be a whole number of Kb.
TEST_F(MailFilterTest, RefusalsLeaveEverythingAsItWas) {
    // Each case fills the dialog in one way that must be refused, and names the one message
    // expected.
    struct Case {
        const char* name;
        std::function<void(CMailFilterDlg&)> fill;
        std::string message;
    };
    const std::string noUser = "Choose the user the filter actions are for.";
    // Builds the exact refusal text for a size field: whole Kb from 1 to 2097151, with the typed
    // text quoted as is.
    const auto sizeMessage = [](const std::string& what, const std::string& typed) {
        return "The " + what + " \"" + typed + "\" is not a whole number of Kb from 1 to 2097151.";
    };
    const Case cases[] = {
        {"no user chosen",
         [](CMailFilterDlg& d) {
             Get<wxChoice>(d, ID_MAILFILTER_USERS).SetSelection(wxNOT_FOUND);
             Check(d, ID_MAILFILTER_PURGEINBOX).SetValue(true);
         },
         noUser},
        {"no user chosen, nothing marked",
         [](CMailFilterDlg& d) { Get<wxChoice>(d, ID_MAILFILTER_USERS).SetSelection(wxNOT_FOUND); }, noUser},
        {"in-bound letters", [](CMailFilterDlg& d) { Type(d, ID_MAILFILTER_CUTOFFSIZE, "abc"); },
         sizeMessage("in-bound cutoff size", "abc")},
        {"in-bound zero", [](CMailFilterDlg& d) { Type(d, ID_MAILFILTER_CUTOFFSIZE, "0"); },
         sizeMessage("in-bound cutoff size", "0")},
        {"in-bound negative", [](CMailFilterDlg& d) { Type(d, ID_MAILFILTER_CUTOFFSIZE, "-5"); },
         sizeMessage("in-bound cutoff size", "-5")},
        {"in-bound fraction", [](CMailFilterDlg& d) { Type(d, ID_MAILFILTER_CUTOFFSIZE, "1.5"); },
         sizeMessage("in-bound cutoff size", "1.5")},
        {"in-bound empty", [](CMailFilterDlg& d) { Type(d, ID_MAILFILTER_CUTOFFSIZE, ""); },
         sizeMessage("in-bound cutoff size", "")},
        {"in-bound too large", [](CMailFilterDlg& d) { Type(d, ID_MAILFILTER_CUTOFFSIZE, "2097152"); },
         sizeMessage("in-bound cutoff size", "2097152")},
        // The move request sends the in-bound cutoff even when its own box is
        // not marked.
        {"move with letters",
         [](CMailFilterDlg& d) {
             Type(d, ID_MAILFILTER_CUTOFFSIZE, "50k");
             Check(d, ID_MAILFILTER_BSIZEFILTER).SetValue(false);
             Check(d, ID_MAILFILTER_MOVETOINBOX).SetValue(true);
         },
         sizeMessage("in-bound cutoff size", "50k")},
        {"out-bound letters", [](CMailFilterDlg& d) { Type(d, ID_MAILFILTER_OUTCUTOFFSIZE, "lots"); },
         sizeMessage("out-bound cutoff size", "lots")},
        {"purge zero", [](CMailFilterDlg& d) { Type(d, ID_MAILFILTER_PURGECUTOFFSIZE, "0"); },
         sizeMessage("purge size", "0")},
        // An invalid size refuses everything, the valid requests with it.
        {"one bad size among good requests",
         [](CMailFilterDlg& d) {
             PickSms(d, 0);
             Check(d, ID_MAILFILTER_PURGEBIGMAIL).SetValue(true);
             Check(d, ID_MAILFILTER_SYNCBIGMAIL).SetValue(true);
             Type(d, ID_MAILFILTER_PURGECUTOFFSIZE, "-1");
         },
         sizeMessage("purge size", "-1")},
    };
    // Every case must leave the dialog open, show one message and leave queue, settings and list
    // exactly as they were.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        app.boxes.clear();
        const int rc = Run(
            [&](CMailFilterDlg& d) {
                c.fill(d);
                Click(d, wxID_OK);
                EXPECT_TRUE(d.IsModal());
            },
            2);
        EXPECT_EQ(rc, wxID_CANCEL);
        ASSERT_EQ(app.boxes.size(), 1u);
        EXPECT_EQ(app.boxes[0], (Box{"Message", c.message}));
        EXPECT_TRUE(ListDir(OutBox()).empty());
        EXPECT_EQ(Settings(), kSettings);
        EXPECT_EQ(ReadFileBytes(CMailBot::GetFilePath()), listBefore);
    }

    // A main identity that is no primary user leaves the choice empty.
    WriteSettings("[Sat]\ndomain=sea.example\n[Gateway]\nusername=nobody\n");
    // This run uses settings with no MailFilter section and a user name that is not listed, so the
    // choice opens with nothing selected.
    app.boxes.clear();
    Run([&](CMailFilterDlg& d) {
        EXPECT_EQ(Get<wxChoice>(d, ID_MAILFILTER_USERS).GetSelection(), wxNOT_FOUND);
        Check(d, ID_MAILFILTER_SYNCBIGMAIL).SetValue(true);
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        // Choosing a user lets it through.
        Get<wxChoice>(d, ID_MAILFILTER_USERS).SetStringSelection("crew");
        Click(d, wxID_OK);
        EXPECT_FALSE(d.IsModal());
    });
    EXPECT_EQ(app.boxes, (std::vector<Box>{{"Message", noUser}}));
    EXPECT_EQ(QueuedMails(), std::vector<std::string>{Request("sync", "sync")});
}

// Spaces around a size and leading zeros are dropped before sending: " 075 " goes out and is
// stored as 75.
TEST_F(MailFilterTest, SizesAreSentAsPlainNumbers) {
    const int rc = Run(
        [&](CMailFilterDlg& d) {
            Type(d, ID_MAILFILTER_CUTOFFSIZE, " 075 ");
            // 2097151 is the largest size accepted; it is out-bound, so it is stored but not
            // queued.
            Type(d, ID_MAILFILTER_OUTCUTOFFSIZE, "2097151");
            Type(d, ID_MAILFILTER_PURGECUTOFFSIZE, "1");
            Click(d, wxID_OK);
        },
        2);
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(QueuedMails(),
              (std::vector<std::string>{Request("size 75", "size 75"), Request("purge 1", "purge 1")}));
    // The registry reads back the stored values, which must be plain numbers too.
    CRegistry settings;
    EXPECT_EQ(settings.cutoffsize, "75");
    EXPECT_EQ(settings.outcutoffsize, "2097151");
    // Every entry of crew above 1 Kb is gone.
    EXPECT_EQ(StoredBigMail(), (std::vector<std::string>{"crew/BM-0002-2", "deck/BM-0003-3"}));
}

// A request that cannot be queued stores nothing and changes no list; the
// dialog says so and stays open with what is left to do still marked.
TEST_F(MailFilterTest, AnUnwritableQueueChangesNothingAndSaysSo) {
    // The queue directory is removed before a file of the same name is put in its place.
    ASSERT_EQ(::rmdir(OutBox().c_str()), 0);
    // A file in the queue's place: no one, root included, can write into it.
    ASSERT_TRUE(WriteFileBytes(app.spoolDir + "OutBox", "not a directory"));
    // Four pieces of work are marked (SMS, in-bound size, purge BigMail, sync); the out-bound
    // value is stored, not sent.
    const int rc = Run([&](CMailFilterDlg& d) {
        PickSms(d, 1);
        Type(d, ID_MAILFILTER_SATNUM, "5551234567");
        PickType(d, 0);
        Type(d, ID_MAILFILTER_CUTOFFSIZE, "75");
        Type(d, ID_MAILFILTER_OUTCUTOFFSIZE, "300");
        Check(d, ID_MAILFILTER_PURGEBIGMAIL).SetValue(true);
        Check(d, ID_MAILFILTER_SYNCBIGMAIL).SetValue(true);
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        // Two messages are expected: first the writer's own failure, then the dialog's summary
        // naming the first request that failed.
        EXPECT_EQ(app.boxes,
                  (std::vector<Box>{{"Message", "Could not create mailfile."},
                                    {"Message",
                                     "The \"SMS\" request could not be queued, so it and the options after "
                                     "it were neither sent nor stored. The options still marked are the "
                                     "ones not done."}}));
        // SMS is the first request and it failed, so nothing after it changed: the settings and
        // the list stay byte for byte as before.
        EXPECT_EQ(Settings(), kSettings);
        EXPECT_EQ(ReadFileBytes(CMailBot::GetFilePath()), listBefore);
        EXPECT_EQ(Get<wxRadioBox>(d, ID_MAILFILTER_SMS).GetSelection(), 1);
        // Every mark stays ticked, so the same OK can be pressed again once the queue is back.
        for (const int id : {ID_MAILFILTER_BSIZEFILTER, ID_MAILFILTER_BOUTSIZEFILTER,
                             ID_MAILFILTER_PURGEBIGMAIL, ID_MAILFILTER_SYNCBIGMAIL})
            EXPECT_TRUE(Check(d, id).GetValue()) << id;

        // With the queue back, the same OK sends everything once.
        ASSERT_EQ(::unlink((app.spoolDir + "OutBox").c_str()), 0);
        // The queue directory is back in place; the second OK must queue each request once and
        // store the two sizes and the number.
        MakeDirs(OutBox());
        Click(d, wxID_OK);
        EXPECT_FALSE(d.IsModal());
    });
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_EQ(QueuedMails(), (std::vector<std::string>{
                                 Request("SMS", "sms crew:GB%5551234567"), Request("size 75", "size 75"),
                                 Request("purge bigmail", "purge bigmail"), Request("sync", "sync")}));
    CRegistry settings;
    EXPECT_EQ(settings.cutoffsize, "75");
    EXPECT_EQ(settings.outcutoffsize, "300");
    EXPECT_EQ(settings.smssatnum, "5551234567");
    EXPECT_EQ(StoredBigMail(), std::vector<std::string>{"deck/BM-0003-3"});
}

// A purge that went into the queue is done even when the BigMail list
// cannot be written: it is unmarked, so a second OK does not send it again.
TEST_F(MailFilterTest, AQueuedRequestIsNeverSentTwice) {
    // The list file is replaced by a directory of the same name, so queuing works but writing the
    // list does not.
    ASSERT_EQ(::unlink(CMailBot::GetFilePath().c_str()), 0);
    MakeDirs(CMailBot::GetFilePath());
    // Purge InBox goes out first; purge BigMail is queued, then its list write fails, and that
    // stops the run before sync.
    const int rc = Run([&](CMailFilterDlg& d) {
        Check(d, ID_MAILFILTER_PURGEINBOX).SetValue(true);
        Check(d, ID_MAILFILTER_PURGEBIGMAIL).SetValue(true);
        Check(d, ID_MAILFILTER_SYNCBIGMAIL).SetValue(true);
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(
            app.boxes.back(),
            (Box{"Message", "The \"purge bigmail\" request was queued, but the BigMail list could not be "
                            "updated. The options after it were neither sent nor stored."}));
        // Requests that reached the queue are unmarked even though the list write failed; sync,
        // which never ran, stays marked.
        EXPECT_FALSE(Check(d, ID_MAILFILTER_PURGEINBOX).GetValue());
        EXPECT_FALSE(Check(d, ID_MAILFILTER_PURGEBIGMAIL).GetValue());
        EXPECT_TRUE(Check(d, ID_MAILFILTER_SYNCBIGMAIL).GetValue());

        // With the directory gone, the second OK may write the list and sends only sync.
        ASSERT_EQ(::rmdir(CMailBot::GetFilePath().c_str()), 0);
        Click(d, wxID_OK);
        EXPECT_FALSE(d.IsModal());
    });
    EXPECT_EQ(rc, wxID_OK);
    // Three mails in all: each request appears once across the two presses of OK.
    EXPECT_EQ(QueuedMails(),
              (std::vector<std::string>{Request("purge inbox", "purge inbox"),
                                        Request("purge bigmail", "purge bigmail"), Request("sync", "sync")}));
}

// A purge on a list damaged in its last entry: the request goes, the
// entries read are purged, and the dialog says that the list was damaged and
// where its bytes (the unread entry among them) are kept.
TEST_F(MailFilterTest, APurgeOnADamagedListSaysWhereItsBytesAreKept) {
    // Cuts three bytes off the end, so the damage falls in the last entry, deck's, and only crew's
    // two entries can be read.
    const std::string damaged = listBefore.substr(0, listBefore.size() - 3);
    ASSERT_TRUE(WriteFileBytes(CMailBot::GetFilePath(), damaged));
    // The path that the helper expects the damaged bytes to be copied to.
    const std::string copy = DamagedCopyPath(CMailBot::GetFilePath(), damaged);
    const int rc = Run([&](CMailFilterDlg& d) {
        Check(d, ID_MAILFILTER_PURGEBIGMAIL).SetValue(true);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(rc, wxID_OK);
    // One message names the list, the reader's error and where the copy is kept; the dialog still
    // closes with OK.
    EXPECT_EQ(app.boxes,
              (std::vector<Box>{{"Message", "The BigMail list " + CMailBot::GetFilePath() +
                                                " was damaged (Damaged 'string' item in stream: its length 14 runs "
                                                "past the end of the stream): only the entries before the damage "
                                                "could be read. The damaged file is kept as " + copy + "."}}));
    EXPECT_EQ(QueuedMails(), std::vector<std::string>{Request("purge bigmail", "purge bigmail")});
    // Both crew entries that could be read are purged and deck's unread entry is lost from the
    // list, so the stored list is empty; its bytes survive only in the copy.
    EXPECT_TRUE(StoredBigMail().empty());
    EXPECT_EQ(ReadFileBytes(copy), damaged);
}

// The out-bound cutoff is the only thing marked and it is stored rather than queued, so a failed
// settings write is the only failure in this test.
TEST_F(MailFilterTest, ASettingThatCannotBeStoredIsReported) {
    const int rc = Run([&](CMailFilterDlg& d) {
        Type(d, ID_MAILFILTER_OUTCUTOFFSIZE, "300");
        // The settings file turns into a folder while the dialog is open.
        ASSERT_EQ(::unlink(CRegistryBase::LocalFilePath().c_str()), 0);
        // A directory in the settings file's place makes the write fail while the dialog is
        // already open.
        MakeDirs(CRegistryBase::LocalFilePath());
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        // The mark stays ticked so the user can try again; the directory is removed inside the
        // script so TearDown can delete the path.
        EXPECT_TRUE(Check(d, ID_MAILFILTER_BOUTSIZEFILTER).GetValue());
        ::rmdir(CRegistryBase::LocalFilePath().c_str());
    });
    // The dialog was left open, and the run is expected to return wxID_CANCEL.
    EXPECT_EQ(rc, wxID_CANCEL);
    EXPECT_EQ(app.boxes.back(),
              (Box{"Message", "The out-bound cutoff size could not be stored: the settings file "
                              "could not be written. The options after it were neither sent nor "
                              "stored."}));
    // Nothing was queued, because the only marked option is a stored setting.
    EXPECT_TRUE(ListDir(OutBox()).empty());
}

} // namespace
