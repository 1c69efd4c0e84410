/*
 * Each output byte is the input byte XOR the key byte at the same index, with the key repeating.
 */
#include "common/Scramble.h"

void Process(char* output, const char* input, int length) {
    if (!output || !input || length <= 0)
        return;
    for (int i = 0; i < length; ++i)
        output[i] = static_cast<char>(input[i] ^ HashString[i % kHashStringLength]);
}
