// Every binary data file of orvel, written or read by one build, so that
// tests/unit/test_crossbuild_files.py can hand the files of the 32-bit build
// to the 64-bit one and back.
//
//   orvel_datafiles write DIR   writes the files below into DIR (as a spool)
//   orvel_datafiles check DIR   reads them with the program's own readers
//
// Files: "sample.arc" (one archive item of every kind), the upload map
// "client.x.map", "xfile.dat", "xmailbot.dat", "xsubacc.dat", and the bzip2
// container "container.bz2" of "container.src". check prints one line per
// value that differs from what write stores and exits 1 if there is any.
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include <wx/init.h>
#include <wx/log.h>
#include <wx/mstream.h>

#include "common/Latin1.h"
#include "common/SubAccounts.h"
#include "common/bzip.h"
#include "common/wxArchive.h"
#include "filetransfer/FileTransferAccounts.h"
#include "session/MailBot.h"
#include "session/MailPro.h"
#include "tests/support/TestSupport.h"

namespace {

// Bytes above 0x7F inside an otherwise plain string. It is used in archive strings, string arrays
// and mail subjects, so that both builds must keep such bytes exactly.
const std::string kHighBytes("caf\xe9 \xff\x80\x01 end", 11);

// What check found wrong.
std::vector<std::string> g_faults;

// Any failed check adds its label to g_faults, and main prints one line per label. Only operator==
// is needed, so types without stream output can be compared. A label appears once for each failing
// item.
template <class T> void Expect(const char* what, const T& got, const T& want)
{
    if (!(got == want))
        g_faults.push_back(what);
}

void Expect(const char* what, bool ok) { Expect(what, ok, true); }

// Equal bit for bit: -0.0, infinities and the smallest subnormal included.
void ExpectSameDouble(const char* what, double got, double want)
{
    // memcmp compares the bytes of the representation: == would take -0.0 for 0.0, and it treats
    // every zero as equal.
    Expect(what, std::memcmp(&got, &want, sizeof got) == 0);
}

const double kDoubles[] = {0.1, -0.0, 1e300, -2.5, std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::infinity(), 1234567890.125};
// All are beyond 32 bits, so any narrowing of 64-bit values between the builds would show.
const wxUint64 kUint64s[] = {0x0123456789ABCDEFull, 5000000000ull, 0xFFFFFFFFFFFFFFFFull};

// Each byte value from 0 to 255 once, written as a raw record.
wxMemoryBuffer Record()
{
    wxMemoryBuffer buffer;
    for (int i = 0; i < 256; ++i)
        buffer.AppendByte(static_cast<char>(i));
    return buffer;
}

// The empty entry checks that zero-length strings keep their place in the array.
wxArrayString Strings()
{
    wxArrayString strings;
    strings.Add("one");
    strings.Add("");
    strings.Add(FromBytes(kHighBytes));
    return strings;
}

// The archive is read back in sequence, so CheckArchiveItems must read these items in exactly this
// order and with the same types.
void WriteArchiveItems(wxArchive& ar)
{
    ar.WriteBool(true);
    ar.WriteBool(false);
    ar.WriteUint8(0xAB);
    ar.WriteUint16(0xBEEF);
    ar.WriteUint32(0xDEADBEEF);
    ar.WriteUint32(0xFFFFFFFF);
    for (wxUint64 v : kUint64s)
        ar.WriteUint64(v);
    ar.WriteInt(-2);
    ar.WriteInt(INT_MIN);
    for (double d : kDoubles)
        ar.WriteDouble(d);
    ar.WriteString(kHighBytes);
    ar.WriteArrayString(Strings());
    ar.Write(Record());
    ar.EnterObject();
    ar.WriteUint32(7);
    ar.LeaveObject();
}

void CheckArchiveItems(wxArchive& ar)
{
    // Start values are the opposite of what is expected, so a read that changes nothing cannot
    // pass.
    bool b1 = false, b2 = true;
    wxUint8 u8 = 0;
    wxUint16 u16 = 0;
    wxUint32 u32a = 0, u32b = 0, inner = 0;
    int i1 = 0, i2 = 0;
    // && stops at the first failed read, and the label then covers the reads skipped after it.
    Expect("archive bool", ar.ReadBool(b1) && ar.ReadBool(b2) && b1 && !b2);
    Expect("archive uint8", ar.ReadUint8(u8) && u8 == 0xAB);
    Expect("archive uint16", ar.ReadUint16(u16) && u16 == 0xBEEF);
    Expect("archive uint32", ar.ReadUint32(u32a) && ar.ReadUint32(u32b) && u32a == 0xDEADBEEF && u32b == 0xFFFFFFFF);
    for (wxUint64 want : kUint64s) {
        wxUint64 got = 0;
        Expect("archive uint64", ar.ReadUint64(got) && got == want);
    }
    Expect("archive int", ar.ReadInt(i1) && ar.ReadInt(i2) && i1 == -2 && i2 == INT_MIN);
    for (double want : kDoubles) {
        double got = 0;
        Expect("archive double", ar.ReadDouble(got));
        ExpectSameDouble("archive double value", got, want);
    }
    std::string s;
    Expect("archive string", ar.ReadString(s) && s == kHighBytes);
    wxArrayString strings;
    Expect("archive string array", ar.ReadArrayString(strings) && strings == Strings());
    wxMemoryBuffer record;
    const wxMemoryBuffer want = Record();
    Expect("archive record", ar.Read(record) && record.GetDataLen() == want.GetDataLen() &&
                                 std::memcmp(record.GetData(), want.GetData(), want.GetDataLen()) == 0);
    Expect("archive object", ar.EnterObject() && ar.ReadUint32(inner) && inner == 7 && ar.LeaveObject());
    // Checked after all reads, so any earlier failure inside the archive shows here.
    Expect("archive ends whole", ar.IsOk());
}

bool WriteArchiveFile(const std::string& path)
{
    wxMemoryOutputStream out;
    bool ok;
    {
        // The archive is destroyed before its bytes are copied, so anything it writes on
        // destruction is in the file. ok is taken while it still exists.
        wxArchive ar(out, 1, wxEmptyString);
        WriteArchiveItems(ar);
        ok = ar.IsOk();
    }
    std::string bytes(static_cast<size_t>(out.GetLength()), '\0');
    out.CopyTo(bytes.data(), bytes.size());
    return ok && WriteFileBytes(path, bytes);
}

void CheckArchiveFile(const std::string& path)
{
    const std::string bytes = ReadFileBytes(path);
    wxMemoryInputStream in(bytes.data(), bytes.size());
    // Read back with version 1, the number used for writing.
    wxArchive ar(in, 1, wxEmptyString);
    Expect("archive version", ar.GetVersion(), wxUint32(1));
    CheckArchiveItems(ar);
}

// 40 generated entries and one whose key and value hold bytes above 0x7F.
CMapStringToString UploadMap()
{
    CMapStringToString map;
    for (int i = 0; i < 40; ++i)
        map["Q" + std::to_string(i) + ".Mail"] = "/spool/OutBox/Q" + std::to_string(i) + ".Mail";
    map["r\xe9sum\xe9.txt"] = "/data/outgoing/r\xe9sum\xe9.txt";
    return map;
}

// The incoming entry leaves mask, email, subject and startImmediately at their defaults, while the
// outgoing one sets them all. Both shapes are thus compared across builds.
std::vector<t_CFileTransferInfo> Transfers()
{
    t_CFileTransferInfo in;
    in.subaccount = "charts";
    in.path = wxFileName::DirName(FromBytes("/home/crew/Charts \xe9t\xe9"));
    in.direction = CFileTransferAccounts::kIncoming;
    t_CFileTransferInfo out;
    out.subaccount = "logs";
    out.path = wxFileName::DirName("/var/log/vessel");
    out.filemask = "*.csv";
    out.email = "office@example.com";
    out.subject = FromBytes("Daily log \xb0");
    out.direction = CFileTransferAccounts::kOutgoing;
    out.startImmediately = true;
    return {in, out};
}

// Whole seconds since 1970, past 2^31 - 1 only where the file cannot hold it.
std::vector<CBigMailObj> BigMails()
{
    std::vector<CBigMailObj> list;
    // 2147483646 sits just below 2^31 - 1; 0 is the epoch itself.
    const wxInt64 seconds[] = {1700000000, 0, 2147483646};
    for (size_t i = 0; i < 3; ++i) {
        CBigMailObj e;
        // wxLongLong takes milliseconds, so seconds are scaled by 1000; the products need 64 bits.
        e.added = wxDateTime(wxLongLong(seconds[i] * 1000));
        e.id = "BM-2024-0" + std::to_string(i);
        e.idMiddle = BigMailIdMiddle(e.id);
        e.to = "anna";
        e.from = "Shore <office@example.com>";
        // Sizes are kept as text. 5000000000 + i does not fit 32 bits, which long long guarantees
        // to hold.
        e.size = std::to_string(5000000000ll + static_cast<long long>(i));
        e.date = "Mon, 1 Jan 2024 10:00:00 +0000";
        e.subject = kHighBytes;
        list.push_back(e);
    }
    return list;
}

// Two users with several subaccounts each; each entry is user, subaccount, password.
const std::vector<std::vector<std::string>> kSubAccounts = {
    {"anna", "crew1", "pw\xe9-123456"}, {"anna", "engine", "oil-and-water"}, {"bob", "deck", "s3cret!!"},
    {"anna", "galley", "soup-of-the-day"}, {"bob", "bridge", "watch-keeper"}};

// About 1.5 MB of text that compresses to two bzip2 blocks.
std::string ContainerSource()
{
    std::string text;
    // A fixed linear congruential generator. x is uint32_t, so the multiply wraps mod 2^32 the
    // same way in both builds, and both make identical text.
    uint32_t x = 12345;
    for (int line = 0; text.size() < 1500000; ++line) {
        text += "Line " + std::to_string(line) + ":";
        for (int w = 0; w < 8; ++w) {
            x = x * 1103515245u + 12345u;
            // Each word is (x >> 8) % 100000, a number from 0 to 99999.
            text += " " + std::to_string((x >> 8) % 100000);
        }
        text += "\n";
    }
    return text;
}

bool WriteAll(const std::string& dir)
{
    // Every writer runs even after an earlier one failed, because the call comes before && ok. The
    // result is false if any failed.
    bool ok = WriteArchiveFile(dir + "sample.arc");
    ok = CMailPro::WriteMapStateFile(UploadMap(), dir + "client.x.map") && ok;

    CFileTransferAccounts transfers;
    for (const t_CFileTransferInfo& e : Transfers())
        ok = transfers.Add(e) && ok;
    // The accounts objects take no path in Write; only the archive, map and bzip files are named
    // here.
    ok = transfers.Write() && ok;

    CMailBot bot;
    bot.bigMailList = BigMails();
    ok = bot.Write() && ok;

    CSubAccounts subs;
    for (const auto& a : kSubAccounts)
        ok = subs.Add(a[0], a[1], a[2]) && ok;
    ok = subs.Write() && ok;

    ok = WriteFileBytes(dir + "container.src", ContainerSource()) && ok;
    CBZip bzip;
    // Compress reads container.src written just above, so that line must come first.
    ok = bzip.Compress(dir + "container.src", dir + "container.bz2") && ok;
    return ok;
}

void CheckAll(const std::string& dir)
{
    CheckArchiveFile(dir + "sample.arc");

    CMapStringToString map;
    Expect("upload map read", CMailPro::ReadMapStateFile(map, dir + "client.x.map"));
    Expect("upload map entries", map == UploadMap());

    CFileTransferAccounts transfers;
    Expect("xfile.dat read", transfers.Read());
    CMapStringToFileInfo entries;
    transfers.GetMap(entries);
    // The entry count is checked apart from the lookups, so extra entries also show.
    Expect("xfile.dat entry count", entries.size(), Transfers().size());
    for (const t_CFileTransferInfo& want : Transfers()) {
        // Looked up by subaccount name, so the order in the file does not matter.
        const t_CFileTransferInfo got = transfers.LookUp(want.subaccount);
        Expect("xfile.dat entry", got.subaccount == want.subaccount &&
                                      got.path.GetFullPath() == want.path.GetFullPath() &&
                                      got.filemask == want.filemask && got.email == want.email &&
                                      got.subject == want.subject && got.direction == want.direction &&
                                      got.startImmediately == want.startImmediately);
    }

    CMailBot bot;
    Expect("xmailbot.dat read", bot.Read());
    const std::vector<CBigMailObj> want = BigMails();
    Expect("xmailbot.dat entry count", bot.bigMailList.size(), want.size());
    // Bounded by both sizes, so a short list read back is reported by the count check and never
    // indexed past its end.
    for (size_t i = 0; i < want.size() && i < bot.bigMailList.size(); ++i) {
        const CBigMailObj& got = bot.bigMailList[i];
        // added is compared by its millisecond value and must be valid, so a lost or shifted date
        // shows.
        Expect("xmailbot.dat entry", got.added.IsValid() && got.added.GetValue() == want[i].added.GetValue() &&
                                         got.id == want[i].id && got.idMiddle == want[i].idMiddle &&
                                         got.to == want[i].to && got.from == want[i].from &&
                                         got.size == want[i].size && got.date == want[i].date &&
                                         got.subject == want[i].subject);
    }

    CSubAccounts subs;
    Expect("xsubacc.dat read", subs.Read());
    for (const auto& a : kSubAccounts) {
        std::string password;
        // Each password is found through the combined name of user and subaccount.
        Expect("xsubacc.dat entry",
               subs.Lookup(CSubAccounts::MakeRealUser(a[0], a[1]), password) && password == a[2]);
    }

    CBZip bzip;
    Expect("container unpacked", bzip.Decompress(dir + "container.bz2", dir + "container.out"));
    Expect("container bytes", ReadFileBytes(dir + "container.out") == ContainerSource());
    // The unpacked copy is removed, so DIR again holds only what write made.
    std::remove((dir + "container.out").c_str());
}

} // namespace

