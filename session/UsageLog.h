// The two accounting logs of the mail session in the spool directory:
// connection.csv (one line per session) and usage.csv (one line per mail sent
// and per copy delivered). Plain text, LF line ends, appended one whole line
// per write and cut back to their newest part when they grow past 10 MiB.
#pragma once

#include <cstdint>
#include <ctime>
#include <mutex>
#include <string>

namespace usagelog {

inline constexpr const char* kConnectionLog = "connection.csv";
inline constexpr const char* kUsageLog = "usage.csv";

// A log larger than this is trimmed at the end of an engine's life.
inline constexpr int64_t kTrimAbove = 10485760;
// Trimming drops whole lines from the start until their text (without line
// ends) has gone past this many bytes.
inline constexpr int64_t kDropUpTo = 5242879;

// "\"%d-%m-%Y\",\"%H:%M:%S\"" in local time: two quoted fields.
std::string FormatDateTime(time_t when);
// "\"%H:%M:%S\"" in local time.
std::string FormatTime(time_t when);
// "\"%02d:%02d:%02d\"" of a duration: total hours (more digits from 100 on),
// minutes, seconds. A negative duration (the clock went back) counts as 0.
std::string FormatDuration(int64_t seconds);

// One usage.csv line with its LF: date and time of `now`, "Send" or "Recv",
// the two texts, the size and the subject. Double quotes are removed from
// the texts; line breaks become blanks so that one entry stays one line.
std::string FormatUsageLine(time_t now, bool receive, const std::string& column4, const std::string& column5,
                            int64_t size, const std::string& subject);
// One connection.csv line with its LF.
std::string FormatConnectionLine(time_t start, time_t end);

// Appends line to path (created 0666 less the umask) in one write, under
// lock. False when the file could not be opened or the line not written
// whole; nothing is reported, as a lost accounting line must never stop a
// session.
bool AppendLine(const std::string& path, const std::string& line, std::mutex& lock);

// When path is larger than kTrimAbove: under lock, replaces it durably with
// the lines that follow the first kDropUpTo + 1 bytes of line text, each
// ended by LF. Lines are kept whole however long they are. The old file
// stays as it was when the new one cannot be written. True when the file
// was trimmed.
bool Trim(const std::string& path, std::mutex& lock);

} // namespace usagelog
