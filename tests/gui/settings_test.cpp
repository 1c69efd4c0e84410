// The settings dialog on a real display: every page's load from an empty
// and from a full settings file, the enable rules, every refusal with its
// text (and the files it leaves alone), what OK leaves in the settings
// file, the mail-server ini, passwords and users files and both mail
// clients' settings, the re-provisioning of the main identity, the relay of
// the automatic-transfer controls, the PPP entry list, and setup mode.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <wx/bookctrl.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/radiobox.h>
#include <wx/radiobut.h>
#include <wx/textctrl.h>

#include "common/Init.h"
#include "common/Provider.h"
#include "common/Registry.h"
#include "common/RegistryBase.h"
#include "dialogs/cconnectionpage.h"
#include "dialogs/cemailpage.h"
#include "dialogs/cgatewaypage.h"
#include "dialogs/cmiscpage.h"
#include "dialogs/serversettingssheet.h"
#include "localmail/MailClientInit.h"
#include "tests/gui/DialogTestTools.h"

namespace {

// The pointer is kept only so that the registration runs during static initialisation, before any
// test starts; gtest takes ownership of the environment object and tears it down after the last
// test.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DialogTestEnvironment);

// The enumerators follow the tab order that the load test checks. The interval test passes kMisc
// straight to SetSelection as a book index, so kGateway must stay 0 and the order must stay as it
// is.
enum Page { kGateway, kConnection, kEmail, kMisc };

// Every key is given a value that differs from what an empty file loads, so each row of the load
// table can tell the two apart. The OK test expects the stored file to be this text, with the same
// key order and only the edited keys changed, so adding or reordering lines here changes that
// expectation too.
const char kFullSettings[] = "[Gateway]\n"
                             "realname=Anna Berg\n"
                             "username=anna\n"
                             "password=secret1\n"
                             "gateway=gw.example.net\n"
                             "xport=2323\n"
                             "connection_timeout=45\n"
                             "xfer_timeout=90\n"
                             "[Connection]\n"
                             "username=ispuser\n"
                             "password=isppass\n"
                             "connection=sailmail\n"
                             "type=2\n"
                             "attempts=3\n"
                             "secs=20\n"
                             "useifopen=1\n"
                             "leaveopen=1\n"
                             "dialoveride=1\n"
                             "phonenum=0088161234\n"
                             "comtimeout=15\n"
                             "[Mail]\n"
                             "mailapp=/usr/bin/mutt\n"
                             "concurrency=1\n"
                             "poplog=1\n"
                             "smtplog=1\n"
                             "runapptype=4\n"
                             "toolbarmailapp=0\n"
                             "hidewhendone=1\n"
                             "pop3port=1110\n"
                             "smtpport=2525\n"
                             "transwrite=1\n"
                             "transread=1\n"
                             "transsilent=1\n"
                             "blockrestart=0\n"
                             "autorestart=0\n"
                             "readpipe=3\n"
                             "writepipe=4\n"
                             "[Sat]\n"
                             "MailRelayAddr=192.168.1.0\n"
                             "relayflag=1\n"
                             "domain=sea.example\n"
                             "[Tracking]\n"
                             "AutomaticUpdates=1\n"
                             "UpdateInterval=90\n"
                             "FleetName=fleet\n"
                             "RunTrack=2\n";

// The reserved account has an empty password, and the other two entries are the stored identity
// and one more user. When the identity is renamed, the tests expect its line to be dropped and the
// new name appended at the end, with every other line kept in place.
const char kPasswords[] = "[Passwords]\nPostmaster=\nanna=secret1\nbert=bertpw\n";
// Count matches the three lines. A rename takes the identity's line out, moves the later lines up
// and appends the new name last, so Count stays 3.
const char kUsers[] = "[User]\nCount=3\nUser0=Postmaster\nUser1=anna\nUser2=bert\n";

// A control of a page, by id.
wxWindow* Control(wxWindow* page, int id) {
    // A null page gives a null control as well. EXPECT_NE records a failure that carries the id
    // but lets the test go on, and callers such as Set check for null before using the control.
    wxWindow* control = page ? page->FindWindow(id) : nullptr;
    EXPECT_NE(control, nullptr) << id;
    return control;
}

// What a control shows: a text, "1"/"0" for a checkbox or radio button, the
// selection index for a choice or radio box.
std::string Shown(wxWindow* page, int id) {
    // The casts are tried from the most specific reading to the least. The combo box is tried
    // before wxChoice, so it is read by its text whatever it derives from, and "?" can never equal
    // an expected value, so a control of an unexpected class shows up as a mismatch.
    wxWindow* c = Control(page, id);
    if (auto* text = wxDynamicCast(c, wxTextCtrl))
        return ToBytes(text->GetValue());
    if (auto* combo = wxDynamicCast(c, wxComboBox))
        return ToBytes(combo->GetValue());
    if (auto* check = wxDynamicCast(c, wxCheckBox))
        return check->GetValue() ? "1" : "0";
    if (auto* radio = wxDynamicCast(c, wxRadioButton))
        return radio->GetValue() ? "1" : "0";
    if (auto* choice = wxDynamicCast(c, wxChoice))
        return std::to_string(choice->GetSelection());
    if (auto* box = wxDynamicCast(c, wxRadioBox))
        return std::to_string(box->GetSelection());
    return "?";
}

// What the user does to a control: the value, then the event the toolkit
// raises for a user's change, travelling up from the control.
void Set(wxWindow* page, int id, const std::string& value) {
    // A null control has already been reported by Control, so Set simply returns.
    wxWindow* c = Control(page, id);
    if (!c)
        return;
    // wxTextCtrl::SetValue raises wxEVT_TEXT by itself, unlike ChangeValue, so the page's text
    // handlers run inside this call and no event needs to be built.
    if (auto* text = wxDynamicCast(c, wxTextCtrl)) {
        text->SetValue(FromBytes(value));
        return;
    }
    // The combo box's SetValue also raises its own text event. That event is the user's edit that
    // the interval test sees relayed.
    if (auto* combo = wxDynamicCast(c, wxComboBox)) {
        combo->SetValue(FromBytes(value));
        return;
    }
    // Changing a checkbox, radio button, choice or radio box from code raises no event, so a
    // command event is built by hand. It carries the id and source the toolkit would give it, so
    // the handlers that the pages bind by id receive it.
    wxCommandEvent event;
    event.SetId(id);
    event.SetEventObject(c);
    // The value must be a decimal number for these controls, because std::stoi throws on anything
    // else. For a checkbox "0" clears it and any other number checks it.
    const int number = std::stoi(value);
    if (auto* check = wxDynamicCast(c, wxCheckBox)) {
        check->SetValue(number != 0);
        event.SetEventType(wxEVT_CHECKBOX);
    } else if (auto* radio = wxDynamicCast(c, wxRadioButton)) {
        // A radio button can only be selected from code, so any value selects it and its group
        // partner is cleared by the toolkit. The tests pass "1" to say which button the user
        // picked.
        radio->SetValue(true);
        event.SetEventType(wxEVT_RADIOBUTTON);
    } else if (auto* choice = wxDynamicCast(c, wxChoice)) {
        choice->SetSelection(number);
        event.SetEventType(wxEVT_CHOICE);
    } else if (auto* box = wxDynamicCast(c, wxRadioBox)) {
        box->SetSelection(number);
        event.SetEventType(wxEVT_RADIOBOX);
    }
    // Handlers that read the event rather than the control still see the new state, since
    // IsChecked and GetSelection on a command event both answer from this integer.
    event.SetInt(number);
    // ProcessWindowEvent runs the control's own handlers first, and because command events
    // propagate, it then passes the event up to the page and the sheet. Enable rules bound at any
    // of those levels therefore run, and the two rounds of Settle afterwards let anything they
    // queued finish before the caller checks the result.
    c->ProcessWindowEvent(event);
    Settle(2);
}

// In setup mode the sheet returns null for the E-Mail Settings and Miscellaneous pages, so an edit
// aimed at them only produces Control's failure.
wxWindow* PageOf(CServerSettingsSheet& d, Page page) {
    switch (page) {
    case kGateway:
        return d.GetGatewayPage();
    case kConnection:
        return d.GetConnectionPage();
    case kEmail:
        return d.GetEmailPage();
    case kMisc:
        return d.GetMiscPage();
    }
    // Only reached for a value outside the enum. The null it returns is then reported by Control.
    return nullptr;
}

// One user action. Apply plays a list of these in order, so an edit that enables a field, or that
// picks the relay mode, must come before the edits it governs.
struct Edit {
    Page page;
    int id;
    std::string value;
};

// The application seam, recording what the automatic-transfer timer is
// armed with at each re-arming: the settings as they are on disk then
// ("AutomaticUpdates/UpdateInterval").
class SettingsTestServices : public DialogTestServices {
public:
    // The base seam is called first, so whatever it records stays as it was. The settings are then
    // read fresh from disk, which means the entry shows what the pages had stored by the time the
    // timer was re-armed, not what the fields show. With no file the defaults give "0/60".
    void ReLaunchAutomaticUpdateThread() override {
        DialogTestServices::ReLaunchAutomaticUpdateThread();
        CRegistryBase settings;
        armedWith.push_back(settings.ovGetProfileString("Tracking", "AutomaticUpdates", "0") + "/" +
                            settings.ovGetProfileString("Tracking", "UpdateInterval", "60"));
    }
    // One "enabled/interval" string per re-arm, in order. For example, after the Miscellaneous
    // page stores an interval of 30 with automatic updates on, the entry is "1/30".
    std::vector<std::string> armedWith;
};

// The fixture reinstalls the spool, the mail clients' settings and the PPP folder before each
// test. Tests that run several cases call InstallFiles again, or rewrite the files they touch,
// because an accepted OK changes them.
class SettingsDialogTest : public ::testing::Test {
protected:
    // SetUp runs once per TEST_F, not once per case inside a test's loop.
    void SetUp() override { InstallFiles(); }

