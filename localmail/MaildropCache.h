// What the POP3 server keeps of each maildrop between conversations: the
// message files' names in directory order, their sizes as sent on the wire
// and what each file looked like when it was read. Without it every
// conversation would open and read every message of the maildrop before its
// first reply.
//
// A listing is brought up to date from the directory: only files that are
// new, or whose inode, length, modification or change time differ from what
// was kept, are opened and read again. A kernel watch on each kept maildrop
// tells whether anything in it changed at all; while nothing did, the kept
// listing is handed out without looking at the files, and now and then it is
// checked against the directory all the same (changes a watch cannot see:
// another hard link, a network file system). Without a watch every listing
// looks at every file.
//
// A file's times only move in steps of the kernel's clock tick, so a file
// changed in place twice within one tick can look unchanged. A file read while
// its change time was that recent is read again at the next listing, until it
// has been quiet for a while.
//
// Memory stays bounded: under 100 bytes a message (a fixed record, the name
// and its slot in the name index), and a maildrop no one has listed for a
// while is forgotten.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "localmail/MTSPop3.h"

class CMaildropCache {
public:
    // Nanoseconds of a clock.
    using ClockNs = std::function<int64_t()>;

    struct Options {
        int64_t forgetAfterNs = int64_t(15) * 60 * 1000000000; // a maildrop idle this long is dropped
        int64_t quietNs = int64_t(2) * 1000000000;             // a file changed more recently is read again
        int64_t recheckAfterNs = int64_t(60) * 1000000000;     // a watched listing is checked this often
        bool watch = true;                                     // use kernel watches
        ClockNs wallNs;   // the clock of file times; default CLOCK_REALTIME
        ClockNs steadyNs; // for idle and check times; default CLOCK_MONOTONIC
    };

    CMaildropCache();
    explicit CMaildropCache(Options options);
    ~CMaildropCache();
    CMaildropCache(const CMaildropCache&) = delete;
    CMaildropCache& operator=(const CMaildropCache&) = delete;

    // The listing of mailboxDir (ending in "/") as a conversation sees it:
    // its readable plain files named "*.Mail" not beginning with ".", in the
    // order the directory gives them, subdirectories left out; each with its
    // name, its length, its wire size (-1 when it could not be read through)
    // and no deleted mark. False (errno set, an empty list) when the
    // directory cannot be read; nothing is kept for it then.
    bool List(const std::string& mailboxDir, std::vector<PopFileEntry>& entries);

    // Drops every kept maildrop.
    void Clear();

    // Figures for tests and benchmarks.
    size_t Maildrops() const;
    size_t MessagesKept() const;
    size_t BytesKept() const;   // what the kept listings hold, with their indexes
    uint64_t FilesRead() const; // message files opened for sizing, ever
    uint64_t Scans() const;     // directory walks, ever
    bool Watching() const;      // kernel watches are in use

    struct Maildrop; // one kept listing, with its own lock

private:
    void Drain();
    void Forget(std::map<std::string, std::shared_ptr<Maildrop>>::iterator it);
    void ForgetIdle(int64_t now);
    bool Scan(Maildrop& md, const std::string& mailboxDir, std::vector<PopFileEntry>& entries);

    Options options_;
    int notifyFd_ = -1;
    mutable std::mutex mutex_; // the maps and the watch; each maildrop has its own lock
    std::map<std::string, std::shared_ptr<Maildrop>> maildrops_;
    std::map<int, Maildrop*> watched_; // watch descriptor -> its maildrop (one of maildrops_)
    std::atomic<uint64_t> filesRead_{0};
    std::atomic<uint64_t> scans_{0};
};

// The cache of the process's POP3 server.
CMaildropCache& POP3MaildropCache();
