// The per-file protocol end to end against the fake gateway (group sizes,
// what is deleted when, what is kept after a failure) and against a
// scripted gateway for malformed download lists.
#include <chrono>
#include <ctime>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "session/MailBot.h"
#include "tests/net/regular_fixture.h"

using namespace regulartest;

namespace {

std::string ServerMail(const std::string& subject, size_t size, unsigned seed, const std::string& to = "anna")
{
    return "From: Shore Office <office@example.com>\nTo: " + to + "@orvelmail.example\nSubject: " + subject +
           "\n\n" + Body(size, seed);
}

// After each "get": "B" for a file the fake sent, "A" for an ACK.
std::string DownloadPattern(const std::string& transcript)
{
    std::string out;
    bool inGet = false;
    for (const std::string& line : Lines(transcript)) {
        if (line.rfind("C> get ", 0) == 0) {
            inGet = true;
            out += "|";
        } else if (line.rfind("C> login ", 0) == 0) {
            inGet = false;
        } else if (inGet && line.rfind("S> [block ", 0) == 0) {
            out += "B";
        } else if (inGet && line.rfind("C> ACK", 0) == 0) {
            out += "A";
        }
    }
    return out;
}

struct PipeCase {
    const char* name;
    int writepipe, readpipe;
    std::vector<std::string> wpLines;
    const char* getLine;
    const char* pattern; // anna's five files, then bob's one
};
void PrintTo(const PipeCase& c, std::ostream* os) { *os << c.name; }

class PerFileGroups : public ::testing::TestWithParam<PipeCase> {};

// The queue goes up in groups of writepipe, the waiting mail comes down in
// groups of readpipe, each group confirmed before anything is deleted.
TEST_P(PerFileGroups, EveryMailTravelsOnceInGroupsOfTheSetSize)
{
    const PipeCase& c = GetParam();
    SessionWorld world;
    std::vector<std::pair<std::string, std::pair<std::string, std::string>>> mail;
    std::map<std::string, std::string> annaMail;
    for (int i = 1; i <= 5; ++i) {
        const std::string name = "m0" + std::to_string(i);
        annaMail[name] = ServerMail("s-" + name, 200 + 3000 * static_cast<size_t>(i), static_cast<unsigned>(i));
        mail.push_back({"anna", {name, annaMail[name]}});
    }
    const std::string b1 = ServerMail("s-b1", 700, 9, "bob");
    mail.push_back({"bob", {"b1", b1}});
    FakeGateway gw(GatewayConfig(mail));
    ASSERT_TRUE(gw.ok());
    ConfigureRegular(world, gw.port(), c.writepipe, c.readpipe);

    std::map<std::string, std::string> queued;
    queued["5F5E1000000000001.Mail"] = QueuedMail("one@example.com", "q-one", Body(900, 1));
    queued["5F5E1000000000002.Mail"] = QueuedMail("two@example.com", "q-two \"quoted\"", Body(40000, 2));
    queued["5F5E3000000000003SM.Mail"] = QueuedMail("mailbot@orvelmail.example", "q-robot", "retrieve\n");
    world.Queue("5F5E1000000000001.Mail", queued["5F5E1000000000001.Mail"]);
    world.Queue("5F5E1000000000002.Mail", queued["5F5E1000000000002.Mail"]);
    MakeDirs(world.OutBox() + "robot");
    world.Queue("robot/5F5E3000000000003SM.Mail", queued["5F5E3000000000003SM.Mail"]);

    ASSERT_TRUE(RegularSession(world)) << world.Log();
    WaitIdle(gw);
    const GatewayView view = GatewayView::Read(gw);
    const std::string transcript = gw.Transcript(1);
    EXPECT_TRUE(view.errors.empty()) << view.errors[0];

    // Upward.
    EXPECT_EQ(LinesStarting(transcript, "C> wp "), c.wpLines);
    EXPECT_EQ(view.uploads, static_cast<int>(c.wpLines.size()));
    std::map<std::string, std::string> received;
    for (const auto& item : view.items)
        received[QueuedName(item)] = item.bytes;
    EXPECT_TRUE(received == queued) << "each queued mail arrives once, byte for byte";
    EXPECT_TRUE(SessionWorld::MailFiles(world.OutBox()).empty());
    EXPECT_TRUE(ListDir(world.OutBox() + "robot").empty());
    for (const std::string& n : Visible(world.Tmp()))
        EXPECT_EQ(n.find(".bz2"), std::string::npos) << "copy left behind: " << n;
    const std::string log = world.Log();
    const std::string copy = "5F5E1000000000002.Mail.bz2";
    const std::string sendLine = "send " + copy + " " + std::to_string(Compressed(queued["5F5E1000000000002.Mail"]).size());
    EXPECT_NE(log.find(" " + sendLine + "\r\n\n"), std::string::npos) << "logged as sent";
    EXPECT_NE(transcript.find("C> " + sendLine + "\\r\\n"), std::string::npos);
    EXPECT_NE(log.find("ACK - " + copy + "\n"), std::string::npos);
    // The usage line needs the mail's headers: it is written before the
    // mail goes.
    const std::string usage = world.Usage();
    EXPECT_EQ(UsageLines(usage, "Send").size(), 3u);
    EXPECT_EQ(Count(usage, ",\"Send\",\"Anna <anna@orvelmail.example>\",\"two@example.com\",\""), 1u);
    EXPECT_EQ(Count(usage, "\"q-two quoted\"\n"), 1u);

    // Downward.
    EXPECT_EQ(LinesStarting(transcript, "C> get "), (std::vector<std::string>{c.getLine, c.getLine}));
    EXPECT_EQ(DownloadPattern(transcript), c.pattern);
    EXPECT_TRUE(view.waiting.at("anna").empty());
    EXPECT_TRUE(view.waiting.at("bob").empty());
    std::map<std::string, std::string> annaBox;
    for (const auto& [name, bytes] : annaMail)
        annaBox[name + ".bz2.Mail"] = bytes;
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")), annaBox);
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("bob")),
              (std::map<std::string, std::string>{{"b1.bz2.Mail", b1}}));
    EXPECT_EQ(UsageLines(usage, "Recv").size(), 6u);
    EXPECT_NE(log.find("Receiving m03.bz2 " + std::to_string(Compressed(annaMail["m03"]).size()) + "\n"),
              std::string::npos);
    EXPECT_NE(log.find("Uncompressing m03.bz2\n"), std::string::npos);
    EXPECT_TRUE(ListDir(FilesDir(world, "anna", CMailRegular::kReceiving)).empty());
    EXPECT_TRUE(ListDir(FilesDir(world, "anna", CMailRegular::kAcked)).empty());
    // Bob's login showed that the server read anna's last ACK; bob's own last
    // ACK was followed only by BYE, so its copy waits for the next session.
    EXPECT_TRUE(ListDir(FilesDir(world, "anna", CMailRegular::kDelivered)).empty());
    EXPECT_EQ(ListDir(FilesDir(world, "bob", CMailRegular::kDelivered)), std::vector<std::string>{"b1.bz2"});

    // The next session sends and fetches nothing, and learns from bob's
    // status line that the kept copy can go.
    ASSERT_TRUE(RegularSession(world)) << world.Log();
    WaitIdle(gw);
    EXPECT_EQ(GatewayView::Read(gw).uploads, static_cast<int>(c.wpLines.size()));
    EXPECT_TRUE(ListDir(FilesDir(world, "bob", CMailRegular::kDelivered)).empty());
    EXPECT_EQ(UsageLines(world.Usage(), "Recv").size(), 6u);
}

