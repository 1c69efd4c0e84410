// From the dialogs to the gateway and back: a folder bound in the
// file-transfer dialog sends its file with the next session, or receives the
// attachment of mail to its sub-address (unpacked by the real uudeview); a
// track report requested in the tracking dialog reaches the gateway, and the
// report the provider returns is stored and exported to KML that gpsbabel
// reads.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/mimetype.h>
#include <wx/radiobox.h>
#include <wx/textctrl.h>

#include "common/Latin1.h"
#include "common/Provider.h"
#include "common/SubAccounts.h"
#include "filetransfer/cfiletransfercontroldlg.h"
#include "filetransfer/cfiletransfereditdlg.h"
#include "tests/gui/DialogTestTools.h"
#include "tests/net/session_fixture.h"
#include "tracking/ctrackingreportdlg.h"

using namespace sessiontest;

namespace {

// Both environments register while the program starts, before any test runs; gtest owns and
// deletes them, and the pointers are kept only so that the calls happen.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DialogTestEnvironment);
const auto* const kNativeDialogs = ::testing::AddGlobalTestEnvironment(new NativeDialogEnvironment);

// The headers must end in a newline: the added "\n" then makes the blank line between header and
// body. For example, "To: a\nSubject: b\n" plus "\n" plus the body gives "...Subject: b\n\nbody".
std::string ServerMail(const std::string& headers, const std::string& body) {
    return "From: Shore Office <office@example.com>\nDate: Mon, 9 Mar 2009 10:00:00 +0000\n" + headers + "\n" +
           body;
}

// The real uuencode's block for a file, under the given name.
std::string Uuencoded(const std::string& file, const std::string& name) {
    // The block is real uuencode output, so the session's unpacking is tested against the real
    // tool's format.
    const std::string block = RunCapture({"uuencode", file, name});
    // rfind with a start of 0 matches only at the very beginning, so this checks that the output
    // starts with a "begin " line.
    EXPECT_EQ(block.rfind("begin ", 0), 0u) << "uuencode " << file;
    return block;
}

// Adds one entry through the list dialog and its editor, then OK.
void AddEntryInTheDialog(const std::string& name, const std::string& folder, const std::string& mask,
                         const std::string& email, const std::string& subject, int direction) {
    // The list dialog is shown modally, and the editor opens from its Add button. The tests pass
    // direction 1 for an outgoing folder and 0 for an incoming one.
    CFileTransferControlDlg dialog(nullptr, ID_CFILETRANSFERCONTROLDLG, "File Transfer Control", wxDefaultPosition,
                                   wxSize(400, 300), kFileTransferDialogStyle);
    const int rc = RunModal<CFileTransferControlDlg>(dialog, [&](CFileTransferControlDlg& d) {
        // The hook catches the editor that Add opens and fills it while it is modal; hook.dialogs
        // records each dialog it saw.
        BoxHook hook;
        hook.onDialog = [&](wxDialog* editor) {
            auto text = [&](int id, const std::string& value) {
                static_cast<wxTextCtrl*>(editor->FindWindow(id))->SetValue(FromBytes(value));
            };
            auto* choice = static_cast<wxChoice*>(editor->FindWindow(ID_XFER_DIRECTION));
            choice->SetSelection(direction);
            // SetSelection alone sends no event, so the choice event is sent by hand. It goes
            // before the text fields, so the editor's direction handler has already run when the
            // values are typed.
            wxCommandEvent chosen(wxEVT_CHOICE, ID_XFER_DIRECTION);
            chosen.SetEventObject(choice);
            choice->ProcessWindowEvent(chosen);
            text(ID_XFER_SUBACCOUNT, name);
            text(ID_XFER_FOLDER, folder);
            text(ID_XFER_FILEMASK, mask);
            text(ID_XFER_EMAIL, email);
            text(ID_XFER_SUBJECT, subject);
            Click(*editor, wxID_OK);
        };
        Click(d, ID_FILEXFER_ADD);
        // Exactly one editor must have opened; otherwise the entry was never added and the OK
        // below would save nothing.
        ASSERT_EQ(hook.dialogs.size(), 1u);
        Click(d, wxID_OK);
    });
    EXPECT_EQ(rc, wxID_OK);
}

} // namespace

