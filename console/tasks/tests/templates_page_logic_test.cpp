// The Task Templates page's list without a display: catalogue to rows (groups,
// indents, group paths) under QAbstractItemModelTester, the rename rules, the
// names 8911 and the copy get, and the answers of 8921 and 8919.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <QAbstractItemModelTester>

#include "common/ini/ini_tree.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/task_tree/template_index.h"
#include "console/tasks/template_list.h"

namespace {

using namespace vr::console;

// Takes the same path as the page's data: text to settings tree, tree to template index, index to
// flat rows. EXPECT is used because ASSERT cannot stand in a function that returns a value; if the
// text does not load, the function goes on with an empty index.
std::vector<TemplateRow> RowsOf(const std::string& text) {
  auto catalogue = vr::IniTreeDb::FromText("taskstemplates.dat", text);
  EXPECT_NE(catalogue, nullptr);
  TemplateIndexNode root;
  if (catalogue) LoadTemplateIndex(root, *catalogue, std::string());
  return TemplateRows(root);
}

// "[Templates] Files" and one section per (file, name, group).
std::string Catalogue(const std::vector<std::vector<std::string>>& entries) {
  // The file names are used as given, with their folder, and sections are numbered from 0 to match
  // the count in Files.
  std::string text = "[Templates]\nFiles\t= " + std::to_string(entries.size()) + "\n";
  for (size_t i = 0; i < entries.size(); ++i) {
    text += "[Template" + std::to_string(i) + "]\nFileName\t= " + entries[i][0] + "\nScriptName\t= " + entries[i][1] +
            "\n";
    if (entries[i].size() > 2) text += "GroupName\t= " + entries[i][2] + "\n";
  }
  return text;
}

// The entries are deliberately out of row order, with the deepest one first, and two templates
// share the name Scan. The order of the rows and the search by file are thus really tested.
const std::string kThreeLevels = Catalogue({{"/srv/Task Templates/Scan.tsi", "Scan", "Security\\Daily"},
                                            {"/srv/Task Templates/Update.tsi", "Update"},
                                            {"/srv/Task Templates/Audit.tsi", "Audit", "Security"},
                                            {"/srv/Task Templates/Scan2.tsi", "Scan", "Security"},
                                            {"/srv/Task Templates/Inventory.tsi", "Inventory", "Tools"}});

TEST(SchedTemplatesPagesTemplatesList, IndexToRowsDepthFirst) {
  TemplateListModel model;
  // Attached while the model is still empty, so it watches SetRows() and Clear() too. In Fatal
  // mode a broken model rule ends the program at once.
  QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);
  model.SetRows(RowsOf(kThreeLevels));
  struct Expected {
    const char* name;
    bool is_template;
    const char* group;
    int indent;
  };
  // The indent grows by 3 per level: Security 0, its members 3, the contents of Daily 6. The group
  // of a group row is the path of its parent, so Daily has "Security" and not "Security\\Daily".
  const Expected expected[] = {{"Update", true, "", 0},
                               {"Security", false, "", 0},
                               {"Audit", true, "Security", 3},
                               {"Scan", true, "Security", 3},
                               {"Daily", false, "Security", 3},
                               {"Scan", true, "Security\\Daily", 6},
                               {"Tools", false, "", 0},
                               {"Inventory", true, "Tools", 3}};
  // An assertion, because the loop below indexes expected[] by the model's row and would run past
  // its end if there were more rows.
  ASSERT_EQ(model.RowCount(), static_cast<int>(std::size(expected)));
  for (int r = 0; r < model.RowCount(); ++r) {
    SCOPED_TRACE(r);
    const QModelIndex at = model.index(r, 0);
    EXPECT_EQ(at.data().toString().toStdString(), expected[r].name);
    EXPECT_EQ(model.Row(r).is_template(), expected[r].is_template);
    EXPECT_EQ(model.Row(r).group, expected[r].group);
    EXPECT_EQ(at.data(TemplateListModel::kIndentRole).toInt(), expected[r].indent);
    EXPECT_EQ(at.data(TemplateListModel::kGroupRole).toBool(), !expected[r].is_template);
    // Only template rows are edited.
    EXPECT_EQ((model.flags(at) & Qt::ItemIsEditable) != 0, expected[r].is_template);
  }
  EXPECT_EQ(model.TemplateCount(), 5);
  // Both rows are labelled Scan, so the file alone leads to row 5 in Daily or row 3 in Security.
  // An empty file name finds nothing, not a group row.
  EXPECT_EQ(model.FindFile("/srv/Task Templates/Scan.tsi"), 5);
  EXPECT_EQ(model.FindFile("/srv/Task Templates/Scan2.tsi"), 3);
  EXPECT_EQ(model.FindFile(""), -1);
  EXPECT_EQ(model.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), "Tasks Templates");

  EXPECT_TRUE(model.SetLabel(0, "Update all"));
  EXPECT_EQ(model.index(0, 0).data().toString().toStdString(), "Update all");
  // Row 1 is the group Security and row 99 does not exist; both are refused with false.
  EXPECT_FALSE(model.SetLabel(1, "a group keeps its name"));
  EXPECT_FALSE(model.SetLabel(99, "x"));
  model.Clear();
  EXPECT_EQ(model.rowCount(), 0);
}

