// The simple mailer on a real display: its controls and layout, the From
// address it opens with, the texts of its boxes and the order of its
// checks, the composed mail, and what Send and Cancel leave in the settings.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include <wx/button.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

#include "common/Init.h"
#include "common/Registry.h"
#include "localmail/SimpleMail.h"
#include "localmail/csimplemailerdlg.h"
#include "tests/gui/DialogTestTools.h"

namespace {

// Registers the shared dialog environment once for the whole test binary, during static
// initialisation; gtest takes ownership, and the pointer is kept only so the call runs.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DialogTestEnvironment);

using Box = std::pair<std::string, std::string>;

// Each test starts with no local settings file, a spool ini in app.spoolDir, and the identity crew
// at sea.example.
class SimpleMailerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ::unlink(CRegistryBase::LocalFilePath().c_str());
        // An ASSERT here stops the test before any dialog opens if the spool file cannot be
        // written.
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini", "[All]\nInboxName=OutBox\n"));
        SetIdentity("crew", "sea.example");
    }

    static void SetIdentity(const std::string& user, const std::string& domain)
    {
        // Each value is set just before the write call that follows it, username before
        // WriteGatewayInfo and domain before WriteSatInfo, so both are on disk when a mailer next
        // opens.
        CRegistry settings;
        settings.username = user;
        settings.WriteGatewayInfo();
        settings.domain = domain;
        settings.WriteSatInfo();
    }

    static std::string StoredFrom()
    {
        CRegistryBase settings;
        return settings.ovGetProfileString(kSimpleMailerSection, kSimpleMailerFromKey, "<none>");
    }

    // Runs a mailer as the explorer does; returns ShowModal's result and
    // the composed mail.
    std::pair<int, std::string> Run(const std::function<void(CSimpleMailerDlg&)>& script)
    {
        // The dialog lives only inside Run, so GetEmail is read before it is destroyed at the end
        // of this function.
        CSimpleMailerDlg mailer(nullptr, ID_CSIMPLEMAILERDLG, "Simple Mailer", wxDefaultPosition, wxSize(400, 300),
                                kSimpleMailerStyle);
        // The script runs while the dialog is modal; ControlsLayoutAndStartingFields never closes
        // it and still expects wxID_CANCEL back.
        const int rc = RunModal<CSimpleMailerDlg>(mailer, script);
        return {rc, mailer.GetEmail()};
    }

    // Unchecked cast: id must name an existing wxTextCtrl of d.
    static wxTextCtrl& Field(CSimpleMailerDlg& d, int id) { return *static_cast<wxTextCtrl*>(d.FindWindow(id)); }

    // Supplies spoolDir and records each message box as a (caption, text) pair in app.boxes.
    DialogTestServices app;
};

TEST_F(SimpleMailerTest, ControlsLayoutAndStartingFields)
{
    const auto [rc, mail] = Run([&](CSimpleMailerDlg& d) {
        EXPECT_EQ(d.GetTitle(), "Simple Mailer");
        EXPECT_EQ(d.GetId(), 10236);

        const std::pair<int, wxString> fields[] = {
            {ID_SIMPLEMAILER_FROM, "From:"}, {ID_SIMPLEMAILER_TO, "To:"}, {ID_SIMPLEMAILER_SUBJECT, "Subject:"}};
        for (const auto& [id, label] : fields) {
            wxTextCtrl& field = Field(d, id);
            EXPECT_FALSE(field.IsMultiLine()) << id;
            // The 350 threshold applies to each single-line field.
            EXPECT_GE(field.GetSize().x, 350) << id;
            const auto* validator = dynamic_cast<wxTextValidator*>(field.GetValidator());
            ASSERT_NE(validator, nullptr) << id;
            // wxFILTER_NONE: a validator is attached but filters no keystrokes, so addresses are
            // checked only when Send is pressed.
            EXPECT_EQ(validator->GetStyle(), long(wxFILTER_NONE));
            // Its label stands to the left, on the same line.
            bool labelled = false;
            // Scans every child; labelled ends as the result for the last static text with that
            // label, true when it lies wholly left of the field and its vertical span overlaps the
            // field's (label y 10 to 30, field y 8 to 32: overlapping).
            for (wxWindow* child : d.GetChildren()) {
                auto* text = dynamic_cast<wxStaticText*>(child);
                if (text && text->GetLabel() == label) {
                    labelled = text->GetRect().GetRight() < field.GetPosition().x &&
                               text->GetRect().GetBottom() > field.GetPosition().y &&
                               text->GetPosition().y < field.GetRect().GetBottom();
                }
            }
            EXPECT_TRUE(labelled) << label;
        }
        wxTextCtrl& body = Field(d, ID_SIMPLEMAILER_BODY);
        EXPECT_TRUE(body.IsMultiLine());
        EXPECT_GE(body.GetSize().x, 500);
        EXPECT_GE(body.GetSize().y, 300);
        // The body starts below the bottom edge of the Subject field.
        EXPECT_GT(body.GetPosition().y, Field(d, ID_SIMPLEMAILER_SUBJECT).GetRect().GetBottom());

        auto* send = dynamic_cast<wxButton*>(d.FindWindow(wxID_OK));
        auto* cancel = dynamic_cast<wxButton*>(d.FindWindow(wxID_CANCEL));
        ASSERT_TRUE(send && cancel);
        EXPECT_EQ(send->GetLabel(), "Send");
        EXPECT_EQ(cancel->GetLabel(), "&Cancel");
        // Send lies right of the From field and Cancel below Send: the buttons form a column on
        // the right.
        EXPECT_GT(send->GetPosition().x, Field(d, ID_SIMPLEMAILER_FROM).GetRect().GetRight());
        EXPECT_GT(cancel->GetPosition().y, send->GetPosition().y);

        // The identity at the settings' domain; the rest empty.
        EXPECT_EQ(Field(d, ID_SIMPLEMAILER_FROM).GetValue(), "crew@sea.example");
        EXPECT_EQ(Field(d, ID_SIMPLEMAILER_TO).GetValue(), "");
        EXPECT_EQ(Field(d, ID_SIMPLEMAILER_SUBJECT).GetValue(), "");
        EXPECT_EQ(Field(d, ID_SIMPLEMAILER_BODY).GetValue(), "");

        // The fields are filled only so the screenshot shows a written mail; nothing is sent, so
        // the mail read back stays empty.
        Field(d, ID_SIMPLEMAILER_TO).SetValue("shore@x.example");
        Field(d, ID_SIMPLEMAILER_SUBJECT).SetValue("Noon report");
        Field(d, ID_SIMPLEMAILER_BODY).SetValue("Position 60N 5E.\nAll well.");
        SaveScreenshot(d, "simplemailer");
    });
    EXPECT_EQ(rc, wxID_CANCEL);
    EXPECT_EQ(mail, "");
}

