// The cross-process port lock, with a second process (forked) as the other
// program that shares the port. Every test uses its own semaphore name and
// removes it afterwards; the real port lock is never touched.
#include <chrono>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <semaphore.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/Mutex.h"

namespace {

using Clock = std::chrono::steady_clock;

// Whole milliseconds elapsed, truncated.
long long MillisecondsSince(Clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class PortLock : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id and test name keep parallel runs and tests apart; the unlink clears a
        // semaphore left by an earlier run that stopped before TearDown.
        base_ = std::string("orvelTestPortLock") + std::to_string(::getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // A '/' inside the name would make it unusable as a semaphore name, as PortLockUnavailable
        // shows for "bad/name".
        for (char& c : base_)
            if (c == '/')
                c = '_';
        ::sem_unlink(CMutex::SystemName(base_.c_str()).c_str());
    }
    void TearDown() override { ::sem_unlink(CMutex::SystemName(base_.c_str()).c_str()); }

    const char* base() const { return base_.c_str(); }

    // The semaphore's value as another handle sees it; -1 when it is absent.
    int Value() const {
        // Opened without O_CREAT, so checking never creates the semaphore.
        sem_t* s = ::sem_open(CMutex::SystemName(base()).c_str(), 0);
        if (s == SEM_FAILED)
            return -1;
        int value = -1;
        ::sem_getvalue(s, &value);
        ::sem_close(s);
        return value;
    }

private:
    std::string base_;
};

// Another program on the same port: takes the lock, reports 'L', then obeys
// one-byte commands: 'u' unlock (answers 'U' or 'F'), 'd' unlock after 200 ms,
// 'x' end the lock object and the process.
class OtherProgram {
public:
    // If a pipe fails, pid_ stays -1 and Started reports false. The child closes the ends it does
    // not use and leaves through _exit, which skips the test framework's exit handlers and
    // destructors.
    explicit OtherProgram(const char* base) {
        if (::pipe(toChild_) != 0 || ::pipe(fromChild_) != 0)
            return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(toChild_[1]);
            ::close(fromChild_[0]);
            ::_exit(Run(base, toChild_[0], fromChild_[1]));
        }
        ::close(toChild_[0]);
        ::close(fromChild_[1]);
    }
    ~OtherProgram() { Finish(); }

    bool Started() const { return pid_ > 0; }
    // Needs Started to be true; the ASSERT only ends the calling function.
    void Command(char c) { ASSERT_EQ(::write(toChild_[1], &c, 1), 1); }
    // The next byte from the other program, or 0 after 5 s.
    char Reply() {
        pollfd p{fromChild_[0], POLLIN, 0};
        char c = 0;
        // A reply of 0 means nothing arrived within 5 s.
        if (::poll(&p, 1, 5000) == 1 && ::read(fromChild_[0], &c, 1) == 1)
            return c;
        return 0;
    }
    // Ends the program (its lock object goes with it) and returns its status.
    int Finish() {
        // pid_ is reset below, so a second call, including the destructor's after an explicit
        // Finish, does nothing and returns -1.
        if (pid_ <= 0)
            return -1;
        Command('x');
        ::close(toChild_[1]);
        ::close(fromChild_[0]);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        // 100 marks a child that did not exit normally, for example one killed by a signal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
    }

private:
    // Lock(0) waits without limit. Exit code 3 means the lock was not taken, 4 that the parent
    // could not be told.
    static int Run(const char* base, int in, int out) {
        CMutex lock(false, base);
        if (!lock.Lock(0))
            return 3;
        char c = 'L';
        if (::write(out, &c, 1) != 1)
            return 4;
        // read returns 0 once the parent closes its end, which also ends the loop.
        while (::read(in, &c, 1) == 1) {
            if (c == 'u') {
                c = lock.Unlock() ? 'U' : 'F';
                if (::write(out, &c, 1) != 1)
                    return 4;
            } else if (c == 'd') {
                // 'd' sends no reply; the test measures how long its own wait took instead.
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                lock.Unlock();
            } else if (c == 'x') {
                break;
            }
        }
        return 0;
    }

    int toChild_[2] = {-1, -1};
    int fromChild_[2] = {-1, -1};
    pid_t pid_ = -1;
};

// Sibling programs open the same semaphore, so the name must not change; the system name only adds
// a leading '/'.
TEST(PortLockName, SharedWithSiblingPrograms) {
    EXPECT_STREQ(kPortLockName, "IykjesJfjcaOcdbu");
    EXPECT_EQ(CMutex::SystemName(kPortLockName), "/IykjesJfjcaOcdbu");
}

TEST_F(PortLock, CreatedFreeWithOpenPermissions) {
    // With umask 0 the created semaphore keeps exactly the mode the code asks for; the file check
    // runs only where /dev/shm holds semaphores.
    const mode_t old = ::umask(0);
    {
        CMutex lock(false, base());
        ::umask(old);
        EXPECT_EQ(Value(), 1);
        struct stat st;
        const std::string file = std::string("/dev/shm/sem.") + base();
        if (::stat(file.c_str(), &st) == 0) {
            EXPECT_EQ(st.st_mode & 0777, 0777u);
        }
    }
    ::umask(old);
    // Never removed by its users.
    EXPECT_EQ(Value(), 1);
}

