// What the start-up box said, remembered from one start to the next. The
// box holds the start until someone answers it, and the mail service with
// it: a box about what a file holds (a damaged line, a key given twice, a
// name the passwords file cannot hold) must not come back at every start of
// a program that is restarted with nobody at the screen. What the last
// start's box showed is remembered; the next start shows only what is new,
// and what it said before goes to the log view instead.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

// The file that remembers it: beside the settings file, one line per text
// (a checksum and the length of its bytes), readable by the user only.
std::string StartupSaidPath();

// Of the lines this start's box would show, those the last start's box did
// not show, in their order; the others go to saidBefore. Remembers this
// start's lines for the next start (what is no longer said is forgotten, so
// it is news again when it comes back). A memory that cannot be read is an
// empty one; one that cannot be written adds a line saying so.
std::vector<wxString> TakeNewStartupLines(const std::string& memory, const std::vector<wxString>& lines,
                                          std::vector<wxString>& saidBefore);
