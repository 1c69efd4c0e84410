#include "common/ConfigText.h"

#include <algorithm>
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

// A name as the toolkit takes it from a line: each backslash takes the next
// character as it stands.
std::string Unescaped(const std::string& name) {
    std::string out;
    for (size_t i = 0; i < name.size(); ++i) {
        if (name[i] == '\\' && ++i == name.size())
            break;
        out += name[i];
    }
    return out;
}

// The group a section's name leads to, as the toolkit finds it: the name is
// a path whose empty parts are passed over and whose ".." takes back the
// part before. A "." part is passed over too, but stays in front of the
// part after it ("B/./b" is "B/.b"), as the toolkit has it. False when it
// leads to no section (to the top, or beyond it, where the toolkit would
// put the keys at the top or complain).
bool SectionPath(const std::string& name, std::string& path) {
    std::vector<std::string> parts;
    std::string part;
    const std::string plain = Unescaped(name);
    for (size_t i = 0; i <= plain.size(); ++i) {
        if (i < plain.size() && plain[i] != '/') {
            part += plain[i];
            continue;
        }
        if (part == "..") {
            if (parts.empty())
                return false;
            parts.pop_back();
            part.clear();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
            part.clear();
        }
    }
    path.clear();
    for (const std::string& p : parts)
        path += "/" + p;
    return !path.empty();
}

// A section's path folded as the toolkit compares names: without regard to
// case, which in the user's locale covers the Latin-1 letters too. Joining
// two sections the toolkit would keep apart costs nothing; keeping two
// apart that it joins would make it assert.
std::string FoldedSection(const std::string& path) {
    std::string folded = AsciiLower(path);
    for (char& c : folded) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u >= 0xC0 && u <= 0xDE && u != 0xD7)
            c = static_cast<char>(u + 0x20);
    }
    return folded;
}

// The name of a "[section]" line as written, escapes and all.
std::string SectionName(const std::string& line) {
    const size_t open = line.find('[');
    return line.substr(open + 1, UnescapedFind(line, open + 1, ']') - open - 1);
}

// The name the toolkit takes from a key line: up to the first "=" that no
// backslash escapes, the blanks at its end dropped, then each backslash
// taking the next character as it stands ("a\ =" gives "a", "\ =" none).
std::string EntryName(const std::string& line) {
    const size_t start = line.find_first_not_of(kBlanks);
    std::string raw = line.substr(start, UnescapedFind(line, start, '=') - start);
    while (!raw.empty() && std::strchr(" \t\v\f\r\n", raw.back()))
        raw.pop_back();
    return Unescaped(raw);
}

// What a line is in the toolkit's form: blank or a comment; "[name]" with
// nothing but blanks or a comment after it, naming a section; a non-empty
// key name, "=" and a value. Anything else the toolkit would carry along as
// a line it does not understand and write back as it stands.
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
        std::string path;
        return SectionPath(SectionName(line), path) ? LineKind::Section : LineKind::Other;
    }
    const size_t equals = UnescapedFind(line, start, '=');
    if (equals == std::string::npos || EntryName(line).empty())
        return LineKind::Other;
    return LineKind::Key;
}

