// A mail written with the simple mailer leaves with the next session: the
// composed text goes through the outgoing queue and reaches the gateway
// byte for byte, and the queue is empty afterwards.
#include <gtest/gtest.h>

#include "common/Init.h"
#include "localmail/SimpleMail.h"
#include "tests/net/session_fixture.h"

using namespace sessiontest;

TEST(SimpleMailerSession, ComposedMailReachesTheGateway)
{
    SessionWorld world;
    FakeGateway gw(GatewayConfig({}));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());

    SimpleMail mail{"shore@example.com", "anna@orvelmail.example", "Noon report",
                    "Position 60N 5E.\r\nAll well, caf\xE9 open.\n"};
    ASSERT_EQ(CheckSimpleMail(mail), SimpleMailProblem::None);
    const std::string text = ComposeSimpleMail(mail, 1700000000);
    {
        CInit ini;
        ASSERT_TRUE(ini.CreateOutBoundEMail(text));
    }
    const std::vector<std::string> queued = Visible(world.OutBox());
    ASSERT_EQ(queued.size(), 1u);

    ASSERT_TRUE(world.Session());
    WaitIdle(gw);
    const GatewayView view = GatewayView::Read(gw);
    EXPECT_TRUE(view.errors.empty());
    ASSERT_EQ(view.items.size(), 1u);
    EXPECT_EQ(view.items[0].kind, "mail");
    EXPECT_EQ(view.items[0].name, queued[0]);
    EXPECT_EQ(view.items[0].bytes, text + "\n") << "the queue file is the composed text and one line feed";
    EXPECT_TRUE(Visible(world.OutBox()).empty());
}
