// fuzz-sources: tracking/trkKML.cpp common/DurableFile.cpp common/FdIO.cpp common/SafeName.cpp
//
// The track report reader and KML writer over arbitrary report text, with an
// optional name filter. Whatever the report holds, the document written must
// be UTF-8 without control characters, hold one fix placemark per fix
// counted, and a report that yields nothing must leave the previous document
// and no other file behind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/fuzz/FuzzSupport.h"
#include "tracking/trkKML.h"

namespace {

std::string g_dir;

// Well-formed UTF-8 with no character XML 1.0 forbids.
bool CleanUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const unsigned char c = static_cast<unsigned char>(s[i]);
        if (c < 0x80) {
            if (c < 0x20 && c != '\n' && c != '\t')
                return false;
            ++i;
        } else if ((c & 0xE0) == 0xC0 && c >= 0xC2 && i + 1 < s.size() &&
                   (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
            i += 2;
        } else {
            return false; // the writer only ever transcodes single bytes
        }
    }
    return true;
}

size_t Count(const std::string& text, const char* what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_dir = fuzz::ScratchDir("trackreport-fuzz");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A first byte below 8 gives that many following bytes as the name filter.
    std::string filter;
    bool filtered = false;
    if (size > 0 && data[0] < 8 && size > data[0]) {
        const size_t n = data[0];
        filter.assign(reinterpret_cast<const char*>(data) + 1, n);
        filter.resize(std::strlen(filter.c_str()));
        filtered = true;
        data += 1 + n;
        size -= 1 + n;
    }
    const std::string report = g_dir + "/Report.trk";
    const std::string kml = g_dir + "/Report.kml";
    fuzz::WriteFileOrAbort(report, data, size);
    fuzz::WriteFileOrAbort(kml, "previous");

    const int fixes = trkKML(report.c_str(), kml.c_str(), filtered ? filter.c_str() : nullptr);
    if (fuzz::CountEntries(g_dir) != 2)
        abort();
    const std::string out = fuzz::ReadFileOrEmpty(kml);
    if (fixes == 0) {
        if (out != "previous")
            abort();
        return 0;
    }
    if (!CleanUtf8(out))
        abort();
    if (Count(out, "<Point>") != static_cast<size_t>(fixes) || Count(out, "<Placemark>") != Count(out, "</Placemark>") ||
        Count(out, "<Folder>") != Count(out, "</Folder>"))
        abort();
    if (out.compare(0, 38, "<?xml version=\"1.0\" encoding=\"utf-8\"?>") != 0 || out.size() < 17 ||
        out.compare(out.size() - 17, 17, "</Folder>\n</kml>\n") != 0)
        abort();
    return 0;
}
