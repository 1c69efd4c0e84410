// The main of every C++ test program: starts wxBase (no display) and gives the
// program a home directory of its own, so no test reads or writes the real
// user's settings file.
#include <cstdlib>
#include <gtest/gtest.h>
#include <signal.h>
#include <wx/init.h>
#include <wx/log.h>

#include "tests/support/TestSupport.h"

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    signal(SIGPIPE, SIG_IGN);
    TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    wxInitializer init;
    if (!init.IsOk())
        return 2;
    wxLog::DisableTimestamp();
    wxLog::SetActiveTarget(new wxLogStderr);
    return RUN_ALL_TESTS();
}