// What is wrong with one line, or empty.
std::string LineProblem(const std::string& line) {
    if (line.find('\0') != std::string::npos)
        return "holds a NUL byte";
    if (line.size() > kLongestConfigLine)
        return "is longer than " + std::to_string(kLongestConfigLine) + " bytes";
    // Left where two files were joined: no name begins with it, and a
    // reader that finds it at the start of the text skips it.
    if (line.compare(0, 3, "\xEF\xBB\xBF") == 0)
        return "begins with a byte-order mark";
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

bool Readable(char c) {
    return static_cast<unsigned char>(c) >= 0x20 && c != '\x7f';
}

// The name a damaged header still shows: what follows its "[" up to "]",
// with the bytes that are no text left out; empty when nothing is left.
std::string NameOfDamagedHeader(const std::string& line) {
    std::string name;
    const size_t open = line.find('[');
    for (size_t i = open == std::string::npos ? line.size() : open + 1; i < line.size() && line[i] != ']'; ++i)
        if (Readable(line[i]))
            name += line[i];
    const size_t first = name.find_first_not_of(kBlanks);
    const size_t last = name.find_last_not_of(kBlanks);
    return first == std::string::npos ? std::string() : name.substr(first, last - first + 1);
}

// The name of a sound key line, as written.
std::string KeyName(const std::string& line) {
    const size_t start = line.find_first_not_of(kBlanks);
    const size_t end = line.find_last_not_of(kBlanks, UnescapedFind(line, start, '=') - 1);
    return line.substr(start, end - start + 1);
}

// The key a damaged line of section may have given: the readable name
// before its "=", or else its first word when the file's kind knows that
// key; false when no key can be told.
bool KeyOfDamagedLine(const std::string& line, const std::string& section, const ConfigFileKind& kind,
                      std::string& key) {
    // A byte-order mark in front of a line (two files joined) is no part
    // of the name behind it.
    size_t mark = 0;
    while (line.compare(mark, 3, "\xEF\xBB\xBF") == 0)
        mark += 3;
    const size_t start = line.find_first_not_of(kBlanks, mark);
    if (start == std::string::npos || line[start] == '[')
        return false;
    const size_t equals = line.find('=', start);
    if (equals != std::string::npos && equals > start) {
        const size_t end = line.find_last_not_of(kBlanks, equals - 1);
        const std::string name = line.substr(start, end - start + 1);
        if (std::all_of(name.begin(), name.end(), Readable)) {
            key = name;
            return true;
        }
    }
    size_t end = start;
    while (end < line.size() && Readable(line[end]) && line[end] != ' ' && line[end] != '\t' && line[end] != '=')
        ++end;
    const std::string word = line.substr(start, end - start);
    if (word.empty() || !kind.knowsKey || !kind.knowsKey(section, word))
        return false;
    key = word;
    return true;
}

// A key line with the value of later, at the place and with the name of
// first: how a key given twice is written once.
std::string JoinedKeyLine(const std::string& first, const std::string& later) {
    const size_t start = first.find_first_not_of(kBlanks);
    const size_t laterStart = later.find_first_not_of(kBlanks);
    return first.substr(0, UnescapedFind(first, start, '=') + 1) +
           later.substr(UnescapedFind(later, laterStart, '=') + 1);
}

std::string Plural(size_t n, const char* one, const char* more) {
    return std::to_string(n) + " " + (n == 1 ? one : more);
}

// "2, 4 and 6".
std::string LineNumbers(const std::vector<size_t>& numbers) {
    std::string on;
    for (size_t n = 0; n < numbers.size(); ++n)
        on += (n == 0 ? "" : n + 1 == numbers.size() ? " and " : ", ") + std::to_string(numbers[n]);
    return on;
}

// The bytes of the UTF-8 byte-order marks at the start of bytes (an editor
// may have put one before another): none of them is part of the text, and
// the text never begins with one, which its next reader would skip.
size_t ByteOrderMark(const std::string& bytes) {
    size_t at = 0;
    while (bytes.compare(at, 3, "\xEF\xBB\xBF") == 0)
        at += 3;
    return at;
}

// What the damage took, for the user to enter again: "[Mail] pop3port,
// smtpport; username before any [section] line: not read; their defaults
// stand in." At most this many names are given.
constexpr size_t kLostNamesShown = 20;

std::string LostKeysText(const std::vector<ConfigLostKey>& lost, const ConfigFileKind& kind) {
    // Asked only where a damaged line is to be named.
    std::set<std::string> known;
    if (kind.namesShown && !lost.empty())
        for (const std::string& name : kind.namesShown())
            known.insert(AsciiLower(name));
    std::vector<std::pair<std::string, std::vector<std::string>>> groups; // label, keys
    std::set<std::string> seen;
    size_t names = 0;
    for (const ConfigLostKey& k : lost) {
        const std::string label = !k.section.empty()  ? "[" + EscapeForLog(k.section, 64) + "]"
                                  : k.beforeAnyHeader ? " before any [section] line"
                                                      : " under a damaged [section] line";
        const std::string name = !kind.namesShown || known.count(AsciiLower(k.key))
                                     ? EscapeForLog(k.key, 64)
                                     : "the key on line " + std::to_string(k.line);
        if (!seen.insert(FoldedSection(label) + "\n" + AsciiLower(name)).second)
            continue;
        ++names;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const auto& g) { return g.first == label; });
        if (group == groups.end())
            group = groups.insert(groups.end(), {label, {}});
        group->second.push_back(name);
    }
    if (names == 0)
        return std::string();
    std::string text;
    size_t shown = 0;
    for (const auto& [label, keys] : groups) {
        if (shown == kLostNamesShown)
            break;
        std::string list;
        for (const std::string& key : keys) {
            if (shown == kLostNamesShown)
                break;
            list += (list.empty() ? "" : ", ") + key;
            ++shown;
        }
        text += (text.empty() ? "" : "; ") + (label[0] == '[' ? label + " " + list : list + label);
    }
    if (shown < names)
        text += ", and " + Plural(names - shown, "more", "more");
    text += ": not read";
    if (kind.defaults)
        text += names == 1 ? "; its default stands in" : "; their defaults stand in";
    return text + ".";
}

