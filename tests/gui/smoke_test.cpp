// The GUI test harness itself: a frame can be shown and found on the display.
#include <gtest/gtest.h>
#include <wx/frame.h>

TEST(GuiHarness, FrameShowsOnTheDisplay)
{
    auto* frame = new wxFrame(nullptr, wxID_ANY, "probe", wxDefaultPosition, wxSize(200, 100));
    frame->Show();
    EXPECT_TRUE(frame->IsShown());
    frame->Destroy();
}
