// The main of every GUI test program: a real wxApp on the X display that
// xvfb-run provides, a home directory of its own, then the tests run from
// inside the event loop's first idle so windows can be shown and events
// processed.
#include <cstdlib>
#include <gtest/gtest.h>
#include <signal.h>
#include <wx/app.h>
#include <wx/log.h>

#include "tests/support/TestSupport.h"

class GuiTestApp : public wxApp {
public:
    bool OnInit() override
    {
        // A log window would wait for a hand to close it after the tests.
        delete wxLog::SetActiveTarget(new wxLogStderr);
        wxLog::DisableTimestamp();
        CallAfter([this] {
            m_result = RUN_ALL_TESTS();
            ExitMainLoop();
        });
        return true;
    }
    int OnRun() override
    {
        wxApp::OnRun();
        return m_result;
    }
    int m_result = 1;
};

wxIMPLEMENT_APP_NO_MAIN(GuiTestApp);

int main(int argc, char** argv)
{
    ::testing::InitGoogleTest(&argc, argv);
    signal(SIGPIPE, SIG_IGN);
    TempDir home;
    setenv("HOME", home.path().c_str(), 1);
    return wxEntry(argc, argv);
}
