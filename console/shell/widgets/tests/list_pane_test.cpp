// The order of the plain lists and the rows of the styled list panes, without
// a display.
#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include "console/shell/widgets/ListPaneModel.h"
#include "console/shell/widgets/list_sort.h"

namespace vr::console {
namespace {

// Runs both classifiers on every text, so a text taken for the wrong kind fails as well as one
// that is missed. A date here needs exactly ten characters, with slashes after the second and
// fifth.
TEST(AlertsPageListSortTest, KindsOfText) {
  struct Case {
    const char* text;
    bool digits;
    bool date;
  };
  const Case cases[] = {
      {"", true, false},             // the empty text counts as digits
      {"0", true, false},
      {"0000000000000000000000012", true, false},
      {"12a", false, false},
      {"-1", false, false},          // a sign is no digit
      {"01/15/2007", false, true},
      {"1/15/2007", false, false},   // nine characters
      {"01-15-2007", false, false},  // wrong separators
      {"01/15/207a", false, false},
      {"01/15/20071", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsAllDigits(c.text), c.digits) << '"' << c.text << '"';
    EXPECT_EQ(IsDateText(c.text), c.date) << '"' << c.text << '"';
  }
}

TEST(AlertsPageListSortTest, PairsCompareAsTheirKind) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  const Case cases[] = {
      {"10", "9", 1},                                                  // by value, not as text
      {"9", "10", -1},
      {"007", "7", 0},                                                 // leading zeros do not count
      {"1234567890123456789012345", "1234567890123456789012344", 1},  // 25 digits, no overflow
      {"99999999999999999999", "100000000000000000000", -1},
      {"", "0", 0},                                                    // empty is the number 0
      {"", "1", -1},
      {"01/15/2007", "02/10/2007", -1},                                // month first
      {"12/31/2006", "01/01/2007", -1},                                // year before month
      {"02/10/2007", "02/09/2007", 1},                                 // then the day
      {"02/10/2007", "02/10/2007", 0},
      {"abc", "abd", -1},
      {"10.0.0.2", "10.0.0.10", 1},                                    // addresses sort as text
      {"5", "01/01/2000", -1},                                         // numbers before dates
      {"01/01/2000", "Critical", -1},                                  // dates before other texts
      {"", "a", -1},
      {"x", "12", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CompareListTexts(c.a, c.b), c.expected) << '"' << c.a << "\" vs \"" << c.b << '"';
    // Swapping the arguments must flip the sign; a sort that uses this comparison depends on that.
    EXPECT_EQ(CompareListTexts(c.b, c.a), -c.expected) << '"' << c.b << "\" vs \"" << c.a << '"';
  }
  EXPECT_EQ(CompareDateTexts("01/15/2007", "02/10/2007"), -1);
  EXPECT_EQ(CompareAsNumbers("10", "9"), 1);
}

TEST(AlertsPageListSortTest, MixedColumnsSortToOneOrder) {
  // A strict weak order: every shuffle of a mixed column sorts to the same rows.
  const std::vector<std::string> expected = {"",           "2",          "10",  "0000000000000000000000100",
                                             "01/15/2007", "02/10/2007", "02/10/2008", "Critical",
                                             "Information", "Warning"};
  // No two of these rows compare equal, so just one sorted order exists. Adding "0" beside the
  // empty text would make a tie, which std::sort may leave either way round.
  std::vector<std::string> rows = expected;
  // The fixed seed makes a failing round repeatable with the same standard library.
  std::mt19937 random(7);
  for (int round = 0; round < 20; ++round) {
    std::shuffle(rows.begin(), rows.end(), random);
    // The comparison must be strictly below 0. With <= a row would come before its equal, which
    // std::sort does not allow.
    std::sort(rows.begin(), rows.end(), [](const std::string& a, const std::string& b) {
      return CompareListTexts(a, b) < 0;
    });
    ASSERT_EQ(rows, expected) << "round " << round;
  }
}

class AlertsPageListPaneModelTest : public ::testing::Test {
 protected:
  // Columns are set first because a model without columns refuses rows with -1. A failed ASSERT
  // here keeps the test body from running.
  void SetUp() override {
    model_.SetColumns({{"Name", 100}, {"Value", 80}});
    ASSERT_EQ(model_.InsertRow(ListPaneModel::kAppend, "first"), 0);
    ASSERT_EQ(model_.InsertRow(ListPaneModel::kAppend, "second"), 1);
  }
  ListPaneModel model_;
};

TEST_F(AlertsPageListPaneModelTest, BadCellsAndRowsWithoutStylesAreRefused) {
  // The tester follows the model's signals through the changes below and aborts the program on an
  // inconsistency. As a local it is destroyed before the fixture's model_.
  QAbstractItemModelTester tester(&model_, QAbstractItemModelTester::FailureReportingMode::Fatal);
  const ListPaneCellStyle fresh;
  struct Case {
    const char* what;
    int row, column;
    int expected;
  };
  const Case cases[] = {
      {"column past the last", 0, 2, -1},
      {"column 3 of two", 1, 3, -1},
      {"negative column", 0, -1, -1},
      {"row past the last", 2, 0, -1},
      {"negative row", -1, 0, -1},
      {"a cell that is there", 1, 1, 0},
  };
  // Both setters must refuse the same cells, so each bad row or column is tried on both.
  for (const Case& c : cases) {
    EXPECT_EQ(model_.SetCellBold(c.row, c.column, true), c.expected) << c.what;
    EXPECT_EQ(model_.SetCellTextColor(c.row, c.column, kColourRed), c.expected) << c.what;
  }
  // Only the valid cell changed.
  for (int row = 0; row < 2; ++row) {
    for (int column = 0; column < 2; ++column) {
      ListPaneCellStyle want = fresh;
      if (row == 1 && column == 1) {
        want.bold = 1;
        want.text_colour = kColourRed;
      }
      // CellStyle returns an optional, and an empty one never equals a style, so this also proves
      // that every cell still has one.
      EXPECT_EQ(model_.CellStyle(row, column), want) << row << "," << column;
    }
  }
  // The roles that a view reads must report the same style as CellStyle.
  EXPECT_EQ(model_.index(1, 1).data(ListPaneModel::kBoldRole).toBool(), true);
  EXPECT_EQ(model_.index(1, 1).data(ListPaneModel::kTextColourRole).toUInt(), kColourRed);

  // Without styles the rows stay, draw plain and refuse style changes.
  EXPECT_EQ(model_.FreeRowStyles(), 0);
  EXPECT_EQ(model_.RowCount(), 2);
  EXPECT_EQ(model_.SetCellBold(1, 1, true), -1);
  EXPECT_EQ(model_.SetCellTextColor(0, 0, kColourRed), -1);
  // CellStyle now returns nothing, while the roles fall back to not bold and the window text
  // colour, so a reader of the roles needs no special case.
  EXPECT_FALSE(model_.CellStyle(1, 1).has_value());
  EXPECT_FALSE(model_.index(1, 1).data(ListPaneModel::kBoldRole).toBool());
  EXPECT_EQ(model_.index(1, 1).data(ListPaneModel::kTextColourRole).toUInt(), kColourWindowText);
  // Texts need no styles.
  EXPECT_EQ(model_.SetCellText(1, 1, "v"), 0);
  EXPECT_EQ(model_.CellText(1, 1), "v");
  // The column check still holds without styles: column 2 of two is refused.
  EXPECT_EQ(model_.SetCellText(1, 2, "v"), -1);
}

TEST_F(AlertsPageListPaneModelTest, InsertPlacesRowsAndSingleColumnEmptiesThePane) {
  QAbstractItemModelTester tester(&model_, QAbstractItemModelTester::FailureReportingMode::Fatal);
  // Inserting at 0 moves "first" and "second" down, making three rows. Position 3 then equals the
  // row count and appends a fourth, while 5 would leave a gap after row 3 and is refused.
  EXPECT_EQ(model_.InsertRow(0, "top"), 0);
  EXPECT_EQ(model_.InsertRow(3, "end"), 3);  // the row count appends too
  EXPECT_EQ(model_.InsertRow(5, "gap"), -1);
  // kAppend is a value of its own, so a plain -1 is refused and does not append.
  EXPECT_EQ(model_.InsertRow(-1, "bad"), -1);
  QStringList texts;
  for (int r = 0; r < model_.RowCount(); ++r) texts << model_.CellText(r, 0);
  EXPECT_EQ(texts, (QStringList{"top", "first", "second", "end"}));
  // A new row starts with default styles in every column, not just in the one that got the text.
  EXPECT_EQ(model_.CellStyle(0, 1), ListPaneCellStyle{});

  // The spy is created after the inserts, so it counts only what SetSingleColumn emits: one reset
  // for the new column and the dropped rows together.
  QSignalSpy reset(&model_, &QAbstractItemModel::modelReset);
  EXPECT_EQ(model_.SetSingleColumn(800, "Alert Message"), 1);
  EXPECT_EQ(reset.count(), 1);
  EXPECT_EQ(model_.RowCount(), 0);
  EXPECT_EQ(model_.columnCount(), 1);
  EXPECT_EQ(model_.headerData(0, Qt::Horizontal).toString(), "Alert Message");
  EXPECT_EQ(model_.Columns()[0].width, 800);

  ListPaneModel empty;
  EXPECT_EQ(empty.InsertRow(ListPaneModel::kAppend, "no columns"), -1);
}

}  // namespace
}  // namespace vr::console
