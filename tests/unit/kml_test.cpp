// Track report reading and KML writing: which lines become fixes and how
// their fields are read, the sort, the exact document for a small report,
// names escaped and transcoded, colour rows for many vessels, and failures
// that must leave an existing document alone.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <locale.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/support/TestSupport.h"
#include "tracking/trkKML.h"

// posix_spawnp takes the environment explicitly, so the process's own environment is passed
// through to localedef.
extern char** environ;

namespace {

// Every report starts with this line; the parser treats the first line as the header whatever it
// contains, so a fix placed first would be lost.
const char kHeader[] = "EXTENDED YOTREPS\n";

std::string Fixture(const std::string& name)
{
    // ORVEL_SOURCE_DIR locates the checked-in fixtures; the .kml fixture is compared byte for byte
    // with generated output.
    return std::string(ORVEL_SOURCE_DIR) + "/tests/fixtures/tracking/" + name;
}

// One report line with its fields as given; the name is padded to 12
// characters the way the provider's reports line up.
std::string Fix(const std::string& seq, std::string name, const std::string& date, const std::string& time,
                const std::string& position, const std::string& cog = "090", const std::string& sog = " 5.5")
{
    // Only short names are padded; a longer name such as "Fishing Vessel" (14 characters) is
    // passed whole, so cutting it to 11 is left to the parser.
    if (name.size() < 12)
        name.resize(12, ' ');
    return seq + "|" + name + "|" + date + "|" + time + "|" + position + "|" + cog + "|" + sog + "|\n";
}

// A line of exactly n characters including its line end (end = "\n" or
// "\r\n"), padded with blanks after the speed field.
std::string FixOfLength(size_t n, const std::string& end = "\n")
{
    // The base line is 51 characters long. FixOfLength(54) pads two blanks before "\n", and
    // FixOfLength(54, "\r\n") pads one blank before the CR LF.
    std::string line = "1|Sea Wolf|01/01/2009|1200|41 15 N 070 30 W|090|5.5";
    // A length shorter than 51 plus the line end would cut into the speed field. A value of n
    // below end.size() would wrap around in size_t, so callers pass at least the line end's
    // length.
    line.resize(n - end.size(), ' ');
    return line + end;
}

// Holds copies of a TrackRecord's fields so they survive freeTrackList. The tests expect tm_year
// to be the full year and tm_mon to count from 1; "02/03/2009" reads as year 2009, month 3, day 2.
struct Summary {
    std::string name;
    int year, month, day, hour, minute;
    float lat, lon;
    unsigned cog;
    float sog;
};

// Writes the body to a fresh temporary report, parses it and copies the records out in the order
// the parser keeps them. No sort is applied here. A null list and a list with no fixes both come
// back as an empty vector.
std::vector<Summary> Read(const std::string& body, const char* filter = nullptr)
{
    TempDir dir;
    const std::string path = dir / "Report.trk";
    EXPECT_TRUE(WriteFileBytes(path, body));
    std::vector<Summary> out;
    // A null filter keeps every vessel.
    TrackList* list = parseTrackFile(path.c_str(), filter);
    if (!list)
        return out;
    for (int i = 0; i < list->count; ++i) {
        const TrackRecord& r = list->records[i];
        out.push_back({r.name, r.time.tm_year, r.time.tm_mon, r.time.tm_mday, r.time.tm_hour, r.time.tm_min,
                       r.latitude, r.longitude, r.course, r.speed});
    }
    // The list is released only after each name has been copied into a std::string.
    freeTrackList(list);
    return out;
}

std::vector<std::string> Names(const std::vector<Summary>& fixes)
{
    std::vector<std::string> names;
    for (const auto& f : fixes)
        names.push_back(f.name);
    return names;
}

// Every occurrence of the text between open and close, in order.
std::vector<std::string> Between(const std::string& text, const std::string& open, const std::string& close)
{
    std::vector<std::string> found;
    // The search restarts one character after each opening match, so overlapping openings are each
    // reported. An opening with no closing text after it ends the search.
    for (size_t at = text.find(open); at != std::string::npos; at = text.find(open, at + 1)) {
        const size_t from = at + open.size();
        const size_t to = text.find(close, from);
        if (to == std::string::npos)
            break;
        found.push_back(text.substr(from, to - from));
    }
    return found;
}

// Overlapping occurrences are counted, because each search starts one character after the previous
// hit.
size_t Count(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

} // namespace

TEST(TrackReportParsing, WhichLinesAreFixes)
{
    const std::string good = Fix("1", "Sea Wolf", "01/01/2009", "1200", "41 15 N 070 30 W");
    const std::string longName = Fix("1", "Fishing Vessel", "01/01/2009", "1200", "41 15 N 070 30 W");
    // 511 characters fill the read buffer; what follows is read as a line of
    // its own and here is a fix of another vessel.
    std::string filled = Fix("1", "Alpha", "01/01/2009", "1200", "41 15 N 070 30 W");
    // Dropping the line feed makes the padding extend Alpha's own line, so the line reaches
    // exactly 511 characters with no end, and Bravo's text follows directly on it.
    filled.pop_back();
    filled.resize(511, 'x');
    filled += Fix("2", "Bravo", "01/01/2009", "1200", "41 15 N 070 30 W");

    struct Case {
        const char* what;
        std::string body;
        std::vector<std::string> names;
        // False only for the case that tests the header rule itself.
        bool headed = true; // the report header goes first
    };
    const std::vector<Case> cases = {
        {"a good line", good, {"Sea Wolf"}},
        {"the first line is the header even when it is a fix", good + good, {"Sea Wolf"}, false},
        {"54 characters with the line feed are too short", FixOfLength(54), {}},
        {"55 characters with the line feed are a fix", FixOfLength(55), {"Sea Wolf"}},
        {"a carriage return counts: 54 with CR LF is short", FixOfLength(54, "\r\n"), {}},
        {"55 with CR LF is a fix", FixOfLength(55, "\r\n"), {"Sea Wolf"}},
        {"sequence 0", Fix("0", "Sea Wolf", "01/01/2009", "1200", "41 15 N 070 30 W"), {}},
        {"negative sequence", Fix("-3", "Sea Wolf", "01/01/2009", "1200", "41 15 N 070 30 W"), {}},
        {"sequence not a number", Fix("x", "Sea Wolf", "01/01/2009", "1200", "41 15 N 070 30 W"), {}},
        {"sequence with blanks before it", Fix("   7", "Sea Wolf", "01/01/2009", "1200", "41 15 N 070 30 W"),
         {"Sea Wolf"}},
        {"separators at the start and doubled separators are one",
         "||1|||Sea Wolf||01/01/2009|1200|41 15 N 070 30 W|090|5.5|||\n", {"Sea Wolf"}},
        {"an empty field moves the rest left and the line is a field short",
         "1|Sea Wolf      ||1200|41 15 N 070 30 W|090|5.5 and some padding\n", {}},
        {"only a sequence number", "1" + std::string(60, ' ') + "\n", {}},
        {"trailing blanks go, leading blanks stay", Fix("1", "  Sea Wolf", "01/01/2009", "1200", "41 15 N 070 30 W"),
         {"  Sea Wolf"}},
        {"a name of blanks only is empty", Fix("1", "          ", "01/01/2009", "1200", "41 15 N 070 30 W"), {""}},
        {"a name over 11 characters is cut", longName, {"Fishing Ves"}},
        {"the rest of a line over 511 characters is a line of its own", filled, {"Alpha", "Bravo"}},
    };
    // The case's body is given the header unless it says otherwise, so each body is read as if it
    // followed a real header line.
    for (const Case& c : cases)
        EXPECT_EQ(Names(Read((c.headed ? kHeader : "") + c.body)), c.names) << c.what;
}

TEST(TrackReportParsing, FieldsAreReadByOffset)
{
    struct Case {
        const char* what;
        std::string line;
        Summary want;
    };
    // The date is read day first ("31-12-1999" gives 31 December). In the exponent case, "1e"
    // reads as 1, so latitude is 1 + 15/60 = 1.25; "inf" reads as 0, so longitude is 30/60 = 0.5;
    // and "1e300" gives a speed of 1.
    const std::vector<Case> cases = {
        {"north and west", Fix("1", "A", "02/03/2009", "0815", "41 15 N 070 30 W", "090", " 5.5"),
         {"A", 2009, 3, 2, 8, 15, 41.25f, -70.5f, 90, 5.5f}},
        {"south and east", Fix("1", "A", "31-12-1999", "2359", "33 52 S 151 13 E", "270", "12.3"),
         {"A", 1999, 12, 31, 23, 59, -(33.0f + 52.0f / 60), 151.0f + 13.0f / 60, 270, 12.3f}},
        {"lower-case s and w leave the values positive", Fix("1", "A", "01/01/2009", "1200", "41 15 s 070 30 w"),
         {"A", 2009, 1, 1, 12, 0, 41.25f, 70.5f, 90, 5.5f}},
        {"separators in date and position may be anything",
         Fix("1", "A", "01x02y2003", "0001", "10:30:N:020:45:E"), {"A", 2003, 2, 1, 0, 1, 10.5f, 20.75f, 90, 5.5f}},
        {"a position field cut short reads the missing pieces as 0",
         Fix("1", "A          ", "01/01/2009", "1200", "41 15 S", "090", "5.5        "),
         {"A", 2009, 1, 1, 12, 0, -41.25f, 0.0f, 90, 5.5f}},
        {"numbers stop at the first character that is not part of one",
         Fix("1", "A", "01/01/2009", "12h5", "41 15 N 070 30 E", "45deg", "7.25kn and more"),
         {"A", 2009, 1, 1, 12, 0, 41.25f, 70.5f, 45, 7.25f}},
        {"exponents, hexadecimal and inf are no numbers here",
         Fix("1", "A", "01/01/2009", "1200", "1e 15 N inf 30 E", "090", "1e300"),
         {"A", 2009, 1, 1, 12, 0, 1.25f, 0.5f, 90, 1.0f}},
        {"no speed number reads as 0", Fix("1", "A", "01/01/2009", "1200", "41 15 N 070 30 E", "090", "fast"),
         {"A", 2009, 1, 1, 12, 0, 41.25f, 70.5f, 90, 0.0f}},
    };
    for (const Case& c : cases) {
        // Each case holds exactly one line, so any other count means the line was rejected or
        // split.
        const auto got = Read(kHeader + c.line);
        ASSERT_EQ(got.size(), 1u) << c.what;
        const Summary& g = got[0];
        const Summary& w = c.want;
        EXPECT_EQ(g.name, w.name) << c.what;
        EXPECT_EQ(std::vector<int>({g.year, g.month, g.day, g.hour, g.minute}),
                  std::vector<int>({w.year, w.month, w.day, w.hour, w.minute}))
            << c.what;
        // The float comparison allows a few units of rounding, since values such as 33 + 52/60 are
        // not exact in float.
        EXPECT_FLOAT_EQ(g.lat, w.lat) << c.what;
        EXPECT_FLOAT_EQ(g.lon, w.lon) << c.what;
        EXPECT_EQ(g.cog, w.cog) << c.what;
        EXPECT_FLOAT_EQ(g.sog, w.sog) << c.what;
    }
}

TEST(TrackReportParsing, NameFilterMatchesTheStartOfTheName)
{
    // Only ABC and AB start with "AB". XAB has it further in, and the match is case-sensitive, so
    // "ab" is dropped.
    const std::string body = std::string(kHeader) + Fix("1", "ABC", "01/01/2009", "1200", "41 15 N 070 30 W") +
                             Fix("2", "AB", "01/01/2009", "1200", "41 15 N 070 30 W") +
                             Fix("3", "XAB", "01/01/2009", "1200", "41 15 N 070 30 W") +
                             Fix("4", "ab", "01/01/2009", "1200", "41 15 N 070 30 W");
    // Read leaves records in file order, so the filtered names come out as written.
    EXPECT_EQ(Names(Read(body, "AB")), (std::vector<std::string>{"ABC", "AB"}));
    EXPECT_EQ(Names(Read(body)).size(), 4u);
}

TEST(TrackReportParsing, SortByNameBytesThenTime)
{
    // Dates are day first, so "01/02/2008" is 1 February 2008 and "02/01/2009" is 2 January 2009.
    // The name of four blanks trims to empty.
    const std::string body = std::string(kHeader) + Fix("1", "a", "01/01/2009", "1200", "41 15 N 070 30 W") +
                             Fix("2", "B", "02/01/2009", "0000", "41 15 N 070 30 W") +
                             Fix("3", "B", "01/01/2009", "2359", "41 15 N 070 30 W") +
                             Fix("4", "B", "01/02/2008", "0000", "41 15 N 070 30 W") +
                             Fix("5", "B", "01/01/2009", "0001", "41 15 N 070 30 W") +
                             Fix("6", "\xe9t\xe9", "01/01/2009", "1200", "41 15 N 070 30 W") +
                             Fix("7", "    ", "01/01/2009", "1200", "41 15 N 070 30 W");
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "Report.trk", body));
    TrackList* list = parseTrackFile((dir / "Report.trk").c_str(), nullptr);
    ASSERT_NE(list, nullptr);
    // compareTracks is a qsort comparator over the TrackRecord array. The expected order puts the
    // empty name first and "B" before "a", with high bytes after "a", so names compare as unsigned
    // bytes. Within one name, fixes sort by time across years.
    std::qsort(list->records, static_cast<size_t>(list->count), sizeof(TrackRecord), compareTracks);
    std::vector<std::string> order;
    for (int i = 0; i < list->count; ++i) {
        char when[64];
        const tm& t = list->records[i].time;
        // tm_year and tm_mon are printed as they stand, because the parser stores the full year
        // and a month counted from 1.
        std::snprintf(when, sizeof when, "%04d-%02d-%02d %02d:%02d", t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour,
                      t.tm_min);
        order.push_back(std::string(list->records[i].name) + " " + when);
    }
    freeTrackList(list);
    EXPECT_EQ(order, (std::vector<std::string>{" 2009-01-01 12:00", "B 2008-02-01 00:00", "B 2009-01-01 00:01",
                                               "B 2009-01-01 23:59", "B 2009-01-02 00:00", "a 2009-01-01 12:00",
                                               "\xe9t\xe9 2009-01-01 12:00"}));
}

