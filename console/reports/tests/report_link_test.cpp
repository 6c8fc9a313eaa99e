// The dispatcher's side of the report job (ReportsLink), the step list model
// and the wizard's client groups, without a display.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QCoreApplication>
#include <functional>
#include <string>
#include <vector>

#include "common/base/bytes.h"
#include "common/proto/messages.h"
#include "console/reports/report_client_tree.h"
#include "console/reports/report_step_model.h"
#include "console/shell/core/reports_link.h"
#include "console/shell/core/testing/records.h"

namespace vr::console {
namespace {

// Keeps each delivered step with its payload in order of arrival, so that delivery can be compared
// with what was sent.
struct RecordingTarget : ReportStepTarget {
  void OnReportStep(uint32_t id, std::vector<uint8_t> data) override { steps.push_back({id, data}); }
  std::vector<std::pair<uint32_t, std::vector<uint8_t>>> steps;
};

std::vector<uint8_t> Word(uint32_t v) {
  ByteWriter w;
  w.u32(v);
  return w.take();
}

// The hand-overs are collected instead of run, so the test decides when the GUI side gets its turn
// and can look at the queue's effects before and after.
TEST(RepJobLink, StepsAreAnsweredAtOnceAndRunInOrderOnTheGuiSide) {
  std::vector<std::function<void()>> posted;
  ReportsLink link([&posted](std::function<void()> fn) { posted.push_back(std::move(fn)); });
  EXPECT_EQ(link.Progress(proto::kMsgReportFilesListed, Word(1)), 2) << "no dialog: the maker stops";
  EXPECT_TRUE(posted.empty());
  RecordingTarget job;
  link.AttachDialog(&job);
  EXPECT_TRUE(link.DialogOpen());
  EXPECT_EQ(link.Progress(proto::kMsgReportFilesListed, Word(3)), 1);
  // Parse progress replaces the one queued just before it.
  for (uint32_t i = 0; i < 1000; ++i) EXPECT_EQ(link.Progress(proto::kMsgReportParseProgress, Word(i)), 1);
  // A different step follows the progress messages, so the single progress that is left must also
  // keep its place before this one.
  EXPECT_EQ(link.Progress(proto::kMsgReportParsed, {}), 1);
  // Beyond the bound steps are dropped, still answered 1.
  for (size_t i = 0; i < 2 * ReportsLink::kMaxQueuedSteps; ++i) (void)link.Progress(proto::kMsgReportSaved, {});
  ASSERT_EQ(posted.size(), 1u) << "one hand-over for the whole batch";
  posted[0]();
  // The 1000 progress messages take up one slot. With the file list and the end of parsing that
  // makes three, and the "saved" steps fill the rest up to the bound.
  ASSERT_EQ(job.steps.size(), ReportsLink::kMaxQueuedSteps);
  EXPECT_EQ(job.steps[0].first, proto::kMsgReportFilesListed);
  EXPECT_EQ(job.steps[1].first, proto::kMsgReportParseProgress);
  // The newest progress wins, so the last value sent, 999, is the one delivered.
  EXPECT_EQ(job.steps[1].second, Word(999));
  EXPECT_EQ(job.steps[2].first, proto::kMsgReportParsed);
  // A detached job gets none of what was queued for it.
  EXPECT_EQ(link.Progress(proto::kMsgReportSaved, {}), 1);
  // The hand-over is already posted at this point and still runs afterwards. It must not touch the
  // target, which its owner may destroy once it is detached.
  link.DetachDialog(&job);
  // The first batch has run, so the next step posted a new hand-over.
  ASSERT_EQ(posted.size(), 2u);
  posted[1]();
  EXPECT_EQ(job.steps.size(), ReportsLink::kMaxQueuedSteps);
  EXPECT_EQ(link.Progress(proto::kMsgReportSaved, {}), 2);
}

TEST(RepJobLink, FolderNoticesReachTheAttachedTarget) {
  // This link runs its hand-overs at once, so each notice is visible right after the call.
  ReportsLink link([](std::function<void()> fn) { fn(); });
  struct Folders : ReportFolderTarget {
    void OnFolderListReady(const std::string& remote) override { seen.push_back(remote); }
    void OnFoldersChanged() override { seen.push_back("changed"); }
    std::vector<std::string> seen;
  } folders, other;
  // A notice without a target is dropped, not kept: it does not appear once a target is attached.
  link.FolderListReady("lost");  // nobody attached
  link.AttachFolders(&folders);
  link.FolderListReady("Temp/reports.1.rfl.xtmp");
  link.FoldersChanged();
  // Comparing the pointer keeps one target's detach from cutting off another that is attached.
  link.DetachFolders(&other);  // not the attached one: nothing changes
  link.FoldersChanged();
  link.DetachFolders(&folders);
  link.FoldersChanged();
  // The two "changed" entries stem from the calls before and after the foreign detach; the one
  // after the real detach is missing.
  EXPECT_EQ(folders.seen, (std::vector<std::string>{"Temp/reports.1.rfl.xtmp", "changed", "changed"}));
}

TEST(RepJobLink, TheStepModelPassesTheModelTester) {
  // Qt keeps a reference to argc and uses argv for as long as the application object lives, so
  // both are locals declared before it.
  int argc = 1;
  char name[] = "test";
  char* argv[] = {name};
  QCoreApplication app(argc, argv);
  ReportStepModel model{QIcon(), QIcon()};
  // In Fatal mode, any broken rule of the item model ends the test at the moment it happens.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  ReportSteps steps;
  model.SetRows(steps.rows());
  EXPECT_EQ(model.rowCount(), 7);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal).toString(), "Action");
  EXPECT_EQ(model.headerData(1, Qt::Horizontal).toString(), "Result");
  int changed = 0;
  // Counting the rows of each range gives 2 whether the model reports both rows in one signal or
  // in two.
  QObject::connect(&model, &QAbstractItemModel::dataChanged,
                   [&changed](const QModelIndex& a, const QModelIndex& b) { changed += b.row() - a.row() + 1; });
  steps.OnServerMessage(proto::kMsgReportFilesListed, Word(12));
  // Setting all seven rows again must report just those that differ, so that the view does not
  // redraw the others.
  model.SetRows(steps.rows());
  EXPECT_EQ(changed, 2) << "rows 0 and 1 changed";
  EXPECT_EQ(model.index(1, 1).data().toString(), "12");
  EXPECT_EQ(model.index(0, 1).data().toString(), "OK");
}

