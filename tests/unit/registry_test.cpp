// The per-user settings store and the settings keys: defaults and derived
// values, what each writer stores, byte-exact round trips, write-back that
// keeps other writers' keys, durable writes and file modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <sys/stat.h>

#include <wx/log.h>
#include <wx/thread.h>

#include "common/Init.h"
#include "common/Latin1.h"
#include "common/Provider.h"
#include "common/Registry.h"
#include "tests/support/TestSupport.h"

namespace {

// Collects the toolkit's log messages while it is installed.
class CaptureLog : public wxLog {
public:
    // The previous target is swapped out in the member initializer, so capture starts as soon as
    // the object exists. The destructor puts it back, which means a CaptureLog must be destroyed
    // before any target installed after it.
    CaptureLog() : old_(wxLog::SetActiveTarget(this)) {}
    ~CaptureLog() override { wxLog::SetActiveTarget(old_); }
    std::vector<std::string> errors;

protected:
    // Only error-level messages are kept. Every other level is dropped here and is not passed on
    // to the previous target.
    void DoLogTextAtLevel(wxLogLevel level, const wxString& msg) override {
        if (level == wxLOG_Error)
            errors.push_back(msg.ToStdString());
    }

private:
    // The target that was active before this one. It is restored on destruction and is never
    // deleted here.
    wxLog* old_;
};

// A member as the settings file holds it.
std::string Text(const std::string& v) {
    return v;
}
// Numbers are rendered with std::to_string, so an unsigned member prints without a sign. For
// example, 13 prints as "13", which matches the text stored in the file.
std::string Text(int v) {
    return std::to_string(v);
}
std::string Text(unsigned v) {
    return std::to_string(v);
}
// A switch prints as "1" or "0", so a bool member read from "1" compares equal to the stored text
// "1".
std::string Text(bool v) {
    return v ? "1" : "0";
}

// A fresh home (the per-user file), a global file that does not exist yet, and
// the application's spool with an ini file holding only what a test puts in.
class SettingsTest : public ::testing::Test {
protected:
    // HOME is redirected before any store is built, so the per-user file lands in a fresh
    // directory. The global file path points under etc_, where nothing exists yet. The ini file is
    // emptied, so no agent or domain setting reaches a test unless the test writes one.
    void SetUp() override {
        // The old HOME is saved so TearDown can put it back.
        oldHome_ = std::getenv("HOME");
        setenv("HOME", home_.path().c_str(), 1);
        CRegistryBase::SetGlobalFilePathForTesting(etc_ / "TLQ Orvel.conf");
        WriteIni("");
    }
    // Undoes SetUp in reverse order: first the global path override is cleared, then HOME is
    // restored.
    void TearDown() override {
        CRegistryBase::SetGlobalFilePathForTesting("");
        setenv("HOME", oldHome_.c_str(), 1);
    }

    std::string SettingsFile() const { return home_ / ".TLQ Orvel"; }
    std::string GlobalFile() const { return etc_ / "TLQ Orvel.conf"; }
    void WriteSettings(const std::string& text) { ASSERT_TRUE(WriteFileBytes(SettingsFile(), text)); }
    std::string Settings() const { return ReadFileBytes(SettingsFile()); }
    void WriteIni(const std::string& text) { ASSERT_TRUE(WriteFileBytes(app_.spoolDir + "Orvel.Ini", text)); }

    // Returns 0 when stat fails. Tests compare the inode before and after, because a file that was
    // replaced rather than left alone gets a new inode.
    static ino_t Inode(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
    }
    // Masks off the file-type bits and keeps only permissions, setuid, setgid and sticky. For
    // example, a regular file with st_mode 0100600 gives 0600. A missing file gives 0.
    static mode_t Mode(const std::string& path) {
        struct stat st;
        return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
    }

    // Settings in which nothing is derived any more.
    const std::string kSettled = "[Sat]\ndomain=sea.example\n[Gateway]\ngateway=gw.sea.example\n";

