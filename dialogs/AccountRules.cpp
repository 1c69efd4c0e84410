/*
 * Turns what the account dialogs hold into refusal texts, and carries out the primary-user changes
 * on the passwords file, the users file and the sub-account store. Name checks run through
 * CheckName (cut at "@", least length as typed) and then CheckNameBeyondLeastLength (Latin-1
 * bytes, most length, plain rule). Password checks run through CheckPasswordEntry, which takes its
 * wording from a PasswordLengthTexts set chosen per dialog. Add and delete write the passwords
 * file first, then the users file, and try to undo the first write when the second fails; the
 * caller's names vector is replaced from a copy only at the end.
 */
#include "dialogs/AccountRules.h"

#include <wx/intl.h>
#include <wx/log.h>

#include "common/AppServices.h"
#include "common/Init.h"
#include "common/Latin1.h"
#include "common/SafeName.h"

namespace {

// A report longer than this many skipped lines sends the rest to the log.
constexpr size_t kReportedLines = 15;

// Both byte strings become wx strings and are compared without regard to case, so "Bob" and "bob"
// count as one name.
bool SameNameAnyCase(const std::string& a, const std::string& b)
{
    return FromBytes(a).IsSameAs(FromBytes(b), false);
}

wxString NotWrittenText(const std::string& path)
{
    // An empty refusal means no reason is known, and the shorter text is used.
    const std::string refusal = ConfigWriteRefusal(path);
    if (!refusal.empty())
        return wxString::Format(_("%s could not be written: %s; nothing was changed."), FromBytes(path),
                                FromBytes(refusal));
    return wxString::Format(_("%s could not be written; nothing was changed."), FromBytes(path));
}

// None, and any value outside the listed cases, fall through to the empty text.
wxString NameFaultText(NameFault fault, const wxString& name)
{
    switch (fault) {
    case NameFault::None:
        break;
    case NameFault::TooShort:
        return UserNameTooShortText();
    case NameFault::TooLong:
        return UserNameTooLongText();
    case NameFault::Reserved:
        return ReservedNameText(name);
    case NameFault::NotPlain:
        return NameRuleText();
    }
    return wxString();
}

// The name rule but its least length, which each dialog tests its own way:
// Latin-1, then CheckNewUserName from its most length on.
wxString CheckNameBeyondLeastLength(const wxString& name)
{
    // Checks run on the lower-cased name, the form the entry dialogs store on success; a character
    // with no byte form stops here.
    std::string bytes;
    if (!TypedNameBytes(name.Lower(), bytes))
        return NameNotLatin1Text();
    // Only TooLong is taken from the length check, because CheckName has already tested the least
    // length on the characters as typed.
    if (CheckUserNameLength(bytes) == NameFault::TooLong)
        return UserNameTooLongText();
    // The name goes into the text as typed, not lower-cased.
    return NameFaultText(CheckPlainUserName(bytes), name);
}

// The checks both entry dialogs begin with; "" when the name passes.
wxString CheckName(wxString& name, bool applyNameRule)
{
    // The cut is written back to the caller's name even when a check below refuses it: "bob@host"
    // becomes "bob", and a name without "@" stays whole.
    name = name.BeforeFirst('@');
    // The least length counts the characters as typed.
    if (name.length() < kMinUserNameLength)
        return UserNameTooShortText();
    // With applyNameRule false only the least length is tested, for an entry that keeps a name it
    // already has.
    return applyNameRule ? CheckNameBeyondLeastLength(name) : wxString();
}

// The words of a dialog for a password's lengths.
struct PasswordLengthTexts {
    wxString tooShort;
    wxString tooLong;      // more characters than kMaxPasswordLength
    wxString tooManyBytes; // fewer characters, but more bytes as stored
};

PasswordLengthTexts UserPasswordTexts()
{
    // The plural "Passwords" texts of the entry dialogs; only the byte limit is built here.
    return {PasswordTooShortText(), PasswordTooLongText(),
            wxString::Format(_("Passwords must be %d bytes or shorter."), static_cast<int>(kMaxPasswordLength))};
}

PasswordLengthTexts GatewayPasswordTexts()
{
    // The Gateway page words each limit in the singular "Password".
    return {wxString::Format(_("Password must be %d characters or longer."), static_cast<int>(kMinPasswordLength)),
            wxString::Format(_("Password must be %d characters or shorter."), static_cast<int>(kMaxPasswordLength)),
            wxString::Format(_("Password must be %d bytes or shorter."), static_cast<int>(kMaxPasswordLength))};
}

// A password a dialog is about to store, refused in the dialog's own words.
wxString CheckPasswordEntry(const wxString& password, const PasswordLengthTexts& texts)
{
    switch (CheckTypedPassword(password)) {
    case PasswordFault::None:
        break;
    case PasswordFault::TooShort:
        return texts.tooShort;
    case PasswordFault::TooLong:
        return texts.tooLong;
    case PasswordFault::TooManyBytes:
        // The appended count is the stored size, so the user sees how far the password goes past
        // the byte limit.
        return texts.tooManyBytes + " " +
               wxString::Format(_("This password holds characters beyond Western European (Latin-1), so it is "
                                  "stored as UTF-8 and takes %d bytes."),
                                static_cast<int>(ToBytes(password).size()));
    case PasswordFault::BlankAtEnd:
        return PasswordBlankText();
    case PasswordFault::ControlCharacter:
        return PasswordControlText();
    }
    return wxString();
}

} // namespace