    // No settings file; the installed spool with its user files and the
    // mail clients' settings; one PPP entry.
    void InstallFiles() {
        ::unlink(CRegistryBase::LocalFilePath().c_str());
        // The installed spool files are copied from the source tree, so the expected Orvel.Ini and
        // scribe.ini contents can be built from the same bytes.
        const std::string dist = std::string(ORVEL_SOURCE_DIR) + "/dist/spool/";
        for (const char* name : {"Orvel.Ini", "scribe.ini", "alias.ini", "mlist.ini"})
            ASSERT_TRUE(WriteFileBytes(app.spoolDir + name, ReadFileBytes(dist + name))) << name;
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "passwd.ini", kPasswords));
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "users.ini", kUsers));
        // The Thunderbird profile is copied from a fixture, and the OK test derives its expected
        // prefs.js by editing that same fixture.
        const std::string profile = app.appDir + "thunderbird/profile.Pelmo/";
        MakeDirs(profile);
        ASSERT_TRUE(WriteFileBytes(profile + "prefs.js",
                                   ReadFileBytes(std::string(ORVEL_SOURCE_DIR) +
                                                 "/tests/fixtures/clients/thunderbird/profile.Pelmo/prefs.js")));
        // One PPP entry whose name equals the full settings' connection key. That is why the full
        // load selects entry 1 and the empty load selects entry 0, the fixed "Network Connection".
        MakeDirs(Peers());
        ASSERT_TRUE(WriteFileBytes(Peers() + "sailmail", "provider file\n"));
    }

    std::string Peers() const { return app.spoolDir + "ppp/peers/"; }
    // The path depends only on the settings store and not on the services object, so it can be
    // static.
    static std::string SettingsFile() { return CRegistryBase::LocalFilePath(); }
    std::string PrefsJs() const { return app.appDir + "thunderbird/profile.Pelmo/prefs.js"; }

    // Every file the dialog may write, with its bytes.
    std::map<std::string, std::string> Snapshot() const {
        // The map is keyed by path and compared whole, so any changed byte in any of these six
        // files fails an equality check. "<missing>" keeps an absent file distinct from an empty
        // one.
        std::map<std::string, std::string> files;
        for (const std::string& path : {SettingsFile(), app.spoolDir + "Orvel.Ini", app.spoolDir + "passwd.ini",
                                        app.spoolDir + "users.ini", app.spoolDir + "scribe.ini", PrefsJs()})
            files[path] = FileExists(path) ? ReadFileBytes(path) : "<missing>";
        return files;
    }

    // Builds the dialog as the main window does and runs script in its
    // modal loop; returns ShowModal's result.
    int Run(const std::function<void(CServerSettingsSheet&)>& script, bool setup = false) {
        // The sheet lives on the stack and is destroyed when Run returns. Its parent is null, and
        // the setup test checks for that. Tests whose script leaves the dialog open expect the
        // modal result wxID_CANCEL.
        CServerSettingsSheet sheet(nullptr, 10046, "Settings", wxDefaultPosition, wxSize(500, 300),
                                   wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
        // The mode is set before the modal loop, so the script already sees setup mode's two
        // pages.
        sheet.SetBSetup(setup);
        return RunModal<CServerSettingsSheet>(sheet, script);
    }

    // The edits are applied one after another through the same user path as Set, so each enable
    // rule has run before the next edit.
    void Apply(CServerSettingsSheet& d, const std::vector<Edit>& edits) {
        for (const Edit& e : edits)
            Set(PageOf(d, e.page), e.id, e.value);
    }

    // Every box the seam recorded must carry the caption "Message". Only the texts are returned,
    // in the order they were shown, so one expected vector checks both how many boxes there were
    // and what each said.
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& [caption, text] : app.boxes) {
            EXPECT_EQ(caption, "Message");
            texts.push_back(text);
        }
        return texts;
    }

    // The seam lives as long as the fixture, so tests that loop over cases clear boxes and
    // armedWith themselves.
    SettingsTestServices app;
};

// The expected shown value after an empty load and after the full load, in Shown's format: text,
// "1"/"0", or a selection index.
struct LoadRow {
    Page page;
    int id;
    std::string empty;
    std::string full;
};

// The settings file is removed before each pass, so the empty pass starts without a file and the
// full pass starts from kFullSettings alone.
TEST_F(SettingsDialogTest, EveryPageLoadsFromAnEmptyAndFromAFullSettingsFile) {
    // With no gateway stored, the host field shows this label under the default domain. The empty
    // pass expects exactly this value to be written into the settings file while the dialog loads.
    const std::string derivedHost = std::string(kDefaultGatewayHostLabel) + ".orvelmail.example";
    // The E-Mail client row shows that selections are not stored as-is: runapptype=4 with
    // toolbarmailapp=0 loads as selection 2, and the OK test shows that selection 3 stores
    // runapptype=4 with toolbarmailapp=1. The relay rows show that relayflag=1 selects relay by
    // domain.
    const LoadRow rows[] = {
        {kGateway, ID_GATEWAY_REALNAME, "", "Anna Berg"},
        {kGateway, ID_GATEWAY_USERNAME, "", "anna"},
        {kGateway, ID_GATEWAY_PASSWORD, "", "secret1"},
        {kGateway, ID_GATEWAY_HOST, derivedHost, "gw.example.net"},
        {kGateway, ID_GATEWAY_PORT, "23", "2323"},
        {kGateway, ID_GATEWAY_CONNECT_TIMEOUT, "60", "45"},
        {kGateway, ID_GATEWAY_SEND_TIMEOUT, "60", "90"},
        {kConnection, ID_CONNECTION_USERNAME, "", "ispuser"},
        {kConnection, ID_CONNECTION_PASSWORD, "", "isppass"},
        {kConnection, ID_CONNECTION_DIAL, "0", "1"},
        {kConnection, ID_CONNECTION_PHONENUM, "#777", "0088161234"},
        {kConnection, ID_CONNECTION_DUN, "0", "1"},
        {kConnection, ID_CONNECTION_TYPE, "0", "2"},
        {kConnection, ID_CONNECTION_LEAVEOPEN, "0", "1"},
        {kConnection, ID_CONNECTION_USEIFOPEN, "0", "1"},
        {kConnection, ID_CONNECTION_ATTEMPTS, "1", "3"},
        {kConnection, ID_CONNECTION_WAIT, "30", "20"},
        {kEmail, ID_EMAIL_CONCURRENT, "0", "1"},
        {kEmail, ID_EMAIL_HIDE, "0", "1"},
        {kEmail, ID_EMAIL_TRANSPARENT, "0", "1"},
        {kEmail, ID_EMAIL_SEND_ONLY_WHEN_CHECKING, "1", "0"},
        {kEmail, ID_EMAIL_SILENT, "0", "1"},
        {kEmail, ID_EMAIL_RUN_AFTER_DOWNLOAD, "0", "1"},
        {kEmail, ID_EMAIL_CLIENT, "3", "2"},
        {kEmail, ID_EMAIL_APP_PATH, "", "/usr/bin/mutt"},
        {kEmail, ID_EMAIL_POP3_PORT, "1100", "1110"},
        {kEmail, ID_EMAIL_POP_LOG, "0", "1"},
        {kEmail, ID_EMAIL_SMTP_PORT, "2500", "2525"},
        {kEmail, ID_EMAIL_SMTP_LOG, "0", "1"},
        {kMisc, ID_MISC_AUTORESTART, "1", "0"},
        {kMisc, ID_MISC_AUTOMATIC_TRANSFERS, "0", "1"},
        {kMisc, ID_MISC_INTERVAL, "60", "90"},
        {kMisc, ID_MISC_RELAY_BY_ADDRESS, "1", "0"},
        {kMisc, ID_MISC_ADDRESS, "0.0.0.0", "192.168.1.0"},
        {kMisc, ID_MISC_RELAY_BY_DOMAIN, "0", "1"},
        {kMisc, ID_MISC_DOMAIN, "orvelmail.example", "sea.example"},
    };
    // Enabled controls after each load.
    const struct {
        // Whether each control is enabled right after loading. An empty load selects "Network
        // Connection", which disables the connection parameters, while the full load's PPP entry
        // enables them.
        Page page;
        int id;
        bool empty;
        bool full;
    } enabled[] = {
        {kConnection, ID_CONNECTION_USERNAME, false, true},  {kConnection, ID_CONNECTION_PASSWORD, false, true},
        {kConnection, ID_CONNECTION_DIAL, false, true},      {kConnection, ID_CONNECTION_PHONENUM, false, true},
        {kConnection, ID_CONNECTION_LEAVEOPEN, false, true}, {kConnection, ID_CONNECTION_USEIFOPEN, false, true},
        {kConnection, ID_CONNECTION_ATTEMPTS, false, true},  {kConnection, ID_CONNECTION_WAIT, false, true},
        {kConnection, ID_CONNECTION_DUN, true, true},        {kConnection, ID_CONNECTION_TYPE, true, true},
        {kEmail, ID_EMAIL_SEND_ONLY_WHEN_CHECKING, false, true}, {kEmail, ID_EMAIL_SILENT, false, true},
        {kEmail, ID_EMAIL_RUN_AFTER_DOWNLOAD, true, false},  {kEmail, ID_EMAIL_CLIENT, true, true},
        {kEmail, ID_EMAIL_APP_PATH, false, false},           {kEmail, ID_EMAIL_BROWSE, false, false},
        {kMisc, ID_MISC_INTERVAL_LABEL, false, true},        {kMisc, ID_MISC_INTERVAL, false, true},
        {kMisc, ID_MISC_ADDRESS, true, false},               {kMisc, ID_MISC_DOMAIN, false, true},
    };
    for (const bool full : {false, true}) {
        SCOPED_TRACE(full ? "full settings" : "empty settings");
        ::unlink(SettingsFile().c_str());
        // Written here, after the removal, so that the full pass's file holds only kFullSettings
        // and nothing the empty pass derived.
        if (full) {
            ASSERT_TRUE(WriteFileBytes(SettingsFile(), kFullSettings));
        }
        // Taken before the dialog exists, so that a comparison with the snapshot taken during
        // loading shows whether loading wrote anything.
        const auto before = Snapshot();
        std::map<std::string, std::string> loaded;
        Run([&](CServerSettingsSheet& d) {
            // Taken inside the modal loop after the pages have loaded, so it shows what loading
            // alone wrote, before any edit or OK.
            loaded = Snapshot();
            // An ASSERT inside the script leaves only the script, not the test, so the checks
            // after Run still run.
            ASSERT_EQ(d.GetBookCtrl()->GetPageCount(), 4u);
            const char* tabs[] = {"Gateway", "Connection", "E-Mail Settings", "Miscellaneous"};
            for (size_t i = 0; i < 4; ++i)
                EXPECT_EQ(d.GetBookCtrl()->GetPageText(i), tabs[i]);
            // Index 0, the Gateway tab, is the one selected when the dialog opens.
            EXPECT_EQ(d.GetBookCtrl()->GetSelection(), 0);
            for (const LoadRow& row : rows)
                EXPECT_EQ(Shown(PageOf(d, row.page), row.id), full ? row.full : row.empty) << row.id;
            for (const auto& row : enabled)
                EXPECT_EQ(Control(PageOf(d, row.page), row.id)->IsEnabled(), full ? row.full : row.empty) << row.id;
            // Passwords are masked on both pages.
            for (Page page : {kGateway, kConnection})
                EXPECT_TRUE(Control(PageOf(d, page), 10055)->HasFlag(wxTE_PASSWORD)) << page;
            // One screenshot per tab, each taken after switching the book to that tab, and only
            // for the full pass.
            if (full) {
                const char* names[] = {"settings-gateway", "settings-connection", "settings-email", "settings-misc"};
                for (size_t i = 0; i < 4; ++i) {
                    d.GetBookCtrl()->SetSelection(i);
                    SaveScreenshot(d, names[i]);
                }
            }
        });
        // Cancel stores nothing. Loading a full file wrote nothing either;
        // an empty one gains only the settings store's derived defaults.
        EXPECT_EQ(Snapshot(), loaded);
        // The full file already holds every key, so loading adds nothing and the bytes match the
        // snapshot from before the dialog.
        if (full) {
            EXPECT_EQ(loaded, before);
        } else {
            // Only the derived domain and gateway are added, with [Sat] written before [Gateway].
            EXPECT_EQ(loaded.at(SettingsFile()),
                      "[Sat]\ndomain=orvelmail.example\n[Gateway]\ngateway=" + derivedHost + "\n");
        }
        // Neither load may show a message box.
        EXPECT_TRUE(app.boxes.empty());
    }
}