TEST(KmlExport, SmallReportGivesTheExactDocument)
{
    TempDir dir;
    const std::string out = dir / "Report.kml";
    // Three fixes of two vessels out of time order, a name with "&", "<",
    // ">" and a Latin-1 letter, a short line and a line of sequence 0.
    EXPECT_EQ(trkKML(Fixture("small.trk").c_str(), out.c_str(), nullptr), 3);
    // The whole document must match the fixture byte for byte, so any change to element order,
    // number format or whitespace shows up here.
    EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(Fixture("small.kml")));
    // Only the finished document may remain in the directory; anything written alongside it must
    // be gone.
    EXPECT_EQ(ListDir(dir.path()), std::vector<std::string>{"Report.kml"});
}

TEST(KmlExport, NamesAreEscapedAndTranscodedToUtf8)
{
    TempDir dir;
    const std::string in = dir / "Report.trk";
    // The third name carries a tab, which must survive, and a bell control byte, which must become
    // "?".
    ASSERT_TRUE(WriteFileBytes(in, std::string(kHeader) +
                                       Fix("1", "R&D <1>", "01/01/2009", "1200", "41 15 N 070 30 W") +
                                       Fix("2", "Gr\xfc\xdf Gott", "01/01/2009", "1200", "41 15 N 070 30 W") +
                                       Fix("3", "Tab\tBell\a", "01/01/2009", "1200", "41 15 N 070 30 W")));
    const std::string out = dir / "Report.kml";
    ASSERT_EQ(trkKML(in.c_str(), out.c_str(), nullptr), 3);
    const std::string kml = ReadFileBytes(out);
    // Folders follow the raw-byte sort ('G' < 'R' < 'T'), while their names appear escaped and
    // converted to UTF-8, so sorting happens on the original bytes.
    EXPECT_EQ(Between(kml, "<Folder>\n<name>", "</name>"),
              (std::vector<std::string>{"Gr\xc3\xbc\xc3\x9f Gott", "R&amp;D &lt;1&gt;", "Tab\tBell?"}));
    EXPECT_NE(kml.find("<name>R&amp;D &lt;1&gt; Track</name>"), std::string::npos);
    EXPECT_NE(kml.find("<name>R&amp;D &lt;1&gt; on 2009-01-01 12:00:00</name>"), std::string::npos);
    // No control byte other than a line feed or a tab may reach the document.
    for (unsigned char c : kml)
        EXPECT_TRUE(c >= 0x20 || c == '\n' || c == '\t') << static_cast<int>(c);
}

