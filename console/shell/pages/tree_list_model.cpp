// The tree-list rows as an item model (see tree_list_model.h).
//
// Each node knows its parent and its position among its siblings, so parent()
// and index() are constant time; a removal or a sort renumbers the siblings it
// moved. Internal pointers of the model's indexes are the nodes themselves.
#include "console/shell/pages/tree_list_model.h"

#include <algorithm>
#include <utility>

#include "console/shell/core/console_context.h"
#include "console/shell/widgets/tree_list_item.h"

namespace vr::console {

// Keeps the rows as a tree in which each node owns its children, under a hidden root that never
// gets an index of its own. Public calls turn an index into a node, change it, and tell the views
// through the matching begin/end pair or change signal. Views read back through data(), which asks
// the page's providers for icons and colours. Since indexes carry raw node pointers, a node must
// stay at its address for as long as it is in the model, and its position must equal its slot in
// the parent's list.
struct TreeListModel::Node {
  std::vector<QString> cells;
  int image = -1;
  quint64 data = 0;
  bool checked = false;
  uint32_t colour = kColourWindowText;
  Node* parent = nullptr;
  int position = 0;
  std::vector<std::unique_ptr<Node>> children;

  // A row may hold fewer cells than there are titles; the absent ones read as empty text.
  QString Cell(int column) const {
    return column >= 0 && static_cast<size_t>(column) < cells.size() ? cells[static_cast<size_t>(column)]
                                                                      : QString();
  }
  // Siblings before `from` are taken to be numbered correctly already.
  void Renumber(size_t from = 0) {
    for (size_t i = from; i < children.size(); ++i) children[i]->position = static_cast<int>(i);
  }
};

TreeListModel::TreeListModel(QObject* parent) : QAbstractItemModel(parent), m_root(std::make_unique<Node>()) {}

TreeListModel::~TreeListModel() = default;

std::unique_ptr<TreeListModel::Node> TreeListModel::MakeNode(TreeListRow&& row, Node* parent, int position) {
  auto node = std::make_unique<Node>();
  node->cells = std::move(row.cells);
  node->image = row.image;
  node->data = row.data;
  node->checked = row.checked;
  node->colour = row.colour;
  node->parent = parent;
  node->position = position;
  node->children.reserve(row.children.size());
  for (auto& child : row.children) {
    // The list's size before the push is the new child's position: 0, then 1, and so on. Children
    // can keep a pointer to this node because moving the unique_ptr later does not move the node.
    node->children.push_back(MakeNode(std::move(child), node.get(), static_cast<int>(node->children.size())));
  }
  return node;
}

void TreeListModel::SetColumns(const QStringList& titles) {
  beginResetModel();
  m_titles = titles;
  endResetModel();
}

void TreeListModel::Reset(std::vector<TreeListRow> rows) {
  beginResetModel();
  m_root->children.clear();
  m_root->children.reserve(rows.size());
  for (auto& row : rows) {
    m_root->children.push_back(MakeNode(std::move(row), m_root.get(), static_cast<int>(m_root->children.size())));
  }
  endResetModel();
}

QModelIndex TreeListModel::AddRow(const QModelIndex& parent, TreeListRow row) {
  // An index of another model yields no owner, and nothing is added.
  Node* owner = parent.isValid() ? NodeOf(parent) : m_root.get();
  if (owner == nullptr) return {};
  const int at = static_cast<int>(owner->children.size());
  // Qt requires this announcement before the list changes, with the row numbers the new row will
  // have.
  beginInsertRows(parent.isValid() ? IndexOf(owner) : QModelIndex(), at, at);
  owner->children.push_back(MakeNode(std::move(row), owner, at));
  endInsertRows();
  return IndexOf(owner->children.back().get());
}

bool TreeListModel::RemoveRow(const QModelIndex& index) {
  Node* node = NodeOf(index);
  if (node == nullptr) return false;
  Node* owner = node->parent;
  // Position and owner are read now because the erase below destroys the node with its whole
  // subtree.
  const int at = node->position;
  beginRemoveRows(owner == m_root.get() ? QModelIndex() : IndexOf(owner), at, at);
  owner->children.erase(owner->children.begin() + at);
  // Removing position 1 of four rows turns positions 2 and 3 into 1 and 2.
  owner->Renumber(static_cast<size_t>(at));
  endRemoveRows();
  return true;
}

QString TreeListModel::CellText(const QModelIndex& index, int column) const {
  const Node* node = NodeOf(index);
  return node ? node->Cell(column) : QString();
}

bool TreeListModel::SetCellText(const QModelIndex& index, int column, const QString& text) {
  Node* node = NodeOf(index);
  if (node == nullptr || column < 0) return false;
  const auto at = static_cast<size_t>(column);
  // Writing column 3 of a one-cell row grows it to four cells, leaving 1 and 2 empty.
  if (node->cells.size() <= at) node->cells.resize(at + 1);
  node->cells[at] = text;
  // Text beyond the last title is stored without a notice, since no view can show that column yet.
  if (column < columnCount()) {
    const QModelIndex cell = IndexOf(node, column);
    emit dataChanged(cell, cell, {Qt::DisplayRole});
  }
  return true;
}

int TreeListModel::Image(const QModelIndex& index) const {
  const Node* node = NodeOf(index);
  return node ? node->image : -1;
}

bool TreeListModel::SetImage(const QModelIndex& index, int image) {
  Node* node = NodeOf(index);
  if (node == nullptr) return false;
  // An unchanged image sends no signal but still counts as success.
  if (node->image != image) {
    node->image = image;
    const QModelIndex cell = IndexOf(node);
    emit dataChanged(cell, cell, {Qt::DecorationRole, kImageRole});
  }
  return true;
}

quint64 TreeListModel::Data(const QModelIndex& index) const {
  const Node* node = NodeOf(index);
  return node ? node->data : 0;
}

bool TreeListModel::SetRowColour(const QModelIndex& index, uint32_t colour) {
  Node* node = NodeOf(index);
  if (node == nullptr) return false;
  if (node->colour != colour) {
    node->colour = colour;
    // The colour applies to the whole row, so the notice spans all its columns.
    emit dataChanged(IndexOf(node, 0), IndexOf(node, columnCount() - 1), {Qt::ForegroundRole});
  }
  return true;
}

bool TreeListModel::Checked(const QModelIndex& index) const {
  const Node* node = NodeOf(index);
  return node && node->checked;
}

// This accepts child rows too, although data() offers a check box for top-level rows only.
bool TreeListModel::SetChecked(const QModelIndex& index, bool checked) {
  Node* node = NodeOf(index);
  if (node == nullptr) return false;
  if (node->checked != checked) {
    node->checked = checked;
    const QModelIndex cell = IndexOf(node);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
    emit checksChanged();
  }
  return true;
}

void TreeListModel::SetAllChecked(bool checked) {
  CheckWhere([checked](quint64) { return checked; });
}

void TreeListModel::CheckWhere(const std::function<bool(quint64 data)>& pick) {
  // Without rows there is no first or last index to report.
  if (m_root->children.empty()) return;
  for (auto& child : m_root->children) child->checked = pick(child->data);
  emit dataChanged(index(0, 0), index(TopLevelCount() - 1, 0), {Qt::CheckStateRole});
  // Sent once for the whole pass, even if no mark ended up different.
  emit checksChanged();
}

int TreeListModel::TopLevelCount() const { return static_cast<int>(m_root->children.size()); }

// A linear search; child rows are not looked at.
QModelIndex TreeListModel::FindTopLevel(quint64 data) const {
  for (const auto& child : m_root->children) {
    if (child->data == data) return IndexOf(child.get());
  }
  return {};
}

void TreeListModel::SortChildren(Node& node, int column, bool ascending) {
  std::stable_sort(node.children.begin(), node.children.end(), [&](const auto& a, const auto& b) {
    // The direction goes into the comparison instead of reversing the result afterwards, which
    // would also flip rows that compare equal.
    return TreeListNaturalCompare(a->Cell(column), b->Cell(column), ascending) < 0;
  });
  node.Renumber();
  for (auto& child : node.children) {
    if (!child->children.empty()) SortChildren(*child, column, ascending);
  }
}

void TreeListModel::SortByColumn(int column, bool ascending) {
  m_sortColumn = column;
  m_sortAscending = ascending;
  // Views must hear of the change before any row moves, so that they can save their persistent
  // indexes, which are collected next.
  emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
  const QModelIndexList before = persistentIndexList();
  std::vector<std::pair<Node*, int>> nodes;
  nodes.reserve(static_cast<size_t>(before.size()));
  // Nodes are remembered instead of row numbers, because sorting changes positions but not node
  // addresses. A selection at row 2, column 1 whose row sorts to the top thus becomes row 0,
  // column 1.
  for (const QModelIndex& index : before) nodes.emplace_back(NodeOf(index), index.column());
  SortChildren(*m_root, column, ascending);
  QModelIndexList after;
  after.reserve(before.size());
  for (const auto& [node, col] : nodes) after.append(node ? IndexOf(node, col) : QModelIndex());
  changePersistentIndexList(before, after);
  emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void TreeListModel::SortAsRemembered(SortMemory& memory) {
  if (memory.column < 0) {
    memory.column = 0;
    memory.direction = 1;
  }
  // Any non-zero direction means ascending.
  SortByColumn(memory.column, memory.direction != 0);
}

TreeListModel::Node* TreeListModel::NodeOf(const QModelIndex& index) const {
  // The pointer inside another model's index is not a Node, so it must not reach the cast.
  if (!index.isValid() || index.model() != this) return nullptr;
  return static_cast<Node*>(index.internalPointer());
}

QModelIndex TreeListModel::IndexOf(const Node* node, int column) const {
  // The root maps to the invalid index, which is how Qt denotes the top level.
  if (node == nullptr || node == m_root.get()) return {};
  return createIndex(node->position, column, const_cast<Node*>(node));
}

QModelIndex TreeListModel::index(int row, int column, const QModelIndex& parent) const {
  const Node* owner = parent.isValid() ? NodeOf(parent) : m_root.get();
  // Only column 0 has children, by Qt's convention. An invalid parent has column -1 and so passes
  // this test.
  if (owner == nullptr || parent.column() > 0 || row < 0 || column < 0 || column >= columnCount() ||
      static_cast<size_t>(row) >= owner->children.size()) {
    return {};
  }
  return createIndex(row, column, owner->children[static_cast<size_t>(row)].get());
}

QModelIndex TreeListModel::parent(const QModelIndex& child) const {
  const Node* node = NodeOf(child);
  if (node == nullptr || node->parent == m_root.get()) return {};
  // The parent index is in column 0 whatever the child's column, matching the rule in index().
  return IndexOf(node->parent);
}

int TreeListModel::rowCount(const QModelIndex& parent) const {
  if (parent.column() > 0) return 0;
  const Node* owner = parent.isValid() ? NodeOf(parent) : m_root.get();
  return owner ? static_cast<int>(owner->children.size()) : 0;
}

int TreeListModel::columnCount(const QModelIndex&) const { return static_cast<int>(m_titles.size()); }

QVariant TreeListModel::data(const QModelIndex& index, int role) const {
  const Node* node = NodeOf(index);
  if (node == nullptr) return {};
  switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole: return node->Cell(index.column());
    case Qt::DecorationRole:
      if (index.column() == 0 && m_imageProvider && node->image >= 0) return m_imageProvider(node->image);
      return {};
    case Qt::CheckStateRole:
      // An empty answer makes the view draw no check box at all, unlike Unchecked, which draws an
      // empty one.
      if (m_checkBoxes && index.column() == 0 && node->parent == m_root.get()) {
        return node->checked ? Qt::Checked : Qt::Unchecked;
      }
      return {};
    case Qt::ForegroundRole:
      // The default colour gives no value, which leaves the choice to the view's palette.
      return m_colourProvider && node->colour != kColourWindowText ? m_colourProvider(node->colour) : QVariant();
    case Qt::TextAlignmentRole: {
      if (m_centred.empty()) return {};
      const auto column = static_cast<size_t>(index.column());
      // Columns past the end of the list count as left-aligned: with {false, true}, column 1 is
      // centred and column 2 is not.
      const bool centred = column < m_centred.size() && m_centred[column];
      return QVariant::fromValue(Qt::Alignment(centred ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter)));
    }
    case kImageRole: return node->image;
    case kDataRole: return node->data;
    default: return {};
  }
}

bool TreeListModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // Check marks are the only thing a view can edit; texts change through SetCellText.
  if (role != Qt::CheckStateRole || !m_checkBoxes || index.column() != 0) return false;
  const Node* node = NodeOf(index);
  if (node == nullptr || node->parent != m_root.get()) return false;
  // A partially checked value counts as unchecked.
  return SetChecked(index, value.toInt() == Qt::Checked);
}

Qt::ItemFlags TreeListModel::flags(const QModelIndex& index) const {
  const Node* node = NodeOf(index);
  if (node == nullptr) return Qt::NoItemFlags;
  Qt::ItemFlags f = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
  // These conditions must match those for the check state in data() and setData(), or a box would
  // show that cannot be clicked.
  if (m_checkBoxes && index.column() == 0 && node->parent == m_root.get()) f |= Qt::ItemIsUserCheckable;
  return f;
}

QVariant TreeListModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= m_titles.size()) {
    return {};
  }
  return m_titles[section];
}

bool HeaderClickSortsAscending(const TreeListModel& model, int column) {
  // With column 2 sorted ascending, a click on 2 gives descending, the next click ascending again,
  // and a click on column 0 ascending.
  return !(model.SortColumn() == column && model.SortAscending());
}

}  // namespace vr::console
