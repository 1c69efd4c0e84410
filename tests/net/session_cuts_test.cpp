// Reliability of the block-restart session as a table: the link is cut (by
// the fake gateway, after a given byte in either direction) or the session is
// stopped at every phase boundary and at points inside each phase; the next
// session must finish the job. Afterwards every mail has arrived exactly once
// on each side, and no container byte crossed the link twice.
#include <functional>

#include <gtest/gtest.h>

#include "tests/net/cut_fixture.h"

using namespace sessiontest;

namespace {

// The mail waiting for each identity: the same bytes for every identity, so
// that every identity's download has the same size.
const MailList& ServerMails(const std::string& who)
{
    static const MailList anna = {{"a1", OfficeMail("s-a1", 1200, 11, "ship")},
                                  {"a2", OfficeMail("s-a2", 90000, 12, "ship")},
                                  {"a3", OfficeMail("s-a3", 40, 13, "ship")},
                                  {"a4", OfficeMail("s-a4", 5000, 14, "ship")}};
    static const MailList bob = {{"b1", OfficeMail("s-b1", 30000, 21, "ship")},
                                 {"b2", OfficeMail("s-b2", 700, 22, "ship")}};
    return who.rfind("anna", 0) == 0 ? anna : bob;
}

std::map<std::string, std::string> QueueAll(SessionWorld& world)
{
    std::map<std::string, std::string> queued;
    for (int i = 0; i < 10; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "61000%03X0000%04X.Mail", i, i);
        queued[name] = QueuedMail("to" + std::to_string(i) + "@example.com", "q-" + std::to_string(i),
                                  Body(300 + 2999 * i, 40 + i));
    }
    queued["61000F000000000F.Mail"] = QueuedMail("big@example.com", "q-big", Body(200000, 99));
    for (const auto& [name, bytes] : queued)
        world.Queue(name, bytes);
    return queued;
}

// Sizes on the wire of a clean session of this installation.
struct Reference {
    long long container = 0; // C: the compressed upload
    long long download = 0;  // D: the first identity's compressed download
    long long second = 0;    // the second identity's

    size_t UploadAnswer() const
    {
        return std::string("OK upload of " + std::to_string(container) + " bytes received\nOK\n").size();
    }
    static size_t XgetReply(long long size, int count)
    {
        return std::string("server.x.bz2 " + std::to_string(size) + " " + std::to_string(count) + "\nOK\n").size();
    }
    static size_t LoginLine(const std::string& who) { return ("login " + who + " pw-anna 2.14 7 0\r\n").size(); }
    static size_t LoginReply() { return std::string("chk 0 0 1\nOK\n").size(); }
};

// Measured on a dial-up: the network table cuts at the same offsets, so its
// containers must be the same bytes.
const Reference& Ref()
{
    return CleanRun<Reference>(ServerMails, [](Reference& r, SessionWorld& world, FakeGateway& gw) {
        world.Configure(gw.port());
        QueueAll(world);
        EXPECT_TRUE(world.Session());
        WaitIdle(gw);
        WireBytes w;
        AddWireBytes(gw.Transcript(1), w);
        r.container = w.upload;
        r.download = w.download["anna0"];
        r.second = w.download["bob0"];
    });
}

using R = const Reference&;
using M = const std::string&;
using Cut = sessiontest::Cut<Reference>;

struct CutCase {
    const char* name;
    Cut cut = {};
    std::function<Cancel()> cancel = nullptr; // or: stop the first session
    bool newMailBetween = false;              // queue one more mail before the second session
    // For cuts inside the container: the bytes the server holds afterwards.
    std::function<long long(const Reference&)> heldAfterCut = nullptr;
    // A Stop inside a download: the bytes already on their way when the
    // client stopped reading are lost with the connection, so the next
    // session resumes from what the client kept rather than from what the
    // server sent.
    bool stopInsideDownload = false;
    // For a Stop: the logins the stopped session made, which shows where it
    // stopped.
    int firstLogins = -1;
};