INSTANTIATE_TEST_SUITE_P(
    Pipes, PerFileGroups,
    ::testing::Values(PipeCase{"one_by_one", 1, 1, {"C> wp 1\\r\\n", "C> wp 1\\r\\n", "C> wp 1\\r\\n"},
                               "C> get 1\\r\\n", "|BABABABABA|BA"},
                      PipeCase{"whole_lists", 0, 0, {"C> wp 3\\r\\n"}, "C> get 0\\r\\n", "|BBBBBA|BA"},
                      PipeCase{"pairs", 2, 2, {"C> wp 2\\r\\n", "C> wp 1\\r\\n"}, "C> get 2\\r\\n", "|BBABBABA|BA"},
                      PipeCase{"negative_is_everything", -1, -1, {"C> wp 3\\r\\n"}, "C> get -1\\r\\n",
                               "|BBBBBA|BA"}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// What is kept when a step fails.

// A mail whose copy cannot be made is never announced and stays queued; a
// name that two queued mails share travels once per session.
TEST(PerFileUpload, MailsThatCannotTravelNowStayQueuedForTheNextSession)
{
    SessionWorld world;
    FakeGateway gw(GatewayConfig({}));
    ASSERT_TRUE(gw.ok());
    ConfigureRegular(world, gw.port(), 0, 1);
    const std::string a = QueuedMail("a@example.com", "q-a", Body(500, 1));
    const std::string b = QueuedMail("b@example.com", "q-b", Body(600, 2));
    const std::string twinA = QueuedMail("t1@example.com", "q-t1", Body(700, 3));
    const std::string twinB = QueuedMail("t2@example.com", "q-t2", Body(800, 4));
    world.Queue("5F000000000000A.Mail", a);
    world.Queue("5F000000000000B.Mail", b);
    MakeDirs(world.OutBox() + "x");
    MakeDirs(world.OutBox() + "y");
    world.Queue("x/twin.Mail", twinA);
    world.Queue("y/twin.Mail", twinB);
    // The copy of B cannot be written: its name is taken by a folder.
    MakeDirs(world.Tmp() + "5F000000000000B.Mail.bz2/in-the-way");

    ASSERT_TRUE(RegularSession(world)) << world.Log();
    WaitIdle(gw);
    GatewayView view = GatewayView::Read(gw);
    EXPECT_TRUE(view.errors.empty()) << view.errors[0] << "\n" << gw.Transcript(1);
    std::map<std::string, int> times;
    for (const auto& item : view.items)
        ++times[QueuedName(item)];
    EXPECT_EQ(times, (std::map<std::string, int>{{"5F000000000000A.Mail", 1}, {"twin.Mail", 1}}));
    EXPECT_EQ(ReadFileBytes(world.OutBox() + "5F000000000000B.Mail"), b);
    EXPECT_EQ(ListDir(world.OutBox() + "x").size() + ListDir(world.OutBox() + "y").size(), 1u);
    EXPECT_EQ(LinesStarting(gw.Transcript(1), "C> wp "), std::vector<std::string>{"C> wp 2\\r\\n"});
    const std::string log = world.Log();
    EXPECT_NE(log.find("Could not compress " + world.OutBox() + "5F000000000000B.Mail"), std::string::npos);
    EXPECT_NE(log.find("a mail of the same name is in this one"), std::string::npos);

    // With the way clear, the next sessions send the rest, each mail once.
    std::filesystem::remove_all(world.Tmp() + "5F000000000000B.Mail.bz2");
    ASSERT_TRUE(RegularSession(world)) << world.Log();
    WaitIdle(gw);
    view = GatewayView::Read(gw);
    std::vector<std::string> twins;
    times.clear();
    for (const auto& item : view.items) {
        ++times[QueuedName(item)];
        if (QueuedName(item) == "twin.Mail")
            twins.push_back(item.bytes);
    }
    EXPECT_EQ(times, (std::map<std::string, int>{{"5F000000000000A.Mail", 1}, {"5F000000000000B.Mail", 1},
                                                 {"twin.Mail", 2}}));
    std::sort(twins.begin(), twins.end());
    std::vector<std::string> expected{twinA, twinB};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(twins, expected) << "each twin travels with its own bytes";
    EXPECT_TRUE(SessionWorld::MailFiles(world.OutBox()).empty());
    EXPECT_TRUE(ListDir(world.OutBox() + "x").empty());
    EXPECT_TRUE(ListDir(world.OutBox() + "y").empty());
}

// A Stop between the files of a group ends the session at once: the server
// would wait for the rest of the group, and the client for its answer.
TEST(PerFileUpload, StopInsideAGroupEndsAtOnceAndKeepsTheGroup)
{
    SessionWorld world;
    FakeGateway gw(GatewayConfig({}));
    ASSERT_TRUE(gw.ok());
    ConfigureRegular(world, gw.port(), 0, 1);
    std::map<std::string, std::string> queued;
    for (int i = 0; i < 3; ++i) {
        const std::string name = "5F00000000000" + std::to_string(i) + ".Mail";
        queued[name] = QueuedMail("x@example.com", "q" + std::to_string(i), Body(20000, static_cast<unsigned>(i)));
        world.Queue(name, queued[name]);
    }
    int transfers = 0;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(RegularSession(world, [&](int id, int value) {
        if (id == kSendProgressEvent && value == 0)
            ++transfers;
        return id == kSendProgressEvent && transfers == 3 && value == 100; // the second file is whole
    }));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    WaitIdle(gw);
    EXPECT_NE(world.Log().find("Transfer canceled by user."), std::string::npos) << world.Log();
    EXPECT_EQ(GatewayView::Read(gw).uploads, 0);
    EXPECT_EQ(SessionWorld::MailFiles(world.OutBox()), queued);

    ASSERT_TRUE(RegularSession(world));
    WaitIdle(gw);
    const GatewayView view = GatewayView::Read(gw);
    EXPECT_EQ(view.items.size(), 3u);
    EXPECT_TRUE(SessionWorld::MailFiles(world.OutBox()).empty());
}

// An acknowledged file that cannot be unpacked is the only copy left: it is
// kept and delivered by a later session. A partial file left by an
// interrupted session is replaced, not added to.
TEST(PerFileDownload, AcknowledgedFilesThatCannotBeUnpackedAreKeptAndDeliveredLater)
{
    SessionWorld world;
    const std::string m1 = ServerMail("s1", 3000, 1), m2 = ServerMail("s2", 5000, 2);
    FakeGateway gw(GatewayConfig({{"anna", {"m1", m1}}, {"anna", {"m2", m2}}}));
    ASSERT_TRUE(gw.ok());
    ConfigureRegular(world, gw.port());
    const std::string dir = world.Tmp() + "anna" + CMailRegular::kIdentitySuffix + "/";
    MakeDirs(dir + "recv");
    WriteFileBytes(dir + "recv/m1.bz2", "left over by a cut\n");
    // Nothing can be unpacked: the scratch file's name is taken by a folder.
    MakeDirs(dir + CMailRegular::kUnpacking + "/in-the-way");

    ASSERT_TRUE(RegularSession(world)) << world.Log();
    WaitIdle(gw);
    GatewayView view = GatewayView::Read(gw);
    EXPECT_TRUE(view.waiting.at("anna").empty()) << "both were acknowledged";
    EXPECT_TRUE(SessionWorld::MailFiles(world.Mailbox("anna")).empty());
    EXPECT_EQ(ReadFileBytes(dir + "acked/m1.bz2"), Compressed(m1)) << "the partial file was replaced";
    EXPECT_EQ(ReadFileBytes(dir + "acked/m2.bz2"), Compressed(m2));
    EXPECT_NE(world.Log().find("Could not unpack m2.bz2: it is kept as " + dir + "acked/m2.bz2"), std::string::npos);

    std::filesystem::remove_all(dir + CMailRegular::kUnpacking);
    ASSERT_TRUE(RegularSession(world)) << world.Log();
    EXPECT_NE(world.Log().find("Delivering the mail for anna received in an earlier session"), std::string::npos);
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")),
              (std::map<std::string, std::string>{{"m1.bz2.Mail", m1}, {"m2.bz2.Mail", m2}}));
    EXPECT_TRUE(ListDir(dir + "acked").empty());
    EXPECT_EQ(UsageLines(world.Usage(), "Recv").size(), 2u);
}

// Every received mail drops the BigMail entries older than 30 days, in
// either protocol, also a mail that announces nothing.
TEST(PerFileDownload, EveryReceivedMailPurgesOldBigMailEntriesInEitherProtocol)
{
    for (const bool blockRestart : {true, false}) {
        SCOPED_TRACE(blockRestart ? "block-restart" : "per-file");
        SessionWorld world;
        FakeGateway gw(GatewayConfig({{"anna", {"m1", ServerMail("plain", 300, 1)}}}));
        ASSERT_TRUE(gw.ok());
        ConfigureRegular(world, gw.port());
        {
            CRegistry reg;
            reg.blockrestart = blockRestart;
            reg.WriteSatInfo();
        }
        const time_t now = std::time(nullptr);
        {
            CMailBot bot;
            for (const auto& [id, age] : {std::pair<const char*, int>{"old", 31}, {"young", 29}}) {
                CBigMailObj entry;
                entry.added = wxDateTime(static_cast<time_t>(now - age * 86400));
                entry.id = id;
                entry.to = "anna";
                bot.bigMailList.push_back(entry);
            }
            ASSERT_TRUE(bot.Write());
        }
        if (blockRestart) {
            ASSERT_TRUE(world.Session()) << world.Log();
        } else {
            ASSERT_TRUE(RegularSession(world)) << world.Log();
        }
        ASSERT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")).size(), 1u);
        CMailBot bot;
        ASSERT_TRUE(bot.Read());
        ASSERT_EQ(bot.bigMailList.size(), 1u);
        EXPECT_EQ(bot.bigMailList[0].id, "young");
    }
}

// Mail an earlier version set aside in refused/ (acknowledged, so the server
// has dropped it) is delivered by the next session; refused/ goes.
TEST(PerFileDownload, MailSetAsideByAnEarlierVersionIsDelivered)
{
    SessionWorld world;
    FakeGateway gw(GatewayConfig({}));
    ASSERT_TRUE(gw.ok());
    ConfigureRegular(world, gw.port());
    const std::string aside = FilesDir(world, "anna", CMailRegular::kRefused);
    MakeDirs(aside);
    const std::string m1 = ServerMail("aside one", 300, 1), m2 = ServerMail("aside two", 300, 2);
    WriteFileBytes(aside + "1700000000-42-1-refused-0", Compressed(m1));
    WriteFileBytes(aside + "1700000000-42-2-good.bz2", Compressed(m2));

    ASSERT_TRUE(RegularSession(world)) << world.Log();
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")),
              (std::map<std::string, std::string>{{"1700000000-42-1-refused-0.Mail", m1},
                                                  {"1700000000-42-2-good.bz2.Mail", m2}}));
    EXPECT_FALSE(FileExists(aside));
    EXPECT_TRUE(ListDir(FilesDir(world, "anna", CMailRegular::kAcked)).empty());
    EXPECT_NE(world.Log().find("1700000000-42-1-refused-0, received earlier and set aside, is delivered now"),
              std::string::npos)
        << world.Log();
}

