// Transparent mode: which settings make a POP3 login or a stored message ask
// for a session, and which events that posts.
#include <gtest/gtest.h>

#include "common/RegistryBase.h"
#include "session/Transparent.h"
#include "tests/support/TestSupport.h"

namespace {

void SetSwitches(bool transread, bool transwrite, bool transsilent)
{
    CRegistryBase settings;
    settings.ovWriteProfileInt("Mail", "transread", transread);
    settings.ovWriteProfileInt("Mail", "transwrite", transwrite);
    settings.ovWriteProfileInt("Mail", "transsilent", transsilent);
}

std::vector<int> Ids(RecordingSink& sink)
{
    std::vector<int> ids;
    for (const auto& e : sink.Events())
        ids.push_back(e.id);
    return ids;
}

TEST(Transparent, SwitchTable)
{
    FakeAppServices app;
    struct Case {
        bool read, write, silent;
        bool login; // FetchMail, else SendMail
        bool start; // Start posted to the main window
        bool show;  // show-window posted to the application
    } cases[] = {
        {false, false, false, true, false, false},
        {true, false, false, true, true, true},
        {true, false, true, true, true, false},
        {true, false, false, false, false, false}, // sending needs transwrite too
        {false, true, false, false, false, false}, // transwrite alone does nothing
        {false, true, false, true, false, false},
        {true, true, false, false, true, true},
        {true, true, true, false, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.read << c.write << c.silent << " login=" << c.login);
        SetSwitches(c.read, c.write, c.silent);
        app.sink.Clear();
        app.appSink.Clear();
        CTransparent t;
        if (c.login)
            t.FetchMail();
        else
            t.SendMail();
        EXPECT_EQ(Ids(app.sink), c.start ? std::vector<int>{10033} : std::vector<int>{});
        EXPECT_EQ(Ids(app.appSink), c.show ? std::vector<int>{10101} : std::vector<int>{});
    }
}

// Before the main window exists (or without an application object) the
// events have nowhere to go and are dropped.
class NoWindowServices : public FakeAppServices {
public:
    wxEvtHandler* GetEventSink() override { return nullptr; }
    wxEvtHandler* GetAppSink() override { return nullptr; }
};

TEST(Transparent, NoReceiverDropsTheEvents)
{
    {
        NoWindowServices app;
        CTransparent().DoMailSession(false);
        EXPECT_TRUE(app.sink.Events().empty());
        EXPECT_TRUE(app.appSink.Events().empty());
    }
    CTransparent().DoMailSession(false); // no application services at all
}

TEST(Transparent, OutboxMonitorTriggerIsSilent)
{
    FakeAppServices app;
    CTransparent().DoMailSession(true);
    CTransparent().DoMailSession(true);
    // Each trigger posts its own Start; the main window drops all but one.
    EXPECT_EQ(Ids(app.sink), (std::vector<int>{10033, 10033}));
    EXPECT_TRUE(app.appSink.Events().empty());
}

} // namespace