const std::vector<CutCase>& Cases()
{
    static const std::vector<CutCase> cases = {
        // The main identity's login.
        {"login_first_byte", Cut::Received(1)},
        {"login_line_partial", Cut::Received(10)},
        {"login_line_whole", {"cut_after_received", nullptr, [](R, M main) { return (long long)Reference::LoginLine(main); }}},
        {"login_reply_partial", Cut::Sent(4)},
        // The upload: its command, the container, its answer.
        {"xsend_line_partial", Cut::Received(5, "login")},
        {"container_none", Cut::Received(0, "xsend"), nullptr, false, [](R) { return 0LL; }},
        {"container_1", Cut::Received(1, "xsend"), nullptr, false, [](R) { return 1LL; }},
        {"container_third", {"cut_after_received", "xsend", [](R r, M) { return r.container / 3; }}, nullptr, false,
         [](R r) { return r.container / 3; }},
        {"container_half", {"cut_after_received", "xsend", [](R r, M) { return r.container / 2; }}, nullptr, false,
         [](R r) { return r.container / 2; }},
        {"container_last_missing", {"cut_after_received", "xsend", [](R r, M) { return r.container - 1; }}, nullptr,
         false, [](R r) { return r.container - 1; }},
        {"container_whole_answer_lost", {"cut_after_received", "xsend", [](R r, M) { return r.container; }}, nullptr,
         false, [](R r) { return r.container; }},
        {"answer_partial", Cut::Sent(5, "xsend")},
        {"answer_whole_then_cut", {"cut_after_sent", "xsend", [](R r, M) { return (long long)r.UploadAnswer(); }}},
        {"answer_whole_then_cut_new_mail",
         {"cut_after_sent", "xsend", [](R r, M) { return (long long)r.UploadAnswer(); }}, nullptr, true},
        // The first identity's download: the request, its answer, the
        // container, the acknowledgement.
        {"xget_no_answer", Cut::Received(0, "xget")},
        {"xget_reply_partial", Cut::Sent(5, "xget")},
        {"xget_reply_whole", {"cut_after_sent", "xget", [](R r, M) { return (long long)r.XgetReply(r.download, 4); }}},
        {"download_1", {"cut_after_sent", "xget", [](R r, M) { return (long long)r.XgetReply(r.download, 4) + 1; }}},
        {"download_half", {"cut_after_sent", "xget", [](R r, M) { return (long long)r.XgetReply(r.download, 4) + r.download / 2; }}},
        {"download_last_missing",
         {"cut_after_sent", "xget", [](R r, M) { return (long long)r.XgetReply(r.download, 4) + r.download - 1; }}},
        {"download_whole_ack_lost",
         {"cut_after_sent", "xget", [](R r, M) { return (long long)r.XgetReply(r.download, 4) + r.download; }}},
        {"ack_partial", Cut::Received(2, "xget")},
        {"ack_whole_then_cut", Cut::Received(5, "xget")},
        // The second identity, after the first one's ACK.
        {"second_login_partial", Cut::Received(10, "ACK")},
        {"second_download_half",
         {"cut_after_sent", "ACK",
          [](R r, M) { return (long long)(Reference::LoginReply() + r.XgetReply(r.second, 2)) + r.second / 2; }}},
        {"second_download_whole_ack_lost",
         {"cut_after_sent", "ACK",
          [](R r, M) { return (long long)(Reference::LoginReply() + r.XgetReply(r.second, 2)) + r.second; }}},
        // Stop (the cancel flag) at the same points.
        {"stop_before_login", {}, StopAt(kSendProgressEvent, 1, 0), false, nullptr, false, 0},
        {"stop_mid_upload", {}, StopAt(kSendProgressEvent, 2, 40), false, nullptr, false, 1},
        {"stop_upload_whole", {}, StopAt(kSendProgressEvent, 2, 100), false, nullptr, false, 1},
        {"stop_before_receiving", {}, StopAt(kReceiveProgressEvent, 1, 0), false, nullptr, false, 1},
        {"stop_mid_download", {}, StopAt(kReceiveProgressEvent, 2, 30), false, nullptr, true, 2},
        {"stop_download_whole", {}, StopAt(kReceiveProgressEvent, 2, 100), false, nullptr, false, 2},
        {"stop_mid_second_download", {}, StopAt(kReceiveProgressEvent, 3, 50), false, nullptr, true, 3},
    };
    return cases;
}

// The connection type of the sessions: a dial-up moves 256-byte pieces, the
// network type larger ones; the cuts and stops must come out the same.
class SessionCuts : public ::testing::TestWithParam<int> {};

