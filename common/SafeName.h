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
