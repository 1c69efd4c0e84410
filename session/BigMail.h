// One BigMail entry: a mail the provider's server holds back because it is
// too large for the link, as the server announced it in an "X-BigMail: "
// header line of a mail it did deliver. The list of entries is kept by
// CMailBot in xmailbot.dat.
#pragma once

#include <string>
#include <vector>

#include <wx/datetime.h>

class wxArchive;

struct CBigMailObj {
    wxDateTime added;     // when the entry was made; invalid in a new entry
    std::string id;       // the server's identifier of the held message
    std::string idMiddle; // a part of id, the BigMail dialog's date sort key
    std::string to;       // the user it is for: the identity of its requests
    std::string from;
    std::string size; // bytes, decimal text
    std::string date; // shown as the server wrote it, never parsed
    std::string subject;

    // Writes or reads this entry by the archive's mode: "added" as an "l"
    // item of whole seconds since 1970 (0xFFFFFFFF for the invalid date, a
    // moment before 1970 or one that does not fit in 31 bits), then the seven
    // texts as "s" items. True when the archive is still usable afterwards;
    // a failed read leaves the entry partly overwritten.
    bool Serialize(wxArchive& ar);
};

using ArrayOfCBigMailObj = std::vector<CBigMailObj>;

// An entry as a request names it: its identifier and its user. One
// identifier may stand for mails of several users; only the pair names one.
struct BigMailKey {
    std::string id;
    std::string to;
    bool operator==(const BigMailKey&) const = default;
};
using BigMailKeys = std::vector<BigMailKey>;

// The entry an "X-BigMail: " header line announces, made at `added`. The
// fields of the value are separated by ";": id, to, from, size, date and the
// subject, which takes the rest of the line. A field whose ";" is missing
// takes the whole remaining text, and so does every field after it.
CBigMailObj ParseBigMailLine(const std::string& line, const wxDateTime& added);

// The part of id that the dialog sorts by: from its fifth character, as long
// as the distance between its first and last "-" less one (to the end of id
// when that is negative), cut at the end of id.
std::string BigMailIdMiddle(const std::string& id);
