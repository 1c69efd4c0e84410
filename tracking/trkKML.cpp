#include "tracking/trkKML.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <locale.h>
#include <string>

#include "common/DurableFile.h"
#include "common/Provider.h"

namespace {

// Lines are read into a buffer of this size; the rest of a longer line is
// read as a line of its own.
constexpr int kLineBuffer = 512;
// A fix line holds at least this many characters with its line end.
constexpr size_t kMinFixLine = 55;

constexpr size_t Append(char* to, size_t at, const char* text)
{
    while (*text && at + 1 < sizeof(TrackColor::icon))
        to[at++] = *text++;
    to[at] = '\0';
    return at;
}

constexpr TrackColor Row(int32_t red, int32_t green, int32_t blue, const char* word)
{
    TrackColor row{red, green, blue, {}};
    size_t at = Append(row.icon, 0, kProviderTrackingServer);
    at = Append(row.icon, at, "/pics/dots/");
    at = Append(row.icon, at, word);
    Append(row.icon, at, ".gif");
    return row;
}

int ColorIndex(int row) { return ((row % kTrackColorCount) + kTrackColorCount) % kTrackColorCount; }

const char* SkipBlanks(const char* p)
{
    while (*p && std::isspace(static_cast<unsigned char>(*p)))
        ++p;
    return p;
}

// A decimal integer in the manner of atoi, but clamped to 32 bits rather
// than undefined on overflow.
int32_t ReadInt(const char* text)
{
    const char* p = SkipBlanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    long long value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        value = value * 10 + (*p - '0');
        if (value > INT32_MAX)
            value = static_cast<long long>(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    return static_cast<int32_t>(value);
}

// A plain decimal number: sign, digits, a point and digits. Exponents,
// hexadecimal, "inf" and "nan" are not numbers in a report, and reading them
// as the C library would could put a fix at infinity. The result does not
// depend on the locale.
double ReadDecimal(const char* text)
{
    const char* p = SkipBlanks(text);
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    double value = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p)
        value = value * 10 + (*p - '0');
    if (*p == '.') {
        double scale = 0.1;
        for (++p; std::isdigit(static_cast<unsigned char>(*p)); ++p, scale /= 10)
            value += (*p - '0') * scale;
    }
    if (!std::isfinite(value))
        value = 0;
    return negative ? -value : value;
}

int PieceInt(const char* field, int offset, int length)
{
    char piece[8];
    return ReadInt(parse(field, offset, length, piece));
}

double PieceDecimal(const char* field, int offset, int length)
{
    char piece[8];
    return ReadDecimal(parse(field, offset, length, piece));
}

bool CharAt(const char* field, size_t offset, char c) { return std::strlen(field) > offset && field[offset] == c; }

// Fills record from one line of at least kMinFixLine characters; false when
// the line is not a fix of a wanted vessel. The line is split in place.
bool ReadFix(char* line, const char* nameFilter, TrackRecord* record)
{
    char* state = nullptr;
    const char* sequenceField = strtok_r(line, "|", &state);
    char* name = strtok_r(nullptr, "|", &state);
    if (!sequenceField || !name)
        return false;
    const int32_t sequence = ReadInt(sequenceField);
    trim(name);
    if (nameFilter && std::strncmp(name, nameFilter, std::strlen(nameFilter)) != 0)
        return false;
    if (sequence < 1)
        return false;
    // A line short of a field is no fix; its last field still holds the line
    // feed and would be read as something it is not.
    const char* fields[5];
    for (const char*& field : fields) {
        field = strtok_r(nullptr, "|", &state);
        if (!field)
            return false;
    }
    const char* date = fields[0];
    const char* time = fields[1];
    const char* position = fields[2];

    std::memset(record, 0, sizeof *record);
    record->sequence = sequence;
    std::strncpy(record->name, name, kTrackNameMax);
    record->time.tm_mday = PieceInt(date, 0, 2);
    record->time.tm_mon = PieceInt(date, 3, 2);
    record->time.tm_year = PieceInt(date, 6, 4);
    record->time.tm_hour = PieceInt(time, 0, 2);
    record->time.tm_min = PieceInt(time, 2, 2);
    float latitude = static_cast<float>(PieceDecimal(position, 0, 2) + PieceDecimal(position, 3, 2) / 60.0);
    if (CharAt(position, 6, 'S'))
        latitude = -latitude;
    float longitude = static_cast<float>(PieceDecimal(position, 8, 3) + PieceDecimal(position, 12, 2) / 60.0);
    if (CharAt(position, 15, 'W'))
        longitude = -longitude;
    record->latitude = latitude;
    record->longitude = longitude;
    record->course = static_cast<uint32_t>(ReadInt(fields[3]));
    record->speed = static_cast<float>(ReadDecimal(fields[4]));
    return true;
}

void WriteDocument(FILE* out, const TrackList* list)
{
    writeHeader(out);
    int color = 0;
    int first = 0;
    for (int i = 0; i < list->count; ++i) {
        const TrackRecord* record = &list->records[i];
        if (i == 0) {
            writeTrackHeader(out, record, color);
        } else if (std::strcmp(record->name, list->records[first].name) != 0) {
            writeTrackFooter(out, list, color, first, i - 1);
            color = (color + 1) % kTrackColorCount;
            writeTrackHeader(out, record, color);
            first = i;
        }
        writeTrack(out, record);
    }
    writeTrackFooter(out, list, color, first, list->count - 1);
    writeFooter(out);
}

// KML numbers take a decimal point whatever locale the program runs in; the
// switch is per thread, so a conversion never changes another thread's
// formatting.
class CNumericLocale {
public:
    CNumericLocale() : c_(newlocale(LC_NUMERIC_MASK, "C", nullptr))
    {
        if (c_)
            old_ = uselocale(c_);
    }
    ~CNumericLocale()
    {
        if (c_) {
            uselocale(old_);
            freelocale(c_);
        }
    }
    CNumericLocale(const CNumericLocale&) = delete;
    CNumericLocale& operator=(const CNumericLocale&) = delete;
    bool ok() const { return c_ != nullptr; }

private:
    locale_t c_;
    locale_t old_ = nullptr;
};

} // namespace

