// The pieces every dialog shares: filling fields runs no change handler,
// the number rules of OK handlers, the boxes, wildcards and column widths.
#include <gtest/gtest.h>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/filedlg.h>
#include <wx/textctrl.h>

#include "dialogs/DialogKit.h"
#include "tests/gui/DialogTestTools.h"

namespace {

// The validators fill the three fields on TransferDataToWindow, and any wxEVT_TEXT from them
// travels up to the dialog's handler, so the count must stay at zero across both fills.
TEST(DialogKit, FillingFieldsRunsNoChangeHandler)
{
    wxDialog dialog(nullptr, wxID_ANY, "kit");
    wxString text = "same";
    int number = 42;
    wxString comboText = "b";
    // The dialog is the parent, so it deletes these controls; each validator holds the address of
    // the local it fills from and writes back to.
    auto* field = new wxTextCtrl(&dialog, 100, "", wxDefaultPosition, wxDefaultSize, 0, CTextFieldValidator(&text));
    auto* numberField = new wxTextCtrl(&dialog, 101, "", wxDefaultPosition, wxDefaultSize, 0,
                                       CIntFieldValidator(&number));
    const wxString choices[] = {"a", "b"};
    auto* combo = new wxComboBox(&dialog, 102, "", wxDefaultPosition, wxDefaultSize, 2, choices, 0,
                                 CTextFieldValidator(&comboText));
    int events = 0;
    dialog.Bind(wxEVT_TEXT, [&events](wxCommandEvent&) { ++events; });

    // Twice: the second fill finds the values already there, which is
    // where GTK's SetValue raises its event anyway.
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(dialog.TransferDataToWindow());
        Settle(3);
    }
    EXPECT_EQ(events, 0);
    EXPECT_EQ(field->GetValue(), "same");
    EXPECT_EQ(numberField->GetValue(), "42");
    EXPECT_EQ(combo->GetValue(), "b");

    // The number validator reads only the leading integer, as LeadingInteger does: the blanks are
    // skipped and reading stops at the first non-digit, so "  8080abc" gives 8080.
    numberField->ChangeValue("  8080abc");
    field->ChangeValue("typed");
    ASSERT_TRUE(dialog.TransferDataFromWindow());
    EXPECT_EQ(number, 8080);
    EXPECT_EQ(text, "typed");
}

// A number too large for int saturates, so 99999999999 gives INT_MAX and its negative gives
// INT_MIN. A text with no leading digits gives 0, and "1 2" stops at the blank and gives 1.
TEST(DialogKit, LeadingIntegerReadsLikeAtoi)
{
    const struct {
        const char* text;
        int value;
    } cases[] = {
        {"23", 23},     {" 23", 23},   {"23abc", 23}, {"abc", 0},           {"", 0},
        {"-5", -5},     {"+7", 7},     {"1 2", 1},    {"99999999999", INT_MAX}, {"-99999999999", INT_MIN},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LeadingInteger(c.text), c.value) << c.text;
}

