// The per-user settings store: the toolkit's configuration file for the
// application name ("~/.TLQ Orvel" over the read-only "/etc/TLQ Orvel.conf"),
// read whole at construction. Components derive from it to keep sections of
// their own in the same file.
//
// Values are 8-bit text carried through Latin-1, so every byte round-trips;
// environment-variable expansion is off, so "$HOME" in a password stays as
// written. There is no lock on the file: a writer re-reads the per-user file
// when it writes back and stores only the keys it changed itself, so two
// objects that change different keys never undo each other.
#pragma once

#include <string>

#include <wx/fileconf.h>

#include "common/ConfigChangeLog.h"
#include "common/ConfigText.h"

// What the settings file is (see ConfigText.h): a file of several sections,
// whose keys are those of the settings (Registry.cpp) and of the sections
// other components keep in it.
ConfigFileKind SettingsFileKind();

class CRegistryBase : private ConfigConstructionGuard, private ConfigTextSource, public wxFileConfig {
public:
    // A damaged settings file (see ConfigText.h) is reported and kept aside;
    // the object holds what could be read of it, and its write-back writes
    // that with the changes.
    CRegistryBase();
    // Writes back the keys this object changed (see Flush).
    ~CRegistryBase() override;

    CRegistryBase(const CRegistryBase&) = delete;
    CRegistryBase& operator=(const CRegistryBase&) = delete;

    // Reads never fail: a missing key, a value that is not a whole number
    // (blanks around it are allowed) gives the default.
    int ovGetProfileInt(const std::string& section, const std::string& key, int def);
    // Stored as the signed decimal text of the same 32 bits.
    unsigned ovGetProfileInt(const std::string& section, const std::string& key, unsigned def);
    // Any non-zero number is true.
    bool ovGetProfileInt(const std::string& section, const std::string& key, bool def);
    std::string ovGetProfileString(const std::string& section, const std::string& key,
                                   const std::string& def = std::string());

    // Whether damage to the user's settings file took the key of section: it
    // then reads as its default (or as the global file gives it), though the
    // user's file may have given it.
    bool LostToDamage(const std::string& section, const std::string& key) const {
        return KeyLostToDamage(section, key);
    }
    // Whether damage to the user's file or to the global file beneath it
    // took the key: what the program derives must not stand in for it.
    bool LostToDamageInEither(const std::string& section, const std::string& key) const {
        return KeyLostToDamage(section, key) || KeyLostBeneath(section, key);
    }

    // Store in memory; true when the toolkit took the value.
    bool ovWriteProfileInt(const std::string& section, const std::string& key, int value);
    bool ovWriteProfileInt(const std::string& section, const std::string& key, unsigned value);
    bool ovWriteProfileInt(const std::string& section, const std::string& key, bool value);
    bool ovWriteProfileString(const std::string& section, const std::string& key, const std::string& value);

    // Writes the keys changed since construction (or the last Flush) into
    // the per-user file as it is on disk now, durably, mode 0600 when the
    // file is new. Nothing changed: nothing is written. On failure the error
    // is logged, the old file stays and false is returned.
    bool Flush(bool bCurrentOnly = false) override;

    // The per-user settings file for the current $HOME.
    static std::string LocalFilePath();
    // The read-only global file; "/etc/TLQ Orvel.conf" unless a test set
    // another path. An empty path restores the default.
    static std::string GlobalFilePath();
    static void SetGlobalFilePathForTesting(const std::string& path);

protected:
    bool DoWriteString(const wxString& key, const wxString& value) override;
    bool DoWriteLong(const wxString& key, long value) override;

public:
    bool DeleteEntry(const wxString& key, bool bGroupIfEmptyAlso = true) override;
    bool DeleteGroup(const wxString& key) override;

private:
    std::string localPath_; // the per-user file this object read
    ConfigChangeLog changes_;
    // The last write-back failed, and nothing changed since.
    bool failedWrite_ = false;
};