    // Per-user home directory; the settings file lives directly in it.
    TempDir home_;
    // Holds the global settings file and is also used as a place to move the home directory aside.
    TempDir etc_;
    // Supplies spoolDir, where the ini file sits, and records the messages the code shows, which
    // Messages() returns.
    FakeAppServices app_;

private:
    // Value of HOME before SetUp, restored in TearDown.
    std::string oldHome_;
};

// Labels are checked by index, so the index stored in a settings file keeps meaning the same
// label.
TEST(ConnectionTypes, TwentyFourLabelsInDialogOrder) {
    const std::vector<std::string> expected = {"Network Connection",
                                               "Globalstar",
                                               "Iridium",
                                               "INMARSAT",
                                               "Other Satellite",
                                               "HF Pactor",
                                               "ISDN",
                                               "Dialup",
                                               "Cell Phone Dialup",
                                               "HF Pactor Drifa",
                                               "StratosNet (Inmarsat, Iridium, MSAT)",
                                               "Verizon Packet Network (cell phone)",
                                               "Async Globalstar #1",
                                               "Async Globalstar #2",
                                               "Async Iridium #1",
                                               "Async Iridium #2",
                                               "Async MSAT USA #1",
                                               "Async MSAT USA #2",
                                               "Async Inmarsat #1",
                                               "Async Inmarsat #2",
                                               "Async Generic #1 (USA)",
                                               "Async Generic #2 (USA)",
                                               "Async MSAT CAN #1",
                                               "Async MSAT CAN #2"};
    // This guard is asserted first, so the loop below cannot index past the 24 expected labels.
    ASSERT_EQ(kConnectionTypeCount, 24);
    for (int t = 0; t < kConnectionTypeCount; ++t)
        EXPECT_EQ(ConnectionTypeLabel(t), expected[t]) << t;
    // Indexes on either side of the range, 24 and -1, fall back to the first label instead of
    // failing.
    EXPECT_STREQ(ConnectionTypeLabel(24), "Network Connection");
    EXPECT_STREQ(ConnectionTypeLabel(-1), "Network Connection");
}

// With no settings file and an empty ini, every member takes its default. Only the values derived
// from other settings get written.
TEST_F(SettingsTest, EmptyFilesGiveEveryDefaultAndStoreTheDerivedOnes) {
    // The derived gateway host is the default label, a dot, and the mail domain. For example,
    // label "gw" and domain "x.example" would give "gw.x.example".
    const std::string gatewayHost = std::string(kDefaultGatewayHostLabel) + "." + kProviderMailDomain;
    {
        CRegistry r;
        using Check = std::pair<const char*, std::function<bool()>>;
        // Each check is paired with its key name, so a failing check names the key.
        const std::vector<Check> checks = {
            {"Connection username", [&] { return r.dun_username.empty(); }},
            {"Connection password", [&] { return r.dun_password.empty(); }},
            {"connection", [&] { return r.connection == "Network Connection"; }},
            {"type", [&] { return r.type == 0; }},
            {"attempts", [&] { return r.attempts == 1u; }},
            {"secs", [&] { return r.secs == 30u; }},
            {"useifopen", [&] { return !r.useifopen; }},
            {"leaveopen", [&] { return !r.leaveopen; }},
            {"dialoveride", [&] { return !r.dialoveride; }},
            {"phonenum", [&] { return r.phonenum == "#777"; }},
            {"comtimeout", [&] { return r.comtimeout == 10; }},
            {"mailapp", [&] { return r.mailapp.empty(); }},
            {"concurrency", [&] { return !r.concurrency; }},
            {"poplog", [&] { return !r.poplog; }},
            {"smtplog", [&] { return !r.smtplog; }},
            {"runapptype", [&] { return r.runapptype == 0u; }},
            {"toolbarmailapp", [&] { return r.toolbarmailapp == 1u; }},
            {"hidewhendone", [&] { return !r.hidewhendone; }},
            {"pop3port", [&] { return r.pop3port == 1100u; }},
            {"smtpport", [&] { return r.smtpport == 2500u; }},
            {"transwrite", [&] { return !r.transwrite; }},
            {"transread", [&] { return !r.transread; }},
            {"transsilent", [&] { return !r.transsilent; }},
            {"blockrestart", [&] { return r.blockrestart; }},
            {"autorestart", [&] { return r.autorestart; }},
            {"readpipe", [&] { return r.readpipe == 1u; }},
            {"writepipe", [&] { return r.writepipe == 1u; }},
            {"MailRelayAddr", [&] { return r.MailRelayAddr == "0.0.0.0"; }},
            {"relayflag", [&] { return !r.relayflag; }},
            {"domain", [&] { return r.domain == kProviderMailDomain; }},
            {"realname", [&] { return r.realname.empty(); }},
            {"username", [&] { return r.username.empty(); }},
            {"password", [&] { return r.password.empty(); }},
            {"gateway", [&] { return r.gateway == gatewayHost; }},
            {"xport", [&] { return r.xport == 23u; }},
            {"connection_timeout", [&] { return r.connection_timeout == 60u; }},
            {"xfer_timeout", [&] { return r.xfer_timeout == 60u; }},
            {"outcutoffsize", [&] { return r.outcutoffsize == "250"; }},
            {"cutoffsize", [&] { return r.cutoffsize == "50"; }},
            {"smssattype", [&] { return r.smssattype == 0u; }},
            {"smssatnum", [&] { return r.smssatnum.empty(); }},
            {"lat", [&] { return r.lat == 0; }},
            {"lon", [&] { return r.lon == 0; }},
            {"tau", [&] { return r.tau == 1; }},
            {"units", [&] { return r.units == "e"; }},
            {"width", [&] { return r.width == "30"; }},
            {"readme", [&] { return r.readme.empty(); }},
            {"toolbarnimboapp", [&] { return r.toolbarnimboapp == 0u; }},
            {"nimbointerface", [&] { return !r.nimbointerface; }},
            {"LogVsp", [&] { return !r.LogVsp; }},
            {"EnableTracking", [&] { return !r.EnableTracking; }},
            {"StampOutGoingMail", [&] { return !r.StampOutGoingMail; }},
            {"AutomaticUpdates", [&] { return !r.AutomaticUpdates; }},
            {"UpdateInterval", [&] { return r.UpdateInterval == 60u; }},
            {"FleetName", [&] { return r.FleetName.empty(); }},
            {"FleetPassword", [&] { return r.FleetPassword.empty(); }},
            {"RunTrack", [&] { return r.RunTrack == 1; }},
            {"TrackAppPath", [&] { return r.TrackAppPath.empty(); }},
            {"StaleCutOff", [&] { return r.StaleCutOff == 3600u; }},
            {"Agent", [&] { return r.Agent == "TLQ"; }},
            {"AppName", [&] { return r.AppName == "Orvel"; }},
            {"CompanyName", [&] { return r.CompanyName == kProviderCompanyName; }},
            {"Domain", [&] { return r.Domain == kProviderMailDomain; }},
        };
        for (const auto& [name, ok] : checks)
            EXPECT_TRUE(ok()) << name;
        // The object writes nothing while it lives; its changes reach the disk only at
        // destruction.
        EXPECT_FALSE(FileExists(SettingsFile())) << "derived values reach the file at destruction";
    }
    // Only what was derived: a default stored for a key the file does not
    // give would be read by the next start as the user's (an empty
    // password among them).
    EXPECT_EQ(Settings(),
              "[Sat]\ndomain=" + std::string(kProviderMailDomain) + "\n[Gateway]\ngateway=" + gatewayHost + "\n");
    // A newly created settings file is readable and writable by its owner only.
    EXPECT_EQ(Mode(SettingsFile()), 0600u);

    // The next object reads them and stores nothing.
    const ino_t before = Inode(SettingsFile());
    {
        // This object finds the derived keys already stored. It has nothing to add, so it must not
        // rewrite the file.
        CRegistry again;
        EXPECT_EQ(again.gateway, gatewayHost);
    }
    // Same inode means the file was neither replaced nor recreated.
    EXPECT_EQ(Inode(SettingsFile()), before);
}

// The domain comes from the first of several sources that gives one, and the gateway host is
// derived from that domain unless a gateway is already stored. Each case lists what the settings
// and ini files hold and what must come out.
TEST_F(SettingsTest, DomainAndGatewayDerivation) {
    struct Case {
        const char* name;
        std::string settings;
        std::string ini;
        std::string domain;
        std::string gateway;
        std::string appName;
        // False when the settings already store a gateway, so nothing is derived for it.
        bool gatewayWritten;
    };
    const std::string dflt = kProviderMailDomain;
    const std::string label = std::string(kDefaultGatewayHostLabel) + ".";
    // Trace of the third case: the ini's [Agent] sets Agent. That makes the ini's agent section
    // the one used, so AppName comes from the ini as "Edition", and the settings file's [Agent]
    // Domain and AppName are ignored. The ini's Domain is empty, so the domain falls back to
    // Domain0, "ini.example". In the fourth case the ini agent gives no AppName, so AppName is
    // empty.
    const std::vector<Case> cases = {
        {"agent Domain empty, ini without Domain0: the ini default", "[Agent]\nDomain=\n", "", dflt,
         label + dflt, "Orvel", true},
        {"agent Domain empty, ini Domain0 set", "[Agent]\nDomain=\n", "[All]\nDomain0=ini.example\n",
         "ini.example", label + "ini.example", "Orvel", true},
        {"ini agent set with empty Domain: the ini's Domain0; settings [Agent] unread",
         "[Agent]\nAppName=Other\nDomain=settings.example\n",
         "[All]\nDomain0=ini.example\n[Agent]\nAgent=XY\nAppName=Edition\nDomain=\n", "ini.example",
         label + "ini.example", "Edition", true},
        {"ini agent Domain", "", "[Agent]\nAgent=XY\nDomain=agent.example\n", "agent.example",
         label + "agent.example", "", true},
        {"settings agent Domain", "[Agent]\nDomain=own.example\nAppName=Mine\n", "", "own.example",
         label + "own.example", "Mine", true},
        {"stored domain", "[Sat]\ndomain=sea.example\n", "", "sea.example", label + "sea.example", "Orvel",
         true},
        {"only a gateway stored", "[Gateway]\ngateway=gw.host\n", "", dflt, "gw.host", "Orvel", false},
    };
    // Both files are rewritten for every case, so nothing carries over from the previous case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteSettings(c.settings);
        WriteIni(c.ini);
        {
            CRegistry r;
            EXPECT_EQ(r.domain, c.domain);
            EXPECT_EQ(r.gateway, c.gateway);
            EXPECT_EQ(r.AppName, c.appName);
        }
        // The derived keys are added, and nothing else.
        const bool domainDerived = c.settings.find("[Sat]") == std::string::npos;
        // The expected file is the original bytes with the derived sections appended. Write-back
        // therefore keeps existing text byte for byte and adds new sections at the end.
        EXPECT_EQ(Settings(), c.settings + (domainDerived ? "[Sat]\ndomain=" + c.domain + "\n" : "") +
                                  (c.gatewayWritten ? "[Gateway]\ngateway=" + c.gateway + "\n" : ""));
    }
}

