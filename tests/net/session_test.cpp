// The block-restart mail session end to end against the fake gateway, its
// failures, and the pieces it is built of (recipients, download batches, the
// usage logs, the checksum).
#include <cstdio>
#include <regex>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include "common/Latin1.h"
#include "common/SafeName.h"
#include "common/SubAccounts.h"
#include "common/bzip.h"
#include "filetransfer/FileTransferAccounts.h"
#include "session/Delivery.h"
#include "session/DownloadBatch.h"
#include "session/MailBot.h"
#include "session/MailRegular.h"
#include "session/UsageLog.h"
#include "tests/net/session_fixture.h"

using namespace sessiontest;

namespace {

std::string ServerMail(const std::string& headers, const std::string& body)
{
    return "From: Shore Office <office@example.com>\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n" + headers + "\n" + body;
}

// "hello\n" as the uuencoded attachment name.
std::string UuBlock(const std::string& name)
{
    return "begin 644 " + name + "\n&:&5L;&\\*\n`\nend\n";
}

std::vector<RecordingSink::Event> EventsOf(const std::vector<RecordingSink::Event>& all, int id)
{
    std::vector<RecordingSink::Event> out;
    for (const auto& e : all) {
        if (e.id == id)
            out.push_back(e);
    }
    return out;
}

t_CFileTransferInfo Entry(const std::string& sub, const std::string& folder, int direction,
                          const std::string& subject = "")
{
    t_CFileTransferInfo e;
    e.subaccount = FromBytes(sub);
    e.path = wxFileName::DirName(FromBytes(folder));
    e.filemask = "*";
    e.email = "shore@example.com";
    e.subject = FromBytes(subject);
    e.direction = direction;
    return e;
}

} // namespace

// ---------------------------------------------------------------------------
// A whole session: the queue and the outgoing file-transfer folder go up as
// one container, every identity's waiting mail comes down and lands where it
// belongs, with the logs and progress events of a session.

