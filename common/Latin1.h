// Bytes and wxString: values that were 8-bit text (settings, ini values, spool
// file names) cross into wx APIs through Latin-1 so that every byte
// round-trips unchanged.
#pragma once

#include <string>

#include <wx/string.h>

inline wxString FromBytes(const std::string& bytes)
{
    return wxString(bytes.data(), wxConvISO8859_1, bytes.size());
}

inline wxString FromBytes(const char* bytes) { return bytes ? FromBytes(std::string(bytes)) : wxString(); }

inline std::string ToBytes(const wxString& text)
{
    const wxCharBuffer buf = text.mb_str(wxConvISO8859_1);
    // Characters outside Latin-1 cannot come from our own files; should a
    // caller pass one, the conversion fails and we fall back to UTF-8 rather
    // than lose the whole text.
    if (!buf.data() || (buf.length() == 0 && !text.empty())) {
        const wxScopedCharBuffer u = text.utf8_str();
        return std::string(u.data(), u.length());
    }
    return std::string(buf.data(), buf.length());
}
