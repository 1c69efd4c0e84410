/*
 * Reads and writes a tagged binary format over wxWidgets streams. Each value is a one-byte type
 * tag and a big-endian body; strings are a four-byte count and two bytes per character, and
 * objects are bracketed by '<' and '>' markers. Each constructor opens the archive for one
 * direction and first writes, or checks, the header string and version. Every error goes through
 * LogError, which keeps only the first and closes the archive, so later calls fail without
 * touching the stream. ReadTag stashes an unexpected object marker for EnterObject and
 * LeaveObject, which skip other items to find their marker.
 */
#include "common/wxArchive.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include <wx/log.h>
#include <wx/math.h>

#include "common/Latin1.h"

namespace {

// One-byte type codes that precede each value; '<' and '>' are reserved for object nesting, and
// EnterObject and LeaveObject scan for them.
constexpr char TAG_BOOL = 'b';
constexpr char TAG_UINT8 = 'c';
constexpr char TAG_UINT16 = 'w';
constexpr char TAG_UINT32 = 'l';
constexpr char TAG_UINT64 = 'q';
constexpr char TAG_INT = 'i';
constexpr char TAG_DOUBLE = 'd';
constexpr char TAG_STRING = 's';
constexpr char TAG_ARRSTRING = 'a';
constexpr char TAG_RECORD = 'r';
constexpr char TAG_ENTER = '<';
constexpr char TAG_LEAVE = '>';

// Counted bodies are read in pieces of this size, so a damaged count can cost
// no more memory than the stream really holds.
constexpr size_t READ_CHUNK = 64 * 1024;

// Names a tag for error messages. Tags without a name here print as their character in 0x30 to
// 0x7F, so an int shows as 'i', and otherwise as hex, such as 0x01.
wxString TypeName(unsigned char tag)
{
    switch (tag) {
    case TAG_BOOL: return "bool";
    case TAG_UINT8: return "8bits uint";
    case TAG_DOUBLE: return "double";
    case TAG_UINT32: return "32bits uint";
    case TAG_UINT64: return "64bits uint";
    case TAG_RECORD: return "data record";
    case TAG_STRING: return "string";
    case TAG_UINT16: return "16bits uint";
    }
    if (tag >= 0x30 && tag <= 0x7F)
        return wxString(wxUniChar(tag));
    return wxString::Format("0x%02X", tag);
}

// Writes the low size bytes of value, most significant first: PutBE(out, 0x0102, 2) gives 01 02,
// and bytes above size are dropped.
void PutBE(unsigned char* out, wxUint64 value, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        out[i] = static_cast<unsigned char>(value >> (8 * (size - 1 - i)));
}

// Inverse of PutBE: 01 02 with size 2 gives 258.
wxUint64 GetBE(const unsigned char* in, size_t size)
{
    wxUint64 value = 0;
    for (size_t i = 0; i < size; ++i)
        value = (value << 8) | in[i];
    return value;
}

} // namespace

wxArchive::wxArchive(wxOutputStream& stream, wxUint32 version, const wxString& header)
    : m_header(header), m_version(version), m_writeMode(true), m_odata(&stream)
{
    // m_opened stays false, so CanWrite refuses every later write.
    if (!stream.IsOk()) {
        LogError(-2, "Bad output stream");
        return;
    }
    m_opened = true;
    unsigned char v[4];
    PutBE(v, version, 4);
    // The header is a bare string body without its tag, followed by the version as four big-endian
    // bytes; the reading constructor expects exactly this order.
    WriteStringBody(ToBytes(header)) && WriteRaw(v, 4);
    if (!IsOk())
        LogError(-2, "Cannot write version and/or header information to stream");
}