// What damage took is told by key, and only for the file it damaged: a key
// the user's file lost is not given, and what the start derives does not
// stand in for it in that file; damage to the global file beneath takes
// nothing from what the user's own file gives.
TEST_F(SettingsTest, WhatDamageTookIsToldByKeyAndByFile) {
    // The length argument keeps the NUL. A std::string built from "\0" alone would be empty.
    const std::string nul("\0", 1);
    // A line of sixteen NULs has no readable character left.
    const std::string nuls(16, '\0');
    struct Case {
        const char* what;
        std::string settings;
        std::string global;
        bool passwordLost;      // in the user's file
        bool passwordLostBelow; // in either file
        bool gatewayStored;     // the start stores the derived gateway host
    };
    // In the case of a damaged header of another name, "[Mai" NUL "l]" still reads as a header,
    // just not of [Gateway]. The password below it therefore belongs to another section, so it is
    // not reported lost from [Gateway], and the derived gateway is stored. In the last case only
    // the global file is damaged, so the password is lost in either file but not in the user's
    // file.
    const std::vector<Case> cases = {
        {"sound", "[Gateway]\nusername=anna\npassword=secret1\n", "", false, false, true},
        {"the password's line lost its \"=\"", "[Gateway]\nusername=anna\npassword secret1\n", "", true, true, true},
        // A line with nothing readable left may have been a header: what
        // follows it up to the next header is lost, from whatever section.
        {"keys under an unnamed damaged header",
         "[Gateway]\nusername=anna\n" + nuls + "\npassword=secret1\ngateway=gw.own.example\n", "", true, true, false},
        {"keys under a damaged header of another name",
         "[Gateway]\nusername=anna\n[Mai" + nul + "l]\npassword=secret1\ngateway=gw.own.example\n", "", false, false,
         true},
        {"keys before any header", "password=secret1\ngateway=gw.own.example\n[Gateway]\nusername=anna\n", "", true,
         true, false},
        {"a line that begins with a byte-order mark", "[Gateway]\nusername=anna\n\xEF\xBB\xBFpassword=secret1\n", "",
         true, true, true},
        {"the global file's password line damaged", "[Gateway]\nusername=anna\npassword=secret1\n",
         "[Gateway]\npassword=ad" + nul + "min\ngateway gw.admin.example\n", false, true, false},
    };
    // The global file is removed and rewritten per case, so one case's damaged global file cannot
    // colour the next case.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteSettings(c.settings);
        std::filesystem::remove(GlobalFile());
        if (!c.global.empty()) {
            ASSERT_TRUE(WriteFileBytes(GlobalFile(), c.global));
        }
        {
            CRegistry r;
            EXPECT_EQ(r.LostToDamage("Gateway", "password"), c.passwordLost);
            EXPECT_EQ(r.LostToDamageInEither("Gateway", "password"), c.passwordLostBelow);
            // The main identity carries the same flag as the per-key query for the user's
            // [Gateway] password.
            EXPECT_EQ(r.GetMainIdentity().lostToDamage, c.passwordLost);
            // The username line is sound in every case, so it is never reported lost.
            EXPECT_FALSE(r.LostToDamage("Gateway", "username"));
        }
        const std::string file = Settings();
        // A stored gateway that starts with the default label can only have come from derivation,
        // since every case that gives a gateway gives another host.
        EXPECT_EQ(file.find("gateway=" + std::string(kDefaultGatewayHostLabel) + ".") != std::string::npos,
                  c.gatewayStored)
            << file;
        // A default never stands in a file for a key the user gave.
        EXPECT_EQ(file.find("password=\n"), std::string::npos) << file;
    }
}