const TrackColor trackColors[kTrackColorCount] = {
    Row(255, 140, 57, "orange"),     Row(242, 6, 0, "red"),          Row(35, 108, 255, "blue"),
    Row(225, 196, 0, "gold"),        Row(148, 0, 0, "brick"),        Row(169, 255, 57, "light_green"),
    Row(85, 149, 1, "drk_green"),    Row(143, 207, 159, "med_green"), Row(113, 247, 255, "teal_blue"),
    Row(138, 105, 232, "purple"),    Row(212, 212, 212, "silver"),   Row(83, 83, 83, "drk_gray"),
    Row(67, 49, 42, "brown"),        Row(191, 0, 242, "magenta"),    Row(255, 246, 122, "bright_yellow"),
    Row(68, 51, 43, "olive"),
};

char* trim(char* text)
{
    if (!text)
        return nullptr;
    size_t n = std::strlen(text);
    while (n > 0 && text[n - 1] == ' ')
        text[--n] = '\0';
    return text;
}

char* parse(const char* text, int offset, int length, char* buffer)
{
    buffer[0] = '\0';
    if (offset < 0 || length <= 0)
        return buffer;
    const size_t size = std::strlen(text);
    if (static_cast<size_t>(offset) >= size)
        return buffer;
    size_t n = size - static_cast<size_t>(offset);
    if (n > static_cast<size_t>(length))
        n = static_cast<size_t>(length);
    std::memcpy(buffer, text + offset, n);
    buffer[n] = '\0';
    return buffer;
}

// Degrees and minutes of one coordinate; fixes read from a report stay far
// below the cap, which only keeps other callers' values within the text.
static void SplitDegrees(float value, int* degrees, double* minutes)
{
    float magnitude = std::fabs(value);
    if (!(magnitude < 9999.0f))
        magnitude = std::isnan(magnitude) ? 0.0f : 9999.0f;
    const int whole = static_cast<int>(magnitude);
    *degrees = whole < 0 ? 0 : whole > 9999 ? 9999 : whole;
    *minutes = static_cast<double>((magnitude - static_cast<float>(whole)) * 60.0f);
}