TEST(SessionTest, WholeSessionUploadsTheQueueAndDeliversEveryIdentitysMail)
{
    SessionWorld world;
    const std::string plain = ServerMail("To: anna@orvelmail.example\nSubject: hello \"there\", crew\n",
                                         Body(3000, 1));
    const std::string crew = ServerMail("To: Anna Berg <anna@orvelmail.example>, anna+crew@orvelmail.example,\n"
                                        " annabel@orvelmail.example\nCc: ANNA@elsewhere.example\nSubject: crew\n",
                                        Body(500, 2));
    const std::string big = ServerMail("To: anna@orvelmail.example\nSubject: held back\nX-BigMail: "
                                       "BM-2024-0101-77;anna;boss@example.com;5000000;Mon, 1 Jan 2024;Big file\n",
                                       "The server holds a big mail for you.\n");
    const std::string track = ServerMail("To: anna@orvelmail.example\nSubject: track\nX-Pos: report\n",
                                         UuBlock("Report.trk"));
    const std::string files = ServerMail("To: anna+inbox@orvelmail.example\nSubject: files\n", UuBlock("data.bin"));
    const std::string large = ServerMail("To: anna@orvelmail.example\nSubject: large\n", Body(2 << 20, 3));
    const std::string list = ServerMail("To: list@example.com\nSubject: for a list\n", Body(100, 4));
    const std::string noFiles = ServerMail("To: anna+inbox@orvelmail.example\nSubject: no files\n", "text only\n");
    const std::string b1 = ServerMail("To: bob@orvelmail.example\nSubject: b1\n", Body(700, 5));
    const std::string b2 = ServerMail("To: bob@orvelmail.example\nSubject: b2\n", Body(70, 6));
    FakeGateway gw(GatewayConfig({{"anna", {"m01", plain}},
                                  {"anna", {"m02", crew}},
                                  {"anna", {"m03", big}},
                                  {"anna", {"m04", track}},
                                  {"anna", {"m05", files}},
                                  {"anna", {"m06", large}},
                                  {"anna", {"m07", list}},
                                  {"anna", {"m08", noFiles}},
                                  {"bob", {"b01", b1}},
                                  {"bob", {"b02", b2}}}));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());
    {
        // The fake unpacks and records the 20 MB upload before it answers;
        // on a loaded machine that takes longer than the fixture's wait.
        CRegistry reg;
        reg.xfer_timeout = 120;
        reg.WriteGatewayInfo();
    }

    // A sub-account, an outgoing folder (a blank in a name, a file below it)
    // and an incoming folder.
    {
        CSubAccounts subs;
        subs.Read();
        ASSERT_TRUE(subs.Add("anna", "crew", "secret-crew"));
        ASSERT_TRUE(subs.Write());
    }
    const std::string outFolder = world.app.appDir + "outgoing/";
    const std::string inFolder = world.app.appDir + "incoming/";
    MakeDirs(outFolder + "sub");
    MakeDirs(inFolder);
    WriteFileBytes(outFolder + "log 1.txt", "first log\n");
    WriteFileBytes(outFolder + "pos.csv", "1,2\n");
    WriteFileBytes(outFolder + "sub/deep.txt", Body(4000, 9));
    // The same item name as "log 1.txt": it waits for the next upload.
    WriteFileBytes(outFolder + "log_1.txt", "second log\n");
    {
        CFileTransferAccounts ft;
        ASSERT_TRUE(ft.Add(Entry("files", outFolder, 1, "Daily files, with blanks")));
        ASSERT_TRUE(ft.Add(Entry("inbox", inFolder, 0)));
        ASSERT_TRUE(ft.Write());
    }

    // The queue: 8-bit mails, one in a subfolder, one of 20 MB.
    std::map<std::string, std::string> queued;
    for (int i = 0; i < 18; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "5F5E1%03X00000%04X.Mail", i, i);
        queued[name] = QueuedMail("friend" + std::to_string(i) + "@example.com", "note " + std::to_string(i),
                                  Body(200 + 997 * i, 100 + i));
    }
    queued["5F5E2000000000000.Mail"] = QueuedMail("big@example.com", "20 MB", Body(20 << 20, 77));
    for (const auto& [name, bytes] : queued)
        world.Queue(name, bytes);
    MakeDirs(world.OutBox() + "robot");
    const std::string robot = QueuedMail("mailbot@orvelmail.example", "BM-1", "retrieve\n");
    world.Queue("robot/5F5E3000000000000SM.Mail", robot);
    queued["5F5E3000000000000SM.Mail"] = robot;
    world.Queue("lower.mail", "not a queued mail");
    // A blank in a queue file's name would split the item header.
    const std::string blank = QueuedMail("z@example.com", "blank", "body\n");
    world.Queue("with blank.Mail", blank);
    queued["with_blank.Mail"] = blank;

    ASSERT_TRUE(world.Session()) << world.Log();
    WaitIdle(gw);
    const GatewayView view = GatewayView::Read(gw);

    // One upload holding exactly the queued mails and the three files.
    EXPECT_TRUE(view.errors.empty()) << view.errors[0];
    EXPECT_EQ(view.uploads, 1);
    std::map<std::string, std::string> mails;
    std::map<std::string, GatewayView::Item> transfers;
    for (const auto& it : view.items) {
        if (it.kind == "mail")
            mails[it.name] = it.bytes;
        else
            transfers[it.name] = it;
    }
    EXPECT_EQ(mails.size(), queued.size());
    EXPECT_TRUE(mails == queued) << "the server must receive the queued files byte for byte";
    ASSERT_EQ(transfers.size(), 3u);
    ASSERT_TRUE(transfers.count("log_1.txt"));
    EXPECT_EQ(transfers["log_1.txt"].bytes, "first log\n");
    EXPECT_EQ(transfers["log_1.txt"].sender, "anna+files@orvelmail.example");
    EXPECT_EQ(transfers["log_1.txt"].recipient, "shore@example.com");
    EXPECT_EQ(transfers["log_1.txt"].subject, "Daily files, with blanks");
    EXPECT_EQ(transfers["deep.txt"].bytes, Body(4000, 9));

    // Everything the server took has left; the lower-case file stays.
    EXPECT_EQ(Visible(world.OutBox()), (std::vector<std::string>{"lower.mail", "robot"}));
    EXPECT_TRUE(ListDir(world.OutBox() + "robot").empty());
    EXPECT_NE(world.Log().find("waits for a later upload"), std::string::npos);
    EXPECT_EQ(ListDir(outFolder), (std::vector<std::string>{"log_1.txt", "sub"})) << "one of the pair waits";
    EXPECT_TRUE(ListDir(outFolder + "sub").empty());
    for (const std::string& n : Visible(world.Tmp()))
        EXPECT_EQ(n.find("client.x."), std::string::npos) << n;

    // Every waiting mail was acknowledged and delivered where it belongs.
    EXPECT_TRUE(view.waiting.at("anna").empty());
    EXPECT_TRUE(view.waiting.at("bob").empty());
    EXPECT_EQ(view.forgotten.at("anna").size(), 8u);
    EXPECT_EQ(view.forgotten.at("bob").size(), 2u);
    const auto anna = SessionWorld::MailFiles(world.Mailbox("anna"));
    EXPECT_EQ(anna.size(), 7u);
    EXPECT_EQ(anna.at("m01.Mail"), plain);
    EXPECT_EQ(anna.at("m02.Mail"), crew);
    EXPECT_EQ(anna.at("m06.Mail"), large);
    EXPECT_EQ(anna.at("m07.Mail"), list) << "mail for nobody local goes to the identity";
    EXPECT_FALSE(anna.count("m05.Mail")) << "a bound sub-address takes the attachments instead";
    EXPECT_EQ(anna.at("m08.Mail"), noFiles) << "without attachments the mail itself is kept";
    EXPECT_NE(world.Log().find("ERROR: Failed to extract attachment for"), std::string::npos);
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna/crew")),
              (std::map<std::string, std::string>{{"m02.Mail", crew}}));
    EXPECT_EQ(ReadFileBytes(inFolder + "data.bin"), "hello\n");
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("bob")),
              (std::map<std::string, std::string>{{"b01.Mail", b1}, {"b02.Mail", b2}}));
    EXPECT_EQ(ReadFileBytes(world.app.spoolDir + "Report.trk"), "hello\n");
    {
        CMailBot bot;
        ASSERT_TRUE(bot.Read());
        ASSERT_EQ(bot.bigMailList.size(), 1u);
        EXPECT_EQ(bot.bigMailList[0].id, "BM-2024-0101-77");
    }
    const std::vector<std::string> leftovers = Visible(world.Tmp());
    for (const std::string& n : leftovers)
        EXPECT_NE(n.find(".server.x.sum"), std::string::npos) << "left in the restart directory: " << n;

    // The logs: one connection line, one Send line per queued mail, one Recv
    // line per mailbox copy, and the session's own account.
    const std::vector<std::string> connection = Lines(ReadFileBytes(world.app.spoolDir + "connection.csv"));
    ASSERT_EQ(connection.size(), 1u);
    EXPECT_TRUE(std::regex_match(connection[0], std::regex(R"("\d\d-\d\d-\d{4}","\d\d:\d\d:\d\d","\d\d:\d\d:\d\d","\d\d:\d\d:\d\d")")))
        << connection[0];
    const std::string usage = world.Usage();
    EXPECT_EQ(UsageLines(usage, "Send").size(), queued.size());
    const std::vector<std::string> recv = UsageLines(usage, "Recv");
    EXPECT_EQ(recv.size(), 10u) << usage.substr(usage.size() > 2000 ? usage.size() - 2000 : 0);
    EXPECT_EQ(Count(usage, ",\"Recv\",\"anna+crew\",\"Shore Office <office@example.com>\","), 1u);
    EXPECT_EQ(Count(usage, "\"hello there, crew\""), 1u) << "quotes go, commas stay";
    const std::string log = world.Log();
    for (const char* line : {"Opening connection to 127.0.0.1", "Login main identity", "Sending Mail",
                             "Sending 21 email(s)", "Done Sending Mail", "Receiving mail for anna",
                             "Done receiving mail for anna", "Receiving mail for bob", "Done receiving mail for bob",
                             "Mail transaction complete", "Finished."})
        EXPECT_NE(log.find(line), std::string::npos) << line;
    EXPECT_EQ(log.find("Receiving mail for Postmaster"), std::string::npos);
    EXPECT_EQ(view.loginUsers, (std::vector<std::string>{"anna", "anna", "bob"}));

    // Progress of both directions, from 0 to 100.
    const auto events = world.app.sink.Events();
    for (int id : {kSendProgressEvent, kReceiveProgressEvent}) {
        const auto of = EventsOf(events, id);
        ASSERT_FALSE(of.empty()) << id;
        EXPECT_EQ(of.front().value, 0);
        bool full = false;
        for (const auto& e : of) {
            EXPECT_GE(e.value, 0);
            EXPECT_LE(e.value, 100);
            full = full || e.value == 100;
        }
        EXPECT_TRUE(full) << id;
    }

    // A second session sends the file that waited, and nothing twice.
    ASSERT_TRUE(world.Session());
    WaitIdle(gw);
    const GatewayView again = GatewayView::Read(gw);
    EXPECT_EQ(again.uploads, 2);
    ASSERT_EQ(again.items.size(), view.items.size() + 1);
    const auto& late = again.items.back();
    EXPECT_EQ(late.name, "log_1.txt");
    EXPECT_EQ(late.bytes, "second log\n");
    EXPECT_EQ(ListDir(outFolder), std::vector<std::string>{"sub"});
    EXPECT_EQ(again.forgotten.at("anna").size(), 8u);
    EXPECT_EQ(UsageLines(world.Usage(), "Recv").size(), 10u);
    EXPECT_EQ(UsageLines(world.Usage(), "Send").size(), queued.size());

    // A third finds nothing to send.
    ASSERT_TRUE(world.Session());
    EXPECT_NE(world.Log().find("No files to send"), std::string::npos);
}

