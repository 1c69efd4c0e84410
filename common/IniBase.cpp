#include "common/IniBase.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <wx/filename.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/thread.h>

#include "common/AppServices.h"
#include "common/Latin1.h"

namespace {

inline constexpr long kIniStyle = wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_NO_ESCAPE_CHARACTERS;

std::string AbsoluteFile(const std::string& path) {
    // The toolkit would take a relative name as relative to $HOME.
    wxFileName name(FromBytes(path));
    name.MakeAbsolute();
    return ToBytes(name.GetFullPath());
}

// A name the file form can hold as one section or key: a "/" would make it a
// path, a line break would split the line.
bool IsStorableName(const char* name) {
    return name && *name && !std::strpbrk(name, "/\r\n");
}

// A section or key name as the toolkit reads it from a line: from start up
// to the first unescaped stop character, blanks at its end dropped, each
// backslash taking the next character literally.
std::string UnescapedName(const std::string& line, size_t start, char stop) {
    std::string name;
    size_t kept = 0; // length up to the last escaped character
    for (size_t i = start; i < line.size() && line[i] != stop; ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            name += line[++i];
            kept = name.size();
        } else {
            name += line[i];
        }
    }
    while (name.size() > kept && (name.back() == ' ' || name.back() == '\t' || name.back() == '\r'))
        name.pop_back();
    return name;
}

wxString KeyPath(const char* section, const char* key) {
    return FromBytes(std::string("/") + section + "/" + key);
}

} // namespace

CIniBase::CIniBase(const std::string& path, const ConfigFileKind& kind, mode_t newFileMode,
                   EmptyConfigFile empty)
    : ConfigTextSource(AbsoluteFile(path), std::string(), kind),
      wxFileConfig(wxString(), wxString(), LocalSource(), wxString(), SourceStyle(kIniStyle),
                   wxConvISO8859_1),
      path_(AbsoluteFile(path)), newFileMode_(newFileMode), empty_(empty), kind_(kind) {
    DisableAutoSave();
    SetExpandEnvVars(false);
    Release();
    CloseSources();
    // What is no file at all is as good as missing, and reported so.
    if (FileState() == ConfigTextRead::State::Missing || FileState() == ConfigTextRead::State::NotAFile) {
        const wxString text = wxString::Format("%s does not exist", FromBytes(path_));
        // The local servers build these objects on their conversation
        // threads, once per command: a box there would let any client on
        // the network pile up dialogs. Workers log it, once per file.
        if (HasAppServices() && wxThread::IsMain())
            AppServices().ShowMessage(text, "Message");
        else if (FirstConfigReport(path_))
            wxLogWarning("%s", text);
    }
}

CIniBase::~CIniBase() {
    // A write that failed was said then; the same failure is not said again.
    if (!failedWrite_)
        Flush();
}

bool CIniBase::Flush(bool) {
    if (changes_.empty())
        return true;
    if (!changes_.WriteBack(path_, kind_, kIniStyle, newFileMode_, empty_)) {
        failedWrite_ = true;
        return false;
    }
    changes_.clear();
    return true;
}

bool CIniBase::DoWriteString(const wxString& key, const wxString& value) {
    const wxString path = ConfigChangeLog::AbsolutePath(*this, key);
    if (!wxFileConfig::DoWriteString(key, value))
        return false;
    changes_.Write(path, value);
    failedWrite_ = false;
    return true;
}

bool CIniBase::DoWriteLong(const wxString& key, long value) {
    return DoWriteString(key, wxString::Format("%ld", value));
}

bool CIniBase::DeleteEntry(const wxString& key, bool bGroupIfEmptyAlso) {
    const wxString path = ConfigChangeLog::AbsolutePath(*this, key);
    if (!wxFileConfig::DeleteEntry(key, bGroupIfEmptyAlso))
        return false;
    changes_.DeleteEntry(path, bGroupIfEmptyAlso);
    failedWrite_ = false;
    return true;
}

bool CIniBase::DeleteGroup(const wxString& key) {
    const wxString path = ConfigChangeLog::AbsolutePath(*this, key);
    if (!wxFileConfig::DeleteGroup(key))
        return false;
    changes_.DeleteGroup(path);
    failedWrite_ = false;
    return true;
}