char* formattedPosition(float latitude, float longitude, char* buffer)
{
    int latDegrees = 0, lonDegrees = 0;
    double latMinutes = 0, lonMinutes = 0;
    SplitDegrees(latitude, &latDegrees, &latMinutes);
    SplitDegrees(longitude, &lonDegrees, &lonMinutes);
    std::snprintf(buffer, kPositionTextSize, "LAT: %02d %3.0f %c LON: %03d %3.0f %c", latDegrees, latMinutes,
                  latitude < 0 ? 'S' : 'N', lonDegrees, lonMinutes, longitude < 0 ? 'W' : 'E');
    return buffer;
}

int compareTracks(const void* a, const void* b)
{
    const TrackRecord* x = static_cast<const TrackRecord*>(a);
    const TrackRecord* y = static_cast<const TrackRecord*>(b);
    // strcmp compares as unsigned char: "B" before "a", Latin-1 letters last.
    if (const int byName = std::strcmp(x->name, y->name))
        return byName;
    const int keys[][2] = {{x->time.tm_year, y->time.tm_year}, {x->time.tm_mon, y->time.tm_mon},
                           {x->time.tm_mday, y->time.tm_mday}, {x->time.tm_hour, y->time.tm_hour},
                           {x->time.tm_min, y->time.tm_min}};
    for (const auto& key : keys) {
        if (key[0] != key[1])
            return key[0] < key[1] ? -1 : 1;
    }
    return 0;
}

void freeTrackList(TrackList* list)
{
    if (!list)
        return;
    std::free(list->records);
    std::free(list);
}

TrackList* parseTrackFile(const char* path, const char* nameFilter)
{
    if (!path)
        return nullptr;
    FILE* in = std::fopen(path, "r");
    if (!in)
        return nullptr;
    char line[kLineBuffer];
    // The first line is the report's header, whatever it holds.
    if (!std::fgets(line, sizeof line, in)) {
        std::fclose(in);
        return nullptr;
    }
    TrackList* list = static_cast<TrackList*>(std::calloc(1, sizeof(TrackList)));
    if (!list) {
        std::fclose(in);
        return nullptr;
    }
    while (std::fgets(line, sizeof line, in)) {
        if (std::strlen(line) < kMinFixLine)
            continue;
        TrackRecord record;
        if (!ReadFix(line, nameFilter, &record) || list->count == INT32_MAX)
            continue;
        void* grown = std::realloc(list->records, (static_cast<size_t>(list->count) + 1) * sizeof(TrackRecord));
        if (!grown)
            continue; // the fixes read so far stay; the next line may fit
        list->records = static_cast<TrackRecord*>(grown);
        list->records[list->count++] = record;
    }
    // A report that could not be read to its end is not converted in part.
    const bool failed = std::ferror(in) != 0;
    std::fclose(in);
    if (failed) {
        freeTrackList(list);
        return nullptr;
    }
    return list;
}

void writeXmlText(FILE* out, const char* text)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        const unsigned char c = *p;
        if (c == '&') {
            std::fputs("&amp;", out);
        } else if (c == '<') {
            std::fputs("&lt;", out);
        } else if (c == '>') {
            std::fputs("&gt;", out);
        } else if (c < 0x20 && c != '\t') {
            std::fputc('?', out);
        } else if (c >= 0x80) {
            std::fputc(0xC0 | (c >> 6), out);
            std::fputc(0x80 | (c & 0x3F), out);
        } else {
            std::fputc(c, out);
        }
    }
}

void writeHeader(FILE* out)
{
    std::fputs("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
               "<kml xmlns=\"http://earth.google.com/kml/2.1\">\n"
               "<Folder>\n",
               out);
}

void writeFooter(FILE* out) { std::fputs("</Folder>\n</kml>\n", out); }