TEST(FileTransferSession, AnOutgoingFolderBoundInTheDialogSendsItsFileWithTheNextSession) {
    SessionWorld world;
    // The gateway holds no waiting mail, so the session's only traffic is the outgoing file.
    FakeGateway gw(GatewayConfig({}));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());
    TempDir user;
    const std::string folder = user / "noon reports";
    MakeDirs(folder);
    ASSERT_TRUE(WriteFileBytes(folder + "/noon.csv", "2009-03-09,41.33,-70.5\n"));
    // This file does not match the "*.csv" mask, so it must stay in the folder after the session.
    ASSERT_TRUE(WriteFileBytes(folder + "/notes.txt", "stays: the mask is *.csv\n"));

    AddEntryInTheDialog("Noon", folder, "*.csv", "office@example.com", "Noon positions", 1);
    // The dialogs raised no message boxes, so the entry was accepted without a warning.
    EXPECT_TRUE(world.app.Messages().empty());

    ASSERT_TRUE(world.Session()) << world.Log();
    // Waiting for the gateway to go idle makes sure everything the session sent has been recorded
    // before it is read.
    WaitIdle(gw);
    const GatewayView view = GatewayView::Read(gw);
    EXPECT_TRUE(view.errors.empty());
    ASSERT_EQ(view.items.size(), 1u);
    const GatewayView::Item& item = view.items[0];
    EXPECT_EQ(item.kind, "file");
    EXPECT_EQ(item.name, "noon.csv");
    EXPECT_EQ(item.bytes, "2009-03-09,41.33,-70.5\n");
    // The entry was typed as "Noon", but the sub-address comes out as "+noon".
    EXPECT_EQ(item.sender, "anna+noon@orvelmail.example") << "the name as stored: lower case";
    EXPECT_EQ(item.recipient, "office@example.com");
    EXPECT_EQ(item.subject, "Noon positions");
    EXPECT_EQ(ListDir(folder), std::vector<std::string>{"notes.txt"}) << "a sent file leaves its folder";
    EXPECT_NE(world.Log().find("Sending 1 file(s) from " + folder), std::string::npos) << world.Log();
}

TEST(FileTransferSession, AnIncomingFolderBoundInTheDialogReceivesTheAttachment) {
    SessionWorld world;
    TempDir user;
    const std::string payloadFile = user / "chart.bin";
    std::string payload;
    // The 3000 bytes are not text, so the uuencode round trip has to keep every byte exactly.
    for (int i = 0; i < 3000; ++i)
        payload += static_cast<char>((i * 37 + 11) & 0xFF);
    ASSERT_TRUE(WriteFileBytes(payloadFile, payload));
    // The sender writes the sub-address as the user typed the name; the
    // session compares recipients in lower case.
    const std::string mail = ServerMail("To: anna+Charts@orvelmail.example\nSubject: new chart\n",
                                        "The chart you asked for.\n\n" + Uuencoded(payloadFile, "chart.bin"));
    // One mail, with id m01, waits for the user "anna" and is addressed to the "Charts"
    // sub-address.
    FakeGateway gw(GatewayConfig({{"anna", {"m01", mail}}}));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());
    // Mail is routed by its sub-addresses once the vessel has sub-accounts.
    {
        // Read before Add keeps any sub-accounts already on disk; Write makes the new one visible
        // to the session.
        CSubAccounts subs;
        subs.Read();
        ASSERT_TRUE(subs.Add("anna", "crew", "secret-crew"));
        ASSERT_TRUE(subs.Write());
    }
    const std::string folder = user / "charts";
    MakeDirs(folder);

    // Empty mask, email and subject: an incoming entry needs only the name and the folder.
    AddEntryInTheDialog("Charts", folder, "", "", "", 0);
    EXPECT_TRUE(world.app.Messages().empty());

    ASSERT_TRUE(world.Session()) << world.Log();
    WaitIdle(gw);
    EXPECT_EQ(ListDir(folder), std::vector<std::string>{"chart.bin"});
    EXPECT_EQ(ReadFileBytes(folder + "/chart.bin"), payload);
    // The attachment went to the folder, and the mail itself was not put in anna's mailbox.
    EXPECT_TRUE(SessionWorld::MailFiles(world.Mailbox("anna")).empty()) << "unpacked, not put in a mailbox";
    EXPECT_EQ(world.Log().find("ERROR: Failed to extract attachment"), std::string::npos) << world.Log();
    // Nothing is left waiting for anna at the gateway, so the mail was fetched.
    EXPECT_TRUE(GatewayView::Read(gw).waiting.at("anna").empty());
}

