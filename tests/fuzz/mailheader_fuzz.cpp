// Header scanning over arbitrary bytes, from memory and from a file: both
// must agree, and the results must keep their promises.
// fuzz-sources: common/MailTools.cpp common/SafeName.cpp
#include <cstdint>
#include <cstdlib>
#include <string>

#include "common/MailTools.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {
// The file each input's mail is written to, inside a scratch directory made once in
// LLVMFuzzerInitialize and removed at exit.
std::string tempPath;
const char* const kItems[] = {"From: ", "To: ", "Date: ", "Subject: ", "Forward-Path: ", "Cc: ", "X-BigMail: ", ""};

bool StartsWith(const std::string& s, const std::string& prefix)
{
    return s.compare(0, prefix.size(), prefix) == 0;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartQuietToolkit();
    tempPath = fuzz::ScratchDir("mailheader_fuzz") + "/mail";
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    // The first byte picks the header name and the rest is the mail: a first byte of 11 gives 11 %
    // 8 = 3, so "Subject: ".
    const std::string item = kItems[data[0] % (sizeof kItems / sizeof kItems[0])];
    const std::string mail(reinterpret_cast<const char*>(data + 1), size - 1);

    fuzz::WriteFileOrAbort(tempPath, mail);

    const std::string fromMemory = CMailTools::ScanHdrItem(item, mail);
    // Scanning the bytes in memory and reading the same bytes back from the file must give the
    // same item.
    if (CMailTools::GetHdrItem(item, tempPath) != fromMemory)
        abort();
    if (fromMemory.size() > mail.size() || fromMemory.find_first_of("\r\n") != std::string::npos)
        abort();

    // Both boundaries start as "unset" so that the checks below can see whether either scan wrote
    // one, and whether both wrote the same.
    std::string memBoundary = "unset";
    std::string fileBoundary = "unset";
    const std::string type = CMailTools::ScanContentType(mail, memBoundary);
    if (CMailTools::GetContentType(tempPath, fileBoundary) != type || fileBoundary != memBoundary)
        abort();
    if (!type.empty() && !StartsWith(type, "Content-Type:"))
        abort();
    if (type.find('\r') != std::string::npos || memBoundary.find_first_of("\"\r\n") != std::string::npos)
        abort();
    // A boundary that a scan did write must never be empty.
    if (memBoundary != "unset" && memBoundary.empty())
        abort();
    return 0;
}