// ---------------------------------------------------------------------------
// A container that could not be built is never sent, and no queued file goes
// because of it.

struct BuildFailure {
    const char* name;
    const char* blocker; // made a directory in the restart directory
    const char* logged;
    bool corrupted;      // "State files are corrupted" follows, as nothing could be sent
};

class ContainerBuildFailure : public ::testing::TestWithParam<BuildFailure> {};

TEST_P(ContainerBuildFailure, SendsNothingAndKeepsTheQueue)
{
    SessionWorld world;
    FakeGateway gw(GatewayConfig({{"bob", {"b01", ServerMail("To: bob@x\nSubject: b\n", "hi\n")}}}));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());
    world.Queue("A1.Mail", QueuedMail("x@example.com", "one", Body(5000, 1)));
    world.Queue("A2.Mail", QueuedMail("y@example.com", "two", Body(50, 2)));
    MakeDirs(world.Tmp() + GetParam().blocker);

    world.Session();
    WaitIdle(gw);
    const GatewayView view = GatewayView::Read(gw);
    EXPECT_EQ(view.uploads, 0);
    EXPECT_EQ(Count(gw.Transcript(1), "xsend"), 0u);
    EXPECT_EQ(Visible(world.OutBox()), (std::vector<std::string>{"A1.Mail", "A2.Mail"}));
    EXPECT_TRUE(UsageLines(world.Usage(), "Send").empty());
    const std::string log = world.Log();
    const size_t logged = log.find(GetParam().logged);
    EXPECT_NE(logged, std::string::npos) << log;
    const size_t corrupted = log.find("State files are corrupted");
    if (GetParam().corrupted) {
        EXPECT_NE(corrupted, std::string::npos) << log;
        EXPECT_GT(corrupted, logged) << log;
    } else {
        EXPECT_EQ(corrupted, std::string::npos) << log;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Session, ContainerBuildFailure,
    ::testing::Values(BuildFailure{"compressed", "client.x.bz2", "Could not compress", false},
                      BuildFailure{"map", "client.x.map", "Could not create map state file", false},
                      BuildFailure{"batch", "client.x", "Can't create temp upload file.", true}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// A held upload whose map state file is missing or cannot be read: "State
// files are corrupted", and the batch is built afresh from the queue and
// sent whole as a new upload, so nothing waits for a map that is gone. A
// folder in the map's place cannot be read and blocks the rebuild too:
// nothing is sent and the queue stays.

TEST(SessionTest, HeldUploadWithoutItsMapIsCorruptedAndBuiltAfresh)
{
    for (const bool folder : {false, true}) {
        SCOPED_TRACE(folder ? "a folder in the map's place" : "missing map");
        SessionWorld world;
        FakeGateway gw(GatewayConfig({}, R"([{"cut_after_received": 2000, "after_command": "xsend",
                                              "connection": 1}])"));
        ASSERT_TRUE(gw.ok());
        world.Configure(gw.port());
        const std::string a = QueuedMail("x@example.com", "one", Body(200000, 9));
        world.Queue("A1.Mail", a);
        // The first session is cut inside the upload: the server holds part
        // of it, the restart files stay.
        ASSERT_FALSE(world.Session());
        WaitIdle(gw);
        ASSERT_TRUE(FileExists(world.Tmp() + "client.x.bz2"));
        std::remove((world.Tmp() + "client.x.map").c_str());
        if (folder)
            MakeDirs(world.Tmp() + "client.x.map");

        ASSERT_TRUE(world.Session()) << world.Log();
        WaitIdle(gw);
        const std::string log = world.Log();
        EXPECT_NE(log.find("State files are corrupted"), std::string::npos) << log;
        const GatewayView view = GatewayView::Read(gw);
        if (folder) {
            EXPECT_NE(log.find("Could not create map state file"), std::string::npos) << log;
            EXPECT_EQ(Count(gw.Transcript(2), "C> xsend"), 0u);
            EXPECT_TRUE(view.items.empty());
            EXPECT_EQ(Visible(world.OutBox()), std::vector<std::string>{"A1.Mail"});
        } else {
            EXPECT_NE(gw.Transcript(2).find(" 0\\r\\n\nC> [block"), std::string::npos) << "a new upload";
            ASSERT_EQ(view.items.size(), 1u);
            EXPECT_EQ(view.items[0].bytes, a);
            EXPECT_TRUE(Visible(world.OutBox()).empty());
        }
    }
}

// A held upload whose map state file is damaged but partly readable: it is
// "State files are corrupted" too, and the batch goes afresh. Resuming with
// a map that names only some of the items would leave the others in the
// queue after the upload, to go over the link a second time.

TEST(SessionTest, HeldUploadWithADamagedMapIsBuiltAfresh)
{
    const std::vector<std::string> names = {"A1.Mail", "A2.Mail", "A3.Mail"};
    struct Damage {
        const char* what;
        std::function<std::string(const std::string& whole, const std::string& withoutLast)> make;
    };
    const Damage damages[] = {
        {"cut inside its last entry", [](const std::string& whole, const std::string&) {
             return whole.substr(0, whole.size() - 3);
         }},
        {"a count its entries do not fill", [](const std::string&, const std::string& withoutLast) {
             std::string bytes = withoutLast;
             bytes[12] = 3; // the low byte of the count
             return bytes;
         }},
        {"bytes after its last entry", [](const std::string& whole, const std::string&) { return whole + "s"; }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.what);
        SessionWorld world;
        FakeGateway gw(GatewayConfig({}, R"([{"cut_after_received": 2000, "after_command": "xsend",
                                              "connection": 1}])"));
        ASSERT_TRUE(gw.ok());
        world.Configure(gw.port());
        std::map<std::string, std::string> queued;
        for (size_t i = 0; i < names.size(); ++i) {
            queued[names[i]] = QueuedMail("x@example.com", names[i], Body(100000, 20 + static_cast<unsigned>(i)));
            world.Queue(names[i], queued[names[i]]);
        }
        ASSERT_FALSE(world.Session());
        WaitIdle(gw);
        const std::string mapPath = world.Tmp() + "client.x.map";
        CMapStringToString map;
        for (const std::string& name : names)
            map[name] = world.OutBox() + name;
        ASSERT_TRUE(CMailPro::WriteMapStateFile(map, mapPath));
        const std::string whole = ReadFileBytes(mapPath);
        map.erase(names.back());
        ASSERT_TRUE(CMailPro::WriteMapStateFile(map, mapPath));
        const std::string withoutLast = ReadFileBytes(mapPath);
        ASSERT_TRUE(WriteFileBytes(mapPath, damage.make(whole, withoutLast)));

        ASSERT_TRUE(world.Session()) << world.Log();
        WaitIdle(gw);
        const std::string log = world.Log();
        EXPECT_NE(log.find("State files are corrupted"), std::string::npos) << log;
        EXPECT_NE(gw.Transcript(2).find(" 0\\r\\n\nC> [block"), std::string::npos) << "a new upload";
        EXPECT_TRUE(Visible(world.OutBox()).empty());
        // Each mail went up once, in the new upload.
        std::map<std::string, std::string> sent;
        for (const GatewayView::Item& item : GatewayView::Read(gw).items) {
            EXPECT_EQ(sent.count(item.name), 0u) << item.name;
            sent[item.name] = item.bytes;
        }
        EXPECT_EQ(sent, queued);
    }
}

