#include "common/ConfigChangeLog.h"

#include <mutex>

namespace {
// See LockToolkitEnvironment.
std::recursive_mutex g_environmentLock;
} // namespace

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <wx/confbase.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "common/ConfigText.h"
#include "common/DurableFile.h"
#include "common/Latin1.h"

namespace {

// Threads of this process write back one at a time, so that two of them
// never read the same old file and the second rename drops the first's keys.
// Other processes are not held off; their window is as short as one write.
std::mutex g_writeBackLock;

// The last write-back of this thread that was refused because a damaged
// file's bytes could not be kept aside (see ConfigWriteRefusal).
struct Refusal {
    std::string file;
    std::string reason;
};
thread_local Refusal g_refusal;

// A configuration object over text, parsed by the toolkit exactly as a file
// of that text with the given style is read; null when that cannot be done.
std::unique_ptr<wxFileConfig> ParseConfigText(const std::string& text, long style) {
    ConfigTextFile source;
    if (!source.Open(text))
        return nullptr;
    // What the toolkit has to say about the lines was said when the file
    // was read.
    wxLogNull quiet;
    const auto building = LockToolkitEnvironment();
    auto config = std::make_unique<wxFileConfig>(wxString(), wxString(), source.Name(), wxString(),
                                                 wxCONFIG_USE_LOCAL_FILE | style, wxConvISO8859_1);
    config->DisableAutoSave();
    config->SetExpandEnvVars(false);
    return config;
}

// Every group and key of a configuration object with its value, by path.
void Collect(wxFileConfig& config, const wxString& group, std::map<wxString, wxString>& out) {
    config.SetPath(group.empty() ? wxString("/") : group);
    wxString name;
    long index = 0;
    std::vector<wxString> groups;
    for (bool more = config.GetFirstGroup(name, index); more; more = config.GetNextGroup(name, index))
        groups.push_back(group + "/" + name);
    for (bool more = config.GetFirstEntry(name, index); more; more = config.GetNextEntry(name, index)) {
        wxString value;
        config.Read(name, &value);
        out[group + "/" + name] = "=" + value;
    }
    for (const wxString& sub : groups) {
        out[sub + "/"] = wxString();
        Collect(config, sub, out);
    }
}

// A path of Collect as the file shows it: "[section] key" or "[section]".
wxString AsInFile(const wxString& path) {
    const wxString group = path.BeforeLast('/').Mid(1);
    const wxString key = path.AfterLast('/');
    if (group.empty())
        return key;
    return "[" + group + "]" + (key.empty() ? "" : " " + key);
}

// The first group or key in which two objects differ, or empty.
wxString FirstDifference(wxFileConfig& meant, wxFileConfig& readBack) {
    std::map<wxString, wxString> a, b;
    Collect(meant, wxString(), a);
    Collect(readBack, wxString(), b);
    auto i = a.begin();
    auto j = b.begin();
    while (i != a.end() && j != b.end() && *i == *j) {
        ++i;
        ++j;
    }
    if (i == a.end() && j == b.end())
        return wxString();
    if (i == a.end() || (j != b.end() && j->first < i->first))
        return AsInFile(j->first);
    return AsInFile(i->first);
}

// The once-only report of a file found empty; a write that leaves it empty
// takes it too, as that is no loss.
std::string EmptyReportKey(const std::string& file) {
    return file + "\nempty";
}

} // namespace

void ConfigChangeLog::Write(const wxString& path, const wxString& value) {
    changes_.push_back({Kind::Write, path, value, false});
}

void ConfigChangeLog::DeleteEntry(const wxString& path, bool groupIfEmpty) {
    changes_.push_back({Kind::DeleteEntry, path, wxString(), groupIfEmpty});
}

void ConfigChangeLog::DeleteGroup(const wxString& path) {
    changes_.push_back({Kind::DeleteGroup, path, wxString(), false});
}

wxString ConfigChangeLog::AbsolutePath(const wxConfigBase& config, const wxString& key) {
    if (key.StartsWith(wxCONFIG_PATH_SEPARATOR))
        return key;
    return config.GetPath() + wxCONFIG_PATH_SEPARATOR + key;
}

void ReportEmptyConfigFile(const std::string& file) {
    if (FirstConfigReport(EmptyReportKey(file)))
        wxLogWarning("%s is empty: the settings or users it held are gone, and there are no bytes of it to keep "
                     "aside. Defaults stand in for them, and it is written again with what is stored now.",
                     FromBytes(file));
}

