/*
 * Locates a Mozilla-family program's profile directory, rewrites single preferences in its
 * prefs.js, and builds the argument vector and the shown command line that start it.
 * GetProfilePath is the step everything else relies on: _EditProfile uses it to find prefs.js, and
 * MozillaExecArgv and MozillaExecCmd use it to decide whether the profile arguments are added.
 * Each EditProfile overload turns its value into written form and hands it to _EditProfile.
 * PreferenceName serves twice there, once to reduce the key to a bare name and once to find every
 * matching line.
 */
#include "localmail/MozillaBase.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <wx/log.h>

#include "common/AppServices.h"
#include "common/DurableFile.h"
#include "common/FdIO.h"
#include "common/Latin1.h"
#include "common/Utf8.h"
#include "common/findapppath.h"

namespace {

bool IsDirectory(const std::string& path)
{
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

// Always four characters, such as "\x0A" for byte 10, so the eight-byte buffer holds it with its
// NUL.
std::string HexEscape(unsigned char c)
{
    char buf[8];
    std::snprintf(buf, sizeof buf, "\\x%02X", c);
    return buf;
}

} // namespace

// These four characters keep a special meaning inside shell double quotes, so "a$b" becomes
// "a\$b"; an empty field becomes "" and still counts as one field.
std::string QuoteCommandField(const std::string& field)
{
    std::string out = "\"";
    for (const char c : field) {
        if (c == '\\' || c == '"' || c == '$' || c == '`')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

CMozillaBase::CMozillaBase(const std::string& executable, const std::string& /*unused*/,
                           const std::string& profileName)
    : m_strExecutable(executable), m_strProfileName(profileName)
{
}

CMozillaBase::~CMozillaBase() = default;

bool CMozillaBase::IsInstalled() const
{
    struct stat st;
    // stat follows symbolic links, so a link to an existing non-directory counts as installed.
    return !m_strExecutable.empty() && ::stat(m_strExecutable.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

std::string CMozillaBase::ProgramDirectory() const { return DirectoryPart(m_strExecutable); }

std::string CMozillaBase::GetProfilePath() const
{
    const std::string programDir = ProgramDirectory();
    if (!programDir.empty()) {
        // The check for "/" avoids a doubled separator when the executable sits at the root, for
        // example "/profile.Pelmo" rather than "//profile.Pelmo".
        const std::string beside = (programDir == "/" ? programDir : programDir + "/") + m_strProfileName;
        if (IsDirectory(beside))
            return beside;
    }
    if (HasAppServices()) {
        std::string spool = ToBytes(AppServices().GetSpoolDir());
        if (!spool.empty() && spool.back() != '/')
            spool += '/';
        const std::string inSpool = spool + m_strProfileName;
        // An empty spool is skipped, so that the bare profile name is never looked up relative to
        // the working directory.
        if (!spool.empty() && IsDirectory(inSpool))
            return inSpool;
    }
    return std::string();
}

std::string CMozillaBase::QuoteJsString(const std::string& value)
{
    // prefs.js is UTF-8. Settings hold 8-bit text, normally Latin-1: such a
    // text is written with \x escapes, which the client reads as the same
    // characters; a text that already is UTF-8 goes in as it is.
    const bool utf8 = IsUtf8(value);
    std::string out = "\"";
    for (const char ch : value) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '\\' || c == '"') {
            out += '\\';
            out += ch;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == 0) {
            // The client refuses "\x00"; a NUL cannot be part of a name.
            continue;
        } else if (c < 0x20 || c == 0x7F || (c >= 0x80 && !utf8)) {
            out += HexEscape(c);
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

// Parses, for example, '  user_pref ( "a\"b" , 1);' to the name a"b, with afterComma just past the
// comma. A backslash only makes the next byte literal; no other escapes are decoded.
std::string CMozillaBase::PreferenceName(const std::string& line, size_t* afterComma)
{
    static const char kCall[] = "user_pref";
    size_t i = 0;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    if (line.compare(i, sizeof kCall - 1, kCall) != 0)
        return std::string();
    i += sizeof kCall - 1;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    if (i >= line.size() || line[i] != '(')
        return std::string();
    ++i;
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    if (i >= line.size() || line[i] != '"')
        return std::string();
    ++i;
    std::string name;
    bool closed = false;
    while (i < line.size()) {
        const char c = line[i++];
        if (c == '\\' && i < line.size()) {
            name += line[i++];
        } else if (c == '"') {
            closed = true;
            break;
        } else {
            name += c;
        }
    }
    if (!closed)
        return std::string();
    while (i < line.size() && IsBlank(line[i]))
        ++i;
    if (i >= line.size() || line[i] != ',')
        return std::string();
    if (afterComma)
        *afterComma = i + 1;
    return name;
}

bool CMozillaBase::EditProfile(const std::string& key, const std::string& value)
{
    return _EditProfile(key, QuoteJsString(value));
}

bool CMozillaBase::EditProfile(const std::string& key, bool value)
{
    return _EditProfile(key, value ? "true" : "false");
}

bool CMozillaBase::EditProfile(const std::string& key, unsigned value)
{
    return _EditProfile(key, std::to_string(value));
}

bool CMozillaBase::_EditProfile(const std::string& key, const std::string& value)
{
    // A key given as the opening of the call names the same preference.
    std::string name = PreferenceName(key, nullptr);
    if (name.empty())
        name = key;
    if (name.empty())
        return false;

    const std::string profile = GetProfilePath();
    if (profile.empty())
        return false;
    const std::string prefsPath = profile + "/prefs.js";
    std::string old;
    if (!ReadWholeFile(prefsPath, old))
        return false;

    bool changed = false;
    std::string text;
    text.reserve(old.size() + value.size() + 16);
    // Every matching line is rewritten, not just the first. Cutting the line after the comma drops
    // the old value and anything after it on that line, which leaves 'user_pref("x", 5);'.
    for (std::string& line : SplitLines(old)) {
        size_t after = 0;
        if (PreferenceName(line, &after) == name) {
            line.resize(after);
            line += ' ';
            line += value;
            line += ");";
            changed = true;
        }
        text += line;
        text += '\n';
    }

    // The client reads the profile at start; it must never find half a file.
    if (!WriteFileDurably(prefsPath, text)) {
        wxLogError("Cannot write %s: %s", FromBytes(prefsPath), wxString(std::strerror(errno)));
        m_failedWrite = prefsPath;
        return false;
    }
    return changed;
}

std::vector<std::string> CMozillaBase::MozillaExecArgv(const std::vector<std::string>& extraArgs) const
{
    std::vector<std::string> argv{m_strExecutable};
    const std::string profile = GetProfilePath();
    if (!profile.empty()) {
        argv.push_back("-Profile");
        argv.push_back(profile);
    }
    argv.insert(argv.end(), extraArgs.begin(), extraArgs.end());
    return argv;
}

std::string CMozillaBase::MozillaExecCmd(const std::vector<std::string>& extraArgs) const
{
    const std::string profile = GetProfilePath();
    std::string cmd = QuoteCommandField(m_strExecutable);
    cmd += ' ';
    // Without a profile both fields are written as "", so the extra arguments always start at the
    // fourth field.
    cmd += QuoteCommandField(profile.empty() ? std::string() : std::string("-Profile"));
    cmd += ' ';
    cmd += QuoteCommandField(profile);
    for (const std::string& arg : extraArgs) {
        cmd += ' ';
        cmd += QuoteCommandField(arg);
    }
    return cmd;
}