int main(int argc, char** argv)
{
    // Exit code 2 means misuse or failed setup, which keeps it apart from 1, meaning values
    // differ.
    if (argc != 3 || (std::strcmp(argv[1], "write") != 0 && std::strcmp(argv[1], "check") != 0)) {
        std::fprintf(stderr, "usage: %s write|check DIR\n", argv[0]);
        return 2;
    }
    TempDir home;
    // Set before wx starts, so the run sees a fresh temporary directory as HOME.
    setenv("HOME", home.path().c_str(), 1);
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    // Log messages go to stderr, so stdout carries only the "differs:" lines.
    wxLog::SetActiveTarget(new wxLogStderr);
    FakeAppServices app;
    // The trailing slash lets the writers and readers build file paths by appending a name.
    app.spoolDir = std::string(argv[2]) + "/";

    if (std::strcmp(argv[1], "write") == 0) {
        // Any writer failing gives exit code 1.
        if (!WriteAll(app.spoolDir)) {
            std::fprintf(stderr, "could not write every file into %s\n", argv[2]);
            return 1;
        }
        return 0;
    }
    CheckAll(app.spoolDir);
    for (const std::string& fault : g_faults)
        std::printf("differs: %s\n", fault.c_str());
    // Exit 0 only if every check matched.
    return g_faults.empty() ? 0 : 1;
}
