#include "shell/shellboxes.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/artprov.h>
#include <wx/dcclient.h>
#include <wx/dcscreen.h>
#include <wx/dialog.h>
#include <wx/display.h>
#include <wx/msgdlg.h>
// The generic box needs the message box header first.
#include <wx/generic/msgdlgg.h>
#include <wx/settings.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/toplevel.h>

namespace {

// The shell's dialogs shown modally right now, innermost last.
std::vector<wxDialog*> g_open;
// Set while the shutdown closes them: each one that returns closes the next.
bool g_closingAll = false;
std::vector<std::function<void()>> g_whenClosed;

void Drained() {
    if (!g_open.empty() || g_whenClosed.empty())
        return;
    // The nested loop that just returned may still be unwinding up the
    // stack: run the actions from the queue, after it has.
    auto actions = std::move(g_whenClosed);
    g_whenClosed.clear();
    auto run = [actions = std::move(actions)] {
        for (const auto& action : actions)
            action();
    };
    if (wxTheApp)
        wxTheApp->CallAfter(run);
    else
        run();
}

using TextWidth = std::function<int(const wxString&)>;

// What of the screen's width the box takes beside its text: its borders,
// an icon with the gap after it, a window frame, and some air.
constexpr int kBoxChrome = 160;
// What of the screen's height it takes: a window frame with its title bar,
// its borders, the row of buttons below a line, and some air.
constexpr int kBoxChromeHeight = 160;

// Where the line that starts at pos must end to fit room: the longest
// piece that does, yet at least one character. Only called while the rest
// of the line does not fit.
size_t FittingEnd(const wxString& line, size_t pos, int room, const TextWidth& width) {
    size_t fits = pos + 1, over = line.length();
    while (over - fits > 1) {
        const size_t middle = fits + (over - fits) / 2;
        if (width(line.substr(pos, middle - pos)) <= room)
            fits = middle;
        else
            over = middle;
    }
    return fits;
}

wxString WrapLine(const wxString& line, int room, const TextWidth& width) {
    wxString wrapped;
    size_t pos = 0;
    while (pos + 1 < line.length() && width(line.substr(pos)) > room) {
        const size_t end = FittingEnd(line, pos, room, width);
        const size_t blank = line.rfind(' ', end);
        if (blank != wxString::npos && blank > pos) {
            wrapped += line.substr(pos, blank - pos) + "\n";
            pos = blank + 1;
            continue;
        }
        // A word wider than the room, most often a path: its pieces read
        // best as whole folder names. A leading "/" alone would gain nothing.
        const size_t slash = line.rfind('/', end - 1);
        const size_t cut = slash != wxString::npos && slash > pos ? slash + 1 : end;
        wrapped += line.substr(pos, cut - pos) + "\n";
        pos = cut;
    }
    return wrapped + line.substr(pos);
}

// A box's text made to fit the display it appears on.
struct FittedText {
    wxString text; // wrapped to the display's width
    wxRect area;   // the display's room for windows
    bool fits;     // whether the toolkit's box shows it whole on the display
};

// The toolkit's box sizes itself to its longest line, which a screen
// narrower than that cuts off: its lines are wrapped to the display it
// appears on, measured in the font its text is shown in. The box grows to
// the height of all its lines too, and widens itself to half as much again
// as it is tall: a text taller than the room that leaves would take the box
// off the display at its bottom or at its sides.
FittedText FitToDisplay(const wxString& text, const wxWindow* parent) {
    FittedText fitted;
    fitted.area = (parent ? wxDisplay(parent) : wxDisplay()).GetClientArea();
    wxScreenDC dc;
    dc.SetFont(wxStaticText::GetClassDefaultAttributes().font);
    fitted.text = WrapBoxText(text, fitted.area.width - kBoxChrome,
                              [&dc](const wxString& line) { return dc.GetTextExtent(line).x; });
    const int room = std::min(fitted.area.height, fitted.area.width * 2 / 3) - kBoxChromeHeight;
    fitted.fits = dc.GetMultiLineTextExtent(fitted.text).y <= room;
    return fitted;
}

// The toolkit's box for a text taller than its display leaves room for:
// the same icon, text and buttons, but the text in a read-only field that
// scrolls, as tall as the display allows, so that the box and its buttons
// stay on the display and every line can be reached.
class ScrollingBox : public wxMessageDialogBase {
public:
    ScrollingBox(wxWindow* parent, const wxString& text, const wxString& caption, long style, const wxRect& area)
        : wxMessageDialogBase(parent, text, caption, style) {
        wxDialog::Create(GetParent(), wxID_ANY, caption, wxDefaultPosition, wxDefaultSize,
                         wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER);
        auto* iconAndText = new wxBoxSizer(wxHORIZONTAL);
        if (style & wxICON_MASK) {
            iconAndText->Add(new wxStaticBitmap(this, wxID_ANY, wxArtProvider::GetMessageBoxIcon(style)),
                             wxSizerFlags().Top().Border(wxRIGHT, FromDIP(20)));
        }
        auto* field =
            new wxTextCtrl(this, wxID_ANY, text, wxDefaultPosition, wxDefaultSize, wxTE_MULTILINE | wxTE_READONLY);
        wxClientDC dc(field);
        dc.SetFont(field->GetFont());
        const wxSize extent = dc.GetMultiLineTextExtent(text);
        // The lines are wrapped to the display already: the field is as wide
        // as the widest, beside its scroll bar and its margins.
        const int margins = wxSystemSettings::GetMetric(wxSYS_VSCROLL_X, field) + FromDIP(20);
        field->SetInitialSize(wxSize(std::min(extent.x, area.width - kBoxChrome) + margins,
                                     std::min(extent.y + FromDIP(20), area.height - kBoxChromeHeight)));
        iconAndText->Add(field, wxSizerFlags(1).Expand());

        auto* top = new wxBoxSizer(wxVERTICAL);
        top->Add(iconAndText, wxSizerFlags(1).Expand().Border(wxLEFT | wxRIGHT | wxTOP, 10));
        top->Add(CreateSeparatedButtonSizer(style & (wxOK | wxCANCEL | wxYES_NO | wxNO_DEFAULT | wxCANCEL_DEFAULT)),
                 wxSizerFlags().Expand().Border(wxALL, 10));
        SetSizerAndFit(top);
        Centre(wxBOTH);

        Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_YES); }, wxID_YES);
        Bind(wxEVT_BUTTON, [this](wxCommandEvent&) { EndModal(wxID_NO); }, wxID_NO);
        // As in the toolkit's box, Cancel (which the close box sends too)
        // ends the box, but not one that asks Yes or No alone.
        Bind(
            wxEVT_BUTTON,
            [this](wxCommandEvent&) {
                const long boxStyle = GetMessageDialogStyle();
                if ((boxStyle & wxYES_NO) != wxYES_NO || (boxStyle & wxCANCEL))
                    EndModal(wxID_CANCEL);
            },
            wxID_CANCEL);
    }
};

