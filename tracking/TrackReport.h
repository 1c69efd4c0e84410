// The one current fleet track report, "Report.trk" in the spool directory:
// decoded out of a mail marked "X-Pos: report" and opened by the
// after-download choice of the settings ([Tracking] RunTrack):
//
//   0  nothing after a download; the menu command opens the report as 1
//   1  the report through the desktop's association (also any other value)
//   2  converted into "Report.kml" beside it, which is then opened
//   3  the chart program ("MaxPos.exe" in the application directory) with
//      the report as its argument
//   4  [Tracking] TrackAppPath with the report as its argument
//
// Build one on the stack per operation: it reads the settings when built.
// Every launch goes through the application's GUI-thread launcher as an
// argument vector, so it may be called from the mail session thread.
#pragma once

#include <string>

#include <wx/filename.h>

#include "common/Registry.h"

class CTrackReport {
public:
    CTrackReport();
    virtual ~CTrackReport();

    CTrackReport(const CTrackReport&) = delete;
    CTrackReport& operator=(const CTrackReport&) = delete;

    // Decodes the first uuencoded block of the mail file into the report.
    // Only a whole block replaces the report; on any failure the last good
    // report stays as it was. False on failure.
    bool decode(const char* mailPath);

    // The after-download action of a report that has just arrived: true at
    // once for choice 0, otherwise LaunchLastReport().
    bool Launch();

    // Opens the current report by the stored choice. False when there is no
    // report, choice 2 yields no KML document, choice 4 names no program, or
    // nothing could be started.
    bool LaunchLastReport();

    // Full paths (Latin-1 bytes) of "Report.trk" and "Report.kml".
    std::string ReportPath() const;
    std::string KmlPath() const;

private:
    // The conversion of choice 2; false when it wrote nothing.
    bool ConvertToKml();
    std::string ChartProgramPath() const;

    CRegistry m_settings;
    wxFileName m_reportPath;
};