struct Checked {
    std::string first;     // the first damaged line, as "line 3 holds a NUL byte"
    size_t more = 0;       // damaged lines after it
    std::string usable;    // see ConfigTextRead
    std::string duplicate; // see ConfigTextRead
    const char* duplicateWhat = "";
    bool joined = false;
    std::vector<ConfigLostKey> lost;
    size_t untold = 0; // see ConfigTextRead
};

// Whether a header's name leads to section, as the toolkit finds it.
bool NamesSection(const std::string& name, const std::string& section) {
    std::string path;
    return SectionPath(name, path) && FoldedSection(path) == FoldedSection("/" + section);
}

// One section of the text as it is given to the toolkit: its header (empty
// for the lines before any), its lines, and where each key stands in them.
struct Section {
    std::string header;
    std::string name;              // as first written
    std::vector<size_t> headerAt;  // the line numbers of its headers
    std::vector<std::string> lines;
    std::map<std::string, size_t> keyAt; // folded key -> index in lines
};

// Checks bytes line by line, for a file of that kind.
Checked Check(const std::string& bytes, const ConfigFileKind& kind) {
    const std::string text = bytes.substr(ByteOrderMark(bytes));
    const std::vector<std::string> lines = SplitLines(text);

    Checked checked;
    bool rebuilt = false; // usable is not text as it stands
    auto damage = [&](size_t i, const std::string& problem) {
        rebuilt = true;
        if (checked.first.empty())
            checked.first = "line " + std::to_string(i + 1) + " " + problem;
        else
            ++checked.more;
    };

    std::vector<Section> sections(1);
    std::map<std::string, size_t> sectionAt; // folded path -> index in sections
    auto sectionFor = [&](const std::string& name, const std::string& header) {
        std::string path;
        SectionPath(name, path);
        const auto [it, added] = sectionAt.emplace(FoldedSection(path), sections.size());
        if (added)
            sections.push_back({header, name, {}, {}, {}});
        return it->second;
    };
    // The keys given more than once, by section and folded key: the line
    // numbers, in the order of their first line.
    std::map<std::pair<size_t, std::string>, std::vector<size_t>> keyLines;
    std::vector<std::pair<std::string, const std::vector<size_t>*>> keys;

    size_t current = 0;
    bool dropping = false;      // behind a damaged header in a file of several sections
    std::string droppedSection; // what that header still shows
    for (size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        const std::string problem = LineProblem(line);
        if (!problem.empty()) {
            damage(i, problem);
            if (MayHaveBeenHeader(line)) {
                // With nothing readable left, it may have been a key line.
                if (line.find('[') == std::string::npos)
                    ++checked.untold;
                if (kind.onlySection) {
                    current = sectionFor(kind.onlySection, "[" + std::string(kind.onlySection) + "]");
                } else {
                    dropping = true;
                    droppedSection = NameOfDamagedHeader(line);
                    std::string path;
                    if (!SectionPath(droppedSection, path))
                        droppedSection.clear();
                }
                continue;
            }
            const std::string section = dropping ? droppedSection : sections[current].name;
            std::string key;
            if (KeyOfDamagedLine(line, section, kind, key))
                checked.lost.push_back({section, key, !dropping && current == 0, i + 1});
            else
                ++checked.untold;
            continue;
        }
        switch (Classify(line)) {
        case LineKind::Section:
            dropping = false;
            // A file of one section holds no other: a header naming another
            // ("[Password]", "[Passwords ]") is that header damaged, and the
            // keys behind it are the file's own.
            if (kind.onlySection && !NamesSection(SectionName(line), kind.onlySection)) {
                const std::string only = "[" + std::string(kind.onlySection) + "]";
                const std::string named = kind.namesShown
                                              ? "another section"
                                              : "the section [" + EscapeForLog(SectionName(line), 64) + "]";
                damage(i, "names " + named + " where this file holds " + only +
                              " alone: its keys are read as keys of " + only);
                current = sectionFor(kind.onlySection, only);
                continue;
            }
            current = sectionFor(SectionName(line), line);
            sections[current].headerAt.push_back(i + 1);
            if (sections[current].headerAt.size() > 1)
                checked.joined = true;
            continue;
        case LineKind::Blank:
            if (!dropping)
                sections[current].lines.push_back(line);
            continue;
        case LineKind::Key:
        case LineKind::Other:
            break;
        }
        const std::string key = KeyName(line);
        if (dropping) {
            rebuilt = true;
            checked.lost.push_back({droppedSection, key, false, i + 1});
            continue;
        }
        if (current == 0 && !kind.topLevelKeys) {
            if (!kind.onlySection) {
                damage(i, "gives a key before any [section] line");
                checked.lost.push_back({std::string(), key, true, i + 1});
                continue;
            }
            damage(i, "gives a key before any [section] line, taken for one of [" +
                          std::string(kind.onlySection) + "]");
            current = sectionFor(kind.onlySection, "[" + std::string(kind.onlySection) + "]");
        }
        Section& section = sections[current];
        const std::string folded = AsciiLower(EntryName(line));
        std::vector<size_t>& numbers = keyLines[{current, folded}];
        if (numbers.empty()) {
            const std::string shown = EscapeForLog(key, 64);
            keys.emplace_back(current == 0 ? shown : "[" + EscapeForLog(section.name, 64) + "] " + shown,
                              &numbers);
            section.keyAt[folded] = section.lines.size();
            section.lines.push_back(line);
        } else {
            checked.joined = true;
            std::string& first = section.lines[section.keyAt[folded]];
            first = JoinedKeyLine(first, line);
        }
        numbers.push_back(i + 1);
    }

    if (!rebuilt && !checked.joined) {
        checked.usable = text;
    } else {
        for (size_t s = 0; s < sections.size(); ++s) {
            if (s > 0)
                checked.usable += sections[s].header + "\n";
            for (const std::string& line : sections[s].lines)
                checked.usable += line + "\n";
        }
    }

    // What is given more than once: the first section and the first key
    // named, the others counted.
    std::vector<std::string> said;
    size_t repeatedSections = 0;
    for (const Section& section : sections) {
        if (section.headerAt.size() < 2 || ++repeatedSections > 1)
            continue;
        said.push_back("[" + EscapeForLog(section.name, 64) + "] on lines " + LineNumbers(section.headerAt) +
                       ", read as one section");
    }
    if (repeatedSections > 1)
        said.back() += "; " + Plural(repeatedSections - 1, "more section is", "more sections are") +
                       " given more than once, each read as one";
    size_t repeatedKeys = 0;
    for (const auto& [name, numbers] : keys) {
        if (numbers->size() < 2 || ++repeatedKeys > 1)
            continue;
        said.push_back(name + " on lines " + LineNumbers(*numbers) + ", of which line " +
                       std::to_string(numbers->back()) + " is used");
    }
    if (repeatedKeys > 1)
        said.back() += "; " + Plural(repeatedKeys - 1, "more key is", "more keys are") +
                       " given more than once, each taking the value of its last line";
    for (const std::string& s : said)
        checked.duplicate += (checked.duplicate.empty() ? "" : "; ") + s;
    checked.duplicateWhat = repeatedSections == 0 ? "a key" : repeatedKeys == 0 ? "a section" : "a section and a key";
    return checked;
}

} // namespace

