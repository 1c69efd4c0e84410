// What the mailbox explorer shows of a local mail directory (the outgoing
// queue or one user's mailbox with its sub-account mailboxes): the mail
// files found below it, their main header fields, the list columns with
// their remembered widths, the sort order of each column, and the removal
// of a listed mail that stays inside the mailbox.
//
// Everything here is bytes: paths and header values exactly as stored. The
// explorer converts to text with Latin-1 only to show them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class CRegistryBase;

// One listed mail file. All fields are empty when the file cannot be read.
struct CMailInfo {
    std::string size; // the file length in decimal
    std::string from;
    std::string to;
    std::string date;
    std::string subject;
    std::string path; // full path
};

// The list columns, in order.
enum MailListColumn { kColFrom, kColTo, kColSubject, kColSize, kColDate, kColPath, kMailListColumnCount };

struct MailListColumnInfo {
    const char* title;
    int defaultWidth;
};
// column: 0 to kMailListColumnCount - 1.
const MailListColumnInfo& MailListColumnAt(int column);

// The cell a mail shows in a column; an empty text for a column outside the
// table.
const std::string& MailListCell(const CMailInfo& info, int column);

// Column widths live in the per-user settings, section "Column size", key
// "FileCol<column>".
inline constexpr const char* kColumnSizeSection = "Column size";
std::string ColumnWidthKey(int column);
int LoadColumnWidth(CRegistryBase& settings, int column);
bool StoreColumnWidth(CRegistryBase& settings, int column, int width);

// The directory listed for a mailbox name of the explorer's choice ("OutBox"
// or a local user name): spoolDir (ending in "/") with the name appended,
// ending in "/". Empty (and logged) when the name is not one plain file name,
// so no name can lead the explorer outside the spool.
std::string MailboxDirectory(const std::string& spoolDir, const std::string& name);

// Every regular file whose name ends in ".Mail" in dir and all directories
// below it, hidden ones included. Symbolic links are neither listed nor
// followed, so the listing stays inside dir and ends on any tree. Within a
// directory files come in name order (queue names begin with their time),
// then the subdirectories in name order.
std::vector<std::string> FindMailFiles(const std::string& dir);

// The entry of one file; all fields empty when it cannot be opened.
CMailInfo GetMailInfo(const std::string& path);

// The explorer's listing: the entries of FindMailFiles(dir), leaving out every
// file whose From field is empty (unreadable, or no From header).
std::vector<CMailInfo> ListMailbox(const std::string& dir);

// A Date header as milliseconds since 1970 (UTC), or nothing when it is not
// an RFC 822 date.
std::optional<int64_t> ParseMailDate(const std::string& text);

// Orders two entries by a column: text columns byte by byte, Size as
// decimal numbers, Date as times with an unreadable date before every
// readable one. Negative, zero or positive.
int CompareMailInfo(const CMailInfo& a, const CMailInfo& b, int column);

// Removes a listed mail file. Refused (false, logged) unless path lies
// below mailboxDir (as given to FindMailFiles), names a regular file ending
// in ".Mail" and its directory really is inside mailboxDir. A file that is
// already gone gives false without a log line.
bool DeleteListedMail(const std::string& mailboxDir, const std::string& path);