// The commit walk after an upload deletes what the map names only inside
// the queue or an outgoing file-transfer folder: a map that names a file
// elsewhere (outright, through "..", or through a link out of the queue)
// leaves that file alone and says so.

TEST(SessionTest, CommitWalkDeletesNothingOutsideTheQueueAndTransferFolders)
{
    struct Case {
        const char* what;
        std::function<std::string(SessionWorld&, const std::string& victim)> source;
    };
    const Case cases[] = {
        {"a path outside", [](SessionWorld&, const std::string& victim) { return victim; }},
        {"\"..\" out of the queue",
         [](SessionWorld& w, const std::string& victim) {
             return w.OutBox() + "../" + victim.substr(w.app.spoolDir.size());
         }},
        {"a link out of the queue",
         [](SessionWorld& w, const std::string& victim) {
             const std::string dir = victim.substr(0, victim.rfind('/'));
             EXPECT_EQ(::symlink(dir.c_str(), (w.OutBox() + "out").c_str()), 0);
             return w.OutBox() + "out/" + victim.substr(victim.rfind('/') + 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SessionWorld world;
        FakeGateway gw(GatewayConfig({}, R"([{"cut_after_received": 2000, "after_command": "xsend",
                                              "connection": 1}])"));
        ASSERT_TRUE(gw.ok());
        world.Configure(gw.port());
        world.Queue("A1.Mail", QueuedMail("x@example.com", "one", Body(100000, 31)));
        world.Queue("A2.Mail", QueuedMail("x@example.com", "two", Body(100000, 32)));
        const std::string victim = world.app.spoolDir + "victim.txt";
        ASSERT_TRUE(WriteFileBytes(victim, "not part of any upload\n"));
        ASSERT_FALSE(world.Session());
        WaitIdle(gw);

        // The held upload's map, whole, but naming the victim for A1.Mail.
        CMapStringToString map{{"A1.Mail", c.source(world, victim)}, {"A2.Mail", world.OutBox() + "A2.Mail"}};
        ASSERT_TRUE(CMailPro::WriteMapStateFile(map, world.Tmp() + "client.x.map"));
        ASSERT_TRUE(world.Session()) << world.Log();
        WaitIdle(gw);
        const std::string log = world.Log();
        EXPECT_NE(gw.Transcript(2).find(" 1\\r\\n"), std::string::npos) << "the upload was resumed";
        EXPECT_EQ(ReadFileBytes(victim), "not part of any upload\n");
        EXPECT_NE(log.find(map["A1.Mail"] + " was not deleted: it lies outside the queue and the outgoing "
                                            "file-transfer folders"),
                  std::string::npos)
            << log;
        // What the map names inside the queue goes as ever.
        EXPECT_FALSE(FileExists(world.OutBox() + "A2.Mail"));
    }
}

// The BigMail list damaged in the second of its three entries, then a
// session that receives a mail announcing one more: the list holds the first
// entry and the new one, the damaged file's bytes (the second and third
// entries in them) are kept beside it, and one log line names that copy.

TEST(SessionTest, ADamagedBigMailListLosesNothingToAReceivedAnnouncement)
{
    SessionWorld world;
    const std::string held = ServerMail("To: anna@orvelmail.example\nSubject: held back\nX-BigMail: "
                                        "BM-2024-0104-4;anna;boss@example.com;4000000;Mon, 1 Jan 2024;Fourth\n",
                                        "The server holds a big mail for you.\n");
    FakeGateway gw(GatewayConfig({{"anna", {"m01", held}}}));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());

    CMailBot writer;
    size_t firstLength = 5;
    for (int i = 1; i <= 3; ++i) {
        CBigMailObj e;
        e.added = wxDateTime::Now();
        e.id = "BM-2024-010" + std::to_string(i) + "-" + std::to_string(i);
        e.idMiddle = BigMailIdMiddle(e.id);
        e.to = "anna";
        e.from = "boss@example.com";
        e.size = std::to_string(1000000 * i);
        e.date = "Mon, 1 Jan 2024";
        e.subject = "Held " + std::to_string(i);
        if (i == 1) {
            for (const std::string* text : {&e.id, &e.idMiddle, &e.to, &e.from, &e.size, &e.date, &e.subject})
                firstLength += ArchiveStr(*text).size();
        }
        writer.bigMailList.push_back(e);
    }
    ASSERT_TRUE(writer.Write());
    std::string damaged = ReadFileBytes(CMailBot::GetFilePath());
    damaged[14 + firstLength] = 's'; // the second entry's date, of another kind
    ASSERT_TRUE(WriteFileBytes(CMailBot::GetFilePath(), damaged));
    const std::string copy = DamagedCopyPath(CMailBot::GetFilePath(), damaged);

    RecordingLog log;
    ASSERT_TRUE(world.Session()) << world.Log();
    EXPECT_EQ(StoredBigMail(), (std::vector<std::string>{"anna/BM-2024-0101-1", "anna/BM-2024-0104-4"}));
    EXPECT_EQ(ReadFileBytes(copy), damaged);
    std::vector<std::string> aboutTheList;
    for (const std::string& line : log.Lines()) {
        if (line.find(CMailBot::GetFilePath()) != std::string::npos)
            aboutTheList.push_back(line);
    }
    ASSERT_EQ(aboutTheList.size(), 1u) << ::testing::PrintToString(log.Lines());
    EXPECT_NE(aboutTheList[0].find("its bytes are kept as " + copy), std::string::npos) << aboutTheList[0];
}

// ---------------------------------------------------------------------------
// An upload whose batch is empty (every queued file went before it was
// packed) carries no bytes: "xsend" with the count 0, and the session goes on.

namespace {
class QueueVanishesBeforePacking : public CMailPro {
public:
    using CMailPro::CMailPro;
    void SendFiles() override
    {
        for (const std::string& path : m_SendList)
            std::remove(path.c_str());
        CMailPro::SendFiles();
    }
};
} // namespace

TEST(SessionTest, EmptyBatchGoesAsAnUploadOfNoBytes)
{
    SessionWorld world;
    FakeGateway gw(GatewayConfig({}));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());
    world.Queue("A1.Mail", QueuedMail("x@example.com", "one", Body(300, 1)));
    {
        QueueVanishesBeforePacking engine(nullptr, false);
        ASSERT_TRUE(engine.RunSession()) << world.Log();
    }
    WaitIdle(gw);
    const std::string transcript = gw.Transcript(1);
    EXPECT_NE(transcript.find("C> xsend client.x.bz2 0 0\\r\\n"), std::string::npos) << transcript;
    EXPECT_FALSE(std::regex_search(transcript, std::regex(R"(C> \[block [1-9])"))) << transcript;
    EXPECT_NE(world.Log().find("Sending mail size = 0 bytes"), std::string::npos) << world.Log();
    const GatewayView view = GatewayView::Read(gw);
    EXPECT_EQ(view.uploads, 1);
    EXPECT_TRUE(view.items.empty());
    EXPECT_TRUE(view.errors.empty()) << ::testing::PrintToString(view.errors);
    for (const char* f : {"client.x", "client.x.bz2", "client.x.map"})
        EXPECT_FALSE(FileExists(world.Tmp() + f)) << f;
}