TEST(TrackingSession, ARequestFromTheDialogReachesTheGatewayAndTheReportComesBackAsKml) {
    SessionWorld world;
    // This gateway takes the outgoing request; a second one, the robot, serves the answer later.
    FakeGateway request(GatewayConfig({}));
    ASSERT_TRUE(request.ok());
    world.Configure(request.port());
    {
        // The fleet name and password are stored, so the tracking request can include them.
        CRegistry settings;
        settings.FleetName = "northfleet";
        settings.FleetPassword = "fl33t-Sw0rdFish";
        settings.WriteTrackingInfo();
    }
    // TZ is set to UTC so the picker dates turn into the same calendar days wherever the test
    // runs; the old value is put back at the end.
    const char* oldTz = std::getenv("TZ");
    const std::string savedTz = oldTz ? oldTz : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    // The log recorder collects log output for the password check near the end.
    RecordingLog log;

    // Google Earth after download, for 1 to 2 January 2009.
    CTrackingReportDlg dialog(nullptr, ID_CTRACKINGREPORTDLG, "Tracking Report", wxDefaultPosition,
                              wxSize(400, 300), kTrackingReportStyle);
    EXPECT_EQ(RunModal<CTrackingReportDlg>(dialog,
                                           [](CTrackingReportDlg& d) {
                                               auto* choice =
                                                   static_cast<wxRadioBox*>(d.FindWindow(ID_TRACKING_RUNAPP));
                                               // As with the choice above, the radio box needs an
                                               // explicit event, here with its Int set to the
                                               // chosen index, so the dialog's handler sees the
                                               // selection.
                                               choice->SetSelection(kTrackRunGoogleEarth);
                                               wxCommandEvent chosen(wxEVT_RADIOBOX, ID_TRACKING_RUNAPP);
                                               chosen.SetInt(kTrackRunGoogleEarth);
                                               chosen.SetEventObject(choice);
                                               choice->ProcessWindowEvent(chosen);
                                               static_cast<wxDatePickerCtrl*>(d.FindWindow(ID_TRACKING_FROM))
                                                   ->SetValue(wxDateTime(1, wxDateTime::Jan, 2009));
                                               static_cast<wxDatePickerCtrl*>(d.FindWindow(ID_TRACKING_TO))
                                                   ->SetValue(wxDateTime(2, wxDateTime::Jan, 2009));
                                               Click(d, wxID_OK);
                                           }),
              wxID_OK);
    // Choosing Google Earth brings up exactly one informational message.
    ASSERT_EQ(world.app.Messages().size(), 1u) << "the Google Earth note";

    // The request leaves with the next session, as it lies in the queue.
    const std::string expected = "To: mailbot@orvelmail.example\nFrom: anna@" + std::string(kProviderMailDomain) +
                                 "\nSubject: Report\n\nReport northfleet fl33t-Sw0rdFish 2009 01 01 2009 01 02\n\n";
    ASSERT_TRUE(world.Session()) << world.Log();
    WaitIdle(request);
    const GatewayView sent = GatewayView::Read(request);
    EXPECT_TRUE(sent.errors.empty());
    ASSERT_EQ(sent.items.size(), 1u);
    EXPECT_EQ(sent.items[0].kind, "mail");
    EXPECT_EQ(sent.items[0].bytes, expected);
    // After a successful session the out box holds no visible items.
    EXPECT_TRUE(Visible(world.OutBox()).empty());

    // The provider's robot answers in a later download.
    const std::string reportFile = std::string(ORVEL_SOURCE_DIR) + "/tests/fixtures/tracking/small.trk";
    // The X-Pos header marks this mail as a tracking report; the uuencoded fixture is its
    // attachment.
    const std::string answer = ServerMail("To: anna@orvelmail.example\nSubject: Report\nX-Pos: report\n",
                                          Uuencoded(reportFile, "Report.trk"));
    FakeGateway robot(GatewayConfig({{"anna", {"r01", answer}}}));
    ASSERT_TRUE(robot.ok());
    {
        // The port is pointed at the robot so the next session downloads from it, not from the
        // first gateway.
        CRegistry settings;
        settings.xport = static_cast<unsigned>(robot.port());
        settings.WriteGatewayInfo();
    }
    // The desktop opens KML documents with a viewer of its own (a stand-in).
    TempDir desktop;
    const std::string viewer = desktop / "kmlviewer";
    // The viewer is a shell script that exits with 0, so opening the KML does nothing visible.
    ASSERT_TRUE(WriteFileBytes(viewer, "#!/bin/sh\nexit 0\n"));
    ::chmod(viewer.c_str(), 0755);
    {
        // The wxFileTypeInfo array is ordered MIME type, open command, print command, description,
        // then extensions; this maps ".kml" to the viewer.
        wxArrayString info;
        for (const wxString& item : {wxString("application/vnd.google-earth.kml+xml"), FromBytes(viewer),
                                     wxString(), wxString(), wxString("kml")})
            info.Add(item);
        // Associate returns a new wxFileType that the caller owns, so it is deleted straight away.
        delete wxTheMimeTypesManager->Associate(wxFileTypeInfo(info));
    }
    ASSERT_TRUE(world.Session()) << world.Log();
    WaitIdle(robot);

    const std::string trk = world.app.spoolDir + "Report.trk";
    const std::string kml = world.app.spoolDir + "Report.kml";
    EXPECT_EQ(ReadFileBytes(trk), ReadFileBytes(reportFile)) << "the report is stored as it came";
    // The session ran exactly one program: the viewer, given the exported KML path.
    ASSERT_EQ(world.app.executed.size(), 1u);
    EXPECT_EQ(world.app.executed[0], (std::vector<std::string>{viewer, kml})) << "the KML export is opened";
    EXPECT_EQ(world.Log().find("Unable to decode and display tracking report"), std::string::npos);

    // gpsbabel reads the export: both vessels' tracks and all three fixes.
    const std::string gpx = RunCapture({"gpsbabel", "-i", "kml", "-f", kml, "-o", "gpx", "-F", "-"});
    EXPECT_EQ(Count(gpx, "<trk>"), 2u) << gpx;
    EXPECT_NE(gpx.find("<name>Sea Wolf Track</name>"), std::string::npos) << gpx;
    // The vessel name arrives in UTF-8, with its ampersand and angle brackets XML-escaped.
    EXPECT_NE(gpx.find("<name>Ma\xc3\xaf" "a &amp; &lt;Co&gt; Track</name>"), std::string::npos) << gpx;
    EXPECT_EQ(Count(gpx, "<wpt "), 3u) << gpx;
    EXPECT_NE(gpx.find("<name>Sea Wolf on 2009-01-02 08:15:00</name>"), std::string::npos) << gpx;

    // The fleet password went to the robot only: no log holds it.
    EXPECT_EQ(world.Log().find("Sw0rdFish"), std::string::npos);
    // The recorder must not hold the password either.
    EXPECT_FALSE(log.Mentions("Sw0rdFish"));

    // This restores TZ exactly as it was, unsetting it if it was not set before.
    if (oldTz)
        ::setenv("TZ", savedTz.c_str(), 1);
    else
        ::unsetenv("TZ");
    ::tzset();
}