std::string ConfigTextProblem(const std::string& bytes, const ConfigFileKind& kind) {
    return Check(bytes, kind).first;
}

ConfigTextRead ReadConfigText(const std::string& path, const ConfigFileKind& kind) {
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
    Checked checked = Check(read.bytes, kind);
    read.duplicate = std::move(checked.duplicate);
    read.duplicateWhat = checked.duplicateWhat;
    read.joined = checked.joined;
    read.usable = std::move(checked.usable);
    if (checked.first.empty()) {
        read.state = State::Sound;
        return read;
    }
    read.state = State::Damaged;
    read.problem = std::move(checked.first);
    if (checked.more > 0)
        read.problem += ", and " + Plural(checked.more, "more line cannot", "more lines cannot") + " be read";
    read.lostText = LostKeysText(checked.lost, kind);
    read.lost = std::move(checked.lost);
    read.untold = checked.untold;
    return read;
}

bool LostToDamage(const std::vector<ConfigLostKey>& lost, const std::string& section, const std::string& key) {
    std::string path;
    SectionPath(section, path);
    const std::string folded = FoldedSection(path);
    return std::any_of(lost.begin(), lost.end(), [&](const ConfigLostKey& k) {
        std::string lostPath;
        return AsciiLower(Unescaped(k.key)) == AsciiLower(Unescaped(key)) &&
               (k.section.empty() || (SectionPath(k.section, lostPath) && FoldedSection(lostPath) == folded));
    });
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
        wxLogWarning("%s is damaged (%s): only what could be read of it is used.%s", name, problem,
                     read.lostText.empty() ? wxString() : " " + FromBytes(read.lostText));
        return;
    }
    // What the damage took, for the user to enter again.
    const wxString lost = read.lostText.empty() ? wxString() : " " + FromBytes(read.lostText);
    std::string kept;
    if (KeepDamagedCopy(path, read.bytes, &kept))
        wxLogWarning("%s is damaged (%s): its bytes are kept as %s. What could be read of it is used, "
                     "and is written back to it at the next change.%s",
                     name, problem, FromBytes(kept), lost);
    else
        wxLogWarning("%s is damaged (%s), and its bytes could not be kept aside (%s). What could be read of "
                     "it is used; nothing is written to it while its bytes cannot be kept aside.%s",
                     name, problem, wxString(std::strerror(errno)), lost);
}

