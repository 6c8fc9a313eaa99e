// The Task Templates page's rows and rules (see template_list.h).
#include "console/tasks/template_list.h"

#include <cstdio>

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

namespace {

// Flattens the template index into rows, serves them to a view, and applies the naming rules for
// renaming and duplicating templates. An empty file name is what marks a group row, and the
// editing, lookup and counting code all depend on that. The rename and copy rules work on plain
// rows, strings and status numbers without changing the model, so a caller checks a name first and
// sets the label separately. Refusals come back as string-table ids, with 0 meaning no objection.
QString Local(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

void AddRows(const TemplateIndexNode& node, const std::string& group, int level, std::vector<TemplateRow>& rows) {
  for (const auto& child : node.children) {
    TemplateRow row;
    row.name = child->name;
    row.file_name = child->file_name;
    row.group = group;
    row.level = level;
    row.small_bitmap = child->small_bitmap;
    rows.push_back(std::move(row));
    // The group's own row is already in place, so its contents follow it. For group B inside
    // top-level group A, the rows in B get the path "A\B" and level 2. The name is taken from the
    // child because the row has been moved from.
    if (!child->is_template()) AddRows(*child, group.empty() ? child->name : group + "\\" + child->name, level + 1, rows);
  }
}

}  // namespace

std::vector<TemplateRow> TemplateRows(const TemplateIndexNode& root) {
  std::vector<TemplateRow> rows;
  AddRows(root, std::string(), 0, rows);
  return rows;
}

// ---- The model ----

TemplateListModel::TemplateListModel(QObject* parent) : QAbstractListModel(parent) {}

int TemplateListModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

QVariant TemplateListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.column() != 0 || index.row() < 0 || index.row() >= RowCount()) return {};
  const TemplateRow& r = m_rows[static_cast<size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole: return Local(r.name);
    case Qt::DecorationRole: return r.small_bitmap.isNull() ? QVariant() : QVariant(r.small_bitmap);
    // A row two groups deep is indented 2 * 3 = 6 steps.
    case kIndentRole: return r.level * kTemplateIndentSteps;
    case kGroupRole: return !r.is_template();
    case kFileRole: return Local(r.file_name);
    default: return {};
  }
}

QVariant TemplateListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (section != 0 || orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  return Local(LoadResCString(kTextTasksTemplates));
}

Qt::ItemFlags TemplateListModel::flags(const QModelIndex& index) const {
  if (!index.isValid() || index.row() >= RowCount()) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
  // Only template rows can be edited, which matches SetLabel refusing group rows.
  if (m_rows[static_cast<size_t>(index.row())].is_template()) f |= Qt::ItemIsEditable;
  return f;
}

void TemplateListModel::SetRows(std::vector<TemplateRow> rows) {
  // The reset makes views drop their selection and persistent indexes, so row numbers kept from
  // before no longer apply.
  beginResetModel();
  m_rows = std::move(rows);
  endResetModel();
}

int TemplateListModel::FindFile(const std::string& file_name) const {
  // Group rows have an empty file name, so without this check an empty search would find the first
  // group.
  if (file_name.empty()) return -1;
  for (size_t i = 0; i < m_rows.size(); ++i) {
    if (m_rows[i].file_name == file_name) return static_cast<int>(i);
  }
  return -1;
}

bool TemplateListModel::SetLabel(int row, const std::string& text) {
  if (row < 0 || row >= RowCount() || !m_rows[static_cast<size_t>(row)].is_template()) return false;
  m_rows[static_cast<size_t>(row)].name = text;
  const QModelIndex at = index(row, 0);
  emit dataChanged(at, at);
  return true;
}

int TemplateListModel::TemplateCount() const {
  int n = 0;
  for (const TemplateRow& r : m_rows) n += r.is_template() ? 1 : 0;
  return n;
}

// ---- Names ----

int TemplateNameLength(const std::string& text) {
  int n = 0;
  // UTF-8 continuation bytes have the form 10xxxxxx and are skipped, so a two-byte letter such as
  // "é" counts once.
  for (unsigned char c : text) n += (c & 0xC0) != 0x80 ? 1 : 0;
  return n;
}