// ---------------------------------------------------------------------------
// Download lists the fake gateway never sends.

struct ListCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> files; // NAME, bytes on the wire
    std::string sizeOverride;                               // replaces the size of the first line
    bool sessionOk;
    bool acked;
    std::map<std::string, std::string> mailbox; // delivered: file name -> bytes
    size_t renamed;                             // names that could not be used as they stand
    size_t held;                                // files kept in acked/
};
void PrintTo(const ListCase& c, std::ostream* os) { *os << c.name; }

class PerFileLists : public ::testing::TestWithParam<ListCase> {};

TEST_P(PerFileLists, NamesAndSizesFromTheServerAreChecked)
{
    const ListCase& c = GetParam();
    SessionWorld world;
    std::string reply;
    for (size_t i = 0; i < c.files.size(); ++i) {
        const std::string size = i == 0 && !c.sizeOverride.empty() ? c.sizeOverride
                                                                   : std::to_string(c.files[i].second.size());
        reply += c.files[i].first + " " + size + "\n";
    }
    reply += "\n";
    for (const auto& f : c.files)
        reply += f.second;
    ScriptedGateway gw({{"anna", "chk 0 0 1"}}, reply);
    ConfigureRegular(world, gw.port(), 1, 0);
    // A file the server must not be able to reach or replace.
    WriteFileBytes(world.app.spoolDir + "evil", "mine\n");

    EXPECT_EQ(RegularSession(world), c.sessionOk) << world.Log();
    const std::vector<std::string> got = gw.Received();
    EXPECT_EQ(std::count(got.begin(), got.end(), "ACK\r\n"), c.acked ? 1 : 0);
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")), c.mailbox);
    // Nothing is set aside undelivered.
    EXPECT_FALSE(FileExists(FilesDir(world, "anna", CMailRegular::kRefused)));
    EXPECT_EQ(ListDir(FilesDir(world, "anna", CMailRegular::kAcked)).size(), c.held);
    EXPECT_EQ(ReadFileBytes(world.app.spoolDir + "evil"), "mine\n");
    EXPECT_FALSE(FileExists(world.app.spoolDir + "evil.Mail"));
    EXPECT_FALSE(FileExists(world.app.spoolDir + "anna/evil.Mail"));
    EXPECT_EQ(Count(world.Log(), "): the mail is delivered as "), c.renamed) << world.Log();
}