TEST_F(SimpleMailerTest, ChecksToBeforeFromAndStaysOpen)
{
    // before and after bracket the Send click, so the Date header can be matched against every
    // second the click could have taken.
    time_t before = 0, after = 0;
    const auto [rc, mail] = Run([&](CSimpleMailerDlg& d) {
        Field(d, ID_SIMPLEMAILER_FROM).SetValue("captain");
        Field(d, ID_SIMPLEMAILER_TO).SetValue("shore");
        // Both addresses lack an @ here, yet only the To complaint appears: To is checked first
        // and the check stops there.
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        EXPECT_EQ(app.boxes, (std::vector<Box>{{"Message", "Invalid TO email address."}}));

        Field(d, ID_SIMPLEMAILER_TO).SetValue("shore@x.example");
        Click(d, wxID_OK);
        EXPECT_TRUE(d.IsModal());
        // The FROM text has no trailing period, unlike the TO text; the comparison is exact.
        EXPECT_EQ(app.boxes.back(), (Box{"Message", "Invalid FROM email address"}));
        // The fields stay as typed, nothing is stored.
        EXPECT_EQ(Field(d, ID_SIMPLEMAILER_FROM).GetValue(), "captain");
        // A refused Send stores no From address.
        EXPECT_EQ(StoredFrom(), "<none>");

        Field(d, ID_SIMPLEMAILER_FROM).SetValue("captain@ship.example");
        Field(d, ID_SIMPLEMAILER_SUBJECT).SetValue("Hi");
        Field(d, ID_SIMPLEMAILER_BODY).SetValue("Hello");
        before = std::time(nullptr);
        Click(d, wxID_OK);
        after = std::time(nullptr);
        EXPECT_FALSE(d.IsModal());
    });
    EXPECT_EQ(rc, wxID_OK);
    // Two boxes from the two refusals; the successful Send adds none.
    EXPECT_EQ(app.boxes.size(), 2u);
    bool matched = false;
    // Tries each second from before to after inclusive; if the clock ticked during the click
    // (before 100, after 101), both dates are candidates. Header order is To, From, Date, Subject,
    // then a blank line and the body ending in a newline.
    for (time_t t = before; t <= after; ++t)
        matched = matched || mail == "To: shore@x.example\nFrom: captain@ship.example\nDate: " + FormatMailDate(t) +
                                         "\nSubject: Hi\n\nHello\n";
    EXPECT_TRUE(matched) << mail;
    // A successful Send stores the From address it used.
    EXPECT_EQ(StoredFrom(), "captain@ship.example");

    // The next mailer opens with the address sent with, even after the
    // main identity changed.
    SetIdentity("mate", "other.example");
    Run([&](CSimpleMailerDlg& d) { EXPECT_EQ(Field(d, ID_SIMPLEMAILER_FROM).GetValue(), "captain@ship.example"); });
}

TEST_F(SimpleMailerTest, CancelKeepsTheStoredAddress)
{
    {
        CRegistryBase settings;
        // The braces end this settings object's life before the mailer reads the settings.
        RememberSenderAddress(settings, "old@ship.example");
    }
    const auto [rc, mail] = Run([&](CSimpleMailerDlg& d) {
        EXPECT_EQ(Field(d, ID_SIMPLEMAILER_FROM).GetValue(), "old@ship.example");
        Field(d, ID_SIMPLEMAILER_FROM).SetValue("new@ship.example");
        Field(d, ID_SIMPLEMAILER_TO).SetValue("shore@x.example");
        // Cancel with a changed From and a valid To: no check runs, no box is shown, and the old
        // stored address stays.
        Click(d, wxID_CANCEL);
        EXPECT_FALSE(d.IsModal());
    });
    EXPECT_EQ(rc, wxID_CANCEL);
    EXPECT_EQ(mail, "");
    EXPECT_EQ(StoredFrom(), "old@ship.example");
    EXPECT_TRUE(app.boxes.empty());
}

} // namespace
