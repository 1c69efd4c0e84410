// The pieces of a gateway transfer: 256 bytes on every dial-up or satellite
// connection type whatever the pace; on a network connection they grow on a
// fast link, shrink on a slow one, and one piece never takes long enough to
// keep a Stop waiting near a second.
#include <gtest/gtest.h>

#include <chrono>

#include "common/Registry.h"
#include "session/IPGlue.h"
#include "session/TransferPieces.h"
#include "tests/support/TestSupport.h"

namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;

// The time a piece takes on a link of so many bytes a second.
std::chrono::steady_clock::duration AtPace(int bytes, double bytesPerSecond) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(
        std::chrono::duration<double>(bytes / bytesPerSecond));
}

TEST(TransferPieces, WhichLinksGetLargerPieces) {
    FakeAppServices app;
    struct Case {
        const char* connection;
        int type;
        bool network;
    } cases[] = {
        {kNetworkConnection, 0, true},  {kNetworkConnection, 2, false}, // an Iridium terminal on the network
        {kNetworkConnection, 7, false}, {"isp-peer", 0, false},         // dialled through pppd
        {"isp-peer", 5, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.connection) + " " + std::to_string(c.type));
        CRegistry settings;
        settings.connection = c.connection;
        settings.type = c.type;
        EXPECT_EQ(CTransferPieces::IsNetworkLink(settings), c.network);
    }
}

TEST(TransferPieces, DialUpPiecesStayAt256Bytes) {
    CTransferPieces pieces(false);
    EXPECT_EQ(pieces.Largest(), 256);
    for (auto took : {microseconds(1), microseconds(100), std::chrono::microseconds(5000000)}) {
        EXPECT_EQ(pieces.Size(), 256);
        pieces.Took(pieces.Size(), took);
    }
    EXPECT_EQ(pieces.Size(), 256);
}

TEST(TransferPieces, NetworkPiecesFollowThePaceOfTheLink) {
    struct Case {
        const char* link;
        double bytesPerSecond;
        int settlesAt; // the piece size after many pieces
    } cases[] = {
        {"loopback", 2e9, CTransferPieces::kLargestPiece},
        {"ethernet", 10e6, CTransferPieces::kLargestPiece},
        {"DSL 1 Mbit/s", 125e3, 16 * 1024},
        {"satellite terminal 64 kbit/s", 8e3, 1024},
        {"crawl", 100, 256},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        CTransferPieces pieces(true);
        EXPECT_EQ(pieces.Size(), CTransferPieces::kDialUpPiece);
        for (int i = 0; i < 40; ++i) {
            const int size = pieces.Size();
            pieces.Took(size, AtPace(size, c.bytesPerSecond));
            if (i >= 10 && pieces.Size() > CTransferPieces::kDialUpPiece) {
                // Settled: every piece well within a second (a link slower
                // than a dial-up moves dial-up pieces).
                EXPECT_LE(AtPace(pieces.Size(), c.bytesPerSecond), milliseconds(800)) << pieces.Size();
            }
        }
        EXPECT_EQ(pieces.Size(), c.settlesAt);
        // A short last piece counts at its pace, not as a fast piece.
        const int before = pieces.Size();
        pieces.Took(16, AtPace(16, c.bytesPerSecond));
        EXPECT_EQ(pieces.Size(), before);
    }
}

TEST(TransferPieces, ALinkThatSlowsDownGetsSmallerPiecesAtOnce) {
    CTransferPieces pieces(true);
    for (int i = 0; i < 20; ++i)
        pieces.Took(pieces.Size(), microseconds(50));
    ASSERT_EQ(pieces.Size(), CTransferPieces::kLargestPiece);
    // The link drops to 64 kbit/s: each slow piece halves the next.
    int pieceCount = 0;
    while (AtPace(pieces.Size(), 8e3) > CTransferPieces::kSlow && pieceCount < 20) {
        const int size = pieces.Size();
        pieces.Took(size, AtPace(size, 8e3));
        EXPECT_EQ(pieces.Size(), size / 2);
        ++pieceCount;
    }
    EXPECT_EQ(pieces.Size(), 2048);
}

} // namespace
