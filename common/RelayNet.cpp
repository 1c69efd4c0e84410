/*
 * Reads the address digit by digit, so no library call can let in blanks, signs or other number
 * bases.
 */
#include "common/RelayNet.h"

bool ParseDottedQuad(const std::string& text, unsigned char out[4])
{
    size_t pos = 0;
    for (int i = 0; i < 4; ++i) {
        if (i > 0) {
            if (pos >= text.size() || text[pos] != '.')
                return false;
            ++pos;
        }
        size_t digits = 0;
        unsigned value = 0;
        // Reading stops at a fourth digit, so "1234" is refused and value stays small.
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9' && digits < 4) {
            value = value * 10 + static_cast<unsigned>(text[pos] - '0');
            ++pos;
            ++digits;
        }
        if (digits == 0 || digits > 3 || value > 255)
            return false;
        out[i] = static_cast<unsigned char>(value);
    }
    return pos == text.size();
}
