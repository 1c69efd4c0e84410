// Reading fleet track reports ("Report.trk") and writing them out as KML 2.1
// with one coloured track per vessel.
//
// A report is text: a header line ("EXTENDED YOTREPS"), then one fix per line
// with fields separated by "|": sequence number, vessel name, date
// (dd?mm?yyyy), time (hhmm), position (dd?mm?H?ddd?mm?H), course, speed.
// Lines of 54 characters or less (line end included) are not fixes.
//
// Plain functions over stdio with no state between calls, so the session
// thread and the GUI thread may convert at the same time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <ctime>

// The longest vessel name a record keeps; longer names are cut.
inline constexpr int kTrackNameMax = 11;
// formattedPosition's buffer holds the longest text any record can produce.
inline constexpr int kPositionTextSize = 32;
inline constexpr int kTrackColorCount = 16;

struct TrackRecord {
    int32_t sequence;
    char name[kTrackNameMax + 1];
    // Only tm_sec (always 0), tm_min, tm_hour, tm_mday, tm_mon and tm_year
    // are set, and as written in the report: tm_mon runs 1-12 and tm_year
    // holds the whole year, not the C library's month-from-0 and
    // years-since-1900.
    struct tm time;
    float latitude;  // degrees, north positive
    float longitude; // degrees, east positive
    uint32_t course;
    float speed;
};

struct TrackList {
    int32_t count;
    TrackRecord* records; // malloc'ed, count entries
};

struct TrackColor {
    int32_t red;
    int32_t green;
    int32_t blue;
    char icon[256]; // the provider's "/pics/dots/<colour>.gif" address
};

// The colour rows given to vessels in sorted order; the 17th vessel takes
// row 0 again.
extern const TrackColor trackColors[kTrackColorCount];

// Converts the report at inPath into a KML document at outPath (nullptr:
// standard output, which is closed afterwards). Only vessels whose name
// begins with nameFilter are read when it is not null. Returns the number of
// fixes written; 0 when the report is missing or holds no fix, or the output
// could not be written; an existing output file is then left as it was.
int trkKML(const char* inPath, const char* outPath, const char* nameFilter);

// The report's accepted fixes in file order; nullptr when the file cannot be
// read or is empty. The caller frees it with freeTrackList.
TrackList* parseTrackFile(const char* path, const char* nameFilter);
void freeTrackList(TrackList* list);

// qsort comparator over TrackRecord: name (unsigned bytes), then year, month,
// day, hour, minute.
int compareTracks(const void* a, const void* b);

// Writes the sorted list as KML: to a file replaced whole only when every
// byte was written, or to standard output for a null path. 1 when written;
// 0 for a null or empty list or a failed write.
int writeKML(const char* outPath, const TrackList* list);

// The pieces of the document, each appended to an open stream.
void writeHeader(FILE* out);
void writeFooter(FILE* out);
void writeTrackHeader(FILE* out, const TrackRecord* record, int colorRow);
void writeTrack(FILE* out, const TrackRecord* record);
void writeTrackFooter(FILE* out, const TrackList* list, int colorRow, int first, int last);
void writeTrackMark(FILE* out, const TrackRecord* record, int colorRow, float iconScale, bool lastFix);

// "LAT: dd mmm H LON: ddd mmm H" into buffer (kPositionTextSize bytes).
char* formattedPosition(float latitude, float longitude, char* buffer);
// Removes trailing blanks in place; returns text (nullptr stays nullptr).
char* trim(char* text);
// Copies at most length characters of text from offset into buffer (length
// + 1 bytes) and terminates it; an offset past the end gives "".
char* parse(const char* text, int offset, int length, char* buffer);

// Writes text as XML character data in UTF-8: the report's Latin-1 letters
// transcoded, "&", "<" and ">" escaped, and control characters other than
// tab, which an XML document cannot carry, written as "?".
void writeXmlText(FILE* out, const char* text);
