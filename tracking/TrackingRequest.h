// What the tracking report dialog decides before it stores the choice and
// queues a request, without a window: the checks at OK and their texts.
#pragma once

#include <string>

#include <wx/datetime.h>
#include <wx/string.h>

// The after-download choices of [Tracking] RunTrack, in the dialog's order.
enum TrackingRunChoice {
    kTrackRunNothing = 0,
    kTrackRunAssociated = 1,
    kTrackRunGoogleEarth = 2,
    kTrackRunChartProgram = 3,
    kTrackRunSelected = 4,
};

enum class TrackingRequestProblem {
    None,
    FromAfterTo,      // the range runs backwards
    NoApplication,    // "Run Selected Application" without a program
    FleetLineBreak,   // the fleet name or password would break the request
};

// The checks at OK, in this order: the "From:" day is not after the "To:"
// day (calendar days, times ignored); choice 4 names a program; the fleet
// name and password hold no line break or NUL byte.
TrackingRequestProblem CheckTrackingRequest(const wxDateTime& from, const wxDateTime& to, int runApp,
                                            const wxString& appPath, const std::string& fleetName,
                                            const std::string& fleetPassword);

// The text the dialog shows for a problem (empty for None). None of them
// quotes the fleet name or password.
wxString TrackingRequestMessage(TrackingRequestProblem problem);

// The question asked before a request without a fleet name is queued.
wxString NoFleetNameQuestion();
