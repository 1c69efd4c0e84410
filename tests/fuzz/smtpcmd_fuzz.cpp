// The SMTP server's command reading over arbitrary bytes: lines from the
// buffered reader, the command parser, the recipient syntax and the message
// data decoder must keep their promises whatever a client sends.
// fuzz-sources: localmail/MTSSmtp.cpp localmail/LineReader.cpp localmail/LocalDelivery.cpp common/IniBase.cpp common/ConfigChangeLog.cpp common/ConfigText.cpp common/SafeName.cpp common/SubAccounts.cpp common/AccountRule.cpp common/Utf8.cpp common/SubAccountImport.cpp common/ArchiveFile.cpp common/wxArchive.cpp common/DurableFile.cpp common/FdIO.cpp common/AppServices.cpp common/mxsupp.cpp common/RegistryBase.cpp common/Registry.cpp common/Init.cpp common/unix.cpp common/RelayNet.cpp session/Transparent.cpp
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

#include "localmail/LineReader.h"
#include "localmail/MTSSmtp.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr size_t kMaxInput = 100000; // below what one socket pair buffers

void Check(bool ok)
{
    if (!ok)
        std::abort();
}

void CheckCommand(const std::string& line)
{
    Check(line.size() <= kMaxSMTPCommandLine);
    Check(line.find_first_of("\r\n") == std::string::npos);
    const SMTPCommand cmd = ParseSMTPCommand(line);
    Check(cmd.arg.size() <= line.size());
    if (cmd.verb == SMTPCommand::Unknown)
        Check(cmd.arg.empty());
    if (cmd.verb == SMTPCommand::RcptTo) {
        std::string address;
        if (ParseRcptArgument(cmd.arg, address) == RcptSyntax::Ok) {
            // Nothing that could change the envelope lines of a queue file.
            Check(!address.empty() && address.size() <= kMaxSMTPArgument);
            Check(address.find_first_of("<>,") == std::string::npos);
            Check(!HasControlCharacter(address));
        } else {
            Check(address.empty());
        }
    }
}

void CheckDecoder(const uint8_t* data, size_t size)
{
    const char* p = reinterpret_cast<const char*>(data);
    SMTPDataDecoder whole;
    std::string a;
    const size_t usedWhole = whole.Feed(p, size, a);
    Check(usedWhole <= size);
    Check(a.find('\r') == std::string::npos);
    Check(a.size() <= usedWhole);
    Check(whole.Done() || usedWhole == size);

    // The same bytes in pieces of every third size give the same message.
    SMTPDataDecoder pieces;
    std::string b;
    size_t used = 0;
    const size_t step = size > 0 ? 1 + data[0] % 7 : 1;
    while (used < size && !pieces.Done()) {
        const size_t n = std::min(step, size - used);
        const size_t took = pieces.Feed(p + used, n, b);
        used += took;
        if (took < n)
            break;
    }
    Check(pieces.Done() == whole.Done());
    Check(used == usedWhole);
    Check(a == b);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartQuietToolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > kMaxInput)
        size = kMaxInput;
    CheckDecoder(data, size);

    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0)
        return 0;
    int buf = 1 << 20;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &buf, sizeof buf);
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(pair[0], data + sent, size - sent, MSG_DONTWAIT);
        if (n <= 0)
            break;
        sent += static_cast<size_t>(n);
    }
    ::close(pair[0]);

    LineReader reader(pair[1], kMaxSMTPCommandLine);
    std::string line;
    size_t lines = 0;
    for (;;) {
        const LineReader::Result r = reader.ReadLine(line);
        if (r == LineReader::Result::Line)
            CheckCommand(line);
        else if (r == LineReader::Result::TooLong)
            Check(line.empty());
        else
            break;
        Check(++lines <= size + 1);
    }
    ::close(pair[1]);
    return 0;
}
