#include "common/ConfigText.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/confbase.h>
#include <wx/log.h>

#include "common/DurableFile.h"
#include "common/FdIO.h"
#include "common/Latin1.h"
#include "common/SafeName.h"

namespace {

std::atomic<bool> g_failOpen{false};

// What the toolkit takes for blanks around names and values.
constexpr const char* kBlanks = " \t\v\f";

// The first stop character from start that no backslash escapes, as the
// toolkit finds the end of a section or key name.
size_t UnescapedFind(const std::string& line, size_t start, char stop) {
    for (size_t i = start; i < line.size(); ++i) {
        if (line[i] == '\\')
            ++i;
        else if (line[i] == stop)
            return i;
    }
    return std::string::npos;
}

enum class LineKind { Blank, Section, Key, Other };

// What a line is in the toolkit's form: blank or a comment; "[name]" with
// nothing but blanks or a comment after it; a non-empty key name, "=" and a
// value. Anything else the toolkit would carry along as a line it does not
// understand and write back as it stands.
LineKind Classify(const std::string& line) {
    const size_t start = line.find_first_not_of(kBlanks);
    if (start == std::string::npos || line[start] == ';' || line[start] == '#')
        return LineKind::Blank;
    if (line[start] == '[') {
        const size_t close = UnescapedFind(line, start + 1, ']');
        if (close == std::string::npos)
            return LineKind::Other;
        const size_t after = line.find_first_not_of(kBlanks, close + 1);
        if (after != std::string::npos && line[after] != ';' && line[after] != '#')
            return LineKind::Other;
        return LineKind::Section;
    }
    const size_t equals = UnescapedFind(line, start, '=');
    if (equals == std::string::npos || equals == start)
        return LineKind::Other;
    return LineKind::Key;
}

// What is wrong with one line, or empty.
std::string LineProblem(const std::string& line) {
    if (line.find('\0') != std::string::npos)
        return "holds a NUL byte";
    if (line.size() > kLongestConfigLine)
        return "is longer than " + std::to_string(kLongestConfigLine) + " bytes";
    if (Classify(line) == LineKind::Other)
        return "is neither a [section] line, a key=value line, a comment nor blank";
    return std::string();
}

// Checks bytes line by line; usable (when given) gets the sound lines.
std::string Check(const std::string& bytes, std::string* usable) {
    std::string first;
    bool droppingSection = false;
    size_t number = 0;
    for (const std::string& line : SplitLines(bytes)) {
        ++number;
        const std::string problem = LineProblem(line);
        if (problem.empty()) {
            if (droppingSection && Classify(line) == LineKind::Section)
                droppingSection = false;
            if (usable && !droppingSection)
                *usable += line + "\n";
            continue;
        }
        if (first.empty())
            first = "line " + std::to_string(number) + " " + problem;
        if (!usable)
            break;
        // A damaged key or comment costs only itself; whatever else it was
        // may have named the section of the keys that follow.
        const LineKind kind = Classify(line);
        if (kind != LineKind::Key && kind != LineKind::Blank)
            droppingSection = true;
    }
    return first;
}


} // namespace

std::string ConfigTextProblem(const std::string& bytes) {
    return Check(bytes, nullptr);
}

ConfigTextRead ReadConfigText(const std::string& path) {
    ConfigTextRead read;
    using State = ConfigTextRead::State;
    switch (ReadRegularFile(path, read.bytes)) {
    case RegularFileRead::Read:
        break;
    case RegularFileRead::Missing:
        read.state = State::Missing;
        read.problem = std::strerror(errno);
        return read;
    case RegularFileRead::NotAFile:
        read.state = State::NotAFile;
        read.problem = "it is not a regular file";
        return read;
    case RegularFileRead::TooLarge:
    case RegularFileRead::Failed:
        read.state = State::Unreadable;
        read.problem = std::strerror(errno);
        return read;
    }
    read.problem = Check(read.bytes, nullptr);
    if (read.problem.empty()) {
        read.state = State::Sound;
        read.usable = read.bytes;
    } else {
        read.state = State::Damaged;
        Check(read.bytes, &read.usable);
    }
    return read;
}

