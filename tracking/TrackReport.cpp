#include "tracking/TrackReport.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

#include <wx/intl.h>
#include <wx/log.h>

#include "common/AppServices.h"
#include "common/DurableFile.h"
#include "common/Latin1.h"
#include "common/PlatformPaths.h"
#include "common/UU.h"
#include "common/launch.h"
#include "tracking/trkKML.h"

namespace {

const char kReportName[] = "Report.trk";

enum RunTrackChoice { kDontRun = 0, kAssociated = 1, kGoogleEarth = 2, kChartProgram = 3, kSelectedApp = 4 };

// Guards the replacement of "Report.trk" and the conversion that reads it
// into "Report.kml": a report arriving on the session thread while the menu
// command converts on the GUI thread is put in place either before the
// conversion reads it or after the conversion's document is in place, never
// between. Never held across a launch: the GUI thread that serves launches
// may itself be waiting for it.
std::mutex& ReportFilesLock()
{
    static std::mutex lock;
    return lock;
}

bool IsRegularFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

} // namespace

CTrackReport::CTrackReport() : m_reportPath(AppServices().GetSpoolDir(), kReportName) {}

CTrackReport::~CTrackReport() = default;

std::string CTrackReport::ReportPath() const { return ToBytes(m_reportPath.GetFullPath()); }

std::string CTrackReport::KmlPath() const
{
    wxFileName kml(m_reportPath);
    kml.SetExt("kml");
    return ToBytes(kml.GetFullPath());
}

bool CTrackReport::decode(const char* mailPath)
{
    if (!mailPath)
        return false;
    const std::string report = ReportPath();

    // Decoded under a name of its own first, outside the lock: a block that
    // breaks off half-way, or a second report decoding at the same time,
    // never touches the last good report.
    std::string temp = ToBytes(m_reportPath.GetPathWithSep()) + ".Report.trk.XXXXXX";
    const int fd = ::mkstemp(temp.data());
    if (fd < 0) {
        wxLogWarning(_("Cannot decode the tracking report: no temporary file in %s (%s)."),
                     m_reportPath.GetPath(), wxString(std::strerror(errno)));
        return false;
    }
    // The mode a report has unless its begin line gives one.
    const bool prepared = ::fchmod(fd, 0644) == 0;
    ::close(fd);

    CUU uu;
    if (!prepared || !uu.decode(mailPath, temp.c_str())) {
        ::unlink(temp.c_str());
        return false;
    }

    std::lock_guard<std::mutex> lock(ReportFilesLock());
    if (::rename(temp.c_str(), report.c_str()) != 0) {
        const int error = errno;
        ::unlink(temp.c_str());
        wxLogWarning(_("Cannot store the tracking report as %s (%s)."), FromBytes(report),
                     wxString(std::strerror(error)));
        return false;
    }
    SyncParentDirectory(report);
    return true;
}

bool CTrackReport::Launch()
{
    if (m_settings.RunTrack == kDontRun)
        return true;
    return LaunchLastReport();
}

bool CTrackReport::ConvertToKml()
{
    const std::string report = ReportPath();
    const std::string kml = KmlPath();
    int fixes = 0;
    {
        std::lock_guard<std::mutex> lock(ReportFilesLock());
        fixes = trkKML(report.c_str(), kml.c_str(), nullptr);
    }
    if (fixes == 0) {
        wxLogWarning(_("The tracking report %s holds no position fixes, or %s could not be written."),
                     FromBytes(report), FromBytes(kml));
        return false;
    }
    return true;
}

std::string CTrackReport::ChartProgramPath() const
{
    const std::string program = PlatformPath(PlatformProgram::ChartProgram);
    if (!program.empty() && program[0] == '/')
        return program;
    return ToBytes(wxFileName(AppServices().GetAppDir(), FromBytes(program)).GetFullPath());
}

bool CTrackReport::LaunchLastReport()
{
    const std::string report = ReportPath();
    if (!IsRegularFile(report)) {
        wxLogWarning(_("There is no tracking report to open (%s)."), FromBytes(report));
        return false;
    }

    wxString program;
    wxString args;
    switch (m_settings.RunTrack) {
    case kGoogleEarth:
        // Opening the document of an earlier report, or none at all, would
        // show the user tracks that are not this report's.
        if (!ConvertToKml())
            return false;
        program = FromBytes(KmlPath());
        break;
    case kChartProgram:
        program = FromBytes(ChartProgramPath());
        args = FromBytes(report);
        break;
    case kSelectedApp:
        if (m_settings.TrackAppPath.empty()) {
            wxLogWarning(_("No application is selected for opening tracking reports."));
            return false;
        }
        program = wxFileName(FromBytes(m_settings.TrackAppPath)).GetFullPath();
        args = FromBytes(report);
        break;
    default:
        program = FromBytes(report);
        break;
    }
    // The launcher builds an argument vector: the report path is one
    // argument whatever blanks or quotes the folder names hold.
    return LaunchFileWithArguments(program, args, m_reportPath.GetPath());
}