void ReportDuplicateConfigKeys(const std::string& path, const ConfigTextRead& read) {
    // Once for what it says: a write-back writes each once.
    if (read.duplicate.empty() || !IsNewReport(path + "\nduplicate", read.duplicate))
        return;
    wxLogWarning("%s gives %s more than once: %s. Each is read as one, and is written once at the next change.",
                 FromBytes(path), read.duplicateWhat, FromBytes(read.duplicate));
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

ConfigTextSource::ConfigTextSource(const std::string& local, const std::string& global,
                                   const ConfigFileKind& kind) {
    const ConfigTextRead read = ReadConfigText(local, kind);
    localState_ = read.state;
    lost_ = read.lost;
    ReportDamagedConfigFile(local, read, true);
    ReportDuplicateConfigKeys(local, read);
    // Without its text in hand the object holds nothing of the file: it
    // must not pass for one that holds it all.
    if (!local_.Open(read.usable) &&
        (localState_ == ConfigTextRead::State::Sound || localState_ == ConfigTextRead::State::Damaged))
        localState_ = ConfigTextRead::State::Unreadable;
    if (!global.empty()) {
        const ConfigTextRead beneath = ReadConfigText(global, kind);
        ReportDamagedConfigFile(global, beneath, false);
        ReportDuplicateConfigKeys(global, beneath);
        global_.Open(beneath.usable);
        globalLost_ = beneath.lost;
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
