/*
 * Checks new user names and passwords against the bounds declared with them, and turns text from
 * dialogs, files and mail clients into the Latin-1 bytes that are stored. The checks build on each
 * other: CheckNewUserName runs the length test, then CheckPlainUserName, and CheckTypedPassword
 * counts characters before passing the stored bytes to CheckPassword. The conversions rely on
 * TextOfUtf8, whose empty result means the bytes are not valid UTF-8, and on TypedNameBytes, which
 * does the Latin-1 encoding.
 */
#include "common/AccountRule.h"

#include "common/Latin1.h"
#include "common/SafeName.h"
#include "common/Utf8.h"

namespace {

// The text of bytes that are UTF-8 in its one valid form; else empty.
wxString TextOfUtf8(const std::string& bytes)
{
    return IsUtf8(bytes) ? wxString::FromUTF8(bytes.data(), bytes.size()) : wxString();
}

} // namespace

NameFault CheckUserNameLength(const std::string& name)
{
    if (name.size() < kMinUserNameLength)
        return NameFault::TooShort;
    if (name.size() > kMaxUserNameLength)
        return NameFault::TooLong;
    return NameFault::None;
}

NameFault CheckNewUserName(const std::string& name)
{
    if (const NameFault length = CheckUserNameLength(name); length != NameFault::None)
        return length;
    return CheckPlainUserName(name);
}

NameFault CheckPlainUserName(const std::string& name)
{
    if (IsReservedUserName(name))
        return NameFault::Reserved;
    if (!IsNewIdentityName(name) || name.find("..") != std::string::npos)
        return NameFault::NotPlain;
    return NameFault::None;
}

PasswordFault CheckPassword(const std::string& password)
{
    if (password.size() < kMinPasswordLength)
        return PasswordFault::TooShort;
    if (password.size() > kMaxPasswordLength)
        return PasswordFault::TooLong;
    const auto blank = [](char c) { return c == ' ' || c == '\t'; };
    // front and back are reached only after the length test, so the string holds at least
    // kMinPasswordLength bytes here.
    if (blank(password.front()) || blank(password.back()))
        return PasswordFault::BlankAtEnd;
    // Bytes from 0x80 up pass, so Latin-1 and UTF-8 characters are allowed. A tab inside passes; a
    // tab at either end was already refused above.
    for (const unsigned char c : password) {
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return PasswordFault::ControlCharacter;
    }
    return PasswordFault::None;
}

PasswordFault CheckTypedPassword(const wxString& password)
{
    if (password.length() < kMinPasswordLength)
        return PasswordFault::TooShort;
    if (password.length() > kMaxPasswordLength)
        return PasswordFault::TooLong;
    // For example, 200 typed characters that each take two bytes as UTF-8 pass the character count
    // but are stored as 400 bytes, so CheckPassword gives TooLong.
    const PasswordFault stored = CheckPassword(ToBytes(password));
    // Within the characters allowed, only more bytes than characters can
    // take it past the limit.
    return stored == PasswordFault::TooLong ? PasswordFault::TooManyBytes : stored;
}

bool TypedNameBytes(const wxString& name, std::string& bytes)
{
    const wxCharBuffer latin1 = name.mb_str(wxConvISO8859_1);
    // A failed conversion gives a null or empty buffer. An empty buffer is accepted only for an
    // empty name, which yields empty bytes.
    if (!latin1.data() || (latin1.length() == 0 && !name.empty()))
        return false;
    bytes.assign(latin1.data(), latin1.length());
    return true;
}

wxString NameTextFromFile(const std::string& text)
{
    const wxString utf8 = TextOfUtf8(text);
    // Text that is not valid UTF-8 falls back to its bytes read as Latin-1.
    return utf8.empty() ? FromBytes(text) : utf8;
}

bool NameBytesFromFile(const std::string& text, std::string& bytes)
{
    return TypedNameBytes(NameTextFromFile(text), bytes);
}

bool Latin1FromUtf8(const std::string& sent, std::string& latin1)
{
    // A two-byte character such as é gives one character from two bytes. Text that is all ASCII
    // has as many characters as bytes, so it returns false.
    const wxString text = TextOfUtf8(sent);
    // Fewer characters than bytes: valid UTF-8 with more than ASCII in it.
    return !text.empty() && text.length() < sent.size() && TypedNameBytes(text, latin1);
}
