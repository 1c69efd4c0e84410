// Whole-file bzip2 compression for the session's containers and mails.
#pragma once

#include <string>

// Both operations stream the file in pieces (memory use does not grow with
// the file) and write the destination under a temporary name that replaces
// it only when everything succeeded. They return true only when the whole
// source was processed: a compressed file that is damaged, truncated or not
// bzip2 data, an unreadable source and a destination that cannot be written
// in full (a full disk) are all failures, logged through the toolkit's log.
// After a failure the destination does not exist, so no partial output can
// be taken for a good one. A zero-length source is an empty container both
// ways; Compress writes it as a valid empty bzip2 stream.
class CBZip {
public:
    virtual ~CBZip() = default;

    // One bzip2 stream with block size 9 (the bzip2 tool's -9).
    bool Compress(std::string source, std::string destination);
    // Decompresses every bzip2 stream of the source, one after another.
    bool Decompress(std::string source, std::string destination);
};
