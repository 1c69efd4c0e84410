// Single header values out of a stored mail (queue file, mailbox file, file
// received from the gateway) without parsing the whole message.
//
// Only the header block is read: from the start of the file up to the first
// empty line. A field is found on a line that starts with the field text as
// the caller gives it (case-sensitive), so "Reply-To: " never answers "To: "
// and a "Date: " quoted in the body never answers GetDate. Continuation lines
// (starting with a blank or tab) are joined to the value. Lines end at LF,
// CR LF or a lone CR. Values are bytes, exactly as stored.
//
// The file is streamed and the scan stops at the end of the header block, so
// a large mail's body is never read. Every call opens and closes the file
// itself; the readers keep no state and may run on any thread at once.
#pragma once

#include <string>
#include <string_view>

#include <wx/string.h>

class CMailTools {
public:
    // A mail file's path. Spool names are bytes; a wxString path converts
    // through Latin-1 so that every byte of the name round-trips.
    class MailPath {
    public:
        MailPath(const std::string& path) : bytes_(path) {}
        MailPath(const char* path) : bytes_(path ? path : "") {}
        MailPath(const wxString& path);
        const std::string& bytes() const { return bytes_; }

    private:
        std::string bytes_;
    };

    virtual ~CMailTools() = default;

    // The value of the first header line that starts with item (for example
    // "Forward-Path: " or "Cc: "), with its continuation lines joined and every
    // occurrence of item removed; "" when the field is missing or the file
    // cannot be opened.
    static std::string GetHdrItem(const std::string& item, const MailPath& path);
    static std::string GetFrom(const MailPath& path) { return GetHdrItem("From: ", path); }
    static std::string GetTo(const MailPath& path) { return GetHdrItem("To: ", path); }
    static std::string GetDate(const MailPath& path) { return GetHdrItem("Date: ", path); }
    static std::string GetSubject(const MailPath& path) { return GetHdrItem("Subject: ", path); }

    // The whole last "Content-Type:" header of the header block, field name
    // included, its continuation lines kept and joined by LF. boundary gets
    // the boundary parameter of a continuation line when there is one and is
    // left as it was otherwise (also when the file cannot be opened).
    static std::string GetContentType(const MailPath& path, std::string& boundary);

    // The same scans over a mail already in memory.
    static std::string ScanHdrItem(const std::string& item, std::string_view mail);
    static std::string ScanContentType(std::string_view mail, std::string& boundary);

    // Longest physical line and longest joined value kept; what lies beyond
    // is skipped (and logged), so a malformed file cannot make a reader hold
    // an unbounded amount of memory.
    static constexpr size_t kMaxLineBytes = 1 << 20;
    static constexpr size_t kMaxValueBytes = 1 << 20;
};
