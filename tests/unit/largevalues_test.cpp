// Sizes and offsets past 2 and 4 GiB and counts past 2^31: the values a
// 32-bit build gets wrong when one of them passes through a 32-bit type or a
// 32-bit file offset. Sparse files stand for the big files: they take no disk
// space and are written at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "localmail/MailboxListing.h"
#include "session/DownloadBatch.h"
#include "session/Mail.h"
#include "session/UsageLog.h"
#include "tests/support/TestSupport.h"

namespace {

constexpr int64_t kGiB = int64_t{1} << 30;
// Just past 2^31, well past it, just past 2^32 (a 32-bit count wraps to a
// few bytes there), and past 2^32 by more than 2^31.
const int64_t kBigSizes[] = {2 * kGiB + 1, 3 * kGiB, 4 * kGiB + 5, 5000000000};

const std::string kMailHead = "From: Deck <deck@vessel.example>\nTo: office@example.com\nSubject: survey\n\n";

} // namespace

// The outgoing queue as the session and the mailbox explorer see it: exact
// sizes, and the size column sorted by them.
TEST(LargeFiles, QueuedMailPastTwoAndFourGigabytes)
{
    TempDir queue;
    std::vector<std::string> paths;
    for (const int64_t size : kBigSizes) {
        SCOPED_TRACE(size);
        const std::string path = queue / ("Q" + std::to_string(size) + ".Mail");
        ASSERT_TRUE(WriteSparseFile(path, kMailHead, size, "\nend\n"));
        EXPECT_EQ(CMail::GetSize(path), size);
        const CMailInfo info = GetMailInfo(path);
        EXPECT_EQ(info.size, std::to_string(size));
        EXPECT_EQ(info.subject, "survey");
        paths.push_back(path);
    }
    const std::string small = queue / "small.Mail";
    ASSERT_TRUE(WriteFileBytes(small, kMailHead + "hello\n"));

    std::vector<CMailInfo> listed = ListMailbox(queue.path());
    ASSERT_EQ(listed.size(), std::size(kBigSizes) + 1);
    std::sort(listed.begin(), listed.end(),
              [](const CMailInfo& a, const CMailInfo& b) { return CompareMailInfo(a, b, kColSize) < 0; });
    EXPECT_EQ(listed.front().path, small);
    for (size_t i = 0; i < std::size(kBigSizes); ++i)
        EXPECT_EQ(listed[i + 1].size, std::to_string(kBigSizes[i]));
}

// A download batch whose second message lies past 4 GiB: its offset and
// size are read as they stand, and the bytes there are the message.
TEST(LargeFiles, DownloadBatchWithAMessagePastFourGigabytes)
{
    TempDir dir;
    const std::string message = kMailHead + "the last one\n";
    const int64_t first = 4 * kGiB + 7;
    const std::string header = "first " + std::to_string(first) + "\nlast " + std::to_string(message.size()) + "\n\n";
    const int64_t size = static_cast<int64_t>(header.size()) + first + static_cast<int64_t>(message.size());
    const std::string path = dir / "anna.server.x";
    ASSERT_TRUE(WriteSparseFile(path, header, size, message));

    FILE* f = std::fopen(path.c_str(), "rbe");
    ASSERT_NE(f, nullptr);
    DownloadBatch batch;
    ASSERT_TRUE(ReadDownloadBatch(f, CMail::GetSize(path), batch)) << batch.error;
    ASSERT_EQ(batch.items.size(), 2u);
    EXPECT_EQ(batch.items[0].size, first);
    EXPECT_EQ(batch.items[0].sizeText, std::to_string(first));
    EXPECT_EQ(batch.items[1].offset, static_cast<int64_t>(header.size()) + first);
    EXPECT_EQ(batch.items[1].size, static_cast<int64_t>(message.size()));
    std::string got(message.size(), '\0');
    ASSERT_EQ(::fseeko(f, static_cast<off_t>(batch.items[1].offset), SEEK_SET), 0);
    EXPECT_EQ(std::fread(got.data(), 1, got.size(), f), got.size());
    EXPECT_EQ(got, message);
    std::fclose(f);
}

// Counts in the accounting logs: a mail's size and a session's length as they
// are, however far past 2^31 they go.
TEST(LargeCounts, UsageAndConnectionLines)
{
    struct Case {
        int64_t size;
        const char* field;
    };
    for (const Case& c : {Case{2147483648, "\"2147483648\""}, Case{4294967301, "\"4294967301\""},
                          Case{9000000000000000000, "\"9000000000000000000\""}}) {
        SCOPED_TRACE(c.size);
        const std::string line = usagelog::FormatUsageLine(0, true, "anna", "a1.Mail", c.size, "big");
        EXPECT_NE(line.find(std::string(",") + c.field + ",\"big\"\n"), std::string::npos) << line;
    }
    struct Duration {
        int64_t seconds;
        const char* text;
    };
    for (const Duration& d : {Duration{2147483647, "\"596523:14:07\""}, Duration{2147483648, "\"596523:14:08\""},
                              Duration{4294967296 + 61, "\"1193046:29:17\""}}) {
        SCOPED_TRACE(d.seconds);
        EXPECT_EQ(usagelog::FormatDuration(d.seconds), d.text);
    }
}