const std::string kGood = ServerMail("good", 400, 7);
const std::string kOther = ServerMail("other", 300, 8);

INSTANTIATE_TEST_SUITE_P(
    Lists, PerFileLists,
    ::testing::Values(
        ListCase{"empty_list_sends_no_ack", {}, "", true, false, {}, 0, 0},
        // A name that cannot be used only names the file: the mail is
        // delivered under a plain name of our own, as the server drops it.
        ListCase{"bad_names_are_delivered_under_names_of_our_own",
                 {{"../evil.bz2", Compressed("From: x\n\nup\n")},
                  {"..\\evil.bz2", Compressed("From: x\n\nback\n")},
                  {".hidden.bz2", Compressed("From: x\n\nhidden\n")},
                  {"evil", Compressed("From: x\n\nno suffix\n")},
                  {".bz2", Compressed("From: x\n\nonly suffix\n")},
                  {std::string(230, 'L') + ".bz2", Compressed("From: x\n\nlong\n")},
                  {"good.bz2", Compressed(kGood)},
                  {"good.bz2", Compressed(kOther)}},
                 "",
                 true,
                 true,
                 {{"good.bz2.Mail", kGood},
                  {"_._evil.bz2~b3406c0c.Mail", "From: x\n\nup\n"},
                  {"_._evil.bz2~828c48cd.Mail", "From: x\n\nback\n"},
                  {"_hidden.bz2~f2aff081.Mail", "From: x\n\nhidden\n"},
                  {"evil~08e748c7.Mail", "From: x\n\nno suffix\n"},
                  {"_bz2~469c46c1.Mail", "From: x\n\nonly suffix\n"},
                  {std::string(179, 'L') + "~8171f0e1.Mail", "From: x\n\nlong\n"},
                  {"good.bz2~f1a57654.Mail", kOther}},
                 7,
                 0},
        ListCase{"a_file_that_is_no_bzip2_is_kept", {{"junk.bz2", "not compressed at all\n"},
                                                      {"good.bz2", Compressed(kGood)}},
                 "", true, true, {{"good.bz2.Mail", kGood}}, 0, 1},
        ListCase{"size_with_letters_stops_before_the_ack", {{"good.bz2", Compressed(kGood)}}, "12a", false, false,
                 {}, 0, 0},
        ListCase{"negative_size_stops_before_the_ack", {{"good.bz2", Compressed(kGood)}}, "-5", false, false, {}, 0,
                 0},
        ListCase{"huge_size_stops_before_the_ack", {{"good.bz2", Compressed(kGood)}}, "99999999999999999999",
                 false, false, {}, 0, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// A list line without a size cannot be followed either.
TEST(PerFileDownload, ListLineWithoutSizeFailsTheSessionBeforeTheAck)
{
    SessionWorld world;
    ScriptedGateway gw({{"anna", "chk 0 0 1"}}, "good.bz2\n\n" + Compressed(kGood));
    ConfigureRegular(world, gw.port());
    EXPECT_FALSE(RegularSession(world));
    const std::vector<std::string> got = gw.Received();
    EXPECT_EQ(std::count(got.begin(), got.end(), "ACK\r\n"), 0);
    EXPECT_NE(world.Log().find("The server's mail list has a line that cannot be read: good.bz2"), std::string::npos);
    EXPECT_TRUE(SessionWorld::MailFiles(world.Mailbox("anna")).empty());
}

// The names of the protocol's files.
TEST(PerFileNames, CopiesAndUnpackedNames)
{
    EXPECT_EQ(CMailRegular::CopyName("/q/OutBox/5F5E.Mail"), "5F5E.Mail.bz2");
    EXPECT_EQ(CMailRegular::CopyName("/q/OutBox/a b\tc.Mail"), "a_b_c.Mail.bz2");
    EXPECT_EQ(CMailRegular::UnpackedName("m1.bz2"), "m1");
    EXPECT_EQ(CMailRegular::UnpackedName("a.bz2b.bz2"), "ab");
    for (const char* bad : {"../x.bz2", "a/x.bz2", ".x.bz2", "x", "x.bz", ".bz2", "x.bz2.bz2x", "a\x01.bz2"})
        EXPECT_FALSE(CMailRegular::NameRefusal(bad).empty()) << bad;
    for (const char* good : {"m1.bz2", "M00000001.bz2", "a.b.bz2", "x.bz2.bz2"})
        EXPECT_TRUE(CMailRegular::NameRefusal(good).empty()) << good;
}

} // namespace