int BoxAnswer(int shown) {
    switch (shown) {
    case wxID_YES:
        return wxYES;
    case wxID_NO:
        return wxNO;
    case wxID_OK:
        return wxOK;
    default:
        return wxCANCEL;
    }
}

} // namespace

wxString WrapBoxText(const wxString& text, int room, const TextWidth& width) {
    wxString wrapped;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != wxString::npos; end = text.find('\n', start)) {
        wrapped += WrapLine(text.substr(start, end - start), room, width) + "\n";
        start = end + 1;
    }
    return wrapped + WrapLine(text.substr(start), room, width);
}

int RunShellModal(wxDialog& dialog) {
    g_open.push_back(&dialog);
    const int result = dialog.ShowModal();
    g_open.pop_back();
    // Only the loop that runs can be ended (the toolkit ignores an end of a
    // loop that an inner one covers), so the dialogs close one at a time,
    // from the innermost out.
    if (g_closingAll) {
        if (g_open.empty())
            g_closingAll = false;
        else if (g_open.back()->IsModal())
            g_open.back()->EndModal(wxID_CANCEL);
    }
    Drained();
    return result;
}

int ShellMessageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent) {
    wxGenericMessageDialog box(parent, text, caption, style);
    // The box is centred on the parent it chose for itself.
    const FittedText fitted = FitToDisplay(text, box.GetParent());
    if (!fitted.fits) {
        ScrollingBox tall(box.GetParent(), fitted.text, caption, style, fitted.area);
        return BoxAnswer(RunShellModal(tall));
    }
    box.SetMessage(fitted.text);
    return BoxAnswer(RunShellModal(box));
}

int ShellModalDepth() {
    return static_cast<int>(g_open.size());
}

int EndAllModalDialogs() {
    if (!g_open.empty()) {
        g_closingAll = true;
        if (g_open.back()->IsModal())
            g_open.back()->EndModal(wxID_CANCEL);
        return static_cast<int>(g_open.size());
    }
    // Dialogs that other code runs modally.
    int ended = 0;
    for (wxWindow* window : wxTopLevelWindows) {
        auto* dialog = dynamic_cast<wxDialog*>(window);
        if (dialog && dialog->IsModal()) {
            dialog->EndModal(wxID_CANCEL);
            ++ended;
        }
    }
    return ended;
}

void CallWhenNoModalOpen(std::function<void()> action) {
    g_whenClosed.push_back(std::move(action));
    Drained();
}
