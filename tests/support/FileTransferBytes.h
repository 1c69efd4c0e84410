// The bytes of xfile.dat written out independently of the store's own code,
// for tests that compare the file byte for byte.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/TestSupport.h"

namespace xferbytes {

inline std::string Int(int v) {
    return "i\x04" + ArchiveU32(static_cast<uint32_t>(v));
}

inline std::string Bool(bool v) {
    return std::string("b") + (v ? '\x01' : '\x00');
}

// The archive header: an empty header text and version 1.
inline const std::string kHeader = ArchiveU32(0) + ArchiveU32(1);

inline std::string EntryBytes(const std::string& key, const std::string& sub, const std::string& folder,
                              const std::string& mask, const std::string& email, const std::string& subject,
                              int direction, bool now) {
    return ArchiveStr(key) + ArchiveStr(sub) + ArchiveStr(folder) + ArchiveStr(mask) + ArchiveStr(email) +
           ArchiveStr(subject) + Int(direction) + Bool(now);
}

// A whole file of these entries (each already in EntryBytes form).
inline std::string FileBytes(const std::vector<std::string>& entries) {
    std::string out = kHeader + "l" + ArchiveU32(static_cast<uint32_t>(entries.size()));
    for (const std::string& e : entries)
        out += e;
    return out;
}

} // namespace xferbytes
