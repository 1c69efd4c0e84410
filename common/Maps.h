// String-keyed hash maps for header fields, file maps and user tables. Keys
// and values are bytes and compare exactly (case-sensitive); no order.
#pragma once

#include <algorithm>
#include <string>
#include <unordered_map>
#include <vector>

using CMapStringToString = std::unordered_map<std::string, std::string>;
using CMapStringToInt = std::unordered_map<std::string, int>;

// The entries in key order. A file written from a hash map goes in this
// order: the map's own order follows the width of the hash, so the 32-bit and
// the 64-bit program would store the same entries as different bytes.
inline std::vector<const CMapStringToString::value_type*> SortedByKey(const CMapStringToString& map)
{
    std::vector<const CMapStringToString::value_type*> entries;
    entries.reserve(map.size());
    for (const auto& entry : map)
        entries.push_back(&entry);
    std::sort(entries.begin(), entries.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    return entries;
}
