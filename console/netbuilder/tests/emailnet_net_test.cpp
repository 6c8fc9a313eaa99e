// The Network Builder's rules without a display: the server's network list
// as the wizard reads it, netfilters.dat as it writes it, and the filter
// model's moves, drops and marks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QAbstractItemModelTester>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "console/netbuilder/net_filter_model.h"
#include "console/netbuilder/netbuilder_lists.h"

namespace vr::console {
namespace {

// Shows order and marks in one comparison: a filter "ws*" that is not applied reads "ws*-", an
// applied one "ws*+". Domains and groups are left out, so tests that care about them compare whole
// filters.
std::vector<std::string> filter_names(const std::vector<NetFilter>& filters) {
  std::vector<std::string> out;
  for (const NetFilter& f : filters) out.push_back(f.filter + (f.enabled ? "+" : "-"));
  return out;
}

// The marks differ between the rows, so a mark that is lost or lands on another filter shows up
// when the rows are compared.
std::vector<NetFilter> three_rows() {
  return {{"dc=vr,dc=test", "ws*", "Workstations", false},
          {"dc=vr,dc=test", "srv*", "Servers", false},
          {"dc=branch,dc=test", "br0?", "Branch", true}};
}

TEST(EmailNetNetListTest, NamesAreSortedWithoutCaseAndFiltersEndAtTheFirstIncompleteSet) {
  // The text holds two breaks on purpose. Domain 0002 is missing, so 0003 must not be read, and
  // Filter0001 has no group, so the complete Filter0002 after it must not be read either. The
  // sections also stand in another order than the one they are read in.
  const NetBuilderLists lists = ParseNetListText(
      "[Domains]\n0000 = dc=vr,dc=test\n0001 = DC=branch,dc=test\n0003 = dc=after,dc=gap\n"
      "[NetFilters]\nFilter0000Domain = dc=vr,dc=test\nFilter0000String = ws*\nFilter0000Group = Workstations\n"
      "Filter0000Enabled = 0\nFilter0001Domain = dc=vr,dc=test\nFilter0001String = srv*\nFilter0001Enabled = 1\n"
      "Filter0002Domain = x\nFilter0002String = y\nFilter0002Group = z\nFilter0002Enabled = 1\n"
      "[Groups]\n0000 = beta\n0001 = Alpha\n0002 = gamma\n0003 = alpha\n");
  EXPECT_EQ(lists.domains, (std::vector<std::string>{"DC=branch,dc=test", "dc=vr,dc=test"}));
  // Names equal without case keep their order.
  EXPECT_EQ(lists.groups, (std::vector<std::string>{"Alpha", "alpha", "beta", "gamma"}));
  ASSERT_EQ(lists.filters.size(), 1u);  // Filter0001 lacks its group: the list ends there
  EXPECT_EQ(lists.filters[0], (NetFilter{"dc=vr,dc=test", "ws*", "Workstations", false}));

  EXPECT_EQ(ParseNetListText(""), NetBuilderLists{});
  ::vr::testing::TempDir dir("emailnet_net");
  // Starts as a copy of a filled list, so that a failed load which cleared or replaced it would be
  // noticed.
  NetBuilderLists untouched = lists;
  EXPECT_FALSE(LoadNetListFile(dir.path() + "/missing.dat", &untouched));
  EXPECT_EQ(untouched, lists);
}

TEST(EmailNetNetFiltersTest, FiltersAreWrittenFromTheLastRowToTheFirst) {
  ::vr::testing::TempDir dir("emailnet_net");
  const std::string path = dir.path() + "/netfilters.dat";
  // The empty domain in the middle must take no number: the expected text goes straight from 0000
  // to 0001. The three options are no_join, empty_group and restore_deleted, in that order.
  ASSERT_EQ(SaveNetFiltersFile(path, {"dc=branch,dc=test", "", "dc=vr,dc=test"}, {true, false, true}, three_rows()),
            1);
  // Compares the whole file byte for byte, including the tab before each equals sign and the
  // absence of a blank line before the first section.
  EXPECT_EQ(read_text_file(path).value_or(""),
            "[Domains]\n0000\t= dc=branch,dc=test\n0001\t= dc=vr,dc=test\n"
            "\n[Options]\nNoJoin\t= 1\nEmptyGroup\t= 0\nRestoreDel\t= 1\n"
            "\n[NetFilters]\n"
            "Filter0002Domain\t= dc=branch,dc=test\nFilter0002String\t= br0?\nFilter0002Group\t= Branch\n"
            "Filter0002Enabled\t= 1\n"
            "Filter0001Domain\t= dc=vr,dc=test\nFilter0001String\t= srv*\nFilter0001Group\t= Servers\n"
            "Filter0001Enabled\t= 0\n"
            "Filter0000Domain\t= dc=vr,dc=test\nFilter0000String\t= ws*\nFilter0000Group\t= Workstations\n"
            "Filter0000Enabled\t= 0\n");
  // The server reads the filters back by their numbers, in the list's order.
  EXPECT_EQ(ParseNetListText(*read_text_file(path)).filters, three_rows());

  // No filters: Domains and Options only; no domains either: Options alone.
  EXPECT_EQ(NetFiltersText({"dc=vr,dc=test"}, {}, {}),
            "[Domains]\n0000\t= dc=vr,dc=test\n\n[Options]\nNoJoin\t= 0\nEmptyGroup\t= 0\nRestoreDel\t= 0\n");
  // [Options] is written even when everything else is empty, and then it is the section that loses
  // its leading line break.
  EXPECT_EQ(NetFiltersText({}, {}, {}), "[Options]\nNoJoin\t= 0\nEmptyGroup\t= 0\nRestoreDel\t= 0\n");
  // A text is cut to 1024 bytes, never inside a character.
  const std::string long_group = std::string(1023, 'g') + "\xC3\xA9";
  // 1023 letters and a two-byte character make 1025 bytes. A plain cut at 1024 would leave half of
  // that character, so the whole of it has to go.
  const auto text = NetFiltersText({}, {}, {{"d", "f", long_group, true}});
  // The line break right after the letters proves that nothing of the character was kept.
  EXPECT_NE(text.find("Filter0000Group\t= " + std::string(1023, 'g') + "\n"), std::string::npos);
  // Saving does not create folders; RunNetBuilderFilters makes the temp folder before it saves.
  EXPECT_EQ(SaveNetFiltersFile(dir.path() + "/no/such/folder/netfilters.dat", {}, {}, {}), -1);
}

TEST(EmailNetFilterModelTest, MovesCarryTheMarkWithTheFilter) {
  NetFilterModel model;
  // Watches the model's signals and indexes through every change below and aborts the test on a
  // breach of Qt's model rules. Declared after the model, it is destroyed before it.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.SetFilters(three_rows());
  // Move Up on row 1: the texts change places and each mark goes with its filter.
  model.SetFilters({{"d", "a", "A", true}, {"d", "b", "B", false}, {"d", "c", "C", true}});
  // From a+, b-, c+ row 1 goes up and gives b-, a+, c+; the value returned is the row where the
  // filter now stands.
  EXPECT_EQ(model.MoveUp(1), 0);
  EXPECT_EQ(filter_names(model.Filters()), (std::vector<std::string>{"b-", "a+", "c+"}));
  EXPECT_EQ(model.data(model.index(0, 0), Qt::CheckStateRole).toInt(), Qt::Unchecked);
  // The first row cannot go up nor the last one down; both calls leave the order alone, as the
  // comparison after the next move shows.
  EXPECT_EQ(model.MoveUp(0), -1);
  EXPECT_EQ(model.MoveDown(2), -1);
  EXPECT_EQ(model.MoveDown(0), 1);
  EXPECT_EQ(filter_names(model.Filters()), (std::vector<std::string>{"a+", "b-", "c+"}));

  // `lands` is the row expected back, counted in the order after the move. Dragging row 0 above
  // row 2 therefore lands on 1: once row 0 is taken out, the target itself stands at 1 and the
  // dragged row goes in before it. Dragging row 1 above row 2 changes nothing and gives -1.
  struct Drop {
    const char* what;
    int from, target;
    DropZoneKind zone;
    int lands;
    std::vector<std::string> order;
  } const drops[] = {
      {"above the first", 2, 0, DropZoneKind::kAbove, 0, {"c+", "a+", "b-"}},
      {"below the last", 0, 2, DropZoneKind::kBelow, 2, {"b-", "c+", "a+"}},
      {"below the next one", 0, 1, DropZoneKind::kBelow, 1, {"b-", "a+", "c+"}},
      {"above the one below", 0, 2, DropZoneKind::kAbove, 1, {"b-", "a+", "c+"}},
      {"onto its own place", 1, 2, DropZoneKind::kAbove, -1, {"a+", "b-", "c+"}},
      {"the middle of a row", 0, 2, DropZoneKind::kMiddle, -1, {"a+", "b-", "c+"}},
      {"outside the rows", 0, 2, DropZoneKind::kNone, -1, {"a+", "b-", "c+"}},
      {"a row out of range", 0, 3, DropZoneKind::kAbove, -1, {"a+", "b-", "c+"}},
  };
  for (const Drop& d : drops) {
    SCOPED_TRACE(d.what);
    // Each case starts from the same a+, b-, c+, so no case depends on the one before.
    model.SetFilters({{"d", "a", "A", true}, {"d", "b", "B", false}, {"d", "c", "C", true}});
    EXPECT_EQ(model.MoveByDrop(d.from, d.target, d.zone), d.lands);
    EXPECT_EQ(filter_names(model.Filters()), d.order);
    EXPECT_EQ(model.rowCount(), 3);
  }
}

TEST(EmailNetFilterModelTest, MarksEditsAndRemovals) {
  NetFilterModel model;
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // A model without rows has no checked filter.
  EXPECT_FALSE(model.AnyChecked());
  model.SetFilters(three_rows());
  EXPECT_TRUE(model.AnyChecked());
  model.CheckAll(false);
  EXPECT_FALSE(model.AnyChecked());
  model.InvertChecks();
  EXPECT_EQ(filter_names(model.Filters()), (std::vector<std::string>{"ws*+", "srv*+", "br0?+"}));
  // Unchecks only the middle row, so the next inversion has to turn marks both ways: +, -, +
  // becomes -, +, -.
  EXPECT_TRUE(model.setData(model.index(1, 0), Qt::Unchecked, Qt::CheckStateRole));
  EXPECT_FALSE(model.setData(model.index(1, 1), Qt::Unchecked, Qt::CheckStateRole));  // only column 0 has marks
  model.InvertChecks();
  EXPECT_EQ(filter_names(model.Filters()), (std::vector<std::string>{"ws*-", "srv*+", "br0?-"}));
  // The texts passed in say not enabled, yet the row is checked and has to stay so.
  EXPECT_TRUE(model.SetTexts(1, {"d2", "db*", "Databases", false}));
  EXPECT_EQ(model.Filters()[1], (NetFilter{"d2", "db*", "Databases", true}));  // the mark stays
  // The fourth filter gets row 3, the index of the new last row.
  EXPECT_EQ(model.AddFilter({"d", "x*", "X", true}), 3);
  // Row 3 counts once although it is given twice, and 9 does not exist, so two rows go. What
  // remains are the former rows 1 and 2, which also shows that removing one row does not shift the
  // others' numbers.
  EXPECT_EQ(model.RemoveRows({3, 0, 3, 9}), 2);
  EXPECT_EQ(filter_names(model.Filters()), (std::vector<std::string>{"db*+", "br0?-"}));
  EXPECT_EQ(model.headerData(2, Qt::Horizontal, Qt::DisplayRole).toString(), "Group Name");
}

TEST(EmailNetFilterModelTest, DropZonesAreNinePixelsAtEachEdgeOfTheRow) {
  // The values sit on both sides of every border. In a row from 100 to 121 the top nine pixels are
  // 100 to 108 and the bottom nine 113 to 121, which leaves 109 to 112 as the middle; 99 and 122
  // are just outside.
  struct Case {
    int y;
    DropZoneKind zone;
  } const cases[] = {
      {99, DropZoneKind::kNone},    {100, DropZoneKind::kAbove},  {108, DropZoneKind::kAbove},
      {109, DropZoneKind::kMiddle}, {112, DropZoneKind::kMiddle}, {113, DropZoneKind::kBelow},
      {121, DropZoneKind::kBelow},  {122, DropZoneKind::kNone},
  };
  // A row of 22 pixels: 100 to 121.
  for (const Case& c : cases) EXPECT_EQ(NetFilterModel::DropZone(c.y, 100, 121), c.zone) << c.y;
}

}  // namespace
}  // namespace vr::console
