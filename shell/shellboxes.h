// Message boxes and modal dialogs of the shell, GUI thread only.
//
// Every box and every dialog the shell runs modally goes through here, so
// that the shutdown can end them all (an instance command "kill" may arrive
// while one is open: the nested loop of the box serves it) and then wait
// until the last of them has returned before it destroys the windows they
// belong to. The boxes are the toolkit's generic message dialogs: real
// dialogs that a shutdown can close, that tests see through
// wxModalDialogHook (as a wxMessageDialogBase with the text shown as its
// message), and that look the same on every desktop.
#pragma once

#include <functional>

#include <wx/string.h>

class wxDialog;
class wxWindow;

// A modal message box; style as for wxMessageBox (wxOK, wxYES_NO, wxCANCEL,
// wxCENTRE, icons). Returns wxOK, wxYES, wxNO or wxCANCEL like
// wxMessageBox; wxCANCEL also when the shutdown closed the box. The box
// does not wrap its text itself: the lines wider than the room its screen
// leaves are wrapped first (WrapBoxText), measured in the box's font. A
// text taller than the room its screen leaves is shown in a read-only field
// that scrolls, with the box's icon and buttons around it as ever: no box
// reaches beyond its screen.
int ShellMessageBox(const wxString& text, const wxString& caption, long style, wxWindow* parent = nullptr);

// The text with every line that width measures wider than room pixels
// broken into lines that fit: at blanks, the blank becoming the break; a
// word wider than room (a long path) right after one of its "/", else
// wherever it must, so that nothing is cut off. The line breaks of text
// stay, and lines that fit are left as they are. Any thread.
wxString WrapBoxText(const wxString& text, int room, const std::function<int(const wxString&)>& width);

// Runs a dialog modally under the same accounting; returns its ShowModal
// result (wxID_CANCEL when the shutdown ended it).
int RunShellModal(wxDialog& dialog);

// How many boxes and dialogs of the shell are open right now (nested).
int ShellModalDepth();

// Ends every modal dialog of the program that is open, as Cancel: the
// shell's own from the innermost out (each as the one inside it returns),
// else those other code shows. Returns how many are being ended.
int EndAllModalDialogs();

// Called once when the depth next returns to 0 (on the GUI thread, from the
// pending-event queue), or at once when nothing is open.
void CallWhenNoModalOpen(std::function<void()> action);