// The length constants are cast to int so they match the %d of wxString::Format whatever their own
// type.
wxString UserNameTooShortText()
{
    return wxString::Format(_("Username must be %d characters or longer."), static_cast<int>(kMinUserNameLength));
}

wxString UserNameTooLongText()
{
    return wxString::Format(_("Username must be %d characters or shorter."), static_cast<int>(kMaxUserNameLength));
}

wxString PasswordTooShortText()
{
    return wxString::Format(_("Passwords must be %d characters or longer."), static_cast<int>(kMinPasswordLength));
}

wxString PasswordTooLongText()
{
    return wxString::Format(_("Passwords must be %d characters or shorter."), static_cast<int>(kMaxPasswordLength));
}

wxString PasswordBlankText()
{
    return _("A password cannot begin or end with a blank (space or tab).");
}

wxString PasswordControlText()
{
    return _("A password cannot hold control characters.");
}

wxString NameNotLatin1Text()
{
    return _("A user name can hold only Western European (Latin-1) characters.");
}

wxString ReservedNameText(const wxString& name)
{
    return wxString::Format(_("\"%s\" is reserved for the mail server. Choose another user name."), name);
}

wxString NameRuleText()
{
    return _("A user name cannot begin with \".\" and cannot hold blanks, \"+\", \"/\", \"\\\", \"..\" or "
             "control characters.");
}

wxString UserExistsText()
{
    return _("User already exists. ");
}

wxString CheckPrimaryUserEntry(wxString& name, const wxString& password, const wxString& confirm,
                               const wxString& oldPassword, bool editMode, const wxString& storedPassword)
{
    // In edit mode the name already exists, so it is tested only for its least length.
    wxString refusal = CheckName(name, !editMode);
    if (refusal.empty())
        refusal = CheckPasswordEntry(password, UserPasswordTexts());
    if (!refusal.empty())
        return refusal;
    // The old password must equal the stored one exactly, case included.
    if (editMode && oldPassword != storedPassword)
        return _("Invalid password entered");
    if (password != confirm)
        return _("Passwords do not match");
    // Lower-casing happens only on success; a refused name keeps its case but stays cut at "@".
    name = name.Lower();
    return wxString();
}

wxString CheckSubAccountEntry(wxString& name, const wxString& password, const wxString& unchangedName)
{
    wxString cut = name.BeforeFirst('@');
    // An empty unchangedName (a new entry) always takes the full rule; editing "Alice" and typing
    // "alice@x" counts as unchanged, so only the least length is tested.
    const bool unchanged = !unchangedName.empty() && cut.Lower() == unchangedName.Lower();
    wxString refusal = CheckName(name, !unchanged);
    if (refusal.empty())
        refusal = CheckPasswordEntry(password, UserPasswordTexts());
    if (!refusal.empty())
        return refusal;
    name = name.Lower();
    return wxString();
}

wxString CheckGatewayAccountEntry(const wxString& name, const wxString& password, const wxString& oldName)
{
    // With an empty password neither the password nor the name's least length is tested here.
    if (!password.empty()) {
        if (const wxString refusal = CheckPasswordEntry(password, GatewayPasswordTexts()); !refusal.empty())
            return refusal;
        if (name.length() < kMinUserNameLength)
            return UserNameTooShortText();
    }
    // The identity the settings already hold keeps the length and the ".."
    // that older rules let in, so its user is not locked out of the page;
    // the reserved name never becomes the main identity.
    if (name.IsSameAs(oldName, false)) {
        // The kept name is tested as its bytes, so the test does not depend on case conversion.
        const std::string bytes = ToBytes(name);
        if (IsReservedUserName(bytes))
            return ReservedNameText(name);
        return IsNewIdentityName(bytes) ? wxString() : NameRuleText();
    }
    // Any other name takes every name test but the least length.
    return CheckNameBeyondLeastLength(name);
}

