// A raw TCP client of the local mail servers for the C++ tests: what it
// sends goes out exactly as given, replies are taken line by line.
#pragma once

#include <string>

// A loopback port that nobody listens on just now.
int FreeLoopbackPort();

class LineClient {
public:
    // Connects from the address from (a loopback address) to port on
    // 127.0.0.1; receives wait at most 10 seconds.
    explicit LineClient(int port, const char* from = "127.0.0.1");
    ~LineClient();
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    void Close();
    bool Connected() const { return connected_; }

    void Send(const std::string& bytes);
    // One reply line with its CR LF; "" when the server closed or timed out.
    std::string Reply();
    std::string Say(const std::string& line);
    // The lines of a multi-line reply up to and including ".\r\n", exactly
    // as they came; "" when the terminator never came.
    std::string Body();
    // True when the server has closed the connection (after any replies).
    bool ClosedByServer();
    // True when a reply (or the end of the connection) is waiting; never
    // blocks.
    bool ReplyWaiting();

private:
    bool Fill();

    int fd_ = -1;
    bool connected_ = false;
    std::string pending_;
};
