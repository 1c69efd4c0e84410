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
// What a box nobody answered said is kept up to this many bytes, far more
// than anyone reads in a box: the lines that fit, in their order.
constexpr size_t kUnansweredLimit = 64 << 10;

// Beside the memory: what the last box said while nobody has answered it.
std::string UnansweredPath(const std::string& memory) {
    return memory + ".unanswered";
}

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

// Writes one of the user's own files, or removes it when there is nothing
// to keep.
bool WritePrivate(const std::string& path, const std::string& bytes) {
    if (bytes.empty())
        return ::unlink(path.c_str()) == 0 || errno == ENOENT;
    // A file of that name may be wider open than these files ever are (one
    // copied in, or made by another program): a durable write would keep
    // its mode, so the new file is narrowed before it holds anything.
    DurableFileWriter writer;
    if (!writer.Open(path, 0600))
        return false;
    if (::chmod(writer.TempPath().c_str(), 0600) != 0)
        return false;
    return writer.Write(bytes) && writer.Commit();
}

// The texts of a box as they are kept: one a line, in UTF-8, with "\\" and
// the line ends that a text may hold escaped.
std::string EncodeLines(const std::vector<wxString>& lines) {
    std::string kept;
    for (const wxString& line : lines) {
        const wxScopedCharBuffer utf8 = line.utf8_str();
        std::string encoded;
        for (size_t i = 0; i < utf8.length(); ++i) {
            const char c = utf8.data()[i];
            encoded += c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '\r' ? "\\r" : std::string(1, c);
        }
        if (kept.size() + encoded.size() + 1 > kUnansweredLimit)
            break;
        kept += encoded + "\n";
    }
    return kept;
}

// What EncodeLines kept; a line that is no UTF-8, or holds a NUL byte, is
// no text of a box.
std::vector<wxString> DecodeLines(const std::string& kept) {
    std::vector<wxString> lines;
    for (const std::string& encoded : SplitLines(kept)) {
        if (encoded.find('\0') != std::string::npos)
            continue;
        std::string utf8;
        for (size_t i = 0; i < encoded.size(); ++i) {
            if (encoded[i] == '\\' && i + 1 < encoded.size()) {
                const char c = encoded[++i];
                utf8 += c == 'n' ? '\n' : c == 'r' ? '\r' : c;
            } else {
                utf8 += encoded[i];
            }
        }
        const wxString line = wxString::FromUTF8(utf8.data(), utf8.size());
        if (!line.empty())
            lines.push_back(line);
    }
    return lines;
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

    // What a box nobody answered said comes first, whether or not this
    // start finds it again (the start that said it may have mended what it
    // said); what this start says again stands at its own place.
    std::string kept;
    const std::string unanswered = UnansweredPath(memory);
    std::set<std::string> shown;
    for (const wxString& line : lines)
        shown.insert(KeyOf(line));
    std::vector<wxString> fresh;
    if (ReadRegularFile(unanswered, kept, kMemoryLimit) == RegularFileRead::Read)
        for (const wxString& line : DecodeLines(kept))
            if (!remembered.count(KeyOf(line)) && shown.insert(KeyOf(line)).second)
                fresh.push_back(line);
    for (const wxString& line : lines)
        (remembered.count(KeyOf(line)) ? saidBefore : fresh).push_back(line);

    // Kept until someone answers the box, for the next start to show again
    // should the program end before.
    const bool keptAside = WritePrivate(unanswered, EncodeLines(fresh));
    const int keepError = errno;
    // Remembered: what was said before and is said again. A box with news
    // writes the memory even so, so that the box can say when it cannot.
    const std::string after = KeysOf(lines, &remembered);
    const bool boxed = !fresh.empty();
    if ((after != before || boxed) && !WritePrivate(memory, after))
        fresh.push_back(wxString::Format("What this box says cannot be remembered in %s (%s): it comes again at "
                                         "the next start.",
                                         FromBytes(memory), wxString(std::strerror(errno))));
    if (boxed && !keptAside)
        fresh.push_back(
            wxString::Format("What this box says cannot be kept in %s (%s): should the program end "
                             "before it is answered, the next start cannot show it again.",
                             FromBytes(unanswered), wxString(std::strerror(keepError))));
    return fresh;
}

bool RememberStartupLines(const std::string& memory, const std::vector<wxString>& lines) {
    if (!WritePrivate(memory, KeysOf(lines)))
        return false;
    return WritePrivate(UnansweredPath(memory), std::string());
}