// Each writer stores every key of its own group, in a fixed order. No writer stores another
// writer's keys.
TEST_F(SettingsTest, EachWriterStoresExactlyItsKeys) {
    // [Sat] domain and [Gateway] gateway are stored already, so the writer is
    // the only source of change; keys already in the file keep their place.
    const std::string sat = "[Sat]\ndomain=sea.example\n";
    const std::string gw = "[Gateway]\ngateway=gw.sea.example\n";
    struct Case {
        const char* name;
        // A pointer to member function, so one table drives every writer through the same loop.
        void (CRegistry::*writer)();
        std::string file;
    };
    // In the WriteGatewayInfo case, the gateway key already in the file keeps its first place and
    // the writer's other keys follow it. WriteSatInfo also stores four keys under [Mail], which
    // the [Mail] section appended after [Gateway] shows.
    const std::vector<Case> cases = {
        {"WriteGatewayInfo", &CRegistry::WriteGatewayInfo,
         sat + "[Gateway]\ngateway=gw.sea.example\nrealname=\nusername=\npassword=\nxport=23\n"
               "connection_timeout=60\nxfer_timeout=60\n"},
        {"WriteDUNInfo", &CRegistry::WriteDUNInfo,
         sat + gw +
             "[Connection]\nusername=\npassword=\nconnection=Network Connection\ntype=0\nattempts=1\n"
             "secs=30\nuseifopen=0\nleaveopen=0\ndialoveride=0\nphonenum=#777\ncomtimeout=10\n"},
        {"WriteMailInfo", &CRegistry::WriteMailInfo,
         sat + gw +
             "[Mail]\nmailapp=\nconcurrency=0\npoplog=0\nsmtplog=0\nrunapptype=0\ntoolbarmailapp=1\n"
             "hidewhendone=0\npop3port=1100\nsmtpport=2500\ntranswrite=0\ntransread=0\ntranssilent=0\n"},
        {"WriteSatInfo", &CRegistry::WriteSatInfo,
         "[Sat]\ndomain=sea.example\nMailRelayAddr=0.0.0.0\nrelayflag=0\n" + gw +
             "[Mail]\nblockrestart=1\nautorestart=1\nreadpipe=1\nwritepipe=1\n"},
        {"WriteFiltInfo", &CRegistry::WriteFiltInfo,
         sat + gw + "[MailFilter]\noutcutoffsize=250\ncutoffsize=50\nsmssattype=0\nsmssatnum=\n"},
        {"WriteMISCInfo", &CRegistry::WriteMISCInfo,
         sat + gw +
             "[Misc]\nlat=0\nlon=0\ntau=1\nunits=e\nwidth=30\nreadme=\ntoolbarnimboapp=0\n"
             "nimbointerface=0\n"},
        {"WriteTrackingInfo", &CRegistry::WriteTrackingInfo,
         sat + gw +
             "[Tracking]\nEnableTracking=0\nStampOutGoingMail=0\nAutomaticUpdates=0\nUpdateInterval=60\n"
             "FleetName=\nFleetPassword=\nRunTrack=1\nTrackAppPath=\nStaleCutOff=3600\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The file is reset before each writer, so every expected text starts from the same two
        // sections.
        WriteSettings(sat + gw);
        {
            // The writer's changes reach the file when r is destroyed at the closing brace.
            CRegistry r;
            (r.*c.writer)();
        }
        EXPECT_EQ(Settings(), c.file);
    }
}

// Every key with a value of its own: each reaches its own member, and the
// writers store each member back under its own key, so a file in which
// every key is stored already comes out of all writers unchanged. The
// switches are tried both ways round.
TEST_F(SettingsTest, EveryKeyHasItsOwnMember) {
    // One key of the file: its section, the text stored for it, and how to read its member back as
    // text.
    struct Entry {
        const char* section;
        const char* key;
        std::string stored;
        std::function<std::string(const CRegistry&)> member;
    };
    // Apart from the switches, each stored value differs from every other, so a member read from
    // the wrong key gives a mismatch. Switches only have 0 and 1, which the second round covers.
    std::vector<Entry> entries = {
        {"Connection", "username", "dun-user", [](const CRegistry& r) { return Text(r.dun_username); }},
        {"Connection", "password", "dun-pw", [](const CRegistry& r) { return Text(r.dun_password); }},
        {"Connection", "connection", "peer1", [](const CRegistry& r) { return Text(r.connection); }},
        {"Connection", "type", "5", [](const CRegistry& r) { return Text(r.type); }},
        {"Connection", "attempts", "6", [](const CRegistry& r) { return Text(r.attempts); }},
        {"Connection", "secs", "7", [](const CRegistry& r) { return Text(r.secs); }},
        {"Connection", "useifopen", "1", [](const CRegistry& r) { return Text(r.useifopen); }},
        {"Connection", "leaveopen", "0", [](const CRegistry& r) { return Text(r.leaveopen); }},
        {"Connection", "dialoveride", "1", [](const CRegistry& r) { return Text(r.dialoveride); }},
        {"Connection", "phonenum", "#555", [](const CRegistry& r) { return Text(r.phonenum); }},
        {"Connection", "comtimeout", "8", [](const CRegistry& r) { return Text(r.comtimeout); }},
        {"Mail", "mailapp", "/bin/client", [](const CRegistry& r) { return Text(r.mailapp); }},
        {"Mail", "concurrency", "1", [](const CRegistry& r) { return Text(r.concurrency); }},
        {"Mail", "poplog", "0", [](const CRegistry& r) { return Text(r.poplog); }},
        {"Mail", "smtplog", "1", [](const CRegistry& r) { return Text(r.smtplog); }},
        {"Mail", "runapptype", "9", [](const CRegistry& r) { return Text(r.runapptype); }},
        {"Mail", "toolbarmailapp", "10", [](const CRegistry& r) { return Text(r.toolbarmailapp); }},
        {"Mail", "hidewhendone", "0", [](const CRegistry& r) { return Text(r.hidewhendone); }},
        {"Mail", "pop3port", "11", [](const CRegistry& r) { return Text(r.pop3port); }},
        {"Mail", "smtpport", "12", [](const CRegistry& r) { return Text(r.smtpport); }},
        {"Mail", "transwrite", "1", [](const CRegistry& r) { return Text(r.transwrite); }},
        {"Mail", "transread", "0", [](const CRegistry& r) { return Text(r.transread); }},
        {"Mail", "transsilent", "1", [](const CRegistry& r) { return Text(r.transsilent); }},
        {"Mail", "blockrestart", "0", [](const CRegistry& r) { return Text(r.blockrestart); }},
        {"Mail", "autorestart", "1", [](const CRegistry& r) { return Text(r.autorestart); }},
        {"Mail", "readpipe", "13", [](const CRegistry& r) { return Text(r.readpipe); }},
        {"Mail", "writepipe", "14", [](const CRegistry& r) { return Text(r.writepipe); }},
        {"Sat", "MailRelayAddr", "10.0.0.1", [](const CRegistry& r) { return Text(r.MailRelayAddr); }},
        {"Sat", "domain", "sea.example", [](const CRegistry& r) { return Text(r.domain); }},
        {"Sat", "relayflag", "1", [](const CRegistry& r) { return Text(r.relayflag); }},
        {"Gateway", "realname", "Real Name", [](const CRegistry& r) { return Text(r.realname); }},
        {"Gateway", "username", "anna", [](const CRegistry& r) { return Text(r.username); }},
        {"Gateway", "password", "gw-pw", [](const CRegistry& r) { return Text(r.password); }},
        {"Gateway", "gateway", "gw.sea.example", [](const CRegistry& r) { return Text(r.gateway); }},
        {"Gateway", "xport", "15", [](const CRegistry& r) { return Text(r.xport); }},
        {"Gateway", "connection_timeout", "16",
         [](const CRegistry& r) { return Text(r.connection_timeout); }},
        {"Gateway", "xfer_timeout", "17", [](const CRegistry& r) { return Text(r.xfer_timeout); }},
        {"MailFilter", "outcutoffsize", "18", [](const CRegistry& r) { return Text(r.outcutoffsize); }},
        {"MailFilter", "cutoffsize", "19", [](const CRegistry& r) { return Text(r.cutoffsize); }},
        {"MailFilter", "smssattype", "20", [](const CRegistry& r) { return Text(r.smssattype); }},
        {"MailFilter", "smssatnum", "+21", [](const CRegistry& r) { return Text(r.smssatnum); }},
        {"Misc", "lat", "22", [](const CRegistry& r) { return Text(r.lat); }},
        {"Misc", "lon", "-23", [](const CRegistry& r) { return Text(r.lon); }},
        {"Misc", "tau", "24", [](const CRegistry& r) { return Text(r.tau); }},
        {"Misc", "units", "m", [](const CRegistry& r) { return Text(r.units); }},
        {"Misc", "width", "25", [](const CRegistry& r) { return Text(r.width); }},
        {"Misc", "readme", "read.me", [](const CRegistry& r) { return Text(r.readme); }},
        {"Misc", "toolbarnimboapp", "26", [](const CRegistry& r) { return Text(r.toolbarnimboapp); }},
        {"Misc", "nimbointerface", "1", [](const CRegistry& r) { return Text(r.nimbointerface); }},
        {"GPSRepeater", "LogVsp", "1", [](const CRegistry& r) { return Text(r.LogVsp); }},
        {"Tracking", "EnableTracking", "1", [](const CRegistry& r) { return Text(r.EnableTracking); }},
        {"Tracking", "StampOutGoingMail", "0", [](const CRegistry& r) { return Text(r.StampOutGoingMail); }},
        {"Tracking", "AutomaticUpdates", "1", [](const CRegistry& r) { return Text(r.AutomaticUpdates); }},
        {"Tracking", "UpdateInterval", "27", [](const CRegistry& r) { return Text(r.UpdateInterval); }},
        {"Tracking", "FleetName", "fleet", [](const CRegistry& r) { return Text(r.FleetName); }},
        {"Tracking", "FleetPassword", "fleet-pw", [](const CRegistry& r) { return Text(r.FleetPassword); }},
        {"Tracking", "RunTrack", "28", [](const CRegistry& r) { return Text(r.RunTrack); }},
        {"Tracking", "TrackAppPath", "/bin/track", [](const CRegistry& r) { return Text(r.TrackAppPath); }},
        {"Tracking", "StaleCutOff", "29", [](const CRegistry& r) { return Text(r.StaleCutOff); }},
        {"Agent", "Agent", "AG", [](const CRegistry& r) { return Text(r.Agent); }},
        {"Agent", "AppName", "Edition", [](const CRegistry& r) { return Text(r.AppName); }},
        {"Agent", "CompanyName", "Company", [](const CRegistry& r) { return Text(r.CompanyName); }},
        {"Agent", "Domain", "agent.example", [](const CRegistry& r) { return Text(r.Domain); }},
    };
    // Round 1 flips every value that is exactly "0" or "1". The flip happens in place through a
    // non-const reference, so the comparison at 462 uses the flipped values. For example,
    // useifopen goes from "1" to "0". Numbers such as RunTrack's "28" are left alone.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::string file, section;
        for (Entry& e : entries) {
            if (round == 1 && (e.stored == "0" || e.stored == "1"))
                e.stored = e.stored == "0" ? "1" : "0";
            // Entries are grouped by section, so a header is written only where the section
            // changes and each section appears once.
            if (section != e.section)
                file += std::string("[") + e.section + "]\n";
            section = e.section;
            file += std::string(e.key) + "=" + e.stored + "\n";
        }
        WriteSettings(file);
        {
            CRegistry r;
            for (const Entry& e : entries)
                EXPECT_EQ(e.member(r), e.stored) << e.section << "/" << e.key;
            // Every writer is called. For the file to come back byte for byte, each writer must
            // restore each key's text in the place it already had.
            r.WriteGatewayInfo();
            r.WriteDUNInfo();
            r.WriteMailInfo();
            r.WriteSatInfo();
            r.WriteFiltInfo();
            r.WriteMISCInfo();
            r.WriteTrackingInfo();
        }
        EXPECT_EQ(Settings(), file);
    }
}