// ---------------------------------------------------------------------------
// An item holds exactly the bytes its header announces: a file that yields
// fewer bytes than its size said (here a sysfs file, 4096 bytes by its size)
// is taken out of the batch again and stays in the queue.

TEST(SessionTest, FileShorterThanItsSizeIsLeftOutOfTheBatch)
{
    const std::string shortFile = "/sys/devices/system/cpu/online";
    struct stat st;
    if (::stat(shortFile.c_str(), &st) != 0 || st.st_size <= 0 ||
        static_cast<off_t>(ReadFileBytes(shortFile).size()) >= st.st_size)
        GTEST_SKIP() << "no file here reads shorter than its size";
    SessionWorld world;
    FakeGateway gw(GatewayConfig({}));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());
    const std::string a = QueuedMail("x@example.com", "a", Body(3000, 1));
    const std::string c = QueuedMail("y@example.com", "c", Body(300, 2));
    world.Queue("A.Mail", a);
    ASSERT_EQ(::symlink(shortFile.c_str(), (world.OutBox() + "B.Mail").c_str()), 0);
    world.Queue("C.Mail", c);

    ASSERT_TRUE(world.Session());
    WaitIdle(gw);
    const GatewayView view = GatewayView::Read(gw);
    EXPECT_TRUE(view.errors.empty()) << view.errors.front();
    ASSERT_EQ(view.items.size(), 2u);
    EXPECT_EQ(view.items[0].bytes, a);
    EXPECT_EQ(view.items[1].bytes, c);
    EXPECT_EQ(Visible(world.OutBox()), std::vector<std::string>{"B.Mail"});
    EXPECT_NE(world.Log().find("B.Mail could not be read whole: it waits for a later upload"), std::string::npos);
}

// ---------------------------------------------------------------------------
// A mailbox copy that fails is not counted as received and is kept; the next
// session delivers it, and nothing else twice.

TEST(SessionTest, FailedMailboxCopyIsKeptAndDeliveredByTheNextSession)
{
    SessionWorld world;
    const std::string m1 = ServerMail("To: anna@x\nSubject: one\n", Body(900, 1));
    const std::string m2 = ServerMail("To: anna@x\nSubject: two\n", Body(900, 2));
    const std::string m3 = ServerMail("To: anna@x\nSubject: three\n", Body(900, 3));
    FakeGateway gw(GatewayConfig({{"anna", {"m1", m1}}, {"anna", {"m2", m2}}, {"anna", {"m3", m3}}}));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());
    // A directory where the copy of m2 should go makes that copy fail.
    MakeDirs(world.Mailbox("anna") + "m2.Mail");

    ASSERT_TRUE(world.Session());
    WaitIdle(gw);
    EXPECT_EQ(GatewayView::Read(gw).forgotten.at("anna").size(), 3u) << "acknowledged: the batch is kept here";
    EXPECT_EQ(UsageLines(world.Usage(), "Recv").size(), 2u);
    EXPECT_TRUE(FileExists(world.Tmp() + "anna.server.x"));
    EXPECT_NE(world.Log().find("m2 stays in"), std::string::npos);

    std::filesystem::remove(world.Mailbox("anna") + "m2.Mail");
    ASSERT_TRUE(world.Session());
    WaitIdle(gw);
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")),
              (std::map<std::string, std::string>{{"m1.Mail", m1}, {"m2.Mail", m2}, {"m3.Mail", m3}}));
    const auto recv = UsageLines(world.Usage(), "Recv");
    EXPECT_EQ(recv.size(), 3u);
    EXPECT_EQ(Count(world.Usage(), "\"two\""), 1u);
    EXPECT_FALSE(FileExists(world.Tmp() + "anna.server.x"));
    EXPECT_FALSE(FileExists(world.Tmp() + "anna.server.x.done"));
}

// ---------------------------------------------------------------------------
// Names in a download batch come from the server: only plain names become
// files. A name that cannot only names the message, which is delivered under
// a plain name of our own: the server has dropped it once "ACK" went. A batch
// held from an earlier session (received and acknowledged) shows it.

TEST(SessionTest, ItemNamesThatAreNotPlainAreDeliveredUnderNamesOfOurOwn)
{
    SessionWorld world;
    FakeGateway gw(GatewayConfig({}));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());
    const std::string good = ServerMail("To: anna@x\nSubject: good\n", "fine\n");
    const std::string evil = ServerMail("To: anna@x\nSubject: evil\n", "bad\n");
    std::string batch;
    const std::vector<std::pair<std::string, std::string>> items = {
        {"../../escape", evil}, {".hidden", evil}, {"ok1", good}, {"..", evil}, {"ok1", good}};
    for (const auto& [name, bytes] : items)
        batch += name + " " + std::to_string(bytes.size()) + "\n";
    batch += "\n";
    for (const auto& [name, bytes] : items)
        batch += bytes;
    ASSERT_TRUE(WriteFileBytes(world.Tmp() + "anna.server.x", batch));

    ASSERT_TRUE(world.Session());
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")),
              (std::map<std::string, std::string>{{"ok1.Mail", good},
                                                  {"ok1-2.Mail", good},
                                                  {"_._.._escape~c7f665b8.Mail", evil},
                                                  {"_hidden~4747f185.Mail", evil},
                                                  {"_.~a3d4a70d.Mail", evil}}));
    EXPECT_FALSE(FileExists(world.app.spoolDir + "escape.Mail"));
    EXPECT_FALSE(FileExists(world.app.appDir + "escape.Mail"));
    const std::string log = world.Log();
    EXPECT_EQ(Count(log, "cannot name a file: the mail is delivered as"), 3u) << log;
    EXPECT_NE(log.find("The server's name \"../../escape\" cannot name a file: the mail is delivered as "
                       "_._.._escape~c7f665b8"),
              std::string::npos)
        << log;
    EXPECT_FALSE(FileExists(world.Tmp() + "anna.server.x"));
}

// ---------------------------------------------------------------------------
// Logins: a refused identity ends the session; Postmaster is never logged in;
// with nothing to send the main identity logs in only to receive.

