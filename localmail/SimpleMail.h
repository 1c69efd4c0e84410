// The plain mail of the simple mailer: the checks on its addresses, the
// remembered sender address, and the message text that goes into the
// outgoing queue (CInit::CreateOutBoundEMail adds the final line feed).
#pragma once

#include <ctime>
#include <string>

class CRegistryBase;

struct SimpleMail {
    std::string to;
    std::string from;
    std::string subject;
    std::string body;
};

// The From address last sent with: settings [simplemailer] eaddr.
inline constexpr const char* kSimpleMailerSection = "simplemailer";
inline constexpr const char* kSimpleMailerFromKey = "eaddr";

// The address the From field opens with: the stored eaddr when the key is
// present, else username "@" domain.
std::string InitialSenderAddress(CRegistryBase& settings, const std::string& username, const std::string& domain);
bool RememberSenderAddress(CRegistryBase& settings, const std::string& from);

// What keeps a mail from being sent; To is checked before From.
enum class SimpleMailProblem { None, InvalidTo, InvalidFrom };
SimpleMailProblem CheckSimpleMail(const SimpleMail& mail);
// The message box text of a problem ("" for None).
const char* SimpleMailProblemText(SimpleMailProblem problem);

// "%a, %d %b %Y %H:%M:%S -0000" in UTC, with the English day and month
// names whatever the locale.
std::string FormatMailDate(time_t when);

// "To: ", "From: ", "Date: ", "Subject: " lines, an empty line, the body and
// a line feed, every line ended by LF. Line breaks in the body become LF;
// a line break in a header field becomes a blank, so no field can end the
// header early or add a header line of its own.
std::string ComposeSimpleMail(const SimpleMail& mail, time_t when);
