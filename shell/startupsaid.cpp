#include "shell/startupsaid.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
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
    std::string after;
    std::set<std::string> keys;
    for (const wxString& line : lines) {
        const std::string key = KeyOf(line);
        (remembered.count(key) ? saidBefore : fresh).push_back(line);
        if (keys.insert(key).second)
            after += key + "\n";
    }
    if (after == before)
        return fresh;
    const bool kept = after.empty() ? ::unlink(memory.c_str()) == 0 || errno == ENOENT
                                    : WriteFileDurably(memory, after, 0600);
    if (!kept)
        fresh.push_back(wxString::Format("What this box says cannot be remembered in %s (%s): it comes again at "
                                         "the next start.",
                                         FromBytes(memory), wxString(std::strerror(errno))));
    return fresh;
}
