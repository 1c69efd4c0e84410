// Typed, tagged, big-endian binary archive over a wx stream: the format of
// xsubacc.dat, xmailbot.dat, xfile.dat and the upload map "client.x.map".
//
// Layout: a header string body (u32 count, then one 16-bit unit per char),
// a u32 version, then items back to back, each a tag byte and its body, with
// no count and no end marker. Strings are 8-bit: each byte is stored as its
// value sign-extended to 16 bits, and read back from the low byte. A wxString
// handed in or out carries those bytes as Latin-1; the std::string overloads
// carry them as they are.
//
// The archive never opens, closes, flushes or seeks its stream; build it over
// the caller's stream for one pass and let it go before the stream. Reads and
// writes go straight to the stream in sequence.
//
// Errors: the first one is recorded (code -1 end of stream, -2 anything else),
// logged once with wxLogError on the calling thread (unless the reader asked
// to report it itself), and closes the archive:
// every later operation does nothing and fails. Read operations assign their
// out argument only when the item was read whole with the expected tag.
// A reader of a counted list tests Eof() before each entry.
#pragma once

#include <string>

#include <wx/arrstr.h>
#include <wx/buffer.h>
#include <wx/defs.h>
#include <wx/stream.h>
#include <wx/string.h>

class wxArchive {
public:
    // Write mode: writes the header string and the version at once. Every data
    // file of this program is written with the empty header and version 1.
    wxArchive(wxOutputStream& stream, wxUint32 version = 1, const wxString& header = wxEmptyString);
    // Read mode: reads and checks the header and the version at once. An empty
    // expected header accepts any stored header; an expected version of 0
    // accepts any stored version, another refuses a greater stored version.
    // logErrors false: errors are recorded but not logged, for a reader that
    // reports a damaged file in its own words (GetLastErrorText).
    wxArchive(wxInputStream& stream, wxUint32 version = 0, const wxString& header = wxEmptyString,
              bool logErrors = true);
    virtual ~wxArchive();

    wxArchive(const wxArchive&) = delete;
    wxArchive& operator=(const wxArchive&) = delete;

    // Chaining operators: the result of each single operation is dropped, so
    // test IsOk() after a chain.
    virtual wxArchive& operator<<(wxUint8 value);
    virtual wxArchive& operator<<(wxUint16 value);
    virtual wxArchive& operator<<(wxUint32 value);
    virtual wxArchive& operator<<(wxUint64 value);
    virtual wxArchive& operator<<(int value);
    virtual wxArchive& operator<<(const wxString& value);
    virtual wxArchive& operator<<(const wxArrayString& value);
    virtual wxArchive& operator<<(const char* value); // null writes the empty string
    virtual wxArchive& operator<<(bool value);
    virtual wxArchive& operator<<(double value);
    virtual wxArchive& operator>>(wxUint8& value);
    virtual wxArchive& operator>>(wxUint16& value);
    virtual wxArchive& operator>>(wxUint32& value);
    virtual wxArchive& operator>>(wxUint64& value);
    virtual wxArchive& operator>>(int& value);
    virtual wxArchive& operator>>(wxString& value);
    virtual wxArchive& operator>>(wxArrayString& value);
    virtual wxArchive& operator>>(bool& value);
    virtual wxArchive& operator>>(double& value);
    wxArchive& operator<<(const std::string& value);
    wxArchive& operator>>(std::string& value);

    // No error recorded and the stream of this archive's mode is usable.
    bool IsOk() const;
    bool IsWriteMode() const { return m_writeMode; }
    // Read mode: true once a read came up short at the end of the stream.
    // Always false in write mode.
    bool Eof() const;

    // Each returns IsOk() after the write.
    bool WriteBool(bool value);                    // "b"
    bool WriteUint8(wxUint8 value);                // "c"
    bool WriteUint16(wxUint16 value);              // "w"
    bool WriteUint32(wxUint32 value);              // "l"
    bool WriteUint64(wxUint64 value);              // "q"
    bool WriteInt(int value);                      // "i", always size 4
    bool WriteDouble(double value);                // "d", 80-bit extended
    bool WriteString(const wxString& value);       // "s", Latin-1
    bool WriteString(const std::string& value);    // "s", bytes as they are
    bool WriteString(const char* value);           // "s", null is ""
    bool WriteArrayString(const wxArrayString& value); // "a"
    bool Write(const wxMemoryBuffer& buffer);      // "r", GetDataLen() bytes

    bool ReadBool(bool& value);
    bool ReadUint8(wxUint8& value);
    bool ReadUint16(wxUint16& value);
    bool ReadUint32(wxUint32& value);
    bool ReadUint64(wxUint64& value);
    // Accepts stored sizes 1 and 2 (unsigned), 4 (signed) and 8 (low 32 bits).
    bool ReadInt(int& value);
    bool ReadDouble(double& value);
    bool ReadString(wxString& value);
    bool ReadString(std::string& value);
    bool ReadArrayString(wxArrayString& value); // replaces the whole array
    // Sets the buffer's data length; a zero-length record leaves it as it was.
    bool Read(wxMemoryBuffer& buffer);

    // Nested objects: write "<" / ">"; in read mode skip forward over whole
    // items to the next "<", or to the ">" that closes the current object.
    bool EnterObject();
    bool LeaveObject();

    // 0, -1 (end of stream) or -2 (any other error), and the first error's text.
    int GetErrorCode() const { return m_errorCode; }
    const wxString& GetLastErrorText() const { return m_lastError; }
    const wxString& GetHeader() const { return m_header; }
    // The version written, or the stored version a reader accepted.
    wxUint32 GetVersion() const { return m_version; }

private:
    enum class Got { Full, Short, Refused };

    void LogError(int code, const wxString& message);
    bool CanWrite();
    bool WriteRaw(const void* data, size_t size);
    bool WriteTag(char tag);
    bool WriteStringBody(const std::string& bytes);
    bool CanRead();
    Got ReadRaw(void* data, size_t size);
    bool ReadTag(char expected);
    bool ReadStringBody(std::string* bytes, char tag);
    bool ReadCounted(std::string* bytes, wxUint64 count, unsigned unitSize, char tag);
    bool ReadIntBody(int* value);
    bool SkipItem(unsigned char tag);
    bool RemainingIsShort(wxUint64 needed) const;
    void LogDamaged(char tag, wxUint64 count);

    int m_errorCode = 0;
    wxString m_lastError;
    wxString m_header;
    wxUint32 m_version = 0;
    bool m_opened = false;
    bool m_writeMode;
    wxOutputStream* m_odata = nullptr;
    wxInputStream* m_idata = nullptr;
    int m_objectLevel = 0;
    bool m_haveMarker = false;
    unsigned char m_marker = 0;
    // A write that the stream took only in part: the stream may still call
    // itself usable (a partial write on a full disk), so remember it here
    // rather than report a truncated file as written.
    bool m_shortWrite = false;
    bool m_logErrors = true;
};
