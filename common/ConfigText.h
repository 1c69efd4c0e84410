// The configuration files (the per-user settings file, the mail-server ini
// file and the user files it names, i.Scribe's settings file) are text that
// people edit by hand and that a damaged disk can ruin. The toolkit reads
// whatever it is given and writes back what it made of it: a NUL byte cuts
// a line short and joins what follows to it, a line of garbage is carried
// along and a new section lands behind it. So every one of these files is
// checked before the toolkit sees it, and the toolkit only ever parses bytes
// that passed the check. A file that does not read back as lines of text is
// damaged: its bytes are kept aside, what could be read of it is used, and
// the next change writes that back with the change, so the file reads as
// text again. Nothing is lost on the way: the bytes are in the copy. Only
// while no copy can be made is the file not written to.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include <wx/string.h>

// Longer lines are damage: no setting of this system comes near it, and the
// readers of the user files cut far shorter values.
inline constexpr size_t kLongestConfigLine = 8192;

// What sections a configuration file holds by nature. A file is judged by
// what it is, not by which of its headers survived: a key line before any
// header, or behind a damaged one, is read by what the file is.
struct ConfigFileKind {
    // The one section of a file that holds one by nature (the passwords,
    // users, alias and mailing-list files): such a key line is a key of this
    // section, and a header naming another section is that header damaged:
    // the keys behind it are keys of this section too. Null: a file of
    // several sections (the settings file, the mail-server ini file), where
    // such a key line is damage and not used, for it may belong to any
    // section (two sections may share key names).
    const char* onlySection = nullptr;
    // Whether a file of this kind has the key of section by that name: a
    // damaged line without a readable "key=" (as "password secret1") is
    // taken to have given the key its first word names only when it is one.
    // Null: only a damaged line with a readable "key=" names its key.
    bool (*knowsKey)(const std::string& section, const std::string& key) = nullptr;
    // The keys this kind holds have defaults that stand in for lost ones.
    bool defaults = true;
    // A file another program keeps as well (i.Scribe's settings file): its
    // keys before any header are keys of the top level, as the toolkit
    // reads them, and are kept as they are.
    bool topLevelKeys = false;
    // A file whose values are secrets (the passwords file): none of its
    // text is shown but the names this gives (the users the program knows).
    // A line end that slipped into a value leaves the rest of it on a line
    // of its own, where its first word reads as a key: a damaged line is
    // named by its key only where that is one of these names, and otherwise
    // by its number; a header naming another section is not named. Null:
    // every name the text gives is shown.
    std::vector<std::string> (*namesShown)() = nullptr;
};

// For a file whose every key is a name of the user's choosing (the
// passwords file's users): a damaged line's first word is the key it gave.
inline bool AnyKeyIsKnown(const std::string&, const std::string&) {
    return true;
}

// A key whose line could not be used: a damaged key line whose key can be
// told, or a sound key line that stands where it cannot be placed (before
// any header, or behind a damaged one, in a file of several sections).
struct ConfigLostKey {
    std::string section; // as the file names it; empty when it cannot be told
    std::string key;
    bool beforeAnyHeader = false;
    size_t line = 0; // its line, from 1
};

// The first thing that keeps bytes from reading back as lines of
// configuration text of a file of that kind (a NUL byte, an overlong line, a
// line that is neither a "[section]" line naming a section, a "key=value"
// line, a comment nor blank, a key before any section), as "line 3 holds a
// NUL byte"; empty when there is none. A UTF-8 byte-order mark before the
// first line is no part of the text: editors write one, and it is skipped
// wherever these files are read.
std::string ConfigTextProblem(const std::string& bytes, const ConfigFileKind& kind);

struct ConfigTextRead {
    enum class State {
        Missing,    // no such file: nothing to read, a write creates it
        Sound,      // read whole; usable holds every line
        Damaged,    // read whole, but not text: usable holds the sound lines
        NotAFile,   // a directory, FIFO, device ... in its place: never opened
        Unreadable, // a file that could not be read, or whose text the
                    // toolkit could not be given: nothing of it is held
    };
    State state = State::Missing;
    std::string bytes;   // what was read
    // What may be given to the toolkit: each section given once, each key
    // of a section once (with the value of its last line, at the place of
    // its first), and none of the lines that could not be used.
    std::string usable;
    // Damaged, NotAFile, Unreadable: what is wrong. Of a damaged file, the
    // first damaged line and how many more there are, as "line 3 holds a
    // NUL byte, and 2 more lines cannot be read".
    std::string problem;
    // Sound or Damaged: the sections and keys the text gives more than
    // once, as "[Passwords] on lines 1 and 4, read as one section; [Passwords]
    // alice on lines 3 and 5, of which line 5 is used"; empty when each is
    // given once.
    std::string duplicate;
    // What duplicate names: "a key", "a section", "a section and a key".
    const char* duplicateWhat = "";
    // usable joins what the text gives more than once: it is not the text
    // as it stands, and a write-back drops the values not used.
    bool joined = false;
    // Damaged: the keys whose lines could not be used, and what that says to
    // the user, as "[Mail] pop3port, smtpport: not read; their defaults stand
    // in." (empty when no key can be told).
    std::vector<ConfigLostKey> lost;
    std::string lostText;
    // Damaged: lines whose key cannot be told (a line of NUL bytes, a line
    // with no readable name before its damage): any key of the file may
    // have stood there.
    size_t untold = 0;
};