// Each case sets the entry, then the type, then the dial override, and checks the rules after the
// last change. Entry 0 disables everything whatever the type. Types 9 and 23 disable the account
// fields but keep the parameters. Only type 8 with the override checked enables the phone number.
TEST_F(SettingsDialogTest, ConnectionEnableRulesFollowTheEntryTypeAndDialOverride) {
    const struct {
        int dun;
        int type;
        int dial;
        bool account; // user name, password, dial override
        bool phone;
        bool parameters;
    } cases[] = {
        {0, 0, 1, false, false, false}, {0, 5, 1, false, false, false}, {1, 0, 0, true, false, true},
        {1, 8, 0, true, false, true},   {1, 8, 1, true, true, true},    {1, 9, 1, false, false, true},
        {1, 23, 0, false, false, true},
    };
    Run([&](CServerSettingsSheet& d) {
        wxWindow* page = d.GetConnectionPage();
        for (const auto& c : cases) {
            Set(page, ID_CONNECTION_DUN, std::to_string(c.dun));
            Set(page, ID_CONNECTION_TYPE, std::to_string(c.type));
            Set(page, ID_CONNECTION_DIAL, std::to_string(c.dial));
            // The trace reads entry/type/override, for example "1/8/1", so a failing case can be
            // found in the table.
            const std::string trace = std::to_string(c.dun) + "/" + std::to_string(c.type) + "/" +
                                      std::to_string(c.dial);
            for (int id : {ID_CONNECTION_USERNAME, ID_CONNECTION_PASSWORD, ID_CONNECTION_DIAL})
                EXPECT_EQ(Control(page, id)->IsEnabled(), c.account) << trace << " " << id;
            EXPECT_EQ(Control(page, ID_CONNECTION_PHONENUM)->IsEnabled(), c.phone) << trace;
            for (int id : {ID_CONNECTION_LEAVEOPEN, ID_CONNECTION_USEIFOPEN, ID_CONNECTION_ATTEMPTS,
                           ID_CONNECTION_WAIT})
                EXPECT_EQ(Control(page, id)->IsEnabled(), c.parameters) << trace << " " << id;
        }
    });
}

// The script starts from an empty load, so the transparent box, the concurrency box and automatic
// transfers all begin cleared.
TEST_F(SettingsDialogTest, EmailAndMiscEnableRulesAndTheConcurrencyWarning) {
    Run([&](CServerSettingsSheet& d) {
        wxWindow* email = d.GetEmailPage();
        Set(email, ID_EMAIL_TRANSPARENT, "1");
        EXPECT_TRUE(Control(email, ID_EMAIL_SEND_ONLY_WHEN_CHECKING)->IsEnabled());
        EXPECT_TRUE(Control(email, ID_EMAIL_SILENT)->IsEnabled());
        EXPECT_FALSE(Control(email, ID_EMAIL_RUN_AFTER_DOWNLOAD)->IsEnabled());
        Set(email, ID_EMAIL_TRANSPARENT, "0");
        EXPECT_FALSE(Control(email, ID_EMAIL_SILENT)->IsEnabled());
        EXPECT_TRUE(Control(email, ID_EMAIL_RUN_AFTER_DOWNLOAD)->IsEnabled());
        // Only client 1 enables the application path and its browse button. Selections 0, 2 and 3
        // disable both.
        for (int client = 0; client < 4; ++client) {
            Set(email, ID_EMAIL_CLIENT, std::to_string(client));
            EXPECT_EQ(Control(email, ID_EMAIL_APP_PATH)->IsEnabled(), client == 1) << client;
            EXPECT_EQ(Control(email, ID_EMAIL_BROWSE)->IsEnabled(), client == 1) << client;
        }
        // The warning comes each time the box becomes checked, never when
        // it is cleared, and the box stays checked.
        for (const char* value : {"1", "0", "1"})
            Set(email, ID_EMAIL_CONCURRENT, value);
        EXPECT_EQ(Shown(email, ID_EMAIL_CONCURRENT), "1");
        const std::string warning = "Please confirm that your device supports duplex operation before enabling "
                                    "this feature.\r\n\r\nPactor/Drifa users should not enable this feature. "
                                    "Pactor is a SIMPLEX only protocol.";
        EXPECT_EQ(BoxTexts(), (std::vector<std::string>{warning, warning}));

        wxWindow* misc = d.GetMiscPage();
        // The two relay radio buttons are exclusive: by domain enables only the domain field, and
        // by address enables only the address field.
        Set(misc, ID_MISC_RELAY_BY_DOMAIN, "1");
        EXPECT_FALSE(Control(misc, ID_MISC_ADDRESS)->IsEnabled());
        EXPECT_TRUE(Control(misc, ID_MISC_DOMAIN)->IsEnabled());
        Set(misc, ID_MISC_RELAY_BY_ADDRESS, "1");
        EXPECT_TRUE(Control(misc, ID_MISC_ADDRESS)->IsEnabled());
        EXPECT_FALSE(Control(misc, ID_MISC_DOMAIN)->IsEnabled());
        // The interval is typed while automatic transfers are still off. The last check shows that
        // turning transfers off disables the field but keeps its text.
        Set(misc, ID_MISC_INTERVAL, "45");
        Set(misc, ID_MISC_AUTOMATIC_TRANSFERS, "1");
        EXPECT_TRUE(Control(misc, ID_MISC_INTERVAL)->IsEnabled());
        EXPECT_TRUE(Control(misc, ID_MISC_INTERVAL_LABEL)->IsEnabled());
        Set(misc, ID_MISC_AUTOMATIC_TRANSFERS, "0");
        EXPECT_FALSE(Control(misc, ID_MISC_INTERVAL)->IsEnabled());
        EXPECT_FALSE(Control(misc, ID_MISC_INTERVAL_LABEL)->IsEnabled());
        EXPECT_EQ(Shown(misc, ID_MISC_INTERVAL), "45");
    });
}

// The sheet re-sends each text edit of the interval to the Miscellaneous page as a marked copy.
// This test counts both the original edit and the copy, and checks that nothing loops.
TEST_F(SettingsDialogTest, TypingIntoTheIntervalRelaysEachEditOnceAndLoadingRaisesNothing) {
    Run([&](CServerSettingsSheet& d) {
        wxWindow* misc = d.GetMiscPage();
        // The mark is read with GetExtraLong: 0 on the edit the toolkit raises and 1 on the
        // sheet's copy, going by the expectations below.
        std::vector<long> marks; // relay mark of each text event the page saw
        // Skip lets the page's own handlers still run after this one has recorded the mark.
        misc->Bind(wxEVT_TEXT, [&marks](wxCommandEvent& e) {
            marks.push_back(e.GetExtraLong());
            e.Skip();
        }, ID_MISC_INTERVAL);
        // The book index comes from the enum, which works only because kMisc equals the tab's
        // position, 3.
        d.GetBookCtrl()->SetSelection(kMisc);
        // Switching tabs must not raise a text event for the loaded interval.
        Settle();
        // Showing the loaded values raised no change event.
        EXPECT_TRUE(marks.empty());

        // Transfers are turned on first, so the combo box is enabled and can take focus and
        // typing.
        Set(misc, ID_MISC_AUTOMATIC_TRANSFERS, "1");
        auto* combo = wxDynamicCast(Control(misc, ID_MISC_INTERVAL), wxComboBox);
        ASSERT_NE(combo, nullptr);
        combo->SetFocus();
        // The insertion point is placed at the end, so WriteText appends: the loaded "60" becomes
        // "600" and then "6005".
        combo->SetInsertionPointEnd();
        for (const char* key : {"0", "5"}) {
            const size_t before = marks.size();
            combo->WriteText(key);
            // Once the user's event and the dialog's marked copy are
            // handled, the relay is over: more rounds add nothing.
            Settle(5);
            // Exactly two events per key: the user's edit with mark 0, then the sheet's copy with
            // mark 1. The ASSERT stops the script if the count is off, so the index reads below
            // stay in range.
            ASSERT_EQ(marks.size(), before + 2) << key;
            EXPECT_EQ(marks[before], 0);
            EXPECT_EQ(marks[before + 1], 1);
            // Ten more rounds with no new event show that the copy was not relayed again.
            Settle(10);
            EXPECT_EQ(marks.size(), before + 2) << key;
        }
        EXPECT_EQ(combo->GetValue(), "6005");
        // The page's own view of the interval follows the text typed into the combo box.
        EXPECT_EQ(d.GetMiscPage()->GetTrackingInterval(), "6005");
        EXPECT_TRUE(combo->IsEnabled());
    });
}

