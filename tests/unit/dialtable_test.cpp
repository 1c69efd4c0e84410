// The dial table: pppd's credentials and dial string for every connection
// type, the built-in dial credentials kept as settings, the number edit of
// the ISP file's "ATDT" line and the texts of pppd's exit statuses.
#include <gtest/gtest.h>

#include <cstdio>

#include "common/Init.h"
#include "common/Registry.h"
#include "session/IPGlue.h"
#include "tests/support/TestSupport.h"

namespace {

// Each test points the global settings file into a fresh temporary directory and writes the ISP
// file into the fake spool, so the table reads only what SetUp wrote.
class DialTable : public ::testing::Test {
protected:
    void SetUp() override {
        CRegistryBase::SetGlobalFilePathForTesting(etc_ / "TLQ Orvel.conf");
        // Any local settings file from an earlier test is removed, so built-in credentials stored
        // there cannot carry over into this test.
        std::remove(CRegistryBase::LocalFilePath().c_str());
        // Provider entries for type 9 and the Async types; 17 is missing and
        // 18 is present but empty.
        std::string ini = "[ISP]\nName9=drifa.example\nNum9=5550009\n";
        // Types 12 to 23 get "Name<t>=isp<t>" and "Num<t>=555<t>". For example, type 14 reads
        // isp14 and 55514. Type 17 is skipped altogether, and type 18 is written with an empty
        // number.
        for (int t = 12; t <= 23; ++t) {
            if (t == 17)
                continue;
            ini += "Name" + std::to_string(t) + "=isp" + std::to_string(t) + "\n";
            ini += "Num" + std::to_string(t) + "=" + (t == 18 ? std::string() : "555" + std::to_string(t)) + "\n";
        }
        ASSERT_TRUE(WriteFileBytes(app_.spoolDir + "Orvel.Ini", ini));
    }
    void TearDown() override {
        // The file is removed again and the global path reset to empty, so tests after this
        // fixture see neither.
        std::remove(CRegistryBase::LocalFilePath().c_str());
        CRegistryBase::SetGlobalFilePathForTesting("");
    }

    // The table's result for one type with the given settings.
    DialCredentials For(int type, bool filled) {
        // The same settings serve every type. Filled mode sets the gateway password, the
        // [Connection] credentials and the dial override; empty mode clears all of them.
        CRegistry settings;
        settings.type = type;
        settings.username = "anna";
        settings.password = filled ? "gwpw" : "";
        settings.dun_username = filled ? "dunuser" : "";
        settings.dun_password = filled ? "dunpw" : "";
        // Only with the override set do types 1 to 8 dial phonenum ("5551234"). Type 0 takes the
        // [Connection] credentials but no dial string either way.
        settings.dialoveride = filled;
        settings.phonenum = "5551234";
        // Fresh CInit and defaults objects are made on each call, so the built-in credentials are
        // whatever the settings hold at that moment.
        CInit ini;
        CDialCredentialDefaults defaults;
        return CIPGlue::GetDialCredentials(settings, ini, defaults);
    }

