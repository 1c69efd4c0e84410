#include "common/SafeName.h"

#include <cstdio>

bool IsPlainFileName(const std::string& name)
{
    if (name.empty() || name[0] == '.')
        return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7F)
            return false;
    }
    return true;
}

std::string EscapeForLog(const std::string& text, size_t maxLen)
{
    std::string out;
    for (unsigned char c : text) {
        if (out.size() >= maxLen) {
            out += "...";
            break;
        }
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

bool IsReservedUserName(const std::string& name)
{
    static const char kReserved[] = "postmaster";
    if (name.size() != sizeof kReserved - 1)
        return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
        if (c != kReserved[i])
            return false;
    }
    return true;
}

bool IsNewIdentityName(const std::string& name)
{
    if (!IsPlainFileName(name) || IsReservedUserName(name))
        return false;
    return name.find_first_of("+@ \t") == std::string::npos;
}
