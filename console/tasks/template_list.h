// The Task Templates page's list without widgets: the rows made from the
// template index, their model, and the rules of the page's rename and
// duplicate (names, the server's answers, the copy's file name).
//
// Rows come from the index depth first: a group row, then its contents, each
// level three indent steps deeper than its group. A template row holds its
// FileName (the template's path on the server); a group row none. Rows of one
// group share its path of group names ("A\B"), by which names are compared
// within a group.
//
// The model has one column ("Tasks Templates"); its rows are replaced whole by
// SetRows and a label changed by SetLabel. GUI thread once a view shows it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractListModel>
#include <QImage>

#include "console/shell/task_tree/template_index.h"

namespace vr::console {

struct TemplateRow {
  std::string name;       // the template's ScriptName, or the group's name
  std::string file_name;  // the template's FileName; empty for a group row
  std::string group;      // the group path the row sits in ("" at the top)
  int level = 0;          // how many groups deep
  QImage small_bitmap;    // 16 x 16; null when the catalogue named none
  bool is_template() const { return !file_name.empty(); }
};

// Indent steps per group level (a step is one small bitmap wide).
inline constexpr int kTemplateIndentSteps = 3;
// The longest template name, in characters.
inline constexpr int kTemplateNameLimit = 130;

[[nodiscard]] std::vector<TemplateRow> TemplateRows(const TemplateIndexNode& root);

class TemplateListModel : public QAbstractListModel {
  Q_OBJECT

 public:
  static constexpr int kIndentRole = Qt::UserRole + 1;  // int: indent steps
  static constexpr int kGroupRole = Qt::UserRole + 2;   // bool: a group row
  static constexpr int kFileRole = Qt::UserRole + 3;    // QString: the FileName

  explicit TemplateListModel(QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

  void SetRows(std::vector<TemplateRow> rows);
  void Clear() { SetRows({}); }
  [[nodiscard]] const std::vector<TemplateRow>& Rows() const { return m_rows; }
  [[nodiscard]] int RowCount() const { return static_cast<int>(m_rows.size()); }
  [[nodiscard]] const TemplateRow& Row(int row) const { return m_rows.at(static_cast<size_t>(row)); }
  // The row of the template with this FileName; -1 when none.
  [[nodiscard]] int FindFile(const std::string& file_name) const;
  // The template row's label; false for a bad row or a group row.
  bool SetLabel(int row, const std::string& text);
  [[nodiscard]] int TemplateCount() const;

 private:
  std::vector<TemplateRow> m_rows;
};

// ---- Names ----

// The number of characters of a UTF-8 text.
[[nodiscard]] int TemplateNameLength(const std::string& text);
// Whether another row than `row` reads `text` in the group `group`.
[[nodiscard]] bool TemplateNameTaken(const std::vector<TemplateRow>& rows, int row, const std::string& group,
                                     const std::string& text);
// A new label for the template row `row` (blanks trimmed first): 0 when it may
// go to the server; 64007 when another row of its group reads it; 935 when it
// is longer than the limit. An empty text is nullopt (nothing to do).
[[nodiscard]] std::optional<uint32_t> CheckTemplateRename(const std::vector<TemplateRow>& rows, int row,
                                                          const std::string& text, std::string* trimmed);

// The base name of a FileName (after its last '/' or '\'): what 8911 names.
[[nodiscard]] std::string TemplateBaseName(const std::string& file_name);
// The copy's FileName: "_" and the number inserted before the base name's
// last dot (appended when it has none).
[[nodiscard]] std::string TemplateCopyFileName(const std::string& file_name, int number);

// ---- Duplicate ----

// 8921's answer: the copy's number (1 to 9), or the text that refuses:
// 0 (ten copies) 64001, anything else 64002.
struct CopyNumber {
  int number = 0;
  uint32_t refusal = 0;
};
[[nodiscard]] CopyNumber TemplateCopyNumber(int32_t status);
// The name proposed for copy `number` of a template named `name`:
// name + " (Copy " + digit + ")". When it is longer than the limit, nullopt
// and *refusal holds text 64008 filled in.
[[nodiscard]] std::optional<std::string> ProposedCopyName(const std::string& name, int number, std::string* refusal);
// 8919's answer: 0 for a copy made (1 to 9), else the text that says why not:
// 0 -> 64001, -1 -> 64002, 10 -> 64000, 11 -> 64003, 12 -> 64004, others 64002.
[[nodiscard]] uint32_t TemplateCopyRefusal(int32_t status);

}  // namespace vr::console
