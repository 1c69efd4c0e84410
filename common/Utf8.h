// UTF-8 from outside (a mail client's login, a file the user picked) is taken
// as UTF-8 only in its one valid form.
#pragma once

#include <string>

// Whether text is UTF-8 in its one valid form: every character in its
// shortest encoding, no surrogate halves, nothing beyond U+10FFFF, no
// character cut short. The toolkit's decoder also takes the longer forms
// (three bytes for "a"), which would give one character many spellings:
// check outside text here before it is decoded.
bool IsUtf8(const std::string& text);
