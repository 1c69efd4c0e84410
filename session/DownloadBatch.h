// The download batch of the block-restart protocol, unpacked: one header line
// "NAME SIZE" per message (blanks or tabs between the words, further words
// ignored, lines ended by LF, CR LF or CR), a line without a first word, then
// the messages back to back. The batch comes from the server, so every name
// and number in it is checked before it is used.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct DownloadItem {
    std::string wireName; // NAME as the header gives it
    std::string sizeText; // SIZE as the header gives it
    int64_t size = 0;
    int64_t offset = 0;   // of the body, from the start of the batch
    // The name the message is delivered under ("<name>.Mail"), unique
    // within the batch: the wire name, or one of our own when the wire name
    // cannot name a file (renamed is then set).
    std::string name;
    bool renamed = false;
};

struct DownloadBatch {
    std::vector<DownloadItem> items;
    int64_t dataStart = 0; // the first body's position
    std::string error;     // why the batch cannot be used; empty when it can
};

// Each word of a header line may be at most this long.
inline constexpr size_t kMaxHeaderWord = 1023;
// Names longer than this are cut so that "<name>.Mail" fits a file name.
inline constexpr size_t kMaxDeliveredName = 200;

// Reads the header from f (positioned at the start of the batch, of
// fileSize bytes) and checks it: every SIZE a decimal number, every body
// within the file. Every item gets a unique delivery name; a wire name that
// is not one plain file name only names the message, so the message is
// delivered under a plain name of our own (PlainNameFor). False, with error
// set, when the batch cannot be trusted as a whole.
bool ReadDownloadBatch(FILE* f, int64_t fileSize, DownloadBatch& batch);
