#include "session/TransferPieces.h"

#include <algorithm>

#include "common/Registry.h"
#include "session/IPGlue.h"

CTransferPieces::CTransferPieces(bool network) : network_(network), size_(kDialUpPiece) {}

bool CTransferPieces::IsNetworkLink(const CRegistry& settings) {
    return settings.type == 0 && settings.connection == kNetworkConnection;
}

void CTransferPieces::Took(int bytes, std::chrono::steady_clock::duration took) {
    if (!network_ || bytes <= 0)
        return;
    // What a whole piece would have taken at this pace: a short last piece
    // says as much about the link as a whole one.
    const auto whole = took * size_ / bytes;
    if (whole < kFast)
        size_ = std::min(size_ * 2, kLargestPiece);
    else if (whole > kSlow)
        size_ = std::max(size_ / 2, kDialUpPiece);
}