TEST(KmlExport, EveryVesselGetsAFolderAndColoursWrapAfterSixteen)
{
    // 18 vessels, each with three fixes written newest first; one vessel's
    // name is blank and sorts first.
    std::string body = kHeader;
    // Padded to twelve blanks and trimmed to empty by the parser, this vessel sorts before "V01".
    std::vector<std::string> names = {""};
    for (int v = 1; v < 18; ++v) {
        char name[16];
        std::snprintf(name, sizeof name, "V%02d", v);
        names.push_back(name);
    }
    int seq = 1;
    // Each vessel's three fixes are written newest first, so the time order in the output can only
    // come from the sort.
    for (const std::string& name : names)
        for (const char* time : {"1800", "1200", "0600"})
            body += Fix(std::to_string(seq++), name, "01/01/2009", time, "41 15 N 070 30 W");
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "Report.trk", body));
    const std::string out = dir / "Report.kml";
    // 18 vessels times 3 fixes gives 54.
    ASSERT_EQ(trkKML((dir / "Report.trk").c_str(), out.c_str(), nullptr), 54);
    const std::string kml = ReadFileBytes(out);

    // Each piece starts right after a folder's opening name tag, so it begins with the vessel name
    // and runs to the folder's end.
    const std::vector<std::string> folders = Between(kml, "<Folder>\n<name>", "</Folder>");
    ASSERT_EQ(folders.size(), 18u);
    const char* words[] = {"orange", "red",       "blue",   "gold",   "brick",    "light_green",
                           "drk_green", "med_green", "teal_blue", "purple", "silver", "drk_gray",
                           "brown",  "magenta",   "bright_yellow", "olive"};
    const char* colours[] = {"ff398cff", "ff0006f2", "ffff6c23", "ff00c4e1", "ff000094", "ff39ffa9",
                             "ff019555", "ff9fcf8f", "fffff771", "ffe8698a", "ffd4d4d4", "ff535353",
                             "ff2a3143", "fff200bf", "ff7af6ff", "ff2b3344"};
    // Colour and icon tables have 16 entries and are indexed by v % 16, so vessels 16 and 17 reuse
    // entries 0 and 1.
    for (size_t v = 0; v < folders.size(); ++v) {
        const std::string& f = folders[v];
        const std::string shownName = names[v];
        // The 7 is the length of "</name>".
        EXPECT_EQ(f.substr(0, shownName.size() + 7), shownName + "</name>") << v;
        EXPECT_NE(f.find("<name>" + shownName + " Track</name>"), std::string::npos) << v;
        // Each folder carries exactly one colour.
        EXPECT_EQ(Between(f, "<color>", "</color>"), std::vector<std::string>{colours[v % 16]}) << v;
        const std::string icon = std::string("/pics/dots/") + words[v % 16] + ".gif</href>";
        // The icon appears once per fix, so three times in each folder.
        EXPECT_EQ(Count(f, icon), 3u) << v;
        // Coordinates are longitude, latitude, altitude with six decimals; 070 30 W becomes -70.5
        // and 41 15 N becomes 41.25.
        EXPECT_EQ(Between(f, "<coordinates>\n", "</coordinates>"),
                  std::vector<std::string>{"-70.500000,41.250000,0\n-70.500000,41.250000,0\n"
                                           "-70.500000,41.250000,0\n"})
            << v;
        // Fixes in time order; only the last is the large visible one.
        EXPECT_EQ(Between(f, "<name>" + shownName + " on ", "</name>"),
                  (std::vector<std::string>{"2009-01-01 06:00:00", "2009-01-01 12:00:00", "2009-01-01 18:00:00"}))
            << v;
        // Earlier fixes get scale 0.5 and the newest gets 0.75, in step with the visibility values
        // below.
        EXPECT_EQ(Between(f, "<scale>", "</scale>"),
                  (std::vector<std::string>{"0.500000", "0.500000", "0.750000"}))
            << v;
        EXPECT_EQ(Between(f, "<visibility>", "</visibility>"), (std::vector<std::string>{"0", "0", "1"})) << v;
    }
}

