// What the account dialogs decide, apart from their windows: the checks of
// the user information dialogs, and the changes the primary-user dialog makes
// to the passwords file, the users file and the sub-account store. Every
// function gives back the text to show ("" when there is nothing to say);
// the dialogs only show it and follow what was stored.
//
// Plain code over the engine (no window), so table tests reach it without a
// display.
#pragma once

#include <string>
#include <vector>

#include <wx/string.h>

#include "common/AccountRule.h"
#include "common/SubAccounts.h"

class CInit;

// What the sub-account list shows for a password: the same mask for every
// entry, so neither a password nor its length is ever on the screen.
inline constexpr const char* kMaskedPassword = "********";

// The refusals of the dialogs (the numbers are those of common/AccountRule.h).
// A password of at most 255 characters that takes more bytes as stored
// (UTF-8) is refused with "Passwords must be 255 bytes or shorter." and the
// number of bytes it takes ("Password must be ..." on the Gateway page).
wxString UserNameTooShortText();  // "Username must be 3 characters or longer."
wxString UserNameTooLongText();   // "Username must be 63 characters or shorter."
wxString PasswordTooShortText();  // "Passwords must be 6 characters or longer."
wxString PasswordTooLongText();   // "Passwords must be 255 characters or shorter."
wxString PasswordBlankText();
wxString PasswordControlText();
wxString NameNotLatin1Text();
wxString ReservedNameText(const wxString& name);
wxString NameRuleText();
wxString UserExistsText();        // "User already exists. " (sub-accounts)

// The user information dialog of a primary user at OK. name is cut at its
// first "@"; then, the first failing check giving its text: the name's least
// length; in add mode the rest of the name rule (characters Latin-1 has not,
// then CheckNewUserName: most length, reserved name, plain name); the
// password (its least length, then CheckPassword); in edit mode the old
// password against the stored one; the confirmation. On success name is in
// lower case.
wxString CheckPrimaryUserEntry(wxString& name, const wxString& password, const wxString& confirm,
                               const wxString& oldPassword, bool editMode, const wxString& storedPassword);

// The sub-account entry dialog at OK: name cut at "@"; its least length; a
// name other than unchangedName (the entry being edited keeps its name even
// when older rules let it in) must pass the rest of the name rule as above;
// the password as above. On success name is in lower case.
wxString CheckSubAccountEntry(wxString& name, const wxString& password, const wxString& unchangedName);

// The Gateway page's tests of the main identity at OK, for a name cut at "@"
// that is not empty: when the password is not empty too, the password
// ("Password must be 6 characters or longer.", then the rest of
// CheckPassword) and then the name's least length ("Username must be 3
// characters or longer."); then a name other than oldName (in any case) the
// rest of the name rule as the entry dialogs apply it, while oldName itself
// is refused only as the reserved name or as no plain identity name
// (IsNewIdentityName). "" when they pass.
wxString CheckGatewayAccountEntry(const wxString& name, const wxString& password, const wxString& oldName);

// The names the primary-user dialog lists: all users but the reserved one
// (in any case) and the main identity.
std::vector<std::string> ListedPrimaryUsers(const std::vector<std::string>& users, const std::string& mainIdentity);

// The stored password of a listed user, or "" after the "User does not
// exist." box (no entry, or an empty one).
std::string StoredPrimaryPassword(CInit& init, const std::string& user);

// Add: refuses the main identity, a name already in the passwords file (any
// case), a reserved or unusable name; else stores the password entry and the
// users file from names with the new name appended. A failed write is undone
// as far as it got and reported; names changes only on success.
wxString AddPrimaryUser(CInit& init, std::vector<std::string>& names, const std::string& mainIdentity,
                        const std::string& name, const std::string& password);

// Edit: the new password of an existing user.
wxString ChangePrimaryPassword(CInit& init, const std::string& name, const std::string& password);

// Delete: removes the password entry, then the name from names and the users
// file, then the user's sub-accounts (never those of users missing for
// another reason). deleted tells whether the user is gone from the passwords
// file (the list must drop it), message what went wrong on the way or what
// was found damaged.
struct PrimaryUserDeletion {
    bool deleted = false;
    wxString message;
};
PrimaryUserDeletion DeletePrimaryUser(CInit& init, std::vector<std::string>& names, const std::string& name);

// What the dialogs say about a sub-account store read to be written
// (CSubAccounts::Read(true)) that was not read whole: why, and where its
// bytes are kept, or why they could not be and so it cannot be changed. ""
// for a store read whole or missing.
wxString SubAccountStoreDamageText(const CSubAccounts& store);

// Renames or re-passwords the sub-account oldName of identity in the
// in-memory store: UserExistsText() when newName is another existing one
// (nothing changes), else "".
wxString EditSubAccount(CSubAccounts& store, const std::string& identity, const std::string& oldName,
                        const std::string& newName, const std::string& password);

// The report of an import: how many were added, each skipped line with its
// number and reason, and where and why it stopped.
wxString ImportReportText(const wxString& path, const SubAccountImportResult& result);
