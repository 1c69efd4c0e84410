/*
 * Reads lines and raw chunks from a socket through one fixed buffer whose unread bytes lie between
 * start_ and end_. ReadLine and ReadChunk both call SkipPendingLF first, so a line that ended at
 * CR also takes a following LF, even when it comes with a later receive. Both call Fill when they
 * need more bytes, and Fill's Line result only means that bytes arrived.
 */
#include "localmail/LineReader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>

LineReader::LineReader(int sock, size_t maxLine) : sock_(sock), maxLine_(maxLine) {}

LineReader::Result LineReader::Fill()
{
    // An empty buffer starts again at 0. A full one with consumed bytes in front is moved down, so
    // recv gets room.
    if (start_ == end_) {
        start_ = 0;
        end_ = 0;
    } else if (end_ == kBufferSize && start_ > 0) {
        std::memmove(buf_, buf_ + start_, end_ - start_);
        end_ -= start_;
        start_ = 0;
    }
    for (;;) {
        const ssize_t got = ::recv(sock_, buf_ + end_, kBufferSize - end_, 0);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            lastError_ = errno;
            return Result::Error;
        }
        if (got == 0)
            return Result::Closed;
        end_ += static_cast<size_t>(got);
        return Result::Line;
    }
}

void LineReader::SkipPendingLF()
{
    if (pendingLF_ && start_ < end_) {
        if (buf_[start_] == '\n')
            ++start_;
        pendingLF_ = false;
    }
}

LineReader::Result LineReader::ReadLine(std::string& line)
{
    line.clear();
    bool tooLong = false;
    for (;;) {
        SkipPendingLF();
        // pendingLF_ still set means the buffer is empty: receive first.
        if (!pendingLF_) {
            const char* p = buf_ + start_;
            const size_t n = end_ - start_;
            size_t i = 0;
            while (i < n && p[i] != '\n' && p[i] != '\r')
                ++i;
            if (!tooLong) {
                // room is what the cap still allows. For example, with maxLine 10 and 6 bytes
                // kept, 5 more bytes give room 4, so the line is too long. Its rest is then
                // scanned but not kept.
                const size_t room = maxLine_ - std::min(maxLine_, line.size());
                if (i > room) {
                    tooLong = true;
                    line.clear();
                } else {
                    line.append(p, i);
                }
            }
            if (i < n) {
                // A CR end sets pendingLF_, so the LF of a split CR LF is dropped on the next
                // call.
                pendingLF_ = p[i] == '\r';
                start_ += i + 1;
                SkipPendingLF();
                if (tooLong) {
                    line.clear();
                    return Result::TooLong;
                }
                return Result::Line;
            }
            // No line end yet: the scanned bytes are taken or dropped, and the emptied buffer lets
            // Fill start at 0.
            start_ = end_;
        }
        const Result r = Fill();
        if (r != Result::Line) {
            line.clear();
            return r;
        }
    }
}

LineReader::Result LineReader::ReadChunk(const char*& data, size_t& length)
{
    for (;;) {
        SkipPendingLF();
        if (start_ < end_ && !pendingLF_) {
            data = buf_ + start_;
            length = end_ - start_;
            return Result::Line;
        }
        const Result r = Fill();
        if (r != Result::Line)
            return r;
    }
}

void LineReader::Consume(size_t n)
{
    // Clamped to the buffered bytes, so start_ never passes end_.
    start_ += std::min(n, end_ - start_);
}
