// What the tracking report dialog checks at OK, without a window: the range
// of days, the program of "Run Selected Application", and fleet settings that
// would break the request; and that no text it shows quotes the password.
#include <gtest/gtest.h>

#include "tracking/TrackingRequest.h"

namespace {

using Problem = TrackingRequestProblem;

// Day builds a date in March 2009 and varies only the day and the hour, so rows can differ by
// whole days or by hours within one day.
wxDateTime Day(int day, int hour = 0) {
    return wxDateTime(static_cast<wxDateTime::wxDateTime_t>(day), wxDateTime::Mar, 2009,
                      static_cast<wxDateTime::wxDateTime_t>(hour));
}

// Each row gives every argument of CheckTrackingRequest and the single problem expected. The row
// "the range first" has both a reversed range and RunSelected with no path, and it expects
// FromAfterTo, which pins the range check before the program check.
TEST(TrackingRequest, ChecksTheRangeTheProgramAndTheFleetSettings) {
    struct Case {
        const char* what;
        wxDateTime from, to;
        int runApp;
        const char* appPath;
        std::string fleet, password;
        Problem expected;
    };
    // The rows Day(7, 23) to Day(7, 1) give None while Day(8) to Day(7, 23) give FromAfterTo, so
    // only the dates are compared. A path of blanks counts as no path. An empty fleet name and
    // password are no refusal. A NUL byte is refused like CR or LF.
    const Case cases[] = {
        {"one day", Day(7), Day(7), kTrackRunAssociated, "", "north", "pw", Problem::None},
        {"a range", Day(7), Day(9), kTrackRunNothing, "", "north", "pw", Problem::None},
        {"the time of day does not count", Day(7, 23), Day(7, 1), kTrackRunNothing, "", "north", "pw",
         Problem::None},
        {"from after to", Day(9), Day(7), kTrackRunAssociated, "", "north", "pw", Problem::FromAfterTo},
        {"from a day after to", Day(8), Day(7, 23), kTrackRunAssociated, "", "north", "pw",
         Problem::FromAfterTo},
        {"own program named", Day(7), Day(7), kTrackRunSelected, "/usr/bin/viking", "north", "pw",
         Problem::None},
        {"own program without a path", Day(7), Day(7), kTrackRunSelected, "", "north", "pw",
         Problem::NoApplication},
        {"own program of blanks", Day(7), Day(7), kTrackRunSelected, "  ", "north", "pw",
         Problem::NoApplication},
        {"a path kept for another choice", Day(7), Day(7), kTrackRunGoogleEarth, "", "north", "pw",
         Problem::None},
        {"the range first", Day(9), Day(7), kTrackRunSelected, "", "north", "pw", Problem::FromAfterTo},
        {"no fleet name is no refusal", Day(7), Day(7), kTrackRunNothing, "", "", "", Problem::None},
        {"a line feed in the password", Day(7), Day(7), kTrackRunNothing, "", "north", "p\nw",
         Problem::FleetLineBreak},
        {"a carriage return in the name", Day(7), Day(7), kTrackRunNothing, "", "no\rth", "pw",
         Problem::FleetLineBreak},
        {"a NUL byte in the password", Day(7), Day(7), kTrackRunNothing, "", "north", std::string("p\0w", 3),
         Problem::FleetLineBreak},
    };
    for (const Case& c : cases) {
        // The row's name is added to any failure message, so a failing row can be told apart
        // within the single loop.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckTrackingRequest(c.from, c.to, c.runApp, c.appPath, c.fleet, c.password), c.expected);
    }
}

// Each problem has its own sentence and None has the empty string. None of these texts quotes the
// fleet password. A missing fleet name is asked about with a question rather than refused,
// matching the row that expects None for an empty name.
TEST(TrackingRequest, EveryRefusalSaysWhy) {
    EXPECT_EQ(TrackingRequestMessage(Problem::None), "");
    EXPECT_EQ(TrackingRequestMessage(Problem::FromAfterTo), "The \"From:\" date is after the \"To:\" date");
    EXPECT_EQ(TrackingRequestMessage(Problem::NoApplication),
              "Choose the application to run after download, or another choice");
    EXPECT_EQ(TrackingRequestMessage(Problem::FleetLineBreak),
              "The fleet name or the fleet password of the settings holds a line break: the request cannot be "
              "sent");
    EXPECT_EQ(NoFleetNameQuestion(),
              "No fleet name is set ([Tracking] FleetName in the settings file), so the server cannot answer the "
              "request. Queue it all the same?");
}

} // namespace