// Reads path for a configuration object of that kind. What is not a regular
// file (a symbolic link to one is) is never opened, so a FIFO or a device
// cannot hold the reader up. Of a damaged file, usable keeps the sound
// lines: a damaged line costs only itself, with one exception. In a file of
// several sections, a damaged line that may have been a section's header
// drops the keys after it up to the next sound header, rather than let them
// be taken for keys of the section before; in a file of one section they
// are keys of that section. A damaged line may have been a header when,
// from its first visible ASCII character (0x21 to 0x7E) on, it begins with
// "[", or when it holds no such character at all: a line of NUL bytes,
// control characters, blanks and bytes above 0x7E has nothing left that
// tells what it was. A section or key given more than once is read as one
// (see usable); the toolkit never sees it twice.
ConfigTextRead ReadConfigText(const std::string& path, const ConfigFileKind& kind);

// Whether lost (ConfigTextRead::lost) holds the key of section: the same
// key, of that section or of one that cannot be told. Names match without
// regard to case, as the toolkit matches them.
bool LostToDamage(const std::vector<ConfigLostKey>& lost, const std::string& section, const std::string& key);

// One warning for a file that was found Damaged or Unreadable, once per
// process for the same bytes. keepAside: the program writes this file, so a
// damaged one has its bytes kept (KeepDamagedCopy) and the warning names the
// copy; a read-only file is only reported. What is no file at all is left to
// the caller, which reports it as it reports a missing one.
void ReportDamagedConfigFile(const std::string& path, const ConfigTextRead& read, bool keepAside);

// One warning for a file whose text gives a section or a key more than once
// (a hand edit): each is read as one, a key with the value of its last
// line. Once per process while the file says the same; a duplicate is no
// damage, but the next write-back writes each once, its bytes kept aside
// first.
void ReportDuplicateConfigKeys(const std::string& path, const ConfigTextRead& read);

// True the first time key is given in this process: reports that would
// repeat with every object built on the same file are made once.
bool FirstConfigReport(const std::string& key);

// Text in a file of its own that the toolkit can open by name (an anonymous
// file in memory), so that the toolkit parses exactly the bytes that were
// checked, with the escape style of the object it builds. Name() is empty
// when no such file could be made.
class ConfigTextFile {
public:
    ConfigTextFile() = default;
    explicit ConfigTextFile(const std::string& text) { Open(text); }
    ~ConfigTextFile() { Close(); }
    ConfigTextFile(const ConfigTextFile&) = delete;
    ConfigTextFile& operator=(const ConfigTextFile&) = delete;

    // False (logged) when no file could be made.
    bool Open(const std::string& text);
    // Tests: every Open fails, as it does where no file can be made in
    // memory or /proc is not mounted.
    static void FailOpenForTesting(bool fail);
    const wxString& Name() const { return name_; }
    void Close();

private:
    int fd_ = -1;
    wxString name_;
};

// The files of one configuration object, read and checked before the
// toolkit's part of it is built. A configuration class lists this as a base
// before wxFileConfig and gives wxFileConfig LocalSource() and
// GlobalSource() as its file names; once that is built, CloseSources().
class ConfigTextSource {
protected:
    // local: the file the object reads and writes back; global: a read-only
    // file beneath it, or empty for none; both of that kind.
    ConfigTextSource(const std::string& local, const std::string& global, const ConfigFileKind& kind);

    const wxString& LocalSource() const { return local_.Name(); }
    const wxString& GlobalSource() const { return global_.Name(); }
    // style without the file flags of sources that could not be made: the
    // toolkit would otherwise read a file of its own choosing unchecked.
    long SourceStyle(long style) const;
    ConfigTextRead::State LocalState() const { return localState_; }
    // Whether the damage to the local file took the key of section (see
    // ConfigTextRead::lost): such a key reads as missing, or as the global
    // file gives it, though the local file may have given it.
    bool KeyLostToDamage(const std::string& section, const std::string& key) const {
        return LostToDamage(lost_, section, key);
    }
    // The same for the global file beneath it: what the user's own file
    // gives is not touched by that.
    bool KeyLostBeneath(const std::string& section, const std::string& key) const {
        return LostToDamage(globalLost_, section, key);
    }
    void CloseSources();

private:
    ConfigTextRead::State localState_ = ConfigTextRead::State::Missing;
    std::vector<ConfigLostKey> lost_;
    std::vector<ConfigLostKey> globalLost_;
    ConfigTextFile local_;
    ConfigTextFile global_;
};
