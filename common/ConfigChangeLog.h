// What one configuration object changed, kept so that its write-back can be
// applied to the file as it is on disk at that moment: objects live side by
// side without a lock, and a writer must not undo keys that another object
// stored after this one read the file.
#pragma once

#include <mutex>
#include <string>
#include <sys/types.h>
#include <vector>

#include <wx/string.h>

#include "common/ConfigText.h"

class wxConfigBase;

// The toolkit reads the environment through one shared static buffer (its
// home folder, and so the settings file's name, comes from there): two
// threads asking at once, or one asking while another copies the answer,
// would race on it. Every call that may reach it holds this lock; it may be
// taken again by the thread that holds it.
std::unique_lock<std::recursive_mutex> LockToolkitEnvironment();

// Holds that lock while a configuration object is being built, as the toolkit
// reads the environment while it sets up a file configuration (the local
// servers' conversation threads build them side by side). A configuration
// class lists this as its first base, before wxFileConfig, and calls Release()
// once the toolkit's part is built.
class ConfigConstructionGuard {
protected:
    ConfigConstructionGuard();
    ~ConfigConstructionGuard();
    void Release();

private:
    std::unique_lock<std::recursive_mutex> lock_;
};

// Why the last write-back of file on this thread was refused when it was
// refused because the file is damaged and its bytes could not be kept aside;
// empty otherwise. For the message of the dialog whose store failed.
std::string ConfigWriteRefusal(const std::string& file);

// Whether a file that a write-back finds empty has lost what it held.
enum class EmptyConfigFile {
    // A file the program keeps (the settings file, the mail-server ini file,
    // the user files): no bytes at all are what a writer cut short or a full
    // disk leaves. The program itself leaves one empty only by deleting its
    // last entry, and keeps that in mind while it runs.
    Lost,
    // A file another program keeps too, which may well be empty.
    Possible,
};

// Says, once while this process runs, that file (one the program keeps) was
// found with no bytes at all: what it held is gone, and there is nothing to
// keep aside. Not after the program wrote it empty itself.
void ReportEmptyConfigFile(const std::string& file);

class ConfigChangeLog {
public:
    // path: the absolute key path ("/Section/key"), as wxConfigBase takes it.
    void Write(const wxString& path, const wxString& value);
    void DeleteEntry(const wxString& path, bool groupIfEmpty);
    void DeleteGroup(const wxString& path);

    bool empty() const { return changes_.empty(); }
    void clear() { changes_.clear(); }

    // Re-reads file (Latin-1, with the given wxFileConfig style flags),
    // applies the changes in the order they were made and replaces the file
    // durably (newFileMode for a new file; an existing file keeps its mode).
    // Leaves the file untouched when the result equals what is on disk. A
    // file read as text of its kind (see ConfigText.h) that is not that text
    // as it stands (a damaged file, or one that gives a section or key more
    // than once) has its bytes kept aside first, and the changes are applied
    // to what could be read of it. A file found empty is said to have lost
    // what it held when empty says so (once per process), and is written as
    // a missing one would be. False (logged) when the file could not be read
    // or written, or its bytes could not be kept aside; the old file then
    // stays as it was.
    bool WriteBack(const std::string& file, const ConfigFileKind& kind, long style, mode_t newFileMode,
                   EmptyConfigFile empty = EmptyConfigFile::Lost) const;

    // The absolute form of key as seen from config's current path.
    static wxString AbsolutePath(const wxConfigBase& config, const wxString& key);

private:
    enum class Kind { Write, DeleteEntry, DeleteGroup };
    struct Change {
        Kind kind;
        wxString path;
        wxString value;
        bool groupIfEmpty;
    };
    std::vector<Change> changes_;
};