TEST(SchedTemplatesPagesTemplatesList, RenameRules) {
  const std::vector<TemplateRow> rows = RowsOf(kThreeLevels);
  const std::string long_name(131, 'n');
  const std::string limit_name(130, 'n');
  // 130 characters of two bytes each fit; one more does not.
  std::string accented;
  // Each pass adds one character of two UTF-8 bytes, 260 bytes in all. The name is still accepted,
  // which shows that the limit of 130 counts characters and not bytes.
  for (int i = 0; i < 130; ++i) accented += "\xC3\xA9";
  // Rows 0, 2, 3 and 5 are Update, Audit, Scan in Security and Scan in Daily. A result of 0
  // accepts the name, no value means there is nothing to do, and another number is the refusal.
  // Names clash within one group, subgroup rows included, but a row does not clash with itself.
  const struct {
    const char* what;
    int row;
    std::string text;
    std::optional<uint32_t> result;
    std::string trimmed;
  } cases[] = {
      {"a new name", 2, "Audit weekly", 0u, "Audit weekly"},
      {"blanks trimmed", 2, "  Audit weekly \t", 0u, "Audit weekly"},
      {"only blanks: nothing to do", 2, "   ", std::nullopt, ""},
      {"the name of another template of its group", 2, "Scan", 64007u, "Scan"},
      {"the name of its group's subgroup row", 2, "Daily", 64007u, "Daily"},
      {"the name of a template of another group", 0, "Scan", 0u, "Scan"},
      {"the same name as a template in a subgroup", 5, "Audit", 0u, "Audit"},
      {"its own name", 3, "Scan", 0u, "Scan"},
      {"131 characters", 2, long_name, 935u, long_name},
      {"130 characters", 2, limit_name, 0u, limit_name},
      {"130 two-byte characters", 2, accented, 0u, accented},
      {"131 two-byte characters", 2, accented + "\xC3\xA9", 935u, accented + "\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string trimmed;
    EXPECT_EQ(CheckTemplateRename(rows, c.row, c.text, &trimmed), c.result);
    // The trimmed text is set for refused names as well, and is empty when the input was only
    // blanks.
    EXPECT_EQ(trimmed, c.trimmed);
  }
}

TEST(SchedTemplatesPagesTemplatesList, FileNamesOfDeleteAndCopy) {
  // The number goes before the last dot of the file name: Scan.v2.tsi becomes Scan.v2_3.tsi. A dot
  // in a folder does not count, so /srv/v1.0/Scan gets _3 at its end, and an existing _1 is kept.
  // Both kinds of slash end the folder part.
  const struct {
    std::string file;
    std::string base;
    std::string copy3;
  } cases[] = {
      {"/srv/Task Templates/Scan.tsi", "Scan.tsi", "/srv/Task Templates/Scan_3.tsi"},
      {"C:\\Server\\Task Templates\\Scan.tsi", "Scan.tsi", "C:\\Server\\Task Templates\\Scan_3.tsi"},
      {"Scan.v2.tsi", "Scan.v2.tsi", "Scan.v2_3.tsi"},
      {"/srv/v1.0/Scan", "Scan", "/srv/v1.0/Scan_3"},
      {"/srv/Task Templates/Scan_1.tsi", "Scan_1.tsi", "/srv/Task Templates/Scan_1_3.tsi"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(TemplateBaseName(c.file), c.base);
    EXPECT_EQ(TemplateCopyFileName(c.file, 3), c.copy3);
  }
}

TEST(SchedTemplatesPagesTemplatesList, DuplicateAnswers) {
  // 8921: the copy's number, or why not.
  const struct {
    int32_t status;
    int number;
    uint32_t refusal;
  } next[] = {{3, 3, 0}, {1, 1, 0}, {9, 9, 0}, {0, 0, 64001}, {-1, 0, 64002}, {10, 0, 64002}, {-3, 0, 64002}};
  for (const auto& c : next) {
    SCOPED_TRACE(c.status);
    // The tested answers 1, 3 and 9 are taken as copy numbers. 0 means that the maximum is
    // reached, and 10 and the negative answers give the general refusal with number 0.
    const CopyNumber n = TemplateCopyNumber(c.status);
    EXPECT_EQ(n.number, c.number);
    EXPECT_EQ(n.refusal, c.refusal);
  }
  // 8919: the copy made, or the text that says why not.
  const std::pair<int32_t, uint32_t> copy[] = {{1, 0},      {9, 0},      {0, 64001},  {-1, 64002}, {10, 64000},
                                               {11, 64003}, {12, 64004}, {13, 64002}, {-4, 64002}};
  // The same status can mean different things in the two answers: 10 is the general refusal 64002
  // for 8921, but has its own text, 64000, here. The unlisted 13 falls back to 64002.
  for (const auto& [status, refusal] : copy) {
    SCOPED_TRACE(status);
    EXPECT_EQ(TemplateCopyRefusal(status), refusal);
  }
  // Ties the number to its text, so a renumbered string table would be noticed.
  EXPECT_NE(LoadResCString(64001).find("maximum of 10 copies"), std::string::npos);
}

TEST(SchedTemplatesPagesTemplatesList, ProposedCopyName) {
  // Stays empty when a name is proposed, and receives the message when the result is without a
  // value.
  std::string refusal;
  EXPECT_EQ(ProposedCopyName("Scan", 3, &refusal), std::optional<std::string>("Scan (Copy 3)"));
  EXPECT_TRUE(refusal.empty());
  // "Scan (Copy 3)" adds nine characters: 121 + 9 fit, 122 + 9 do not.
  EXPECT_TRUE(ProposedCopyName(std::string(121, 'a'), 3, &refusal).has_value());
  EXPECT_FALSE(ProposedCopyName(std::string(122, 'a'), 3, &refusal).has_value());
  // The message quotes the very words that would be added, with the copy's number in them, so it
  // changes with the number passed in.
  EXPECT_EQ(refusal,
            "Cannot duplicate the selected task. Name excedees 130 characters after adding \" (Copy 3)\".\n"
            "Please rename the task with fewer characters, and then duplicate it.");
}

}  // namespace
