// The one reading of a relay network address, shared by the SMTP server's
// relay check and the settings dialog.
#include <gtest/gtest.h>

#include <string>

#include "common/RelayNet.h"

// Runs each text through ParseDottedQuad and checks the verdict, then, for texts that pass, each
// of the four bytes. Leading zeros such as "010" read as decimal ten, while signs, spaces, empty
// parts, a fifth part, a four-digit part and values past 255 all fail.
TEST(RelayNetAddress, OnlyFourPlainNumbersUpTo255Pass)
{
    struct Case {
        const char* text;
        bool pass;
        unsigned char parts[4];
    } cases[] = {
        {"0.0.0.0", true, {0, 0, 0, 0}},
        {"192.168.1.0", true, {192, 168, 1, 0}},
        {"255.255.255.255", true, {255, 255, 255, 255}},
        {"010.001.000.9", true, {10, 1, 0, 9}},
        {"", false, {}},
        {"...", false, {}},
        {"1.2.3", false, {}},
        {"1.2.3.4.5", false, {}},
        {"1.2.3.4.", false, {}},
        {".1.2.3", false, {}},
        {"1..2.3", false, {}},
        {"...4", false, {}},
        {"+1.2.3.4", false, {}},
        {"1.-2.3.4", false, {}},
        {"1.2.3.256", false, {}},
        {"1.2.3.0004", false, {}},
        {"1.2.3.4 ", false, {}},
        {" 1.2.3.4", false, {}},
        {"1.2.3.a", false, {}},
        {"1.2. 3.4", false, {}},
        {"1.2.3.4\n", false, {}},
    };
    for (const Case& c : cases) {
        // Filled with 9s so that a part the parser never writes shows up as a mismatch instead of
        // passing as a lucky zero.
        unsigned char out[4] = {9, 9, 9, 9};
        EXPECT_EQ(ParseDottedQuad(c.text, out), c.pass) << '"' << c.text << '"';
        if (c.pass) {
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(out[i], c.parts[i]) << c.text << " part " << i;
        }
    }
}
