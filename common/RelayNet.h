// The relay network address of the local SMTP server ([SMTP] RelayNetAddr):
// the one reading of it that the server's relay check and the settings
// dialog share, so that every address the dialog accepts is one the server
// understands.
#pragma once

#include <string>

// Four decimal numbers of one to three digits, each 0 to 255, joined by
// single dots, and nothing else (no blanks, signs or empty parts). The
// numbers go to out; false when text is not of that form.
bool ParseDottedQuad(const std::string& text, unsigned char out[4]);
