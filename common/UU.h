// Decoder for the traditional uuencode format in which track reports arrive:
// a "begin <octal mode> <name>" line, data lines whose first character gives
// their byte count, a line of count zero, and an "end" line.
#pragma once

#include <cstdio>

class CUU {
public:
    virtual ~CUU() = default;

    // Decodes the first uuencoded block of the file inPath into outPath.
    // True only when the block was whole: every data line carried the bytes
    // it announced, a zero-count line closed the data and the next line was
    // "end" (LF or CR LF line end). The output replaces outPath only then;
    // on any failure outPath is left as it was. The name on the begin line is
    // never used. The begin line's mode is applied without set-id, execute or
    // group/world write bits, and always leaves the owner able to read and
    // rewrite the file.
    bool decode(const char* inPath, const char* outPath);

    // Decodes data lines from in to out up to the zero-count line. False when
    // the input ends first, a line is short of the bytes it announces, or a
    // write fails.
    bool decode(FILE* in, FILE* out);

    // Writes the first count (at most 3) bytes that a group of 4 encoded
    // characters stands for. False when the write fails.
    bool outdec(const char* group, FILE* out, int count);
};