TEST_F(SettingsTest, MembersAreStoredInTheirEncodings) {
    WriteSettings(kSettled);
    {
        CRegistry r;
        r.dun_username = "dial\xe9user";
        r.type = -3;
        r.attempts = 3000000000u;
        r.leaveopen = true;
        r.WriteDUNInfo();
    }
    const std::string file = Settings();
    EXPECT_NE(file.find("username=dial\xe9user\n"), std::string::npos);
    EXPECT_NE(file.find("type=-3\n"), std::string::npos);
    EXPECT_NE(file.find("attempts=-1294967296\n"), std::string::npos);
    EXPECT_NE(file.find("leaveopen=1\n"), std::string::npos);
    // A new object reads the file written when the previous one was destroyed.
    CRegistry back;
    EXPECT_EQ(back.dun_username, "dial\xe9user");
    EXPECT_EQ(back.type, -3);
    EXPECT_EQ(back.attempts, 3000000000u);
    EXPECT_TRUE(back.leaveopen);
}

// A value that does not read wholly as a number gives the caller's default. The type of the
// default chooses the overload: int, bool or unsigned.
TEST_F(SettingsTest, StoredNumbersAreReadStrictly) {
    struct Case {
        const char* stored;
        // Default passed for the int read; it is returned whenever the text is not a number.
        int asInt;           // default 7
        bool asBool;         // default false
        unsigned asUnsigned; // default 9
    };
    // Worked cases: " 42 " reads as 42 because surrounding blanks are allowed, but "42x" falls
    // back. "-1" read as unsigned wraps to 4294967295, and "4294967295" read as int gives -1.
    // "99999999999" does not fit 32 bits, so every read gives its default. "2" is nonzero, so it
    // reads as true.
    const std::vector<Case> cases = {
        {"2", 2, true, 2u},
        {" 42 ", 42, true, 42u},
        {"42x", 7, false, 9u},
        {"", 7, false, 9u},
        {"x", 7, false, 9u},
        {"0", 0, false, 0u},
        {"-1", -1, true, 4294967295u},
        {"4294967295", -1, true, 4294967295u},
        {"99999999999", 7, false, 9u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        WriteSettings(std::string("[T]\nv=") + c.stored + "\n");
        // Uses the bare store, with no derived members, so only key [T] v is involved.
        CRegistryBase s;
        EXPECT_EQ(s.ovGetProfileInt("T", "v", 7), c.asInt);
        // Passing false selects the bool overload, so the result compares against asBool.
        EXPECT_EQ(s.ovGetProfileInt("T", "v", false), c.asBool);
        EXPECT_EQ(s.ovGetProfileInt("T", "v", 9u), c.asUnsigned);
        EXPECT_EQ(s.ovGetProfileInt("T", "missing", 7), 7);
        // A missing key returns the bool default as given, true as well as false.
        EXPECT_TRUE(s.ovGetProfileInt("T", "missing", true));
    }
}

// Each value holds something a config format might expand, unescape or trim: dollar signs, percent
// signs, backslashes, a newline, outer blanks, quotes, comment characters, high bytes, and the
// empty string.
TEST_F(SettingsTest, StringValuesRoundTripByteForByte) {
    const std::vector<std::string> values = {
        "pa$HOME",          "a\\$b",        "${HOME}",     "$(HOME)",    "50%",       "\\%x%",
        "C:\\mail\\box",    "line1\nline2", "  padded  ",  "\"quoted\"", "tab\there", "semi;colon#hash",
        "\xe9\xff\x80\x01", "key=value",    std::string(), "trailing\\",
    };
    // If "$ORVEL_UNSET_CHECK" were expanded on read or write, it would come back as "expanded"
    // instead of its literal text.
    setenv("ORVEL_UNSET_CHECK", "expanded", 1);
    {
        CRegistryBase s;
        for (size_t i = 0; i < values.size(); ++i)
            ASSERT_TRUE(s.ovWriteProfileString("Values", "v" + std::to_string(i), values[i]));
        ASSERT_TRUE(s.ovWriteProfileString("Values", "env", "$ORVEL_UNSET_CHECK"));
    }
    // A second object reads from disk, because the first wrote its changes back when it was
    // destroyed.
    CRegistryBase s;
    for (size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(s.ovGetProfileString("Values", "v" + std::to_string(i), "default"), values[i]) << i;
    EXPECT_EQ(s.ovGetProfileString("Values", "env"), "$ORVEL_UNSET_CHECK");
    EXPECT_EQ(s.ovGetProfileString("Values", "missing", "dflt"), "dflt");
    // With no default given, a missing key reads as empty.
    EXPECT_EQ(s.ovGetProfileString("Values", "missing"), "");
}

// The same literal-dollar rule holds through CRegistry's members and writer, with a high byte
// added.
TEST_F(SettingsTest, GatewayPasswordWithDollarSurvivesCRegistry) {
    WriteSettings(kSettled);
    {
        CRegistry r;
        // Not a valid UTF-8 sequence, so the bytes must be kept as they are rather than
        // re-encoded.
        r.password = "pa$HOME\xfc";
        r.WriteGatewayInfo();
    }
    CRegistry r;
    EXPECT_EQ(r.password, "pa$HOME\xfc");
}

// Reads see the user's value where both files give one, and the global value where only the global
// file does.
TEST_F(SettingsTest, GlobalFileLiesBeneathThePerUserFile) {
    ASSERT_TRUE(WriteFileBytes(GlobalFile(), "[G]\nonlyGlobal=g\nboth=global\n"));
    WriteSettings("[G]\nboth=user\n");
    {
        CRegistryBase s;
        EXPECT_EQ(s.ovGetProfileString("G", "onlyGlobal"), "g");
        EXPECT_EQ(s.ovGetProfileString("G", "both"), "user");
        // A key found only in the global file is written to the user's file; the global file is
        // never written.
        s.ovWriteProfileString("G", "onlyGlobal", "mine");
    }
    EXPECT_EQ(ReadFileBytes(GlobalFile()), "[G]\nonlyGlobal=g\nboth=global\n");
    // The new key is appended to the user's existing section.
    EXPECT_EQ(Settings(), "[G]\nboth=user\nonlyGlobal=mine\n");
}

// Reading alone never creates the settings file. Writing creates it with owner-only permissions
// whatever the umask.
TEST_F(SettingsTest, ReaderLeavesFilesAloneAndWriterCreatesAPrivateFile) {
    {
        CRegistryBase s;
        EXPECT_EQ(s.ovGetProfileInt("A", "b", 5), 5);
    }
    EXPECT_FALSE(FileExists(SettingsFile()));

    // With a umask of 0, the 0600 mode checked below must come from the code's own choice and not
    // from the process mask.
    const mode_t oldMask = ::umask(0);
    {
        CRegistryBase s;
        s.ovWriteProfileInt("A", "b", 6);
    }
    ::umask(oldMask);
    EXPECT_EQ(Settings(), "[A]\nb=6\n");
    EXPECT_EQ(Mode(SettingsFile()), 0600u);

    // A second object that only reads must leave the same file in place.
    const ino_t before = Inode(SettingsFile());
    {
        CRegistryBase s;
        EXPECT_EQ(s.ovGetProfileInt("A", "b", 5), 6);
    }
    EXPECT_EQ(Inode(SettingsFile()), before);
    EXPECT_EQ(ListDir(home_.path()), std::vector<std::string>{".TLQ Orvel"}) << "no temporary left behind";
}

// Create reloads the members from this object's in-memory copy of the settings. It does not reread
// the file.
TEST_F(SettingsTest, CreateReloadsFromTheObjectsOwnCopy) {
    WriteSettings(kSettled + "[Connection]\nleaveopen=0\n");
    CRegistry r;
    // An unsaved change to a member, which Create is expected to discard.
    r.leaveopen = true; // no writer called
    {
        CRegistry other;
        other.comtimeout = 99;
        // Reaches the file when other is destroyed, before r.Create runs.
        other.WriteDUNInfo();
    }
    // leaveopen returns to the stored false, and comtimeout stays 10 despite the 99 now on disk.
    r.Create();
    EXPECT_FALSE(r.leaveopen);
    EXPECT_EQ(r.comtimeout, 10) << "another object's later store is not seen";

    r.xport = 2323;
    r.WriteGatewayInfo();
    // WriteGatewayInfo updated r's own copy, so Create reads back 2323.
    r.Create();
    EXPECT_EQ(r.xport, 2323u) << "the object's own stores are";
}

TEST_F(SettingsTest, LongLivedWriterKeepsWhatOthersStoredMeanwhile) {
    // kSettled ends in [Gateway], so "password=old" belongs to that section. [xack] holds an
    // unrelated key for the session to store.
    WriteSettings(kSettled + "password=old\n[xack]\nsum=1\n");
    {
        // Built before dialog, so it holds the old file contents throughout.
        CRegistry session; // lives for a whole mail session
        {
            CRegistry dialog;
            dialog.password = "new";
            dialog.relayflag = true;
            dialog.WriteGatewayInfo();
            // Dialog is destroyed at the closing brace, so its password and relayflag are on disk
            // before the session writes.
            dialog.WriteSatInfo();
        }
        // When the session is destroyed, its write-back must merge this one key into the current
        // file rather than writing its stale copy over the dialog's keys. 4000000000 also checks
        // an unsigned value above INT_MAX.
        session.ovWriteProfileInt("xack", "sum", 4000000000u);
        // The session does not reload, so its member still holds what it read at construction.
        EXPECT_EQ(session.password, "old");
    }
    CRegistry after;
    EXPECT_EQ(after.password, "new");
    EXPECT_TRUE(after.relayflag);
    EXPECT_EQ(after.ovGetProfileInt("xack", "sum", 0u), 4000000000u);

    // Two writers of one key: the later one wins.
    {
        // Constructed first, so destroyed last. Its write-back therefore lands after b's.
        CRegistryBase a;
        CRegistryBase b;
        a.ovWriteProfileString("K", "v", "first");
        b.ovWriteProfileString("K", "v", "second");
        // a is destroyed after b.
    }
    CRegistryBase last;
    // "Later" means the later write-back, not the later call: a's value is written last, so
    // "first" wins.
    EXPECT_EQ(last.ovGetProfileString("K", "v"), "first");
}

// The toolkit's shared record of its threads is made by the first thread
// that starts, behind a check the thread sanitizer cannot see into (the
// toolkit is not built for it). One thread runs to its end before the workers
// start, as the program's own threads are started one after another.
void ToolkitThreadStateMadeHere() {
    class Empty : public wxThread {
    public:
        Empty() : wxThread(wxTHREAD_JOINABLE) {}
        ExitCode Entry() override { return nullptr; }
    } first;
    // ASSERT in a void helper only returns from the helper; the test goes on.
    ASSERT_EQ(first.Run(), wxTHREAD_NO_ERROR);
    first.Wait();
}

// A worker as the engine runs them: each round builds its own store.
class KeyWriter : public wxThread {
public:
    KeyWriter(int id, int rounds) : wxThread(wxTHREAD_JOINABLE), id_(id), rounds_(rounds) {}

protected:
    ExitCode Entry() override {
        for (int i = 0; i < rounds_; ++i) {
            CRegistryBase s;
            // Round i writes i, so the last write-back from thread t leaves rounds − 1.
            s.ovWriteProfileInt("T", "k" + std::to_string(id_), i);
        }
        return nullptr;
    }

private:
    int id_;
    int rounds_;
};

TEST_F(SettingsTest, ThreadsWritingDifferentKeysLoseNone) {
    constexpr int kThreads = 6;
    constexpr int kRounds = 15;
    // Done before any KeyWriter is created, so no two workers race to build the toolkit's thread
    // record.
    ToolkitThreadStateMadeHere();
    std::vector<std::unique_ptr<KeyWriter>> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.push_back(std::make_unique<KeyWriter>(t, kRounds));
        ASSERT_EQ(threads.back()->Run(), wxTHREAD_NO_ERROR);
    }
    for (auto& th : threads)
        th->Wait();
    CRegistryBase s;
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(s.ovGetProfileInt("T", "k" + std::to_string(t), -1), kRounds - 1) << t;
}

// The local servers' conversation threads ask for the settings file's name
// (to see whether it changed) while others build their stores: the toolkit
// answers both from one buffer of the environment.
class SettingsPathAsker : public wxThread {
public:
    SettingsPathAsker(int rounds, std::string iniPath)
        : wxThread(wxTHREAD_JOINABLE), rounds_(rounds), iniPath_(std::move(iniPath)) {}
    // Read only after Wait, once the thread has finished writing it.
    int wrongNames = 0;

protected:
    ExitCode Entry() override {
        // The name seen at the start is the reference; any later difference counts as a wrong
        // name.
        const std::string expected = CRegistryBase::LocalFilePath();
        for (int i = 0; i < rounds_; ++i) {
            if (CRegistryBase::LocalFilePath() != expected)
                ++wrongNames;
            // Opening and reading the ini file exercises the same environment lookup the name
            // depends on.
            CIniBase users(iniPath_, kUsersFileKind);
            users.ovGetPrivateProfileInt("User", "Count", 0);
        }
        return nullptr;
    }

private:
    int rounds_;
    std::string iniPath_;
};

TEST_F(SettingsTest, SettingsFileNameAskedBesideStoresBeingBuilt) {
    constexpr int kThreads = 6;
    ToolkitThreadStateMadeHere();
    std::vector<std::unique_ptr<SettingsPathAsker>> threads;
    for (int t = 0; t < kThreads; ++t) {
        // Each asker gets its own copy of the ini path and runs 40 rounds.
        threads.push_back(std::make_unique<SettingsPathAsker>(40, app_.spoolDir + "Orvel.Ini"));
        ASSERT_EQ(threads.back()->Run(), wxTHREAD_NO_ERROR);
    }
    for (auto& th : threads) {
        th->Wait();
        EXPECT_EQ(th->wrongNames, 0);
    }
    // Once every thread has finished, the name still follows the HOME set in SetUp.
    EXPECT_EQ(CRegistryBase::LocalFilePath(), SettingsFile());
}

// Removals and writes made through the toolkit's path form are persisted like those made through
// the wrappers.
TEST_F(SettingsTest, DeletionsAndDirectToolkitWritesAreWrittenBackToo) {
    WriteSettings("[A]\nx=1\ny=2\n[B]\nz=3\n");
    {
        CRegistryBase s;
        // Deleting one key keeps the rest of [A].
        s.DeleteEntry("/A/x");
        // The whole [B] group goes, header included, and [C] is appended as a new section.
        s.DeleteGroup("/B");
        s.Write("/C/n", 17L);
    }
    EXPECT_EQ(Settings(), "[A]\ny=2\n[C]\nn=17\n");
}

// A failed flush returns false and logs an error, keeps the change pending, and leaves the file on
// disk as it was.
TEST_F(SettingsTest, FailedWriteIsLoggedAndKeepsTheOldFile) {
    WriteSettings("[A]\nb=1\n");
    CaptureLog log;
    {
        CRegistryBase s;
        s.ovWriteProfileInt("A", "b", 2);
        // The home directory goes away under the object: nowhere to write.
        setenv("HOME", (home_ / "gone").c_str(), 1);
        const std::string moved = etc_ / "moved";
        ASSERT_EQ(::rename(home_.path().c_str(), moved.c_str()), 0);
        // Nowhere to write, so Flush reports failure; the error lands in the capture log.
        EXPECT_FALSE(s.Flush());
        // Restoring the directory and HOME lets the retry below succeed with the change that was
        // still pending.
        ASSERT_EQ(::rename(moved.c_str(), home_.path().c_str()), 0);
        setenv("HOME", home_.path().c_str(), 1);
        // Once the directory is back the pending change is written.
        EXPECT_TRUE(s.Flush());
    }
    EXPECT_FALSE(log.errors.empty());
    EXPECT_EQ(Settings(), "[A]\nb=2\n");

    // A settings file that cannot be read is never replaced by this
    // object's partial view of it.
    ::unlink(SettingsFile().c_str());
    // A directory at the settings path makes the file unreadable. The object's view is then
    // partial, so it must not replace what is there.
    MakeDirs(SettingsFile());
    log.errors.clear();
    {
        CRegistryBase s;
        s.ovWriteProfileInt("A", "b", 3);
        // The write is refused. The directory stays in place, as the S_ISDIR check confirms.
        EXPECT_FALSE(s.Flush());
    }
    EXPECT_FALSE(log.errors.empty());
    struct stat st;
    ASSERT_EQ(::stat(SettingsFile().c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// Every start reads the settings and stores the values it derives. A
// settings file that does not read as text has its bytes kept aside first
// (the warning names the copy), and is then written from the lines that
// could be read plus what the start stores: the settings go on from there,
// and the file reads as text again, so the next start says nothing more.
// An editor may save the file with a UTF-8 byte-order mark or CR LF line
// ends: neither is damage, and every setting reads. A file of no bytes at
// all (a writer cut short, a full disk) has lost its settings: the start
// says so once, there being no bytes to keep, and goes on with defaults.
TEST_F(SettingsTest, ADamagedSettingsFileIsKeptAsideThenWrittenFromWhatCouldBeRead) {
    // 4096 pseudo-random bytes. Seeding with 1 gives the same bytes on every run, and the cast to
    // char keeps the low eight bits of each draw.
    std::string garbage(4096, '\0');
    std::minstd_rand bytes(1);
    for (char& c : garbage)
        c = static_cast<char>(bytes());
    const std::string nul("\0", 1);
    const std::string settings =
        "[Gateway]\nusername=anna\npassword=secret\nrealname=Anna Berg\ngateway=gw.sea.example\n";
    // Replaces every LF with CR LF, so each line of the sound settings ends the way some editors
    // save them.
    const std::string crLf = std::regex_replace(settings, std::regex("\n"), "\r\n");
    using Reads = std::vector<std::pair<std::string, std::string>>; // [Gateway] key, value read
    // What a sound file gives for each [Gateway] key.
    const Reads identity = {{"username", "anna"}, {"password", "secret"}, {"realname", "Anna Berg"},
                            {"gateway", "gw.sea.example"}};
    // What the start derives and stores when the file gives no gateway.
    const std::string gatewayHost = std::string(kDefaultGatewayHostLabel) + "." + kProviderMailDomain;
    enum class Found { Damaged, Sound, Empty };
    struct Case {
        const char* what;
        std::string bytes;
        Reads reads;
        bool relayflag; // [Sat] relayflag read
        // Most cases are damaged files, so Damaged is the default.
        Found found = Found::Damaged;
    };
    // Trace of the damaged-header case: "\x01[Ma\x02il]" might have been a header, so realname
    // below it is dropped ("") up to the next good header. [Sat] relayflag=1 after that header
    // still reads as true. In the overlong case only the long username line is lost; realname on
    // the next line survives.
    const std::vector<Case> cases = {
        {"garbage", garbage, {{"username", ""}}, false},
        {"a NUL byte inside one line", "[Gateway]\nusername=anna\npassword=se" + nul + "cret\nrealname=Anna\n",
         {{"username", "anna"}, {"password", ""}, {"realname", "Anna"}}, false},
        {"a line of garbage", "[Gateway]\nusername=anna\n\x01\x02junk\nrealname=Anna\n[Sat]\nrelayflag=1\n",
         {{"username", "anna"}, {"realname", "Anna"}}, true},
        // Its keys might be taken for keys of [Gateway]: they are left out.
        {"a damaged section header",
         "[Gateway]\nusername=anna\n\x01[Ma\x02il]\nrealname=Anna\n[Sat]\nrelayflag=1\n",
         {{"username", "anna"}, {"realname", ""}}, true},
        {"an overlong line", "[Gateway]\nusername=" + std::string(kLongestConfigLine, 'a') + "\nrealname=Anna\n",
         {{"username", ""}, {"realname", "Anna"}}, false},
        {"a byte-order mark", "\xEF\xBB\xBF" + settings, identity, false, Found::Sound},
        {"CR LF line ends", crLf, identity, false, Found::Sound},
        {"a byte-order mark and CR LF line ends", "\xEF\xBB\xBF" + crLf, identity, false, Found::Sound},
        {"no bytes at all", "", {{"username", ""}, {"realname", ""}, {"gateway", gatewayHost}}, false, Found::Empty},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears the home directory, including any copy a previous case kept aside, so the name
        // count below starts from one file.
        for (const std::string& name : ListDir(home_.path()))
            ::unlink((home_ / name).c_str());
        WriteSettings(c.bytes);
        // Records every message of this start, for the checks below.
        RecordingLog log;
        {
            // Built and destroyed at once, so its derived domain and gateway are written back
            // before the directory is listed.
            CRegistry startUp; // stores the domain and gateway it derives
            EXPECT_EQ(startUp.domain, kProviderMailDomain);
        }
        const std::vector<std::string> names = ListDir(home_.path());
        if (c.found == Found::Damaged) {
            // The settings file plus exactly one kept copy.
            ASSERT_EQ(names.size(), 2u);
            const std::string kept = home_ / names[1];
            // rfind with a start position of 0 matches only at the beginning, so this is a prefix
            // test.
            ASSERT_EQ(names[1].rfind(".TLQ Orvel.damaged-", 0), 0u) << names[1];
            // The kept copy holds the damaged bytes exactly as found.
            EXPECT_EQ(ReadFileBytes(kept), c.bytes);
            // The copy may hold the same secrets as the settings file, and it gets the same
            // owner-only mode.
            EXPECT_EQ(Mode(kept), 0600u);
            EXPECT_TRUE(log.Mentions(SettingsFile() + " is damaged"));
            EXPECT_TRUE(log.Mentions("kept as " + kept + ". What could be read of it is used, and is written back "
                                     "to it at the next change."));
        } else {
            EXPECT_EQ(names, std::vector<std::string>{".TLQ Orvel"});
            EXPECT_FALSE(log.Mentions("damaged"));
            const std::vector<std::string> lines = log.Lines();
            // The empty-file warning appears exactly once for a file of no bytes, and never for a
            // sound file with a byte-order mark or CR LF line ends.
            EXPECT_EQ(std::count(lines.begin(), lines.end(), EmptyFileWarning(SettingsFile())),
                      c.found == Found::Empty ? 1 : 0);
        }
        // Whatever was found, the start leaves a file that reads as sound text.
        EXPECT_EQ(ReadConfigText(SettingsFile(), SettingsFileKind()).state, ConfigTextRead::State::Sound);

        RecordingLog next;
        // The next start must find nothing more to warn about or keep aside.
        CRegistry s;
        for (const auto& [key, value] : c.reads)
            EXPECT_EQ(s.ovGetProfileString("Gateway", key), value) << key;
        EXPECT_EQ(s.ovGetProfileInt("Sat", "relayflag", false), c.relayflag);
        EXPECT_EQ(s.domain, kProviderMailDomain);
        // gtest builds the streamed message only on failure, and then Lines() has at least one
        // line for front() to return.
        EXPECT_TRUE(next.Lines().empty()) << next.Lines().front();
        // No second copy is made; the directory holds the same names as after the first start.
        EXPECT_EQ(ListDir(home_.path()), names);
    }
}

// Before a file is replaced, the new text is read back as its next reader
// will read it: what would come back otherwise (a NUL cuts the line and
// joins the next to it, the ini form trims blanks before a value, a line
// too long to be trusted) is not written, and the file stays as it was.
TEST_F(SettingsTest, AWriteThatWouldNotReadBackAsWrittenIsNotDone) {
    // A passwords ini in the spool directory, written through CIniBase rather than the settings
    // store.
    const std::string passwords = app_.spoolDir + "passwd.ini";
    const std::string nul("\0", 1);
    struct Case {
        const char* what;
        std::string file;
        std::string before;
        // Makes the change and returns what Flush reports, which must be false.
        std::function<bool()> store;
    };
    const std::vector<Case> cases = {
        {"a NUL inside a settings value", SettingsFile(), "[Gateway]\nusername=anna\n",
         [&] {
             CRegistryBase s;
             s.ovWriteProfileString("Gateway", "password", "pa" + nul + "ss");
             return s.Flush();
         }},
        {"a settings value longer than a line may be", SettingsFile(), "[Gateway]\nusername=anna\n",
         [&] {
             CRegistryBase s;
             // The value alone is as long as the longest allowed line. With "realname=" in front,
             // the line exceeds the limit.
             s.ovWriteProfileString("Gateway", "realname", std::string(kLongestConfigLine, 'r'));
             return s.Flush();
         }},
        {"an ini value with leading blanks", passwords, "[Passwords]\nanna=old\n",
         [&] {
             CIniBase p(passwords, kPasswordsFileKind);
             // The ini reader trims blanks before a value, so "  secret" would read back as
             // "secret"; the write is refused.
             p.ovWritePrivateProfileString("Passwords", "anna", "  secret");
             return p.Flush();
         }},
        {"a NUL inside an ini value, through the toolkit", passwords, "[Passwords]\nanna=old\nbob=pw\n",
         [&] {
             CIniBase p(passwords, kPasswordsFileKind);
             // Goes through the toolkit's own Write, bypassing the wrapper, to show the read-back
             // check covers that path too.
             p.Write("/Passwords/anna", FromBytes("se" + nul + "cret"));
             return p.Flush();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from its own known bytes, so the check at 914 has a reference.
        ASSERT_TRUE(WriteFileBytes(c.file, c.before));
        // Installed per case, so the errors checked belong to this case's store alone.
        CaptureLog log;
        // The object is destroyed before this returns and retries the write, so the log holds more
        // than one error.
        EXPECT_FALSE(c.store());
        EXPECT_EQ(ReadFileBytes(c.file), c.before);
        // Said again by the object's destructor, which tries once more.
        ASSERT_FALSE(log.errors.empty());
        // Every logged error must give the read-back reason, including the one from the
        // destructor's retry.
        for (const std::string& error : log.errors)
            EXPECT_NE(error.find("would not read back as written"), std::string::npos) << error;
    }
}

TEST_F(SettingsTest, MissingIniIsReportedByEveryConstruction) {
    ::unlink((app_.spoolDir + "Orvel.Ini").c_str());
    WriteSettings(kSettled);
    {
        CRegistry r;
        // Without the ini, Agent keeps its default.
        EXPECT_EQ(r.Agent, "TLQ");
    }
    { CRegistry r; }
    const std::string box = app_.spoolDir + "Orvel.Ini does not exist";
    // Each construction reports the missing ini again, so two objects give two identical messages.
    EXPECT_EQ(app_.Messages(), (std::vector<std::string>{box, box}));
    EXPECT_FALSE(FileExists(app_.spoolDir + "Orvel.Ini")) << "reading never creates the ini file";
}

} // namespace
