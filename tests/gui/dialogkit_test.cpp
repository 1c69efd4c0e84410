// The pieces every dialog shares: filling fields runs no change handler,
// the number rules of OK handlers, the boxes, wildcards and column widths.
#include <gtest/gtest.h>

#include <wx/combobox.h>
#include <wx/dialog.h>
#include <wx/textctrl.h>

#include "dialogs/DialogKit.h"
#include "tests/gui/DialogTestTools.h"

namespace {

TEST(DialogKit, FillingFieldsRunsNoChangeHandler)
{
    wxDialog dialog(nullptr, wxID_ANY, "kit");
    wxString text = "same";
    int number = 42;
    wxString comboText = "b";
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

    numberField->ChangeValue("  8080abc");
    field->ChangeValue("typed");
    ASSERT_TRUE(dialog.TransferDataFromWindow());
    EXPECT_EQ(number, 8080);
    EXPECT_EQ(text, "typed");
}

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
        long value = -7;
        EXPECT_EQ(ParseWholeNumber(c.text, 1, 65535, &value), c.ok) << c.text;
        if (c.ok) {
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(DialogKit, NumberFieldCheckSaysWhatIsWrong)
{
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
    EXPECT_TRUE(CheckNumberField(&dialog, 100, "The port", 1, 65535));
    EXPECT_TRUE(services.boxes.empty());
}

TEST(DialogKit, BoxesWildcardsAndWidths)
{
    DialogTestServices services;
    DialogMessage("Refused.");
    ASSERT_EQ(services.boxes.size(), 1u);
    EXPECT_EQ(services.boxes[0].first, "Message");
    EXPECT_EQ(services.boxes[0].second, "Refused.");

    BoxHook hook;
    hook.answers.push_back(wxID_YES);
    hook.answers.push_back(wxID_NO);
    EXPECT_TRUE(DialogConfirm("Sure?"));
    EXPECT_FALSE(DialogConfirm("Sure?"));
    ASSERT_EQ(hook.boxes.size(), 2u);
    EXPECT_EQ(hook.boxes[0].caption, "Confirm");
    EXPECT_TRUE(hook.boxes[0].style & wxYES_NO);

    EXPECT_EQ(WildcardWithAllFiles("TXT Files (*.txt)|*.txt"), "TXT Files (*.txt)|*.txt|ALL Files (*.*)|*");
    EXPECT_EQ(WildcardWithAllFiles(""), "ALL Files (*.*)|*");

    EXPECT_EQ(ClampColumnWidth(100), 100);
    EXPECT_EQ(ClampColumnWidth(0), 20);
    EXPECT_EQ(ClampColumnWidth(-5), 20);
    EXPECT_EQ(ClampColumnWidth(1000000), 1200);
}

} // namespace
