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
#include <optional>
#include <string>

#include <wx/log.h>
#include <wx/string.h>

// Longer lines are damage: no setting of this system comes near it, and the
// readers of the user files cut far shorter values.
inline constexpr size_t kLongestConfigLine = 8192;

// The first thing that keeps bytes from reading back as lines of
// configuration text (a NUL byte, an overlong line, a line that is neither a
// "[section]" line, a "key=value" line, a comment nor blank), as "line 3
// holds a NUL byte"; empty when there is none. A UTF-8 byte-order mark
// before the first line is no part of the text: editors write one, and it
// is skipped wherever these files are read.
std::string ConfigTextProblem(const std::string& bytes);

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
    std::string usable;  // what may be given to the toolkit
    // Damaged, NotAFile, Unreadable: what is wrong. Of a damaged file, the
    // first damaged line and how many more there are, as "line 3 holds a
    // NUL byte, and 2 more lines cannot be read".
    std::string problem;
    // Sound or Damaged: a key that usable gives more than once, and the
    // line whose value the toolkit takes (the last), as "[Passwords] alice
    // on lines 3 and 5, of which line 5 is used"; empty when every key is
    // given once.
    std::string duplicate;
};

// Reads path for a configuration object. What is not a regular file (a
// symbolic link to one is) is never opened, so a FIFO or a device cannot
// hold the reader up. Of a damaged file, usable keeps the sound lines: a
// damaged line costs only itself, with one exception. A damaged line that
// may have been a section's header, in a file whose sound lines name more
// than one section, drops the keys after it up to the next sound header,
// rather than let them be taken for keys of the section before. A damaged
// line may have been a header when, from its first visible ASCII character
// (0x21 to 0x7E) on, it begins with "[", or when it holds no such character
// at all: a line of NUL bytes, control characters, blanks and bytes above
// 0x7E has nothing left that tells what it was. In a file of one section
// (the user files) no sound key is ever dropped for a damaged line.
ConfigTextRead ReadConfigText(const std::string& path);

// One warning for a file that was found Damaged or Unreadable, once per
// process for the same bytes. keepAside: the program writes this file, so a
// damaged one has its bytes kept (KeepDamagedCopy) and the warning names the
// copy; a read-only file is only reported. What is no file at all is left to
// the caller, which reports it as it reports a missing one.
void ReportDamagedConfigFile(const std::string& path, const ConfigTextRead& read, bool keepAside);

// One warning for a file whose text gives a key more than once (a hand
// edit): the toolkit takes the last of its lines, and says nothing of it
// here, as it parses a copy of the text under a name of its own. Once per
// process while the file says the same; a duplicate is no damage.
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
// In between, for a text that gives a key twice, what the toolkit logs on
// this thread is not shown: that was said under the file's own name
// before, and the toolkit would name only the copy (its duplicate-key
// warnings, for every object built on the file).
class ConfigTextSource {
protected:
    // local: the file the object reads and writes back; global: a read-only
    // file beneath it, or empty for none.
    explicit ConfigTextSource(const std::string& local, const std::string& global = std::string());

    const wxString& LocalSource() const { return local_.Name(); }
    const wxString& GlobalSource() const { return global_.Name(); }
    // style without the file flags of sources that could not be made: the
    // toolkit would otherwise read a file of its own choosing unchecked.
    long SourceStyle(long style) const;
    ConfigTextRead::State LocalState() const { return localState_; }
    void CloseSources();

private:
    ConfigTextRead::State localState_ = ConfigTextRead::State::Missing;
    ConfigTextFile local_;
    ConfigTextFile global_;
    // The toolkit's logging, switched off for this thread alone: off the
    // main thread the switch is the thread's own, and on the main thread it
    // is a switch that only the main thread consults.
    std::optional<wxLogNull> quiet_;
};
