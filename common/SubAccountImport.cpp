// The sub-account dialog's bulk operations on the store: import from a CSV
// file, and mails written straight into sub-account mailboxes (welcome and
// broadcast), which the local POP3 server hands out like delivered mail.
#include "common/SubAccounts.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include <wx/log.h>

#include "common/AccountRule.h"
#include "common/AppServices.h"
#include "common/FdIO.h"
#include "common/Latin1.h"
#include "common/SafeName.h"

namespace {

// The most an import file or a welcome text may hold: both are read whole on
// the GUI thread.
constexpr size_t kMaxOutsideFileBytes = 1024 * 1024;
const char kTooLarge[] = "it is larger than 1 MiB";

// A file the user named, read whole; else false with the reason. Both are
// read on the GUI thread: only a regular file of at most kMaxOutsideFileBytes.
bool ReadOutsideFile(const wxString& path, std::string& bytes, std::string& reason)
{
    const wxScopedCharBuffer buffer = path.fn_str();
    switch (ReadRegularFile(buffer.data() ? buffer.data() : "", bytes, kMaxOutsideFileBytes)) {
    case RegularFileRead::Read:
        return true;
    case RegularFileRead::NotAFile:
        reason = "it is not a regular file";
        return false;
    case RegularFileRead::TooLarge:
        reason = kTooLarge;
        return false;
    case RegularFileRead::Missing:
    case RegularFileRead::Failed:
        break;
    }
    reason = std::string("cannot read the file: ") + std::strerror(errno);
    return false;
}

// A short name from the file as the entry dialog stores a typed one: Latin-1,
// in the dialog's lower case. False when Latin-1 cannot hold it.
bool ShortNameAsTyped(const std::string& column, std::string& name)
{
    std::string bytes;
    if (!NameBytesFromFile(column, bytes))
        return false;
    return TypedNameBytes(FromBytes(bytes).Lower(), name);
}

// A name of the file, quoted in a reason as it stands there. The decision
// between UTF-8 and Latin-1 is made on the whole name, so the cut of a long
// one comes after it, between characters.
wxString QuotedFromFile(const std::string& column)
{
    constexpr size_t kShownCharacters = 200;
    wxString text = NameTextFromFile(EscapeForLog(column, std::string::npos));
    if (text.length() > kShownCharacters)
        text = text.Left(kShownCharacters) + "...";
    return "\"" + text + "\"";
}

// A header value on one line whatever the caller passes: every run of line
// breaks becomes one blank, so no text can add a header line of its own.
std::string OneLine(const std::string& value)
{
    std::string out;
    out.reserve(value.size());
    bool inBreak = false;
    for (const char c : value) {
        const bool lineBreak = c == '\r' || c == '\n';
        if (lineBreak && !inBreak)
            out += ' ';
        else if (!lineBreak)
            out += c;
        inBreak = lineBreak;
    }
    return out;
}

// The columns of one CSV line, with every space and double quote removed. A
// comma inside double quotes belongs to its column; a line whose quotes do
// not pair up is split at every comma.
std::vector<std::string> SplitColumns(const std::string& line)
{
    size_t quotes = 0;
    for (char c : line)
        quotes += c == '"';
    const bool honourQuotes = quotes % 2 == 0;

    std::vector<std::string> columns(1);
    bool quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = honourQuotes && !quoted;
        } else if (c == ',' && !quoted) {
            columns.emplace_back();
        } else if (c != ' ') {
            columns.back() += c;
        }
    }
    return columns;
}

