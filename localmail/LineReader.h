// A buffered reader for the conversations of the local POP3 and SMTP
// servers. Clients may split a command over several TCP segments or put
// several commands into one; reading through this buffer takes each line as
// it stands. Lines have a length cap: an over-long line is reported as such
// and skipped, and memory stays bounded whatever the client sends.
#pragma once

#include <cstddef>
#include <string>

class LineReader {
public:
    // Bytes held at most between receives.
    static constexpr size_t kBufferSize = 64 * 1024;

    // maxLine: the longest line (without its end) that ReadLine returns.
    LineReader(int sock, size_t maxLine);

    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    enum class Result {
        Line,    // a whole line (or, for ReadChunk, some bytes) is there
        TooLong, // the line was longer than maxLine; it has been skipped
        Closed,  // the peer closed the connection
        Error,   // the receive failed: LastError() holds the error number
    };

    // The next line, without its end. A line ends at LF or at CR; a CR
    // directly followed by LF counts as one line end, also when the LF comes
    // with a later receive. A closed connection in the middle of a line
    // gives Closed, never the partial line.
    Result ReadLine(std::string& line);

    // For data phases read byte by byte by the caller's own rules: makes at
    // least one byte available (receiving when the buffer is empty) and
    // points at everything buffered. The caller then Consume()s what it has
    // used; the rest stays for the next ReadLine or ReadChunk.
    Result ReadChunk(const char*& data, size_t& length);
    void Consume(size_t n);

    // The error number of the last failed receive.
    int LastError() const { return lastError_; }
    int Socket() const { return sock_; }

private:
    Result Fill();
    void SkipPendingLF();

    int sock_;
    size_t maxLine_;
    char buf_[kBufferSize];
    size_t start_ = 0;
    size_t end_ = 0;
    bool pendingLF_ = false; // the last line ended at CR: a following LF belongs to it
    int lastError_ = 0;
};