// One way to make OK refuse, with the one box text expected for it.
struct RefusalCase {
    const char* name;
    std::vector<Edit> edits;
    std::string message;
};

// Every case starts from kFullSettings and changes as little as it can. The order of some cases
// shows which check wins: real name before lengths, password length before name length, address
// before interval.
TEST_F(SettingsDialogTest, EveryRefusalSaysWhyAndLeavesEveryFileAsItWas) {
    // The identity rule's text, shared by every name case that breaks it.
    const std::string identity = "A user name cannot begin with \".\" and cannot hold blanks, \"+\", \"/\", \"\\\", "
                                 "\"..\" or control characters.";
    const std::string port = "The gateway TCP/IP port must be a whole number from 1 to 65535.";
    const std::vector<RefusalCase> cases = {
        {"no real name", {{kGateway, ID_GATEWAY_REALNAME, ""}}, "Please enter a value for Real Name."},
        {"real name before lengths",
         {{kGateway, ID_GATEWAY_REALNAME, ""}, {kGateway, ID_GATEWAY_PASSWORD, "123"}},
         "Please enter a value for Real Name."},
        {"short password before short name",
         {{kGateway, ID_GATEWAY_USERNAME, "bo"}, {kGateway, ID_GATEWAY_PASSWORD, "12345"}},
         "Password must be 6 characters or longer."},
        {"short name", {{kGateway, ID_GATEWAY_USERNAME, "bo@x.example"}}, "Username must be 3 characters or longer."},
        {"blank at the end of the password", {{kGateway, ID_GATEWAY_PASSWORD, "secret1 "}},
         "A password cannot begin or end with a blank (space or tab)."},
        {"password of blanks", {{kGateway, ID_GATEWAY_PASSWORD, "      "}},
         "A password cannot begin or end with a blank (space or tab)."},
        {"password too long", {{kGateway, ID_GATEWAY_PASSWORD, std::string(256, 'p')}},
         "Password must be 255 characters or shorter."},
        {"name too long", {{kGateway, ID_GATEWAY_USERNAME, std::string(64, 'a') + "@sea.example"}},
         "Username must be 63 characters or shorter."},
        {"reserved name", {{kGateway, ID_GATEWAY_USERNAME, "POSTMASTER@sea.example"}},
         "\"POSTMASTER\" is reserved for the mail server. Choose another user name."},
        {"two dots in name", {{kGateway, ID_GATEWAY_USERNAME, "a..b"}}, identity},
        {"blank in name", {{kGateway, ID_GATEWAY_USERNAME, "an na"}}, identity},
        {"plus in name", {{kGateway, ID_GATEWAY_USERNAME, "anna+crew"}}, identity},
        {"slash in name", {{kGateway, ID_GATEWAY_USERNAME, "../anna"}}, identity},
        {"leading dot", {{kGateway, ID_GATEWAY_USERNAME, ".anna"}}, identity},
        {"control character", {{kGateway, ID_GATEWAY_USERNAME, "an\tna"}}, identity},
        {"another primary user", {{kGateway, ID_GATEWAY_USERNAME, "Bert"}},
         "The user name Bert belongs to another primary user."},
        {"port zero", {{kGateway, ID_GATEWAY_PORT, "0"}}, port},
        {"port too high", {{kGateway, ID_GATEWAY_PORT, "65536"}}, port},
        {"port with letters", {{kGateway, ID_GATEWAY_PORT, "23x"}}, port},
        {"port empty", {{kGateway, ID_GATEWAY_PORT, ""}}, port},
        {"connection timeout", {{kGateway, ID_GATEWAY_CONNECT_TIMEOUT, "0"}},
         "The connection timeout must be a whole number from 1 to 86400."},
        {"send timeout", {{kGateway, ID_GATEWAY_SEND_TIMEOUT, "abc"}},
         "The send/receive timeout must be a whole number from 1 to 86400."},
        {"attempts", {{kConnection, ID_CONNECTION_ATTEMPTS, "0"}},
         "The number of connection attempts must be a whole number from 1 to 1000."},
        {"wait", {{kConnection, ID_CONNECTION_WAIT, "-1"}},
         "The wait between connections must be a whole number from 0 to 86400."},
        {"pop3 port", {{kEmail, ID_EMAIL_POP3_PORT, "0"}}, "The POP3 port must be a whole number from 1 to 65535."},
        {"smtp port", {{kEmail, ID_EMAIL_SMTP_PORT, "70000"}},
         "The SMTP port must be a whole number from 1 to 65535."},
        {"three parts", {{kMisc, ID_MISC_RELAY_BY_ADDRESS, "1"}, {kMisc, ID_MISC_ADDRESS, "192.168.1"}},
         "Invalid IP address"},
        {"trailing blank", {{kMisc, ID_MISC_RELAY_BY_ADDRESS, "1"}, {kMisc, ID_MISC_ADDRESS, "192.168.1.0 "}},
         "Invalid IP address"},
        {"signed part", {{kMisc, ID_MISC_RELAY_BY_ADDRESS, "1"}, {kMisc, ID_MISC_ADDRESS, "+192.168.1.0"}},
         "Invalid IP address"},
        {"empty part", {{kMisc, ID_MISC_RELAY_BY_ADDRESS, "1"}, {kMisc, ID_MISC_ADDRESS, "192..1.0"}},
         "Invalid IP address"},
        {"part above 255", {{kMisc, ID_MISC_RELAY_BY_ADDRESS, "1"}, {kMisc, ID_MISC_ADDRESS, "192.168.1.256"}},
         "Invalid IP address"},
        {"address before interval",
         {{kMisc, ID_MISC_RELAY_BY_ADDRESS, "1"}, {kMisc, ID_MISC_ADDRESS, "x"}, {kMisc, ID_MISC_INTERVAL, "0"}},
         "Invalid IP address"},
        {"interval zero", {{kMisc, ID_MISC_INTERVAL, "0"}}, "Invalid update interval"},
        {"interval signed zero", {{kMisc, ID_MISC_INTERVAL, "-00"}}, "Invalid update interval"},
        {"interval empty", {{kMisc, ID_MISC_INTERVAL, ""}}, "Invalid update interval"},
        {"interval sign alone", {{kMisc, ID_MISC_INTERVAL, "+"}}, "Invalid update interval"},
        {"interval negative", {{kMisc, ID_MISC_INTERVAL, "-5"}}, "Invalid update interval"},
        {"interval too long to arm", {{kMisc, ID_MISC_INTERVAL, "35792"}}, "Invalid update interval"},
        {"interval with blank", {{kMisc, ID_MISC_INTERVAL, "1 0"}}, "Invalid update interval"},
    };
    // Written once for all cases, because every refusal must leave the file as it was. If one case
    // wrote to it, the cases after it would start from different bytes.
    ASSERT_TRUE(WriteFileBytes(SettingsFile(), kFullSettings));
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case expects exactly its own single box.
        app.boxes.clear();
        std::map<std::string, std::string> before;
        const int rc = Run([&](CServerSettingsSheet& d) {
            // Taken after loading, so that loading's own writes are not counted against the
            // refusal.
            before = Snapshot();
            Apply(d, c.edits);
            // After a refusal the dialog must still be modal and every file unchanged. The modal
            // result is then wxID_CANCEL, because the script leaves the dialog open.
            Click(d, wxID_OK);
            Settle(3);
            EXPECT_TRUE(d.IsModal());
            EXPECT_EQ(Snapshot(), before);
        });
        // Cancel after the refusal keeps it that way.
        EXPECT_EQ(rc, wxID_CANCEL);
        EXPECT_EQ(Snapshot(), before);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.message});
        // A refused OK must not re-arm the automatic-transfer timer.
        EXPECT_EQ(app.timerRearms, 0);
    }
}

