/*
 * Unit tests for wxArchive's tagged binary format: each item is a one-byte tag followed by a
 * big-endian body, after a prefix that holds a header string and a 32-bit version. Writers fill a
 * wxMemoryOutputStream through WrittenItems, which strips the prefix. Readers build the prefix
 * plus hand-written bytes and read them back from a wxMemoryInputStream. LogCapture collects the
 * error-level log lines each case emits, so tests check both the return values and the exact
 * messages. The helper streams stand in for a pipe, a full disk and a broken stream, to drive the
 * archive's failure paths.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include "common/Latin1.h"
#include "common/wxArchive.h"
#include "tests/support/TestSupport.h"

namespace {

// Collects what the archive sends to the toolkit's error log.
class LogCapture : public wxLog {
public:
    // Becomes the active log target for its whole lifetime and keeps the previous target, so
    // captures can be created inside loops and still nest properly.
    LogCapture() { old_ = wxLog::SetActiveTarget(this); }
    // Restores whatever target was active before, so a capture made per iteration does not leave a
    // dangling target behind.
    ~LogCapture() override { wxLog::SetActiveTarget(old_); }
    // Only error-level messages, converted to Latin-1, in the order they were logged.
    std::vector<std::string> errors;

protected:
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        // Other levels are dropped, so warnings or info from the archive never disturb the
        // exact-match checks on errors.
        if (level == wxLOG_Error)
            errors.push_back(std::string(msg.mb_str(wxConvISO8859_1)));
    }

private:
    // The target that was active when this capture was installed.
    wxLog* old_;
};

// "73 00 41" -> the three bytes.
std::string Hex(const std::string& text)
{
    // Spaces are skipped and every other position must start a two-digit hex pair; std::stoi
    // throws on a character that is not hex. For example "6C 00" becomes the bytes 0x6C and 0x00.
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // Base 16 over exactly two characters, so each pair gives one byte in the range 0 to 255.
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

const std::string kPrefix = Hex("00 00 00 00 00 00 00 01"); // header "", version 1

// Copies the whole buffer of a memory output stream into a string, embedded zero bytes included.
std::string Contents(const wxMemoryOutputStream& out)
{
    // Sized from GetLength first so that CopyTo fills exactly that many bytes.
    std::string s(out.GetLength(), '\0');
    out.CopyTo(s.data(), s.size());
    return s;
}

// The items written by fn after the standard prefix.
std::string WrittenItems(const std::function<void(wxArchive&)>& fn)
{
    // The archive lives in an inner scope and is destroyed before Contents runs, so anything it
    // emits on destruction is also in the captured bytes.
    wxMemoryOutputStream out;
    {
        wxArchive ar(out);
        fn(ar);
        EXPECT_TRUE(ar.IsOk());
    }
    // The first eight bytes must be the default prefix; the rest is what fn wrote.
    const std::string all = Contents(out);
    EXPECT_EQ(all.substr(0, 8), kPrefix);
    return all.substr(8);
}

// An input stream that cannot tell its length, like a pipe or a socket.
class PipeInputStream : public wxInputStream {
public:
    // The stream never reports a length, so the archive cannot check item lengths against a known
    // stream size.
    explicit PipeInputStream(std::string data) : data_(std::move(data)) {}

protected:
    // Returns at most three bytes per call, which forces the archive to handle reads that arrive
    // in several pieces.
    size_t OnSysRead(void* buffer, size_t size) override
    {
        // Once every byte has been handed out, it reports end of stream and reads return zero.
        if (pos_ == data_.size()) {
            m_lasterror = wxSTREAM_EOF;
            return 0;
        }
        // Example: 7 bytes left and a request for 10 gives 3; 2 bytes left gives 2.
        const size_t n = std::min(size, std::min<size_t>(data_.size() - pos_, 3)); // dribbles
        memcpy(buffer, data_.data() + pos_, n);
        pos_ += n;
        return n;
    }

private:
    std::string data_;
    size_t pos_ = 0;
};

// An output stream that takes only `room` bytes and then writes short without
// calling itself broken, as a partial write on a full disk does.
class FullDiskOutputStream : public wxOutputStream {
public:
    // With broken set, the stream reports a write error before anything is written, which is the
    // construction-time failure UnusableStreamsAtConstruction checks.
    explicit FullDiskOutputStream(size_t room, bool broken = false) : room_(room)
    {
        if (broken)
            m_lasterror = wxSTREAM_WRITE_ERROR;
    }
    std::string data;

protected:
    // Accepts up to room_ bytes in total and silently truncates the rest while leaving the error
    // state untouched.
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        // room_ minus what is already stored; for room 12 with 10 stored and a 5-byte write, 2
        // bytes are taken.
        const size_t n = std::min(size, room_ - data.size());
        data.append(static_cast<const char*>(buffer), n);
        return n;
    }

private:
    size_t room_;
};

// An input stream that is already in the read-error state when constructed and never yields any
// data.
class BrokenInputStream : public wxInputStream {
public:
    BrokenInputStream() { m_lasterror = wxSTREAM_READ_ERROR; }

protected:
    size_t OnSysRead(void*, size_t) override { return 0; }
};

} // namespace

// ------------------------------------------------------------------ format

TEST(Archive, HeaderAndVersionLayout)
{
    // An explicit version 1 and an empty header must give the same bytes as the default prefix.
    wxMemoryOutputStream empty;
    { wxArchive ar(empty, 1, ""); EXPECT_TRUE(ar.IsOk()); }
    EXPECT_EQ(Contents(empty), kPrefix);

    // Header "A" then U+00E9: each character is one 16-bit unit, and the 0xE9 character is stored
    // with high byte FF, the same rule strings follow; the version is written big-endian after it.
    wxMemoryOutputStream named;
    { wxArchive ar(named, 0x01020304, wxString::FromUTF8("A\xC3\xA9")); EXPECT_TRUE(ar.IsWriteMode()); }
    EXPECT_EQ(Contents(named), Hex("00 00 00 02 00 41 FF E9 01 02 03 04"));
}

// Every tag: the writer produces the golden bytes, and the golden bytes read
// back as the value.
TEST(Archive, GoldenItemsOfEveryTag)
{
    // Shared inputs for the array and record cases; the lambdas capture them by reference.
    wxMemoryBuffer record;
    record.AppendData("\x01\x02\xFF", 3);
    wxArrayString array;
    array.Add("A");
    array.Add("");
    array.Add(wxString(wxUniChar(0xE9)));

    // One item type: how it is written, the exact bytes after the prefix, and a reader that checks
    // the value it gets back.
    struct Case {
        const char* name;
        std::function<void(wxArchive&)> write;
        std::string hex;
        std::function<void(wxArchive&)> read; // reads and checks
    };
    // Strings are a 4-byte unit count, then two bytes per character; the array form has a count of
    // strings, each written without its own tag; doubles have a ten-byte body; int carries a size
    // byte (04) before its four bytes.
    const std::vector<Case> cases = {
        {"bool true", [](wxArchive& a) { a.WriteBool(true); }, "62 01",
         [](wxArchive& a) { bool v = false; EXPECT_TRUE(a.ReadBool(v)); EXPECT_TRUE(v); }},
        {"bool false", [](wxArchive& a) { a << false; }, "62 00",
         [](wxArchive& a) { bool v = true; EXPECT_TRUE(a.ReadBool(v)); EXPECT_FALSE(v); }},
        {"uint8", [](wxArchive& a) { a.WriteUint8(0xAB); }, "63 AB",
         [](wxArchive& a) { wxUint8 v = 0; EXPECT_TRUE(a.ReadUint8(v)); EXPECT_EQ(v, 0xAB); }},
        {"uint16", [](wxArchive& a) { a << wxUint16(0x1234); }, "77 12 34",
         [](wxArchive& a) { wxUint16 v = 0; EXPECT_TRUE(a.ReadUint16(v)); EXPECT_EQ(v, 0x1234); }},
        {"uint32 258", [](wxArchive& a) { a.WriteUint32(258); }, "6C 00 00 01 02",
         [](wxArchive& a) { wxUint32 v = 0; a >> v; EXPECT_EQ(v, 258u); }},
        {"uint32 max", [](wxArchive& a) { a << wxUint32(0xFFFFFFFF); }, "6C FF FF FF FF",
         [](wxArchive& a) { wxUint32 v = 0; EXPECT_TRUE(a.ReadUint32(v)); EXPECT_EQ(v, 0xFFFFFFFFu); }},
        {"uint64", [](wxArchive& a) { a.WriteUint64(0x0102030405060708ull); }, "71 01 02 03 04 05 06 07 08",
         [](wxArchive& a) { wxUint64 v = 0; EXPECT_TRUE(a.ReadUint64(v)); EXPECT_EQ(v, 0x0102030405060708ull); }},
        {"int -1", [](wxArchive& a) { a.WriteInt(-1); }, "69 04 FF FF FF FF",
         [](wxArchive& a) { int v = 0; EXPECT_TRUE(a.ReadInt(v)); EXPECT_EQ(v, -1); }},
        {"int min", [](wxArchive& a) { a << INT_MIN; }, "69 04 80 00 00 00",
         [](wxArchive& a) { int v = 0; a >> v; EXPECT_EQ(v, INT_MIN); }},
        {"double 1", [](wxArchive& a) { a.WriteDouble(1.0); }, "64 3F FF 80 00 00 00 00 00 00 00",
         [](wxArchive& a) { double v = 0; EXPECT_TRUE(a.ReadDouble(v)); EXPECT_EQ(v, 1.0); }},
        {"double -2.5", [](wxArchive& a) { a << -2.5; }, "64 C0 00 A0 00 00 00 00 00 00 00",
         [](wxArchive& a) { double v = 0; a >> v; EXPECT_EQ(v, -2.5); }},
        {"double pi", [](wxArchive& a) { a.WriteDouble(M_PI); }, "64 40 00 C9 0F DA A2 21 68 C0 00",
         [](wxArchive& a) { double v = 0; EXPECT_TRUE(a.ReadDouble(v)); EXPECT_EQ(v, M_PI); }},
        {"string A", [](wxArchive& a) { a.WriteString(wxString("A")); }, "73 00 00 00 01 00 41",
         [](wxArchive& a) { wxString v; EXPECT_TRUE(a.ReadString(v)); EXPECT_EQ(v, "A"); }},
        {"string E9", [](wxArchive& a) { a.WriteString(std::string("\xE9")); }, "73 00 00 00 01 FF E9",
         [](wxArchive& a) { std::string v; EXPECT_TRUE(a.ReadString(v)); EXPECT_EQ(v, "\xE9"); }},
        {"string E9 as Latin-1", [](wxArchive& a) { a << wxString(wxUniChar(0xE9)); }, "73 00 00 00 01 FF E9",
         [](wxArchive& a) { wxString v; a >> v; EXPECT_EQ(v, wxString(wxUniChar(0xE9))); }},
        {"empty string", [](wxArchive& a) { a << ""; }, "73 00 00 00 00",
         [](wxArchive& a) { std::string v = "x"; EXPECT_TRUE(a.ReadString(v)); EXPECT_EQ(v, ""); }},
        {"null C string", [](wxArchive& a) { a << static_cast<const char*>(nullptr); }, "73 00 00 00 00",
         [](wxArchive& a) { std::string v = "x"; a >> v; EXPECT_EQ(v, ""); }},
        {"array", [&](wxArchive& a) { a << array; },
         "61 00 00 00 03 00 00 00 01 00 41 00 00 00 00 00 00 00 01 FF E9",
         [&](wxArchive& a) { wxArrayString v; v.Add("old"); EXPECT_TRUE(a.ReadArrayString(v)); EXPECT_EQ(v, array); }},
        {"record", [&](wxArchive& a) { a.Write(record); }, "72 00 00 00 03 01 02 FF",
         [](wxArchive& a) {
             wxMemoryBuffer v;
             EXPECT_TRUE(a.Read(v));
             EXPECT_EQ(std::string(static_cast<const char*>(v.GetData()), v.GetDataLen()), "\x01\x02\xFF");
         }},
        {"objects", [](wxArchive& a) { a.EnterObject(); a.LeaveObject(); }, "3C 3E",
         [](wxArchive& a) { EXPECT_TRUE(a.EnterObject()); EXPECT_TRUE(a.LeaveObject()); }},
    };
    // Each case is checked in both directions: the writer must produce the expected bytes, and
    // those bytes, placed after the prefix, must read back as the value.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        // WrittenItems also checks the prefix and that the archive is still OK after writing.
        EXPECT_EQ(WrittenItems(c.write), Hex(c.hex));
        const std::string bytes = kPrefix + Hex(c.hex);
        wxMemoryInputStream in(bytes.data(), bytes.size());
        wxArchive ar(in);
        c.read(ar);
        EXPECT_TRUE(ar.IsOk());
        // Reading up to the exact end of the data does not set Eof; only a later read past it does
        // (see EndOfStream).
        EXPECT_FALSE(ar.Eof());
        EXPECT_EQ(ar.GetVersion(), 1u);
        EXPECT_TRUE(log.errors.empty());
    }
}

// Checks that all 256 byte values survive both as a std::string and as the wxString built by
// FromBytes, and that both encode to identical bytes.
TEST(Archive, EveryByteValueOfAStringRoundTrips)
{
    std::string all;
    for (int b = 0; b < 256; ++b)
        all.push_back(static_cast<char>(b));
    const std::string items = WrittenItems([&](wxArchive& a) {
        a.WriteString(all);
        a.WriteString(FromBytes(all));
    });
    // Each string costs 1 tag byte, 4 count bytes and 256 two-byte units: 517 bytes, so 1034 for
    // the pair.
    ASSERT_EQ(items.size(), 2 * (1 + 4 + 512));
    for (int b = 0; b < 256; ++b) {
        // The high byte of unit b sits after the tag and count (5 bytes) plus 2*b bytes; it is 00
        // for bytes below 0x80 and FF for the rest.
        const unsigned hi = static_cast<unsigned char>(items[5 + 2 * b]);
        EXPECT_EQ(hi, b < 0x80 ? 0x00u : 0xFFu) << b;
    }
    // The std::string and wxString encodings must be byte-for-byte the same.
    EXPECT_EQ(items.substr(0, 517), items.substr(517));

    const std::string bytes = kPrefix + items;
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxArchive ar(in);
    std::string raw;
    wxString text;
    EXPECT_TRUE(ar.ReadString(raw));
    EXPECT_TRUE(ar.ReadString(text));
    EXPECT_EQ(raw, all);
    EXPECT_EQ(std::string(text.mb_str(wxConvISO8859_1).data(), 256), all);
}

// Reading drops the high byte of each unit whatever it holds: 12 41 gives 'A', 00 E9 gives 0xE9,
// and FF 42 gives 'B'.
TEST(Archive, ReaderKeepsOnlyTheLowByteOfEachUnit)
{
    const std::string bytes = kPrefix + Hex("73 00 00 00 03 12 41 00 E9 FF 42");
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxArchive ar(in);
    std::string v;
    EXPECT_TRUE(ar.ReadString(v));
    EXPECT_EQ(v, "A\xE9" "B");
}

// ReadInt accepts bodies of 1, 2, 4 or 8 bytes and rejects every other size.
TEST(Archive, ReadIntAcceptsEveryStoredSize)
{
    struct Case {
        const char* hex;
        int value;
    };
    // One and two-byte bodies read as unsigned (FF gives 255); for eight bytes only the low four
    // are kept, so 12 34 56 78 00 00 00 05 gives 5.
    const std::vector<Case> cases = {
        {"69 01 FF", 255},
        {"69 02 FF FF", 65535},
        {"69 02 00 07", 7},
        {"69 04 FF FF FF FE", -2},
        {"69 04 7F FF FF FF", INT_MAX},
        {"69 08 12 34 56 78 00 00 00 05", 5},
        {"69 08 00 00 00 00 FF FF FF FF", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        const std::string bytes = kPrefix + Hex(c.hex);
        wxMemoryInputStream in(bytes.data(), bytes.size());
        wxArchive ar(in);
        int v = 0;
        EXPECT_TRUE(ar.ReadInt(v));
        EXPECT_EQ(v, c.value);
    }
    // Size 0, 3 and 16 are refused with error code -2 and the one message, leaving the target at
    // its old value of 42.
    for (const char* hex : {"69 00", "69 03 00 00 00", "69 10 00"}) {
        SCOPED_TRACE(hex);
        LogCapture log;
        const std::string bytes = kPrefix + Hex(hex);
        wxMemoryInputStream in(bytes.data(), bytes.size());
        wxArchive ar(in);
        int v = 42;
        EXPECT_FALSE(ar.ReadInt(v));
        EXPECT_EQ(v, 42);
        EXPECT_EQ(ar.GetErrorCode(), -2);
        EXPECT_EQ(log.errors,
                  std::vector<std::string>{"Cannot read back 'int' value because it's of unknown size (need 1, 2, 4 or 8)"});
    }
}

// Signed zero, extremes, the smallest subnormal, both infinities and NaN all go through the
// ten-byte encoding.
TEST(Archive, DoublesRoundTripIncludingSpecialValues)
{
    const std::vector<double> values = {0.0, -0.0, 1e300, -1e-300, 4.9e-324, std::numeric_limits<double>::max(),
                                        std::numeric_limits<double>::infinity(),
                                        -std::numeric_limits<double>::infinity(),
                                        std::numeric_limits<double>::quiet_NaN()};
    const std::string items = WrittenItems([&](wxArchive& a) {
        for (double v : values)
            a << v;
    });
    // Each double is 1 tag byte plus a 10-byte body.
    ASSERT_EQ(items.size(), values.size() * 11);
    // The second value is -0.0, whose body is only the sign bit, so the sign survives the round
    // trip.
    EXPECT_EQ(items.substr(11, 11), Hex("64 80 00 00 00 00 00 00 00 00 00")); // -0 keeps its sign
    const std::string bytes = kPrefix + items;
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxArchive ar(in);
    for (double want : values) {
        double got = 12345;
        EXPECT_TRUE(ar.ReadDouble(got));
        if (std::isnan(want)) {
            EXPECT_TRUE(std::isnan(got));
        } else {
            EXPECT_EQ(got, want);
            EXPECT_EQ(std::signbit(got), std::signbit(want)) << want;
        }
    }
    // A true extended infinity (explicit integer bit set) written elsewhere.
    const std::string inf = kPrefix + Hex("64 7F FF 80 00 00 00 00 00 00 00");
    // Bytes written by hand in the extended layout must read back as infinity too.
    wxMemoryInputStream in2(inf.data(), inf.size());
    wxArchive ar2(in2);
    double v = 0;
    EXPECT_TRUE(ar2.ReadDouble(v));
    EXPECT_TRUE(std::isinf(v));
}

// Each operator returns the archive, so a chain writes and reads the items left to right in the
// same order as separate calls would.
TEST(Archive, OperatorsChainInOrder)
{
    const std::string items = WrittenItems([](wxArchive& a) {
        a << wxUint32(258) << "A" << -1 << true << std::string("\xE9");
    });
    EXPECT_EQ(items, Hex("6C 00 00 01 02 73 00 00 00 01 00 41 69 04 FF FF FF FF 62 01 73 00 00 00 01 FF E9"));
    const std::string bytes = kPrefix + items;
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxArchive ar(in);
    wxUint32 u = 0;
    wxString s;
    int i = 0;
    bool b = false;
    std::string e;
    ar >> u >> s >> i >> b >> e;
    EXPECT_TRUE(ar.IsOk());
    EXPECT_EQ(u, 258u);
    EXPECT_EQ(s, "A");
    EXPECT_EQ(i, -1);
    EXPECT_TRUE(b);
    EXPECT_EQ(e, "\xE9");
}

// A zero-length record reads successfully and leaves the buffer untouched; the following two-byte
// record then replaces the contents with "AB".
TEST(Archive, RecordOfZeroLengthLeavesTheBuffer)
{
    const std::string bytes = kPrefix + Hex("72 00 00 00 00 72 00 00 00 02 41 42");
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxArchive ar(in);
    wxMemoryBuffer buf;
    buf.AppendData("old", 3);
    EXPECT_TRUE(ar.Read(buf));
    EXPECT_EQ(std::string(static_cast<const char*>(buf.GetData()), buf.GetDataLen()), "old");
    EXPECT_TRUE(ar.Read(buf));
    EXPECT_EQ(std::string(static_cast<const char*>(buf.GetData()), buf.GetDataLen()), "AB");
}

// A data file written and read through file streams, entry list in the way
// the stores lay theirs out: a count, then pairs of strings.
TEST(Archive, CountedListThroughFileStreams)
{
    // The data goes to a real file through wxFileOutputStream to check file streams, not only
    // memory streams.
    TempDir dir;
    const std::string path = dir / "xsubacc.dat";
    {
        wxFileOutputStream out(path);
        wxArchive ar(out);
        // A count of two, then a name and a password for each entry; the last password is an empty
        // string.
        ar << wxUint32(2) << "anna" << "p\xE4ss" << "bert" << "";
        ASSERT_TRUE(ar.IsOk());
    }
    // The 0xE4 in the password is written as FF E4, and the empty string ends the file with a zero
    // count.
    EXPECT_EQ(ReadFileBytes(path),
              kPrefix + Hex("6C 00 00 00 02 73 00 00 00 04 00 61 00 6E 00 6E 00 61 73 00 00 00 04 00 70 FF E4 00 73 "
                            "00 73 73 00 00 00 04 00 62 00 65 00 72 00 74 73 00 00 00 00"));

    LogCapture log;
    wxFileInputStream in(path);
    wxArchive ar(in);
    wxUint32 count = 0;
    ASSERT_TRUE(ar.ReadUint32(count));
    std::vector<std::string> got;
    // The count bounds the loop, and Eof stops it early if the data ends before that many pairs
    // have been read.
    for (wxUint32 i = 0; i < count && !ar.Eof(); ++i) {
        std::string name, pass;
        ASSERT_TRUE(ar.ReadString(name));
        ASSERT_TRUE(ar.ReadString(pass)); // the last item ends the file exactly
        got.push_back(name + "=" + pass);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"anna=p\xE4ss", "bert="}));
    EXPECT_TRUE(ar.IsOk());
    EXPECT_TRUE(log.errors.empty());
}

// ------------------------------------------------------------------ header

TEST(Archive, HeaderAndVersionChecks)
{
    // expectVersion and expectHeader are what the reader is constructed with; the stored bytes are
    // the whole stream.
    struct Case {
        const char* name;
        std::string stored;
        wxUint32 expectVersion;
        wxString expectHeader;
        std::string error; // empty: accepted
        wxUint32 version;  // the archive's version when accepted
    };
    // A stored version higher than the expected one is refused while equal or lower ones are
    // accepted; expected version 0 or an empty expected header accepts anything; header comparison
    // is case-sensitive; a count that runs past the data counts as no header at all.
    const std::vector<Case> cases = {
        {"any version", Hex("00 00 00 00 00 00 00 02"), 0, "", "", 2},
        {"newer refused", Hex("00 00 00 00 00 00 00 02"), 1, "",
         "Invalid version in stream, got v1 but expected v2 or higher", 0},
        {"same accepted", Hex("00 00 00 00 00 00 00 01"), 1, "", "", 1},
        {"older accepted", Hex("00 00 00 00 00 00 00 00"), 1, "", "", 0},
        {"any header", Hex("00 00 00 01 00 58 00 00 00 01"), 0, "", "", 1},
        {"right header", Hex("00 00 00 02 00 41 00 42 00 00 00 01"), 0, "AB", "", 1},
        {"wrong header", Hex("00 00 00 02 00 41 00 43 00 00 00 01"), 0, "AB",
         "Wrong header in start of stream, expected header 'AB and got 'AC'", 0},
        {"header case", Hex("00 00 00 02 00 61 00 62 00 00 00 01"), 0, "AB",
         "Wrong header in start of stream, expected header 'AB and got 'ab'", 0},
        {"zero length", "", 0, "", "No valid header found in stream but expected header ''", 0},
        {"cut count", Hex("00 00 00"), 0, "", "No valid header found in stream but expected header ''", 0},
        {"cut header", Hex("00 00 00 02 00 41"), 0, "X", "No valid header found in stream but expected header 'X'", 0},
        {"huge header", Hex("FF FF FF FF 00 41"), 0, "", "No valid header found in stream but expected header ''", 0},
        {"no version", Hex("00 00 00 00"), 0, "", "No version information found in stream", 0},
        {"cut version", Hex("00 00 00 00 00 00 01"), 0, "", "No version information found in stream", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LogCapture log;
        wxMemoryInputStream in(c.stored.data(), c.stored.size());
        wxArchive ar(in, c.expectVersion, c.expectHeader);
        // On success the archive reports the stored version, not the one it was asked to expect.
        if (c.error.empty()) {
            EXPECT_TRUE(ar.IsOk());
            EXPECT_EQ(ar.GetVersion(), c.version);
            EXPECT_TRUE(log.errors.empty());
            continue;
        }
        EXPECT_FALSE(ar.IsOk());
        EXPECT_EQ(ar.GetErrorCode(), -2);
        EXPECT_EQ(log.errors, std::vector<std::string>{c.error});
        EXPECT_EQ(ar.GetLastErrorText(), wxString(c.error));
        // Closed for good: every read fails quietly.
        wxUint32 u = 7;
        // After a failed header check, later reads return false, leave their targets unchanged and
        // log nothing further, so the log still holds one line.
        std::string s = "keep";
        EXPECT_FALSE(ar.ReadUint32(u));
        EXPECT_FALSE(ar.ReadString(s));
        EXPECT_FALSE(ar.EnterObject());
        EXPECT_EQ(u, 7u);
        EXPECT_EQ(s, "keep");
        EXPECT_EQ(log.errors.size(), 1u);
    }
}

// A broken input stream fails at construction; a broken output stream lets the archive be
// constructed, but its first write fails with nothing written; a stream with room for 5 bytes
// cannot take the 8-byte prefix, so the archive is not OK.
TEST(Archive, UnusableStreamsAtConstruction)
{
    LogCapture log;
    BrokenInputStream in;
    wxArchive reader(in);
    EXPECT_FALSE(reader.IsOk());
    EXPECT_EQ(reader.GetErrorCode(), -2);

    // Not even the prefix reaches the stream, so data stays empty.
    FullDiskOutputStream bad(100, true);
    wxArchive writer(bad);
    EXPECT_FALSE(writer.WriteUint32(1));
    EXPECT_TRUE(bad.data.empty());

    FullDiskOutputStream small(5);
    wxArchive cut(small);
    EXPECT_FALSE(cut.IsOk());
    // One message for each archive, in construction order.
    EXPECT_EQ(log.errors, (std::vector<std::string>{"Bad input stream", "Bad output stream",
                                                    "Cannot write version and/or header information to stream"}));
}

// ------------------------------------------------------------------ errors

TEST(Archive, TagMismatchNamesBothTypesAndIsReportedOnce)
{
    // A tag of the wrong type fails the read with -2, closes the archive so the valid uint32 that
    // follows is not read either, and logs exactly one message naming both types.
    struct Case {
        std::string stored; // the tag byte, then enough body for any reader
        std::string expectedName;
        std::function<bool(wxArchive&)> read;
        std::string foundName;
    };
    // Both helpers only report success or failure; their targets are not inspected.
    const auto readString = [](wxArchive& a) { std::string v; return a.ReadString(v); };
    const auto readUint32 = [](wxArchive& a) { wxUint32 v; return a.ReadUint32(v); };
    // Known tags are named by their type; other bytes from 0x30 to 0x7F appear as the character
    // itself and bytes outside that range as 0x followed by two hex digits, as the cases for 2F,
    // 80, FF and 00 show.
    const std::vector<Case> cases = {
        {Hex("6C 00 00 00 01"), "string", readString, "32bits uint"},
        {Hex("62 01"), "32bits uint", readUint32, "bool"},
        {Hex("63 01"), "32bits uint", readUint32, "8bits uint"},
        {Hex("64 00"), "string", readString, "double"},
        {Hex("71 00"), "string", readString, "64bits uint"},
        {Hex("72 00"), "string", readString, "data record"},
        {Hex("77 00"), "string", readString, "16bits uint"},
        {Hex("73 00"), "32bits uint", readUint32, "string"},
        {Hex("69 04"), "string", readString, "i"},
        {Hex("61 00"), "string", readString, "a"},
        {Hex("30"), "string", readString, "0"},
        {Hex("7F"), "string", readString, "\x7F"},
        {Hex("2F"), "string", readString, "0x2F"},
        {Hex("80"), "string", readString, "0x80"},
        {Hex("FF"), "string", readString, "0xFF"},
        {Hex("00"), "bool", [](wxArchive& a) { bool v; return a.ReadBool(v); }, "0x00"},
        {Hex("6C"), "8bits uint", [](wxArchive& a) { wxUint8 v; return a.ReadUint8(v); }, "32bits uint"},
        {Hex("6C"), "16bits uint", [](wxArchive& a) { wxUint16 v; return a.ReadUint16(v); }, "32bits uint"},
        {Hex("6C"), "64bits uint", [](wxArchive& a) { wxUint64 v; return a.ReadUint64(v); }, "32bits uint"},
        {Hex("6C"), "double", [](wxArchive& a) { double v; return a.ReadDouble(v); }, "32bits uint"},
        {Hex("6C"), "i", [](wxArchive& a) { int v; return a.ReadInt(v); }, "32bits uint"},
        {Hex("6C"), "a", [](wxArchive& a) { wxArrayString v; return a.ReadArrayString(v); }, "32bits uint"},
        {Hex("6C"), "data record", [](wxArchive& a) { wxMemoryBuffer v; return a.Read(v); }, "32bits uint"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expectedName + " vs " + c.foundName);
        LogCapture log;
        // A valid uint32 item follows each bad tag, so a later read that failed would do so
        // because the archive is closed, not because data is missing.
        const std::string bytes = kPrefix + c.stored + Hex("6C 00 00 00 09");
        wxMemoryInputStream in(bytes.data(), bytes.size());
        wxArchive ar(in);
        EXPECT_FALSE(c.read(ar));
        EXPECT_FALSE(ar.IsOk());
        EXPECT_EQ(ar.GetErrorCode(), -2);
        wxUint32 next = 3;
        EXPECT_FALSE(ar.ReadUint32(next));
        EXPECT_EQ(next, 3u);
        EXPECT_EQ(log.errors, std::vector<std::string>{"Expected chunk item of type '" + c.expectedName +
                                                       "' but got type '" + c.foundName + "'"});
    }
}

// Two ways of running out: data ending at an item boundary, which is a tag error, and data ending
// inside a body, which is an end-of-stream condition.
TEST(Archive, EndOfStream)
{
    LogCapture log;
    // Ends exactly after an item: the next tag reads as 0x00.
    {
        // After one complete uint32 the next tag reads as 0x00, so the second read fails as a tag
        // mismatch with code -2 and sets Eof.
        const std::string bytes = kPrefix + Hex("6C 00 00 00 01");
        wxMemoryInputStream in(bytes.data(), bytes.size());
        wxArchive ar(in);
        wxUint32 v = 0;
        EXPECT_TRUE(ar.ReadUint32(v));
        EXPECT_FALSE(ar.Eof());
        EXPECT_FALSE(ar.ReadUint32(v));
        EXPECT_TRUE(ar.Eof());
        EXPECT_EQ(ar.GetErrorCode(), -2);
        EXPECT_EQ(v, 1u);
    }
    // Cut inside a fixed-size body: false now, the end-of-stream error next.
    for (const char* cut : {"6C 00 00", "62", "69 04 FF", "69", "71 00 00 00 00 00 00 00", "64 3F FF"}) {
        // Each cut stream holds a tag and too little body for its type, or no body at all.
        SCOPED_TRACE(cut);
        const std::string bytes = kPrefix + Hex(cut);
        wxMemoryInputStream in(bytes.data(), bytes.size());
        wxArchive ar(in);
        wxUint32 u = 5;
        bool b = false;
        int i = 5;
        wxUint64 q = 5;
        double d = 5;
        // The tag selects the reader: 'l' uint32, 'b' bool, 'i' int, 'q' uint64, and anything
        // else, here 'd', double.
        const unsigned char tag = static_cast<unsigned char>(Hex(cut)[0]);
        const bool read = tag == 'l' ? ar.ReadUint32(u) : tag == 'b' ? ar.ReadBool(b) : tag == 'i' ? ar.ReadInt(i)
                        : tag == 'q' ? ar.ReadUint64(q) : ar.ReadDouble(d);
        EXPECT_FALSE(read);
        EXPECT_TRUE(ar.Eof());
        // The short read itself leaves code 0 with Eof set; the next read moves to -1.
        EXPECT_EQ(ar.GetErrorCode(), 0);
        EXPECT_FALSE(ar.ReadUint32(u));
        EXPECT_EQ(ar.GetErrorCode(), -1);
        EXPECT_EQ(u, 5u);
        EXPECT_FALSE(b);
        EXPECT_EQ(i, 5);
        EXPECT_EQ(q, 5u);
        EXPECT_EQ(d, 5.0);
    }
    // One message from the first block plus one end-of-stream message for each of the six cut
    // cases.
    ASSERT_EQ(log.errors.size(), 7u);
    EXPECT_EQ(log.errors[0], "Expected chunk item of type '32bits uint' but got type '0x00'");
    for (size_t i = 1; i < log.errors.size(); ++i)
        EXPECT_EQ(log.errors[i], "End of stream error while reading!");
}

// A count the stream cannot hold fails at once with an error, without the
// allocation it asks for, whether or not the stream knows its length.
TEST(Archive, DamagedLengthsAreRefused)
{
    // Every length here exceeds the bytes that follow it; each read must fail with -2 and one
    // message that gives the length, both when the stream knows its size and when it does not.
    struct Case {
        const char* hex;
        std::function<bool(wxArchive&)> read;
        std::string error;
    };
    // True if the read succeeds or changes the target, so a damaged read must also leave "keep" in
    // place.
    const auto readString = [](wxArchive& a) { std::string v = "keep"; return a.ReadString(v) || v != "keep"; };
    // The array cases damage either the string count or the length of an inner string; the last
    // two damage a string or record that EnterObject/LeaveObject are skipping over rather than
    // reading.
    const std::vector<Case> cases = {
        {"73 FF FF FF FF 00 41", readString,
         "Damaged 'string' item in stream: its length 4294967295 runs past the end of the stream"},
        {"73 00 00 00 03 00 41 00", readString,
         "Damaged 'string' item in stream: its length 3 runs past the end of the stream"},
        {"72 7F FF FF FF 01 02", [](wxArchive& a) { wxMemoryBuffer v; return a.Read(v); },
         "Damaged 'data record' item in stream: its length 2147483647 runs past the end of the stream"},
        {"61 FF FF FF FF 00 00 00 00", [](wxArchive& a) { wxArrayString v; return a.ReadArrayString(v); },
         "Damaged 'a' item in stream: its length 4294967295 runs past the end of the stream"},
        {"61 00 00 00 02 00 00 00 00 00 00 00 05 00 41",
         [](wxArchive& a) { wxArrayString v; return a.ReadArrayString(v); },
         "Damaged 'a' item in stream: its length 5 runs past the end of the stream"},
        {"3C 73 FF FF FF F0 00", [](wxArchive& a) { return a.EnterObject() && a.LeaveObject(); },
         "Damaged 'string' item in stream: its length 4294967280 runs past the end of the stream"},
        {"3C 72 FF FF FF F0 00", [](wxArchive& a) { return a.EnterObject() && a.LeaveObject(); },
         "Damaged 'data record' item in stream: its length 4294967280 runs past the end of the stream"},
    };
    for (const Case& c : cases) {
        // The same bytes are read from a memory stream, which can report its length, and from
        // PipeInputStream, which cannot.
        for (bool pipe : {false, true}) {
            SCOPED_TRACE(std::string(c.hex) + (pipe ? " over a pipe" : ""));
            LogCapture log;
            const std::string bytes = kPrefix + Hex(c.hex);
            wxMemoryInputStream mem(bytes.data(), bytes.size());
            PipeInputStream piped(bytes);
            // Both streams are built each time, but only the chosen one is handed to the archive.
            wxArchive ar(pipe ? static_cast<wxInputStream&>(piped) : mem);
            EXPECT_FALSE(c.read(ar));
            EXPECT_EQ(ar.GetErrorCode(), -2);
            EXPECT_EQ(log.errors, std::vector<std::string>{c.error});
        }
    }
}

// Reading from a writer or writing to a reader logs one error and closes the archive, so the next
// call in the right mode fails silently.
TEST(Archive, WrongModeIsAnError)
{
    LogCapture log;
    wxMemoryOutputStream out;
    wxArchive writer(out);
    wxUint32 v = 0;
    // This error closes the writer, so nothing beyond the prefix is ever written.
    EXPECT_FALSE(writer.ReadUint32(v));
    EXPECT_FALSE(writer.WriteUint32(1)); // closed by the error
    EXPECT_FALSE(writer.Eof());
    EXPECT_EQ(Contents(out), kPrefix);

    const std::string bytes = kPrefix + Hex("6C 00 00 00 01");
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxArchive reader(in);
    EXPECT_FALSE(reader.IsWriteMode());
    // The reader is closed by this failed write, so the valid uint32 after it is not read and no
    // second message is logged.
    EXPECT_FALSE(reader.WriteString("x"));
    EXPECT_FALSE(reader.ReadUint32(v));
    EXPECT_EQ(log.errors,
              (std::vector<std::string>{"Cannot read while in write mode!", "Cannot write while in read mode!"}));
}

// A disk that fills up mid-file may take part of a write and still call the
// stream good; the archive must not report the truncated file as written, nor
// write further items behind the gap.
TEST(Archive, ShortWriteFailsAndStopsWriting)
{
    // Room for 12 bytes: the 8-byte prefix and the 2-byte bool fit, the 5-byte uint32 does not.
    FullDiskOutputStream disk(12);
    wxArchive ar(disk);
    EXPECT_TRUE(ar.IsOk());
    EXPECT_TRUE(ar.WriteBool(true)); // 10 bytes so far
    // Only 2 of its 5 bytes are taken while the stream still reports no error; the archive detects
    // the short count, fails, and is no longer OK.
    EXPECT_FALSE(ar.WriteUint32(7));
    EXPECT_FALSE(ar.IsOk());
    EXPECT_EQ(disk.data.size(), 12u);
    EXPECT_FALSE(ar.WriteBool(true));
    EXPECT_EQ(disk.data.size(), 12u);
}

// ------------------------------------------------------------------ objects

TEST(Archive, NestedObjectsSkipUnreadItems)
{
    // The object holds one item of each kind plus a nested object, so LeaveObject has to skip all
    // of them.
    wxMemoryBuffer record;
    record.AppendData("xyz", 3);
    wxArrayString arr;
    arr.Add("p");
    // Top-level 1, then an object whose first item is "inner" with the rest unread, then top-level
    // 2.
    const std::string items = WrittenItems([&](wxArchive& a) {
        a << wxUint32(1);
        a.EnterObject();
        a << "inner" << -7 << true << wxUint8(1) << wxUint16(2) << wxUint64(3) << 4.5 << arr;
        a.Write(record);
        a.EnterObject();
        a << wxUint32(99);
        a.LeaveObject();
        a << "tail";
        a.LeaveObject();
        a << wxUint32(2);
    });

    LogCapture log;
    const std::string bytes = kPrefix + items;
    wxMemoryInputStream in(bytes.data(), bytes.size());
    wxArchive ar(in);
    wxUint32 u = 0;
    // A read that meets the object-start tag fails without logging and without closing the
    // archive, and the tag stays pending for EnterObject.
    ASSERT_TRUE(ar.ReadUint32(u));
    // The "<" is held: item reads fail quietly until EnterObject takes it.
    EXPECT_FALSE(ar.ReadUint32(u));
    // A second attempt, with a different type, still finds the same held tag.
    bool b = false;
    EXPECT_FALSE(ar.ReadBool(b));
    EXPECT_TRUE(ar.IsOk());
    EXPECT_TRUE(ar.EnterObject());
    std::string s;
    EXPECT_TRUE(ar.ReadString(s));
    EXPECT_EQ(s, "inner");
    EXPECT_TRUE(ar.LeaveObject()); // skips every kind of item and the nested object
    EXPECT_TRUE(ar.ReadUint32(u));
    EXPECT_EQ(u, 2u);
    EXPECT_TRUE(log.errors.empty());

    // EnterObject skips forward over whole items to the next "<"; a held ">"
    // closes the object at once.
    wxMemoryInputStream in2(bytes.data(), bytes.size());
    // A second pass over the same bytes, this time entering objects without reading what comes
    // before them.
    wxArchive ar2(in2);
    // Skips the top-level uint32 1 to reach the outer object start.
    EXPECT_TRUE(ar2.EnterObject());
    // Skips everything from "inner" through the record to reach the nested object start.
    EXPECT_TRUE(ar2.EnterObject());
    EXPECT_TRUE(ar2.ReadUint32(u));
    EXPECT_EQ(u, 99u);
    // The end-of-object tag is held the same way as the start tag, quietly and without closing.
    EXPECT_FALSE(ar2.ReadUint32(u)); // holds ">"
    EXPECT_TRUE(ar2.LeaveObject());
    EXPECT_TRUE(ar2.ReadString(s));
    EXPECT_EQ(s, "tail");
    EXPECT_TRUE(ar2.LeaveObject());
    EXPECT_TRUE(ar2.ReadUint32(u));
    EXPECT_EQ(u, 2u);
    EXPECT_TRUE(log.errors.empty());
}

// Each case must fail, close the archive and log exactly one message.
TEST(Archive, ObjectSyncErrors)
{
    struct Case {
        const char* hex;
        std::function<bool(wxArchive&)> op;
        std::string error;
    };
    // A stray end-of-object tag while searching for a start, or one already held; LeaveObject at
    // level 0; unknown tags; a bad int size met while skipping; data ending at an item boundary
    // (read as tag 0x00) or inside a body; and empty data after the prefix.
    const std::vector<Case> cases = {
        {"6C 00 00 00 01 3E", [](wxArchive& a) { return a.EnterObject(); },
         "Sync Error: Illegal LeaveObject() header encountered, expected EnterObject()"},
        {"3E", [](wxArchive& a) { wxUint32 v; a.ReadUint32(v); return a.EnterObject(); },
         "Sync Error: Illegal LeaveObject() header encountered, expected EnterObject()"},
        {"3E", [](wxArchive& a) { return a.LeaveObject(); },
         "Sync Error: Level dropped below 0, too much LeaveObject() calls ?"},
        {"62 01 5A", [](wxArchive& a) { return a.EnterObject(); }, "Unknown 'Z' header in stream"},
        {"3C 01", [](wxArchive& a) { return a.EnterObject() && a.LeaveObject(); }, "Unknown '0x01' header in stream"},
        {"3C 69 05 00", [](wxArchive& a) { return a.EnterObject() && a.LeaveObject(); },
         "Cannot read back 'int' value because it's of unknown size (need 1, 2, 4 or 8)"},
        {"3C 6C 00 00 00 01", [](wxArchive& a) { return a.EnterObject() && a.LeaveObject(); },
         "Unknown '0x00' header in stream"},
        {"3C 6C 00 00", [](wxArchive& a) { return a.EnterObject() && a.LeaveObject(); },
         "End of stream error while reading!"},
        {"", [](wxArchive& a) { return a.EnterObject(); }, "Unknown '0x00' header in stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hex);
        LogCapture log;
        const std::string bytes = kPrefix + Hex(c.hex);
        wxMemoryInputStream in(bytes.data(), bytes.size());
        wxArchive ar(in);
        EXPECT_FALSE(c.op(ar));
        EXPECT_FALSE(ar.IsOk());
        EXPECT_EQ(log.errors, std::vector<std::string>{c.error});
    }
    // A writer keeps the same nesting count: LeaveObject without a matching EnterObject is refused
    // with the level message.
    LogCapture log;
    wxMemoryOutputStream out;
    wxArchive writer(out);
    EXPECT_FALSE(writer.LeaveObject());
    EXPECT_EQ(log.errors,
              std::vector<std::string>{"Sync Error: Level dropped below 0, too much LeaveObject() calls ?"});
}