TEST(SessionTest, RefusedLoginEndsTheSessionWithTheHint)
{
    SessionWorld world;
    FakeGateway gw(R"({"accounts": {"anna": "pw-anna", "bob": "other"}, "mail": {"anna": ["To: anna@x\n\nhi\n"]}})");
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());
    EXPECT_FALSE(world.Session());
    const std::string log = world.Log();
    EXPECT_NE(log.find("ERROR invalid login"), std::string::npos);
    EXPECT_NE(log.find(kInvalidLoginHint), std::string::npos);
    EXPECT_EQ(log.find("Unknown exception"), std::string::npos);
    EXPECT_NE(log.find("No files to send"), std::string::npos);
    WaitIdle(gw);
    EXPECT_EQ(GatewayView::Read(gw).loginUsers, (std::vector<std::string>{"anna", "bob"}));
    EXPECT_EQ(Lines(ReadFileBytes(world.app.spoolDir + "connection.csv")).size(), 1u);
}

// ---------------------------------------------------------------------------
// Stop: once a download is whole it is unpacked, acknowledged and delivered;
// the identities after it wait for the next session.

TEST(SessionTest, StopAfterTheDownloadIsWholeStillDelivers)
{
    SessionWorld world;
    const std::string a1 = ServerMail("To: anna@x\nSubject: a1\n", Body(20000, 1));
    const std::string b1 = ServerMail("To: bob@x\nSubject: b1\n", Body(100, 2));
    FakeGateway gw(GatewayConfig({{"anna", {"a1", a1}}, {"bob", {"b1", b1}}}));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());

    world.Session([](int id, int value) { return id == kReceiveProgressEvent && value == 100; });
    WaitIdle(gw);
    GatewayView view = GatewayView::Read(gw);
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")), (std::map<std::string, std::string>{{"a1.Mail", a1}}));
    EXPECT_EQ(view.forgotten.at("anna"), std::vector<std::string>{"a1"});
    EXPECT_EQ(view.waiting.at("bob"), std::vector<std::string>{"b1"});
    EXPECT_EQ(world.Log().find("Done receiving mail for anna"), std::string::npos);

    ASSERT_TRUE(world.Session());
    WaitIdle(gw);
    view = GatewayView::Read(gw);
    EXPECT_EQ(view.forgotten.at("bob"), std::vector<std::string>{"b1"});
    EXPECT_EQ(UsageLines(world.Usage(), "Recv").size(), 2u);
}

// ---------------------------------------------------------------------------
// The download checksum is stored without undoing settings that another
// object changed while the session ran.

TEST(SessionTest, StoringTheChecksumKeepsSettingsChangedMeanwhile)
{
    SessionWorld world;
    FakeGateway gw(GatewayConfig({{"anna", {"a1", ServerMail("To: anna@x\nSubject: a\n", "x\n")}}}));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());

    world.Session(nullptr, [](CMailPro&) {
        // The engine has read the settings; the user changes some now.
        CRegistry reg;
        reg.realname = "Anna Changed";
        reg.WriteGatewayInfo();
        reg.hidewhendone = true;
        reg.WriteMailInfo();
    });
    CRegistry after;
    EXPECT_EQ(after.realname, "Anna Changed");
    EXPECT_TRUE(after.hidewhendone);
    EXPECT_EQ(after.xport, static_cast<unsigned>(gw.port()));
    WaitIdle(gw);
    CRegistryBase base;
    const unsigned sum = base.ovGetProfileInt("xack", "sum", 0u);
    EXPECT_NE(sum, 0u);
    EXPECT_EQ(ReadFileBytes(world.Tmp() + "anna.server.x.sum"), std::to_string(sum));
}

// ---------------------------------------------------------------------------
// A download that does not unpack is never acknowledged: the server keeps
// the mail and builds the download anew, and the next session delivers it
// once.

TEST(SessionTest, DamagedDownloadIsNeverAcknowledged)
{
    SessionWorld world;
    const std::string a1 = ServerMail("To: anna@x\nSubject: a1\n", Body(60000, 1));
    const std::string a2 = ServerMail("To: anna@x\nSubject: a2\n", Body(3000, 2));
    FakeGateway gw(GatewayConfig({{"anna", {"a1", a1}}, {"anna", {"a2", a2}}},
                                 R"([{"cut_after_sent": 2000, "after_command": "xget", "connection": 1}])"));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());

    EXPECT_FALSE(world.Session());
    WaitIdle(gw);
    // The kept part of the download is damaged on this side.
    const std::string partial = world.Tmp() + "anna.server.x.bz2";
    std::string bytes = ReadFileBytes(partial);
    ASSERT_GT(bytes.size(), 1500u);
    for (size_t i = 1000; i < 1100; ++i)
        bytes[i] = static_cast<char>(bytes[i] ^ 0x5A);
    WriteFileBytes(partial, bytes);

    EXPECT_TRUE(world.Session());
    WaitIdle(gw);
    GatewayView view = GatewayView::Read(gw);
    EXPECT_TRUE(SessionWorld::MailFiles(world.Mailbox("anna")).empty());
    EXPECT_EQ(view.waiting.at("anna"), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(view.pending.at("anna"), 0) << "the damaged download was given back";
    const std::string second = gw.Transcript(2);
    EXPECT_EQ(second.find("C> ACK"), std::string::npos);
    EXPECT_NE(second.find("C> xsvrrst"), std::string::npos);
    EXPECT_NE(world.Log().find("could not be unpacked"), std::string::npos);
    EXPECT_FALSE(FileExists(partial));

    EXPECT_TRUE(world.Session());
    WaitIdle(gw);
    view = GatewayView::Read(gw);
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")),
              (std::map<std::string, std::string>{{"a1.Mail", a1}, {"a2.Mail", a2}}));
    EXPECT_EQ(view.forgotten.at("anna"), (std::vector<std::string>{"a1", "a2"}));
    EXPECT_EQ(UsageLines(world.Usage(), "Recv").size(), 2u);
}

// ---------------------------------------------------------------------------
// The resume question: declined, an upload starts afresh and a download is
// given back ("xsvrrst"); every mail still arrives once.

class RecordingQuestions : public ISessionQuestions {
public:
    bool AskResume(bool send, const wxString& question) override
    {
        asked.push_back(ToBytes(question));
        return false;
    }
    bool ConfirmPurge(const wxString&) override { return purge; }
    std::vector<std::string> asked;
    bool purge = false;
};