TEST(KmlExport, OneFixVesselHasOneLinePointAndOneVisibleMark)
{
    TempDir dir;
    ASSERT_TRUE(WriteFileBytes(dir / "Report.trk",
                               std::string(kHeader) + Fix("1", "Solo", "05/06/2010", "0930", "00 30 S 000 45 W")));
    const std::string out = dir / "Report.kml";
    ASSERT_EQ(trkKML((dir / "Report.trk").c_str(), out.c_str(), nullptr), 1);
    const std::string kml = ReadFileBytes(out);
    // With a single fix the track's line holds one point, at -0.75, -0.5 for 00 30 S and 000 45 W.
    EXPECT_EQ(Between(kml, "<coordinates>\n", "</coordinates>"),
              std::vector<std::string>{"-0.750000,-0.500000,0\n"});
    EXPECT_EQ(Between(kml, "<scale>", "</scale>"), std::vector<std::string>{"0.750000"});
    EXPECT_EQ(Between(kml, "<visibility>", "</visibility>"), std::vector<std::string>{"1"});
    // The description repeats the position text and then the course and speed fields as read.
    EXPECT_EQ(Between(kml, "<description>", "</description>"),
              std::vector<std::string>{"LAT: 00  30 S LON: 000  45 W COG: 090 SOG: 5.5"});
}