wxArchive::wxArchive(wxInputStream& stream, wxUint32 version, const wxString& header, bool logErrors)
    : m_header(header), m_version(version), m_writeMode(false), m_idata(&stream), m_logErrors(logErrors)
{
    if (!stream.IsOk()) {
        LogError(-2, "Bad input stream");
        return;
    }
    m_opened = true;
    std::string stored;
    // The header's own failures, a damaged count among them, are all reported
    // as a missing header.
    if (!ReadStringBody(&stored, 0) || !IsOk()) {
        LogError(-2, "No valid header found in stream but expected header '" + header + "'");
        return;
    }
    // An empty expected header accepts whatever header is stored.
    if (!header.empty() && FromBytes(stored) != header) {
        LogError(-2, "Wrong header in start of stream, expected header '" + header + " and got '" +
                         FromBytes(stored) + "'");
        return;
    }
    unsigned char v[4];
    if (ReadRaw(v, 4) != Got::Full || !IsOk()) {
        LogError(-2, "No version information found in stream");
        return;
    }
    const wxUint32 storedVersion = static_cast<wxUint32>(GetBE(v, 4));
    // A version of 0 accepts any stored version. Otherwise a stream newer than the given version
    // is refused, and an older one is accepted, with m_version taking the stored value.
    if (version != 0 && storedVersion > version) {
        LogError(-2, wxString::Format("Invalid version in stream, got v%u but expected v%u or higher",
                                      version, storedVersion));
        return;
    }
    m_version = storedVersion;
}

wxArchive::~wxArchive() = default;

void wxArchive::LogError(int code, const wxString& message)
{
    // Only the first error is kept, so m_lastError names the original cause; clearing m_opened
    // makes CanRead and CanWrite fail from then on.
    if (m_errorCode != 0)
        return;
    m_errorCode = code;
    m_opened = false;
    m_lastError = message;
    // Archives run on the POP3, SMTP and session threads too; the toolkit
    // queues a worker thread's log messages for the main thread to flush, so
    // logging here is safe from any of them.
    if (m_logErrors)
        wxLogError("%s", message);
}

bool wxArchive::IsOk() const
{
    if (m_errorCode != 0)
        return false;
    // In write mode a latched short write counts as failure even while the stream itself reports
    // OK.
    if (m_writeMode)
        return !m_shortWrite && m_odata->IsOk();
    return m_idata->IsOk();
}

bool wxArchive::Eof() const
{
    // Always false in write mode.
    return !m_writeMode && m_idata->Eof();
}

// ---------------------------------------------------------------- writing

bool wxArchive::CanWrite()
{
    if (!m_writeMode) {
        LogError(-2, "Cannot write while in read mode!");
        return false;
    }
    // Once the stream has failed, writing on would leave a gap inside the
    // file rather than a clean end.
    return m_opened && !m_shortWrite && m_odata->IsOk();
}

bool wxArchive::WriteRaw(const void* data, size_t size)
{
    if (!CanWrite())
        return false;
    // Zero-size writes succeed without touching the stream, so an empty string or record writes
    // only its count.
    if (size == 0)
        return true;
    m_odata->Write(data, size);
    // A partial write is latched in m_shortWrite, which then blocks all later writes through
    // CanWrite.
    if (m_odata->LastWrite() != size)
        m_shortWrite = true;
    return IsOk();
}

bool wxArchive::WriteTag(char tag)
{
    return WriteRaw(&tag, 1);
}

bool wxArchive::WriteStringBody(const std::string& bytes)
{
    unsigned char count[4];
    PutBE(count, bytes.size(), 4);
    if (!WriteRaw(count, 4))
        return false;
    std::string units;
    units.reserve(bytes.size() * 2);
    for (char c : bytes) {
        // Each byte becomes a two-byte unit. The high byte is 0xFF for bytes 0x80 and above and
        // 0x00 otherwise, so byte 0xE9 is written FF E9 and 'A' is written 00 41; ReadCounted
        // keeps only the low byte.
        units.push_back(static_cast<signed char>(c) < 0 ? '\xFF' : '\0');
        units.push_back(c);
    }
    return WriteRaw(units.data(), units.size());
}

bool wxArchive::WriteBool(bool value)
{
    const unsigned char b = value ? 1 : 0;
    // The && chain stops after a failed tag write; returning IsOk() also reports any error
    // recorded earlier.
    WriteTag(TAG_BOOL) && WriteRaw(&b, 1);
    return IsOk();
}

