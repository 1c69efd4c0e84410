// Reliability of the per-file session as a table: the link is cut (by the
// fake gateway, after a given byte in either direction) or the session is
// stopped at every phase boundary and inside each phase; a next session must
// finish the job. Afterwards no mail is lost either way, and none is
// delivered twice. The one duplicate the protocol cannot prevent is an
// upload group whose answer is lost: the server has the group, the client
// cannot know it and sends the group again.
#include <functional>

#include <gtest/gtest.h>

#include "tests/net/cut_fixture.h"
#include "tests/net/regular_fixture.h"

using namespace regulartest;

namespace {

const MailList& ServerMails(const std::string& who)
{
    static const MailList anna = {{"a1", OfficeMail("s-a1", 1200, 11, "ship")},
                                  {"a2", OfficeMail("s-a2", 20000, 12, "ship")},
                                  {"a3", OfficeMail("s-a3", 4000, 13, "ship")}};
    static const MailList bob = {{"b1", OfficeMail("s-b1", 5000, 21, "ship")}};
    return who[0] == 'a' ? anna : bob;
}

// Four mails, sent in two groups of two.
std::map<std::string, std::string> QueueAll(SessionWorld& world)
{
    std::map<std::string, std::string> queued;
    for (int i = 0; i < 4; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "63000%03X0000%04X.Mail", i, i);
        queued[name] = QueuedMail("to" + std::to_string(i) + "@example.com", "q-" + std::to_string(i),
                                  Body(700 + 6000 * static_cast<size_t>(i), 60 + static_cast<unsigned>(i)));
    }
    for (const auto& [name, bytes] : queued)
        world.Queue(name, bytes);
    return queued;
}

// Sizes on the wire, from the bytes the engine and the fake compress.
struct Reference {
    std::vector<long long> up;   // the four copies, in send order
    std::vector<long long> down; // a1, a2, a3, b1
    long long SendLine(size_t i) const
    {
        char name[32];
        std::snprintf(name, sizeof name, "63000%03X0000%04X", static_cast<int>(i), static_cast<int>(i));
        return static_cast<long long>(("send " + std::string(name) + ".Mail.bz2 " + std::to_string(up[i]) + "\r\n").size());
    }
    long long Group1() const { return SendLine(0) + up[0] + SendLine(1) + up[1]; }
    static long long Answer() { return static_cast<long long>(std::string("OK 2 file(s) received\nOK\n").size()); }
    long long AnnaList() const
    {
        long long n = 1;
        for (size_t i = 0; i < 3; ++i)
            n += static_cast<long long>(std::string("a1.bz2 \n").size() + std::to_string(down[i]).size());
        return n;
    }
    long long BobList() const
    {
        return 1 + static_cast<long long>(std::string("b1.bz2 \n").size() + std::to_string(down[3]).size());
    }
    static long long LoginReply() { return static_cast<long long>(std::string("chk 0 0 1\nOK\n").size()); }
};

const Reference& Ref()
{
    return CleanRun<Reference>(ServerMails, [](Reference& r, SessionWorld& world, FakeGateway& gw) {
        ConfigureRegular(world, gw.port(), 2, 2);
        const auto queued = QueueAll(world);
        for (const auto& [name, bytes] : queued)
            r.up.push_back(static_cast<long long>(Compressed(bytes).size()));
        EXPECT_TRUE(RegularSession(world)) << world.Log();
        WaitIdle(gw);
        for (const std::string& line : LinesStarting(gw.Transcript(1), "S> [block ")) {
            long long n = 0;
            std::sscanf(line.c_str(), "S> [block %lld", &n);
            r.down.push_back(n);
        }
        EXPECT_EQ(r.down.size(), 4u);
    });
}

using R = const Reference&;
using M = const std::string&;
using Cut = sessiontest::Cut<Reference>;

struct CutCase {
    const char* name;
    Cut cut;
    std::function<Cancel()> cancel = nullptr;
    // Queued mails the server may hold twice: a group whose answer was lost.
    std::set<int> mayRepeat = {};
    // The first session's BYE came where the fake waited for an ACK (a Stop
    // between download groups): the fake notes it as a fault.
    bool byeForAck = false;
};

