// Names that come from outside (server replies, mail headers, CSV lines,
// dialog fields) become part of a path only when they are one plain name.
#pragma once

#include <string>

// True when name is non-empty, holds no "/" or "\", no control character
// (bytes below 0x20 and 0x7F), is not "." or "..", and does not start with ".".
bool IsPlainFileName(const std::string& name);

// The text with control characters shown as \xNN and cut to maxLen bytes, for
// putting untrusted text into a log line.
std::string EscapeForLog(const std::string& text, size_t maxLen = 200);

// The passwords file's own entry, which no dialog may create, rename or
// take as a user name (compared without regard to letter case).
bool IsReservedUserName(const std::string& name);

// A user name typed into a dialog that can become an identity: its mailbox
// folder, its POP3 login and the part before "@" of its address. One plain
// name without "+" (the sub-account separator), "@" or blanks, and not the
// reserved name.
bool IsNewIdentityName(const std::string& name);