// Every case against one fake gateway, as RunCutTable lays it out.
TEST_P(SessionCuts, NextSessionFinishesEverythingExactlyOnce)
{
    const Reference& ref = Ref();
    ASSERT_GT(ref.container, 0);
    ASSERT_GT(ref.download, 0);
    ASSERT_GT(ref.second, 0);

    RunCutTable(Cases(), ref, ServerMails, [&](const CutCase& c, const std::string& anna, const std::string& bob,
                                               int first, FakeGateway& gw) {
        SessionWorld world(anna, bob);
        world.Configure(gw.port(), GetParam());
        std::map<std::string, std::string> queued = QueueAll(world);

        world.Session(c.cancel ? c.cancel() : nullptr);
        WaitIdle(gw);
        if (c.heldAfterCut) {
            // Nothing left before the server's answer; the container stays
            // for the resume.
            EXPECT_EQ(SessionWorld::MailFiles(world.OutBox()).size(), queued.size());
            EXPECT_TRUE(FileExists(world.Tmp() + "client.x.bz2"));
            EXPECT_EQ(GatewayView::Read(gw).offset.at(anna), c.heldAfterCut(ref));
        }
        if (c.firstLogins >= 0) {
            EXPECT_EQ(Count(gw.Transcript(first), "C> login "), static_cast<size_t>(c.firstLogins));
        }
        if (c.newMailBetween) {
            const std::string late = QueuedMail("late@example.com", "q-late", Body(777, 5));
            world.Queue("62000000000000000.Mail", late);
            queued["62000000000000000.Mail"] = late;
        }
        EXPECT_TRUE(world.Session()) << world.Log();
        WaitIdle(gw);

        const GatewayView view = GatewayView::Read(gw, anna);
        EXPECT_EQ(view.ErrorsOn(first), std::vector<std::string>());
        EXPECT_EQ(view.ErrorsOn(first + 1), std::vector<std::string>());

        // Upward: every queued mail reached the server once, byte for byte,
        // and left the queue.
        std::map<std::string, int> times;
        for (const auto& item : view.items) {
            ++times[item.name];
            ASSERT_TRUE(queued.count(item.name)) << item.name;
            EXPECT_EQ(item.bytes, queued[item.name]) << item.name;
        }
        for (const auto& [name, bytes] : queued)
            EXPECT_EQ(times[name], 1) << name;
        EXPECT_TRUE(SessionWorld::MailFiles(world.OutBox()).empty());
        const std::string usage = world.Usage();
        for (const auto& [name, bytes] : queued) {
            EXPECT_EQ(Count(usage, ",\"Send\",") >= queued.size(), true);
            EXPECT_EQ(Count(usage, "\"" + SubjectOf(bytes) + "\"\n"), 1u) << SubjectOf(bytes);
        }

        // Downward: the server forgot every mail once, each lies in its
        // mailbox once and was counted once.
        for (const std::string& who : {anna, bob}) {
            std::map<std::string, std::string> files;
            std::vector<std::string> names;
            for (const auto& [name, bytes] : ServerMails(who)) {
                files[name + ".Mail"] = bytes;
                names.push_back(name);
                EXPECT_EQ(Count(usage, "\"s-" + name + "\"\n"), 1u) << name;
            }
            EXPECT_TRUE(view.waiting.at(who).empty()) << who;
            EXPECT_EQ(view.pending.at(who), 0) << who;
            std::vector<std::string> forgotten = view.forgotten.at(who);
            std::sort(forgotten.begin(), forgotten.end());
            EXPECT_EQ(forgotten, names) << who;
            EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox(who)), files) << who;
        }

        // No container byte crossed twice: the upload bytes on the wire are
        // the bytes of the containers the server recorded, and each download
        // crossed once in all.
        WireBytes wire;
        AddWireBytes(gw.Transcript(first), wire);
        AddWireBytes(gw.Transcript(first + 1), wire);
        EXPECT_EQ(wire.upload, view.containerBytes);
        if (!c.newMailBetween) {
            EXPECT_EQ(view.containerBytes, ref.container);
        }
        if (c.stopInsideDownload) {
            EXPECT_NE(gw.Transcript(first + 1).find(" -1\\n"), std::string::npos) << "the download was resumed";
            EXPECT_GE(wire.download[anna] + wire.download[bob], ref.download + ref.second);
        } else {
            EXPECT_EQ(wire.download[anna], ref.download);
            EXPECT_EQ(wire.download[bob], ref.second);
        }
        // The cancel point was reached.
        if (c.cancel) {
            EXPECT_EQ(world.Log().find("Transfer canceled by user.") != std::string::npos,
                      c.stopInsideDownload || std::string(c.name) == "stop_mid_upload");
        }
        if (c.heldAfterCut && c.heldAfterCut(ref) > 0) {
            // The resume sends the container from the server's offset.
            const long long rest = ref.container - c.heldAfterCut(ref);
            EXPECT_NE(gw.Transcript(first + 1).find("C> xsend client.x.bz2 " + std::to_string(rest) + " 1\\r\\n"),
                      std::string::npos);
            EXPECT_NE(world.Log().find("Sending mail size = " + std::to_string(rest) + " bytes"), std::string::npos);
        }

        // Nothing is left to resume.
        for (const std::string& n : Visible(world.Tmp())) {
            const bool fine = n.find(".server.x.sum") != std::string::npos || n == "client.x.done";
            EXPECT_TRUE(fine) << "left in the restart directory: " << n;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(Links, SessionCuts, ::testing::Values(7, 0),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return info.param == 0 ? std::string("network") : std::string("dial_up");
                         });

} // namespace