const std::vector<CutCase>& Cases()
{
    static const std::vector<CutCase> cases = {
        // The main identity's login.
        {"login_partial", Cut::Received(10)},
        {"login_answer_partial", Cut::Sent(4)},
        // The first upload group: its line, the files, the answer.
        {"wp_line_partial", Cut::Received(3, "login")},
        {"send_line_partial", Cut::Received(5, "wp")},
        {"first_file_partial", Cut::ReceivedAt("wp", [](R r, M) { return r.SendLine(0) + r.up[0] / 2; })},
        {"first_file_whole", Cut::ReceivedAt("wp", [](R r, M) { return r.SendLine(0) + r.up[0]; })},
        {"second_file_last_byte_missing", Cut::ReceivedAt("wp", [](R r, M) { return r.Group1() - 1; })},
        {"group_whole_answer_lost", Cut::ReceivedAt("wp", [](R r, M) { return r.Group1(); }), nullptr, {0, 1}},
        {"answer_partial", Cut::Sent(5, "wp"), nullptr, {0, 1}},
        {"answer_whole_then_cut", Cut::SentAt("wp", [](R, M) { return Reference::Answer(); })},
        // The second group.
        {"second_group_line_partial", Cut::ReceivedAt("wp", [](R r, M) { return r.Group1() + 2; })},
        {"second_group_file_partial",
         Cut::ReceivedAt("wp", [](R r, M) { return r.Group1() + 6 + r.SendLine(2) + r.up[2] / 3; })},
        // Anna's download: the list, the first group, its ACK, the second.
        {"get_no_answer", Cut::Sent(0, "get")},
        {"list_partial", Cut::Sent(5, "get")},
        {"list_whole", Cut::SentAt("get", [](R r, M) { return r.AnnaList(); })},
        {"file_partial", Cut::SentAt("get", [](R r, M) { return r.AnnaList() + r.down[0] / 2; })},
        {"group_last_byte_missing", Cut::SentAt("get", [](R r, M) { return r.AnnaList() + r.down[0] + r.down[1] - 1; })},
        {"group_whole_ack_lost", Cut::SentAt("get", [](R r, M) { return r.AnnaList() + r.down[0] + r.down[1]; })},
        {"ack_partial", Cut::Received(2, "get")},
        {"ack_whole_then_cut", Cut::Received(5, "get")},
        {"second_group_partial",
         Cut::SentAt("get", [](R r, M) { return r.AnnaList() + r.down[0] + r.down[1] + r.down[2] / 2; })},
        {"second_group_whole_ack_lost",
         Cut::SentAt("get", [](R r, M) { return r.AnnaList() + r.down[0] + r.down[1] + r.down[2]; })},
        // Bob, after anna's first ACK.
        {"bob_login_partial", Cut::Received(5 + 10, "ACK")},
        {"bob_file_partial",
         Cut::SentAt("ACK", [](R r, M) { return r.down[2] + Reference::LoginReply() + r.BobList() + r.down[3] / 2; })},
        {"bob_ack_lost",
         Cut::SentAt("ACK", [](R r, M) { return r.down[2] + Reference::LoginReply() + r.BobList() + r.down[3]; })},
        // Stop at the same points.
        {"stop_before_login", {}, StopAt(kSendProgressEvent, 1, 0)},
        {"stop_mid_first_file", {}, StopAt(kSendProgressEvent, 2, 40)},
        {"stop_between_files", {}, StopAt(kSendProgressEvent, 2, 100)},
        {"stop_after_group", {}, StopAt(kSendProgressEvent, 3, 100)},
        {"stop_before_receiving", {}, StopAt(kReceiveProgressEvent, 1, 0)},
        {"stop_mid_download", {}, StopAt(kReceiveProgressEvent, 2, 30)},
        {"stop_download_group_whole", {}, StopAt(kReceiveProgressEvent, 3, 100), {}, true},
    };
    return cases;
}

