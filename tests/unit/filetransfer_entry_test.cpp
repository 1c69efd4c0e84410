// What the file-transfer dialogs decide about an entry without a window: the
// editor's refusals (a folder whose files would be deleted after upload must
// be the user's own) and the names under which the list dialog stores
// entries (lower case, so incoming mail finds its folder).
#include <gtest/gtest.h>

#include <unistd.h>

#include "common/Latin1.h"
#include "common/RegistryBase.h"
#include "filetransfer/FileTransferEntry.h"
#include "tests/support/TestSupport.h"

namespace {

using Problem = FileTransferEntryProblem;

// The fixture writes the identity "ident" and domain "sea.example", then makes real folders: one
// of the user's own, one inside the application folder and one inside the spool. The overlap
// checks need existing paths to resolve.
class FileTransferEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The domain is written to both the ISP file and the local settings, so the checks can
        // find it whichever source they read.
        ASSERT_TRUE(WriteFileBytes(app.spoolDir + "Orvel.Ini", "[All]\nDomain0=sea.example\n"));
        ASSERT_TRUE(WriteFileBytes(CRegistryBase::LocalFilePath(),
                                   "[Gateway]\nusername=ident\n[Sat]\ndomain=sea.example\n"));
        MakeDirs(mine / "photos");
        MakeDirs(app.appDir + "plugins");
        MakeDirs(app.spoolDir + "ident");
    }
    // Removing the local settings file keeps the identity from leaking into later tests.
    void TearDown() override { ::unlink(CRegistryBase::LocalFilePath().c_str()); }

    // The folder is always "/srv/<name>" in the name's own case. This lets Keys show that the
    // stored key and subaccount are lowered while the folder is not.
    static t_CFileTransferInfo Entry(const std::string& name, int direction = 0) {
        t_CFileTransferInfo e;
        e.subaccount = FromBytes(name);
        e.path = wxFileName("/srv/" + FromBytes(name));
        e.direction = direction;
        return e;
    }
    // Each entry prints as "key=subaccount:folder", in the map's key order, so a whole store can
    // be compared as one vector.
    static std::vector<std::string> Keys(const CFileTransferAccounts& store) {
        CMapStringToFileInfo map;
        store.GetMap(map);
        std::vector<std::string> keys;
        for (const auto& [key, entry] : map)
            keys.push_back(ToBytes(key) + "=" + ToBytes(entry.subaccount) + ":" +
                           ToBytes(entry.path.GetFullPath()));
        return keys;
    }

    FakeAppServices app;
    TempDir mine;
};

TEST_F(FileTransferEntryTest, EditorRefusesWhatTheSessionCouldNotUseSafely) {
    const std::string photos = mine / "photos";
    // The application directory with its spool inside, seen from outside
    // and through a link.
    const std::string appDir = app.appDir.substr(0, app.appDir.size() - 1);
    const std::string spool = app.spoolDir.substr(0, app.spoolDir.size() - 1);
    // The two links check that folders are compared after resolving links. The link to photos
    // passes, while the link to the spool is refused.
    ASSERT_EQ(::symlink(spool.c_str(), (mine / "spool-link").c_str()), 0);
    ASSERT_EQ(::symlink(photos.c_str(), (mine / "photos-link").c_str()), 0);
    ASSERT_TRUE(WriteFileBytes(mine / "a-file", "x"));
    struct Case {
        const char* what;
        std::string name, folder;
        int direction;
        std::string email, subject;
        Problem expected;
    };
    // The cases also fix the order of the checks. Missing fields come before the folder checks,
    // and a folder holding both the spool and the application folder (appDir itself, or "/")
    // reports the spool.
    const Case cases[] = {
        {"incoming needs no address", "photos", photos, 0, "", "", Problem::None},
        {"outgoing with address and subject", "logs", photos, 1, "shore@example.com", "Logs", Problem::None},
        {"trailing slash and a link", "photos", mine / "photos-link/", 0, "", "", Problem::None},
        {"digits and capitals", "Unit42", photos, 0, "", "", Problem::None},
        {"no name", "", photos, 0, "", "", Problem::MissingField},
        {"no folder", "photos", "", 0, "", "", Problem::MissingField},
        {"outgoing without address", "logs", photos, 1, "", "Logs", Problem::MissingField},
        {"outgoing without subject", "logs", photos, 1, "shore@example.com", "", Problem::MissingField},
        {"empty fields come before a bad folder", "logs", "relative", 1, "", "", Problem::MissingField},
        {"a blank in the name", "my photos", photos, 0, "", "", Problem::BadSubaccount},
        {"a plus in the name", "a+b", photos, 0, "", "", Problem::BadSubaccount},
        {"a dot in the name", "a.b", photos, 0, "", "", Problem::BadSubaccount},
        {"a letter beyond ASCII", "caf\xe9", photos, 0, "", "", Problem::BadSubaccount},
        {"a relative folder", "photos", "photos", 0, "", "", Problem::FolderNotAbsolute},
        {"a home-relative folder", "photos", "~/photos", 0, "", "", Problem::FolderNotAbsolute},
        {"no such folder", "photos", mine / "gone", 0, "", "", Problem::FolderMissing},
        {"a file, not a folder", "photos", mine / "a-file", 0, "", "", Problem::FolderMissing},
        {"the spool", "logs", spool, 1, "shore@example.com", "Logs", Problem::FolderOverlapsSpool},
        {"the spool with a slash", "logs", spool + "/", 1, "s@e.com", "L", Problem::FolderOverlapsSpool},
        {"inside the spool", "logs", spool + "/ident", 1, "s@e.com", "L", Problem::FolderOverlapsSpool},
        {"the spool through a link", "in", mine / "spool-link", 0, "", "", Problem::FolderOverlapsSpool},
        {"a folder holding the spool", "logs", appDir, 1, "s@e.com", "L", Problem::FolderOverlapsSpool},
        {"the root folder", "logs", "/", 1, "s@e.com", "L", Problem::FolderOverlapsSpool},
        {"inside the application folder", "in", appDir + "/plugins", 0, "", "", Problem::FolderOverlapsAppDir},
        {"a blank in the address", "logs", photos, 1, "shore @example.com", "L", Problem::AddressHasBlank},
        // An incoming entry's address is never used.
        {"incoming keeps any address", "photos", photos, 0, "a b", "", Problem::None},
    };
    // Every field goes through FromBytes, so "caf\xe9" reaches the check as a non-ASCII letter.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckFileTransferEntry(FromBytes(c.name), FromBytes(c.folder), c.direction, FromBytes(c.email),
                                         FromBytes(c.subject)),
                  c.expected);
    }
}

