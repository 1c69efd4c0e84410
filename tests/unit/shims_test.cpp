/*
 * Checks the Windows-style helpers from common/unix.h: itoa in three forms, _splitpath in its
 * struct and buffer forms, closesocket with WSAGetLastError, and CKillProcess. Buffers are
 * prefilled with '#' so a test can see which bytes a call wrote. When a result cannot fit, the
 * sized forms must return null or false and leave a bounded, terminated string.
 */
#include <cerrno>
#include <climits>
#include <cstring>
#include <gtest/gtest.h>
#include <csignal>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/unix.h"

TEST(Shims, Itoa)
{
    struct Case {
        int value;
        int radix;
        const char* text;
    } const cases[] = {
        {0, 10, "0"},          {255, 10, "255"},        {-42, 10, "-42"},
        {INT_MAX, 10, "2147483647"}, {INT_MIN, 10, "-2147483648"},
        {255, 16, "ff"},       {255, 2, "11111111"},    {35, 36, "z"},
        {-1, 16, "ffffffff"},  // other radixes show the bit pattern
        {7, 1, ""},            {7, 37, ""},             {7, 0, ""},
    };
    for (const Case& c : cases) {
        // The value and radix label each failure, since the expected text alone cannot tell cases
        // such as 7 radix 0 and 7 radix 37 apart.
        SCOPED_TRACE(std::to_string(c.value) + " radix " + std::to_string(c.radix));
        EXPECT_EQ(itoa(c.value, c.radix), c.text);
        char buf[12]; // the longest decimal, "-2147483648", and its NUL
        memset(buf, '#', sizeof buf);
        char* r = itoa(c.value, buf, sizeof buf, c.radix);
        // An empty expected text marks a call that must fail; the sized form then returns null and
        // leaves buf as "" instead of the '#' fill.
        if (*c.text) {
            EXPECT_EQ(r, buf);
            EXPECT_STREQ(buf, c.text);
        } else {
            EXPECT_EQ(r, nullptr);
            EXPECT_STREQ(buf, "");
        }
    }
}

TEST(Shims, ItoaNeverWritesPastTheBuffer)
{
    char buf[8];
    memset(buf, '#', sizeof buf);
    // "1234567" needs 8 bytes with its NUL: fits exactly; one more digit does not.
    EXPECT_EQ(itoa(1234567, buf, 8, 10), buf);
    EXPECT_STREQ(buf, "1234567");
    // guard is larger than the size passed, so bytes 1 to 11 still holding '#' show that an
    // overlong number writes only a NUL at guard[0].
    char guard[12];
    memset(guard, '#', sizeof guard);
    EXPECT_EQ(itoa(12345678, guard, 8, 10), nullptr);
    EXPECT_EQ(guard[0], '\0');
    EXPECT_EQ(std::string(guard + 1, 11), std::string(11, '#'));
    EXPECT_EQ(itoa(1, guard, 0, 10), nullptr);
    EXPECT_EQ(itoa(1, nullptr, 8, 10), nullptr);
    // The array form takes its size from the array.
    char small[3];
    // small has three bytes, so two digits and the NUL fit, but 100 needs four bytes and is
    // refused.
    EXPECT_EQ(itoa(99, small, 10), small);
    EXPECT_STREQ(small, "99");
    EXPECT_EQ(itoa(100, small, 10), nullptr);
}

TEST(Shims, SplitPath)
{
    struct Case {
        const char* path;
        const char* dir;
        const char* name;
        const char* ext;
    } const cases[] = {
        {"/var/spool/orvel/crew/0000AB12001000001.Mail", "/var/spool/orvel/crew", "0000AB12001000001", "Mail"},
        {"name.txt", "", "name", "txt"},
        {"/x.tar.gz", "/", "x.tar", "gz"},
        {"/a/b/", "/a/b", "", ""},
        {"/a/b/.hidden", "/a/b", ".hidden", ""},
        {"rel/dir/noext", "rel/dir", "noext", ""},
        {"caf\xe9/r\xe9sum\xe9.doc", "caf\xe9", "r\xe9sum\xe9", "doc"}, // bytes round-trip
        {"", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // dir keeps no trailing slash unless it is the root. ext follows the last dot, and a name
        // whose only dot is its first character has none. drive is empty in every case.
        const SplitPathParts parts = _splitpath(c.path);
        EXPECT_EQ(parts.drive, "");
        EXPECT_EQ(parts.dir, c.dir);
        EXPECT_EQ(parts.name, c.name);
        EXPECT_EQ(parts.ext, c.ext);

        char drive[8], dir[64], name[64], ext[16];
        memset(drive, '#', sizeof drive);
        EXPECT_TRUE(_splitpath(c.path, drive, sizeof drive, dir, sizeof dir, name, sizeof name, ext, sizeof ext));
        EXPECT_STREQ(drive, "");
        EXPECT_STREQ(dir, c.dir);
        EXPECT_STREQ(name, c.name);
        EXPECT_STREQ(ext, c.ext);
    }
}

TEST(Shims, SplitPathBuffersAreBounded)
{
    // Only the name wanted, as the POP3 server asks; a null path is "".
    char name[6];
    // A null buffer with size 0 skips that part, so only the name is produced.
    EXPECT_TRUE(_splitpath("/d/abc.Mail", nullptr, 0, nullptr, 0, name, sizeof name, nullptr, 0));
    EXPECT_STREQ(name, "abc");
    EXPECT_TRUE(_splitpath(nullptr, nullptr, 0, nullptr, 0, name, sizeof name, nullptr, 0));
    EXPECT_STREQ(name, "");

    char dir[5];
    // A five-byte dir holds "/lon" and makes the call return false, yet name is still filled in,
    // so one truncated part does not stop the others.
    EXPECT_FALSE(_splitpath("/long/directory/name.ext", nullptr, 0, dir, sizeof dir, name, sizeof name, nullptr, 0));
    EXPECT_STREQ(dir, "/lon");
    EXPECT_STREQ(name, "name");
    char none[1];
    EXPECT_FALSE(_splitpath("/d/abc.Mail", nullptr, 0, nullptr, 0, none, 0, nullptr, 0));
}

TEST(Shims, SocketNamesAndKillProcess)
{
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    EXPECT_EQ(closesocket(fds[0]), 0);
    EXPECT_EQ(closesocket(fds[1]), 0);
    EXPECT_EQ(closesocket(fds[1]), -1);
    EXPECT_EQ(WSAGetLastError(), EBADF);
    EXPECT_EQ(WSACleanup(), 0);

    // KillProcess touches nothing: a process of the name given keeps running.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        prctl(PR_SET_NAME, "orvelkilltest");
        pause();
        _exit(0);
    }
    CKillProcess killer;
    EXPECT_TRUE(killer.KillProcess("orvelkilltest"));
    EXPECT_TRUE(killer.KillProcess(""));
    EXPECT_TRUE(killer.KillProcess(nullptr));
    // Signal 0 only probes the process; a result of 0 means the child survived all three
    // KillProcess calls, even though each returned true.
    EXPECT_EQ(::kill(child, 0), 0);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
}