// Values at or just inside the limits, and values in disabled fields, go through OK without a box.
// Each case checks only the one stored key it names.
TEST_F(SettingsDialogTest, AcceptedEdgeValues) {
    const struct {
        const char* name;
        std::vector<Edit> edits;
        // The key is split at its single "/" into section and key.
        std::string key;   // "Section/key" in the settings file
        std::string value; // as stored
    } cases[] = {
        {"address with leading zeros", {{kMisc, ID_MISC_RELAY_BY_ADDRESS, "1"}, {kMisc, ID_MISC_ADDRESS, "010.0.0.0"}},
         "Sat/MailRelayAddr", "010.0.0.0"},
        {"by domain stores any address unchecked",
         {{kMisc, ID_MISC_RELAY_BY_DOMAIN, "1"}, {kMisc, ID_MISC_ADDRESS, "not an address"}}, "Sat/MailRelayAddr",
         "not an address"},
        {"interval with plus sign", {{kMisc, ID_MISC_INTERVAL, "+15"}}, "Tracking/UpdateInterval", "15"},
        {"longest interval", {{kMisc, ID_MISC_INTERVAL, "35791"}}, "Tracking/UpdateInterval", "35791"},
        {"interval unchecked when off",
         {{kMisc, ID_MISC_AUTOMATIC_TRANSFERS, "0"}, {kMisc, ID_MISC_INTERVAL, "12abc"}}, "Tracking/UpdateInterval",
         "12"},
        {"longest password", {{kGateway, ID_GATEWAY_PASSWORD, std::string(255, 'p')}}, "Gateway/password",
         std::string(255, 'p')},
        {"longest name", {{kGateway, ID_GATEWAY_USERNAME, std::string(63, 'a')}}, "Gateway/username",
         std::string(63, 'a')},
        {"one-letter name without password",
         {{kGateway, ID_GATEWAY_USERNAME, "c"}, {kGateway, ID_GATEWAY_PASSWORD, ""}}, "Gateway/username", "c"},
        {"wait of zero", {{kConnection, ID_CONNECTION_WAIT, "0"}}, "Connection/secs", "0"},
        {"disabled attempts keep their text",
         {{kConnection, ID_CONNECTION_ATTEMPTS, "7x"}, {kConnection, ID_CONNECTION_DUN, "0"}}, "Connection/attempts",
         "7"},
    };
    // The settings and passwords files are rewritten for every case, because an accepted OK can
    // rename the identity's entry and would otherwise change the next case's start.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(WriteFileBytes(SettingsFile(), kFullSettings));
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "passwd.ini", kPasswords));
        app.boxes.clear();
        const int rc = Run([&](CServerSettingsSheet& d) {
            Apply(d, c.edits);
            Click(d, wxID_OK);
        });
        EXPECT_EQ(rc, wxID_OK);
        EXPECT_TRUE(app.boxes.empty());
        CRegistryBase settings;
        const size_t slash = c.key.find('/');
        EXPECT_EQ(settings.ovGetProfileString(c.key.substr(0, slash), c.key.substr(slash + 1), "<none>"), c.value);
    }
}

// The full settings are edited on every page. OK must then leave exact bytes in the settings file,
// the mail-server ini, the passwords and users files, and both mail clients' settings, and it must
// re-arm the timer exactly once.
TEST_F(SettingsDialogTest, OkStoresEveryPageByteForByte) {
    ASSERT_TRUE(WriteFileBytes(SettingsFile(), kFullSettings));
    // The user name is typed with a domain and capitals and is stored as the lower-case part
    // before "@". Client selection 3 stores toolbarmailapp=1. Choosing relay by address stores
    // relayflag=0.
    const std::vector<Edit> edits = {
        {kGateway, ID_GATEWAY_REALNAME, "Carl Dahl"},
        {kGateway, ID_GATEWAY_USERNAME, "Carl@Sea.Example"},
        {kGateway, ID_GATEWAY_PASSWORD, "newpass1"},
        {kGateway, ID_GATEWAY_HOST, "127.0.0.1"},
        {kGateway, ID_GATEWAY_PORT, "2424"},
        {kGateway, ID_GATEWAY_CONNECT_TIMEOUT, "30"},
        {kGateway, ID_GATEWAY_SEND_TIMEOUT, "120"},
        {kConnection, ID_CONNECTION_TYPE, "9"},
        {kConnection, ID_CONNECTION_ATTEMPTS, "4"},
        {kConnection, ID_CONNECTION_WAIT, "15"},
        {kConnection, ID_CONNECTION_LEAVEOPEN, "0"},
        {kEmail, ID_EMAIL_TRANSPARENT, "0"},
        {kEmail, ID_EMAIL_CLIENT, "3"},
        {kEmail, ID_EMAIL_POP3_PORT, "1200"},
        {kEmail, ID_EMAIL_SMTP_PORT, "2600"},
        {kEmail, ID_EMAIL_POP_LOG, "0"},
        {kMisc, ID_MISC_AUTORESTART, "1"},
        {kMisc, ID_MISC_RELAY_BY_ADDRESS, "1"},
        {kMisc, ID_MISC_ADDRESS, "10.1.0.0"},
        {kMisc, ID_MISC_DOMAIN, "ship.example"},
        {kMisc, ID_MISC_INTERVAL, "30"},
    };
    const int rc = Run([&](CServerSettingsSheet& d) {
        Apply(d, edits);
        Click(d, wxID_OK);
    });
    ASSERT_EQ(rc, wxID_OK);
    EXPECT_TRUE(app.boxes.empty());
    EXPECT_EQ(app.timerRearms, 1);

    // Keys keep the input's order. The Connection account, phone and pipe keys were not edited and
    // stay as loaded.
    EXPECT_EQ(ReadFileBytes(SettingsFile()), "[Gateway]\n"
                                             "realname=Carl Dahl\n"
                                             "username=carl\n"
                                             "password=newpass1\n"
                                             "gateway=127.0.0.1\n"
                                             "xport=2424\n"
                                             "connection_timeout=30\n"
                                             "xfer_timeout=120\n"
                                             "[Connection]\n"
                                             "username=ispuser\n"
                                             "password=isppass\n"
                                             "connection=sailmail\n"
                                             "type=9\n"
                                             "attempts=4\n"
                                             "secs=15\n"
                                             "useifopen=1\n"
                                             "leaveopen=0\n"
                                             "dialoveride=1\n"
                                             "phonenum=0088161234\n"
                                             "comtimeout=15\n"
                                             "[Mail]\n"
                                             "mailapp=/usr/bin/mutt\n"
                                             "concurrency=1\n"
                                             "poplog=0\n"
                                             "smtplog=1\n"
                                             "runapptype=4\n"
                                             "toolbarmailapp=1\n"
                                             "hidewhendone=1\n"
                                             "pop3port=1200\n"
                                             "smtpport=2600\n"
                                             "transwrite=1\n"
                                             "transread=0\n"
                                             "transsilent=1\n"
                                             "blockrestart=0\n"
                                             "autorestart=1\n"
                                             "readpipe=3\n"
                                             "writepipe=4\n"
                                             "[Sat]\n"
                                             "MailRelayAddr=10.1.0.0\n"
                                             "relayflag=0\n"
                                             "domain=ship.example\n"
                                             "[Tracking]\n"
                                             "AutomaticUpdates=1\n"
                                             "UpdateInterval=30\n"
                                             "FleetName=fleet\n"
                                             "RunTrack=2\n");

    // The expected ini is the installed copy with four values replaced.
    std::string ini = ReadFileBytes(std::string(ORVEL_SOURCE_DIR) + "/dist/spool/Orvel.Ini");
    // The replace takes the first occurrence, so of the two Port lines the first one is replaced
    // from 1100 and the second from 2500. The ASSERT inside it leaves only the lambda.
    auto replace = [&ini](const std::string& from, const std::string& to) {
        const size_t at = ini.find(from);
        ASSERT_NE(at, std::string::npos) << from;
        ini.replace(at, from.size(), to);
    };
    replace("Domain0=orvelmail.example\n", "Domain0=ship.example\n");
    replace("Port=1100\n", "Port=1200\n");
    replace("RelayNetAddr=0.0.0.0\n", "RelayNetAddr=10.1.0.0\n");
    replace("Port=2500\n", "Port=2600\n");
    EXPECT_EQ(ReadFileBytes(app.spoolDir + "Orvel.Ini"), ini);

    // The old identity's entry is gone and the new name is appended last with the typed password.
    // The users file drops the old name, moves the later one up and keeps Count at 3.
    EXPECT_EQ(ReadFileBytes(app.spoolDir + "passwd.ini"), "[Passwords]\nPostmaster=\nbert=bertpw\ncarl=newpass1\n");
    EXPECT_EQ(ReadFileBytes(app.spoolDir + "users.ini"), "[User]\nCount=3\nUser0=Postmaster\nUser1=bert\nUser2=carl\n");

    const std::string scribe = ReadFileBytes(app.spoolDir + "scribe.ini");
    // The folder path is quoted the way the ini stores it, and it is used three times below.
    const std::string folders = "\"" + app.appDir + "iScribe/folders.mail2\"";
    // (The ini base keeps the file's opening comment, after the sections.)
    // (The E-Mail Settings page stores the servers' ports before the identity
    // is provisioned, so their keys come first.)
    EXPECT_EQ(scribe, "[Properties]\n"
                      "SmtpServer=\"127.0.0.1:2600\"\n"
                      "Pop3Server=\"127.0.0.1:1200\"\n"
                      "EmailAddr=\"carl@ship.example\"\n"
                      "ReplyToEmail=\"carl@ship.example\"\n"
                      "Pop3Name=\"carl\"\n"
                      "Pop3EPw=" +
                          CMailClientInit::EncodePop3Password("newpass1") +
                          "\n"
                          "SndHotFolder=\"" +
                          app.spoolDir +
                          "OutBox/\"\n"
                          "RecHotFolder=\"" +
                          app.spoolDir +
                          "carl\"\n"
                          "AccName=\"Orvel\"\n"
                          "UserName=\"Carl Dahl\"\n"
                          "Win32-Folders=" +
                          folders + "\nFolderMru.0=" + folders + "\nFolderMru.1=" + folders +
                          "\nPlugin.0=\"" + app.appDir + "iScribe/aspell-win32/scribe_spell.dll\"\nPlugin.1=\"" +
                          app.appDir +
                          "iScribe/iehtml-win32/scribe_html.dll\"\n"
                          "; i.Scribe settings, written by orvel at start-up.\n");

    // The expected prefs.js is the fixture with some values replaced.
    std::string prefs =
        ReadFileBytes(std::string(ORVEL_SOURCE_DIR) + "/tests/fixtures/clients/thunderbird/profile.Pelmo/prefs.js");
    // Replaces the text between `user_pref("name", ` and the next `);\n`, so a value is swapped
    // whole, quotes included. For example, `"mail.server.server2.port"` gets 1200.
    auto pref = [&prefs](const std::string& name, const std::string& value) {
        const std::string opening = "user_pref(\"" + name + "\", ";
        const size_t at = prefs.find(opening);
        ASSERT_NE(at, std::string::npos) << name;
        const size_t end = prefs.find(");\n", at);
        prefs.replace(at + opening.size(), end - at - opening.size(), value);
    };
    pref("mail.identity.id1.fullName", "\"Carl Dahl\"");
    // The identity is re-provisioned after the Miscellaneous page has
    // stored the new domain.
    pref("mail.identity.id1.reply_to", "\"carl@ship.example\"");
    pref("mail.identity.id1.useremail", "\"carl@ship.example\"");
    // Port and user name are changed for the POP3 server entry, and only the port for the SMTP
    // entry.
    pref("mail.server.server2.port", "1200");
    pref("mail.server.server2.userName", "\"carl\"");
    pref("mail.smtpserver.smtp1.port", "2600");
    EXPECT_EQ(ReadFileBytes(PrefsJs()), prefs);
}