const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// "%a, %d %b %Y %H:%M:%S -0000" in UTC with the English names that a Date
// header needs whatever the program's locale.
std::string MailDate(time_t when)
{
    struct tm tm {};
    gmtime_r(&when, &tm);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d -0000", kDays[tm.tm_wday % 7],
                  tm.tm_mday, kMonths[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

} // namespace

bool CSubAccounts::ImportFromCSV(const std::string& identity, const wxString& path,
                                 SubAccountImportResult* result)
{
    SubAccountImportResult local;
    SubAccountImportResult& r = result ? *result : local;
    r = SubAccountImportResult();

    if (!IsValidIdentity(identity)) {
        r.stopReason = "the identity \"" + EscapeForLog(identity) + "\" is not one plain name";
        wxLogWarning("Import of sub-accounts from %s: %s", path, FromBytes(r.stopReason));
        return false;
    }
    std::string bytes;
    if (!ReadOutsideFile(path, bytes, r.stopReason)) {
        wxLogError("Import of sub-accounts from %s: %s", path, FromBytes(r.stopReason));
        return false;
    }
    r.opened = true;
    // Spreadsheet programs begin their UTF-8 files with a byte-order mark;
    // left in, it would become part of the first short name.
    static const char kByteOrderMark[] = "\xEF\xBB\xBF";
    if (bytes.compare(0, 3, kByteOrderMark) == 0)
        bytes.erase(0, 3);

    const std::vector<std::string> lines = SplitLines(bytes);
    for (size_t i = 0; i < lines.size(); ++i) {
        const size_t lineNo = i + 1;
        std::vector<std::string> columns = SplitColumns(lines[i]);
        if (columns.size() == 1 && columns[0].empty())
            continue; // a blank line describes nothing

        wxString reason;
        wxString password;
        if (columns.size() < 2)
            reason = "no comma between short name and password";
        else if (columns[0].empty())
            reason = "empty short name";
        else if (columns[1].empty())
            reason = "empty password for " + QuotedFromFile(columns[0]);
        else if (!ShortNameAsTyped(columns[0], columns[0]))
            reason = "the short name " + QuotedFromFile(columns[0]) + " holds a character outside Latin-1";
        else {
            // The password as the entry dialog takes a typed one, so that it
            // logs in as that one does: measured in characters, and stored
            // as ToBytes gives it, in Latin-1 where Latin-1 holds it. A
            // Latin-1 file's bytes so stay as they are.
            password = NameTextFromFile(columns[1]);
            reason = FromBytes(CheckNewSubAccount(columns[0], password));
        }
        if (!reason.empty()) {
            wxLogWarning("Import of sub-accounts from %s: line %lu skipped: %s", path,
                         static_cast<unsigned long>(lineNo), reason);
            r.skipped.push_back({lineNo, std::move(reason)});
            continue;
        }

        if (!Add(identity, columns[0], ToBytes(password))) {
            r.stoppedAtLine = lineNo;
            r.stopReason = "the sub-account \"" + EscapeForLog(MakeRealUser(identity, columns[0])) +
                           "\" already exists";
            wxLogWarning("Import of sub-accounts from %s stopped at line %lu: %s; "
                         "the lines after it were not read",
                         path, static_cast<unsigned long>(lineNo), FromBytes(r.stopReason));
            return false;
        }
        ++r.added;
    }
    return true;
}

std::string CSubAccounts::FormatLocalMail(const std::string& identity, const std::string& domain,
                                          const std::string& recipient, const std::string& subject,
                                          const std::string& body, time_t when)
{
    std::string mail;
    mail.reserve(body.size() + 256);
    mail += "Date: " + MailDate(when) + "\n";
    mail += "From: " + OneLine(identity + "@" + domain) + "\n";
    mail += "To: " + OneLine(recipient + "@" + domain) + "\n";
    mail += "Subject: " + OneLine(subject) + "\n";
    mail += "X-Mailer: Orvel\n";
    mail += "\n";
    mail += body;
    mail += "\n";
    return mail;
}

bool CSubAccounts::WriteMsg(const std::string& identity, const std::string& domain, const std::string& name,
                            const std::string& subject, const std::string& body)
{
    const std::string key = name.find('+') != std::string::npos ? name : identity + "+" + name;
    const auto plus = key.find('+');
    if (!IsPlainFileName(key.substr(0, plus)) || !IsValidShortName(key.substr(plus + 1))) {
        wxLogWarning("No mail written to \"%s\": not one plain name", FromBytes(EscapeForLog(key)));
        return false;
    }
    const std::string dir = GetUserDir(ToBytes(AppServices().GetSpoolDir()), key);
    if (dir.empty())
        return false;
    return WriteMailFile(dir, FormatLocalMail(identity, domain, key, subject, body, Now()));
}

bool CSubAccounts::WriteMsgFromFile(const std::string& identity, const std::string& domain,
                                    const std::string& name, const std::string& subject, const wxString& path,
                                    std::string* unreadBecause)
{
    if (path.empty())
        return false;
    std::string bytes;
    std::string reason;
    if (!ReadOutsideFile(path, bytes, reason)) {
        wxLogWarning("No welcome mail for \"%s\" from %s: %s", FromBytes(EscapeForLog(name)), path,
                     FromBytes(reason));
        if (unreadBecause)
            *unreadBecause = reason;
        return false;
    }
    std::string body;
    for (const std::string& line : SplitLines(bytes)) {
        body += line;
        body += '\n';
    }
    return WriteMsg(identity, domain, name, subject, body);
}

bool CSubAccounts::BroadcastMsg(const std::string& identity, const std::string& domain,
                                const std::string& subject, const std::string& body)
{
    std::vector<std::string> keys;
    for (const auto& entry : m_map) {
        if (IsSubAccountOf(entry.first, identity))
            keys.push_back(entry.first);
    }
    bool ok = true;
    for (const std::string& key : keys)
        ok = WriteMsg(identity, domain, key, subject, body) && ok;
    return ok;
}