TEST_F(FileTransferEntryTest, EveryRefusalSaysWhy) {
    const wxString folder = "/srv/data";
    // The folder messages quote the folder given. The overlap messages also quote spoolDir or
    // appDir as the fixture holds them, trailing slash included.
    const std::pair<Problem, std::string> texts[] = {
        {Problem::None, ""},
        {Problem::MissingField, "All fields must have values"},
        {Problem::BadSubaccount, "The account name may hold only the letters A to Z and the digits 0 to 9"},
        {Problem::FolderNotAbsolute, "Give the folder's full path, beginning with \"/\""},
        {Problem::FolderMissing, "The folder \"/srv/data\" does not exist"},
        {Problem::FolderOverlapsSpool, "The folder \"/srv/data\" is, holds or lies in the mail spool \"" +
                                           app.spoolDir + "\": choose a folder of your own"},
        {Problem::FolderOverlapsAppDir, "The folder \"/srv/data\" is, holds or lies in the application folder \"" +
                                            app.appDir + "\": choose a folder of your own"},
        {Problem::AddressHasBlank, "The remote e-mail address must not hold blanks"},
    };
    // Problem::None maps to the empty text, so every value of the enum has a defined message.
    for (const auto& [problem, text] : texts)
        EXPECT_EQ(ToBytes(FileTransferEntryMessage(problem, folder)), text);
}

TEST_F(FileTransferEntryTest, NamesAreStoredInLowerCaseAndTakenInAnyCase) {
    // Only ASCII letters are lowered: "Photos42" becomes "photos42", while "\xc9t\xe9" comes back
    // unchanged.
    EXPECT_EQ(StoredSubaccountName("Photos42"), "photos42");
    EXPECT_EQ(StoredSubaccountName(FromBytes("\xc9t\xe9")), FromBytes("\xc9t\xe9")) << "only ASCII changes";

    // A store as an older version left it: one name with capitals.
    CFileTransferAccounts store;
    ASSERT_TRUE(store.Add(Entry("Logs", 1)));
    ASSERT_TRUE(store.Add(Entry("inbox")));

    struct Case {
        const char* what;
        bool replace;
        std::string oldKey, name;
        bool accepted;
        std::vector<std::string> after;
    };
    // Adding is refused when the lowered name matches an existing key in any case ("LOGS" against
    // "Logs"). A replace removes the old key and stores the lowered name, e.g. "Logs" becomes key
    // "logs". A replace onto another entry's name leaves the store untouched.
    const Case cases[] = {
        {"a new name", false, "", "Photos", true, {"Logs=Logs:/srv/Logs", "inbox=inbox:/srv/inbox",
                                                    "photos=photos:/srv/Photos"}},
        {"a name stored in another case", false, "", "LOGS", false, {"Logs=Logs:/srv/Logs", "inbox=inbox:/srv/inbox"}},
        {"a name stored as typed", false, "", "inbox", false, {"Logs=Logs:/srv/Logs", "inbox=inbox:/srv/inbox"}},
        {"edit keeping the name", true, "inbox", "Inbox", true, {"Logs=Logs:/srv/Logs", "inbox=inbox:/srv/Inbox"}},
        {"edit of an old name", true, "Logs", "Logs", true, {"inbox=inbox:/srv/inbox", "logs=logs:/srv/Logs"}},
        {"edit to a free name", true, "inbox", "Mail", true, {"Logs=Logs:/srv/Logs", "mail=mail:/srv/Mail"}},
        {"edit onto another's name", true, "inbox", "logs", false, {"Logs=Logs:/srv/Logs", "inbox=inbox:/srv/inbox"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case works on its own copy, so all of them start from the same two entries.
        CFileTransferAccounts copy = store;
        // The folder keeps the typed case, e.g. "Photos" is stored as key and subaccount "photos"
        // but folder "/srv/Photos".
        const t_CFileTransferInfo entry = Entry(c.name, 0);
        const bool done = c.replace ? ReplaceFileTransferEntry(copy, FromBytes(c.oldKey), entry)
                                    : AddFileTransferEntry(copy, entry);
        EXPECT_EQ(done, c.accepted);
        EXPECT_EQ(Keys(copy), c.after);
    }
}

} // namespace
