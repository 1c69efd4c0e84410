// fuzz-sources: common/bzipstream.cpp common/AppServices.cpp
//
// The decompression stream over arbitrary bytes. The first byte chooses the
// low-memory mode and the parent's and reader's piece sizes; the rest is the
// compressed input. Output is bounded. A read that ends must say why: a clean
// end or an error with its reason. Short inputs also go through the
// compression stream and must come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <wx/mstream.h>

#include "common/bzipstream.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr size_t kMaxOutput = 4 << 20;

// A parent that hands out at most `step` bytes per read.
class SteppedInput : public wxInputStream {
public:
    SteppedInput(const uint8_t* data, size_t size, size_t step) : data_(data), size_(size), step_(step) {}

protected:
    size_t OnSysRead(void* buffer, size_t size) override
    {
        size_t n = size < step_ ? size : step_;
        if (n > size_ - at_)
            n = size_ - at_;
        if (n == 0) {
            m_lasterror = wxSTREAM_EOF;
            return 0;
        }
        std::memcpy(buffer, data_ + at_, n);
        at_ += n;
        return n;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t step_;
    size_t at_ = 0;
};

void RoundTrip(const uint8_t* data, size_t size)
{
    wxMemoryOutputStream packed;
    {
        wxBZipOutputStream out(packed, 1);
        out.Write(data, size);
        if (!out.Close())
            abort();
    }
    std::string bytes(packed.GetLength(), '\0');
    packed.CopyTo(bytes.data(), bytes.size());
    wxMemoryInputStream src(bytes.data(), bytes.size());
    wxBZipInputStream in(src);
    std::vector<char> back(size + 1);
    const size_t n = in.Read(back.data(), back.size()).LastRead();
    if (n != size || (size && std::memcmp(back.data(), data, size) != 0) || in.GetLastError() != wxSTREAM_EOF)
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
    if (size < 1)
        return 0;
    const uint8_t mode = data[0];
    static const size_t steps[] = {1, 7, 5000, 1 << 20};
    static const size_t reads[] = {1, 13, 4096, 65536};
    SteppedInput parent(data + 1, size - 1, steps[(mode >> 1) & 3]);
    wxBZipInputStream in(parent, mode & 1);
    std::vector<char> buf(65536);
    size_t total = 0;
    while (total < kMaxOutput) {
        const size_t n = in.Read(buf.data(), reads[(mode >> 3) & 3]).LastRead();
        if (n == 0) {
            const wxStreamError e = in.GetLastError();
            if (e != wxSTREAM_EOF && (e != wxSTREAM_READ_ERROR || in.GetErrorText().empty()))
                abort();
            break;
        }
        total += n;
    }

    if (size <= 4096 && (mode & 0x20))
        RoundTrip(data + 1, size - 1);
    return 0;
}
