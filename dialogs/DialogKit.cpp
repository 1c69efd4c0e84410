/*
 * Shared helpers for the dialogs: validators that move a string or an int between a variable and a
 * text control or combo box, number parsing for fields, wrappers for messages, confirmation,
 * settings writes and file choice, and a clamp for stored column widths. TextEntryOf is the common
 * way to reach a control's text, giving null for any other window. ChooseFile first asks a
 * replaceable chooser set by SetFileChooserForTesting, so tests can pick a file with no dialog
 * shown.
 */
#include "dialogs/DialogKit.h"

#include <climits>

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/filedlg.h>
#include <wx/sizer.h>
#include <wx/textctrl.h>
#include <wx/textentry.h>
#include <wx/window.h>

#include "common/AppServices.h"
#include "common/Init.h"
#include "common/Latin1.h"
#include "common/RegistryBase.h"
#include "common/SafeName.h"
#include "shell/shellboxes.h"

namespace {

wxTextEntry* TextEntryOf(wxWindow* window)
{
    // wxTextCtrl and wxComboBox both derive from wxTextEntry; any other window gives null.
    if (auto* text = wxDynamicCast(window, wxTextCtrl))
        return text;
    if (auto* combo = wxDynamicCast(window, wxComboBox))
        return combo;
    return nullptr;
}

std::function<wxString(const FileChoice&)>& FileChooserForTesting()
{
    // Function-local static; while it is empty, ChooseFile shows the real dialog.
    static std::function<wxString(const FileChoice&)> chooser;
    return chooser;
}

} // namespace

CTextFieldValidator::CTextFieldValidator(wxString* value, long style) : wxTextValidator(style, value) {}

bool CTextFieldValidator::TransferToWindow()
{
    // No bound string: there is nothing to transfer, and that counts as success.
    if (!m_stringValue)
        return true;
    wxTextEntry* entry = TextEntryOf(GetWindow());
    if (!entry)
        return wxTextValidator::TransferToWindow();
    // ChangeValue, unlike SetValue, sends no text-changed event, and an equal value is not set
    // again.
    if (entry->GetValue() != *m_stringValue)
        entry->ChangeValue(*m_stringValue);
    return true;
}

CIntFieldValidator::CIntFieldValidator(int* value) : m_value(value) {}

bool CIntFieldValidator::TransferToWindow()
{
    wxTextEntry* entry = TextEntryOf(GetWindow());
    // False when there is no text control or no variable, which fails the dialog's transfer.
    if (!entry || !m_value)
        return false;
    const wxString text = wxString::Format("%d", *m_value);
    if (entry->GetValue() != text)
        entry->ChangeValue(text);
    return true;
}

bool CIntFieldValidator::TransferFromWindow()
{
    wxTextEntry* entry = TextEntryOf(GetWindow());
    if (!entry || !m_value)
        return false;
    *m_value = LeadingInteger(entry->GetValue());
    return true;
}

