// The KML writer as a program, so that the real KML readers (xmllint,
// gpsbabel) can be pointed at what it writes.
//
//   kml_export_main REPORT [OUTPUT|-] [NAME-FILTER]
//
// "-" or no OUTPUT writes to standard output. Prints the number of fixes
// written on standard error; exits 0 when at least one was written.
#include <cstdio>
#include <cstring>

#include "tracking/trkKML.h"

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 4) {
        std::fprintf(stderr, "usage: %s REPORT [OUTPUT|-] [NAME-FILTER]\n", argv[0]);
        return 2;
    }
    const char* output = argc > 2 && std::strcmp(argv[2], "-") != 0 ? argv[2] : nullptr;
    const char* filter = argc > 3 ? argv[3] : nullptr;
    const int fixes = trkKML(argv[1], output, filter);
    std::fprintf(stderr, "%d\n", fixes);
    return fixes > 0 ? 0 : 1;
}