TEST(SessionTest, DeclinedResumeStartsAfresh)
{
    SessionWorld world;
    const std::string a1 = ServerMail("To: anna@x\nSubject: a1\n", Body(90000, 1));
    FakeGateway gw(GatewayConfig({{"anna", {"a1", a1}}},
                                 R"([{"cut_after_received": 2000, "after_command": "xsend", "connection": 1},
                                     {"cut_after_sent": 300, "after_command": "xget", "connection": 2}])"));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());
    {
        CRegistry reg;
        reg.autorestart = false;
        reg.WriteSatInfo();
    }
    const std::string q = QueuedMail("x@example.com", "big", Body(200000, 9));
    world.Queue("Q1.Mail", q);
    RecordingQuestions questions;
    auto ask = [&](CMailPro& engine) { engine.SetQuestions(&questions); };

    EXPECT_FALSE(world.Session(nullptr, ask));
    EXPECT_TRUE(questions.asked.empty()) << "nothing to resume yet";
    EXPECT_FALSE(world.Session(nullptr, ask));
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0],
              "A previous send transfer has been detected. Click \"Yes\" to resume and \"No\" to start fresh.");
    EXPECT_NE(gw.Transcript(2).find(" 0\\r\\n\nC> [block"), std::string::npos) << "a new upload";
    EXPECT_TRUE(world.Session(nullptr, ask));
    ASSERT_EQ(questions.asked.size(), 2u);
    EXPECT_NE(questions.asked[1].find("A previous receive transfer"), std::string::npos);
    EXPECT_NE(gw.Transcript(3).find("C> xsvrrst"), std::string::npos);
    EXPECT_NE(gw.Transcript(3).find("C> xget 0"), std::string::npos);

    WaitIdle(gw);
    const GatewayView view = GatewayView::Read(gw);
    ASSERT_EQ(view.items.size(), 1u);
    EXPECT_EQ(view.items[0].bytes, q);
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")), (std::map<std::string, std::string>{{"a1.Mail", a1}}));
    EXPECT_EQ(view.forgotten.at("anna"), std::vector<std::string>{"a1"});
}

// ---------------------------------------------------------------------------
// The Tools purge removes files with a dot in their name below the queue and
// the restart directory, and only with the user's consent.

TEST(SessionTest, PurgeRemovesRestartFilesOnlyWhenConfirmed)
{
    SessionWorld world;
    MakeDirs(world.OutBox() + "sub");
    for (const std::string& f : {world.OutBox() + "a.Mail", world.OutBox() + "sub/b.Mail", world.OutBox() + "nodot",
                                 world.Tmp() + "client.x.bz2", world.Tmp() + "anna.server.x.bz2"})
        WriteFileBytes(f, "x");
    RecordingQuestions questions;
    {
        CMailPro engine(nullptr, false);
        engine.SetQuestions(&questions);
        engine.PurgeRestartFiles();
    }
    EXPECT_EQ(Visible(world.OutBox()), (std::vector<std::string>{"a.Mail", "nodot", "sub"}));
    questions.purge = true;
    {
        CMailPro engine(nullptr, false);
        engine.SetQuestions(&questions);
        engine.PurgeRestartFiles();
    }
    EXPECT_EQ(Visible(world.OutBox()), (std::vector<std::string>{"nodot", "sub"}));
    EXPECT_TRUE(Visible(world.OutBox() + "sub").empty());
    EXPECT_TRUE(Visible(world.Tmp()).empty());
}

// ---------------------------------------------------------------------------
// The purge keeps mail the server has been told to drop while it is not
// delivered yet (and says so): a held batch with its records, and the
// per-file protocol's acknowledged files. The next session delivers it.

TEST(SessionTest, PurgeKeepsReceivedMailThatIsNotDeliveredYet)
{
    SessionWorld world;
    const std::string m1 = ServerMail("To: anna@x\nSubject: one\n", Body(900, 1));
    const std::string m2 = ServerMail("To: anna@x\nSubject: two\n", Body(900, 2));
    FakeGateway gw(GatewayConfig({{"anna", {"m1", m1}}, {"anna", {"m2", m2}}}));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());
    // The copy of m2 fails: the acknowledged batch stays, m1 marked done.
    MakeDirs(world.Mailbox("anna") + "m2.Mail");
    ASSERT_TRUE(world.Session());
    WaitIdle(gw);
    ASSERT_TRUE(FileExists(world.Tmp() + "anna.server.x"));
    ASSERT_TRUE(FileExists(world.Tmp() + "anna.server.x.done"));
    // The per-file protocol's acknowledged file of bob, and restart files
    // that hold nothing acknowledged.
    const std::string bobAcked = world.Tmp() + "bob.in/acked/b1.bz2";
    const std::string b1 = ServerMail("To: bob@x\nSubject: b1\n", "per file\n");
    MakeDirs(world.Tmp() + "bob.in/acked");
    MakeDirs(world.Tmp() + "bob.in/delivered");
    MakeDirs(world.Tmp() + "bob.in/recv");
    {
        TempDir scratch;
        WriteFileBytes(scratch / "b1", b1);
        CBZip bzip;
        ASSERT_TRUE(bzip.Compress(scratch / "b1", bobAcked));
    }
    const std::vector<std::string> doomed = {world.Tmp() + "client.x.bz2", world.Tmp() + "bob.server.x.bz2",
                                             world.Tmp() + "bob.in/delivered/old.bz2",
                                             world.Tmp() + "bob.in/recv/part.bz2", world.OutBox() + "Q.Mail"};
    for (const std::string& f : doomed)
        WriteFileBytes(f, "x");

    RecordingQuestions questions;
    questions.purge = true;
    {
        CMailPro engine(nullptr, false);
        engine.SetQuestions(&questions);
        engine.PurgeRestartFiles();
    }
    for (const std::string& f : doomed)
        EXPECT_FALSE(FileExists(f)) << f;
    const std::string log = world.Log();
    for (const std::string& f : {world.Tmp() + "anna.server.x", world.Tmp() + "anna.server.x.done", bobAcked}) {
        EXPECT_TRUE(FileExists(f)) << f;
        EXPECT_NE(log.find("Purge kept " + f + ": it holds received mail that is not delivered yet"),
                  std::string::npos)
            << log;
    }

    // Nothing of it is lost: the next sessions deliver it, m1 not twice.
    std::filesystem::remove(world.Mailbox("anna") + "m2.Mail");
    ASSERT_TRUE(world.Session()) << world.Log();
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")),
              (std::map<std::string, std::string>{{"m1.Mail", m1}, {"m2.Mail", m2}}));
    {
        CRegistry reg;
        reg.blockrestart = false;
        reg.WriteSatInfo();
    }
    {
        CMailRegular engine(nullptr, false);
        ASSERT_TRUE(engine.RunSession()) << world.Log();
    }
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("bob")),
              (std::map<std::string, std::string>{{"b1.bz2.Mail", b1}}));
}

// ---------------------------------------------------------------------------
// Pieces.

struct RecipientCase {
    const char* name;
    const char* text; // collected To/Cc text
    std::vector<std::string> locals;
};

class Recipients : public ::testing::TestWithParam<RecipientCase> {};

TEST_P(Recipients, TakesTheIdentitysAddresses)
{
    std::vector<std::string> got;
    for (const auto& [local, domain] : delivery::ParseRecipientText(GetParam().text, "anna"))
        got.push_back(local);
    EXPECT_EQ(got, GetParam().locals);
}

