// How many bytes each piece of a gateway transfer holds. The cancel flag is
// looked at and the progress posted after every piece, so a piece must never
// take long on the link at hand. On the dial-up and satellite connection
// types every piece is 256 bytes, which keeps Stop prompt at a few hundred
// bytes a second. On a network connection pieces start as small and grow
// while each one takes well under the time a Stop may wait, and shrink again
// when one takes longer, so a fast link is not held back by thousands of tiny
// writes and a slow one still answers Stop within a second. The largest piece
// drains in a second at 512 kbit/s, so even the one write that finds the
// socket's buffer full keeps a Stop waiting no longer on such a link.
#pragma once

#include <chrono>

class CRegistry;

class CTransferPieces {
public:
    static constexpr int kDialUpPiece = 256;
    static constexpr int kLargestPiece = 64 * 1024;
    // A piece that takes less than this may double, one that takes more
    // than kSlow is halved: one piece stays well within a second.
    static constexpr std::chrono::milliseconds kFast{100};
    static constexpr std::chrono::milliseconds kSlow{400};

    explicit CTransferPieces(bool network);
    // The pieces of the link of the connection's settings: a network link is
    // the connection "Network Connection" of connection type 0.
    static bool IsNetworkLink(const CRegistry& settings);

    // The size of the next piece.
    int Size() const { return size_; }
    // The largest piece this transfer may use.
    int Largest() const { return network_ ? kLargestPiece : kDialUpPiece; }
    // A piece of bytes (at most Size()) has crossed in took.
    void Took(int bytes, std::chrono::steady_clock::duration took);

private:
    bool network_;
    int size_;
};