// OK is run on the Gateway page alone. Each case checks the passwords and users files, the field
// and the stored name. The stored settings password is what the renamed or kept entry receives.
TEST_F(SettingsDialogTest, TheMainIdentityAlwaysKeepsAPasswordEntry) {
    const struct {
        const char* name;
        std::string stored;    // [Gateway] username before
        std::string passwords; // passwd.ini before
        std::string typed;
        std::string passwordsAfter;
        std::string usersAfter;
        // The field is read back after OnOK, because the page replaces what was typed with the
        // name it stored.
        std::string shown; // the user-name field after OK
    } cases[] = {
        {"another name", "anna", kPasswords, "Dora", "[Passwords]\nPostmaster=\nbert=bertpw\ndora=secret1\n",
         "[User]\nCount=3\nUser0=Postmaster\nUser1=bert\nUser2=dora\n", "dora"},
        {"same name in capitals", "anna", kPasswords, "ANNA@sea.example",
         "[Passwords]\nPostmaster=\nanna=secret1\nbert=bertpw\n", kUsers, "anna"},
        {"stored name in capitals", "Anna", "[Passwords]\nPostmaster=\nAnna=old\nbert=bertpw\n", "anna",
         "[Passwords]\nPostmaster=\nAnna=secret1\nbert=bertpw\n",
         "[User]\nCount=3\nUser0=Postmaster\nUser1=Anna\nUser2=bert\n", "anna"},
        {"no name", "anna", kPasswords, "", "[Passwords]\nPostmaster=\nbert=bertpw\n", kUsers, ""},
        // A name that older rules let in stays the identity's.
        {"stored name the rule now refuses", "a..b", "[Passwords]\nPostmaster=\na..b=old\nbert=bertpw\n", "A..B",
         "[Passwords]\nPostmaster=\na..b=secret1\nbert=bertpw\n",
         "[User]\nCount=3\nUser0=Postmaster\nUser1=a..b\nUser2=bert\n", "a..b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the [Gateway] keys the page needs, so the stored name comes from the case.
        ASSERT_TRUE(WriteFileBytes(SettingsFile(), "[Gateway]\nrealname=Anna Berg\nusername=" + c.stored +
                                                       "\npassword=secret1\n"));
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "passwd.ini", c.passwords));
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "users.ini", kUsers));
        app.boxes.clear();
        std::string shown;
        const int rc = Run([&](CServerSettingsSheet& d) {
            Set(d.GetGatewayPage(), ID_GATEWAY_USERNAME, c.typed);
            // OK is run by hand so that the page can be read afterwards.
            ASSERT_TRUE(d.GetGatewayPage()->CheckOK());
            ASSERT_TRUE(d.GetGatewayPage()->OnOK());
            shown = Shown(d.GetGatewayPage(), ID_GATEWAY_USERNAME);
        });
        EXPECT_EQ(rc, wxID_CANCEL);
        EXPECT_TRUE(app.boxes.empty());
        EXPECT_EQ(ReadFileBytes(app.spoolDir + "passwd.ini"), c.passwordsAfter);
        EXPECT_EQ(ReadFileBytes(app.spoolDir + "users.ini"), c.usersAfter);
        EXPECT_EQ(shown, c.shown);
        CRegistryBase settings;
        EXPECT_EQ(settings.ovGetProfileString("Gateway", "username"), c.shown);
    }
}

// A field shows what is stored, never a default in its place. Where the
// settings give the identity no password (no line, a line lost to damage,
// an empty one as versions before stored it), the Password field shows the
// passwords file's entry for it, and OK, with nothing changed or another
// full name, keeps that password everywhere: the passwords file, the
// settings, the mail client. An emptied field never replaces it either.
// The next start keeps it too.
TEST_F(SettingsDialogTest, TheIdentitysPasswordIsShownAndKeptWhereTheSettingsGiveNone) {
    // Settings with an identity but no password line. Each case adds its own password line, or
    // none.
    const std::string gateway = "[Gateway]\nrealname=Anna Berg\nusername=anna\ngateway=gw.example.net\n";
    const struct {
        const char* name;
        std::string settings;
        std::string realname; // typed into the full name's field ("": left as loaded)
        bool emptied;         // the password's field emptied before OK
    } cases[] = {
        {"no password line", gateway, "", false},
        {"the password line lost its \"=\"", gateway + "password secret1\n", "", false},
        {"an empty password stored", gateway + "password=\n", "Anna Lind", false},
        {"the field emptied", gateway + "password=secret1\n", "", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reinstalled for each case, because OK rewrites scribe.ini and may touch the passwords
        // file.
        InstallFiles();
        ASSERT_TRUE(WriteFileBytes(SettingsFile(), c.settings));
        app.boxes.clear();
        std::string loaded, shown;
        const int rc = Run([&](CServerSettingsSheet& d) {
            // Read before any edit, so it shows what loading put in the field.
            loaded = Shown(d.GetGatewayPage(), ID_GATEWAY_PASSWORD);
            if (!c.realname.empty())
                Set(d.GetGatewayPage(), ID_GATEWAY_REALNAME, c.realname);
            if (c.emptied)
                Set(d.GetGatewayPage(), ID_GATEWAY_PASSWORD, "");
            // OK is run by hand so that the page can be read afterwards.
            ASSERT_TRUE(d.GetGatewayPage()->CheckOK());
            ASSERT_TRUE(d.GetGatewayPage()->OnOK());
            shown = Shown(d.GetGatewayPage(), ID_GATEWAY_PASSWORD);
        });
        EXPECT_EQ(rc, wxID_CANCEL);
        EXPECT_TRUE(app.boxes.empty());
        EXPECT_EQ(loaded, "secret1");
        EXPECT_EQ(shown, "secret1");
        // The passwords file keeps its bytes. The password from that file was already the
        // identity's.
        EXPECT_EQ(ReadFileBytes(app.spoolDir + "passwd.ini"), kPasswords);
        {
            CRegistryBase settings;
            EXPECT_EQ(settings.ovGetProfileString("Gateway", "password"), "secret1");
            // Only the case that types a new full name changes it.
            EXPECT_EQ(settings.ovGetProfileString("Gateway", "realname"),
                      c.realname.empty() ? "Anna Berg" : c.realname);
        }
        // The mail client gets the same password, checked through the encoder.
        EXPECT_NE(ReadFileBytes(app.spoolDir + "scribe.ini")
                      .find("Pop3EPw=" + CMailClientInit::EncodePop3Password("secret1") + "\n"),
                  std::string::npos);
        // The next start.
        {
            // The settings are read the way start-up reads them, the mail server is provisioned
            // for the main identity, and then the passwords file must still give the identity the
            // same password.
            CRegistry settings;
            ProvisionMailServer(settings.domain, settings.relayflag, settings.GetMainIdentity());
        }
        EXPECT_EQ(CInit().FindPassword("anna"), std::optional<std::string>("secret1"));
    }
}

// With no stored user name, a typed name that already has a passwords entry is taken as the user's
// own: its password is replaced by the typed one instead of being refused as another user's. The
// reserved name stays refused.
TEST_F(SettingsDialogTest, WithNoIdentityStoredANameOfThePasswordsFileIsTheUsersOwn) {
    const struct {
        const char* name;
        bool setup;
        // An empty string means the file is not written at all, since InstallFiles has just
        // removed it.
        std::string settings; // "" : no settings file (it was lost, the spool kept)
        std::string typed;
        std::string refusal; // "" : accepted
        std::string passwordsAfter;
    } cases[] = {
        {"setup mode after the settings file was lost", true, "", "Bert", "",
         "[Passwords]\nPostmaster=\nanna=secret1\nbert=newpass1\n"},
        {"settings without a user name", false, "[Gateway]\nrealname=Anna Berg\n", "anna@sea.example", "",
         "[Passwords]\nPostmaster=\nanna=newpass1\nbert=bertpw\n"},
        {"the reserved name stays refused", true, "", "postmaster",
         "\"postmaster\" is reserved for the mail server. Choose another user name.", kPasswords},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallFiles();
        if (!c.settings.empty()) {
            ASSERT_TRUE(WriteFileBytes(SettingsFile(), c.settings));
        }
        app.boxes.clear();
        const int rc = Run(
            [&](CServerSettingsSheet& d) {
                // These are three separate edits, each raising its own text event, before OK.
                Set(d.GetGatewayPage(), ID_GATEWAY_REALNAME, "Bert Berg");
                Set(d.GetGatewayPage(), ID_GATEWAY_USERNAME, c.typed);
                Set(d.GetGatewayPage(), ID_GATEWAY_PASSWORD, "newpass1");
                Click(d, wxID_OK);
            },
            c.setup);
        EXPECT_EQ(ReadFileBytes(app.spoolDir + "passwd.ini"), c.passwordsAfter);
        // The users file already lists the name in every case, so it keeps its bytes.
        EXPECT_EQ(ReadFileBytes(app.spoolDir + "users.ini"), kUsers);
        if (!c.refusal.empty()) {
            EXPECT_EQ(rc, wxID_CANCEL);
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{c.refusal});
            continue;
        }
        EXPECT_EQ(rc, wxID_OK);
        EXPECT_TRUE(app.boxes.empty());
        // The expected name is the part before "@", in lower case, so "x@domain" becomes "x" and
        // capitals are lowered.
        const std::string user = ToBytes(FromBytes(c.typed).BeforeFirst('@').Lower());
        CRegistryBase settings;
        EXPECT_EQ(settings.ovGetProfileString("Gateway", "username"), user);
        EXPECT_EQ(settings.ovGetProfileString("Gateway", "password"), "newpass1");
        const std::string scribe = ReadFileBytes(app.spoolDir + "scribe.ini");
        EXPECT_NE(scribe.find("Pop3Name=\"" + user + "\"\n"), std::string::npos);
        EXPECT_NE(scribe.find("Pop3EPw=" + CMailClientInit::EncodePop3Password("newpass1") + "\n"),
                  std::string::npos);
    }
}

