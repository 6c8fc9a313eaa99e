// The Network Builder wizard on screen (offscreen) against a scripted server
// peer: the list fetched into the Filters page, Next only with a checked
// filter, the filters written and handed over on the Finish page with the
// server's result shown, the busy server, a list that never comes, and a
// wizard closed while the server works.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <mutex>

#include "common/base/file_util.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "console/netbuilder/CNetBuilderWiz.h"
#include "console/shell/pages/testing/page_server_fixture.h"
#include "console/shell/pages/testing/test_records.h"
#include "console/shell/ui/testing/console_idle.h"

namespace vr::console {
namespace {

// The groups are out of order and in mixed case, and the domains run dc=vr before dc=branch, so a
// test can see that the add dialog is offered sorted lists. The single filter has Enabled = 0,
// which keeps Next off after loading until some filter is checked.
constexpr const char* kNetList =
    "[Domains]\n0000 = dc=vr,dc=test\n0001 = dc=branch,dc=test\n"
    "[NetFilters]\nFilter0000Domain = dc=vr,dc=test\nFilter0000String = srv*\nFilter0000Group = Servers\n"
    "Filter0000Enabled = 0\n"
    "[Groups]\n0000 = beta\n0001 = Alpha\n0002 = gamma\n";

// The scripted server's side of a run sits in SetUp: it keeps the filters text it was handed,
// counts the run, then answers with run_result_ or stays silent. A test steers it through the
// atomics before it moves the wizard on.
class EmailNetWizardTest : public testing::PageServerFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartConsole(174, 0x74));
    wizard_ = new CNetBuilderWiz(*env_);
    RequestWaits waits;
    waits.long_ms = 3000;
    waits.net_builder_ms = 3000;
    waits.list_ms = 3000;
    wizard_->SetWaits(waits);
    wizard_->SetListTries(3, std::chrono::milliseconds(50));
    // This replaces the filter dialog, so no modal window blocks a test. It keeps the lists it was
    // offered and returns true as an accepted dialog would. An edit changes the group alone; an
    // add takes the whole of next_filter_.
    wizard_->SetFilterDialog([this](QWidget*, const QStringList& domains, const QStringList& groups, bool edit,
                                    NetFilter* filter) {
      offered_domains_ = domains;
      offered_groups_ = groups;
      if (edit) filter->group = "Edited";
      else *filter = next_filter_;
      return true;
    });
    // The request carries the path of a file, not the filters themselves. The path ends at the
    // first zero byte, or at the end of the payload if there is none.
    server_->On(proto::kMsgNetBuilderRequest, [this](const std::vector<uint8_t>& payload) {
      const std::string path(payload.begin(), std::find(payload.begin(), payload.end(), uint8_t{0}));
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The file is read while the request is handled, so the text kept is what the wizard had
        // written by then. A missing file gives "(unreadable)", which no expected text matches.
        filters_text_ = read_text_file(path).value_or("(unreadable)");
      }
      // Counted before the answer and also without one, so a test can wait for the request to
      // arrive while the server stays silent.
      ++runs_;
      if (run_answers_) {
        (void)server_->SendToConsole(proto::kMsgNetBuilderRequest,
                                     proto::encode_u32(static_cast<uint32_t>(run_result_.load())));
      }
      return 1;
    });
  }
  void TearDown() override {
    // The wizard was built on *env_, so it goes before the console is stopped. If a test has
    // deleted it already, the QPointer is null and this delete does nothing.
    delete wizard_.data();
    StopConsole();
  }

  void ServeList(const std::string& text) {
    server_->ServeFile(proto::kMsgGetNetList, proto::kMsgGetNetList, "netlist.dat",
                       std::vector<uint8_t>(text.begin(), text.end()), 1);
  }
  // The wizard shown and moved on to the Filters page, whose list is awaited.
  int OpenFilters() {
    // The spy is connected before the page is entered, because a signal sent earlier than the spy
    // would be lost and the wait would run its full 15 seconds.
    QSignalSpy loaded(wizard_.data(), &CNetBuilderWiz::listsLoaded);
    wizard_->show();
    wizard_->next();
    EXPECT_EQ(wizard_->currentPage(), wizard_->Filters());
    EXPECT_TRUE(loaded.wait(15000));
    // After a timeout the spy holds nothing and front() would be undefined, so -1 is returned and
    // the caller's comparison fails instead.
    return loaded.isEmpty() ? -1 : loaded.front().front().toInt();
  }
  bool NextEnabled() const {
    // The button that leads on from the Filters page is QWizard's Commit button, not NextButton.
    // It must be visible as well, since the wizard hides the buttons a page doesn't use.
    QAbstractButton* next = wizard_->button(QWizard::CommitButton);
    return next->isVisible() && next->isEnabled();
  }

  // A QPointer turns null when the wizard is deleted, which lets tests delete it midway and lets
  // them and TearDown tell that it is gone.
  QPointer<CNetBuilderWiz> wizard_;
  std::mutex mutex_;
  std::string filters_text_;
  std::atomic<int> runs_{0}, run_result_{0};
  std::atomic<bool> run_answers_{true};
  NetFilter next_filter_;
  QStringList offered_domains_, offered_groups_;
};