bool wxArchive::WriteUint8(wxUint8 value)
{
    WriteTag(TAG_UINT8) && WriteRaw(&value, 1);
    return IsOk();
}

bool wxArchive::WriteUint16(wxUint16 value)
{
    unsigned char b[2];
    PutBE(b, value, 2);
    WriteTag(TAG_UINT16) && WriteRaw(b, 2);
    return IsOk();
}

bool wxArchive::WriteUint32(wxUint32 value)
{
    unsigned char b[4];
    PutBE(b, value, 4);
    WriteTag(TAG_UINT32) && WriteRaw(b, 4);
    return IsOk();
}

bool wxArchive::WriteUint64(wxUint64 value)
{
    unsigned char b[8];
    PutBE(b, value, 8);
    WriteTag(TAG_UINT64) && WriteRaw(b, 8);
    return IsOk();
}

bool wxArchive::WriteInt(int value)
{
    // Ints carry their own size byte, always 4 when written; ReadIntBody also accepts 1, 2 and 8.
    const unsigned char size = 4;
    unsigned char b[4];
    PutBE(b, static_cast<wxUint32>(value), 4);
    WriteTag(TAG_INT) && WriteRaw(&size, 1) && WriteRaw(b, 4);
    return IsOk();
}

bool wxArchive::WriteDouble(double value)
{
    // Ten bytes of 80-bit extended precision, zero-initialised so the special cases below set only
    // their leading bytes.
    wxInt8 b[10] = {};
    // The toolkit's converter writes NaN as infinity and drops the sign of
    // zero; both have proper extended encodings that its reader still takes
    // (as infinity and as zero), so write those instead.
    if (std::isnan(value)) {
        // All exponent bits set plus a nonzero mantissa; the first byte keeps the NaN's sign.
        b[0] = static_cast<wxInt8>(std::signbit(value) ? 0xFF : 0x7F);
        b[1] = static_cast<wxInt8>(0xFF);
        b[2] = static_cast<wxInt8>(0xC0);
    } else if (value == 0 && std::signbit(value)) {
        // Negative zero is only the sign bit, with every other byte zero.
        b[0] = static_cast<wxInt8>(0x80);
    } else {
        wxConvertToIeeeExtended(value, b);
    }
    WriteTag(TAG_DOUBLE) && WriteRaw(b, 10);
    return IsOk();
}

bool wxArchive::WriteString(const std::string& value)
{
    WriteTag(TAG_STRING) && WriteStringBody(value);
    return IsOk();
}

bool wxArchive::WriteString(const wxString& value)
{
    return WriteString(ToBytes(value));
}

bool wxArchive::WriteString(const char* value)
{
    // A null pointer writes an empty string rather than failing.
    return WriteString(std::string(value ? value : ""));
}

bool wxArchive::WriteArrayString(const wxArrayString& value)
{
    unsigned char count[4];
    PutBE(count, value.GetCount(), 4);
    // The count is written once, then each element as a bare string body without its own tag; a
    // failure stops the loop, and the partial array is reported through IsOk.
    if (WriteTag(TAG_ARRSTRING) && WriteRaw(count, 4)) {
        for (const wxString& s : value)
            if (!WriteStringBody(ToBytes(s)))
                break;
    }
    return IsOk();
}

bool wxArchive::Write(const wxMemoryBuffer& buffer)
{
    unsigned char len[4];
    PutBE(len, buffer.GetDataLen(), 4);
    // Records hold raw bytes, one per byte, unlike the two-byte units of strings.
    WriteTag(TAG_RECORD) && WriteRaw(len, 4) && WriteRaw(buffer.GetData(), buffer.GetDataLen());
    return IsOk();
}

// ---------------------------------------------------------------- reading

bool wxArchive::CanRead()
{
    if (m_writeMode) {
        LogError(-2, "Cannot read while in write mode!");
        return false;
    }
    if (!m_opened)
        return false;
    // Reading once the end has been reached is recorded as -1, apart from the -2 used for damaged
    // or mismatched data.
    if (m_idata->Eof()) {
        LogError(-1, "End of stream error while reading!");
        return false;
    }
    return true;
}

