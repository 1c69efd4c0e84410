#include "common/ConfigChangeLog.h"

#include <mutex>

namespace {
// See ConfigConstructionGuard.
std::mutex g_constructionLock;
} // namespace

#include <cerrno>
#include <cstring>
#include <mutex>

#include <wx/confbase.h>
#include <wx/fileconf.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "common/DurableFile.h"
#include "common/FdIO.h"
#include "common/Latin1.h"

namespace {

// Threads of this process write back one at a time, so that two of them
// never read the same old file and the second rename drops the first's keys.
// Other processes are not held off; their window is as short as one write.
std::mutex g_writeBackLock;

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

bool ConfigChangeLog::WriteBack(const std::string& file, long style, mode_t newFileMode) const {
    if (changes_.empty())
        return true;
    std::lock_guard<std::mutex> lock(g_writeBackLock);
    // A missing file reads as empty: the write-back then creates it.
    std::string before;
    const bool exists = ReadWholeFile(file, before);
    if (!exists && errno != ENOENT) {
        wxLogError("Cannot read %s to store changed settings: %s", FromBytes(file),
                   wxString(std::strerror(errno)));
        return false;
    }

    // Apply the changes to the file as it is now, not as this object read
    // it: keys that others stored meanwhile stay. The file is parsed by a
    // file-backed object so that the escape style holds while it is read.
    std::unique_lock<std::mutex> building(g_constructionLock);
    wxFileConfig current(wxString(), wxString(), FromBytes(file), wxString(),
                         wxCONFIG_USE_LOCAL_FILE | (style & wxCONFIG_USE_NO_ESCAPE_CHARACTERS),
                         wxConvISO8859_1);
    building.unlock();
    current.DisableAutoSave();
    current.SetExpandEnvVars(false);
    for (const Change& c : changes_) {
        switch (c.kind) {
        case Kind::Write:
            current.Write(c.path, c.value);
            break;
        case Kind::DeleteEntry:
            current.DeleteEntry(c.path, c.groupIfEmpty);
            break;
        case Kind::DeleteGroup:
            current.DeleteGroup(c.path);
            break;
        }
    }

    wxMemoryOutputStream out;
    if (!current.Save(out, wxConvISO8859_1)) {
        wxLogError("Cannot store the changed settings of %s: a value is not 8-bit text", FromBytes(file));
        return false;
    }
    std::string after(out.GetLength(), '\0');
    if (!after.empty())
        out.CopyTo(after.data(), after.size());
    if (exists && after == before)
        return true;
    if (!WriteFileDurably(file, after, newFileMode)) {
        wxLogError("Cannot write %s: %s", FromBytes(file), wxString(std::strerror(errno)));
        return false;
    }
    return true;
}

ConfigConstructionGuard::ConfigConstructionGuard()
{
    g_constructionLock.lock();
    held_ = true;
}

ConfigConstructionGuard::~ConfigConstructionGuard() { Release(); }

void ConfigConstructionGuard::Release()
{
    if (held_) {
        held_ = false;
        g_constructionLock.unlock();
    }
}