std::vector<std::string> CIniBase::ListKeys(const std::string& section) {
    std::vector<std::string> names;
    const wxString group = FromBytes("/" + section);
    if (!IsStorableName(section.c_str()) || !HasGroup(group))
        return names;

    // The toolkit enumerates a group's entries sorted by name; the order that
    // counts here is the file's. Take the names as the toolkit knows them,
    // then order them by their lines in the text this object would write.
    // Names match without regard to case, as the toolkit's lookups do.
    std::unordered_map<std::string, std::string> known; // lower case -> as stored
    std::vector<std::string> sorted;
    {
        const wxString old = GetPath();
        SetPath(group);
        wxString name;
        long index = 0;
        for (bool more = GetFirstEntry(name, index); more; more = GetNextEntry(name, index)) {
            known.emplace(ToBytes(name.Lower()), ToBytes(name));
            sorted.push_back(ToBytes(name));
        }
        SetPath(old);
    }
    auto take = [&](const wxString& name) {
        const auto it = known.find(ToBytes(name.Lower()));
        if (it != known.end()) {
            names.push_back(it->second);
            known.erase(it);
        }
    };
    wxMemoryOutputStream out;
    if (Save(out, wxConvISO8859_1)) {
        std::string text(out.GetLength(), '\0');
        if (!text.empty())
            out.CopyTo(text.data(), text.size());
        bool inSection = false;
        size_t pos = 0;
        while (pos < text.size()) {
            size_t end = text.find('\n', pos);
            if (end == std::string::npos)
                end = text.size();
            const std::string line = text.substr(pos, end - pos);
            pos = end + 1;
            const size_t start = line.find_first_not_of(" \t\r");
            if (start == std::string::npos || line[start] == ';' || line[start] == '#')
                continue;
            if (line[start] == '[') {
                inSection =
                    FromBytes(UnescapedName(line, start + 1, ']')).IsSameAs(FromBytes(section), false);
                continue;
            }
            if (inSection)
                take(FromBytes(UnescapedName(line, start, '=')));
        }
    }
    // Anything the text did not show keeps the toolkit's order.
    for (const std::string& name : sorted)
        if (known.count(ToBytes(FromBytes(name).Lower())))
            names.push_back(name);
    return names;
}

size_t CIniBase::ovGetPrivateProfileString(const char* section, const char* key, const char* def, char* buf,
                                           size_t size) {
    if (!buf || size == 0)
        return 0;
    if (!key) {
        size_t used = 0;
        if (IsStorableName(section)) {
            for (const std::string& name : ListKeys(section)) {
                // Room for the name, its NUL and the closing NUL.
                if (used + name.size() + 2 > size)
                    break;
                std::memcpy(buf + used, name.data(), name.size());
                used += name.size();
                buf[used++] = '\0';
            }
        }
        buf[used] = '\0';
        return used;
    }
    std::string value = ReadEntry(section, key, size).value_or(def ? def : "");
    if (value.size() > size - 1)
        value.resize(size - 1);
    std::memcpy(buf, value.data(), value.size());
    buf[value.size()] = '\0';
    return value.size();
}

std::optional<std::string> CIniBase::ReadEntry(const char* section, const char* key, size_t size) {
    wxString text;
    if (!IsStorableName(section) || !IsStorableName(key) || !Read(KeyPath(section, key), &text))
        return std::nullopt;
    std::string value = ToBytes(text);
    if (size > 0 && value.size() > size - 1)
        value.resize(size - 1);
    return value;
}

size_t CIniBase::ovGetPrivateProfileString(const std::string& section, const std::string& key,
                                           const std::string& def, std::string& out) {
    std::vector<char> buf(8192);
    const size_t n =
        ovGetPrivateProfileString(section.c_str(), key.c_str(), def.c_str(), buf.data(), buf.size());
    out.assign(buf.data(), n);
    return n;
}

int CIniBase::ovGetPrivateProfileInt(const std::string& section, const std::string& key, int def) {
    wxString text;
    if (!IsStorableName(section.c_str()) || !IsStorableName(key.c_str()) ||
        !Read(KeyPath(section.c_str(), key.c_str()), &text))
        return def;
    const std::string s = ToBytes(text);
    const size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return def;
    const std::string digits = s.substr(b, s.find_last_not_of(" \t") - b + 1);
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(digits.c_str(), &end, 10);
    if (errno != 0 || end == digits.c_str() || *end != '\0' || v < INT32_MIN || v > INT32_MAX)
        return def;
    return static_cast<int>(v);
}

bool CIniBase::ovWritePrivateProfileString(const char* section, const char* key, const char* value) {
    if (!IsStorableName(section) || !IsStorableName(key)) {
        wxLogError("%s: cannot store the key \"%s\" of section \"%s\"", FromBytes(path_),
                   FromBytes(key ? key : ""), FromBytes(section ? section : ""));
        return false;
    }
    if (!value)
        return DeleteEntry(KeyPath(section, key), true);
    if (std::strpbrk(value, "\r\n")) {
        wxLogError("%s: the value of [%s] %s holds a line break and cannot be stored", FromBytes(path_),
                   FromBytes(section), FromBytes(key));
        return false;
    }
    return Write(KeyPath(section, key), FromBytes(value));
}
