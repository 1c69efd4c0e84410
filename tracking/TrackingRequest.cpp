/*
 * Carries out the tracking dialog's OK checks and gives their user texts. CheckTrackingRequest
 * returns the first problem it finds, in a fixed order, and TrackingRequestMessage maps each
 * problem to its text.
 */
#include "tracking/TrackingRequest.h"

namespace {

bool BreaksLine(const std::string& text) {
    // The set of characters is built with an explicit length of 3, so the NUL byte is part of it;
    // the bare literal would stop at the NUL.
    return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos;
}

} // namespace

TrackingRequestProblem CheckTrackingRequest(const wxDateTime& from, const wxDateTime& to, int runApp,
                                            const wxString& appPath, const std::string& fleetName,
                                            const std::string& fleetPassword) {
    // Only calendar days are compared, and the check is skipped when either date is invalid.
    if (from.IsValid() && to.IsValid() && from.GetDateOnly() > to.GetDateOnly())
        return TrackingRequestProblem::FromAfterTo;
    // A path of only blanks counts as no program.
    if (runApp == kTrackRunSelected && appPath.Strip(wxString::both).empty())
        return TrackingRequestProblem::NoApplication;
    if (BreaksLine(fleetName) || BreaksLine(fleetPassword))
        return TrackingRequestProblem::FleetLineBreak;
    return TrackingRequestProblem::None;
}

wxString TrackingRequestMessage(TrackingRequestProblem problem) {
    switch (problem) {
    case TrackingRequestProblem::None:
        return wxString();
    case TrackingRequestProblem::FromAfterTo:
        return "The \"From:\" date is after the \"To:\" date";
    case TrackingRequestProblem::NoApplication:
        return "Choose the application to run after download, or another choice";
    case TrackingRequestProblem::FleetLineBreak:
        return "The fleet name or the fleet password of the settings holds a line break: the request "
               "cannot be sent";
    }
    // Reached only by a value outside the enumeration.
    return wxString();
}

wxString NoFleetNameQuestion() {
    return "No fleet name is set ([Tracking] FleetName in the settings file), so the server cannot answer "
           "the request. Queue it all the same?";
}
