// String-keyed hash maps for header fields, file maps and user tables. Keys
// and values are bytes and compare exactly (case-sensitive); no order.
#pragma once

#include <string>
#include <unordered_map>

using CMapStringToString = std::unordered_map<std::string, std::string>;
using CMapStringToInt = std::unordered_map<std::string, int>;
