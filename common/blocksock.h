// The gateway connection's transport: a blocking IPv4 TCP socket driven from
// one worker thread, with a read-ahead that serves the gateway protocol's two
// read styles (reply lines and blocks of bytes).
//
// Every failure is thrown as a pointer to a CBlockingSocketException made with
// new; the catcher reads its text and frees it with Delete(). Nothing is
// retried here. Every transfer call takes a time-out in whole seconds that
// bounds each wait of the call: no send or receive ever blocks past it, and a
// wait that fails or expires raises instead of falling into a blocking call.
// A peer that has gone away never raises SIGPIPE: sends come back as "Send".
#pragma once

#include <cstdint>
#include <string>

#include <netinet/in.h>
#include <sys/socket.h>

class CBlockingSocketException {
public:
    // Records the calling thread's last error number (errno) as it is now; a
    // time-out therefore carries whatever the last failed call left, often 0.
    explicit CBlockingSocketException(const char* operation);
    // The same with an error number captured by the caller before anything
    // (such as the allocation of this object) could change errno.
    CBlockingSocketException(const char* operation, int errorNumber);

    // "%s error #%d" from the operation text and the error number, or
    // "%s error" when the number is 0; at most size - 1 characters and always
    // NUL-terminated when size > 0. The help context is not used. Returns true.
    bool GetErrorMessage(char* destination, unsigned size, unsigned* helpContext = nullptr) const;
    std::string GetErrorMessage() const;

    int GetErrorNumber() const { return m_nError; }

    // Frees the exception; the object must have come from new.
    void Delete() { delete this; }
    // The same for a pointer that may be null.
    static void Delete(CBlockingSocketException* e) { delete e; }

private:
    int m_nError;
    std::string m_strOperation;
};

// A 16-byte IPv4 socket address, as GetHostByName returns and Connect takes.
using CSockAddr = sockaddr_in;

class CBlockingSocket {
public:
    // Makes an IPv4 socket of the given type (SOCK_STREAM for the gateway)
    // with a send buffer of sendBuffer bytes; 0 leaves the size to the
    // system, which grows it with the pace of the link. "Create".
    static constexpr int kSmallSendBuffer = 1024;
    void Create(int type = SOCK_STREAM, int sendBuffer = kSmallSendBuffer);
    // Resolves a host name (or dotted address) with the system resolver,
    // safely from several threads at once; the first IPv4 address it lists.
    // "GetHostByName".
    static CSockAddr GetHostByName(const char* hostName, uint16_t port = 0);
    // Blocking connect; the operating system's connect time-out applies.
    // "Connect".
    void Connect(const CSockAddr& address);
    bool IsOpen() const { return m_hSocket != 0; }
    // Closes the socket, if any. The descriptor is released even when close
    // reports an error ("Close"), so a later Close never hits a reused number.
    void Close();

    // Waits up to the time-out until the socket can take data, then one send;
    // returns what the system took (can be fewer than asked).
    // "Send timeout", "Send".
    int Send(const char* bytes, int length, int timeoutSeconds);
    // Sends everything, each piece with the full time-out; returns length.
    int Write(const char* bytes, int length, int timeoutSeconds);
    // Waits up to the time-out for data or an end, then one receive of at most
    // capacity; 0 means the peer has closed the connection.
    // "Receive timeout", "Receive".
    int Receive(char* buffer, int capacity, int timeoutSeconds);

    // The descriptor, 0 while there is none (descriptor 0 is never used).
    int GetHandle() const { return m_hSocket; }

protected:
    int m_hSocket = 0;
};

class CHttpBlockingSocket : public CBlockingSocket {
public:
    enum { nSizeRecv = 1000 };

    CHttpBlockingSocket() = default;

    // A new socket or a closed one starts with an empty read-ahead, so bytes
    // of one connection never show up as data of the next.
    void Create(int type = SOCK_STREAM, int sendBuffer = kSmallSendBuffer);
    void Close();

    // The next line up to and including its line feed (a carriage return
    // before it stays). Copies at most size - 1 bytes plus a NUL and returns
    // the count copied; the rest of an over-long line is dropped. A line may
    // be at most 1000 bytes long. "Receive timeout", "Receive", and
    // "ReadHeaderLine" when a receive yields nothing (peer closed, or 1000
    // bytes arrived without a line feed).
    int ReadHttpHeaderLine(char* destination, int size, int timeoutSeconds);
    // Up to `wanted` bytes: buffered ones first, then receives of at most
    // 1000 bytes straight into the destination. Fewer only when the peer has
    // closed the connection. "Receive timeout", "Receive".
    int ReadHttpResponse(char* destination, int wanted, int timeoutSeconds);

private:
    char m_pReadBuf[nSizeRecv] = {};
    int m_nReadBuf = 0;
};