bool ConfigChangeLog::WriteBack(const std::string& file, const ConfigFileKind& kind, long style, mode_t newFileMode,
                                EmptyConfigFile empty) const {
    if (changes_.empty())
        return true;
    std::lock_guard<std::mutex> lock(g_writeBackLock);
    if (g_refusal.file == file)
        g_refusal = {};
    // A missing file reads as empty: the write-back then creates it. A file
    // that does not read as text is written from what could be read of it,
    // once its bytes are kept aside: they are safe in the copy, and the file
    // reads as text again from then on. So is one that gives a section or a
    // key more than once: it is written with each once, and the values not
    // used are in the copy.
    const ConfigTextRead before = ReadConfigText(file, kind);
    std::string kept;
    switch (before.state) {
    case ConfigTextRead::State::Sound:
        if (before.bytes.empty() && empty == EmptyConfigFile::Lost)
            ReportEmptyConfigFile(file);
        if (before.joined && !KeepDamagedCopy(file, before.bytes, &kept)) {
            g_refusal = {file, "it gives " + std::string(before.duplicateWhat) +
                                   " more than once and its bytes could not be kept aside (" +
                                   std::strerror(errno) + "), so they stay in it as they were"};
            wxLogError("Changed settings are not written to %s: %s.", FromBytes(file),
                       FromBytes(g_refusal.reason));
            return false;
        }
        if (before.joined && FirstConfigReport(file + "\njoined " + kept))
            wxLogWarning("%s is written with each section and key once; its bytes as they were are kept as %s.",
                         FromBytes(file), FromBytes(kept));
        break;
    case ConfigTextRead::State::Missing:
        break;
    case ConfigTextRead::State::Damaged: {
        // Said once for these bytes: a settings object built every minute
        // must not fill the log with it.
        ReportDamagedConfigFile(file, before, true);
        if (!KeepDamagedCopy(file, before.bytes, &kept)) {
            g_refusal = {file, "it is damaged (" + before.problem + ") and its bytes could not be kept aside (" +
                                   std::strerror(errno) + "), so they stay in it as they were"};
            wxLogError("Changed settings are not written to %s: %s.", FromBytes(file),
                       FromBytes(g_refusal.reason));
            return false;
        }
        break;
    }
    case ConfigTextRead::State::NotAFile:
    case ConfigTextRead::State::Unreadable:
        wxLogError("Cannot read %s to store changed settings: %s", FromBytes(file), FromBytes(before.problem));
        return false;
    }

    // Apply the changes to the file as it is now, not as this object read
    // it: keys that others stored meanwhile stay. The file is parsed as a
    // file so that the escape style holds while it is read.
    const long fileStyle = style & wxCONFIG_USE_NO_ESCAPE_CHARACTERS;
    const std::unique_ptr<wxFileConfig> current = ParseConfigText(before.usable, fileStyle);
    if (!current)
        return false;
    for (const Change& c : changes_) {
        switch (c.kind) {
        case Kind::Write:
            current->Write(c.path, c.value);
            break;
        case Kind::DeleteEntry:
            current->DeleteEntry(c.path, c.groupIfEmpty);
            break;
        case Kind::DeleteGroup:
            current->DeleteGroup(c.path);
            break;
        }
    }

    wxMemoryOutputStream out;
    if (!current->Save(out, wxConvISO8859_1)) {
        wxLogError("Cannot store the changed settings of %s: a value is not 8-bit text", FromBytes(file));
        return false;
    }
    std::string after(out.GetLength(), '\0');
    if (!after.empty())
        out.CopyTo(after.data(), after.size());
    if (before.state == ConfigTextRead::State::Sound && !before.joined && after == before.usable)
        return true;

    // What is written must read back as what was meant, the way the next
    // reader will read it; a value or name the form cannot hold (a NUL, a
    // blank the toolkit trims, an overlong line) would come back otherwise.
    wxString wrong = FromBytes(ConfigTextProblem(after, kind));
    if (wrong.empty()) {
        const std::unique_ptr<wxFileConfig> readBack = ParseConfigText(after, fileStyle);
        if (!readBack)
            return false;
        const wxString key = FirstDifference(*current, *readBack);
        if (!key.empty())
            wrong = key + " would read back otherwise";
    }
    if (!wrong.empty()) {
        wxLogError("Changed settings are not written to %s: they would not read back as written (%s).",
                   FromBytes(file), wrong);
        return false;
    }
    if (!WriteFileDurably(file, after, newFileMode)) {
        wxLogError("Cannot write %s: %s", FromBytes(file), wxString(std::strerror(errno)));
        return false;
    }
    // Empty, the file is this write's doing; found empty after any other
    // write, it is news again.
    if (after.empty())
        FirstConfigReport(EmptyReportKey(file));
    else
        ForgetReport(EmptyReportKey(file));
    return true;
}

std::string ConfigWriteRefusal(const std::string& file) {
    return g_refusal.file == file ? g_refusal.reason : std::string();
}

std::unique_lock<std::recursive_mutex> LockToolkitEnvironment()
{
    return std::unique_lock<std::recursive_mutex>(g_environmentLock);
}

ConfigConstructionGuard::ConfigConstructionGuard() : lock_(LockToolkitEnvironment()) {}

ConfigConstructionGuard::~ConfigConstructionGuard() = default;

void ConfigConstructionGuard::Release()
{
    if (lock_.owns_lock())
        lock_.unlock();
}