// ParseWholeNumber is stricter than LeadingInteger. Blanks may surround the digits, but a sign, a
// point, an inner blank or trailing letters fail, and so does any value outside the bounds given,
// here 1 to 65535.
TEST(DialogKit, WholeNumbersWithinRange)
{
    const struct {
        const char* text;
        bool ok;
        long value;
    } cases[] = {
        {"1", true, 1},     {"65535", true, 65535}, {" 25 ", true, 25}, {"0", false, 0},
        {"65536", false, 0}, {"", false, 0},        {"12a", false, 0},  {"-1", false, 0},
        {"+1", false, 0},    {"1.5", false, 0},     {"1 2", false, 0},  {"99999999999999999999", false, 0},
    };
    for (const auto& c : cases) {
        // The value starts at -7, so a success that never wrote it would show; on failure the
        // value is not checked.
        long value = -7;
        EXPECT_EQ(ParseWholeNumber(c.text, 1, 65535, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(DialogKit, NumberFieldCheckSaysWhatIsWrong)
{
    // services.boxes records each message box the application shows as a caption and text pair, so
    // refusals can be compared without a box appearing.
    DialogTestServices services;
    wxDialog dialog(nullptr, wxID_ANY, "kit");
    auto* field = new wxTextCtrl(&dialog, 100, "");
    const struct {
        const char* text;
        bool ok;
    } cases[] = {{"8080", true}, {" 1 ", true}, {"0", false}, {"80x", false}, {"", false}};
    for (const auto& c : cases) {
        services.boxes.clear();
        field->ChangeValue(c.text);
        long value = -1;
        // The field is found by its id in the dialog, and a refusal gives one box: the label, then
        // the range. On success the value equals LeadingInteger of the text, so " 1 " yields 1.
        EXPECT_EQ(CheckNumberField(&dialog, 100, "The port", 1, 65535, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_TRUE(services.boxes.empty());
            EXPECT_EQ(value, LeadingInteger(c.text));
        } else {
            ASSERT_EQ(services.boxes.size(), 1u) << c.text;
            EXPECT_EQ(services.boxes[0].first, "Message");
            EXPECT_EQ(services.boxes[0].second, "The port must be a whole number from 1 to 65535.");
        }
    }
    // A disabled field is not the user's to mend: it passes as it is.
    services.boxes.clear();
    field->ChangeValue("x");
    field->Disable();
    // The out pointer is left off here, and the call still answers.
    EXPECT_TRUE(CheckNumberField(&dialog, 100, "The port", 1, 65535));
    EXPECT_TRUE(services.boxes.empty());
}

TEST(DialogKit, PrimaryUsersLeaveOutTheReservedUserInAnySpelling)
{
    DialogTestServices services;
    // Orvel.Ini names the password file under [POP3], and the users are read from the [Passwords]
    // section of that file.
    ASSERT_TRUE(WriteFileBytes(services.spoolDir + "Orvel.Ini", "[POP3]\nPasswords=passwd.ini\n"));
    wxDialog dialog(nullptr, wxID_ANY, "kit");
    auto* choice = new wxChoice(&dialog, wxID_ANY);
    for (const char* reserved : {"Postmaster", "postMASTER"}) {
        ASSERT_TRUE(WriteFileBytes(services.spoolDir + "passwd.ini",
                                   std::string("[Passwords]\ncrew=a\n") + reserved + "=\nbob=b\n"));
        choice->Clear();
        // The reserved name is dropped whatever its letter case, the other users keep their file
        // order, and nothing is preselected.
        AppendPrimaryUsers(*choice);
        ASSERT_EQ(choice->GetCount(), 2u) << reserved;
        EXPECT_EQ(choice->GetString(0), "crew");
        EXPECT_EQ(choice->GetString(1), "bob");
        EXPECT_EQ(choice->GetSelection(), wxNOT_FOUND);
    }
}

TEST(DialogKit, BoxesWildcardsAndWidths)
{
    DialogTestServices services;
    DialogMessage("Refused.");
    ASSERT_EQ(services.boxes.size(), 1u);
    EXPECT_EQ(services.boxes[0].first, "Message");
    EXPECT_EQ(services.boxes[0].second, "Refused.");

    // Each queued answer is used by the next box in turn, so the first confirm gets Yes and
    // returns true, and the second gets No and returns false.
    BoxHook hook;
    hook.answers.push_back(wxID_YES);
    hook.answers.push_back(wxID_NO);
    EXPECT_TRUE(DialogConfirm("Sure?"));
    EXPECT_FALSE(DialogConfirm("Sure?"));
    ASSERT_EQ(hook.boxes.size(), 2u);
    EXPECT_EQ(hook.boxes[0].caption, "Confirm");
    EXPECT_TRUE(hook.boxes[0].style & wxYES_NO);

    // The all-files pair is appended after a "|" separator; with an empty wildcard it stands
    // alone.
    EXPECT_EQ(WildcardWithAllFiles("TXT Files (*.txt)|*.txt"), "TXT Files (*.txt)|*.txt|ALL Files (*.*)|*");
    EXPECT_EQ(WildcardWithAllFiles(""), "ALL Files (*.*)|*");

    // The toolkit's file dialog as it would be shown; Cancel chooses nothing.
    const FileChoice choice{"Pick one", "/tmp", "Welcome.txt", WildcardWithAllFiles("TXT Files (*.txt)|*.txt"),
                            wxFD_OPEN | wxFD_FILE_MUST_EXIST};
    struct FileDialogHook : wxModalDialogHook {
        FileDialogHook() { Register(); }
        ~FileDialogHook() override { Unregister(); }
        // Returning wxID_NONE lets any other dialog show as usual, while returning wxID_CANCEL
        // ends the file dialog without showing it; ChooseFile turns that into an empty path.
        int Enter(wxDialog* dialog) override
        {
            auto* files = dynamic_cast<wxFileDialog*>(dialog);
            if (!files)
                return wxID_NONE;
            ++seen;
            EXPECT_EQ(files->GetMessage(), "Pick one");
            EXPECT_EQ(files->GetWildcard(), "TXT Files (*.txt)|*.txt|ALL Files (*.*)|*");
            EXPECT_EQ(files->GetDirectory(), "/tmp");
            EXPECT_EQ(files->GetFilename(), "Welcome.txt");
            EXPECT_TRUE(files->HasFlag(wxFD_FILE_MUST_EXIST));
            return wxID_CANCEL;
        }
        void Exit(wxDialog*) override {}
        int seen = 0;
    };
    {
        FileDialogHook files;
        EXPECT_EQ(ChooseFile(nullptr, choice), "");
        EXPECT_EQ(files.seen, 1);
        // A test's chooser answers instead, and sees the same choice.
        SetFileChooserForTesting([](const FileChoice& c) { return c.defaultDir + "/" + c.defaultFile; });
        EXPECT_EQ(ChooseFile(nullptr, choice), "/tmp/Welcome.txt");
        SetFileChooserForTesting(nullptr);
        EXPECT_EQ(files.seen, 1);
    }

    wxDialog dialog(nullptr, wxID_ANY, "kit");
    dialog.SetSizer(CreateOkCancelRow(&dialog));
    auto* ok = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_OK));
    auto* cancel = dynamic_cast<wxButton*>(dialog.FindWindow(wxID_CANCEL));
    ASSERT_TRUE(ok && cancel);
    EXPECT_EQ(ok->GetLabel(), "&OK");
    EXPECT_EQ(cancel->GetLabel(), "&Cancel");
    // The row makes OK the dialog's default button, so Enter presses OK.
    EXPECT_EQ(dialog.GetDefaultItem(), ok);

    // Widths are kept between 20 and 1200. Zero and -5 rise to 20, 1000000 falls to 1200, and 100
    // stays as it is.
    EXPECT_EQ(ClampColumnWidth(100), 100);
    EXPECT_EQ(ClampColumnWidth(0), 20);
    EXPECT_EQ(ClampColumnWidth(-5), 20);
    EXPECT_EQ(ClampColumnWidth(1000000), 1200);
}

} // namespace