// Reads size bytes; what could not be read is delivered as zero. A short read
// goes on asking until the stream itself reports its end, so that Eof() is
// true after any read that came up short, whatever the stream's kind.
wxArchive::Got wxArchive::ReadRaw(void* data, size_t size)
{
    // Zero-filling first gives defined values even to callers that ignore the result.
    std::memset(data, 0, size);
    if (!CanRead())
        return Got::Refused;
    char* p = static_cast<char*>(data);
    size_t got = 0;
    while (got < size) {
        m_idata->Read(p + got, size - got);
        const size_t n = m_idata->LastRead();
        if (n == 0)
            break;
        got += n;
    }
    return got == size ? Got::Full : Got::Short;
}

void wxArchive::LogDamaged(char tag, wxUint64 count)
{
    if (tag)
        LogError(-2, wxString::Format("Damaged '%s' item in stream: its length %llu runs past the end of the stream",
                                      TypeName(tag), static_cast<unsigned long long>(count)));
}

// True when the stream can tell its length and holds fewer than needed bytes
// after the current position.
bool wxArchive::RemainingIsShort(wxUint64 needed) const
{
    const wxFileOffset length = m_idata->GetLength();
    const wxFileOffset pos = m_idata->TellI();
    // A stream that cannot report its length or position gives false, leaving damage to be found
    // when the data runs out.
    if (length == wxInvalidOffset || pos == wxInvalidOffset || pos > length)
        return false;
    return needed > static_cast<wxUint64>(length - pos);
}

bool wxArchive::ReadTag(char expected)
{
    // A stashed object marker blocks every value read until EnterObject or LeaveObject consumes
    // it, so a read cannot cross an object boundary.
    if (m_haveMarker)
        return false;
    unsigned char tag;
    // At the end of the stream the tag reads as zero and is reported as a
    // mismatch, as a short read of any other part would deliver zero too.
    if (ReadRaw(&tag, 1) == Got::Refused)
        return false;
    if (tag == static_cast<unsigned char>(expected))
        return true;
    // A marker where a value was expected is kept, not logged, for the next EnterObject or
    // LeaveObject; this happens when the reader asks for more fields than the object holds.
    if (tag == TAG_ENTER || tag == TAG_LEAVE) {
        m_haveMarker = true;
        m_marker = tag;
        return false;
    }
    LogError(-2, "Expected chunk item of type '" + TypeName(expected) + "' but got type '" + TypeName(tag) +
                     "'");
    return false;
}

// Reads count units of unitSize bytes (1 for raw data, 2 for string units)
// into bytes, keeping the low byte of each unit; bytes may be null to skip.
// A count the rest of the stream cannot hold is a damaged item: it fails with
// an error at once when the stream knows its length, else when the data runs
// out, and never costs more memory than the data that really arrived. A zero
// tag fails such an item without recording an error, for the caller to name.
bool wxArchive::ReadCounted(std::string* bytes, wxUint64 count, unsigned unitSize, char tag)
{
    // The length is checked before any allocation: a count of 1,000,000 string units needs
    // 2,000,000 bytes, so with 500 bytes left in a file it fails here.
    if (RemainingIsShort(count * unitSize)) {
        LogDamaged(tag, count);
        return false;
    }
    std::string out;
    std::string chunk;
    wxUint64 left = count * unitSize;
    while (left > 0) {
        // Each pass allocates at most 64 KiB, so memory grows only with the data that actually
        // arrived.
        chunk.resize(static_cast<size_t>(std::min<wxUint64>(left, READ_CHUNK)));
        const Got got = ReadRaw(chunk.data(), chunk.size());
        if (got == Got::Refused)
            return false;
        if (got == Got::Short) {
            LogDamaged(tag, count);
            return false;
        }
        if (bytes) {
            if (unitSize == 1)
                out += chunk;
            else
                for (size_t i = unitSize - 1; i < chunk.size(); i += unitSize)
                    out.push_back(chunk[i]);
        }
        left -= chunk.size();
    }
    // bytes is left untouched on failure; only a complete read replaces it.
    if (bytes)
        bytes->swap(out);
    return true;
}