// One filter is loaded and a second added and moved to the top, then the run is started. The
// written file must show the order, check marks and options as the page had them.
TEST_F(EmailNetWizardTest, FiltersAreEditedAndHandedOverAndTheResultShown) {
  ServeList(kNetList);
  ASSERT_EQ(OpenFilters(), NetListFetch::kFetched);
  CNetBuilderFilters* page = wizard_->Filters();
  ASSERT_EQ(page->Model()->rowCount(), 1);
  EXPECT_FALSE(page->EmptyText()->isVisible());
  EXPECT_FALSE(NextEnabled());  // the one filter is not checked
  EXPECT_FALSE(page->EditButton()->isEnabled());

  // The dialog hands back enabled = false, yet the new row must come out checked: the page sets
  // the mark itself.
  next_filter_ = {"dc=vr,dc=test", "ws*", "Workstations", false};
  page->OnAddFilter();
  EXPECT_EQ(offered_groups_, (QStringList{"Alpha", "beta", "gamma"}));
  EXPECT_EQ(offered_domains_, (QStringList{"dc=branch,dc=test", "dc=vr,dc=test"}));
  ASSERT_EQ(page->Model()->rowCount(), 2);
  EXPECT_TRUE(page->Model()->Filters()[1].enabled);  // a new filter is checked
  EXPECT_TRUE(NextEnabled());
  // Move Up with the new row selected: it becomes the first filter.
  EXPECT_TRUE(page->UpButton()->isEnabled());
  // The new row is the last of the two, so it can go up but not down.
  EXPECT_FALSE(page->DownButton()->isEnabled());
  page->OnMoveUp();
  // The check mark has to travel with its filter: ws* arrives at row 0 still checked, and srv*
  // drops to row 1 still unchecked.
  EXPECT_EQ(page->Model()->Filters()[0].filter, "ws*");
  EXPECT_TRUE(page->Model()->Filters()[0].enabled);
  EXPECT_FALSE(page->Model()->Filters()[1].enabled);

  // The picture of the page with its two filters, where one is asked for.
  if (const char* shots = std::getenv("VR_SHOTS_DIR")) {
    (void)wizard_->grab().save(QString::fromUtf8(shots) + "/emailnet-filters.png");
  }

  // In the written file these three become NoJoin = 1, EmptyGroup = 0 and RestoreDel = 1, in that
  // order.
  page->SetOptions({true, false, true});
  run_result_ = 0;
  // next() starts the run, so the spy has to be in place before it.
  QSignalSpy finished(wizard_.data(), &CNetBuilderWiz::runFinished);
  wizard_->next();
  ASSERT_EQ(wizard_->currentPage(), wizard_->Finish());
  // Finish stays off until the result is in; it is checked again after the signal.
  EXPECT_FALSE(wizard_->button(QWizard::FinishButton)->isEnabled());
  ASSERT_TRUE(finished.wait(15000));
  EXPECT_EQ(finished.front().front().toInt(), 0);
  EXPECT_EQ(wizard_->Finish()->ResultText()->text().toStdString(),
            "The Wizard successfully completed the job. Click Finish to close the Wizard.");
  EXPECT_TRUE(wizard_->button(QWizard::FinishButton)->isEnabled());
  // The number in a key is the filter's row, not its place in the file. The rows are written from
  // the last to the first, so srv* (row 1) comes before ws* (row 0). The domains are written
  // sorted, unlike in the list that was served.
  EXPECT_EQ(filters_text_,
            "[Domains]\n0000\t= dc=branch,dc=test\n0001\t= dc=vr,dc=test\n"
            "\n[Options]\nNoJoin\t= 1\nEmptyGroup\t= 0\nRestoreDel\t= 1\n"
            "\n[NetFilters]\nFilter0001Domain\t= dc=vr,dc=test\nFilter0001String\t= srv*\nFilter0001Group\t= Servers\n"
            "Filter0001Enabled\t= 0\nFilter0000Domain\t= dc=vr,dc=test\nFilter0000String\t= ws*\n"
            "Filter0000Group\t= Workstations\nFilter0000Enabled\t= 1\n");

  // Finish: the console's lists fetched again (the machines the run placed,
  // the groups it made), then the Clients page refilled from them.
  server_->ServeFile(proto::kMsgGetClients, proto::kMsgGetClients, "machines.dat",
                     proto::encode_machine(testing::client(7, "ws01", 0x0A000007, 0, 1)), 1);
  server_->ServeFile(proto::kMsgGetGroups, proto::kMsgGetGroups, "groups.dat",
                     proto::encode_group(testing::group(1, "Workstations")), 1);
  // Emptied here so that a "refresh-clients" found below can only come from the Finish click.
  ui_.clear();
  wizard_->button(QWizard::FinishButton)->click();
  // The click leaves the fetching to the console's workers, so the tables are read only after
  // these have ended.
  ASSERT_TRUE(ctx_->workers().wait_for_all(std::chrono::milliseconds(10000)));
  ASSERT_EQ(ctx_->tables.snapshot().clients.size(), 1u);
  EXPECT_EQ(ctx_->tables.snapshot().clients[0].name, "ws01");
  ASSERT_EQ(ctx_->tables.snapshot().groups.size(), 1u);
  EXPECT_EQ(ctx_->tables.snapshot().groups[0].name, "Workstations");
  const auto lines = ui_.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "refresh-clients"), lines.end()) << ::testing::PrintToString(lines);
}

