#include "common/ConfigText.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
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

// See ReadConfigText: from its first visible ASCII character on, a damaged
// line that begins with "[", or that has no such character at all.
bool MayHaveBeenHeader(const std::string& line) {
    for (const char c : line)
        if (c > ' ' && c < '\x7f')
            return c == '[';
    return true;
}

// The name of a sound "[section]" line or of a sound key line, as written.
std::string SectionName(const std::string& line) {
    const size_t open = line.find('[');
    return line.substr(open + 1, UnescapedFind(line, open + 1, ']') - open - 1);
}
std::string KeyName(const std::string& line) {
    const size_t start = line.find_first_not_of(kBlanks);
    const size_t end = line.find_last_not_of(kBlanks, UnescapedFind(line, start, '=') - 1);
    return line.substr(start, end - start + 1);
}

std::string Plural(size_t n, const char* one, const char* more) {
    return std::to_string(n) + " " + (n == 1 ? one : more);
}

// The bytes of a UTF-8 byte-order mark at the start of bytes: 3 or 0.
size_t ByteOrderMark(const std::string& bytes) {
    return bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;
}

struct Checked {
    std::string first;     // the first damaged line, as "line 3 holds a NUL byte"
    size_t more = 0;       // damaged lines after it
    std::string usable;    // the sound lines kept, each ending in "\n"
    std::string duplicate; // see ConfigTextRead
};

// Checks bytes line by line.
Checked Check(const std::string& bytes) {
    const std::vector<std::string> lines = SplitLines(bytes.substr(ByteOrderMark(bytes)));

    // Only where sound lines name more than one section could the keys
    // after a lost header be taken for another section's.
    std::set<std::string> sections;
    for (const std::string& line : lines)
        if (LineProblem(line).empty() && Classify(line) == LineKind::Section)
            sections.insert(AsciiLower(SectionName(line)));
    const bool severalSections = sections.size() > 1;

    Checked checked;
    bool droppingSection = false;
    std::string section; // of the lines kept, as written
    // The line numbers of each key kept, by folded section and key name;
    // and the keys as written with their numbers, in the order of their
    // first line.
    std::map<std::pair<std::string, std::string>, std::vector<size_t>> keyLines;
    std::vector<std::pair<std::string, std::vector<size_t>*>> keys;
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string problem = LineProblem(line);
        if (!problem.empty()) {
            if (checked.first.empty())
                checked.first = "line " + std::to_string(i + 1) + " " + problem;
            else
                ++checked.more;
            if (severalSections && MayHaveBeenHeader(line))
                droppingSection = true;
            continue;
        }
        const LineKind kind = Classify(line);
        if (kind == LineKind::Section) {
            droppingSection = false;
            section = SectionName(line);
        }
        if (droppingSection)
            continue;
        checked.usable += line + "\n";
        if (kind == LineKind::Key) {
            const std::string key = KeyName(line);
            std::vector<size_t>& numbers = keyLines[{AsciiLower(section), AsciiLower(key)}];
            if (numbers.empty())
                keys.emplace_back(section.empty() ? key : "[" + section + "] " + key, &numbers);
            numbers.push_back(i + 1);
        }
    }
    size_t repeated = 0;
    for (const auto& [name, numbers] : keys) {
        if (numbers->size() < 2 || ++repeated > 1)
            continue;
        std::string on;
        for (size_t n = 0; n < numbers->size(); ++n)
            on += (n == 0 ? "" : n + 1 == numbers->size() ? " and " : ", ") + std::to_string((*numbers)[n]);
        checked.duplicate =
            name + " on lines " + on + ", of which line " + std::to_string(numbers->back()) + " is used";
    }
    if (repeated > 1)
        checked.duplicate += "; " + Plural(repeated - 1, "more key is", "more keys are") +
                             " given more than once, each taking the value of its last line";
    return checked;
}

} // namespace

std::string ConfigTextProblem(const std::string& bytes) {
    return Check(bytes).first;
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
    Checked checked = Check(read.bytes);
    read.duplicate = std::move(checked.duplicate);
    if (checked.first.empty()) {
        read.state = State::Sound;
        // Every line as it stands, without a byte-order mark.
        read.usable = read.bytes.substr(ByteOrderMark(read.bytes));
        return read;
    }
    read.state = State::Damaged;
    read.usable = std::move(checked.usable);
    read.problem = std::move(checked.first);
    if (checked.more > 0)
        read.problem += ", and " + Plural(checked.more, "more line cannot", "more lines cannot") + " be read";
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

void ReportDuplicateConfigKeys(const std::string& path, const ConfigTextRead& read) {
    // Once for what it says: the next write moves no line of it.
    if (read.duplicate.empty() || !IsNewReport(path + "\nduplicate", read.duplicate))
        return;
    wxLogWarning("%s gives a key more than once: %s.", FromBytes(path), FromBytes(read.duplicate));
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
    ReportDuplicateConfigKeys(local, read);
    // Without its text in hand the object holds nothing of the file: it
    // must not pass for one that holds it all.
    if (!local_.Open(read.usable) &&
        (localState_ == ConfigTextRead::State::Sound || localState_ == ConfigTextRead::State::Damaged))
        localState_ = ConfigTextRead::State::Unreadable;
    bool duplicate = !read.duplicate.empty();
    if (!global.empty()) {
        const ConfigTextRead beneath = ReadConfigText(global);
        ReportDamagedConfigFile(global, beneath, false);
        ReportDuplicateConfigKeys(global, beneath);
        global_.Open(beneath.usable);
        duplicate = duplicate || !beneath.duplicate.empty();
    }
    // Only a key given twice has the toolkit say something of the copy.
    // Its switch takes state of the toolkit's own for each thread, made
    // behind checks that a thread sanitizer cannot see into, so it is
    // thrown only where there is something to keep quiet.
    if (duplicate)
        quiet_.emplace();
}

long ConfigTextSource::SourceStyle(long style) const {
    if (LocalSource().empty())
        style &= ~wxCONFIG_USE_LOCAL_FILE;
    if (GlobalSource().empty())
        style &= ~wxCONFIG_USE_GLOBAL_FILE;
    return style;
}

void ConfigTextSource::CloseSources() {
    quiet_.reset();
    local_.Close();
    global_.Close();
}