    FakeAppServices app_;
    TempDir etc_;
};

// One type's expected triple in each mode of For: filled first, then empty.
struct Row {
    int type;
    DialCredentials filled; // [Connection] credentials, gateway password, dial override set
    DialCredentials empty;  // all of them empty, no override
};

TEST_F(DialTable, EveryConnectionType) {
    // Shared expectations for the [Connection]-only types, the overridden dial types and the types
    // that yield nothing when empty.
    const DialCredentials dun{"dunuser", "dunpw", ""};
    const DialCredentials dunDial{"dunuser", "dunpw", "5551234"};
    const DialCredentials none{"", "", ""};
    std::vector<Row> rows = {
        {0, dun, none},
        {1, dunDial, none},
        {2, dunDial, {"boxlamp", "boxlamp", ""}},
        {3, dunDial, {"quenfirt", "quenfirt", ""}},
        {4, dunDial, none},
        {5, dunDial, none},
        {6, dunDial, none},
        {7, dunDial, none},
        {8, dunDial, none},
        {9, {"anna@drifa.example", "gwpw", "5550009"}, {"anna@drifa.example", "3165tqk", "5550009"}},
        {10, {"plowf", "plowf", ""}, {"plowf", "plowf", ""}},
        {11, {"zvb", "zvb", "#777"}, {"zvb", "zvb", "#777"}},
    };
    for (int t = 12; t <= 23; ++t) {
        // A missing entry reads as the placeholder; an empty one stays empty.
        const std::string name = t == 17 ? kIniNotFound : "isp" + std::to_string(t);
        const std::string num = t == 17 ? kIniNotFound : t == 18 ? "" : "555" + std::to_string(t);
        // For example, type 14 gives "anna@isp14", "gwpw", "55514" when filled. Empty, it keeps
        // the user and the number but has no password, whereas type 9 falls back to a built-in
        // password.
        rows.push_back({t, {"anna@" + name, "gwpw", num}, {"anna@" + name, "", num}});
    }
    // Both 24 and -1 lie outside 0 to 23 and come out exactly as type 0 does.
    rows.push_back({24, dun, none}); // out of range: as type 0
    rows.push_back({-1, dun, none});
    // 12 listed rows, plus 12 from the loop, plus these 2, make 26. This guards against the loop
    // skipping or repeating a type.
    ASSERT_EQ(rows.size(), 26u);

    for (const Row& row : rows) {
        SCOPED_TRACE("type " + std::to_string(row.type));
        for (bool filled : {true, false}) {
            const DialCredentials want = filled ? row.filled : row.empty;
            const DialCredentials got = For(row.type, filled);
            EXPECT_EQ(got.user, want.user) << (filled ? "filled" : "empty");
            EXPECT_EQ(got.password, want.password) << (filled ? "filled" : "empty");
            EXPECT_EQ(got.dialString, want.dialString) << (filled ? "filled" : "empty");
        }
    }
}

TEST_F(DialTable, DrifaNumberDefaultsWhenEmpty) {
    ASSERT_TRUE(WriteFileBytes(app_.spoolDir + "Orvel.Ini", "[ISP]\nName9=drifa.example\nNum9=\n"));
    // An empty Num9 gives the fixed dial string "DRIFA" rather than an empty one.
    EXPECT_EQ(For(9, true).dialString, "DRIFA");
    // Missing altogether it is the placeholder, which is not empty.
    ASSERT_TRUE(WriteFileBytes(app_.spoolDir + "Orvel.Ini", "[ISP]\n"));
    // With no [ISP] entries at all, both the number and the user's domain part take kIniNotFound.
    EXPECT_EQ(For(9, true).dialString, kIniNotFound);
    EXPECT_EQ(For(9, true).user, std::string("anna@") + kIniNotFound);
}

TEST_F(DialTable, BuiltInCredentialsComeFromTheSettings) {
    {
        // The writer lives in its own block, so it is gone before For builds its own defaults
        // object from the settings.
        CDialCredentialDefaults stored;
        stored.ovWriteProfileString("Dial", "IridiumUser", "iu");
        stored.ovWriteProfileString("Dial", "IridiumPassword", "ip");
        stored.ovWriteProfileString("Dial", "InmarsatPassword", "mp");
        stored.ovWriteProfileString("Dial", "DrifaPassword", "dp");
        stored.ovWriteProfileString("Dial", "StratosPassword", "sp");
        stored.ovWriteProfileString("Dial", "VerizonUser", "vu");
    }
    EXPECT_EQ(For(2, false).user, "iu");
    EXPECT_EQ(For(2, false).password, "ip");
    // Only the Inmarsat password is stored, so type 3 keeps its built-in user and only the
    // password changes.
    EXPECT_EQ(For(3, false).user, "quenfirt");
    EXPECT_EQ(For(3, false).password, "mp");
    EXPECT_EQ(For(9, false).password, "dp");
    EXPECT_EQ(For(10, false).password, "sp");
    EXPECT_EQ(For(11, false).user, "vu");
    // Type 11 takes its user from the settings but keeps its built-in password, since no Verizon
    // password is stored.
    EXPECT_EQ(For(11, false).password, "zvb");
    // Credentials given in [Connection] still win.
    EXPECT_EQ(For(2, true).password, "dunpw");
}

// The edit finds the case-sensitive "ATDT" and replaces each occurrence of the digits that follow
// it. A blank after "ATDT" means there is nothing to replace, yet the result is still true.
TEST(EditPhoneNum, Table) {
    struct Case {
        std::string line, dial;
        bool result;
        std::string after;
    };
    const std::vector<Case> cases = {
        {"OK ATDT5551234 CONNECT", "999", true, "OK ATDT999 CONNECT"},
        {"connect \"chat -v '' 'ATDT5551234' CONNECT\"", "#777", true, "connect \"chat -v '' 'ATDT#777' CONNECT\""},
        {"connect 'chat \"ATDT12\" OK'", "34", true, "connect 'chat \"ATDT34\" OK'"},
        {"ATDT5551234", "1", true, "ATDT1"},
        {"ATDT123 then 123 again", "9", true, "ATDT9 then 9 again"},
        {"ATDT12 x", "1212", true, "ATDT1212 x"}, // the inserted text is not searched again
        {"ATDT 5551234", "999", true, "ATDT 5551234"}, // no number right after ATDT
        {"atdt5551234", "999", false, "atdt5551234"},  // case matters
        {"noauth", "999", false, "noauth"},
    };
    for (const Case& c : cases) {
        std::string line = c.line;
        // The line is edited in place, so the copy is checked both for the return value and for
        // its new text.
        EXPECT_EQ(CIPGlue::GTKEditPhoneNum(line, c.dial), c.result) << c.line;
        EXPECT_EQ(line, c.after) << c.line;
    }
}

TEST(DecodePppdError, Table) {
    EXPECT_EQ(CIPGlue::GTKDecodePPPDError(0),
              "Pppd has detached, or otherwise the connection was successfully established and terminated at "
              "the peer's request.");
    EXPECT_EQ(CIPGlue::GTKDecodePPPDError(5), "Pppd terminated because it was sent a SIGINT, SIGTERM or SIGHUP signal.");
    EXPECT_EQ(CIPGlue::GTKDecodePPPDError(16), "The link was terminated by the modem hanging up.");
    EXPECT_EQ(CIPGlue::GTKDecodePPPDError(19), "We failed to authenticate ourselves to the peer.");
    // Every status from 0 to 19 has a non-empty text.
    for (int s = 0; s < 20; ++s)
        EXPECT_FALSE(CIPGlue::GTKDecodePPPDError(s).empty()) << s;
    // Status 20 yields an empty string, unlike the statuses outside the table, which yield
    // "Unknown Error".
    EXPECT_EQ(CIPGlue::GTKDecodePPPDError(20), "");
    for (int s : {-1, 21, 127, 143, 255})
        EXPECT_EQ(CIPGlue::GTKDecodePPPDError(s), "Unknown Error") << s;
}

} // namespace