std::vector<std::string> ListedPrimaryUsers(const std::vector<std::string>& users, const std::string& mainIdentity)
{
    std::vector<std::string> listed;
    for (const std::string& user : users) {
        // The main identity is compared exactly; the list keeps the order of users.
        if (!IsReservedUserName(user) && user != mainIdentity)
            listed.push_back(user);
    }
    return listed;
}

std::string StoredPrimaryPassword(CInit& init, const std::string& user)
{
    // A missing entry and an empty one both become "", and both show the box.
    const std::string stored = init.FindPassword(user).value_or(std::string());
    if (stored.empty())
        AppServices().ShowMessage(_("User does not exist."), _("Message"));
    return stored;
}

wxString AddPrimaryUser(CInit& init, std::vector<std::string>& names, const std::string& mainIdentity,
                        const std::string& name, const std::string& password)
{
    // Exact comparison; a case variant of the main identity is caught by the duplicate test below
    // only if it is among names.
    if (name == mainIdentity)
        return _("The main identity user already exists. Use the options->settings menu to change its properties.");
    // Any-case duplicates are refused before anything is written.
    for (const std::string& user : names) {
        if (SameNameAnyCase(user, name))
            return _("Username must be unique.");
    }
    if (const wxString refusal = NameFaultText(CheckNewUserName(name), FromBytes(name)); !refusal.empty())
        return refusal;

    // The servers take a login from the users file and its password from the
    // passwords file: both are written, or neither stays changed.
    if (!init.UpdatePasswordEnt(name, password))
        return NotWrittenText(init.GetPasswordsFile());
    // A copy, so names stays as it was if the users file cannot be written.
    std::vector<std::string> updated = names;
    updated.push_back(name);
    if (!init.UpdateUsers(updated)) {
        // Undoing the password entry failed too: the message names the user left with a password
        // but no login.
        if (!init.DelPasswordEnt(name))
            return wxString::Format(_("%s could not be written. The user %s has a password entry but no login; "
                                      "delete it once the file can be written again."),
                                    FromBytes(init.GetUsersFile()), FromBytes(name));
        return NotWrittenText(init.GetUsersFile());
    }
    // Reached only when both files were written.
    names = std::move(updated);
    return wxString();
}

wxString ChangePrimaryPassword(CInit& init, const std::string& name, const std::string& password)
{
    // No name or password checks here; the entry dialog has already run them.
    if (!init.UpdatePasswordEnt(name, password))
        return NotWrittenText(init.GetPasswordsFile());
    return wxString();
}

PrimaryUserDeletion DeletePrimaryUser(CInit& init, std::vector<std::string>& names, const std::string& name)
{
    PrimaryUserDeletion result;
    // Read before deleting so the entry can be put back if the users file cannot be written;
    // nullopt leaves nothing to restore.
    const std::optional<std::string> stored = init.FindPassword(name);
    // The password entry goes first; if it cannot be written nothing else is touched.
    if (!init.DelPasswordEnt(name)) {
        result.message = NotWrittenText(init.GetPasswordsFile());
        return result;
    }
    std::vector<std::string> updated = names;
    // Only the first exact match is removed, and the loop stops at once because erase invalidates
    // the iterator.
    for (auto it = updated.begin(); it != updated.end(); ++it) {
        if (*it == name) {
            updated.erase(it);
            break;
        }
    }
    if (!init.UpdateUsers(updated)) {
        // Restored: the user can still log in, deleted stays false and names is left alone.
        if (stored && init.UpdatePasswordEnt(name, *stored)) {
            result.message = NotWrittenText(init.GetUsersFile());
            return result;
        }
        // No stored entry, or the restore failed: the user cannot log in, so the list drops it
        // even though the users file still names it.
        result.deleted = true;
        result.message = wxString::Format(_("The user %s can no longer log in, but %s could not be written."),
                                          FromBytes(name), FromBytes(init.GetUsersFile()));
        names = std::move(updated);
        return result;
    }
    names = std::move(updated);
    result.deleted = true;

    // The sub-accounts go with their identity; those of users missing for
    // another reason (a line of the passwords file lost to damage) stay, so
    // that they come back with their user. A damaged store is changed only
    // once its bytes are kept aside.
    const std::string storePath = CSubAccounts::GetSubAccFilePath();
    CSubAccounts store;
    // A failed read that is not damage means there is no store file.
    if (!store.Read(true) && !store.IsDamaged())
        return result; // no store file: nothing to remove
    // Empty when the store was read whole.
    const wxString damage = SubAccountStoreDamageText(store);
    const wxString notRemoved = wxString::Format(_("The user %s was deleted, but its sub accounts could not be "
                                                   "removed: "),
                                                 FromBytes(name));
    // A store that may not be written is left as it is, and the damage text says why.
    if (!store.IsWritable()) {
        result.message = notRemoved + damage;
        return result;
    }
    // Entries of users missing for other reasons are untouched; only this identity's sub-accounts
    // go.
    store.DellPrimaryUser(name);
    if (!store.Write())
        result.message = notRemoved + wxString::Format(_("%s could not be written."), FromBytes(storePath));
    else
        result.message = damage;
    return result;
}

