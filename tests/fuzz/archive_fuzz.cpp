// fuzz-sources: common/wxArchive.cpp common/FdIO.cpp
//
// The archive reader over arbitrary bytes. The first byte chooses which header
// and version the reader expects; the next eight bytes are a script of reads
// (one nibble each: every item kind, EnterObject and LeaveObject), repeated
// until the archive records an error; the rest is the stream. Whatever is read
// whole must write and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <wx/mstream.h>

#include "common/wxArchive.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

template <typename T, typename Read, typename Write>
void RoundTrip(const T& value, Read read, Write write)
{
    wxMemoryOutputStream out;
    {
        wxArchive ar(out);
        write(ar, value);
        if (!ar.IsOk())
            abort();
    }
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxArchive ar(in);
    T back{};
    if (!read(ar, back) || !(back == value))
        abort();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzz::StartQuietToolkit();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 9)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t* script = data + 1;
    wxMemoryInputStream in(data + 9, size - 9);
    wxArchive ar(in, mode & 3, (mode & 4) ? wxString("AB") : wxString());
    for (int step = 0; step < 256 && ar.GetErrorCode() == 0; ++step) {
        const int op = (script[(step / 2) % 8] >> (4 * (step % 2))) & 0xF;
        switch (op) {
        case 0: { bool v; ar.ReadBool(v); break; }
        case 1: { wxUint8 v; ar.ReadUint8(v); break; }
        case 2: { wxUint16 v; ar.ReadUint16(v); break; }
        case 3: { wxUint32 v; ar.ReadUint32(v); break; }
        case 4: { wxUint64 v; ar.ReadUint64(v); break; }
        case 5: { int v; ar.ReadInt(v); break; }
        case 6: { double v; ar.ReadDouble(v); break; }
        case 7: {
            std::string v;
            if (ar.ReadString(v))
                RoundTrip(v, [](wxArchive& a, std::string& b) { return a.ReadString(b); },
                          [](wxArchive& a, const std::string& s) { a.WriteString(s); });
            break;
        }
        case 8: { wxString v; ar.ReadString(v); break; }
        case 9: {
            wxArrayString v;
            if (ar.ReadArrayString(v))
                RoundTrip(v, [](wxArchive& a, wxArrayString& b) { return a.ReadArrayString(b); },
                          [](wxArchive& a, const wxArrayString& s) { a.WriteArrayString(s); });
            break;
        }
        case 10: { wxMemoryBuffer v; ar.Read(v); break; }
        case 11: case 12: ar.EnterObject(); break;
        default: ar.LeaveObject(); break;
        }
    }
    return 0;
}