void writeTrackHeader(FILE* out, const TrackRecord* record, int colorRow)
{
    const TrackColor& color = trackColors[ColorIndex(colorRow)];
    std::fputs("<Folder>\n<name>", out);
    writeXmlText(out, record->name);
    std::fputs("</name>\n<Placemark>\n<name>", out);
    writeXmlText(out, record->name);
    std::fprintf(out,
                 " Track</name>\n"
                 "<Style>\n"
                 "<LineStyle>\n"
                 "<color>%02x%02x%02x%02x</color>\n"
                 "<width>2</width>\n"
                 "</LineStyle>\n"
                 "</Style>\n"
                 "<LineString>\n"
                 "<coordinates>\n",
                 255u, static_cast<unsigned>(color.blue & 0xFF), static_cast<unsigned>(color.green & 0xFF),
                 static_cast<unsigned>(color.red & 0xFF));
}

void writeTrack(FILE* out, const TrackRecord* record)
{
    std::fprintf(out, "%f,%f,0\n", static_cast<double>(record->longitude), static_cast<double>(record->latitude));
}

void writeTrackFooter(FILE* out, const TrackList* list, int colorRow, int first, int last)
{
    std::fputs("</coordinates>\n</LineString>\n</Placemark>\n", out);
    if (list && first >= 0 && last < list->count) {
        for (int i = first; i <= last; ++i)
            writeTrackMark(out, &list->records[i], colorRow, i == last ? 0.75f : 0.5f, i == last);
    }
    std::fputs("</Folder>\n", out);
}

void writeTrackMark(FILE* out, const TrackRecord* record, int colorRow, float iconScale, bool lastFix)
{
    char position[kPositionTextSize];
    std::fputs("<Placemark>\n<name>", out);
    writeXmlText(out, record->name);
    // Elements stand in the order of the KML schema: name, visibility,
    // description, style, geometry.
    std::fprintf(out, " on %04d-%02d-%02d %02d:%02d:%02d</name>\n", record->time.tm_year, record->time.tm_mon,
                 record->time.tm_mday, record->time.tm_hour, record->time.tm_min, 0);
    std::fprintf(out, "<visibility>%d</visibility>\n", lastFix ? 1 : 0);
    std::fprintf(out, "<description>%s COG: %03u SOG: %.1f</description>\n",
                 formattedPosition(record->latitude, record->longitude, position), record->course,
                 static_cast<double>(record->speed));
    std::fprintf(out,
                 "<Style>\n"
                 "<IconStyle>\n"
                 "<scale>%f</scale>\n"
                 "<Icon>\n"
                 "<href>",
                 static_cast<double>(iconScale));
    writeXmlText(out, trackColors[ColorIndex(colorRow)].icon);
    std::fprintf(out,
                 "</href>\n"
                 "</Icon>\n"
                 "</IconStyle>\n"
                 "</Style>\n"
                 "<Point>\n"
                 "<coordinates>%f,%f,0</coordinates>\n"
                 "</Point>\n"
                 "</Placemark>\n",
                 static_cast<double>(record->longitude), static_cast<double>(record->latitude));
}

int writeKML(const char* outPath, const TrackList* list)
{
    if (!list || list->count <= 0 || !list->records)
        return 0;
    CNumericLocale numbers;
    if (!numbers.ok())
        return 0;
    if (!outPath) {
        WriteDocument(stdout, list);
        const bool written = !std::ferror(stdout);
        return std::fclose(stdout) == 0 && written ? 1 : 0;
    }
    // Built in memory and then put in place whole: a viewer opening the file,
    // or a conversion that fails half-way, never sees a partial document.
    char* bytes = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&bytes, &size);
    if (!out)
        return 0;
    WriteDocument(out, list);
    const bool written = !std::ferror(out);
    const bool closed = std::fclose(out) == 0;
    const bool ok = written && closed && bytes && WriteFileDurably(outPath, std::string(bytes, size), 0644);
    std::free(bytes);
    return ok ? 1 : 0;
}

int trkKML(const char* inPath, const char* outPath, const char* nameFilter)
{
    TrackList* list = parseTrackFile(inPath, nameFilter);
    if (!list)
        return 0;
    int written = 0;
    if (list->count > 0) {
        std::qsort(list->records, static_cast<size_t>(list->count), sizeof(TrackRecord), compareTracks);
        if (writeKML(outPath, list))
            written = list->count;
    }
    freeTrackList(list);
    return written;
}
