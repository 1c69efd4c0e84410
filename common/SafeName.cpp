/*
 * Checks and builds the plain names, checksums, log text and path walks declared in SafeName.h.
 * Each works from the bytes alone, with no locale and no file system.
 */
#include "common/SafeName.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

// A byte that never stands in a plain file name.
bool IsPathOrControlByte(unsigned char c)
{
    return c == '/' || c == '\\' || c < 0x20 || c == 0x7F;
}

} // namespace

bool IsPlainFileName(const std::string& name)
{
    // The leading-dot test refuses ".", ".." and hidden names at once.
    if (name.empty() || name[0] == '.')
        return false;
    for (unsigned char c : name) {
        if (IsPathOrControlByte(c))
            return false;
    }
    return true;
}

uint32_t Fnv1a32(const std::string& text)
{
    // These are the standard 32-bit FNV-1a offset basis and prime, and the unsigned arithmetic
    // wraps modulo 2^32.
    uint32_t hash = 2166136261u;
    for (unsigned char c : text) {
        hash ^= c;
        hash *= 16777619u;
    }
    return hash;
}

std::string PlainNameFor(const std::string& name, size_t maxLen)
{
    // A stable checksum, so a name the server repeats (a resent mail) gets
    // the same name again.
    char tag[16];
    // The tag is "~" followed by eight hex digits, nine bytes in all.
    std::snprintf(tag, sizeof tag, "~%08x", static_cast<unsigned>(Fnv1a32(name)));
    std::string out;
    for (unsigned char c : name)
        out += IsPathOrControlByte(c) ? '_' : static_cast<char>(c);
    if (!out.empty() && out[0] == '.')
        out[0] = '_';
    const size_t tagLength = std::char_traits<char>::length(tag);
    // For maxLen 20, room is 11: a 30-byte name keeps its first 11 bytes and then the tag, 20
    // bytes in all. A maxLen of 9 or less leaves only the tag.
    const size_t room = maxLen > tagLength ? maxLen - tagLength : 0;
    if (out.size() > room)
        out.resize(room);
    return out + tag;
}

std::string EscapeForLog(const std::string& text, size_t maxLen)
{
    std::string out;
    for (unsigned char c : text) {
        // The limit is checked before each byte, so "..." is added only when bytes remain, and a
        // last escape may end past maxLen.
        if (out.size() >= maxLen) {
            out += "...";
            break;
        }
        // The backslash is escaped too, so a literal "\x41" in the text cannot pass for an escape.
        if (c < 0x20 || c == 0x7F || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

std::string AsciiLower(std::string text)
{
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

bool IsReservedUserName(const std::string& name)
{
    return AsciiLower(name) == "postmaster";
}

bool IsNewIdentityName(const std::string& name)
{
    if (!IsPlainFileName(name) || IsReservedUserName(name))
        return false;
    return name.find_first_of("+@ \t") == std::string::npos;
}

bool WalkPath(const std::string& path, std::vector<std::string>& parts)
{
    parts.clear();
    size_t begin = 0;
    // The <= takes the part after the last slash as well: "a/../b" gives {"b"}, and "../x" gives
    // false.
    while (begin <= path.size()) {
        const size_t slash = std::min(path.find('/', begin), path.size());
        const std::string part = path.substr(begin, slash - begin);
        begin = slash + 1;
        if (part == "..") {
            if (parts.empty())
                return false;
            parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
    }
    return true;
}