TEST(RepJobClients, GroupsThenOthersWithoutDeletedOrUnnumberedClients) {
  const std::vector<proto::GroupRecord> groups = {testing::group(5, "Sales"), testing::group(9, "Lab"),
                                                  testing::group(5, "Twin")};
  // The defaults describe an ordinary offline client. A countdown above zero, as for "s1", makes
  // it show as online.
  auto client = [](const char* n, uint32_t id, uint32_t group, int32_t countdown = 0, uint32_t del = 0,
                   uint32_t gone = 0) {
    proto::MachineRecord m = testing::machine(id, n, 0, countdown, group);
    m.deleted = del;
    m.completely_deleted = gone;
    return m;
  };
  // "zero" has no number, and "del" and "gone" are marked as deleted, so the tree leaves them out.
  // "lost" names group 77, which does not exist, and it does not turn up under "Others" either;
  // that takes group 0, as with "o1".
  const std::vector<proto::MachineRecord> clients = {
      client("s1", 11, 5, 3), client("l1", 12, 9), client("o1", 13, 0), client("zero", 0, 5),
      client("del", 14, 5, 0, 1), client("gone", 15, 9, 0, 0, 1), client("s2", 16, 5), client("lost", 17, 77)};
  const auto tree = BuildReportClientGroups(groups, clients);
  // Three groups plus "Others" make four. The ASSERT guards the indexing below.
  ASSERT_EQ(tree.size(), 4u);
  auto names = [](const ReportClientGroup& g) {
    std::vector<std::string> out;
    for (const auto& c : g.clients) out.push_back(c.name);
    return out;
  };
  EXPECT_EQ(tree[0].name, "Sales");
  EXPECT_EQ(names(tree[0]), (std::vector<std::string>{"s1", "s2"}));
  EXPECT_EQ(tree[0].clients[0].image, kReportClientOnline);
  EXPECT_EQ(tree[0].clients[1].image, kReportClientOffline);
  EXPECT_EQ(names(tree[1]), (std::vector<std::string>{"l1"}));
  EXPECT_TRUE(tree[2].clients.empty()) << "a repeated group id gathers under its first group";
  EXPECT_EQ(tree[3].name, "Others");
  EXPECT_EQ(names(tree[3]), (std::vector<std::string>{"o1"}));
}

}  // namespace
}  // namespace vr::console
