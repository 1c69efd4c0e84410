#include "localmail/MaildropCache.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <string_view>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kSuffix[] = ".Mail";
constexpr size_t kSuffixLen = sizeof kSuffix - 1;

// What a watch reports: every way a message file can appear, go, or change,
// and the maildrop directory itself going away.
constexpr uint32_t kWatchMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE |
                                IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

int64_t ClockNow(clockid_t clock) {
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

int64_t Ns(const timespec& ts) {
    return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

bool IsMessageName(const char* name, size_t len) {
    return len > kSuffixLen && name[0] != '.' &&
           std::memcmp(name + len - kSuffixLen, kSuffix, kSuffixLen) == 0;
}

size_t HashName(std::string_view name) {
    return std::hash<std::string_view>()(name);
}

// What was learnt of one message file, and what it looked like then.
struct Kept {
    uint64_t ino = 0;
    int64_t length = 0;
    int64_t octets = -1;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    uint32_t nameAt = 0; // in Maildrop::names
    uint16_t nameLen = 0;
    bool sure = false; // read after it had been quiet: reused while it looks the same

    void Look(const struct stat& st) {
        ino = static_cast<uint64_t>(st.st_ino);
        length = static_cast<int64_t>(st.st_size);
        mtimeNs = Ns(st.st_mtim);
        ctimeNs = Ns(st.st_ctim);
    }
    bool LooksLike(const struct stat& st) const {
        return ino == static_cast<uint64_t>(st.st_ino) && length == static_cast<int64_t>(st.st_size) &&
               mtimeNs == Ns(st.st_mtim) && ctimeNs == Ns(st.st_ctim);
    }
};

constexpr uint64_t kNeverScanned = UINT64_MAX;

} // namespace

struct CMaildropCache::Maildrop {
    // Under the cache's lock.
    int64_t lastUsed = 0;
    int wd = -1; // the watch on the directory
    // Counts what the watch reported; a listing scanned at an older count
    // is out of date.
    std::atomic<uint64_t> changes{0};
    std::atomic<size_t> messages{0};
    std::atomic<size_t> bytes{0};

    std::mutex mutex;              // one listing at a time; guards the rest
    uint64_t seen = kNeverScanned; // changes when the last scan began
    int64_t scannedAt = 0;
    size_t unsure = 0; // kept files still to be read again
    // The kept files in directory order, their names one after another, and
    // an open-addressing index of them by name (0 = free, else the position
    // in kept + 1).
    std::vector<Kept> kept;
    std::string names;
    std::vector<uint32_t> slots;

    std::string_view NameOf(const Kept& k) const {
        return std::string_view(names).substr(k.nameAt, k.nameLen);
    }

    const Kept* Find(std::string_view name) const {
        if (slots.empty())
            return nullptr;
        const size_t mask = slots.size() - 1;
        for (size_t i = HashName(name) & mask;; i = (i + 1) & mask) {
            const uint32_t at = slots[i];
            if (at == 0)
                return nullptr;
            if (NameOf(kept[at - 1]) == name)
                return &kept[at - 1];
        }
    }

    void Index() {
        size_t size = 16;
        while (size < kept.size() * 2)
            size *= 2;
        slots.assign(size, 0);
        const size_t mask = size - 1;
        for (size_t k = 0; k < kept.size(); ++k) {
            size_t i = HashName(NameOf(kept[k])) & mask;
            while (slots[i] != 0)
                i = (i + 1) & mask;
            slots[i] = static_cast<uint32_t>(k + 1);
        }
        messages = kept.size();
        bytes = sizeof *this + kept.capacity() * sizeof(Kept) + names.capacity() +
                slots.capacity() * sizeof(uint32_t);
    }

    void Drop() {
        std::vector<Kept>().swap(kept);
        std::string().swap(names);
        std::vector<uint32_t>().swap(slots);
        seen = kNeverScanned;
        unsure = 0;
        messages = 0;
        bytes = sizeof *this;
    }

    void Hand(std::vector<PopFileEntry>& entries) const {
        entries.reserve(kept.size());
        for (const Kept& k : kept) {
            PopFileEntry e;
            e.name.assign(NameOf(k));
            e.length = k.length;
            e.octets = k.octets;
            entries.push_back(std::move(e));
        }
    }
};

CMaildropCache::CMaildropCache() : CMaildropCache(Options()) {}

CMaildropCache::CMaildropCache(Options options) : options_(std::move(options)) {
    if (!options_.wallNs)
        options_.wallNs = [] { return ClockNow(CLOCK_REALTIME); };
    if (!options_.steadyNs)
        options_.steadyNs = [] { return ClockNow(CLOCK_MONOTONIC); };
    if (options_.watch)
        notifyFd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
}

CMaildropCache::~CMaildropCache() {
    if (notifyFd_ >= 0)
        ::close(notifyFd_);
}

// Notes what the watches reported since the last call.
void CMaildropCache::Drain() {
    if (notifyFd_ < 0)
        return;
    alignas(inotify_event) char buf[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(notifyFd_, buf, sizeof buf);
        if (n <= 0) {
            if (n < 0 && errno == EINTR)
                continue;
            return;
        }
        for (ssize_t at = 0; at < n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
            at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            if (ev->mask & IN_Q_OVERFLOW) {
                // Events were lost: every listing is out of date.
                for (auto& [dir, md] : maildrops_)
                    ++md->changes;
                continue;
            }
            const auto it = watched_.find(ev->wd);
            if (it == watched_.end())
                continue;
            Maildrop& md = *it->second;
            if (ev->mask & (IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF)) {
                // The watch is gone or no longer on the maildrop's path.
                if (!(ev->mask & IN_IGNORED))
                    ::inotify_rm_watch(notifyFd_, ev->wd);
                watched_.erase(it);
                md.wd = -1;
                ++md.changes;
                continue;
            }
            // Files that are no messages (a delivery's temporary, a
            // sub-account's folder) change nothing that is listed.
            if (ev->len == 0 || IsMessageName(ev->name, std::strlen(ev->name)))
                ++md.changes;
        }
    }
}

void CMaildropCache::Forget(std::map<std::string, std::shared_ptr<Maildrop>>::iterator it) {
    Maildrop& md = *it->second;
    if (md.wd >= 0) {
        ::inotify_rm_watch(notifyFd_, md.wd);
        watched_.erase(md.wd);
        md.wd = -1;
    }
    maildrops_.erase(it);
}

void CMaildropCache::ForgetIdle(int64_t now) {
    for (auto it = maildrops_.begin(); it != maildrops_.end();) {
        const auto next = std::next(it);
        if (now - it->second->lastUsed > options_.forgetAfterNs)
            Forget(it);
        it = next;
    }
}

bool CMaildropCache::List(const std::string& mailboxDir, std::vector<PopFileEntry>& entries) {
    entries.clear();
    std::shared_ptr<Maildrop> md;
    bool watched = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const int64_t now = options_.steadyNs();
        Drain();
        ForgetIdle(now);
        std::shared_ptr<Maildrop>& slot = maildrops_[mailboxDir];
        if (!slot)
            slot = std::make_shared<Maildrop>();
        slot->lastUsed = now;
        if (slot->wd < 0 && notifyFd_ >= 0) {
            // The watch comes before the walk, so that whatever changes
            // during the walk is noticed at the next listing.
            const int wd = ::inotify_add_watch(notifyFd_, mailboxDir.c_str(), kWatchMask);
            if (wd >= 0 && watched_.emplace(wd, slot.get()).second) {
                slot->wd = wd;
                ++slot->changes;
            }
        }
        watched = slot->wd >= 0;
        md = slot;
    }

    std::unique_lock<std::mutex> lock(md->mutex);
    const uint64_t changes = md->changes;
    const int64_t now = options_.steadyNs();
    if (watched && md->seen == changes && md->unsure == 0 && now - md->scannedAt < options_.recheckAfterNs) {
        md->Hand(entries);
        return true;
    }
    md->seen = changes;
    md->scannedAt = now;
    if (Scan(*md, mailboxDir, entries))
        return true;

    const int err = errno;
    md->Drop();
    lock.unlock();
    {
        std::lock_guard<std::mutex> mapLock(mutex_);
        const auto it = maildrops_.find(mailboxDir);
        if (it != maildrops_.end() && it->second == md)
            Forget(it);
    }
    errno = err;
    return false;
}

