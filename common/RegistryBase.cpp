/*
 * Keeps the per-user settings in a wxFileConfig that reads the per-user file over the global one
 * at construction and then works in memory. Each write or delete the toolkit accepts is also
 * recorded in changes_. Flush, called by hand or from the destructor, writes only those recorded
 * keys back, with mode 0600. The ovGetProfile and ovWriteProfile calls address "/section/key" and
 * carry numbers as decimal text.
 */
#include "common/RegistryBase.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <mutex>

#include "common/ApplicationName.h"
#include "common/Latin1.h"

namespace {

// Guards g_globalFile between SetGlobalFilePathForTesting and GlobalFilePath.
std::mutex g_globalLock;
std::string g_globalFile; // empty: the toolkit's /etc file

// The leading "/" makes the path absolute, so the key is found whatever group is current: section
// "SMTP" and key "Port" give "/SMTP/Port".
wxString KeyPath(const std::string& section, const std::string& key) {
    return FromBytes("/" + section + "/" + key);
}

// A whole decimal number with optional blanks around it, as 32 bits.
bool ParseWholeNumber(const wxString& text, int32_t& out) {
    const std::string s = ToBytes(text);
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return false;
    const size_t e = s.find_last_not_of(" \t");
    const std::string digits = s.substr(b, e - b + 1);
    // Cleared first, so an ERANGE left by an earlier call is not taken for an overflow in this
    // one.
    errno = 0;
    char* end = nullptr;
    const long long v = std::strtoll(digits.c_str(), &end, 10);
    if (errno != 0 || end == digits.c_str() || *end != '\0')
        return false;
    // Unsigned values are stored as the signed text of the same 32 bits, but
    // a hand-written unsigned number must read back too.
    if (v < INT32_MIN || v > static_cast<long long>(UINT32_MAX))
        return false;
    // The cast goes through uint32_t, so "4294967295" and "-1" both give -1 here, and the unsigned
    // overload reads either back as 4294967295.
    out = static_cast<int32_t>(static_cast<uint32_t>(v));
    return true;
}

} // namespace

std::string CRegistryBase::LocalFilePath() {
    const auto environment = LockToolkitEnvironment();
    return ToBytes(wxFileConfig::GetLocalFileName(kApplicationName));
}

std::string CRegistryBase::GlobalFilePath() {
    {
        std::lock_guard<std::mutex> lock(g_globalLock);
        // A path set for tests wins; the toolkit is asked for its default only when none is set.
        if (!g_globalFile.empty())
            return g_globalFile;
    }
    // Not under g_globalLock: a store being built holds the environment
    // lock while it asks for this name.
    const auto environment = LockToolkitEnvironment();
    return ToBytes(wxFileConfig::GetGlobalFileName(kApplicationName));
}

void CRegistryBase::SetGlobalFilePathForTesting(const std::string& path) {
    std::lock_guard<std::mutex> lock(g_globalLock);
    g_globalFile = path;
}

// The bases are built in their listed order, so ConfigTextSource is made from both paths before
// wxFileConfig reads what LocalSource and GlobalSource give it. Latin-1 maps each byte to one
// character.
CRegistryBase::CRegistryBase()
    : ConfigTextSource(LocalFilePath(), GlobalFilePath(), SettingsFileKind()),
      wxFileConfig(kApplicationName, wxString(), LocalSource(), GlobalSource(),
                   SourceStyle(wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_GLOBAL_FILE), wxConvISO8859_1),
      localPath_(LocalFilePath()) {
    // Our own write-back replaces the toolkit's save in its destructor.
    DisableAutoSave();
    // A password such as "pa$HOME" must read back as written.
    SetExpandEnvVars(false);
    Release();
    CloseSources();
}

CRegistryBase::~CRegistryBase() {
    // A write that failed was said then; the same failure is not said again.
    if (!failedWrite_)
        Flush();
}

bool CRegistryBase::Flush(bool) {
    // When nothing is recorded, the per-user file is left untouched.
    if (changes_.empty())
        return true;
    // On failure changes_ is kept, so a later Flush can try the same keys again.
    if (!changes_.WriteBack(localPath_, SettingsFileKind(), 0, 0600)) {
        failedWrite_ = true;
        return false;
    }
    changes_.clear();
    return true;
}

bool CRegistryBase::DoWriteString(const wxString& key, const wxString& value) {
    const wxString path = ConfigChangeLog::AbsolutePath(*this, key);
    // The change is logged only after the toolkit took it, so changes_ never holds what memory
    // lacks. The flag is cleared so that the destructor tries a write-back again.
    if (!wxFileConfig::DoWriteString(key, value))
        return false;
    changes_.Write(path, value);
    failedWrite_ = false;
    return true;
}

bool CRegistryBase::DoWriteLong(const wxString& key, long value) {
    // Numbers go through DoWriteString, so they reach the change log as decimal text as well.
    return DoWriteString(key, wxString::Format("%ld", value));
}

bool CRegistryBase::DeleteEntry(const wxString& key, bool bGroupIfEmptyAlso) {
    const wxString path = ConfigChangeLog::AbsolutePath(*this, key);
    if (!wxFileConfig::DeleteEntry(key, bGroupIfEmptyAlso))
        return false;
    changes_.DeleteEntry(path, bGroupIfEmptyAlso);
    failedWrite_ = false;
    return true;
}

bool CRegistryBase::DeleteGroup(const wxString& key) {
    const wxString path = ConfigChangeLog::AbsolutePath(*this, key);
    if (!wxFileConfig::DeleteGroup(key))
        return false;
    changes_.DeleteGroup(path);
    failedWrite_ = false;
    return true;
}

int CRegistryBase::ovGetProfileInt(const std::string& section, const std::string& key, int def) {
    wxString text;
    int32_t v;
    // A missing key and unparseable text both give def; " 7 " gives 7.
    if (!Read(KeyPath(section, key), &text) || !ParseWholeNumber(text, v))
        return def;
    return v;
}

unsigned CRegistryBase::ovGetProfileInt(const std::string& section, const std::string& key, unsigned def) {
    // def passes through int with the same bits, and a stored -1 comes back as 4294967295.
    return static_cast<unsigned>(ovGetProfileInt(section, key, static_cast<int>(def)));
}

bool CRegistryBase::ovGetProfileInt(const std::string& section, const std::string& key, bool def) {
    return ovGetProfileInt(section, key, def ? 1 : 0) != 0;
}

std::string CRegistryBase::ovGetProfileString(const std::string& section, const std::string& key,
                                              const std::string& def) {
    wxString text;
    if (!Read(KeyPath(section, key), &text))
        return def;
    return ToBytes(text);
}

bool CRegistryBase::ovWriteProfileInt(const std::string& section, const std::string& key, int value) {
    return Write(KeyPath(section, key), wxString::Format("%d", value));
}

bool CRegistryBase::ovWriteProfileInt(const std::string& section, const std::string& key, unsigned value) {
    // 4294967295 is written as "-1", which the signed reader turns back into the same bits.
    return ovWriteProfileInt(section, key, static_cast<int>(value));
}

bool CRegistryBase::ovWriteProfileInt(const std::string& section, const std::string& key, bool value) {
    return ovWriteProfileInt(section, key, value ? 1 : 0);
}

bool CRegistryBase::ovWriteProfileString(const std::string& section, const std::string& key,
                                         const std::string& value) {
    return Write(KeyPath(section, key), FromBytes(value));
}