bool TemplateNameTaken(const std::vector<TemplateRow>& rows, int row, const std::string& group,
                       const std::string& text) {
  for (size_t i = 0; i < rows.size(); ++i) {
    // The row itself is skipped, so keeping its present name is no clash. Group rows count as well
    // as templates, and the comparison is exact, including case.
    if (static_cast<int>(i) != row && rows[i].group == group && rows[i].name == text) return true;
  }
  return false;
}

std::optional<uint32_t> CheckTemplateRename(const std::vector<TemplateRow>& rows, int row, const std::string& text,
                                            std::string* trimmed) {
  const std::string t = Local(text).trimmed().toStdString();
  if (trimmed) *trimmed = t;
  // A row out of range gives the same answer as an empty name, and by then the trimmed text has
  // already been handed back.
  if (t.empty() || row < 0 || row >= static_cast<int>(rows.size())) return std::nullopt;
  // The duplicate check comes first, so a name that is both taken and too long is reported as
  // taken.
  if (TemplateNameTaken(rows, row, rows[static_cast<size_t>(row)].group, t)) return kTextTaskSameSpecifiedAlreadyExists;
  if (TemplateNameLength(t) > kTemplateNameLimit) return kTextTaskNameCannotExceed130;
  return 0u;
}

std::string TemplateBaseName(const std::string& file_name) {
  const size_t cut = file_name.find_last_of("/\\");
  return cut == std::string::npos ? file_name : file_name.substr(cut + 1);
}

std::string TemplateCopyFileName(const std::string& file_name, int number) {
  const size_t base = file_name.find_last_of("/\\");
  const size_t dot = file_name.rfind('.');
  const std::string suffix = "_" + std::to_string(number);
  // A dot before the last separator belongs to a folder: "a.b/task" with 2 becomes "a.b/task_2",
  // while "a.b/task.xml" becomes "a.b/task_2.xml".
  if (dot == std::string::npos || (base != std::string::npos && dot < base)) return file_name + suffix;
  return file_name.substr(0, dot) + suffix + file_name.substr(dot);
}

// ---- Duplicate ----

CopyNumber TemplateCopyNumber(int32_t status) {
  if (status >= 1 && status <= 9) return {status, 0};
  // Status 0 means the copies are used up; negative values and those above 9 give the general
  // failure text.
  return {0, status == 0 ? kTextMaximum10CopiesEachTask : kTextDuplicateFailedUnknownReason};
}

std::optional<std::string> ProposedCopyName(const std::string& name, int number, std::string* refusal) {
  const std::string word = LoadResCString(kTextCopy);
  const std::string digit = std::to_string(number % 10);
  const std::string close = ")";
  std::string proposed = name + word + digit + close;
  // The limit applies to the whole proposed name, suffix included, so a name within the limit can
  // still be too long to copy.
  if (TemplateNameLength(proposed) <= kTemplateNameLimit) return proposed;
  if (refusal) {
    char text[1024];
    // The loaded text serves as the format for the three name parts, and a result longer than 1023
    // bytes is cut off.
    std::snprintf(text, sizeof text, LoadResText(kTextCannotDuplicateSelectedTaskName), word.c_str(), digit.c_str(),
                  close.c_str());
    *refusal = text;
  }
  return std::nullopt;
}

uint32_t TemplateCopyRefusal(int32_t status) {
  // The numbers 1 to 9 report a copy made, so the failure codes start at 10, with 0 kept for the
  // copy limit.
  if (status >= 1 && status <= 9) return 0;
  switch (status) {
    case 0: return kTextMaximum10CopiesEachTask;
    case 10: return kTextDuplicateFailedApparentlyErrorOccured;
    case 11: return kTextDuplicateFailedCouldNotCopy;
    case 12: return kTextDuplicateFailedCouldNotRead;
    default: return kTextDuplicateFailedUnknownReason;
  }
}

}  // namespace vr::console