// The users file is made unwritable by putting a directory in its place. OK must report that file
// and keep the dialog open, while everything written before it stays written.
TEST_F(SettingsDialogTest, AFailedWriteIsReportedAndTheDialogStaysOpen) {
    ASSERT_TRUE(WriteFileBytes(SettingsFile(), kFullSettings));
    // The users file cannot be replaced: a directory stands in its place.
    ::unlink((app.spoolDir + "users.ini").c_str());
    MakeDirs(app.spoolDir + "users.ini");
    const int rc = Run([&](CServerSettingsSheet& d) {
        Set(d.GetGatewayPage(), ID_GATEWAY_USERNAME, "dora");
        Click(d, wxID_OK);
        Settle(3);
        EXPECT_TRUE(d.IsModal());
    });
    EXPECT_EQ(rc, wxID_CANCEL);
    ASSERT_FALSE(app.boxes.empty());
    // Only the last box is checked. Earlier boxes, if any, are not part of this expectation.
    EXPECT_EQ(app.boxes.back().second, "Could not write " + app.spoolDir + "users.ini.");
    // The settings name the new identity, and its password entry is there.
    EXPECT_EQ(ReadFileBytes(app.spoolDir + "passwd.ini"), "[Passwords]\nPostmaster=\nbert=bertpw\ndora=secret1\n");
    // The Gateway page stores last: the pages before it stored theirs (the
    // timer was re-armed once), and a second OK stores them again unchanged.
    CRegistryBase settings;
    // The E-Mail Settings page's value is as loaded, since no edit touched it.
    EXPECT_EQ(settings.ovGetProfileString("Mail", "pop3port"), "1110");
    // The Miscellaneous page stored before the Gateway page failed, so the timer was re-armed
    // once.
    EXPECT_EQ(app.timerRearms, 1);
}

// A settings file that a power loss left with a NUL byte in one line: OK
// stores the typed identity with the keys that could still be read, once
// the damaged bytes are kept aside. Where no copy can be kept, nothing is
// written over, and the box says why.
TEST_F(SettingsDialogTest, OkWritesADamagedSettingsFileFromWhatCouldBeRead) {
    // A NUL byte inside the Gateway password line. OK must keep the damaged bytes aside in a copy
    // and then rewrite the file from what could still be read, or write nothing if no copy can be
    // kept.
    std::string damaged = kFullSettings;
    const std::string line = "password=secret1";
    // The length 17 is passed explicitly so that the string keeps the NUL. Built from the char
    // pointer alone, it would stop at the NUL.
    damaged.replace(damaged.find(line), line.size(), std::string("password=sec\0ret1", 17));
    for (const bool blocked : {false, true}) {
        SCOPED_TRACE(blocked ? "no copy can be kept" : "a copy is kept");
        InstallFiles();
        // Left-over damaged copies from earlier passes or runs are removed, so the copy's name is
        // free in the first pass.
        const std::string home = SettingsFile().substr(0, SettingsFile().rfind('/') + 1);
        for (const std::string& name : ListDir(home))
            if (name.find(".damaged-") != std::string::npos)
                ::unlink((home + name).c_str());
        ASSERT_TRUE(WriteFileBytes(SettingsFile(), damaged));
        // The path where the copy is expected, computed from the settings path and the damaged
        // bytes.
        const std::string copy = DamagedCopyPath(SettingsFile(), damaged);
        // In the blocked pass, every name a copy could take is taken first. The expected box
        // reports this as "File exists".
        if (blocked) {
            ASSERT_FALSE(TakeEveryDamagedCopyName(SettingsFile(), damaged).empty());
        }
        app.boxes.clear();
        const int rc = Run(
            [&](CServerSettingsSheet& d) {
                Set(d.GetGatewayPage(), ID_GATEWAY_USERNAME, "dora");
                Set(d.GetGatewayPage(), ID_GATEWAY_PASSWORD, "harbour77");
                Click(d, wxID_OK);
                Settle(3);
                // After a refused OK the dialog is still open, so Cancel ends it. Run is in setup
                // mode here.
                if (d.IsModal())
                    Click(d, wxID_CANCEL);
            },
            true);
        if (blocked) {
            EXPECT_EQ(rc, wxID_CANCEL);
            EXPECT_EQ(BoxTexts(), std::vector<std::string>{"Could not write " + SettingsFile() +
                                                           ": it is damaged (line 4 holds a NUL byte) and its bytes "
                                                           "could not be kept aside (File exists), so they stay in "
                                                           "it as they were."});
            // No copy could be kept, so the damaged file keeps every byte.
            EXPECT_EQ(ReadFileBytes(SettingsFile()), damaged);
            continue;
        }
        EXPECT_EQ(rc, wxID_OK);
        EXPECT_EQ(BoxTexts(), std::vector<std::string>{});
        // The copy holds the damaged bytes exactly, and the rewritten file reads as sound.
        EXPECT_EQ(ReadFileBytes(copy), damaged);
        EXPECT_EQ(ReadConfigText(SettingsFile(), SettingsFileKind()).state, ConfigTextRead::State::Sound);
        CRegistryBase settings;
        // The typed name and password are stored. Keys from the readable lines survive: the full
        // name, the E-Mail port and the Connection password.
        EXPECT_EQ(settings.ovGetProfileString("Gateway", "username"), "dora");
        EXPECT_EQ(settings.ovGetProfileString("Gateway", "password"), "harbour77");
        EXPECT_EQ(settings.ovGetProfileString("Gateway", "realname"), "Anna Berg");
        EXPECT_EQ(settings.ovGetProfileString("Mail", "pop3port"), "1110");
        EXPECT_EQ(settings.ovGetProfileString("Connection", "password"), "isppass");
    }
}