INSTANTIATE_TEST_SUITE_P(
    Session, Recipients,
    ::testing::Values(
        RecipientCase{"bare", "To: anna@x.example, anna+crew@y.example", {"anna", "anna+crew"}},
        RecipientCase{"repeated", "To: anna@x, anna@y, ANNA@z", {"anna"}},
        RecipientCase{"longer", "To: annabel@x, anna@x", {"anna"}},
        RecipientCase{"display", "To: Anna Berg <anna+crew@x>", {"anna+crew"}},
        RecipientCase{"others", "To: list@example.com", {}},
        RecipientCase{"tab", "To: bob@x,\tanna@y", {}},
        RecipientCase{"unclosed", "To: <anna@x", {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionPieces, RecipientsFromAFileJoinContinuationLinesAndStopAtTheBody)
{
    TempDir dir;
    WriteFileBytes(dir / "m", "Subject: x\n anna+sub@x\nTo: bob@x,\n anna@y\ncc: Anna+Crew@z\n\nTo: anna+body@x\n");
    std::vector<std::string> got;
    for (const auto& [local, domain] : delivery::ParseRecipients(dir / "m", "anna"))
        got.push_back(local);
    EXPECT_EQ(got, (std::vector<std::string>{"anna", "anna+crew"}));

    std::string many = "To:";
    for (int i = 0; i < 205; ++i)
        many += " anna+" + std::to_string(i) + "@x";
    EXPECT_EQ(delivery::ParseRecipientText(many, "anna").size(), 200u);
}

struct BatchCase {
    const char* name;
    std::string bytes;
    bool ok;
    std::vector<std::string> names; // delivery names
};

class DownloadBatches : public ::testing::TestWithParam<BatchCase> {};

TEST_P(DownloadBatches, ChecksEveryNameAndSize)
{
    TempDir dir;
    WriteFileBytes(dir / "b", GetParam().bytes);
    FILE* f = std::fopen((dir / "b").c_str(), "rb");
    ASSERT_TRUE(f);
    DownloadBatch batch;
    const bool ok = ReadDownloadBatch(f, static_cast<int64_t>(GetParam().bytes.size()), batch);
    std::fclose(f);
    EXPECT_EQ(ok, GetParam().ok) << batch.error;
    if (!ok)
        return;
    std::vector<std::string> names;
    for (const auto& item : batch.items)
        names.push_back(item.name);
    EXPECT_EQ(names, GetParam().names);
}

INSTANTIATE_TEST_SUITE_P(
    Session, DownloadBatches,
    ::testing::Values(
        BatchCase{"plain", "a 3\nb 2\n\nxyzuv", true, {"a", "b"}},
        BatchCase{"crlf_tabs_extra", "a\t3 extra words\r\nb  2\r\n\r\nxyzuv", true, {"a", "b"}},
        BatchCase{"cr_only", "a 1\rb 1\r\rxy", true, {"a", "b"}},
        BatchCase{"empty", "", true, {}},
        BatchCase{"header_only_at_end", "a 0", true, {"a"}},
        BatchCase{"short_body", "a 3\nb 9\n\nxyzuv", false, {}},
        BatchCase{"negative", "a -1\n\n", false, {}},
        BatchCase{"not_a_number", "a 1x\n\nz", false, {}},
        BatchCase{"one_word", "a\n\n", false, {}},
        BatchCase{"long_word", std::string(1024, 'n') + " 0\n\n", false, {}},
        BatchCase{"renamed", "../a 1\n.b 1\nc 1\n\nxyz", true, {"_._a~452359a5", "_b~57d42f69", "c"}},
        BatchCase{"duplicate", "c 1\nc 1\nc-2 1\n\nxyz", true, {"c", "c-2", "c-2-2"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SessionPieces, ChecksumIsTheSystemVSum)
{
    TempDir dir;
    WriteFileBytes(dir / "abc", "abc");
    unsigned sum = 0;
    uint64_t count = 0;
    ASSERT_TRUE(CMail::csum2(dir / "abc", sum, count));
    EXPECT_EQ(sum, 294u);
    EXPECT_EQ(count, 3u);
    const std::string big = Body(300000, 5);
    WriteFileBytes(dir / "big", big);
    ASSERT_TRUE(CMail::csum2(dir / "big", sum, count));
    const std::string tool = RunCapture({"sum", "-s", dir / "big"});
    EXPECT_EQ(tool.substr(0, tool.find(' ')), std::to_string(sum));
    EXPECT_FALSE(CMail::csum2(dir / "missing", sum, count));
}

TEST(SessionPieces, UsageAndConnectionLines)
{
    EXPECT_EQ(usagelog::FormatDuration(26 * 3600 + 61), "\"26:01:01\"");
    EXPECT_EQ(usagelog::FormatDuration(100 * 3600), "\"100:00:00\"");
    EXPECT_EQ(usagelog::FormatDuration(403), "\"00:06:43\"");
    const std::string line =
        usagelog::FormatUsageLine(0, false, "A \"B\" <a@x>", "c@y,\r\n d@z", 42, "He said \"hi\", then");
    EXPECT_TRUE(std::regex_match(line, std::regex(R"("\d\d-\d\d-\d{4}","\d\d:\d\d:\d\d","Send","A B <a@x>","c@y,   d@z","42","He said hi, then"\n)")))
        << line;
}

TEST(SessionPieces, TrimmingKeepsTheNewestWholeLines)
{
    TempDir dir;
    std::mutex lock;
    const std::string path = dir / "usage.csv";
    // Exactly at the limit: left alone.
    std::string atLimit(usagelog::kTrimAbove - 1, 'x');
    atLimit += '\n';
    WriteFileBytes(path, atLimit);
    EXPECT_FALSE(usagelog::Trim(path, lock));
    EXPECT_EQ(ReadFileBytes(path).size(), static_cast<size_t>(usagelog::kTrimAbove));

    // A line of 6 MB straddles the cut: it goes whole, the lines after it
    // stay whole, the last one gets its line end.
    std::string content = "first\n" + std::string(6 << 20, 'L') + "\nkeep 1\n" + std::string(5 << 20, 'k') +
                          "\nkeep 3";
    WriteFileBytes(path, content);
    ASSERT_TRUE(usagelog::Trim(path, lock));
    EXPECT_EQ(ReadFileBytes(path), "keep 1\n" + std::string(5 << 20, 'k') + "\nkeep 3\n");

    // Line text counted without line ends: 5,242,880 bytes are dropped.
    std::string lines;
    for (int i = 0; lines.size() < static_cast<size_t>(usagelog::kTrimAbove) + 10; ++i)
        lines += std::string(1023, static_cast<char>('a' + i % 26)) + "\n";
    WriteFileBytes(path, lines);
    ASSERT_TRUE(usagelog::Trim(path, lock));
    const size_t droppedLines = 5242880 / 1023 + 1; // the line that passes the limit goes too
    EXPECT_EQ(ReadFileBytes(path), lines.substr(droppedLines * 1024));
}