// A second Lock on an object that already holds the port returns true without taking another
// count, and Unlock without holding fails without raising the value above 1.
TEST_F(PortLock, OwnLockAndUnlock) {
    CMutex lock(false, base());
    EXPECT_FALSE(lock.Unlock()) << "unlock without holding";
    EXPECT_EQ(Value(), 1);

    auto start = Clock::now();
    EXPECT_TRUE(lock.Lock(5));
    EXPECT_GE(MillisecondsSince(start), 1) << "a pause follows the successful attempt";
    EXPECT_EQ(Value(), 0);
    EXPECT_TRUE(lock.Lock(5)) << "already held";
    EXPECT_EQ(Value(), 0);
    EXPECT_TRUE(lock.Unlock());
    EXPECT_EQ(Value(), 1) << "one unlock gives back the one count taken";
    EXPECT_FALSE(lock.Unlock());
    EXPECT_EQ(Value(), 1);

    // Left held on purpose; the object's destruction gives it back.
    EXPECT_TRUE(lock.Lock(0));
    EXPECT_EQ(Value(), 0);
}

TEST_F(PortLock, DestructionReleasesHeldLock) {
    {
        CMutex lock(false, base());
        ASSERT_TRUE(lock.Lock(1));
        EXPECT_EQ(Value(), 0);
    }
    EXPECT_EQ(Value(), 1);
    { CMutex notHolding(false, base()); }
    EXPECT_EQ(Value(), 1) << "a destroyed object that held nothing posts nothing";
}

// Passing true takes the port only when this object created the semaphore.
TEST_F(PortLock, StartTakenHoldsOnlyWhatItCreated) {
    {
        CMutex creator(true, base());
        EXPECT_EQ(Value(), 0);
        CMutex other(false, base());
        EXPECT_FALSE(other.Lock(2));
        EXPECT_TRUE(creator.Unlock()) << "the creator can give the port back";
        EXPECT_EQ(Value(), 1);
    }
    {
        CMutex opener(true, base());
        EXPECT_EQ(Value(), 1) << "an existing semaphore is only opened";
        EXPECT_FALSE(opener.Unlock());
        EXPECT_EQ(Value(), 1);
    }
}

TEST_F(PortLock, TriesFailWhileOtherProgramHoldsIt) {
    struct Release {
        const char* how;
        char command;
    };
    // A fresh other program for each way of releasing the port.
    for (const Release& release : {Release{"Unlock", 'u'}, Release{"end of its lock object", 'x'}}) {
        SCOPED_TRACE(release.how);
        OtherProgram other(base());
        ASSERT_TRUE(other.Started());
        ASSERT_EQ(other.Reply(), 'L');

        CMutex lock(false, base());
        auto start = Clock::now();
        EXPECT_FALSE(lock.Lock(5));
        // Lock(5) makes six attempts with a 1 ms pause after each, so at least 6 ms pass.
        EXPECT_GE(MillisecondsSince(start), 6) << "six attempts, each followed by 1 ms";
        EXPECT_EQ(Value(), 0) << "a failed lock leaves the semaphore untouched";
        EXPECT_FALSE(lock.Unlock()) << "no release of a port this object did not take";
        EXPECT_EQ(Value(), 0);
        EXPECT_FALSE(lock.Lock(1));

        if (release.command == 'u') {
            other.Command('u');
            EXPECT_EQ(other.Reply(), 'U');
        } else {
            EXPECT_EQ(other.Finish(), 0);
        }
        EXPECT_EQ(Value(), 1);
        EXPECT_TRUE(lock.Lock(5));
        EXPECT_EQ(Value(), 0);
        EXPECT_TRUE(lock.Unlock());
        // After an 'x' release Finish has already run, so it returns -1.
        EXPECT_EQ(other.Finish(), release.command == 'u' ? 0 : -1);
        EXPECT_EQ(Value(), 1);
    }
}

TEST_F(PortLock, UnlimitedWaitEndsWhenOtherProgramReleases) {
    OtherProgram other(base());
    ASSERT_TRUE(other.Started());
    ASSERT_EQ(other.Reply(), 'L');
    CMutex lock(false, base());
    // The other program releases after 200 ms; 150 leaves room for timer coarseness.
    auto start = Clock::now();
    other.Command('d');
    EXPECT_TRUE(lock.Lock(0));
    EXPECT_GE(MillisecondsSince(start), 150);
    EXPECT_EQ(Value(), 0);
    EXPECT_TRUE(lock.Unlock());
    EXPECT_EQ(other.Finish(), 0);
    EXPECT_EQ(Value(), 1);
}

TEST(PortLockUnavailable, NothingIsLockedWhenItCannotBeOpened) {
    // A name with '/' and one of 300 characters both fail to open.
    for (const std::string& name : {std::string("bad/name"), std::string(300, 'a')}) {
        SCOPED_TRACE(name.substr(0, 20));
        CMutex first(false, name.c_str());
        CMutex second(false, name.c_str());
        EXPECT_TRUE(first.Lock(5));
        // Without a semaphore every Lock and Unlock succeeds, so an unusable name never blocks the
        // program.
        EXPECT_TRUE(second.Lock(5)) << "no semaphore: the port is not locked";
        EXPECT_TRUE(second.Lock(0)) << "and an unlimited wait does not hang";
        EXPECT_TRUE(first.Unlock());
        EXPECT_TRUE(first.Unlock());
        EXPECT_TRUE(second.Unlock());
    }
}

} // namespace