// After a failed first OK, the blocked file is restored and OK is pressed again. The second OK
// must finish the rename across every file without another box, and must follow a name retyped in
// between.
TEST_F(SettingsDialogTest, ASecondOkAfterAFailedWriteFinishesTheIdentity) {
    const std::string scribe = ReadFileBytes(std::string(ORVEL_SOURCE_DIR) + "/dist/spool/scribe.ini");
    const struct {
        const char* name;
        // The path is relative to the spool.
        std::string blocked;  // in the spool; a directory stands in its place at the first OK
        std::string restored; // its bytes once the directory is gone again
        std::string retyped;  // the user name typed before the second OK ("" keeps "dora")
        std::string identity; // the main identity in the end
        // The default applies to every case that does not name the mode.
        std::string passwordsAfter;
        // In setup mode the E-Mail Settings page, which writes the mail
        // clients' settings before the Gateway page, is gone.
        bool setup = false;
    } cases[] = {
        {"users file", "users.ini", kUsers, "", "dora",
         "[Passwords]\nPostmaster=\nbert=bertpw\ndora=secret1\n"},
        {"passwords file", "passwd.ini", kPasswords, "", "dora",
         "[Passwords]\nPostmaster=\nbert=bertpw\ndora=secret1\n"},
        {"mail client settings in setup mode", "scribe.ini", scribe, "", "dora",
         "[Passwords]\nPostmaster=\nbert=bertpw\ndora=secret1\n", true},
        {"another name at the second OK", "users.ini", kUsers, "eve", "eve",
         "[Passwords]\nPostmaster=\nbert=bertpw\neve=secret1\n"},
        {"the loaded name at the second OK", "users.ini", kUsers, "anna", "anna",
         "[Passwords]\nPostmaster=\nbert=bertpw\nanna=secret1\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallFiles();
        ASSERT_TRUE(WriteFileBytes(SettingsFile(), kFullSettings));
        const std::string blocked = app.spoolDir + c.blocked;
        // The file must exist before it can be swapped for a directory, so unlink must succeed.
        ASSERT_EQ(::unlink(blocked.c_str()), 0);
        MakeDirs(blocked);
        app.boxes.clear();
        size_t boxesOfFirstOk = 0;
        const int rc = Run(
            [&](CServerSettingsSheet& d) {
                Set(d.GetGatewayPage(), ID_GATEWAY_USERNAME, "dora");
                Click(d, wxID_OK);
                Settle(3);
                ASSERT_TRUE(d.IsModal());
                ASSERT_FALSE(app.boxes.empty());
                EXPECT_EQ(app.boxes.back().second, "Could not write " + blocked + ".");
                // Counted after the first OK, so the end can check that the second OK added no
                // box.
                boxesOfFirstOk = app.boxes.size();
                // The cause is cleared (the disk is writable again).
                ASSERT_EQ(::rmdir(blocked.c_str()), 0);
                ASSERT_TRUE(WriteFileBytes(blocked, c.restored));
                if (!c.retyped.empty())
                    Set(d.GetGatewayPage(), ID_GATEWAY_USERNAME, c.retyped);
                Click(d, wxID_OK);
            },
            c.setup);
        EXPECT_EQ(rc, wxID_OK);
        EXPECT_EQ(app.boxes.size(), boxesOfFirstOk);
        CRegistryBase settings;
        EXPECT_EQ(settings.ovGetProfileString("Gateway", "username"), c.identity);
        EXPECT_EQ(ReadFileBytes(app.spoolDir + "passwd.ini"), c.passwordsAfter);
        EXPECT_EQ(ReadFileBytes(app.spoolDir + "users.ini"),
                  "[User]\nCount=3\nUser0=Postmaster\nUser1=bert\nUser2=" + c.identity + "\n");
        // Both mail clients name the final identity: the i.Scribe POP3 name and Thunderbird's
        // server user name.
        EXPECT_NE(ReadFileBytes(app.spoolDir + "scribe.ini").find("Pop3Name=\"" + c.identity + "\"\n"),
                  std::string::npos);
        EXPECT_NE(ReadFileBytes(PrefsJs()).find("user_pref(\"mail.server.server2.userName\", \"" +
                                                c.identity + "\");\n"),
                  std::string::npos);
    }
}

// The Miscellaneous page's OK is run alone while one of the files it writes is a directory. The
// timer must be re-armed only if the settings were stored, and with what they hold.
TEST_F(SettingsDialogTest, TheTimerFollowsWhatTheMiscellaneousPageStored) {
    const struct {
        const char* name;
        std::string blocked; // a directory stands in the place of this file at OK
        std::vector<std::string> armedWith;
    } cases[] = {
        // The settings hold the new interval: so does the timer, though the
        // page's OK failed after them and the dialog is cancelled.
        {"the mail-server ini", app.spoolDir + "Orvel.Ini", {"1/30"}},
        // Nothing was stored: the timer is left as it was.
        {"the settings file", SettingsFile(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InstallFiles();
        // AutomaticUpdates=1 in the full settings makes the expected arming "1/30".
        ASSERT_TRUE(WriteFileBytes(SettingsFile(), kFullSettings));
        app.boxes.clear();
        app.armedWith.clear();
        const int rc = Run([&](CServerSettingsSheet& d) {
            Set(d.GetMiscPage(), ID_MISC_INTERVAL, "30");
            // The real file is renamed aside and a directory made in its place, then undone after
            // OnOK, so that the next case and the dialog's close see the original file.
            ASSERT_EQ(::rename(c.blocked.c_str(), (c.blocked + ".aside").c_str()), 0);
            MakeDirs(c.blocked);
            ASSERT_TRUE(d.GetMiscPage()->CheckOK());
            // OnOK returns false when a write fails. CheckOK passed, so only the write can fail
            // here.
            EXPECT_FALSE(d.GetMiscPage()->OnOK());
            ASSERT_EQ(::rmdir(c.blocked.c_str()), 0);
            ASSERT_EQ(::rename((c.blocked + ".aside").c_str(), c.blocked.c_str()), 0);
        });
        EXPECT_EQ(rc, wxID_CANCEL);
        ASSERT_FALSE(app.boxes.empty());
        EXPECT_EQ(app.boxes.back().second, "Could not write " + c.blocked + ".");
        EXPECT_EQ(app.armedWith, c.armedWith);
    }
}

// The connection choice lists "Network Connection" followed by the PPP peers folder's files. A
// stored entry that the folder lacks is added and kept selected, and it is stored back by OK.
TEST_F(SettingsDialogTest, PppEntriesTheFolderDoesNotListStayChosen) {
    const struct {
        const char* name;
        bool folder;
        std::vector<std::string> peers;
        std::string stored;
        std::vector<std::string> entries; // after "Network Connection"
        int selected;
        // Whether the box saying the folder could not be opened is expected.
        bool box;
    } cases[] = {
        {"listed", true, {"sailmail"}, "sailmail", {"sailmail"}, 1, false},
        {"not listed", true, {"other"}, "sailmail", {"other", "sailmail"}, 2, false},
        {"case differs", true, {"sailmail"}, "Sailmail", {"sailmail", "Sailmail"}, 2, false},
        {"empty folder", true, {}, "Network Connection", {}, 0, false},
        {"hidden and folder entries", true, {".hidden", "dir/"}, "dir", {".hidden", "dir"}, -1, false},
        {"no folder", false, {}, "sailmail", {"sailmail"}, 1, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        app.boxes.clear();
        // The folder is removed through the shell, with single quotes around the path, so every
        // case starts from nothing.
        ASSERT_EQ(std::system(("rm -rf '" + app.spoolDir + "ppp'").c_str()), 0);
        if (c.folder)
            MakeDirs(Peers());
        for (const std::string& peer : c.peers) {
            // A trailing "/" in the table makes a directory, not a file.
            if (peer.back() == '/')
                MakeDirs(Peers() + peer);
            else
                ASSERT_TRUE(WriteFileBytes(Peers() + peer, "x\n"));
        }
        // The settings hold only the stored entry, so everything else loads as from empty.
        ASSERT_TRUE(WriteFileBytes(SettingsFile(), "[Connection]\nconnection=" + c.stored + "\n"));
        const int rc = Run([&](CServerSettingsSheet& d) {
            std::vector<std::string> entries = d.GetConnectionPage()->GetDunEntries();
            ASSERT_FALSE(entries.empty());
            EXPECT_EQ(entries.front(), "Network Connection");
            entries.erase(entries.begin());
            // The folder's entries are compared sorted, because the order the folder is read in is
            // not fixed.
            std::sort(entries.begin(), entries.end());
            std::vector<std::string> expected = c.entries;
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(entries, expected);
            const int selected = std::stoi(Shown(d.GetConnectionPage(), ID_CONNECTION_DUN));
            if (c.selected >= 0) {
                EXPECT_EQ(selected, c.selected);
            }
            // Whatever the index, the selected entry is the stored one.
            EXPECT_EQ(d.GetConnectionPage()->GetDunEntries()[selected], c.stored);
            Click(d, wxID_OK);
        });
        EXPECT_EQ(rc, wxID_OK);
        CRegistryBase settings;
        EXPECT_EQ(settings.ovGetProfileString("Connection", "connection"), c.stored);
        EXPECT_EQ(BoxTexts(), c.box ? std::vector<std::string>{"Unable to open PPP peers folder"}
                                    : std::vector<std::string>{});
    }
}

// Setup mode keeps only the Gateway and Connection pages, disables the server fields, and OK
// stores the identity and connection without touching the other pages' keys or the mail-server
// ini.
TEST_F(SettingsDialogTest, SetupModeShowsTwoPagesAndStoresOnlyThose) {
    // A port the settings hold that the page would refuse: in setup mode the
    // field is disabled, so it cannot hold OK up.
    ASSERT_TRUE(WriteFileBytes(SettingsFile(), kFullSettings));
    {
        CRegistryBase settings;
        // A port of 0 would be refused by the port check in normal mode. Here it must pass,
        // because the field is disabled, and it must stay stored.
        settings.ovWriteProfileInt("Gateway", "xport", 0);
    }
    const auto before = Snapshot();
    const int rc = Run(
        [&](CServerSettingsSheet& d) {
            // The dialog is built with no parent.
            EXPECT_EQ(d.GetParent(), nullptr);
            ASSERT_EQ(d.GetBookCtrl()->GetPageCount(), 2u);
            EXPECT_EQ(d.GetBookCtrl()->GetPageText(0), "Gateway");
            EXPECT_EQ(d.GetBookCtrl()->GetPageText(1), "Connection");
            EXPECT_EQ(d.GetEmailPage(), nullptr);
            EXPECT_EQ(d.GetMiscPage(), nullptr);
            wxWindow* gateway = d.GetGatewayPage();
            for (int id : {ID_GATEWAY_HOST, ID_GATEWAY_PORT, ID_GATEWAY_CONNECT_TIMEOUT, ID_GATEWAY_SEND_TIMEOUT})
                EXPECT_FALSE(Control(gateway, id)->IsEnabled()) << id;
            for (int id : {ID_GATEWAY_REALNAME, ID_GATEWAY_USERNAME, ID_GATEWAY_PASSWORD})
                EXPECT_TRUE(Control(gateway, id)->IsEnabled()) << id;
            SaveScreenshot(d, "settings-setup-mode");
            Set(gateway, ID_GATEWAY_USERNAME, "dora");
            Set(gateway, ID_GATEWAY_PASSWORD, "dorapass");
            // Selection 0 is "Network Connection", which is the value stored below.
            Set(d.GetConnectionPage(), ID_CONNECTION_DUN, "0");
            Click(d, wxID_OK);
        },
        true);
    EXPECT_EQ(rc, wxID_OK);
    EXPECT_TRUE(app.boxes.empty());
    // The Miscellaneous page does not exist in setup mode, so the timer is not re-armed.
    EXPECT_EQ(app.timerRearms, 0);
    CRegistryBase settings;
    EXPECT_EQ(settings.ovGetProfileString("Gateway", "username"), "dora");
    EXPECT_EQ(settings.ovGetProfileString("Gateway", "xport"), "0");
    EXPECT_EQ(settings.ovGetProfileString("Connection", "connection"), "Network Connection");
    // The pages that setup mode removed stored nothing.
    const auto after = Snapshot();
    // Orvel.Ini is written only by the pages that setup mode removed, so it keeps its bytes, and
    // so do their keys in the settings file.
    EXPECT_EQ(after.at(app.spoolDir + "Orvel.Ini"), before.at(app.spoolDir + "Orvel.Ini"));
    EXPECT_EQ(settings.ovGetProfileString("Mail", "pop3port"), "1110");
    EXPECT_EQ(settings.ovGetProfileString("Sat", "MailRelayAddr"), "192.168.1.0");
    // The old identity's entry gives way to the typed name with the typed password, appended after
    // the other user.
    EXPECT_EQ(ReadFileBytes(app.spoolDir + "passwd.ini"),
              "[Passwords]\nPostmaster=\nbert=bertpw\ndora=dorapass\n");
}

} // namespace
