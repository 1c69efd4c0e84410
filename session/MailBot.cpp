// The request mails of CMailBot. The list operations are in BigMail.cpp.
#include "session/MailBot.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include <wx/log.h>

#include "common/Init.h"
#include "common/Latin1.h"
#include "common/Provider.h"
#include "common/Registry.h"
#include "common/SafeName.h"
#include "common/Scramble.h"
#include "common/SubAccounts.h"

namespace {

// A text that goes into one line of a request: a line break in it would add
// header lines or robot commands of the sender's choosing.
bool IsOneLine(const std::string& text) {
    return text.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

bool AllOneLine(const char* what, std::initializer_list<std::pair<const char*, const std::string*>> fields) {
    for (const auto& [name, text] : fields) {
        if (!IsOneLine(*text)) {
            wxLogError("Mail-robot request \"%s\" not queued: its %s \"%s\" holds a line break or a NUL byte",
                       what, name, FromBytes(EscapeForLog(*text)));
            return false;
        }
    }
    return true;
}

// Leading blanks and a sign, then digits up to the first other character;
// no digits reads as 0. Out-of-range numbers saturate rather than wrap.
int64_t ReadDecimal(const std::string& text) {
    return static_cast<int64_t>(std::strtoll(text.c_str(), nullptr, 10));
}

// kb Kb in bytes, saturated: a large limit must not wrap into a small one
// and drop entries the server keeps.
int64_t KbToBytes(const std::string& kb) {
    const int64_t v = ReadDecimal(kb);
    if (v > INT64_MAX / 1024)
        return INT64_MAX;
    if (v < INT64_MIN / 1024)
        return INT64_MIN;
    return v * 1024;
}

// The calendar day of a moment in UTC, "YYYY MM DD".
bool FormatUtcDay(const wxDateTime& when, std::string& out) {
    if (!when.IsValid())
        return false;
    // From the toolkit's 64-bit milliseconds, not through time_t and
    // gmtime_r: the 32-bit program's time_t ends in January 2038, and a
    // picked day may lie beyond it.
    constexpr int64_t kMsPerDay = 86400000;
    const int64_t ms = when.GetValue().GetValue();
    // Days since 1 March of year 0 in the proleptic Gregorian calendar,
    // counted in eras of 400 years (146097 days); March first puts the
    // leap day at the end of each year.
    const int64_t days = ms / kMsPerDay - (ms % kMsPerDay < 0 ? 1 : 0) + 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t fromMarch = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * fromMarch + 2) / 5 + 1;
    const int64_t month = fromMarch < 10 ? fromMarch + 3 : fromMarch - 9;
    const int64_t year = era * 400 + yearOfEra + (month <= 2 ? 1 : 0);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04lld %02lld %02lld", static_cast<long long>(year),
                  static_cast<long long>(month), static_cast<long long>(day));
    out = buf;
    return true;
}

// One request per distinct pair of id and user; the queued pairs go to
// *queued.
template <class Request>
bool EachPair(const BigMailKeys& keys, BigMailKeys* queued, Request request) {
    bool all = true;
    BigMailKeys asked;
    for (const BigMailKey& key : keys) {
        if (std::find(asked.begin(), asked.end(), key) != asked.end())
            continue;
        asked.push_back(key);
        if (!request(key.to, key.id))
            all = false;
        else if (queued)
            queued->push_back(key);
    }
    return all;
}

} // namespace

bool CMailBot::FormatHeader(const std::string& identity) {
    CRegistry reg;
    if (!AllOneLine("header", {{"identity", &identity}, {"mail domain", &reg.domain}}))
        return false;
    header = "To: mailbot@" + reg.domain + "\nFrom: " + identity + "@" + kProviderMailDomain;
    return true;
}

bool CMailBot::Queue(const char* what, const std::string& text) {
    CInit ini;
    if (ini.CreateOutBoundEMail(text))
        return true;
    wxLogError("Mail-robot request \"%s\" could not be queued", what);
    return false;
}

bool CMailBot::Retrieve(const std::string& identity, const std::string& id) {
    if (!AllOneLine("retrieve", {{"id", &id}}) || !FormatHeader(identity))
        return false;
    return Queue("retrieve", header + "\nSubject: " + id + "\n\nretrieve\n");
}

bool CMailBot::Delete(const std::string& identity, const std::string& id) {
    if (!AllOneLine("delete", {{"id", &id}}) || !FormatHeader(identity))
        return false;
    return Queue("delete", header + "\nSubject: " + id + "\n\ndelete\n");
}

bool CMailBot::Retrieve(const BigMailKeys& keys, BigMailKeys* queued) {
    return EachPair(keys, queued,
                    [this](const std::string& user, const std::string& id) { return Retrieve(user, id); });
}

bool CMailBot::Delete(const BigMailKeys& keys, BigMailKeys* queued) {
    return EachPair(keys, queued,
                    [this](const std::string& user, const std::string& id) { return Delete(user, id); });
}

bool CMailBot::MoveToInbox(const std::string& identity, const std::string& kb) {
    if (!AllOneLine("move", {{"size", &kb}}) || !FormatHeader(identity))
        return false;
    return Queue("move", header + "\nSubject: move " + kb + "\n\nmove " + kb + "\n");
}