TEST(KmlExport, NothingToWriteLeavesTheOldDocument)
{
    TempDir dir;
    const std::string out = dir / "Report.kml";
    const std::string headerOnly = dir / "header.trk";
    const std::string skippedOnly = dir / "skipped.trk";
    const std::string empty = dir / "empty.trk";
    const std::string good = dir / "good.trk";
    ASSERT_TRUE(WriteFileBytes(headerOnly, kHeader));
    ASSERT_TRUE(WriteFileBytes(skippedOnly, std::string(kHeader) + "short\n" + FixOfLength(54) +
                                                Fix("0", "Sea Wolf", "01/01/2009", "1200", "41 15 N 070 30 W")));
    ASSERT_TRUE(WriteFileBytes(empty, ""));
    // A 60-character fix is accepted, so in the two output cases only the output path can make the
    // call fail.
    ASSERT_TRUE(WriteFileBytes(good, std::string(kHeader) + FixOfLength(60)));
    // A directory with a .kml name, so opening it as the output fails even though the path exists.
    MakeDirs(dir / "a-directory.kml");

    struct Case {
        const char* what;
        const char* in;
        std::string outPath;
    };
    const std::vector<Case> cases = {
        {"no input path", nullptr, out},
        {"missing report", "/nonexistent/Report.trk", out},
        {"empty report", empty.c_str(), out},
        {"header only", headerOnly.c_str(), out},
        {"no accepted line", skippedOnly.c_str(), out},
        {"output folder missing", good.c_str(), dir / "missing/Report.kml"},
        {"output is a directory", good.c_str(), dir / "a-directory.kml"},
    };
    for (const Case& c : cases) {
        // Rewritten before every case, so a case that wrongly wrote output cannot hide behind an
        // earlier one.
        ASSERT_TRUE(WriteFileBytes(out, "previous document"));
        // The listing is taken after the old document is rewritten, so any extra entry afterwards
        // is one left by trkKML.
        const auto before = ListDir(dir.path());
        EXPECT_EQ(trkKML(c.in, c.outPath.c_str(), nullptr), 0) << c.what;
        EXPECT_EQ(ReadFileBytes(out), "previous document") << c.what;
        EXPECT_EQ(ListDir(dir.path()), before) << c.what << ": no temporary file is left";
    }
    // An empty file gives no list at all, while a header-only file gives a list with no records,
    // and writeKML returns 0 for such a list.
    EXPECT_EQ(parseTrackFile(empty.c_str(), nullptr), nullptr);
    TrackList* none = parseTrackFile(headerOnly.c_str(), nullptr);
    ASSERT_NE(none, nullptr);
    EXPECT_EQ(none->count, 0);
    EXPECT_EQ(writeKML(out.c_str(), none), 0);
    freeTrackList(none);
}