// Walks the directory, reading the files that are new or look changed.
bool CMaildropCache::Scan(Maildrop& md, const std::string& mailboxDir, std::vector<PopFileEntry>& entries) {
    DIR* dir = ::opendir(mailboxDir.c_str());
    if (!dir)
        return false;
    ++scans_;
    const int dfd = ::dirfd(dir);
    // A file whose change time is later than this may still change within
    // the clock tick it was read in.
    const int64_t quietBefore = options_.wallNs() - options_.quietNs;

    std::vector<Kept> kept;
    kept.reserve(md.kept.size() + 16);
    std::string names;
    names.reserve(md.names.size() + 16 * 32);
    size_t unsure = 0;

    while (const dirent* d = ::readdir(dir)) {
        const size_t len = std::strlen(d->d_name);
        if (!IsMessageName(d->d_name, len) || d->d_type == DT_DIR || len > UINT16_MAX ||
            names.size() + len > UINT32_MAX)
            continue;
        const std::string_view name(d->d_name, len);
        struct stat st;
        if (::fstatat(dfd, d->d_name, &st, 0) != 0 || !S_ISREG(st.st_mode))
            continue;
        Kept k;
        const Kept* old = md.Find(name);
        if (old && old->sure && old->LooksLike(st)) {
            k = *old;
        } else {
            // Only a regular file will do: a FIFO or device in a mailbox must
            // never block or feed a conversation.
            const int fd = ::openat(dfd, d->d_name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd < 0)
                continue; // unreadable: not offered
            struct stat opened;
            if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
                ::close(fd);
                continue;
            }
            ++filesRead_;
            k.Look(opened);
            int64_t octets = 0;
            k.octets = CountPOP3FileOctets(fd, octets) ? octets : -1;
            ::close(fd);
            k.sure = k.octets >= 0 && k.ctimeNs < quietBefore;
            if (!k.sure)
                ++unsure;
        }
        k.nameAt = static_cast<uint32_t>(names.size());
        k.nameLen = static_cast<uint16_t>(len);
        names.append(name);
        kept.push_back(k);
    }
    ::closedir(dir);

    kept.shrink_to_fit();
    names.shrink_to_fit();
    md.kept.swap(kept);
    md.names.swap(names);
    md.unsure = unsure;
    md.Index();
    md.Hand(entries);
    return true;
}

void CMaildropCache::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    while (!maildrops_.empty())
        Forget(maildrops_.begin());
}

size_t CMaildropCache::Maildrops() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return maildrops_.size();
}

size_t CMaildropCache::MessagesKept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& [dir, md] : maildrops_)
        n += md->messages;
    return n;
}

size_t CMaildropCache::BytesKept() const {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t n = 0;
    for (const auto& [dir, md] : maildrops_)
        n += md->bytes + dir.capacity() + sizeof dir + sizeof md;
    return n;
}

uint64_t CMaildropCache::FilesRead() const {
    return filesRead_;
}

uint64_t CMaildropCache::Scans() const {
    return scans_;
}

bool CMaildropCache::Watching() const {
    return notifyFd_ >= 0;
}

CMaildropCache& POP3MaildropCache() {
    // Never destroyed: detached conversation threads may still list while
    // the process ends.
    static CMaildropCache* cache = new CMaildropCache();
    return *cache;
}