bool wxArchive::ReadStringBody(std::string* bytes, char tag)
{
    unsigned char count[4];
    if (ReadRaw(count, 4) != Got::Full)
        return false;
    return ReadCounted(bytes, GetBE(count, 4), 2, tag);
}

bool wxArchive::ReadIntBody(int* value)
{
    unsigned char size;
    if (ReadRaw(&size, 1) != Got::Full)
        return false;
    if (size != 1 && size != 2 && size != 4 && size != 8) {
        LogError(-2, "Cannot read back 'int' value because it's of unknown size (need 1, 2, 4 or 8)");
        return false;
    }
    unsigned char b[8];
    if (ReadRaw(b, size) != Got::Full)
        return false;
    const wxUint64 raw = GetBE(b, size);
    if (value)
        *value = size == 4 ? static_cast<wxInt32>(static_cast<wxUint32>(raw))
                           : static_cast<int>(static_cast<wxUint32>(raw));
    return true;
}

bool wxArchive::ReadBool(bool& value)
{
    unsigned char b;
    // The target is assigned only on success, here and in every typed read, so a failed read
    // leaves the caller's variable as it was.
    if (!ReadTag(TAG_BOOL) || ReadRaw(&b, 1) != Got::Full || !IsOk())
        return false;
    value = b != 0;
    return true;
}

bool wxArchive::ReadUint8(wxUint8& value)
{
    unsigned char b;
    if (!ReadTag(TAG_UINT8) || ReadRaw(&b, 1) != Got::Full || !IsOk())
        return false;
    value = b;
    return true;
}

bool wxArchive::ReadUint16(wxUint16& value)
{
    unsigned char b[2];
    if (!ReadTag(TAG_UINT16) || ReadRaw(b, 2) != Got::Full || !IsOk())
        return false;
    value = static_cast<wxUint16>(GetBE(b, 2));
    return true;
}

bool wxArchive::ReadUint32(wxUint32& value)
{
    unsigned char b[4];
    if (!ReadTag(TAG_UINT32) || ReadRaw(b, 4) != Got::Full || !IsOk())
        return false;
    value = static_cast<wxUint32>(GetBE(b, 4));
    return true;
}

bool wxArchive::ReadUint64(wxUint64& value)
{
    unsigned char b[8];
    if (!ReadTag(TAG_UINT64) || ReadRaw(b, 8) != Got::Full || !IsOk())
        return false;
    value = GetBE(b, 8);
    return true;
}

bool wxArchive::ReadInt(int& value)
{
    int v;
    if (!ReadTag(TAG_INT) || !ReadIntBody(&v) || !IsOk())
        return false;
    value = v;
    return true;
}

bool wxArchive::ReadDouble(double& value)
{
    wxInt8 b[10];
    if (!ReadTag(TAG_DOUBLE) || ReadRaw(b, 10) != Got::Full || !IsOk())
        return false;
    const unsigned char* u = reinterpret_cast<const unsigned char*>(b);
    // Recognises the NaN pattern WriteDouble writes and returns a quiet NaN. Masking the
    // mantissa's top bit keeps infinity, whose mantissa is only that bit, from counting as NaN.
    const bool nan = (u[0] & 0x7F) == 0x7F && u[1] == 0xFF && (GetBE(u + 2, 8) & 0x7FFFFFFFFFFFFFFFull) != 0;
    value = nan ? std::numeric_limits<double>::quiet_NaN() : wxConvertFromIeeeExtended(b);
    return true;
}

bool wxArchive::ReadString(std::string& value)
{
    std::string s;
    if (!ReadTag(TAG_STRING) || !ReadStringBody(&s, TAG_STRING) || !IsOk())
        return false;
    value.swap(s);
    return true;
}

bool wxArchive::ReadString(wxString& value)
{
    std::string s;
    if (!ReadString(s))
        return false;
    value = FromBytes(s);
    return true;
}

