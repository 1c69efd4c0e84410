// Names that come from outside (server replies, mail headers, CSV lines,
// dialog fields) become part of a path only when they are one plain name.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True when name is non-empty, holds no "/" or "\", no control character
// (bytes below 0x20 and 0x7F), is not "." or "..", and does not start with ".".
bool IsPlainFileName(const std::string& name);

// A plain file name of our own that stands for name, an outside name that
// cannot (or must not) be used as it stands: every byte IsPlainFileName
// refuses becomes "_" (a leading "." too), the result is cut to leave room,
// and "~" with eight hexadecimal digits of a checksum of the whole of name
// follows. The same name always gets the same result, two different names
// (all but certainly) different ones. At most maxLen bytes (maxLen >= 9).
std::string PlainNameFor(const std::string& name, size_t maxLen);

// FNV-1a over the bytes of text: a checksum that is the same in every run
// and every build.
uint32_t Fnv1a32(const std::string& text);

// The text with control characters shown as \xNN and cut to maxLen bytes, for
// putting untrusted text into a log line.
std::string EscapeForLog(const std::string& text, size_t maxLen = 200);

// The parts of a path divided by "/", as a path is walked: empty parts and
// "." are left out, and ".." takes back the part before it. False when a
// ".." finds no part before it to take back (the path climbs above where it
// starts).
bool WalkPath(const std::string& path, std::vector<std::string>& parts);

// text with its ASCII letters in lower case and every other byte as it
// stands: how user names, mail addresses and the toolkit's section and key
// names are matched without regard to case.
std::string AsciiLower(std::string text);

// The passwords file's own entry, which no dialog may create, rename or
// take as a user name (compared without regard to letter case).
bool IsReservedUserName(const std::string& name);

// A user name typed into a dialog that can become an identity: its mailbox
// folder, its POP3 login and the part before "@" of its address. One plain
// name without "+" (the sub-account separator), "@" or blanks, and not the
// reserved name.
bool IsNewIdentityName(const std::string& name);