int LeadingInteger(const wxString& text)
{
    size_t i = 0;
    while (i < text.length() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r' ||
                                 text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.length() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    long long value = 0;
    for (; i < text.length() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Capping at INT_MAX + 1 stops the long long from overflowing on long digit runs, and lets
        // the negated cap be INT_MIN.
        if (value > static_cast<long long>(INT_MAX) + 1)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    // Only the positive side can go past the int range: "99999999999" gives INT_MAX,
    // "-99999999999" gives INT_MIN.
    if (value > INT_MAX)
        return INT_MAX;
    return static_cast<int>(value);
}

bool ParseWholeNumber(const wxString& text, long min, long max, long* out)
{
    wxString digits = text;
    digits.Trim(true).Trim(false);
    // Eighteen digits stay below 10^18, so the long long cannot overflow; a sign is not a digit,
    // so "-5" fails.
    if (digits.empty() || digits.length() > 18)
        return false;
    long long value = 0;
    for (wxUniChar c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c.GetValue() - '0');
    }
    if (value < min || value > max)
        return false;
    // out is written only for a number within the range.
    if (out)
        *out = static_cast<long>(value);
    return true;
}

wxString FieldText(wxWindow* window, int id)
{
    wxWindow* field = window ? window->FindWindow(id) : nullptr;
    wxTextEntry* entry = TextEntryOf(field);
    return entry ? entry->GetValue() : wxString();
}

bool CheckNumberField(wxWindow* window, int id, const wxString& what, long min, long max, long* out)
{
    wxWindow* field = window ? window->FindWindow(id) : nullptr;
    // A disabled field passes unparsed and leaves out unchanged; a missing field parses as "" and
    // fails.
    if ((field && !field->IsEnabled()) || ParseWholeNumber(FieldText(window, id), min, max, out))
        return true;
    DialogMessage(wxString::Format(_("%s must be a whole number from %ld to %ld."), what, min, max));
    return false;
}

void AppendPrimaryUsers(wxChoice& choice)
{
    struct Sink : IChoiceSink {
        explicit Sink(wxChoice& c) : choice(c) {}
        void Append(const wxString& item) override
        {
            // Reserved names are dropped as CInit lists them, so they never become a choice.
            if (!IsReservedUserName(ToBytes(item)))
                choice.Append(item);
        }
        wxChoice& choice;
    } sink(choice);
    CInit init;
    init.IniChoiceBox(sink);
}

void DialogMessage(const wxString& text)
{
    AppServices().ShowMessage(text, _("Message"));
}

void EnableControl(wxWindow* window, int id, bool enable)
{
    if (wxWindow* control = window ? window->FindWindow(id) : nullptr)
        control->Enable(enable);
}

void ReportWriteFailure(const std::string& path)
{
    const std::string refusal = ConfigWriteRefusal(path);
    if (refusal.empty())
        DialogMessage(wxString::Format(_("Could not write %s."), FromBytes(path)));
    else
        DialogMessage(wxString::Format(_("Could not write %s: %s."), FromBytes(path), FromBytes(refusal)));
}

bool StoreSettings(CRegistryBase& settings)
{
    if (settings.Flush())
        return true;
    ReportWriteFailure(CRegistryBase::LocalFilePath());
    return false;
}

bool DialogConfirm(const wxString& text, wxWindow* parent)
{
    // Only Yes confirms; any other answer counts as No.
    return ShellMessageBox(text, _("Confirm"), wxYES_NO | wxCENTRE, parent) == wxYES;
}

wxString WildcardWithAllFiles(const wxString& choices)
{
    const wxString all = _("ALL Files (*.*)") + "|*";
    // "Text (*.txt)|*.txt" becomes "Text (*.txt)|*.txt|ALL Files (*.*)|*".
    return choices.empty() ? all : choices + "|" + all;
}

wxSizer* CreateOkCancelRow(wxWindow* parent)
{
    auto* buttons = new wxStdDialogButtonSizer;
    auto* ok = new wxButton(parent, wxID_OK, _("&OK"));
    // The OK button is the default, so Enter in the dialog presses it; Realize orders the buttons
    // for the platform.
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(parent, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    return buttons;
}

wxString ChooseFile(wxWindow* parent, const FileChoice& choice)
{
    if (const auto& chooser = FileChooserForTesting())
        return chooser(choice);
    wxFileDialog dialog(parent, choice.message, choice.defaultDir, choice.defaultFile, choice.wildcard, choice.style);
    // Cancel gives the empty path.
    if (RunShellModal(dialog) != wxID_OK)
        return wxString();
    return dialog.GetPath();
}

void SetFileChooserForTesting(std::function<wxString(const FileChoice&)> chooser)
{
    FileChooserForTesting() = std::move(chooser);
}

int ClampColumnWidth(long stored)
{
    constexpr long kNarrowest = 20;
    constexpr long kWidest = 1200;
    // 5 becomes 20 and 5000 becomes 1200, so a bad stored width still leaves a usable column.
    return static_cast<int>(stored < kNarrowest ? kNarrowest : stored > kWidest ? kWidest : stored);
}