// A refusal, a save failure and silence must all end in the same text. The result 0 of the "no
// answer" case is never sent; there the 500 ms wait ends the run.
TEST_F(EmailNetWizardTest, AFailedRunShowsTheFailure) {
  struct Case {
    const char* what;
    int32_t result;
    bool answers;
  } const cases[] = {{"refused", -1, true}, {"not saved", -2, true}, {"no answer", 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The first pass uses the wizard from SetUp. Later passes find the pointer null after the
    // delete below and build a new one, which needs its waits and tries set again.
    if (!wizard_) wizard_ = new CNetBuilderWiz(*env_);
    RequestWaits waits;
    waits.long_ms = 3000;
    waits.net_builder_ms = 500;
    wizard_->SetWaits(waits);
    wizard_->SetListTries(1, std::chrono::milliseconds(0));
    ServeList(kNetList);
    ASSERT_EQ(OpenFilters(), NetListFetch::kFetched);
    // Without a checked filter Next would stay off and no run would start.
    wizard_->Filters()->Model()->CheckAll(true);
    run_result_ = c.result;
    run_answers_ = c.answers;
    QSignalSpy finished(wizard_.data(), &CNetBuilderWiz::runFinished);
    wizard_->next();
    ASSERT_TRUE(finished.wait(15000));
    EXPECT_NE(finished.front().front().toInt(), 0);
    EXPECT_EQ(wizard_->Finish()->ResultText()->text().toStdString(),
              "The Wizard failed to complete the job. Click Finish to close the Wizard.");
    delete wizard_.data();
  }
}

// The two ways of getting no list differ: a busy server locks the page, while a silent one leaves
// it usable for adding filters by hand.
TEST_F(EmailNetWizardTest, ABusyServerLeavesOnlyCancelAndAMissingListAnEmptyPage) {
  server_->On(proto::kMsgGetNetList, [this](const std::vector<uint8_t>&) {
    (void)server_->SendToConsole(proto::kMsgGetNetList, std::vector<uint8_t>{'S', 'T', 'I', 'L', 'L', '_', 'A', 'C', 'T', 'I', 'V', 'E', 0});
    return 1;
  });
  // Emptied so that the single box counted below is the busy message.
  boxes_.shown.clear();
  ASSERT_EQ(OpenFilters(), NetListFetch::kBusy);
  CNetBuilderFilters* page = wizard_->Filters();
  EXPECT_TRUE(page->Busy());
  EXPECT_FALSE(NextEnabled());
  EXPECT_FALSE(wizard_->button(QWizard::BackButton)->isEnabled());
  EXPECT_FALSE(page->AddButton()->isEnabled());
  const std::string busy =
      "The server is still processing the last set of filters. Please close the wizard and try again later.";
  EXPECT_EQ(page->WaitText()->text().toStdString(), busy);
  ASSERT_EQ(boxes_.shown.size(), 1u);
  EXPECT_EQ(boxes_.shown[0].text.toStdString(), busy);
  page->OnAddFilter();
  EXPECT_EQ(page->Model()->rowCount(), 0);
  delete wizard_.data();

  // Three tries without an answer: the page goes on, empty, with Add only.
  server_->On(proto::kMsgGetNetList, [](const std::vector<uint8_t>&) { return 1; });
  wizard_ = new CNetBuilderWiz(*env_);
  RequestWaits waits;
  // A short wait lets all three tries run out well within the 15 seconds that OpenFilters allows.
  waits.long_ms = 200;
  wizard_->SetWaits(waits);
  wizard_->SetListTries(3, std::chrono::milliseconds(20));
  ASSERT_EQ(OpenFilters(), NetListFetch::kFailed);
  page = wizard_->Filters();
  EXPECT_EQ(page->Model()->rowCount(), 0);
  EXPECT_TRUE(page->EmptyText()->isVisible());
  EXPECT_TRUE(page->AddButton()->isEnabled());
  EXPECT_TRUE(wizard_->button(QWizard::BackButton)->isEnabled());
  EXPECT_FALSE(NextEnabled());
}

TEST_F(EmailNetWizardTest, ClosingDuringTheRunStopsItsWaitAndTouchesNothing) {
  ServeList(kNetList);
  ASSERT_EQ(OpenFilters(), NetListFetch::kFetched);
  wizard_->Filters()->Model()->CheckAll(true);
  // Changed after the list has arrived, so the long wait applies to the run and not to the fetch.
  RequestWaits waits;
  waits.net_builder_ms = 60000;  // only the close ends the wait
  wizard_->SetWaits(waits);
  run_answers_ = false;
  QSignalSpy finished(wizard_.data(), &CNetBuilderWiz::runFinished);
  wizard_->next();
  // Waits until the server has the request, so that the close falls in the middle of the wait for
  // its answer and not before it.
  QTRY_COMPARE_WITH_TIMEOUT(runs_.load(), 1, 10000);
  wizard_->reject();
  delete wizard_.data();
  // The worker's wait ended with the close: the console's workers end at once.
  EXPECT_TRUE(ctx_->workers().wait_for_all(std::chrono::milliseconds(5000)));
  ASSERT_TRUE(testing::WaitConsoleIdle(*ctx_));
  // The spy outlives the wizard, so a result reported after the close would still have been
  // counted here.
  EXPECT_TRUE(finished.isEmpty());
}

TEST_F(EmailNetWizardTest, TheListTakingTheFocusSelectsAFilterOrPassesItOnToAdd) {
  ServeList(kNetList);
  ASSERT_EQ(OpenFilters(), NetListFetch::kFetched);
  // Qt gives the keyboard focus only within the active window, so without this focusWidget() would
  // not follow the setFocus() calls below.
  wizard_->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(wizard_.data()));
  CNetBuilderFilters* page = wizard_->Filters();
  QTableView* list = page->List();
  const NetFilter filter{"dc=vr,dc=test", "ws*", "Workstations", true};
  struct Case {
    const char* what;
    int rows;
    int current;   // the row the list's focus is on (-1: none)
    int selected;  // the row selected before (-1: none)
    bool to_add;   // the focus goes on to Add
    int expected;  // the row selected after (-1: none)
  } const cases[] = {
      {"an empty list", 0, -1, -1, true, -1},
      {"no selection, no focused row: the first", 3, -1, -1, false, 0},
      {"no selection: the focused row", 3, 2, -1, false, 2},
      {"a selection stays", 3, 2, 1, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    page->Model()->SetFilters(std::vector<NetFilter>(static_cast<size_t>(c.rows), filter));
    list->clearSelection();
    // NoUpdate moves the current row without selecting it, which makes the case of a focused row
    // with no selection possible.
    if (c.current >= 0) {
      list->selectionModel()->setCurrentIndex(page->Model()->index(c.current, 0), QItemSelectionModel::NoUpdate);
    }
    // selectRow moves the current row along: in the last case it goes from 2 to 1, and both must
    // still be 1 afterwards.
    if (c.selected >= 0) list->selectRow(c.selected);
    // The focus is parked on Cancel first, because a widget that already has the focus gets no
    // focus event from setFocus().
    wizard_->button(QWizard::CancelButton)->setFocus(Qt::TabFocusReason);
    ASSERT_EQ(QApplication::focusWidget(), wizard_->button(QWizard::CancelButton));

    list->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(QApplication::focusWidget(), c.to_add ? static_cast<QWidget*>(page->AddButton()) : list);
    // The whole selection is compared, so a second selected row would fail as well as a wrong one.
    std::vector<int> selected;
    for (const QModelIndex& index : list->selectionModel()->selectedRows()) selected.push_back(index.row());
    EXPECT_EQ(selected, c.expected < 0 ? std::vector<int>{} : std::vector<int>{c.expected});
    if (c.expected >= 0) {
      EXPECT_EQ(list->currentIndex().row(), c.expected);
      EXPECT_TRUE(page->EditButton()->isEnabled());  // the keys and buttons act on it
    }
  }
}

TEST_F(EmailNetWizardTest, OneWizardAtATime) {
  ServeList(kNetList);
  // The wizards of this test are held here and not in wizard_, so they are apart from the one
  // SetUp made.
  QPointer<CNetBuilderWiz> current;
  ShowNetBuilderWizard(*env_, nullptr, current);
  ASSERT_TRUE(current);
  CNetBuilderWiz* first = current.data();
  EXPECT_TRUE(first->isVisible());
  ShowNetBuilderWizard(*env_, nullptr, current);
  EXPECT_EQ(current.data(), first);  // the open one is raised, no second one
  // Closed, it is gone; the next command opens a new one.
  first->reject();
  // The pointer turning null shows that a closed wizard is deleted, not just hidden. The deletion
  // may wait for the event loop, hence the polling.
  QTRY_VERIFY_WITH_TIMEOUT(current.isNull(), 5000);
  ShowNetBuilderWizard(*env_, nullptr, current);
  ASSERT_TRUE(current);
  // This wizard is still open and TearDown knows nothing of it, so the test deletes it before the
  // console stops.
  delete current.data();
}

}  // namespace
}  // namespace vr::console
