// One ini file at an explicit path, read whole at construction: the
// mail-server ini file, the user files it names, i.Scribe's settings file.
// Values stand as written (no escapes, no environment expansion) and carry
// 8-bit text through Latin-1. Changes are written back when the object is
// destroyed (or flushed), durably, applied to the file as it is on disk then.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include <wx/fileconf.h>

#include "common/ConfigChangeLog.h"
#include "common/ConfigText.h"

class CIniBase : private ConfigConstructionGuard, private ConfigTextSource, public wxFileConfig {
public:
    // A missing file (or a directory, FIFO ... in its place) is reported
    // with the box "%s does not exist" (caption "Message") and the object
    // starts empty; a write then creates the file with newFileMode. A
    // damaged file (see ConfigText.h) is reported and kept aside; the object
    // holds what could be read of it, and its write-back writes that with
    // the changes. empty: whether the file found empty at a write-back has
    // lost what it held (see ConfigChangeLog). kind: what sections the
    // file holds by nature (see ConfigText.h); every file is opened as what
    // it is, so there is no default.
    CIniBase(const std::string& path, const ConfigFileKind& kind, mode_t newFileMode = 0644,
             EmptyConfigFile empty = EmptyConfigFile::Lost);
    ~CIniBase() override;

    CIniBase(const CIniBase&) = delete;
    CIniBase& operator=(const CIniBase&) = delete;

    // With a key: copies the value (or def when the key is missing; null def
    // is empty) cut to size - 1 bytes, plus a NUL, into buf; returns its
    // length. With a null key: the section's key names in file order, each
    // followed by a NUL, stopping before a name that would not fit with the
    // closing NUL, then one more NUL; returns the bytes of the names and
    // their NULs without the closing NUL. size 0 copies nothing.
    size_t ovGetPrivateProfileString(const char* section, const char* key, const char* def, char* buf,
                                     size_t size);
    // The key form with a buffer of 8192 bytes; the text goes to out.
    size_t ovGetPrivateProfileString(const std::string& section, const std::string& key,
                                     const std::string& def, std::string& out);
    // The value of key when the file gives it, cut to size - 1 bytes; none
    // when it does not (a value of any text, the lookup's not-found text
    // too, is told from a missing key).
    std::optional<std::string> ReadEntry(const char* section, const char* key, size_t size = 8192);
    // Blanks trimmed, a whole decimal number; otherwise def.
    int ovGetPrivateProfileInt(const std::string& section, const std::string& key, int def);
    // Stores value as it stands; a null value deletes the key (and the
    // section when it is left empty). A value with a line break cannot be
    // stored in this format: refused (false, logged), nothing changes.
    bool ovWritePrivateProfileString(const char* section, const char* key, const char* value);

    // The key names of a section in file order, however many there are.
    std::vector<std::string> ListKeys(const std::string& section);

    const std::string& Path() const { return path_; }
    // What construction found: Sound and Missing mean the object holds all
    // the file held.
    ConfigTextRead::State FileState() const { return LocalState(); }
    // Whether damage took the key of section (ConfigTextRead::lost).
    bool LostToDamage(const std::string& section, const std::string& key) const {
        return KeyLostToDamage(section, key);
    }

    // Writes this object's changes to the file now (see ConfigChangeLog).
    bool Flush(bool bCurrentOnly = false) override;

    bool DeleteEntry(const wxString& key, bool bGroupIfEmptyAlso = true) override;
    bool DeleteGroup(const wxString& key) override;

protected:
    bool DoWriteString(const wxString& key, const wxString& value) override;
    bool DoWriteLong(const wxString& key, long value) override;

private:
    std::string path_;
    mode_t newFileMode_;
    EmptyConfigFile empty_;
    ConfigFileKind kind_;
    ConfigChangeLog changes_;
    // The last write-back failed, and nothing changed since.
    bool failedWrite_ = false;
};
