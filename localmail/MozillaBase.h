// A Mozilla-family program installed below the application directory
// (Thunderbird as the mail client, Firefox as the browsing launcher's
// browser), each with a profile directory of its own: where the program and
// its profile are, whether it is installed, an editor that changes single
// preferences of the profile's "prefs.js", and the argument vector that
// starts the program on that profile.
//
// The editor only changes preferences the shipped profile already holds; it
// never adds one. A preference line has the form
//     user_pref("name", value);
// and the editor matches the quoted name exactly, so a longer name that
// merely begins with the same text ("mail.server.server2.namespace.personal"
// for "mail.server.server2.name"), a comment or another preference whose
// value mentions the name is left alone. Text values are written as
// JavaScript strings with their backslashes, double quotes and control
// characters escaped, so no value can break out of its quotes.
//
// Paths are byte strings (Latin-1 in a wxString where a wx API needs them).
#pragma once

#include <string>
#include <vector>

class CMozillaBase {
public:
    // executable: the program file; the second text is not used; profileName:
    // the name of the profile directory ("profile.Pelmo", "profile.Nimbo").
    CMozillaBase(const std::string& executable, const std::string& unused, const std::string& profileName);
    virtual ~CMozillaBase();

    // True when the executable path is set and names an existing file.
    bool IsInstalled() const;

    // The profile directory without a trailing separator: beside the
    // executable when a directory of that name exists there, else in the
    // spool directory when it exists there, else "".
    std::string GetProfilePath() const;

    // A text value, written as a JavaScript string.
    bool EditProfile(const std::string& key, const std::string& value);
    bool EditProfile(const std::string& key, const char* value) { return EditProfile(key, std::string(value)); }
    // "true" or "false", bare.
    bool EditProfile(const std::string& key, bool value);
    // Decimal, bare.
    bool EditProfile(const std::string& key, unsigned value);

    // The line editor: every preference line whose name is key gets value
    // (already in its written form) as its new value. key is the bare name
    // ("mail.server.server2.port") or the opening of the call
    // ('user_pref("browser.offline",'). prefs.js is replaced durably (a
    // temporary file beside it, fsynced and renamed), also when nothing
    // matched; lines keep their bytes and end in LF. True when at least one
    // line changed; false, with the file untouched, when there is no profile,
    // no readable prefs.js, or the new file could not be written.
    bool _EditProfile(const std::string& key, const std::string& value);

    // The start command as one line of double-quoted fields (executable,
    // "-Profile", profile path, then the extra arguments), each field with
    // backslash, double quote, "$" and "`" escaped, so that
    // SplitCommandWords (common/launch.h) gives back MozillaExecArgv exactly.
    // Without a profile directory the two profile fields are empty.
    std::string MozillaExecCmd(const std::vector<std::string>& extraArgs = {}) const;
    // The argument vector: executable, "-Profile" and the profile path (left
    // out when there is no profile directory), then extraArgs.
    std::vector<std::string> MozillaExecArgv(const std::vector<std::string>& extraArgs = {}) const;
    // The directory the program is started in: the executable's directory.
    std::string ProgramDirectory() const;

    // The prefs.js this object last failed to write, or "" when every edit
    // that changed the file was written (a missing profile is no failure).
    const std::string& FailedWrite() const { return m_failedWrite; }

    const std::string& Executable() const { return m_strExecutable; }
    const std::string& ProfileName() const { return m_strProfileName; }

    // Helpers of the editor, exposed for their tests.
    // The value of a text preference as prefs.js holds it, quotes included.
    static std::string QuoteJsString(const std::string& value);
    // The preference name of a line ("" when the line is not a preference
    // call), and the offset just past the comma that follows the name.
    static std::string PreferenceName(const std::string& line, size_t* afterComma);

private:
    std::string m_strExecutable;
    std::string m_strProfileName;
    std::string m_failedWrite;
};

// The field quoting of MozillaExecCmd, for other command lines shown the same
// way: the text in double quotes with \ " $ ` escaped by a backslash.
std::string QuoteCommandField(const std::string& field);
