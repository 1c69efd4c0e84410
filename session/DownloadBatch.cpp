#include "session/DownloadBatch.h"

#include <set>
#include <sys/types.h>

#include "common/SafeName.h"

namespace {

// The next header line without its terminator (LF, CR LF or CR); false at
// the end of the file with nothing read. A line longer than limit is kept
// only up to limit bytes; *tooLong tells.
bool ReadHeaderLine(FILE* f, std::string& line, size_t limit, bool* tooLong)
{
    line.clear();
    *tooLong = false;
    bool any = false;
    int c;
    while ((c = std::getc(f)) != EOF) {
        any = true;
        if (c == '\n')
            return true;
        if (c == '\r') {
            const int next = std::getc(f);
            if (next != '\n' && next != EOF)
                std::ungetc(next, f);
            return true;
        }
        if (line.size() < limit)
            line += static_cast<char>(c);
        else
            *tooLong = true;
    }
    return any;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::vector<std::string> Words(const std::string& line)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size() && words.size() < 2) {
        while (i < line.size() && IsBlank(line[i]))
            ++i;
        const size_t start = i;
        while (i < line.size() && !IsBlank(line[i]))
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

// A non-negative decimal number that fits in 63 bits.
bool ParseSize(const std::string& text, int64_t& value)
{
    if (text.empty() || text.size() > 18)
        return false;
    int64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    value = v;
    return true;
}

std::string Printable(const std::string& text) { return EscapeForLog(text, 100); }

} // namespace

bool ReadDownloadBatch(FILE* f, int64_t fileSize, DownloadBatch& batch)
{
    batch = DownloadBatch();
    std::string line;
    bool tooLong = false;
    // Two words of at most 1023 bytes, their blanks and a little more.
    const size_t limit = 2 * kMaxHeaderWord + 4096;
    while (ReadHeaderLine(f, line, limit, &tooLong)) {
        const std::vector<std::string> words = Words(line);
        if (words.empty())
            break;
        if (tooLong || words.size() < 2 || words[0].size() > kMaxHeaderWord || words[1].size() > kMaxHeaderWord) {
            batch.error = "header line \"" + Printable(line) + "\" is not NAME SIZE";
            return false;
        }
        DownloadItem item;
        item.wireName = words[0];
        item.sizeText = words[1];
        if (!ParseSize(item.sizeText, item.size)) {
            batch.error = "message " + Printable(item.wireName) + " has the size \"" + Printable(item.sizeText) +
                          "\"";
            return false;
        }
        batch.items.push_back(std::move(item));
    }
    if (std::ferror(f)) {
        batch.error = "the batch cannot be read";
        return false;
    }
    const off_t pos = ::ftello(f);
    if (pos < 0) {
        batch.error = "the batch cannot be read";
        return false;
    }
    batch.dataStart = pos;

    int64_t offset = batch.dataStart;
    std::set<std::string> used;
    for (DownloadItem& item : batch.items) {
        item.offset = offset;
        if (item.size > fileSize - offset) {
            batch.error = "message " + Printable(item.wireName) + " announces " + item.sizeText +
                          " bytes, the batch holds " + std::to_string(fileSize - offset);
            return false;
        }
        offset += item.size;
        // The name only names a file; the message is delivered either way.
        item.renamed = !IsPlainFileName(item.wireName);
        std::string name = item.renamed ? PlainNameFor(item.wireName, kMaxDeliveredName)
                                        : item.wireName.substr(0, kMaxDeliveredName);
        // Two messages of one name would land in one mailbox file.
        const std::string stem = name;
        for (int n = 2; used.count(name); ++n)
            name = stem + "-" + std::to_string(n);
        used.insert(name);
        item.name = name;
    }
    return true;
}
