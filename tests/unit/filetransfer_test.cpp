// The file-transfer entry store: xfile.dat byte for byte, the questions the
// session and the outbox monitor ask of it, and unpacking received mail into
// a folder with the real uudeview.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/Latin1.h"
#include "common/PlatformPaths.h"
#include "common/RegistryBase.h"
#include "common/SafeName.h"
#include "filetransfer/FileTransferAccounts.h"
#include "tests/support/FileTransferBytes.h"
#include "tests/support/TestSupport.h"

using namespace std::string_literals;
using namespace xferbytes;

namespace {

// Every entry gets the same remote address and subject; only the name, folder, mask, direction and
// start flag vary.
t_CFileTransferInfo Entry(const std::string& sub, const std::string& folder, int direction,
                          const std::string& mask = "*", bool now = false) {
    t_CFileTransferInfo e;
    e.subaccount = FromBytes(sub);
    e.path = wxFileName(FromBytes(folder));
    e.filemask = FromBytes(mask);
    e.email = "far@away.example";
    e.subject = "files";
    e.direction = direction;
    e.startImmediately = now;
    return e;
}

// The entries' folders in key order.
std::vector<std::string> Folders(const CFileTransferAccounts& store) {
    // GetMap fills a map ordered by key, so the folders come out in key order, e.g. "/fa" before
    // "/fb".
    CMapStringToFileInfo map;
    store.GetMap(map);
    std::vector<std::string> folders;
    for (const auto& [key, e] : map)
        folders.push_back(ToBytes(e.path.GetFullPath()));
    return folders;
}

// Runs a program (found on PATH) with its standard output into outFile.
bool RunTool(const std::vector<std::string>& argv, const std::string& outFile) {
    // The pointers refer into argv's strings, which outlive the child's exec because the parent
    // waits below.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const pid_t pid = fork();
    // In the child, output is appended rather than truncated. UuencodedMail relies on this: it
    // writes the mail headers first and lets uuencode add the body.
    if (pid == 0) {
        const int fd = ::open(outFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        // Exit 126 means standard output could not be redirected, and 127 means the program could
        // not be run. Both count as failure, since only exit status 0 returns true.
        if (fd < 0 || dup2(fd, 1) < 0)
            _exit(126);
        execvp(args[0], args.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A failed fork leaves pid at -1, which is reported as failure whatever waitpid returned.
    return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Byte i is (i * 7 + seed) & 0xFF, the same formula the Python script uses, so an unpacked
// attachment can be compared with Payload. For example, seed 1 gives bytes 1, 8, 15, and so on.
std::string Payload(size_t size, unsigned seed) {
    std::string p(size, '\0');
    for (size_t i = 0; i < size; ++i)
        p[i] = static_cast<char>((i * 7 + seed) & 0xFF);
    return p;
}

// Real MIME mails made by Python's email package, all in one run: a text
// part and one base64 attachment per (size, seed, name) of Payload().
// Arguments: "--mail" path, then the triples of that mail; repeated.
const char* kMakeMime = R"PY(
import sys
from email.message import EmailMessage
mails = []
args = sys.argv[1:]
i = 0
while i < len(args):
    if args[i] == '--mail':
        mails.append((args[i + 1], []))
        i += 2
    else:
        mails[-1][1].append((int(args[i]), int(args[i + 1]), args[i + 2]))
        i += 3
for path, parts in mails:
    m = EmailMessage()
    m['From'] = 'sender@example.com'
    m['To'] = 'ident+photos@sea.example'
    m['Subject'] = 'files'
    m.set_content('see attached\n')
    for size, seed, name in parts:
        data = bytes(((k * 7 + seed) & 0xFF) for k in range(size))
        m.add_attachment(data, maintype='application', subtype='octet-stream', filename=name)
    open(path, 'wb').write(bytes(m))
)PY";

// One attachment of a generated mail: size and seed feed the payload formula, and name becomes its
// file name.
struct MimePart {
    size_t size;
    unsigned seed;
    std::string name;
};

// The fixture gives each test a scratch folder as root, settings for the identity "ident" in
// "sea.example", and a MIME mail set made once and shared by all tests.
class FileTransferTest : public ::testing::Test {
protected:
    // Made on first use, once per test program: only the tests that unpack
    // MIME mail wait for Python.
    static void MakeMimeMails() {
        // mimeDir_ also marks that the mails were made. It is set before the list below is built
        // because MimeOutside calls back into this function, and the nested call must return at
        // once.
        if (mimeDir_)
            return;
        mimeDir_ = new TempDir;
        // The evil names are relative, absolute (pointing into mimeDir_ itself) and nested with
        // "..". dup.Mail holds two different attachments under one name.
        const std::map<std::string, std::vector<MimePart>> mails = {
            {"photo.Mail", {{3000, 1, "photo one.jpg"}}},
            {"evil-rel.Mail", {{500, 11, "../evil"}}},
            {"evil-abs.Mail", {{500, 12, MimeOutside()}}},
            {"evil-nested.Mail", {{500, 13, "sub/../../evil"}}},
            {"dup.Mail", {{700, 3, "data.bin"}, {900, 4, "data.bin"}}},
        };
        // All the mails are made by one python3 run. For example, photo.Mail adds "--mail
        // <dir>/photo.Mail 3000 1" and then "photo one.jpg" as a single argument.
        std::vector<std::string> argv{"python3", "-c", kMakeMime};
        for (const auto& [name, parts] : mails) {
            argv.push_back("--mail");
            argv.push_back(mimeDir_->path() + "/" + name);
            for (const MimePart& p : parts) {
                argv.push_back(std::to_string(p.size));
                argv.push_back(std::to_string(p.seed));
                argv.push_back(p.name);
            }
        }
        // Python's output goes to a file in mimeDir_, which is also listed in the "never reach
        // outside" checks.
        mimeMade_ = RunTool(argv, mimeDir_->path() + "/python.out");
    }
    // The shared folder is deleted once, after the last test of the suite.
    static void TearDownTestSuite() {
        delete mimeDir_;
        mimeDir_ = nullptr;
    }
    // A MIME mail of the suite's set.
    static std::string Mime(const std::string& name) {
        MakeMimeMails();
        // This is a non-fatal check, so a missing python3 fails the MIME cases while the path is
        // still returned and the other cases run.
        EXPECT_TRUE(mimeMade_) << "python3 could not make the MIME mails";
        return mimeDir_->path() + "/" + name;
    }
    // Where the absolute attachment name of "evil-abs.Mail" points.
    static std::string MimeOutside() {
        MakeMimeMails();
        return mimeDir_->path() + "/abs-evil";
    }

    void SetUp() override {
        // The global settings path points to a file that does not exist, so only the local
        // settings written below count.
        CRegistryBase::SetGlobalFilePathForTesting(scratch_ / "none.conf");
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini", "[All]\nDomain0=sea.example\n"));
        WriteSettings("ident");
        root = scratch_.path();
    }
    void TearDown() override {
        // No test may leave a message shown to the user through the fake application services.
        EXPECT_TRUE(app.Messages().empty());
        CRegistryBase::SetGlobalFilePathForTesting("");
    }

    // The username is the identity used in sub-addresses. WriteSettings("") removes it.
    void WriteSettings(const std::string& username) {
        ASSERT_TRUE(WriteFileBytes(CRegistryBase::LocalFilePath(),
                                   "[Gateway]\nusername=" + username +
                                       "\ngateway=gw.sea.example\n[Sat]\ndomain=sea.example\n"));
    }
    std::string StorePath() const { return app.spoolDir + "xfile.dat"; }
    // Entries are written through the store's own Write, so later reads see the real file format.
    void Store(const std::vector<t_CFileTransferInfo>& entries) {
        CFileTransferAccounts store;
        for (const auto& e : entries)
            ASSERT_TRUE(store.Add(e));
        ASSERT_TRUE(store.Write());
    }
    std::string Folder(const std::string& name) {
        MakeDirs(root + "/" + name);
        return root + "/" + name;
    }
    std::string MakeFile(const std::string& name, const std::string& bytes) {
        const std::string path = root + "/" + name;
        EXPECT_TRUE(WriteFileBytes(path, bytes));
        return path;
    }
    // A uuencoded mail of payload named name in its begin line.
    std::string UuencodedMail(const std::string& mailName, const std::string& payload,
                              const std::string& name) {
        // uuencode reads the payload from a file of its own. The name argument only sets the name
        // in the begin line, which may be hostile.
        const std::string data = MakeFile(mailName + ".payload", payload);
        const std::string mail = root + "/" + mailName;
        EXPECT_TRUE(WriteFileBytes(mail, "From: sender@example.com\nTo: ident+photos@sea.example\n"
                                         "Subject: report\n\nThe report follows.\n\n"));
        // The encoded body is appended after the headers, because RunTool opens its output for
        // appending.
        EXPECT_TRUE(RunTool({"uuencode", data, name}, mail));
        return mail;
    }
    FakeAppServices app;
    TempDir scratch_;
    std::string root;
    static TempDir* mimeDir_;
    static bool mimeMade_;
};

TempDir* FileTransferTest::mimeDir_ = nullptr;
bool FileTransferTest::mimeMade_ = false;

} // namespace

TEST_F(FileTransferTest, WritesTheGoldenBytes) {
    CFileTransferAccounts empty;
    ASSERT_TRUE(empty.Write());
    // An empty store is kHeader, the letter "l" and a zero count: 13 bytes in all.
    EXPECT_EQ(ReadFileBytes(StorePath()), kHeader + "l" + ArchiveU32(0));
    EXPECT_EQ(ReadFileBytes(StorePath()).size(), 13u);

    t_CFileTransferInfo ab = Entry("ab", "/d", 1, "*", true);
    ab.email = "x";
    ab.subject = "y";
    t_CFileTransferInfo hi = Entry("hi", "/data/\xE9t\xE9", 0, "", false);
    hi.email = "";
    hi.subject = FromBytes("caf\xE9");
    CFileTransferAccounts store;
    ASSERT_TRUE(store.Add(ab));
    ASSERT_TRUE(store.Add(hi));
    ASSERT_TRUE(store.Write());
    // The entry's name appears twice in a row, once as key and once as subaccount, as in
    // EntryBytes's first two arguments.
    const std::string abBytes = "\x73\x00\x00\x00\x02\x00\x61\x00\x62"s;
    EXPECT_EQ(ReadFileBytes(StorePath()),
              kHeader + "l" + ArchiveU32(2) + abBytes + abBytes + "\x73\x00\x00\x00\x02\x00\x2F\x00\x64"s +
                  "\x73\x00\x00\x00\x01\x00\x2A"s + "\x73\x00\x00\x00\x01\x00\x78"s +
                  "\x73\x00\x00\x00\x01\x00\x79"s + "\x69\x04\x00\x00\x00\x01\x62\x01"s +
                  EntryBytes("hi", "hi", "/data/\xE9t\xE9", "", "", "caf\xE9", 0, false));
    // Replaced under a temporary name: nothing but the file is left behind.
    EXPECT_EQ(ListDir(app.spoolDir), (std::vector<std::string>{"Orvel.Ini", "xfile.dat"}));

    // A fresh store reads the file back. The Latin-1 bytes of folder and subject come back
    // unchanged.
    CFileTransferAccounts back;
    ASSERT_TRUE(back.Read());
    CMapStringToFileInfo map;
    back.GetMap(map);
    ASSERT_EQ(map.size(), 2u);
    const t_CFileTransferInfo got = back.LookUp("hi");
    EXPECT_EQ(ToBytes(got.path.GetFullPath()), "/data/\xE9t\xE9");
    EXPECT_EQ(ToBytes(got.subject), "caf\xE9");
    EXPECT_EQ(got.direction, 0);
    EXPECT_FALSE(got.startImmediately);
    EXPECT_EQ(back.LookUp("ab").path.GetFullPath(), "/d");
    EXPECT_TRUE(back.LookUp("ab").startImmediately);
}

// The spool folder is moved away and a plain file put in its place, which stops the write even for
// root, where a permission change would not.
TEST_F(FileTransferTest, WriteFailureKeepsTheOldFile) {
    Store({Entry("keep", "/k", 1)});
    const std::string before = ReadFileBytes(StorePath());
    // The spool directory made unusable in a way that holds for root too.
    const std::string spool = app.spoolDir.substr(0, app.spoolDir.size() - 1);
    ASSERT_EQ(rename(spool.c_str(), (spool + ".moved").c_str()), 0);
    ASSERT_TRUE(WriteFileBytes(spool, "not a folder"));
    CFileTransferAccounts store;
    store.Add(Entry("new", "/n", 1));
    // The write fails, and once the folder is restored the old bytes are still there.
    EXPECT_FALSE(store.Write());
    ASSERT_EQ(unlink(spool.c_str()), 0);
    ASSERT_EQ(rename((spool + ".moved").c_str(), spool.c_str()), 0);
    EXPECT_EQ(ReadFileBytes(StorePath()), before);
}

TEST_F(FileTransferTest, ReadsWhatTheFileHolds) {
    const std::string a = EntryBytes("a", "a", "/fa", "*", "x", "y", 1, true);
    const std::string b = EntryBytes("b", "b", "/fb", "*", "x", "y", 0, false);
    const std::string b2 = EntryBytes("b", "b", "/fb2", "*", "x", "y", 1, false);
    struct Case {
        const char* what;
        bool exists;
        std::string bytes;
        bool result;
        std::vector<std::string> folders; // by key order
        bool damaged = false;             // written over only once its bytes are kept aside
    };
    // Among other things, the table shows that a missing file reads as false, an empty file as
    // true and undamaged, a header alone as damaged, and a repeated key as its last entry.
    const Case cases[] = {
        {"no file", false, "", false, {}},
        {"empty file", true, "", true, {}},
        {"header only", true, kHeader, true, {}, true},
        {"two entries", true, kHeader + "l" + ArchiveU32(2) + a + b, true, {"/fa", "/fb"}},
        {"later key wins", true, kHeader + "l" + ArchiveU32(3) + a + b + b2, true, {"/fa", "/fb2"}},
        {"count beyond the entries", true, kHeader + "l" + ArchiveU32(9) + a, true, {"/fa"}, true},
        {"count below the entries", true, kHeader + "l" + ArchiveU32(1) + a + b, true, {"/fa"}, true},
        {"cut inside the second entry",
         true,
         kHeader + "l" + ArchiveU32(2) + a + b.substr(0, b.size() - 3),
         true,
         {"/fa"},
         true},
        {"item of another kind", true, kHeader + "l" + ArchiveU32(2) + a + ArchiveStr("b") + Int(5), true, {"/fa"}, true},
        {"NUL bytes in place of the second entry",
         true,
         kHeader + "l" + ArchiveU32(2) + a + std::string(b.size(), '\0'),
         true,
         {"/fa"},
         true},
        {"NUL bytes from the count on", true, kHeader + std::string(5 + a.size(), '\0'), true, {}, true},
        {"any header text and version",
         true,
         ArchiveU32(2) + std::string("\0h\0i", 4) + ArchiveU32(7) + "l" + ArchiveU32(1) + a,
         true,
         {"/fa"}},
        {"short int and any true byte",
         true,
         kHeader + "l" + ArchiveU32(1) + ArchiveStr("c") + ArchiveStr("c") + ArchiveStr("/fc") + ArchiveStr("") + ArchiveStr("") + ArchiveStr("") +
             std::string("i\x01\x01", 3) + std::string("b\x07", 2),
         true,
         {"/fc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from its own file, or from none.
        unlink(StorePath().c_str());
        if (c.exists) {
            ASSERT_TRUE(WriteFileBytes(StorePath(), c.bytes));
        }
        CFileTransferAccounts store;
        // The stale entry must be gone after Read, even when the read fails.
        store.Add(Entry("stale", "/stale", 1)); // Read replaces what was held
        EXPECT_EQ(store.Read(), c.result);
        EXPECT_EQ(Folders(store), c.folders);
        EXPECT_EQ(store.IsDamaged(), c.damaged);
        if (!c.damaged)
            continue;
        // A reader that only asks keeps no copy, so it never writes over
        // what it could not read.
        store.Add(Entry("new", "/new", 1));
        // A store read without keeping a copy refuses to write, and leaves the file and the folder
        // as they were.
        EXPECT_FALSE(store.Write());
        EXPECT_EQ(ReadFileBytes(StorePath()), c.bytes);
        EXPECT_EQ(ListDir(app.spoolDir), (std::vector<std::string>{"Orvel.Ini", "xfile.dat"}));
        // The reader that will write keeps the bytes aside at once, then
        // writes what it could read with the change.
        CFileTransferAccounts dialog;
        // Read(true) keeps the damaged bytes at DamagedCopyPath, a name made from the store's path
        // and the bytes themselves, before anything is written.
        EXPECT_EQ(dialog.Read(true), c.result);
        const std::string copy = DamagedCopyPath(StorePath(), c.bytes);
        EXPECT_EQ(dialog.KeptAs(), copy);
        EXPECT_EQ(dialog.KeepFailure(), "");
        EXPECT_EQ(ReadFileBytes(copy), c.bytes);
        EXPECT_EQ(Folders(dialog), c.folders);
        // Once the copy exists, a write succeeds and saves the recovered entries with the new one.
        ASSERT_TRUE(dialog.Add(Entry("new", "/new", 1)));
        ASSERT_TRUE(dialog.Write());
        CFileTransferAccounts back;
        EXPECT_TRUE(back.Read());
        EXPECT_FALSE(back.IsDamaged());
        std::vector<std::string> written = c.folders;
        written.push_back("/new");
        EXPECT_EQ(Folders(back), written);
        EXPECT_EQ(ReadFileBytes(copy), c.bytes);
        // The copy outlives the write. Deleting it here keeps the folder listing of the next case
        // to the two files.
        ASSERT_EQ(unlink(copy.c_str()), 0);
    }
    {
        // There, but not readable as a file (this holds for root too).
        unlink(StorePath().c_str());
        // A folder in place of xfile.dat cannot be read. Read(true) fails, marks the store damaged
        // and keeps no copy, and the write is refused.
        ASSERT_EQ(mkdir(StorePath().c_str(), 0700), 0);
        CFileTransferAccounts unreadable;
        EXPECT_FALSE(unreadable.Read(true));
        EXPECT_TRUE(unreadable.IsDamaged());
        EXPECT_EQ(unreadable.KeptAs(), "");
        EXPECT_EQ(unreadable.KeepFailure(), "the file cannot be read");
        unreadable.Add(Entry("new", "/new", 1));
        EXPECT_FALSE(unreadable.Write());
        struct stat st;
        EXPECT_TRUE(stat(StorePath().c_str(), &st) == 0 && S_ISDIR(st.st_mode));
        ASSERT_EQ(rmdir(StorePath().c_str()), 0);
        // The folder is replaced by the bytes of the last case.
        ASSERT_TRUE(WriteFileBytes(StorePath(), cases[std::size(cases) - 1].bytes));
    }
    CFileTransferAccounts store;
    ASSERT_TRUE(store.Read());
    // Those bytes hold a short int for the direction and a flag byte of 7, which reads as true.
    EXPECT_EQ(store.LookUp("c").direction, 1);
    EXPECT_TRUE(store.LookUp("c").startImmediately);
}

// When every name a copy could take is another file's, the damaged file is
// read but never written over, and the store says why.
TEST_F(FileTransferTest, ADamagedFileWhoseBytesCannotBeKeptIsNotWrittenOver) {
    // The cut entry after "a" damages the file, but "a" is still read.
    const std::string a = EntryBytes("a", "a", "/fa", "*", "x", "y", 1, true);
    const std::string bytes = kHeader + "l" + ArchiveU32(2) + a + std::string(9, '\0');
    ASSERT_TRUE(WriteFileBytes(StorePath(), bytes));
    // The helper takes the names a damaged copy could use, so keeping a copy must fail.
    ASSERT_FALSE(TakeEveryDamagedCopyName(StorePath(), bytes).empty());
    const auto before = ListDir(app.spoolDir);
    RecordingLog log;
    CFileTransferAccounts dialog;
    EXPECT_TRUE(dialog.Read(true));
    EXPECT_TRUE(dialog.IsDamaged());
    EXPECT_EQ(Folders(dialog), std::vector<std::string>{"/fa"});
    EXPECT_EQ(dialog.KeptAs(), "");
    // KeepFailure carries the system's text for the failed create.
    EXPECT_EQ(dialog.KeepFailure(), "File exists");
    dialog.Add(Entry("new", "/new", 1));
    // Since no copy could be kept, the write is refused; the file and the folder stay as they
    // were, and the log says why.
    EXPECT_FALSE(dialog.Write());
    EXPECT_EQ(ReadFileBytes(StorePath()), bytes);
    EXPECT_EQ(ListDir(app.spoolDir), before);
    EXPECT_TRUE(log.Mentions(StorePath() + " is damaged: ")) << ::testing::PrintToString(log.Lines());
    EXPECT_TRUE(log.Mentions("its bytes could not be kept aside (File exists), so it is not written over"));
}

TEST_F(FileTransferTest, EditsTheMap) {
    CFileTransferAccounts store;
    // Add refuses a key that is taken, yet "A" counts as a different key from "a".
    EXPECT_TRUE(store.Add(Entry("a", "/a", 1)));
    EXPECT_FALSE(store.Add(Entry("a", "/other", 0))); // the key is taken
    EXPECT_TRUE(store.Add(Entry("A", "/A", 0)));      // keys are case-sensitive
    EXPECT_EQ(store.LookUp("a").path.GetFullPath(), "/a");
    // A missing key yields an entry with an empty name and folder.
    const t_CFileTransferInfo none = store.LookUp("zz");
    EXPECT_TRUE(none.subaccount.empty());
    EXPECT_TRUE(none.path.GetFullPath().empty());
    EXPECT_TRUE(store.Delete("a"));
    EXPECT_FALSE(store.Delete("a"));
    CMapStringToFileInfo map;
    map["junk"] = Entry("junk", "/j", 0);
    // GetMap replaces the caller's map, so the "junk" entry is gone.
    store.GetMap(map);
    EXPECT_EQ(map.size(), 1u);
    EXPECT_EQ(map.count("A"), 1u);
    store.DeleteAll();
    store.GetMap(map);
    EXPECT_TRUE(map.empty());
}

TEST_F(FileTransferTest, OutputPathsAreTheOutgoingEntriesInParallel) {
    wxArrayString folders, masks;
    folders.Add("left over");
    masks.Add("left over");
    CFileTransferAccounts none;
    // With no store file, the result is empty, and the arrays are emptied of what they held.
    EXPECT_TRUE(none.GetOutputPaths(folders, masks).empty()); // no file
    EXPECT_TRUE(folders.empty());
    EXPECT_TRUE(masks.empty());

    // Only direction 1 is outgoing. The outgoing entries here are a, c and e, c with an empty
    // mask; d's direction 2 and b's 0 are left out.
    Store({Entry("a", "/out/a", 1, "*.txt"), Entry("b", "/in/b", 0, "*", true), Entry("c", "/out/c", 1, ""),
           Entry("d", "/odd/d", 2), Entry("e", "/out/e", 1, "*.jpg")});
    CFileTransferAccounts store;
    const CMapLongToFileInfo out = store.GetOutputPaths(folders, masks);
    ASSERT_EQ(out.size(), 3u);
    ASSERT_EQ(folders.size(), 3u);
    ASSERT_EQ(masks.size(), 3u);
    // The result is keyed 0, 1, 2, and key i matches the folders and masks at index i.
    for (long i = 0; i < 3; ++i) {
        ASSERT_EQ(out.count(i), 1u) << i;
        EXPECT_EQ(out.at(i).path.GetFullPath(), folders[i]);
        EXPECT_EQ(out.at(i).filemask, masks[i]);
        EXPECT_EQ(out.at(i).direction, 1);
    }
    // The form without arrays returns the same entries.
    EXPECT_EQ(CFileTransferAccounts().GetOutputPaths().size(), 3u);
    // The call read the whole file, so the flags answer from it.
    EXPECT_TRUE(store.isXferImmediately("/in/b"));
}

// The outbox monitor asks for the outgoing entries every second, for
// months: a damaged store is one log line, and one more only when the file
// changes, not one for every pass.
TEST_F(FileTransferTest, ADamagedStoreIsLoggedOnceNotAtEveryPass) {
    const std::string a = EntryBytes("a", "a", "/fa", "*", "x", "y", 1, true);
    const std::string b = EntryBytes("b", "b", "/fb", "*", "x", "y", 1, false);
    const std::string cut = kHeader + "l" + ArchiveU32(2) + a + b.substr(0, b.size() - 3);
    const std::string other = kHeader + "l" + ArchiveU32(3) + a + b;
    RecordingLog log;
    // Each call makes one store and asks it count times, as the monitor does during a run.
    const auto passes = [](int count, size_t folderCount) {
        CFileTransferAccounts monitor; // the monitor keeps one store for its run
        for (int i = 0; i < count; ++i) {
            wxArrayString folders, masks;
            monitor.GetOutputPaths(folders, masks);
            EXPECT_EQ(folders.size(), folderCount);
        }
    };
    ASSERT_TRUE(WriteFileBytes(StorePath(), cut));
    passes(30, 1);
    // Thirty passes over the cut file give exactly one log line.
    EXPECT_EQ(log.Lines(), std::vector<std::string>{StorePath() + " is damaged: it is cut short"});
    // It never writes the file, so it keeps no copy either.
    EXPECT_EQ(ListDir(app.spoolDir), (std::vector<std::string>{"Orvel.Ini", "xfile.dat"}));
    // Another damage is news; the same one again is not.
    ASSERT_TRUE(WriteFileBytes(StorePath(), other));
    // The count of 3 over two entries is a different damage and gives a second line. Rewriting the
    // same bytes and using a fresh store adds no third, so the once-only rule holds across store
    // objects.
    passes(30, 2);
    ASSERT_TRUE(WriteFileBytes(StorePath(), other));
    passes(30, 2);
    EXPECT_EQ(log.Lines().size(), 2u);
    EXPECT_TRUE(log.Mentions(StorePath() + " is damaged:"));
}

TEST_F(FileTransferTest, FilesToTransfer) {
    EXPECT_FALSE(CFileTransferAccounts().isFilesToTransfer()); // no file

    struct Case {
        const char* what;
        std::vector<std::string> files; // relative to the folder
        std::string mask;
        int direction;
        bool expected;
    };
    // Only direction 1 sends. An empty mask takes any file, hidden files count, and subfolders are
    // not searched.
    const Case cases[] = {
        {"matching file", {"a.txt"}, "*.txt", 1, true},
        {"no match", {"a.jpg"}, "*.txt", 1, false},
        {"empty folder", {}, "*", 1, false},
        {"empty mask takes anything", {"README"}, "", 1, true},
        {"hidden files count", {".hidden"}, "*", 1, true},
        {"only in a subfolder", {"sub/a.txt"}, "*.txt", 1, false},
        {"incoming folders do not send", {"a.txt"}, "*", 0, false},
        {"nor odd directions", {"a.txt"}, "*", 2, false},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = Folder("ft" + std::to_string(n++));
        for (const std::string& f : c.files) {
            // For "sub/a.txt" this makes folder/sub. For "a.txt", substr(0, 0) is empty and only
            // the folder itself is made.
            MakeDirs(folder + "/" + f.substr(0, f.rfind('/') == std::string::npos ? 0 : f.rfind('/')));
            ASSERT_TRUE(WriteFileBytes(folder + "/" + f, "x"));
        }
        Store({Entry("e", folder, c.direction, c.mask)});
        EXPECT_EQ(CFileTransferAccounts().isFilesToTransfer(), c.expected);
    }
    // A folder that is gone holds nothing; another entry's files still count.
    Store({Entry("gone", root + "/gone", 1), Entry("some", Folder("ft0"), 1, "*.txt")});
    EXPECT_TRUE(CFileTransferAccounts().isFilesToTransfer());
}

TEST_F(FileTransferTest, XferImmediatelyAnswersForTheFirstEntryOfAFolder) {
    // Both a and b share "/shared". The answer comes from a, the first by key, which is set, even
    // though b is not.
    Store({Entry("a", "/shared", 1, "*", true), Entry("b", "/shared", 1, "*", false),
           Entry("c", "/own", 0, "*", true)});
    CFileTransferAccounts store;
    ASSERT_TRUE(store.Read());
    EXPECT_TRUE(store.isXferImmediately("/shared"));
    // Paths compare exactly, so "/Shared" matches nothing.
    EXPECT_TRUE(store.isXferImmediately("/own")); // whatever the direction
    EXPECT_FALSE(store.isXferImmediately("/Shared"));
    EXPECT_FALSE(store.isXferImmediately("/nowhere"));
}

TEST_F(FileTransferTest, InputPathOnlyForIncomingSubAddressesOfTheIdentity) {
    const std::string in = Folder("in");
    const std::string out = Folder("out");
    Store({Entry("photos", in, 0), Entry("ident", Folder("named-like-identity"), 0), Entry("send", out, 1),
           Entry("odd", Folder("odd"), 2), Entry("inside", Folder("out/inbox"), 0), Entry("same", out, 0),
           Entry("viaLink", out + "/../out", 0)});
    struct Case {
        const char* recipient;
        std::string folder; // "" for none
    };
    // The identity part matches in any case and the sub-account exactly. A match returns the
    // folder with a trailing slash. A folder that is, or lies inside, an outgoing entry's folder
    // gives nothing, even when reached through "..".
    const Case cases[] = {
        {"ident+photos", in + "/"},
        {"IDENT+photos", in + "/"}, // the identity in any case
        {"ident+Photos", ""},       // the sub-account exactly
        {"ident", ""},              // the identity's own mail stays in its mailbox
        {"other+photos", ""},       // not our identity
        {"+photos", ""},
        {"ident+send", ""}, // an outgoing folder would send it away
        {"ident+odd", ""},
        {"ident+inside", ""}, // below an outgoing folder
        {"ident+same", ""},   // an outgoing entry's folder
        {"ident+viaLink", ""},
        {"ident+a+b", ""},
        {"ident+", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.recipient);
        EXPECT_EQ(ToBytes(CFileTransferAccounts().GetInputPath(c.recipient).GetFullPath()), c.folder);
    }
    // With no identity, even a recipient with an empty identity part gets no folder.
    WriteSettings(""); // no identity: no folder at all
    EXPECT_EQ(CFileTransferAccounts().GetInputPath("+photos").GetFullPath(), "");
    EXPECT_EQ(CFileTransferAccounts().GetInputPath("ident+photos").GetFullPath(), "");
    WriteSettings("ident");
    // With no store file, no recipient has a folder.
    unlink(StorePath().c_str());
    EXPECT_EQ(CFileTransferAccounts().GetInputPath("ident+photos").GetFullPath(), "");
}

TEST_F(FileTransferTest, FromAddressIsTheSubAddress) {
    // The address is built as "<identity>+<name>@<domain>" from the settings SetUp wrote.
    EXPECT_EQ(CFileTransferAccounts::BuildFromAddress("logs"), "ident+logs@sea.example");
    EXPECT_EQ(CFileTransferAccounts::GetFileXferFilePath().GetFullPath(), FromBytes(StorePath()));
}

// ---- unpacking with the real uudeview ----

TEST_F(FileTransferTest, UnpacksUuencodedAndMimeMail) {
    // photo.Mail's attachment was made with size 3000 and seed 1, so one payload serves both
    // cases.
    const std::string payload = Payload(3000, 1);
    struct Case {
        const char* what;
        std::string mail;
        std::string name;
    };
    const Case cases[] = {
        {"uuencoded", UuencodedMail("uu.Mail", payload, "report.bin"), "report.bin"},
        {"MIME base64", Mime("photo.Mail"), "photo one.jpg"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = Folder("unpack" + std::to_string(n++));
        ASSERT_TRUE(CFileTransferAccounts::MimeUnpack(FromBytes(c.mail), FromBytes(folder)));
        // The folder holds only the decoded file, and the mail itself is kept.
        EXPECT_EQ(ListDir(folder), std::vector<std::string>{c.name}); // no work folder left behind
        EXPECT_EQ(ReadFileBytes(folder + "/" + c.name), payload);
        EXPECT_TRUE(FileExists(c.mail));
    }
}

TEST_F(FileTransferTest, QuotesAndShellWordsInPathsAreJustNames) {
    // The quotes, "$(...)" and backticks must reach uudeview as plain characters. None of the
    // touch commands may run in root, in the folder or in the working directory.
    const std::string folder = Folder("in 'q' \"d\" $(touch pwned) `touch pwned2` x");
    const std::string mail = UuencodedMail("it's $(touch pwned3).Mail", "data\n", "a.txt");
    ASSERT_TRUE(CFileTransferAccounts::MimeUnpack(FromBytes(mail), FromBytes(folder)));
    EXPECT_EQ(ReadFileBytes(folder + "/a.txt"), "data\n");
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    for (const std::string& dir : {root, folder, std::string(cwd)})
        for (const char* name : {"pwned", "pwned2", "pwned3"})
            EXPECT_FALSE(FileExists(dir + "/" + name)) << dir << "/" << name;
}

TEST_F(FileTransferTest, AttachmentNamesNeverReachOutsideTheFolder) {
    struct Case {
        const char* what;
        std::string mail;
        std::string payload;
    };
    const std::string outside = root + "/abs-evil";
    const Case cases[] = {
        {"uuencoded ../evil", UuencodedMail("e1.Mail", Payload(500, 10), "../evil"), Payload(500, 10)},
        {"uuencoded absolute", UuencodedMail("e2.Mail", Payload(500, 12), outside), Payload(500, 12)},
        {"MIME ../evil", Mime("evil-rel.Mail"), Payload(500, 11)},
        {"MIME absolute", Mime("evil-abs.Mail"), Payload(500, 12)},
        {"MIME nested ../", Mime("evil-nested.Mail"), Payload(500, 13)},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case unpacks into ".../evilN/in", so a file escaping by one ".." would show up in
        // evilN.
        const std::string folder = Folder("evil" + std::to_string(n++) + "/in");
        const std::string parent = folder.substr(0, folder.rfind('/'));
        // root and mimeDir_ are listed before and after, so a file written through an absolute
        // name would change one of them.
        const auto rootBefore = ListDir(root);
        const auto mimeBefore = ListDir(mimeDir_->path());
        const bool ok = CFileTransferAccounts::MimeUnpack(FromBytes(c.mail), FromBytes(folder));
        EXPECT_EQ(ListDir(parent), std::vector<std::string>{"in"});
        EXPECT_EQ(ListDir(root), rootBefore);
        EXPECT_EQ(ListDir(mimeDir_->path()), mimeBefore);
        EXPECT_FALSE(FileExists(outside));
        EXPECT_FALSE(FileExists(MimeOutside()));
        // It lands inside the folder under a plain name, or not at all.
        const auto inside = ListDir(folder);
        // Either the attachment lands in the folder under a plain name with the right bytes, or
        // the unpack fails and leaves the folder empty.
        if (ok) {
            ASSERT_EQ(inside.size(), 1u);
            EXPECT_TRUE(IsPlainFileName(inside[0]));
            EXPECT_EQ(ReadFileBytes(folder + "/" + inside[0]), c.payload);
        } else {
            EXPECT_TRUE(inside.empty());
        }
    }
}

TEST_F(FileTransferTest, UnpackingNeverReplacesAFile) {
    const std::string folder = Folder("busy");
    ASSERT_TRUE(WriteFileBytes(folder + "/data.bin", "old"));
    const std::string first = Payload(700, 3), second = Payload(900, 4);
    const std::string mail = Mime("dup.Mail"); // two attachments named data.bin
    // The existing data.bin keeps "old", and both attachments land under other names, so the
    // folder ends up with 3 files.
    ASSERT_TRUE(CFileTransferAccounts::MimeUnpack(FromBytes(mail), FromBytes(folder)));
    const auto names = ListDir(folder);
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(ReadFileBytes(folder + "/data.bin"), "old");
    std::vector<std::string> contents;
    for (const std::string& name : names)
        contents.push_back(ReadFileBytes(folder + "/" + name));
    EXPECT_NE(std::find(contents.begin(), contents.end(), first), contents.end());
    EXPECT_NE(std::find(contents.begin(), contents.end(), second), contents.end());
}

TEST_F(FileTransferTest, UudeviewGetsAnArgumentVectorAndNoUserOptions) {
    const std::string standin = std::string(ORVEL_SOURCE_DIR) + "/tests/standins/uudeview";
    SetPlatformPath(PlatformProgram::Uudeview, standin);
    const std::string record = root + "/args";
    setenv("ORVEL_STANDIN_RECORD", record.c_str(), 1);
    setenv("ORVEL_STANDIN_UUDEVIEW", "plain", 1);
    // UUDEVIEW carries extra options in the user's environment; they must not reach the program.
    setenv("UUDEVIEW", "-c -o", 1);
    const std::string folder = Folder("rec 'x'");
    // The mail name begins with "@" and holds " -x", so it would be misread if passed as anything
    // but one absolute argument.
    const std::string mail = MakeFile("@opts -x.Mail", "Subject: x\n\nbody\n");
    const bool ok = CFileTransferAccounts::MimeUnpack(FromBytes(mail), FromBytes(folder));
    unsetenv("ORVEL_STANDIN_RECORD");
    unsetenv("ORVEL_STANDIN_UUDEVIEW");
    unsetenv("UUDEVIEW");
    SetPlatformPath(PlatformProgram::Uudeview, "");
    ASSERT_TRUE(ok);

    std::vector<std::string> args;
    const std::string raw = ReadFileBytes(record);
    // The record ends every argument with a NUL, so splitting at each NUL gives the arguments in
    // order.
    for (size_t at = 0, nul; (nul = raw.find('\0', at)) != std::string::npos; at = nul + 1)
        args.push_back(raw.substr(at, nul - at));
    // Eight arguments: six fixed options, the work folder and the mail.
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ((std::vector<std::string>(args.begin(), args.begin() + 6)),
              (std::vector<std::string>{"-i", "-q", "-n", "-m", "-a", "-p"}));
    // A private work folder inside the entry's folder, and the mail as one
    // absolute argument.
    const std::string workPrefix = folder + "/.orvel-unpack-";
    EXPECT_EQ(args[6].compare(0, workPrefix.size(), workPrefix), 0) << args[6];
    EXPECT_EQ(args[7], mail);
    std::string cwd = ReadFileBytes(record + ".cwd");
    EXPECT_EQ(cwd.compare(0, workPrefix.size(), workPrefix), 0) << cwd;
    // A leading NUL lets "\0NAME=" match the first variable as well as the later ones.
    const std::string env = '\0' + ReadFileBytes(record + ".env");
    EXPECT_EQ(env.find("\0UUDEVIEW="s), std::string::npos);
    EXPECT_NE(env.find("\0ORVEL_STANDIN_UUDEVIEW=plain"s), std::string::npos); // the rest is passed on
    // The work folder is gone afterwards, and only good.txt remains in the folder.
    EXPECT_EQ(ListDir(folder), std::vector<std::string>{"good.txt"});
}

TEST_F(FileTransferTest, RealUudeviewIgnoresTheUserOptionVariable) {
    // "-c" would make uudeview delete the mail it decoded.
    setenv("UUDEVIEW", "-c", 1);
    const std::string folder = Folder("keepmail");
    const std::string mail = UuencodedMail("keep.Mail", "content", "k.txt");
    const bool ok = CFileTransferAccounts::MimeUnpack(FromBytes(mail), FromBytes(folder));
    unsetenv("UUDEVIEW");
    EXPECT_TRUE(ok);
    // The mail still exists, so "-c" from UUDEVIEW was not applied.
    EXPECT_TRUE(FileExists(mail));
    EXPECT_EQ(ReadFileBytes(folder + "/k.txt"), "content");
}

TEST_F(FileTransferTest, FailedUnpackingSaysSo) {
    const std::string standin = std::string(ORVEL_SOURCE_DIR) + "/tests/standins/uudeview";
    struct Case {
        const char* what;
        std::string program; // "" = the real uudeview
        const char* mode;    // the stand-in's ORVEL_STANDIN_UUDEVIEW
        const char* exit;
        const char* mail; // "uu": a uuencoded mail, "plain": no attachment, "missing"
        bool folderExists;
        std::vector<std::string> left; // what the folder holds afterwards
    };
    const Case cases[] = {
        {"uudeview not installed", "/nonexistent/uudeview", "", "0", "uu", true, {}},
        {"uudeview fails", standin, "plain", "2", "uu", true, {}},
        {"uudeview decodes nothing", standin, "", "0", "uu", true, {}},
        {"mail without attachment", "", "", "0", "plain", true, {}},
        {"mail missing", "", "", "0", "missing", true, {}},
        {"folder missing", "", "", "0", "uu", false, {}},
        {"links, hidden files, folders and odd names are refused",
         standin,
         "odd",
         "0",
         "uu",
         true,
         {"good.txt"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string folder = root + "/fail" + std::to_string(n++);
        if (c.folderExists) {
            MakeDirs(folder);
        }
        // The "missing" case keeps this path, which is never created.
        std::string mail = root + "/missing.Mail";
        if (std::string(c.mail) == "uu")
            mail = UuencodedMail("f" + std::to_string(n) + ".Mail", "payload", "p.txt");
        else if (std::string(c.mail) == "plain")
            mail = MakeFile("f" + std::to_string(n) + ".Mail", "From: a@b\nSubject: hi\n\nJust text.\n");
        SetPlatformPath(PlatformProgram::Uudeview, c.program);
        setenv("ORVEL_STANDIN_UUDEVIEW", c.mode, 1);
        setenv("ORVEL_STANDIN_EXIT", c.exit, 1);
        EXPECT_FALSE(CFileTransferAccounts::MimeUnpack(FromBytes(mail), FromBytes(folder)));
        unsetenv("ORVEL_STANDIN_UUDEVIEW");
        unsetenv("ORVEL_STANDIN_EXIT");
        // The empty path sets uudeview back to the real program for the next case.
        SetPlatformPath(PlatformProgram::Uudeview, "");
        // For the case where no folder was made, the listing is expected to be empty, so nothing
        // was created there either.
        EXPECT_EQ(ListDir(folder), c.left);
    }
}