bool wxArchive::ReadArrayString(wxArrayString& value)
{
    unsigned char b[4];
    if (!ReadTag(TAG_ARRSTRING) || ReadRaw(b, 4) != Got::Full)
        return false;
    const wxUint32 count = static_cast<wxUint32>(GetBE(b, 4));
    // Each string takes at least its four count bytes.
    if (RemainingIsShort(wxUint64(count) * 4)) {
        LogDamaged(TAG_ARRSTRING, count);
        return false;
    }
    wxArrayString strings;
    for (wxUint32 i = 0; i < count; ++i) {
        std::string s;
        if (!ReadStringBody(&s, TAG_ARRSTRING)) {
            // Ran out of strings before the count: as damaged as a short string.
            if (m_opened)
                LogDamaged(TAG_ARRSTRING, count);
            return false;
        }
        strings.Add(FromBytes(s));
    }
    if (!IsOk())
        return false;
    // Elements are gathered in a local array and assigned only when all of them were read.
    value = strings;
    return true;
}

bool wxArchive::Read(wxMemoryBuffer& buffer)
{
    unsigned char b[4];
    if (!ReadTag(TAG_RECORD) || ReadRaw(b, 4) != Got::Full)
        return false;
    std::string data;
    if (!ReadCounted(&data, GetBE(b, 4), 1, TAG_RECORD) || !IsOk())
        return false;
    // An empty record leaves buffer as it was.
    if (!data.empty()) {
        std::memcpy(buffer.GetWriteBuf(data.size()), data.data(), data.size());
        buffer.UngetWriteBuf(data.size());
    }
    return true;
}

// ---------------------------------------------------------------- objects

// Skips the body of an item whose tag was just read.
bool wxArchive::SkipItem(unsigned char tag)
{
    // Ten bytes covers the largest fixed body, a double.
    unsigned char b[10];
    switch (tag) {
    case TAG_BOOL:
    case TAG_UINT8: return ReadRaw(b, 1) == Got::Full;
    case TAG_UINT16: return ReadRaw(b, 2) == Got::Full;
    case TAG_UINT32: return ReadRaw(b, 4) == Got::Full;
    case TAG_UINT64: return ReadRaw(b, 8) == Got::Full;
    case TAG_DOUBLE: return ReadRaw(b, 10) == Got::Full;
    // Counted bodies are read with null targets, so they are consumed chunk by chunk without being
    // stored.
    case TAG_INT: return ReadIntBody(nullptr);
    case TAG_STRING: return ReadStringBody(nullptr, TAG_STRING);
    case TAG_RECORD:
        return ReadRaw(b, 4) == Got::Full && ReadCounted(nullptr, GetBE(b, 4), 1, TAG_RECORD);
    case TAG_ARRSTRING: {
        if (ReadRaw(b, 4) != Got::Full)
            return false;
        const wxUint32 count = static_cast<wxUint32>(GetBE(b, 4));
        if (RemainingIsShort(wxUint64(count) * 4)) {
            LogDamaged(TAG_ARRSTRING, count);
            return false;
        }
        for (wxUint32 i = 0; i < count; ++i)
            if (!ReadStringBody(nullptr, TAG_ARRSTRING)) {
                if (m_opened)
                    LogDamaged(TAG_ARRSTRING, count);
                return false;
            }
        return true;
    }
    }
    // An unknown tag has no known length and cannot be skipped, so it closes the archive.
    LogError(-2, "Unknown '" + TypeName(tag) + "' header in stream");
    return false;
}

bool wxArchive::EnterObject()
{
    if (m_writeMode) {
        // The level is counted in both modes so LeaveObject can catch an unmatched call.
        ++m_objectLevel;
        WriteTag(TAG_ENTER);
        return IsOk();
    }
    ++m_objectLevel;
    if (!m_opened)
        return false;
    // A marker stashed by ReadTag is consumed first: a '<' is the one wanted, and a '>' means the
    // reader is out of step.
    if (m_haveMarker) {
        m_haveMarker = false;
        if (m_marker == TAG_ENTER)
            return IsOk();
        LogError(-2, "Sync Error: Illegal LeaveObject() header encountered, expected EnterObject()");
        return false;
    }
    // Every pass either consumes bytes or records an error, and any error
    // closes the archive, so this ends at the latest with the stream.
    while (m_opened) {
        unsigned char tag;
        if (ReadRaw(&tag, 1) == Got::Refused)
            return false;
        if (tag == TAG_ENTER)
            return IsOk();
        if (tag == TAG_LEAVE) {
            LogError(-2, "Sync Error: Illegal LeaveObject() header encountered, expected EnterObject()");
            return false;
        }
        // Values before the next '<' are skipped, so an object is found even behind fields the
        // reader does not ask for. A skip that fails without an error, such as a short count read,
        // continues, and the next pass's Eof check ends the loop.
        if (!SkipItem(tag) && !m_opened)
            return false;
    }
    return false;
}

