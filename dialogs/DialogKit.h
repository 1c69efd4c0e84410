// What the settings, account, filter, BigMail, file-transfer and tracking
// dialogs share: validators that fill fields without running their change
// handlers, the strict number check of OK handlers, the "Message" and
// "Confirm" boxes, the file choosers' wildcards and stored column widths.
#pragma once

#include <functional>
#include <string>

#include <wx/string.h>
#include <wx/valtext.h>
#include <wx/validate.h>

class wxChoice;
class wxSizer;
class wxWindow;
class CRegistryBase;

// A text validator (the toolkit's, filters included) whose transfer into a
// wxTextCtrl or wxComboBox uses ChangeValue: under GTK, SetValue raises a
// text event even when the value does not change, so filling a page would
// run its change handlers.
class CTextFieldValidator : public wxTextValidator {
public:
    explicit CTextFieldValidator(wxString* value, long style = wxFILTER_NONE);
    CTextFieldValidator(const CTextFieldValidator& other) = default;

    wxObject* Clone() const override { return new CTextFieldValidator(*this); }
    bool TransferToWindow() override;
};

// An integer member on a text field or a combo box, shown in decimal and
// filled with ChangeValue. Read back as the C library's atoi reads the text
// (its leading integer, 0 when there is none): fields whose value must be a
// whole number in a range are checked with ParseWholeNumber in the OK
// handler first, so the refusal can say what is wrong.
class CIntFieldValidator : public wxValidator {
public:
    explicit CIntFieldValidator(int* value);
    CIntFieldValidator(const CIntFieldValidator& other) = default;

    wxObject* Clone() const override { return new CIntFieldValidator(*this); }
    bool TransferToWindow() override;
    bool TransferFromWindow() override;
    bool Validate(wxWindow*) override { return true; }

private:
    int* m_value;
};

// The leading integer of text, as atoi reads it (blanks, a sign, digits),
// clamped to the range of int; 0 when there is none.
int LeadingInteger(const wxString& text);

// True when text (blanks around it allowed) is a whole number, digits only,
// within [min, max]; the number goes to *out.
bool ParseWholeNumber(const wxString& text, long min, long max, long* out);

// The text of the field (a wxTextCtrl or wxComboBox) with this id inside
// window; empty when there is none.
wxString FieldText(wxWindow* window, int id);

// The OK check of a number field: true, with the number in *out, when the
// text of the field with this id inside window is a whole number within
// [min, max] (as ParseWholeNumber reads it). Otherwise the box
// "%s must be a whole number from %ld to %ld." with what, min and max, and
// false. A disabled field is not checked (true): the user cannot mend it,
// and it keeps the value it was filled with.
bool CheckNumberField(wxWindow* window, int id, const wxString& what, long min, long max, long* out = nullptr);

// Enables or disables the control with this id inside window, if any.
void EnableControl(wxWindow* window, int id, bool enable);

// Appends the primary users (the names of the mail-server passwords file but
// the reserved "Postmaster", in any spelling, in file order) to choice;
// selects nothing.
void AppendPrimaryUsers(wxChoice& choice);

// A refusal or a report: a modal box with the caption "Message", an OK
// button, centred, no parent (through the application's message seam).
void DialogMessage(const wxString& text);

// A failed store: the box "Could not write %s." with the file's path (the
// reason is in the log). When the file was not written because it is damaged
// and its bytes could not be kept aside, the box says so: "Could not write
// %s: %s." with that reason.
void ReportWriteFailure(const std::string& path);

// Writes what the settings object changed to the settings file now; false,
// after ReportWriteFailure, when that failed.
bool StoreSettings(CRegistryBase& settings);

// A question with the caption "Confirm", Yes and No; true on Yes.
bool DialogConfirm(const wxString& text, wxWindow* parent = nullptr);

// A file chooser's wildcard: the given choices followed by one that matches
// every name. The toolkit's "*.*" matches only names holding a dot on GTK,
// which would hide most programs and files of a Linux desktop, so the
// "ALL Files (*.*)" choice matches "*".
wxString WildcardWithAllFiles(const wxString& choices);

// The button row of an entry dialog: "&OK" (the default button, wxID_OK) and
// "&Cancel" (wxID_CANCEL), in the desktop's order.
wxSizer* CreateOkCancelRow(wxWindow* parent);

// What a file chooser shows: its message (the title), the folder and name it
// starts with, its wildcard and the toolkit's wxFD_* style.
struct FileChoice {
    wxString message;
    wxString defaultDir;
    wxString defaultFile;
    wxString wildcard;
    long style = 0;
};

// Runs the toolkit's file dialog through the shell's modal helpers; the
// chosen path, or empty when the user cancelled.
wxString ChooseFile(wxWindow* parent, const FileChoice& choice);

// Tests answer the file choosers themselves (the desktop's file dialog picks
// its file asynchronously): the function gets what would be shown and
// returns the "chosen" path. An empty function restores the real dialog.
void SetFileChooserForTesting(std::function<wxString(const FileChoice&)> chooser);

// A list column width read from the settings file, brought within what a
// list can show (a damaged or hand-edited value must not hide a column or
// push the others off the dialog).
int ClampColumnWidth(long stored);
