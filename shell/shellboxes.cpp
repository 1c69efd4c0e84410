#include "shell/shellboxes.h"

#include <utility>
#include <vector>

#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/msgdlg.h>
// The generic box needs the message box header first.
#include <wx/generic/msgdlgg.h>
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

} // namespace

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
    switch (RunShellModal(box)) {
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