TEST(KmlExport, PositionText)
{
    struct Case {
        float lat, lon;
        const char* want;
    };
    // 99 + 99/60 is 100.65 degrees, printed as 100 and 39 minutes. The last case expects a NaN
    // latitude to print as 00 0 N and an infinite longitude as 9999 0 E.
    const std::vector<Case> cases = {
        {41.25f, -70.5f, "LAT: 41  15 N LON: 070  30 W"},
        {-33.0f - 52.0f / 60, 151.0f + 13.0f / 60, "LAT: 33  52 S LON: 151  13 E"},
        {41.0f + 20.0f / 60, 0.0f, "LAT: 41  20 N LON: 000   0 E"},
        {-0.5f, -179.0f - 59.0f / 60, "LAT: 00  30 S LON: 179  59 W"},
        // The most any report line can give: 99 degrees and 99 minutes.
        {99.0f + 99.0f / 60, 999.0f + 99.0f / 60, "LAT: 100  39 N LON: 1000  39 E"},
        {NAN, INFINITY, "LAT: 00   0 N LON: 9999   0 E"},
    };
    for (const Case& c : cases) {
        // kPositionTextSize is the buffer size formattedPosition writes into.
        char buffer[kPositionTextSize];
        EXPECT_STREQ(formattedPosition(c.lat, c.lon, buffer), c.want);
    }
}