// Every case against one fake gateway, as RunCutTable lays it out.
TEST(PerFileCuts, NextSessionFinishesEverythingAndNothingIsLost)
{
    const Reference& ref = Ref();
    ASSERT_EQ(ref.down.size(), 4u);

    RunCutTable(Cases(), ref, ServerMails, [&](const CutCase& c, const std::string& anna, const std::string& bob,
                                               int first, FakeGateway& gw) {
        SessionWorld world(anna, bob);
        ConfigureRegular(world, gw.port(), 2, 2);
        const std::map<std::string, std::string> queued = QueueAll(world);
        std::vector<std::string> order;
        for (const auto& [name, bytes] : queued)
            order.push_back(name);

        RegularSession(world, c.cancel ? c.cancel() : nullptr);
        WaitIdle(gw);
        if (c.cut.kind) {
            EXPECT_NE(gw.Transcript(first).find("** link cut"), std::string::npos) << "the cut was reached";
        }
        // What the mail client fetched meanwhile is gone from the mailboxes:
        // a second delivery would show.
        std::map<std::string, std::map<std::string, std::string>> fetched;
        for (const std::string& who : {anna, bob}) {
            fetched[who] = SessionWorld::MailFiles(world.Mailbox(who));
            for (const auto& [name, bytes] : fetched[who])
                ::unlink((world.Mailbox(who) + name).c_str());
        }

        EXPECT_TRUE(RegularSession(world)) << world.Log();
        WaitIdle(gw);
        const GatewayView view = GatewayView::Read(gw, anna);
        if (!c.byeForAck) {
            EXPECT_EQ(view.ErrorsOn(first), std::vector<std::string>());
        }
        EXPECT_EQ(view.ErrorsOn(first + 1), std::vector<std::string>());

        // Upward: every queued mail reached the server byte for byte, once
        // unless its group's answer was lost, and left the queue.
        std::map<std::string, int> times;
        for (const auto& item : view.items) {
            const std::string name = QueuedName(item);
            ++times[name];
            ASSERT_TRUE(queued.count(name)) << name;
            EXPECT_EQ(item.bytes, queued.at(name)) << name;
        }
        for (size_t k = 0; k < order.size(); ++k) {
            if (c.mayRepeat.count(static_cast<int>(k))) {
                EXPECT_GE(times[order[k]], 1) << order[k];
                EXPECT_LE(times[order[k]], 2) << order[k];
            } else {
                EXPECT_EQ(times[order[k]], 1) << order[k];
            }
        }
        EXPECT_TRUE(SessionWorld::MailFiles(world.OutBox()).empty());
        const std::string usage = world.Usage();
        for (const auto& [name, bytes] : queued) {
            EXPECT_GE(Count(usage, "\"" + SubjectOf(bytes) + "\"\n"), 1u) << name;
        }

        // Downward: the server forgot every mail; each reached its mailbox
        // exactly once over both sessions.
        for (const std::string& who : {anna, bob}) {
            std::vector<std::string> names;
            std::map<std::string, std::string> expected;
            for (const auto& [name, bytes] : ServerMails(who)) {
                names.push_back(name + ".bz2");
                expected[name + ".bz2.Mail"] = bytes;
                EXPECT_EQ(Count(usage, "\"s-" + name + "\"\n"), 1u) << who << " " << name << "\n" << world.Log();
            }
            EXPECT_TRUE(view.waiting.at(who).empty()) << who;
            std::vector<std::string> forgotten = view.forgotten.at(who);
            std::sort(forgotten.begin(), forgotten.end());
            std::vector<std::string> plain;
            for (const auto& [name, bytes] : ServerMails(who))
                plain.push_back(name);
            EXPECT_EQ(forgotten, plain) << who;
            std::map<std::string, std::string> all = SessionWorld::MailFiles(world.Mailbox(who));
            for (const auto& [name, bytes] : fetched[who]) {
                EXPECT_FALSE(all.count(name)) << who << " " << name << " delivered twice";
                all[name] = bytes;
            }
            EXPECT_EQ(all, expected) << who;
            EXPECT_TRUE(ListDir(FilesDir(world, who, CMailRegular::kReceiving)).empty()) << who;
            EXPECT_TRUE(ListDir(FilesDir(world, who, CMailRegular::kAcked)).empty()) << who;
            EXPECT_TRUE(ListDir(FilesDir(world, who, CMailRegular::kRefused)).empty()) << who;
        }
        for (const std::string& n : Visible(world.Tmp())) {
            EXPECT_TRUE(n == anna + ".in" || n == bob + ".in") << "left in the restart directory: " << n;
        }
        if (c.cancel) {
            const bool inside = std::string(c.name) == "stop_mid_first_file" ||
                                std::string(c.name) == "stop_between_files" ||
                                std::string(c.name) == "stop_mid_download";
            EXPECT_EQ(world.Log().find("Transfer canceled by user.") != std::string::npos, inside);
        }
    });
}

} // namespace