bool wxArchive::LeaveObject()
{
    // Checked before the mode, so an unmatched call fails in both directions.
    if (m_objectLevel == 0) {
        LogError(-2, "Sync Error: Level dropped below 0, too much LeaveObject() calls ?");
        return false;
    }
    --m_objectLevel;
    if (m_writeMode) {
        WriteTag(TAG_LEAVE);
        return IsOk();
    }
    if (!m_opened)
        return false;
    // depth counts objects opened inside this one while skipping; a stashed '<' already counts as
    // one.
    int depth = 0;
    if (m_haveMarker) {
        m_haveMarker = false;
        if (m_marker == TAG_LEAVE)
            return IsOk();
        depth = 1;
    }
    while (m_opened) {
        unsigned char tag;
        if (ReadRaw(&tag, 1) == Got::Refused)
            return false;
        // With remaining tags i, <, s, >, >, the first '>' closes the nested object (depth 1 to 0)
        // and the second ends this one.
        if (tag == TAG_ENTER) {
            ++depth;
        } else if (tag == TAG_LEAVE) {
            if (depth == 0)
                return IsOk();
            --depth;
        } else if (!SkipItem(tag) && !m_opened) {
            return false;
        }
    }
    return false;
}

// ---------------------------------------------------------------- operators

wxArchive& wxArchive::operator<<(wxUint8 value) { WriteUint8(value); return *this; }
// The operators discard the success flag, so a chain must be followed by IsOk(); after a recorded
// error, every later operator fails without touching the stream.
wxArchive& wxArchive::operator<<(wxUint16 value) { WriteUint16(value); return *this; }
wxArchive& wxArchive::operator<<(wxUint32 value) { WriteUint32(value); return *this; }
wxArchive& wxArchive::operator<<(wxUint64 value) { WriteUint64(value); return *this; }
wxArchive& wxArchive::operator<<(int value) { WriteInt(value); return *this; }
wxArchive& wxArchive::operator<<(const wxString& value) { WriteString(value); return *this; }
wxArchive& wxArchive::operator<<(const wxArrayString& value) { WriteArrayString(value); return *this; }
wxArchive& wxArchive::operator<<(const char* value) { WriteString(value); return *this; }
wxArchive& wxArchive::operator<<(bool value) { WriteBool(value); return *this; }
wxArchive& wxArchive::operator<<(double value) { WriteDouble(value); return *this; }
wxArchive& wxArchive::operator<<(const std::string& value) { WriteString(value); return *this; }
// On failure the target keeps its previous value.
wxArchive& wxArchive::operator>>(wxUint8& value) { ReadUint8(value); return *this; }
wxArchive& wxArchive::operator>>(wxUint16& value) { ReadUint16(value); return *this; }
wxArchive& wxArchive::operator>>(wxUint32& value) { ReadUint32(value); return *this; }
wxArchive& wxArchive::operator>>(wxUint64& value) { ReadUint64(value); return *this; }
wxArchive& wxArchive::operator>>(int& value) { ReadInt(value); return *this; }
wxArchive& wxArchive::operator>>(wxString& value) { ReadString(value); return *this; }
wxArchive& wxArchive::operator>>(wxArrayString& value) { ReadArrayString(value); return *this; }
wxArchive& wxArchive::operator>>(bool& value) { ReadBool(value); return *this; }
wxArchive& wxArchive::operator>>(double& value) { ReadDouble(value); return *this; }
wxArchive& wxArchive::operator>>(std::string& value) { ReadString(value); return *this; }