bool CMailBot::Size(const std::string& identity, const std::string& kb) {
    if (!AllOneLine("size", {{"size", &kb}}) || !FormatHeader(identity))
        return false;
    return Queue("size", header + "\nSubject: size " + kb + "\n\nsize " + kb + "\n");
}

bool CMailBot::PurgeInBox(const std::string& identity) {
    if (!FormatHeader(identity))
        return false;
    return Queue("purge inbox", header + "\nSubject: purge inbox\n\npurge inbox\n");
}

template <class Drop>
bool CMailBot::QueueAndDrop(const char* what, const std::string& text, bool* queued, Drop drop) {
    // The server drops these entries only when it gets the request: while
    // the request is not in the queue, the list keeps showing them.
    const bool sent = Queue(what, text);
    if (queued)
        *queued = sent;
    if (!sent)
        return false;
    const bool locked = Lock();
    Read();
    std::erase_if(bigMailList, drop);
    const bool written = Write();
    if (locked)
        UnLock();
    return written;
}

bool CMailBot::PurgeBySize(const std::string& identity, const std::string& kb, bool* queued) {
    if (queued)
        *queued = false;
    if (!AllOneLine("purge", {{"size", &kb}}) || !FormatHeader(identity))
        return false;
    const int64_t limit = KbToBytes(kb);
    return QueueAndDrop(
        "purge", header + "\nSubject: purge " + kb + "\n\npurge " + kb + "\n", queued,
        [&](const CBigMailObj& e) { return e.to == identity && ReadDecimal(e.size) > limit; });
}

bool CMailBot::PurgeBigMail(const std::string& identity, bool* queued) {
    if (queued)
        *queued = false;
    if (!FormatHeader(identity))
        return false;
    return QueueAndDrop("purge bigmail", header + "\nSubject: purge bigmail\n\npurge bigmail\n", queued,
                        [&](const CBigMailObj& e) { return e.to == identity; });
}

bool CMailBot::SyncBigMail(const std::string& identity, bool* queued) {
    if (queued)
        *queued = false;
    if (!FormatHeader(identity))
        return false;
    return QueueAndDrop("sync", header + "\nSubject: sync\n\nsync\n", queued,
                        [&](const CBigMailObj& e) { return e.to == identity; });
}

bool CMailBot::SMS(const std::string& identity, bool enable, const std::string& phone,
                   const std::string& satType) {
    std::string parameter = "off";
    if (enable) {
        if (!AllOneLine("SMS", {{"phone number", &phone}, {"satellite type", &satType}}))
            return false;
        parameter = identity + ":" + satType + "%" + phone;
    }
    if (!FormatHeader(identity))
        return false;
    return Queue("SMS", header + "\nSubject: SMS\n\nsms " + parameter + "\n");
}

bool CMailBot::CrewAcct() {
    CSubAccounts subAccounts;
    subAccounts.Read();
    const size_t count = subAccounts.GetNumAccounts();
    if (count == 0)
        return true;
    CRegistry reg;
    const std::string user = reg.username;
    if (!FormatHeader(user))
        return false;
    const std::string report = user + " " + std::to_string(count);
    return Queue("Acct", header + "\nSubject: Acct\n\nAcct " + Hash(report) + "\n");
}

bool CMailBot::GetTracks(const wxDateTime& from, const wxDateTime& to) {
    // Each date is the UTC calendar day of the moment given (the local
    // midnight of the picked day): the provider's server reads the dates so,
    // and east of Greenwich that is the day before the picked one.
    std::string fromDay;
    std::string toDay;
    if (!FormatUtcDay(from, fromDay) || !FormatUtcDay(to, toDay)) {
        wxLogError("Mail-robot request \"Report\" not queued: a date is not valid");
        return false;
    }
    CRegistry reg;
    const std::string user = reg.username;
    const std::string fleet = reg.FleetName;
    const std::string fleetPassword = reg.FleetPassword;
    // The password is a secret: its text never goes into a log line.
    if (!IsOneLine(fleetPassword)) {
        wxLogError("Mail-robot request \"Report\" not queued: the fleet password holds a line break or a NUL "
                   "byte");
        return false;
    }
    if (!AllOneLine("Report", {{"fleet name", &fleet}}) || !FormatHeader(user))
        return false;
    const std::string line = "Report " + fleet + " " + fleetPassword + " " + fromDay + " " + toDay;
    return Queue("Report", header + "\nSubject: Report\n\n" + line + "\n");
}

std::string CMailBot::Hash(const std::string& text) {
    if (text.empty())
        return std::string();
    std::string scrambled(text.size(), '\0');
    Process(scrambled.data(), text.data(), static_cast<int>(text.size()));
    std::string out;
    out.reserve(text.size() * 3);
    for (char c : scrambled) {
        // As the server expects it: the byte taken as signed, so a byte of
        // 0x80 or more reads as eight digits ("ffffff80").
        char hex[16];
        std::snprintf(hex, sizeof hex,
                      "%02x:", static_cast<unsigned>(static_cast<int>(static_cast<signed char>(c))));
        out += hex;
    }
    out.pop_back();
    return out;
}
