// Downloads past 2 and 4 GiB in a whole session against the fake gateway:
// a held batch whose last message lies past 4 GiB, and a partial download
// past 2 GiB that resumes from its own size. The 32-bit program needs 64-bit
// file offsets for both. Sparse files stand for the big files.
#include <gtest/gtest.h>

#include "tests/net/session_fixture.h"

using namespace sessiontest;

namespace {

constexpr int64_t kGiB = int64_t{1} << 30;

std::string ServerMail(const std::string& subject, const std::string& body)
{
    return "From: Shore Office <office@example.com>\nTo: anna@orvelmail.example\nSubject: " + subject + "\n\n" + body;
}

} // namespace

TEST(LargeDownloads, HeldBatchWithAMessagePastFourGigabytesIsDelivered)
{
    SessionWorld world;
    FakeGateway gw(GatewayConfig({}));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());
    // An earlier attempt delivered the first message (its progress record
    // says so) and stopped: the second one is read from past 4 GiB.
    const std::string last = ServerMail("after the hole", "fine\n");
    const int64_t first = 4 * kGiB + 3;
    const std::string header =
        "first " + std::to_string(first) + "\nlast " + std::to_string(last.size()) + "\n\n";
    ASSERT_TRUE(WriteSparseFile(world.Tmp() + "anna.server.x", header,
                                static_cast<int64_t>(header.size()) + first + static_cast<int64_t>(last.size()),
                                last));
    ASSERT_TRUE(WriteFileBytes(world.Tmp() + "anna.server.x.done", "h0\nd0\n"));

    ASSERT_TRUE(world.Session()) << world.Log();
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")),
              (std::map<std::string, std::string>{{"last.Mail", last}}));
    EXPECT_FALSE(FileExists(world.Tmp() + "anna.server.x"));
    EXPECT_FALSE(FileExists(world.Tmp() + "anna.server.x.done"));
}

// The fake's container is small, so it refuses to resume at 3 GiB; the
// command shows the offset the program took from the file, and the mail still
// arrives once.
TEST(LargeDownloads, PartialDownloadPastTwoGigabytesAsksToResumeAtItsSize)
{
    SessionWorld world;
    const std::string a1 = ServerMail("a1", Body(50000, 1));
    FakeGateway gw(GatewayConfig({{"anna", {"a1", a1}}},
                                 R"([{"cut_after_sent": 3000, "after_command": "xget", "connection": 1}])"));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());

    EXPECT_FALSE(world.Session());
    WaitIdle(gw);
    const std::string partial = world.Tmp() + "anna.server.x.bz2";
    const std::string got = ReadFileBytes(partial);
    ASSERT_FALSE(got.empty());
    const int64_t size = 3 * kGiB + 11;
    ASSERT_TRUE(WriteSparseFile(partial, got, size, ""));

    EXPECT_FALSE(world.Session());
    WaitIdle(gw);
    EXPECT_NE(gw.Transcript(2).find("C> xget " + std::to_string(size) + "\\r\\n"), std::string::npos)
        << gw.Transcript(2);
    EXPECT_FALSE(FileExists(partial)) << "an offset the server refused is not asked for again";

    EXPECT_TRUE(world.Session()) << world.Log();
    WaitIdle(gw);
    EXPECT_EQ(SessionWorld::MailFiles(world.Mailbox("anna")), (std::map<std::string, std::string>{{"a1.Mail", a1}}));
    EXPECT_EQ(GatewayView::Read(gw).forgotten.at("anna"), std::vector<std::string>{"a1"});
}
