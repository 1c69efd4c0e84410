// The program's own byte scrambler: a cyclic XOR with a fixed key. It hides
// i.Scribe's stored POP3 password and forms the mail robot's account hash,
// so the key must be the one the provider's server expects.
#pragma once

// 59 printable ASCII characters (codes 33 to 126, no blanks).
inline constexpr char HashString[] = "K5Tv(+g.Pm)c=&-YW*@-iX)k1>ssm)lmT(>'j3GW4h1lIjz9/mlt:Q.i~*k";
inline constexpr int kHashStringLength = static_cast<int>(sizeof HashString - 1);
static_assert(kHashStringLength == 59);

// output[i] = input[i] XOR HashString[i % 59] for i in [0, length). Does
// nothing for a null area or a length that is not positive. Applying it
// twice with the same length gives the input back; nothing is terminated.
// Touches no state, so any thread may call it.
void Process(char* output, const char* input, int length);
