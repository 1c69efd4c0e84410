/*
 * Builds the simple mailer's plain message and the checks around it. A mail passes only when To
 * and From each hold an "@". The From address is read from and written to the [simplemailer] eaddr
 * setting. ComposeSimpleMail joins the header lines, a UTC date and the body. Header fields are
 * flattened to one line and the body's line breaks become single LFs, so the text has LF endings
 * only.
 */
#include "localmail/SimpleMail.h"

#include <cstdio>

#include "common/RegistryBase.h"

namespace {

// Every CR, LF or CRLF becomes one blank. For a CRLF the LF is erased before the CR is replaced,
// so "a\r\nb" gives "a b" rather than "a  b".
std::string OneLine(const std::string& field)
{
    std::string out = field;
    for (size_t i = 0; i < out.size(); ++i) {
        if (out[i] == '\r' && i + 1 < out.size() && out[i + 1] == '\n')
            out.erase(i + 1, 1);
        if (out[i] == '\r' || out[i] == '\n')
            out[i] = ' ';
    }
    return out;
}

// Each lone CR and each CRLF becomes one LF, while other characters pass through: "a\r\nb\rc\n"
// gives "a\nb\nc\n".
std::string WithLineFeeds(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\r') {
            out += text[i];
        } else {
            out += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n')
                ++i;
        }
    }
    return out;
}

} // namespace

std::string InitialSenderAddress(CRegistryBase& settings, const std::string& username, const std::string& domain)
{
    return settings.ovGetProfileString(kSimpleMailerSection, kSimpleMailerFromKey, username + "@" + domain);
}

bool RememberSenderAddress(CRegistryBase& settings, const std::string& from)
{
    return settings.ovWriteProfileString(kSimpleMailerSection, kSimpleMailerFromKey, from);
}

SimpleMailProblem CheckSimpleMail(const SimpleMail& mail)
{
    // Only the presence of an "@" is tested, so any text holding one passes, a lone "@" included.
    if (mail.to.find('@') == std::string::npos)
        return SimpleMailProblem::InvalidTo;
    if (mail.from.find('@') == std::string::npos)
        return SimpleMailProblem::InvalidFrom;
    return SimpleMailProblem::None;
}

const char* SimpleMailProblemText(SimpleMailProblem problem)
{
    switch (problem) {
    case SimpleMailProblem::InvalidTo:
        return "Invalid TO email address.";
    case SimpleMailProblem::InvalidFrom:
        return "Invalid FROM email address";
    case SimpleMailProblem::None:
        break;
    }
    return "";
}

std::string FormatMailDate(time_t when)
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    struct tm utc;
    // If gmtime_r fails, the empty result leaves the Date header with no value.
    if (!gmtime_r(&when, &utc))
        return std::string();
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d -0000", kDays[utc.tm_wday], utc.tm_mday,
                  kMonths[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min, utc.tm_sec);
    return text;
}

std::string ComposeSimpleMail(const SimpleMail& mail, time_t when)
{
    return "To: " + OneLine(mail.to) + "\nFrom: " + OneLine(mail.from) + "\nDate: " + FormatMailDate(when) +
           "\nSubject: " + OneLine(mail.subject) + "\n\n" + WithLineFeeds(mail.body) + "\n";
}
