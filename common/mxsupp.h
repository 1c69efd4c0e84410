// Send, receive and close for the conversations of the local POP3 and SMTP
// servers. They work on plain descriptors and report failures as error
// numbers: they never throw, print or log, and a peer that has gone away
// never raises the broken-pipe signal.
#pragma once

#include <cerrno>
#include <cstddef>
#include <string>

// Sends all length bytes in pieces of at most 128 bytes. Returns 0 when all
// were sent (at once for a length of 0), else the error number of the failed
// send; what follows a failed piece is not sent. EINVAL for a negative length
// or a null pointer with a positive length.
int sendTCP(int sock, const void* bytes, int length);
inline int sendTCP(int sock, const std::string& bytes)
{
    return bytes.size() > 0x7fffffff ? EINVAL : sendTCP(sock, bytes.data(), static_cast<int>(bytes.size()));
}

// One receive of at most *length bytes into buffer, which must hold
// *length + 1 bytes: the received bytes are followed by a NUL. Returns 0 with
// *length set to the count received, where 0 means the peer has closed the
// connection; or the error number, with an empty string in the buffer and
// *length unchanged. EINVAL when buffer or length is null or *length < 1.
int getTCP(int sock, char* buffer, int* length);

// How long, and how much, stopTCP waits for the peer to finish after our
// side has ended: a peer that neither closes nor stops sending is cut off.
constexpr int kStopTCPDrainMillis = 5000;
constexpr size_t kStopTCPDrainBytes = 1 << 20;

// Orderly close: ends the sending direction so the peer sees the end of the
// data, discards what the peer still sends until it closes (bounded by
// drainMillis in all and kStopTCPDrainBytes), then closes the descriptor.
// Every failure is ignored; the descriptor is always closed.
void stopTCP(int sock, int drainMillis = kStopTCPDrainMillis);

// How long a local server's conversation may wait for its client to send or
// to take data. A mail client that vanished without closing (a laptop that
// left the vessel's network) must not hold its conversation thread forever;
// ten minutes is the autologout time mail clients are written for.
inline constexpr int kConversationIdleSeconds = 600;

// Sets the receive and send time-outs of an accepted socket; after one runs
// out, getTCP/sendTCP return EAGAIN and the conversation ends. Returns 0 or
// the error number.
int SetConversationTimeouts(int sock, int seconds = kConversationIdleSeconds);
