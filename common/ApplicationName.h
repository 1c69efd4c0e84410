#pragma once

// The toolkit's application name; the per-user settings file is named after it.
inline constexpr const char* kApplicationName = "TLQ Orvel";

// The program's version text (login line, server greetings, Received: lines).
inline constexpr const char* kVersionText = "2.14";
