// fuzz-sources: common/UU.cpp common/DurableFile.cpp common/FdIO.cpp
//
// The uudecoder over arbitrary mail text, in its file form (which searches for
// the begin line and writes the report durably) and its stream form. Nothing
// but the given output path may be created, and a failed decode must leave
// the previous output as it was.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <string>
#include <unistd.h>

#include "common/UU.h"

namespace {

std::string g_dir;

int CountEntries()
{
    int n = 0;
    if (DIR* d = opendir(g_dir.c_str())) {
        while (dirent* e = readdir(d))
            n += std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0;
        closedir(d);
    }
    return n;
}

std::string ReadAll(const std::string& path)
{
    std::string s;
    if (FILE* f = std::fopen(path.c_str(), "rb")) {
        char buf[4096];
        size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
            s.append(buf, n);
        std::fclose(f);
    }
    return s;
}

void RemoveDir()
{
    unlink((g_dir + "/mail").c_str());
    unlink((g_dir + "/Report.trk").c_str());
    rmdir(g_dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    char tmpl[] = "/tmp/uudecode-fuzz-XXXXXX";
    if (!mkdtemp(tmpl))
        abort();
    g_dir = tmpl;
    std::atexit(RemoveDir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string mail = g_dir + "/mail";
    const std::string report = g_dir + "/Report.trk";
    FILE* f = std::fopen(mail.c_str(), "wb");
    if (!f)
        abort();
    std::fwrite(data, 1, size, f);
    std::fclose(f);
    FILE* old = std::fopen(report.c_str(), "wb");
    if (!old)
        abort();
    std::fputs("previous", old);
    std::fclose(old);

    CUU uu;
    const bool ok = uu.decode(mail.c_str(), report.c_str());
    if (CountEntries() != 2)
        abort();
    if (!ok && ReadAll(report) != "previous")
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