wxString SubAccountStoreDamageText(const CSubAccounts& store)
{
    const CArchiveFile& file = store.File();
    if (!file.IsDamaged())
        return wxString();
    const wxString path = FromBytes(CSubAccounts::GetSubAccFilePath());
    // A non-empty KeptAs means a copy of the damaged bytes exists, so what was read may be written
    // back.
    if (!file.KeptAs().empty())
        return wxString::Format(_("%s was damaged (%s): only the sub accounts before the damage could be read. "
                                  "The damaged file is kept as %s; what could be read is written back with the "
                                  "changes."),
                                path, FromBytes(file.Problem()), FromBytes(file.KeptAs()));
    return wxString::Format(_("%s is damaged (%s): only the sub accounts before the damage could be read. Its "
                              "bytes could not be kept aside (%s), so it is left as it is and cannot be changed."),
                            path, FromBytes(file.Problem()), FromBytes(file.KeepFailure()));
}

wxString EditSubAccount(CSubAccounts& store, const std::string& identity, const std::string& oldName,
                        const std::string& newName, const std::string& password)
{
    const std::string oldKey = CSubAccounts::MakeRealUser(identity, oldName);
    const std::string newKey = CSubAccounts::MakeRealUser(identity, newName);
    // A rename onto another existing entry is refused before any change; the same key, where only
    // the password changes, passes.
    if (newKey != oldKey && store.isValidUser(newKey))
        return UserExistsText();
    std::string oldPassword;
    // The old password is saved before the delete so the entry can be put back if the new one is
    // refused.
    store.Lookup(oldKey, oldPassword);
    store.DeleteUser(identity, oldName);
    // Add refuses the new name: the old entry comes back with its old password, and the name rule
    // is shown.
    if (!store.Add(identity, newName, password)) {
        store.Add(identity, oldName, oldPassword);
        return NameRuleText();
    }
    return wxString();
}

wxString ImportReportText(const wxString& path, const SubAccountImportResult& result)
{
    // A file that could not be opened reports only the reason.
    if (!result.opened)
        return wxString::Format(_("Could not import %s: %s."), path, FromBytes(result.stopReason));
    wxString text = wxString::Format(_("Imported %lu sub accounts from %s."),
                                     static_cast<unsigned long>(result.added), path);
    // At most kReportedLines skipped lines are listed: with 20 skipped, 15 are listed and the next
    // line reports 5 more.
    for (size_t i = 0; i < result.skipped.size() && i < kReportedLines; ++i) {
        text += "\n" + wxString::Format(_("Line %lu skipped: %s."),
                                        static_cast<unsigned long>(result.skipped[i].line),
                                        result.skipped[i].reason);
    }
    if (result.skipped.size() > kReportedLines) {
        text += "\n" + wxString::Format(_("%lu more lines skipped; the log lists them."),
                                        static_cast<unsigned long>(result.skipped.size() - kReportedLines));
    }
    // A stoppedAtLine of 0 means the file was read to its end.
    if (result.stoppedAtLine != 0) {
        text += "\n" + wxString::Format(_("Stopped at line %lu: %s; the lines after it were not read."),
                                        static_cast<unsigned long>(result.stoppedAtLine),
                                        FromBytes(result.stopReason));
    }
    return text;
}
