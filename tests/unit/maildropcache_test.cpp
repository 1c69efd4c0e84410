// The maildrop listings the POP3 server keeps between conversations: after
// every change to a maildrop a listing equals what a fresh walk of the
// directory gives, only new or changed files are read, files changed within
// the clock tick of their reading are read again, idle maildrops are
// forgotten, and listers running beside a delivery always see whole files.
// Each case runs with and without the kernel's directory watch.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "localmail/MaildropCache.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int64_t kSecond = 1000000000;

int64_t RealNow() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec) * kSecond + ts.tv_nsec;
}

using Listing = std::vector<std::tuple<std::string, int64_t, int64_t>>; // name, length, octets

Listing Entries(const std::vector<PopFileEntry>& entries) {
    Listing out;
    for (const PopFileEntry& e : entries) {
        EXPECT_FALSE(e.deleted);
        out.emplace_back(e.name, e.length, e.octets);
    }
    return out;
}

// What a conversation would list without anything kept: every readable plain
// "*.Mail" file not beginning with "." in directory order, read through.
Listing Fresh(const std::string& dir) {
    Listing out;
    DIR* d = ::opendir(dir.c_str());
    if (!d)
        return out;
    while (const dirent* e = ::readdir(d)) {
        const std::string name = e->d_name;
        if (name.size() <= 5 || name[0] == '.' || name.compare(name.size() - 5, 5, ".Mail") != 0)
            continue;
        const int fd = ::open((dir + name).c_str(), O_RDONLY | O_NONBLOCK);
        struct stat st;
        if (fd < 0)
            continue;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            const std::string bytes = ReadFileBytes(dir + name);
            out.emplace_back(name, static_cast<int64_t>(bytes.size()), CountPOP3Octets(bytes));
        }
        ::close(fd);
    }
    ::closedir(d);
    return out;
}

// A file that appears whole under its name, as deliveries write them.
void Deliver(const std::string& dir, const std::string& name, const std::string& bytes) {
    const std::string tmp = dir + ".tmp-" + name;
    ASSERT_TRUE(WriteFileBytes(tmp, bytes));
    ASSERT_EQ(::rename(tmp.c_str(), (dir + name).c_str()), 0);
}

void RewriteInPlace(const std::string& path, const std::string& bytes) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

timespec MTime(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mtim;
}