// A locale whose decimal separator is a comma, built for this test (the
// machine may have none installed); nullptr when localedef is missing.
static locale_t MakeCommaLocale(const TempDir& dir)
{
    // Only LC_NUMERIC is defined, with a comma as the decimal point and a point as the thousands
    // separator.
    if (!WriteFileBytes(dir / "comma.src", "LC_NUMERIC\ndecimal_point \",\"\nthousands_sep \".\"\n"
                                           "grouping 3\nEND LC_NUMERIC\n"))
        return nullptr;
    const std::string out = dir / "comma.UTF-8";
    const std::string src = dir / "comma.src";
    // -c: the other categories are left out on purpose.
    const char* argv[] = {"localedef", "-c", "-i", src.c_str(), "-f", "UTF-8", out.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Both standard output and standard error are sent to /dev/null so localedef's messages do not
    // mix with the test output.
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // waitpid makes sure localedef has finished writing before the locale is loaded. If the spawn
    // fails, newlocale finds nothing and the function returns nullptr.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) == 0)
        ::waitpid(pid, nullptr, 0);
    posix_spawn_file_actions_destroy(&actions);
    // LOCPATH is pointed at the temporary directory only for the newlocale call, then restored or
    // removed so that other tests see the environment unchanged.
    const char* oldPath = std::getenv("LOCPATH");
    const std::string saved = oldPath ? oldPath : "";
    ::setenv("LOCPATH", dir.path().c_str(), 1);
    // With a null base, only the numeric category comes from the built locale.
    locale_t comma = newlocale(LC_NUMERIC_MASK, "comma.UTF-8", nullptr);
    if (oldPath)
        ::setenv("LOCPATH", saved.c_str(), 1);
    else
        ::unsetenv("LOCPATH");
    return comma;
}

TEST(KmlExport, NumbersUseAPointInEveryLocale)
{
    // The program may run under a locale with a decimal comma; coordinates
    // written with one would not be KML.
    TempDir dir;
    const locale_t comma = MakeCommaLocale(dir);
    if (!comma)
        GTEST_SKIP() << "localedef could not build a locale (package locales missing)";
    // uselocale changes the locale for this thread only, and the trkKML call below runs inside
    // that window.
    const locale_t old = uselocale(comma);
    char probe[16];
    // The probe is formatted while the comma locale is active and checked only later, to show that
    // the locale took effect.
    std::snprintf(probe, sizeof probe, "%.1f", 1.5);
    const std::string out = dir / "Report.kml";
    const int fixes = trkKML(Fixture("small.trk").c_str(), out.c_str(), nullptr);
    // The locale is restored before any ASSERT can return early, so a failure here cannot leave
    // later tests running with a decimal comma.
    uselocale(old);
    freelocale(comma);
    ASSERT_STREQ(probe, "1,5") << "the test's locale does not take effect";
    EXPECT_EQ(fixes, 3);
    // The output must equal the fixture made under the default locale, decimal points included.
    EXPECT_EQ(ReadFileBytes(out), ReadFileBytes(Fixture("small.kml")));
}
