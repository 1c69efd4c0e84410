// What the name and the password of a local account may be. One rule for
// every place that makes or takes one (the Gateway page, the primary-user and
// sub-account dialogs, the CSV import, the POP3 server), chosen so that every
// store and reader holds an accepted value whole: the passwords file and its
// readers, the settings file, the sub-account store and the POP3 command
// line. Whatever is accepted so logs in.
//
// Names and passwords are bytes as stored: Latin-1, one byte a character.
#pragma once

#include <cstddef>
#include <string>

#include <wx/string.h>

// A user name: an identity of the passwords file, or a sub-account's short
// name. Both have the same bounds, so that a sub-account's login, identity
// "+" short name, is never longer than kMaxLoginNameLength.
inline constexpr size_t kMinUserNameLength = 3;
inline constexpr size_t kMaxUserNameLength = 63;
inline constexpr size_t kMaxLoginNameLength = 2 * kMaxUserNameLength + 1;

// A password: at most what the POP3 server takes after PASS.
inline constexpr size_t kMinPasswordLength = 6;
inline constexpr size_t kMaxPasswordLength = 255;

enum class NameFault { None, TooShort, TooLong, Reserved, NotPlain };
enum class PasswordFault { None, TooShort, TooLong, TooManyBytes, BlankAtEnd, ControlCharacter };

// A name that is to become a new identity or short name, in lower case, in
// this order: its length (kMinUserNameLength to kMaxUserNameLength bytes),
// the reserved name (any case), then one plain name without "+", "@",
// blanks or "..": a mailbox folder of its own and a login that splits into
// identity and short name in one way only.
NameFault CheckNewUserName(const std::string& name);
// The length test of CheckNewUserName alone.
NameFault CheckUserNameLength(const std::string& name);
// The rest of CheckNewUserName: the reserved name, then one plain name.
NameFault CheckPlainUserName(const std::string& name);

// In this order: kMinPasswordLength to kMaxPasswordLength bytes; no blank
// (space or tab) at either end, which the passwords file would drop when it
// reads the entry back; no control character other than a tab inside, as a
// line break or a NUL would cut the entry or the POP3 command that carries it.
// Never TooManyBytes.
PasswordFault CheckPassword(const std::string& password);

// A password typed into a dialog, or read as text from an import file, is
// stored as ToBytes gives it (common/Latin1.h): Latin-1 where Latin-1 holds
// it, else UTF-8. Its lengths count the characters as typed,
// kMinPasswordLength to kMaxPasswordLength of them; TooManyBytes when one
// within them takes more than kMaxPasswordLength bytes as stored (only UTF-8
// can). Then the rest of CheckPassword on the stored bytes.
PasswordFault CheckTypedPassword(const wxString& password);

// The bytes a name typed into a dialog is stored as: its Latin-1 form. False
// when it holds a character that Latin-1 has not.
bool TypedNameBytes(const wxString& name, std::string& bytes);
// A name or a password read from a file as text: in UTF-8 (what
// spreadsheet programs write; its one valid form, IsUtf8) it is taken as
// UTF-8, anything else as the Latin-1 bytes that it is.
wxString NameTextFromFile(const std::string& text);
// The bytes of NameTextFromFile(text) as TypedNameBytes gives them: false
// when it holds a character that Latin-1 has not.
bool NameBytesFromFile(const std::string& text, std::string& bytes);

// Most mail clients send a typed name or password as UTF-8, while a value
// that Latin-1 can hold is stored as Latin-1. latin1 is the stored form of
// sent when sent is UTF-8 in its one valid form (IsUtf8) holding characters
// beyond ASCII that Latin-1 all has; else false (ASCII is the same in both,
// anything else has no other stored form: an overlong spelling of a
// character is not that character).
bool Latin1FromUtf8(const std::string& sent, std::string& latin1);
