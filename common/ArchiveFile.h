// One data file in the typed archive format (xsubacc.dat, xmailbot.dat,
// xfile.dat, the upload map "client.x.map"): how it is read, what counts as
// damaged, and what may replace it. Every store of that format goes through
// here, so they all agree.
//
// Reading: the whole file is read into memory and the caller's parse reads
// its items from an archive over those bytes. The file is read whole when
// parse read every entry the file says it holds (parse returns true), the
// archive met no error and no byte is left after the last entry. A missing
// file, or one of no bytes, holds nothing. Anything else (a file that cannot
// be read, one cut short, an item of another kind, a count that the entries
// do not fill, bytes after the last entry) is damaged: parse has read what
// lies before the damage, and the caller may go on with that.
//
// A damaged file is logged in one line that says why, once: again only when
// its bytes change or it was read whole in between (the outbox monitor reads
// xfile.dat every second, the local servers read xsubacc.dat at every
// login). The archive's own error goes into that line, not a line of its
// own.
//
// Writing: the caller's serialise writes the items into memory, then the
// file is replaced durably. A file that was read damaged is never written
// over until its bytes are kept aside (KeepAside: KeepDamagedCopy beside
// it, under a name made from a checksum of the bytes, never overwritten).
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

class wxArchive;

class CArchiveFile {
public:
    enum class State {
        NotRead, // nothing read yet: a write simply replaces the file
        Missing, // no file
        Empty,   // a file of no bytes
        Whole,
        Damaged,
    };

    // parse reads the items after the archive header; it returns false when
    // it could not read every entry the file says it holds. keepAside: keep
    // the bytes of a damaged file aside at once (for a store that must go on
    // being written); where they went is in the log line and KeptAs().
    State Read(const std::string& path, const std::function<bool(wxArchive&)>& parse, bool keepAside = false);

    // Writes the items with serialise after the archive header (empty text,
    // version 1) and replaces path durably; mode applies to a new file.
    // False, logged, and the file as it was, when serialising or writing
    // failed, or when path was read damaged and its bytes are not kept aside.
    bool Write(const std::string& path, const std::function<void(wxArchive&)>& serialise, mode_t mode);

    // Keeps the bytes of the damaged file aside; true when they are (also
    // when they were kept before). False for a file that was not read
    // damaged, or whose bytes could not be read or kept.
    bool KeepAside();

    State GetState() const { return m_state; }
    bool IsDamaged() const { return m_state == State::Damaged; }
    // Damaged in that the file is there but its bytes could not be read.
    bool IsUnreadable() const { return m_unreadable; }
    // Why the file is damaged; empty otherwise.
    const std::string& Problem() const { return m_problem; }
    // Where the damaged bytes are kept; empty while they are not.
    const std::string& KeptAs() const { return m_keptAs; }
    // Why the last KeepAside could not keep them; empty otherwise.
    const std::string& KeepFailure() const { return m_keepFailure; }

private:
    void Report() const;

    std::string m_path;
    State m_state = State::NotRead;
    std::string m_bytes; // of a damaged file only
    bool m_unreadable = false;
    std::string m_problem;
    std::string m_keptAs;
    std::string m_keepFailure; // why the bytes could not be kept aside
};
