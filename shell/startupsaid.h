// What the start-up box said, remembered from one start to the next. A box
// about what a file holds (a damaged line, a key given twice, a name the
// passwords file cannot hold) must not come back at every start of a
// program that is restarted with nobody at the screen. What a box that
// someone answered showed is remembered; the next start shows only what is
// new, and what it said before goes to the log view instead. A box nobody
// answered (the program ended while it waited) is shown again at the next
// start, whether or not that start finds the same: what it said is kept
// beside the memory until someone answers it.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

// The file that remembers it: beside the settings file, one line per text
// (a checksum and the length of its bytes), readable by the user only.
std::string StartupSaidPath();

// What this start's box shows: first what the last box said that nobody
// answered and this start does not say again, then the lines of this start
// that no answered box showed, in their order; the others go to
// saidBefore. What the box shows is kept (readable by the user only, the
// lines that fit in 64 KiB) until it is answered. What is remembered and no
// longer said is forgotten here (so it is news again when it comes back);
// the new lines are remembered only once the box is answered
// (RememberStartupLines). A memory that cannot be read is an empty one; one
// that cannot be written, or a box that cannot be kept, adds a line saying
// so.
std::vector<wxString> TakeNewStartupLines(const std::string& memory, const std::vector<wxString>& lines,
                                          std::vector<wxString>& saidBefore);

// Once someone answered the box: every line of this start (those its box
// showed and those said before) is remembered for the next start, and what
// the box showed is no longer kept. False (errno set) when the memory
// cannot be written, or what the box showed cannot be let go (it then
// comes again).
bool RememberStartupLines(const std::string& memory, const std::vector<wxString>& lines);
