// From the gateway to the dialogs and back: a session brings mail that
// announces BigMail, the BigMail and filter dialogs turn entries into
// mail-robot requests, the next session carries those requests to the
// gateway byte for byte, and the entries they settle are gone from the list.
#include <gtest/gtest.h>

#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/listctrl.h>
#include <wx/radiobox.h>

#include "dialogs/cbigmaildlg.h"
#include "dialogs/cmailfilterdlg.h"
#include "session/MailBot.h"
#include "tests/gui/DialogTestTools.h"
#include "tests/net/session_fixture.h"

using namespace sessiontest;

namespace {

// Registering the environment at namespace scope makes gtest set it up before any test runs; the
// pointer is kept only so that this initialiser runs.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new DialogTestEnvironment);

// Each caller header line must end in a newline, so the added "\n" makes the blank line that ends
// the headers before the body.
std::string ServerMail(const std::string& headers, const std::string& body) {
    return "From: Shore Office <office@example.com>\nDate: Mon, 1 Jan 2024 10:00:00 +0000\n" + headers +
           "\n" + body;
}

} // namespace

TEST(BigMailSession, RequestsFromTheDialogsReachTheGatewayAndSettleTheList) {
    SessionWorld world;
    // Each X-BigMail header becomes one stored entry. Its first field is the id used in the stored
    // list and in the retrieve subject, and its last field is the text the dialog shows in column
    // 4 below.
    const std::string forAnna =
        ServerMail("To: anna@orvelmail.example\nSubject: held back\n"
                   "X-BigMail: BM1-0001-11;anna;boss@example.com;5000000;Mon, 1 Jan 2024;Survey\n"
                   "X-BigMail: BM1-0002-12;anna;boss@example.com;3000000;Mon, 1 Jan 2024;Charts\n",
                   "Two large mails wait on the server.\n");
    const std::string forBob =
        ServerMail("To: bob@orvelmail.example\nSubject: held back\n"
                   "X-BigMail: BM1-0003-13;bob;ops@example.com;4000000;Tue, 2 Jan 2024;Manual\n",
                   "A large mail waits on the server.\n");
    // Each user gets one mail from the gateway, so a single session brings all three entries: two
    // from anna's mail and one from bob's.
    FakeGateway gw(GatewayConfig({{"anna", {"m01", forAnna}}, {"bob", {"b01", forBob}}}));
    ASSERT_TRUE(gw.ok());
    world.Configure(gw.port());

    ASSERT_TRUE(world.Session());
    WaitIdle(gw);
    // Stored entries are named user/id, so this proves that both mails were parsed and every
    // header was kept.
    ASSERT_EQ(StoredBigMail(),
              (std::vector<std::string>{"anna/BM1-0001-11", "anna/BM1-0002-12", "bob/BM1-0003-13"}));
    // Only receiving has happened so far, so no request may be queued yet.
    ASSERT_TRUE(Visible(world.OutBox()).empty());

    // Retrieve anna's survey.
    CBigMailDlg bigMail(nullptr, ID_CBIGMAILDLG,
                        "BigMail - All requests will be processed after the next e-mail session",
                        wxDefaultPosition, wxSize(400, 300), kBigMailStyle);
    EXPECT_EQ(RunModal<CBigMailDlg>(
                  bigMail,
                  [](CBigMailDlg& d) {
                      auto* list = static_cast<wxListCtrl*>(d.FindWindow(ID_BIGMAIL_LIST));
                      ASSERT_EQ(list->GetItemCount(), 3);
                      // The row is picked by its column 4 text, not its index, so the test does
                      // not depend on row order.
                      for (long row = 0; row < 3; ++row) {
                          if (list->GetItemText(row, 4) == "Survey")
                              list->SetItemState(row, wxLIST_STATE_SELECTED, wxLIST_STATE_SELECTED);
                      }
                      // Retrieve is already the default action, so selecting the row and pressing
                      // OK is enough.
                      EXPECT_EQ(static_cast<wxRadioBox*>(d.FindWindow(ID_BIGMAIL_ACTION))->GetSelection(),
                                kBigMailRetrieve);
                      Click(d, wxID_OK);
                  }),
              wxID_OK);

    // Purge bob's BigMail on the server.
    CMailFilterDlg filter(nullptr, ID_CMAILFILTERDLG, "Server Side Mail Filtering", wxDefaultPosition,
                          wxSize(400, 300), kMailFilterStyle);
    EXPECT_EQ(RunModal<CMailFilterDlg>(
                  filter,
                  [](CMailFilterDlg& d) {
                      auto* users = static_cast<wxChoice*>(d.FindWindow(ID_MAILFILTER_USERS));
                      // The filter dialog opens on the first user. Switching to bob makes the
                      // purge request carry bob as its sender and settle only his entry.
                      EXPECT_EQ(users->GetStringSelection(), "anna");
                      users->SetStringSelection("bob");
                      static_cast<wxCheckBox*>(d.FindWindow(ID_MAILFILTER_PURGEBIGMAIL))->SetValue(true);
                      Click(d, wxID_OK);
                  }),
              wxID_OK);

    // The settled entries left the list at once; the requests wait.
    EXPECT_EQ(StoredBigMail(), std::vector<std::string>{"anna/BM1-0002-12"});
    const std::vector<std::string> queued = Visible(world.OutBox());
    // There is one queued file per dialog.
    ASSERT_EQ(queued.size(), 2u);
    std::map<std::string, std::string> requests;
    for (const std::string& name : queued)
        requests[name] = ReadFileBytes(world.OutBox() + name);
    // The request texts are compared as a set because file names and queue order are not fixed.
    // The retrieve request uses the entry id as its subject, and the purge request puts its
    // command in both the subject and the body.
    const std::set<std::string> expected = {
        "To: mailbot@orvelmail.example\nFrom: anna@orvelmail.example\nSubject: BM1-0001-11\n\nretrieve\n\n",
        "To: mailbot@orvelmail.example\nFrom: bob@orvelmail.example\nSubject: purge bigmail\n\npurge "
        "bigmail\n\n"};
    std::set<std::string> texts;
    for (const auto& [name, bytes] : requests)
        texts.insert(bytes);
    EXPECT_EQ(texts, expected);

    // The next session carries them to the gateway as they lie in the queue.
    ASSERT_TRUE(world.Session());
    WaitIdle(gw);
    const GatewayView view = GatewayView::Read(gw);
    EXPECT_TRUE(view.errors.empty());
    ASSERT_EQ(view.items.size(), 2u);
    // Each gateway item is matched by file name to the bytes read from the queue, so any rewrite
    // in transit fails the test.
    for (const GatewayView::Item& item : view.items) {
        SCOPED_TRACE(item.name);
        EXPECT_EQ(item.kind, "mail");
        ASSERT_EQ(requests.count(item.name), 1u);
        EXPECT_EQ(item.bytes, requests[item.name]);
    }
    // After sending, the queue is empty, the second session leaves anna's remaining entry alone,
    // and the app has reported no messages.
    EXPECT_TRUE(Visible(world.OutBox()).empty());
    EXPECT_EQ(StoredBigMail(), std::vector<std::string>{"anna/BM1-0002-12"});
    EXPECT_TRUE(world.app.Messages().empty());
}