bool FirstConfigReport(const std::string& key) {
    return IsNewReport(key, "reported");
}

void ReportDamagedConfigFile(const std::string& path, const ConfigTextRead& read, bool keepAside) {
    const wxString name = FromBytes(path);
    const wxString problem = FromBytes(read.problem);
    if (read.state == ConfigTextRead::State::Unreadable) {
        if (FirstConfigReport(path + "\nunreadable " + read.problem))
            wxLogWarning("%s cannot be read (%s): nothing of it is used, and nothing is written to it.", name,
                         problem);
        return;
    }
    if (read.state != ConfigTextRead::State::Damaged)
        return;
    char sum[32];
    std::snprintf(sum, sizeof sum, "\n%08x %zu", static_cast<unsigned>(Fnv1a32(read.bytes)), read.bytes.size());
    if (!FirstConfigReport(path + sum))
        return;
    if (!keepAside) {
        wxLogWarning("%s is damaged (%s): only what could be read of it is used.", name, problem);
        return;
    }
    std::string kept;
    if (KeepDamagedCopy(path, read.bytes, &kept))
        wxLogWarning("%s is damaged (%s): its bytes are kept as %s. What could be read of it is used, "
                     "and is written back to it at the next change.",
                     name, problem, FromBytes(kept));
    else
        wxLogWarning("%s is damaged (%s), and its bytes could not be kept aside (%s). What could be read of "
                     "it is used; nothing is written to it while its bytes cannot be kept aside.",
                     name, problem, wxString(std::strerror(errno)));
}

void ConfigTextFile::FailOpenForTesting(bool fail) {
    g_failOpen.store(fail);
}

bool ConfigTextFile::Open(const std::string& text) {
    Close();
    if (g_failOpen.load()) {
        wxLogError("Cannot hold configuration text in memory: %s", wxString(std::strerror(EMFILE)));
        return false;
    }
    fd_ = ::memfd_create("orvel-config", MFD_CLOEXEC);
    if (fd_ < 0 || !WriteAll(fd_, text.data(), text.size())) {
        wxLogError("Cannot hold configuration text in memory: %s", wxString(std::strerror(errno)));
        Close();
        return false;
    }
    // The toolkit opens it by this name afresh, from its first byte. The
    // name must lead to this very file: a toolkit that found nothing there
    // would read an empty configuration, and a write-back built on that
    // would drop every key of the file.
    const std::string name = "/proc/self/fd/" + std::to_string(fd_);
    struct stat byName, byFd;
    if (::stat(name.c_str(), &byName) != 0 || ::fstat(fd_, &byFd) != 0 || byName.st_ino != byFd.st_ino ||
        byName.st_dev != byFd.st_dev) {
        wxLogError("Cannot hold configuration text in memory: %s cannot be opened by name", FromBytes(name));
        Close();
        return false;
    }
    name_ = FromBytes(name);
    return true;
}

void ConfigTextFile::Close() {
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    name_.clear();
}

ConfigTextSource::ConfigTextSource(const std::string& local, const std::string& global) {
    const ConfigTextRead read = ReadConfigText(local);
    localState_ = read.state;
    ReportDamagedConfigFile(local, read, true);
    // Without its text in hand the object holds nothing of the file: it
    // must not pass for one that holds it all.
    if (!local_.Open(read.usable) &&
        (localState_ == ConfigTextRead::State::Sound || localState_ == ConfigTextRead::State::Damaged))
        localState_ = ConfigTextRead::State::Unreadable;
    if (!global.empty()) {
        const ConfigTextRead beneath = ReadConfigText(global);
        ReportDamagedConfigFile(global, beneath, false);
        global_.Open(beneath.usable);
    }
}

long ConfigTextSource::SourceStyle(long style) const {
    if (LocalSource().empty())
        style &= ~wxCONFIG_USE_LOCAL_FILE;
    if (GlobalSource().empty())
        style &= ~wxCONFIG_USE_GLOBAL_FILE;
    return style;
}

void ConfigTextSource::CloseSources() {
    local_.Close();
    global_.Close();
}
