// fuzz-sources: common/UU.cpp common/DurableFile.cpp common/FdIO.cpp common/SafeName.cpp
//
// The uudecoder over arbitrary mail text, in its file form (which searches for
// the begin line and writes the report durably) and its stream form. Nothing
// but the given output path may be created, and a failed decode must leave
// the previous output as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

#include "common/UU.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

std::string g_dir;

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = fuzz::ScratchDir("uudecode-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string mail = g_dir + "/mail";
    const std::string report = g_dir + "/Report.trk";
    fuzz::WriteFileOrAbort(mail, data, size);
    fuzz::WriteFileOrAbort(report, "previous");

    CUU uu;
    const bool ok = uu.decode(mail.c_str(), report.c_str());
    if (fuzz::CountEntries(g_dir) != 2)
        abort();
    if (!ok && fuzz::ReadFileOrEmpty(report) != "previous")
        abort();
    unlink(report.c_str());

    if (size > 0) {
        FILE* in = fmemopen(const_cast<uint8_t*>(data), size, "r");
        FILE* out = std::fopen("/dev/null", "wb");
        if (in && out)
            uu.decode(in, out);
        if (in)
            std::fclose(in);
        if (out)
            std::fclose(out);
    }
    return 0;
}