void SetMTime(const std::string& path, timespec when) {
    const timespec times[2] = {{0, UTIME_OMIT}, when};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

class MaildropCacheTest : public ::testing::TestWithParam<bool> {
protected:
    MaildropCacheTest() {
        box = tmp.path() + "/crew/";
        MakeDirs(box);
    }

    // Clocks under the test's control. The wall clock starts an hour ahead,
    // so files written now have long been quiet.
    CMaildropCache::Options Options() {
        CMaildropCache::Options o;
        o.watch = GetParam();
        o.wallNs = [this] { return wall.load(); };
        o.steadyNs = [this] { return steady.load(); };
        return o;
    }

    // One listing; the files it read and whether it walked the directory.
    Listing List(CMaildropCache& cache, const std::string& dir, uint64_t& read, bool& walked) {
        const uint64_t read0 = cache.FilesRead();
        const uint64_t scans0 = cache.Scans();
        std::vector<PopFileEntry> entries;
        EXPECT_TRUE(cache.List(dir, entries)) << dir;
        read = cache.FilesRead() - read0;
        walked = cache.Scans() != scans0;
        return Entries(entries);
    }

    TempDir tmp;
    std::string box;
    std::atomic<int64_t> wall{RealNow() + 3600 * kSecond};
    std::atomic<int64_t> steady{1000 * kSecond};
};

TEST_P(MaildropCacheTest, ChangesTable) {
    CMaildropCache cache(Options());
    if (GetParam() && !cache.Watching())
        GTEST_SKIP() << "no directory watches here";
    struct Step {
        const char* what;
        std::function<void()> change;
        uint64_t reads;  // files opened and read for the listing
        bool mayNotWalk; // with a watch, the directory need not be walked
    };
    timespec cTime{};
    const Step steps[] = {
        {"first listing reads every message",
         [&] {
             Deliver(box, "a.Mail", "x\n");
             Deliver(box, "b.Mail", ".dot\nline\r\n");
             Deliver(box, "c.Mail", "no end");
         },
         3, false},
        {"nothing changed", [] {}, 0, true},
        {"a new message is read alone", [&] { Deliver(box, "d.Mail", "Subject: d\n\nbody\n"); }, 1, false},
        {"a removed message leaves", [&] { ASSERT_EQ(::unlink((box + "b.Mail").c_str()), 0); }, 0, false},
        {"replaced under its name with another size", [&] { Deliver(box, "a.Mail", "longer\ncontent\n"); }, 1,
         false},
        {"rewritten in place with the same length",
         [&] {
             cTime = MTime(box + "c.Mail");
             RewriteInPlace(box + "c.Mail", "n\no\nnd");
         },
         1, false},
        {"rewritten again, its old time put back",
         [&] {
             RewriteInPlace(box + "c.Mail", "no\nend");
             SetMTime(box + "c.Mail", cTime);
         },
         1, false},
        {"only its time changed",
         [&] {
             SetMTime(box + "d.Mail", {1000, 0});
         },
         1, false},
        {"files that are no messages",
         [&] {
             ASSERT_TRUE(WriteFileBytes(box + ".hidden.Mail", "h\n"));
             ASSERT_TRUE(WriteFileBytes(box + "note.txt", "t\n"));
             ASSERT_TRUE(WriteFileBytes(box + "e.Mail.In", "partial"));
             MakeDirs(box + "bob");
         },
         0, true},
        {"a folder and a pipe under message names",
         [&] {
             MakeDirs(box + "folder.Mail");
             ASSERT_EQ(::mkfifo((box + "pipe.Mail").c_str(), 0644), 0);
         },
         0, false},
        {"a message turned into a folder",
         [&] {
             ASSERT_EQ(::unlink((box + "d.Mail").c_str()), 0);
             MakeDirs(box + "d.Mail");
         },
         0, false},
        {"a delivery completes by a link",
         [&] { ASSERT_EQ(::link((box + "e.Mail.In").c_str(), (box + "e.Mail").c_str()), 0); }, 1, false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        uint64_t read = 0;
        bool walked = false;
        EXPECT_EQ(List(cache, box, read, walked), Fresh(box));
        EXPECT_EQ(read, step.reads);
        if (!GetParam() || !step.mayNotWalk)
            EXPECT_TRUE(walked);
        else
            EXPECT_FALSE(walked);
    }
    EXPECT_EQ(cache.MessagesKept(), Fresh(box).size());
}

TEST_P(MaildropCacheTest, FileReadInItsClockTickIsReadAgainUntilQuiet) {
    wall = RealNow();
    CMaildropCache cache(Options());
    Deliver(box, "a.Mail", "a\n");
    uint64_t read = 0;
    bool walked = false;
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        // It might yet change within the tick it was read in, unseen.
        EXPECT_EQ(List(cache, box, read, walked), Fresh(box));
        EXPECT_EQ(read, 1u);
        EXPECT_TRUE(walked);
    }
    wall += CMaildropCache::Options().quietNs + kSecond;
    EXPECT_EQ(List(cache, box, read, walked), Fresh(box));
    EXPECT_EQ(read, 1u);
    EXPECT_EQ(List(cache, box, read, walked), Fresh(box));
    EXPECT_EQ(read, 0u);
}

TEST_P(MaildropCacheTest, ChangeNoWatchSeesIsFoundAtTheNextCheck) {
    CMaildropCache cache(Options());
    Deliver(box, "a.Mail", "a\n");
    Deliver(box, "b.Mail", "b\n");
    uint64_t read = 0;
    bool walked = false;
    EXPECT_EQ(List(cache, box, read, walked), Fresh(box));
    // Changed through another name of the same file, outside the maildrop.
    MakeDirs(tmp / "elsewhere");
    ASSERT_EQ(::link((box + "a.Mail").c_str(), (tmp / "elsewhere/a").c_str()), 0);
    RewriteInPlace(tmp / "elsewhere/a", "changed\nbehind\nthe back\n");
    if (!GetParam()) {
        EXPECT_EQ(List(cache, box, read, walked), Fresh(box));
    }
    steady += CMaildropCache::Options().recheckAfterNs + kSecond;
    EXPECT_EQ(List(cache, box, read, walked), Fresh(box));
    EXPECT_TRUE(walked);
}

TEST_P(MaildropCacheTest, IdleMaildropsAreForgotten) {
    CMaildropCache cache(Options());
    const std::string bob = tmp.path() + "/bob/";
    MakeDirs(bob);
    for (int i = 0; i < 20; ++i)
        Deliver(box, "m" + std::to_string(i) + ".Mail", std::string(i, 'x') + "\n");
    Deliver(bob, "b.Mail", "b\n");
    uint64_t read = 0;
    bool walked = false;
    List(cache, box, read, walked);
    EXPECT_EQ(read, 20u);
    EXPECT_EQ(cache.Maildrops(), 1u);
    EXPECT_EQ(cache.MessagesKept(), 20u);
    const size_t bytes = cache.BytesKept();
    EXPECT_GT(bytes, 20u * 40);

    steady += CMaildropCache::Options().forgetAfterNs + kSecond;
    List(cache, bob, read, walked);
    EXPECT_EQ(cache.Maildrops(), 1u);
    EXPECT_EQ(cache.MessagesKept(), 1u);
    EXPECT_LT(cache.BytesKept(), bytes);
    // Asked for again, it is read afresh.
    EXPECT_EQ(List(cache, box, read, walked), Fresh(box));
    EXPECT_EQ(read, 20u);
    EXPECT_EQ(cache.Maildrops(), 2u);
    cache.Clear();
    EXPECT_EQ(cache.Maildrops(), 0u);
    EXPECT_EQ(cache.BytesKept(), 0u);
}

TEST_P(MaildropCacheTest, MaildropThatCannotBeReadKeepsNothing) {
    CMaildropCache cache(Options());
    std::vector<PopFileEntry> entries{PopFileEntry{}};
    EXPECT_FALSE(cache.List(tmp / "nobody/", entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(cache.Maildrops(), 0u);

    Deliver(box, "a.Mail", "a\n");
    ASSERT_TRUE(cache.List(box, entries));
    EXPECT_EQ(entries.size(), 1u);
    ASSERT_EQ(::unlink((box + "a.Mail").c_str()), 0);
    ASSERT_EQ(::rmdir(box.c_str()), 0);
    EXPECT_FALSE(cache.List(box, entries));
    EXPECT_TRUE(entries.empty());
    EXPECT_EQ(cache.Maildrops(), 0u);
    // A maildrop made again under the same name is listed as it now is.
    MakeDirs(box);
    Deliver(box, "b.Mail", "bb\n");
    ASSERT_TRUE(cache.List(box, entries));
    EXPECT_EQ(Entries(entries), Fresh(box));
}

// Listers beside a delivery that adds and removes messages: every listing
// holds whole files with their own sizes, and every message delivered before
// a listing began (and never removed) is in it.
TEST_P(MaildropCacheTest, ListersBesideADelivery) {
    wall = RealNow(); // fresh files must be read again: that path runs too
    CMaildropCache cache(Options());
    auto content = [](int i) {
        return "Subject: " + std::to_string(i) + "\n\n" + std::string(i % 7, '.') + "\n" +
               std::string(i, 'x') + "\n";
    };
    auto name = [](int i) { return "m" + std::to_string(i) + ".Mail"; };
    constexpr int kMessages = 300;
    std::atomic<int> delivered{0};
    std::atomic<bool> failed{false};
    std::thread delivery([&] {
        for (int i = 0; i < kMessages && !failed; ++i) {
            Deliver(box, name(i), content(i));
            if (i % 10 == 9)
                ::unlink((box + name(i - 5)).c_str()); // every tenth removes one
            delivered = i + 1;
        }
    });
    std::vector<std::thread> listers;
    for (int t = 0; t < 4; ++t) {
        listers.emplace_back([&] {
            std::vector<PopFileEntry> entries;
            while (delivered < kMessages && !failed) {
                const int before = delivered;
                if (!cache.List(box, entries)) {
                    failed = true;
                    ADD_FAILURE() << "listing failed";
                    return;
                }
                std::vector<bool> seen(kMessages, false);
                for (const PopFileEntry& e : entries) {
                    const int i = std::stoi(e.name.substr(1));
                    if (seen[i] || e.octets != CountPOP3Octets(content(i))) {
                        failed = true;
                        ADD_FAILURE() << e.name << " listed twice or with " << e.octets << " octets";
                    }
                    seen[i] = true;
                }
                for (int i = 0; i < before; ++i) {
                    if (i % 10 != 4 && !seen[i]) {
                        failed = true;
                        ADD_FAILURE() << name(i) << " delivered before the listing is missing";
                    }
                }
            }
        });
    }
    delivery.join();
    for (std::thread& t : listers)
        t.join();
    uint64_t read = 0;
    bool walked = false;
    EXPECT_EQ(List(cache, box, read, walked), Fresh(box));
}

INSTANTIATE_TEST_SUITE_P(Watch, MaildropCacheTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "Watched" : "Walked";
                         });

} // namespace
