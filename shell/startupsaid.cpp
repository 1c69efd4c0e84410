#include "shell/startupsaid.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "common/DurableFile.h"
#include "common/FdIO.h"
#include "common/Latin1.h"
#include "common/RegistryBase.h"
#include "common/SafeName.h"

namespace {

// Lines beyond this many bytes are no line of this memory.
constexpr size_t kMemoryLimit = 1 << 20;

std::string KeyOf(const wxString& line) {
    const wxScopedCharBuffer bytes = line.utf8_str();
    const std::string text(bytes.data(), bytes.length());
    char key[40];
    std::snprintf(key, sizeof key, "%08x %zu", static_cast<unsigned>(Fnv1a32(text)), text.size());
    return key;
}

// The memory as it is kept: the keys, each once, in the order of lines.
std::string KeysOf(const std::vector<wxString>& lines, const std::set<std::string>* only = nullptr) {
    std::string keys;
    std::set<std::string> seen;
    for (const wxString& line : lines) {
        const std::string key = KeyOf(line);
        if ((!only || only->count(key)) && seen.insert(key).second)
            keys += key + "\n";
    }
    return keys;
}

bool WriteMemory(const std::string& memory, const std::string& keys) {
    if (keys.empty())
        return ::unlink(memory.c_str()) == 0 || errno == ENOENT;
    // A file of that name may be wider open than the memory ever is (one
    // copied in, or made by another program): a durable write would keep
    // its mode, so the new file is narrowed before it holds anything.
    DurableFileWriter writer;
    if (!writer.Open(memory, 0600))
        return false;
    if (::chmod(writer.TempPath().c_str(), 0600) != 0)
        return false;
    return writer.Write(keys) && writer.Commit();
}

} // namespace

std::string StartupSaidPath() {
    return CRegistryBase::LocalFilePath() + ".said";
}

std::vector<wxString> TakeNewStartupLines(const std::string& memory, const std::vector<wxString>& lines,
                                          std::vector<wxString>& saidBefore) {
    std::string before;
    std::set<std::string> remembered;
    if (ReadRegularFile(memory, before, kMemoryLimit) == RegularFileRead::Read)
        for (const std::string& key : SplitLines(before))
            remembered.insert(key);

    std::vector<wxString> fresh;
    for (const wxString& line : lines)
        (remembered.count(KeyOf(line)) ? saidBefore : fresh).push_back(line);
    // Kept: what was said before and is said again. A box with news writes
    // the memory even so, so that the box can say when it cannot.
    const std::string after = KeysOf(lines, &remembered);
    if (after == before && fresh.empty())
        return fresh;
    if (!WriteMemory(memory, after))
        fresh.push_back(wxString::Format("What this box says cannot be remembered in %s (%s): it comes again at "
                                         "the next start.",
                                         FromBytes(memory), wxString(std::strerror(errno))));
    return fresh;
}

bool RememberStartupLines(const std::string& memory, const std::vector<wxString>& lines) {
    return WriteMemory(memory, KeysOf(lines));
}
