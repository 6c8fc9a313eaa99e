// The task settings tree (see CTaskSettingsTree.h).
#include "console/shell/task_tree/CTaskSettingsTree.h"

#include <algorithm>
#include <functional>

#include <QHeaderView>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>

#include "console/res/text_ids.h"
#include "console/shell/task_tree/task_item_images.h"

namespace vr::console {

namespace {

// Mirrors the model's nodes as tree items and turns clicks, keys and editor results into model
// calls, then shows what the model holds. Each item carries its node's address and m_items maps
// the node back to the item, so both sides must change together when nodes come or go.
// ActivateItem lets the model decide and may open an editor over the label, whose Finished signal
// brings the text back for storing. m_syncing marks expansion changes made by the tree itself, and
// m_read_only stops activation and deletion.
constexpr int kImageSize = 16;
constexpr int kImageGap = 6;       // between the image and the label's text
constexpr int kEditMinWidth = 160;  // an edit box wide enough to type in

// Messages for values an editor cannot store.

QString qtext(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

CTaskSettingsTree::CTaskSettingsTree(QWidget* parent, TaskTreeLog log) : QTreeWidget(parent), m_model(std::move(log)) {
  setColumnCount(1);
  header()->hide();
  setRootIsDecorated(true);
  setIconSize(QSize(kImageSize, kImageSize));
  setSelectionMode(QAbstractItemView::SingleSelection);
  setSelectionBehavior(QAbstractItemView::SelectRows);
  // Each release of a double click already activates the item, so it must not unfold it as well.
  setExpandsOnDoubleClick(false);
  setEditTriggers(QAbstractItemView::NoEditTriggers);
  setMouseTracking(true);
  connect(this, &QTreeWidget::itemExpanded, this, &CTaskSettingsTree::OnExpanded);
  connect(this, &QTreeWidget::itemCollapsed, this, &CTaskSettingsTree::OnCollapsed);
}

CTaskSettingsTree::~CTaskSettingsTree() {
  // The editors' focus loss must not reach a tree that is going away.
  CloseEditors(false);
}

TaskSettingNode* CTaskSettingsTree::NodeOf(const QTreeWidgetItem* item) const {
  if (!item) return nullptr;
  return reinterpret_cast<TaskSettingNode*>(item->data(0, Qt::UserRole).value<quintptr>());
}

QTreeWidgetItem* CTaskSettingsTree::ItemOfSection(const std::string& section) const {
  return ItemOf(m_model.FindSection(section));
}

bool CTaskSettingsTree::Load(const QString& path, uint32_t images_id) {
  CloseEditors(false);
  m_read_only = false;
  // The low byte picks the set: 0x181 gives 0x81, which is 129.
  m_images = TaskItemImages(images_id & 0xFF);
  const int loaded = m_model.Load(path.toStdString());
  // Runs after a failed load too, so that no item of the previous file stays with a stale node
  // address.
  Rebuild();
  if (loaded != 1) return false;
  if (topLevelItemCount() > 0) scrollToItem(topLevelItem(0));
  return true;
}

void CTaskSettingsTree::AfterLoad() {
  Close();
  m_read_only = true;
}

int CTaskSettingsTree::Save() {
  CloseEditors(true);
  return m_model.Save();
}

void CTaskSettingsTree::Close() {
  CloseEditors(true);
  m_model.Close();
}

void CTaskSettingsTree::Rebuild() {
  // The flag is lowered again before RefreshAll, because Refresh raises and lowers it itself and
  // would end an outer guard early.
  m_syncing = true;
  clear();
  m_items.clear();
  for (const auto& root : m_model.Roots()) AddItems(root.get(), nullptr);
  m_syncing = false;
  RefreshAll();
}

// Makes bare items for a node and everything below it, parents first and in the order of the
// children. Text, image and expansion are missing until Refresh has run on them.
QTreeWidgetItem* CTaskSettingsTree::AddItems(TaskSettingNode* node, QTreeWidgetItem* parent) {
  auto* item = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(this);
  item->setData(0, Qt::UserRole, QVariant::fromValue(reinterpret_cast<quintptr>(node)));
  m_items.insert(node, item);
  for (const auto& child : node->children) AddItems(child.get(), item);
  return item;
}

void CTaskSettingsTree::Refresh(QTreeWidgetItem* item) {
  const TaskSettingNode* node = NodeOf(item);
  if (!node) return;
  item->setText(0, qtext(m_model.Label(*node)));
  const int image = m_model.Image(*node);
  // Without an image set m_images is empty, so image 3 fails the test 3 < 0 and the item gets an
  // empty icon.
  item->setIcon(0, image >= 0 && image < m_images.size() ? QIcon(m_images[image]) : QIcon());
  item->setToolTip(0, qtext(node->help));
  if (item->isExpanded() != node->expanded) {
    // setExpanded signals itemExpanded or itemCollapsed at once; without the flag the handlers
    // would report this change to the model as the user's.
    m_syncing = true;
    item->setExpanded(node->expanded);
    m_syncing = false;
  }
}

void CTaskSettingsTree::RefreshAll() {
  std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
    Refresh(item);
    for (int i = 0; i < item->childCount(); ++i) walk(item->child(i));
  };
  for (int i = 0; i < topLevelItemCount(); ++i) walk(topLevelItem(i));
}

// The view has already unfolded the item when this runs. If the model leaves node->expanded false,
// Refresh sees the difference and folds the item with m_syncing set, so OnCollapsed ignores that
// second change.
void CTaskSettingsTree::OnExpanded(QTreeWidgetItem* item) {
  TaskSettingNode* node = NodeOf(item);
  if (m_syncing || !node) return;
  (void)m_model.SetExpanded(*node, true);
  Refresh(item);  // a refused expansion closes it again
}

void CTaskSettingsTree::OnCollapsed(QTreeWidgetItem* item) {
  TaskSettingNode* node = NodeOf(item);
  if (m_syncing || !node) return;
  (void)m_model.SetExpanded(*node, false);
  Refresh(item);
}

// The row's rectangle starts after the indentation, so the expander lies outside it. A text 50
// pixels wide gives 16 + 6 + 50 + 6 = 78; the rest of the row does not count as a hit.
QRect CTaskSettingsTree::LabelRect(const QTreeWidgetItem* item) const {
  const QRect row = visualItemRect(item);
  const int text = fontMetrics().horizontalAdvance(item->text(0));
  return QRect(row.left(), row.top(), kImageSize + kImageGap + text + kImageGap, row.height());
}

bool CTaskSettingsTree::HitsImageOrLabel(const QTreeWidgetItem* item, const QPoint& point) const {
  return item && LabelRect(item).contains(point);
}

// The point of release decides which item is activated, wherever the button went down. The base
// class goes first, so its selection handling is over before an editor can open.
void CTaskSettingsTree::mouseReleaseEvent(QMouseEvent* event) {
  QTreeWidget::mouseReleaseEvent(event);
  if (event->button() != Qt::LeftButton) return;
  QTreeWidgetItem* item = itemAt(event->position().toPoint());
  if (HitsImageOrLabel(item, event->position().toPoint())) ActivateItem(item);
}

void CTaskSettingsTree::keyPressEvent(QKeyEvent* event) {
  QTreeWidgetItem* item = currentItem();
  TaskSettingNode* node = NodeOf(item);
  if (event->key() == Qt::Key_Space && node) {
    ActivateItem(item);
    event->accept();
    return;
  }
  if (event->key() == Qt::Key_Delete && node) {
    if (!m_read_only && m_model.CanDelete(*node)) {
      // The map entry goes as well, or ItemOf would go on returning the deleted item for this
      // address.
      m_items.remove(node);
      delete item;  // before the node it points to
      (void)m_model.DeleteEntry(*node);
    }
    // The key counts as handled even when the entry may not be deleted, and does not reach the
    // base class.
    event->accept();
    return;
  }
  QTreeWidget::keyPressEvent(event);
}

bool CTaskSettingsTree::viewportEvent(QEvent* event) {
  if (event->type() == QEvent::ToolTip) {
    auto* help = static_cast<QHelpEvent*>(event);
    QTreeWidgetItem* item = itemAt(help->pos());
    if (!HitsImageOrLabel(item, help->pos()) || item->toolTip(0).isEmpty()) {
      QToolTip::hideText();
      event->ignore();
      // True ends the handling here; the base class would show the tip anywhere on the row, not
      // just over the image and label.
      return true;
    }
  }
  return QTreeWidget::viewportEvent(event);
}

// The open editors are checked before the model is called, since the call itself can change states
// or add an entry. An edit box does not block a drop-down list, nor the other way round.
void CTaskSettingsTree::ActivateItem(QTreeWidgetItem* item) {
  TaskSettingNode* node = NodeOf(item);
  if (!node || m_read_only) return;
  const int32_t type = node->item.type;
  const bool opens_edit = type == kTaskItemEdit || type == kTaskItemEditNr || type == kTaskItemEditPsw;
  // One edit box and one drop-down list at a time; an add-entry item opens one.
  if ((opens_edit && m_edit) || (type == kTaskItemCombo && m_combo) ||
      (type == kTaskItemAddItem && (m_edit || m_combo))) {
    return;
  }
  const TaskSettingsModel::ActivationResult result = m_model.ActivateItem(*node);
  if (result.added) {
    // The new node needs its items before RefreshAll, which gives them their text and image.
    if (QTreeWidgetItem* list = ItemOf(result.added->parent)) AddItems(result.added, list);
  }
  RefreshAll();
  // Editors open last, because their place and width are measured from the refreshed label.
  if (result.what == TaskSettingsModel::Activation::kOpenEdit) OpenEditor(item);
  if (result.what == TaskSettingsModel::Activation::kOpenCombo) OpenList(item);
}

void CTaskSettingsTree::ShowEditor(QWidget* editor, QTreeWidgetItem* item) {
  // Over the label's text, wide enough to type in, inside the viewport.
  const QRect label = LabelRect(item);
  const int left = label.left() + kImageSize + kImageGap / 2;
  // A text of 100 pixels asks for 112 and gets 160. With the viewport 300 wide and left at 200,
  // the next step cuts that to 100; with left at 295 the remaining 5 are raised to 16.
  const int width = std::max(fontMetrics().horizontalAdvance(item->text(0)) + 2 * kImageGap, kEditMinWidth);
  editor->setGeometry(left, label.top(), std::max(std::min(width, viewport()->width() - left), kImageSize),
                      std::max(label.height(), editor->sizeHint().height()));
  editor->show();
  editor->setFocus(Qt::OtherFocusReason);
}

void CTaskSettingsTree::OpenEditor(QTreeWidgetItem* item) {
  TaskSettingNode* node = NodeOf(item);
  if (!node || m_edit) return;
  const CInPlaceEdit::Mode mode = node->item.type == kTaskItemEditNr    ? CInPlaceEdit::Mode::kDigits
                                  : node->item.type == kTaskItemEditPsw ? CInPlaceEdit::Mode::kPassword
                                                                        : CInPlaceEdit::Mode::kPlain;
  // Scrolling moves the item's rectangle, so it must come before ShowEditor measures it. The
  // editor is a child of the viewport and so shares that rectangle's coordinates.
  scrollToItem(item);
  m_edit = new CInPlaceEdit(viewport(), item, qtext(node->item.value), mode);
  connect(m_edit, &CInPlaceEdit::Finished, this, &CTaskSettingsTree::OnEditorFinished);
  ShowEditor(m_edit, item);
}

// Works like OpenEditor, but guards on m_combo alone; both editors report to OnEditorFinished,
// which tells them apart by the sender.
void CTaskSettingsTree::OpenList(QTreeWidgetItem* item) {
  TaskSettingNode* node = NodeOf(item);
  if (!node || m_combo) return;
  scrollToItem(item);
  m_combo = new CInPlaceCombo(viewport(), item, m_model.ComboEntries(*node), node->item.value);
  connect(m_combo, &CInPlaceCombo::Finished, this, &CTaskSettingsTree::OnEditorFinished);
  ShowEditor(m_combo, item);
}

void CTaskSettingsTree::OnEditorFinished(QTreeWidgetItem* item, const QString& text, bool commit) {
  QWidget* editor = qobject_cast<QWidget*>(sender());
  // Asked before hide(), which takes the focus away.
  const bool had_focus = editor && editor->hasFocus();
  if (editor == m_edit) m_edit = nullptr;
  if (editor == m_combo) m_combo = nullptr;
  if (editor) {
    QObject::disconnect(editor, nullptr, this, nullptr);
    editor->hide();
    // The editor is still inside the event handler that emitted the signal, so it may only be
    // deleted once control is back in the event loop.
    editor->deleteLater();
  }
  TaskSettingNode* node = NodeOf(item);
  if (commit && node && ItemOf(node) == item) {
    using R = TaskSettingsModel::ValueResult;
    const R r = m_model.SetItemValue(*node, text.toStdString());
    if (r != R::kStored) {
      // Every refusal other than the two named here gets the one-line message.
      const uint32_t id = r == R::kNotPrintableAscii ? kTextPasswordHoldOnlyPlainAscii
                          : r == R::kNotDigits       ? kTextValueTakesDigitsOnlyValue
                                                     : kTextValueMustFitOneLine;
      ShowDialogMessage(m_box, this, DialogMessage{id, kTextConsoleCaption, MessageIcon::kWarning, 0, {}});
    }
    Refresh(item);
  }
  // After Enter or Escape the keyboard returns to the tree. After a focus loss another widget has
  // the focus and keeps it.
  if (had_focus) setFocus(Qt::OtherFocusReason);
}

// Ends open editors at once, for callers about to replace or free the nodes. With commit set it
// stores as OnEditorFinished does, but a refused value brings up no message.
void CTaskSettingsTree::CloseEditors(bool commit) {
  for (QWidget* editor : {static_cast<QWidget*>(m_edit.data()), static_cast<QWidget*>(m_combo.data())}) {
    if (!editor) continue;
    // Deleting a focused editor makes it lose the focus; disconnected first, it can no longer call
    // OnEditorFinished.
    QObject::disconnect(editor, nullptr, this, nullptr);
    if (commit) {
      auto* edit = qobject_cast<CInPlaceEdit*>(editor);
      auto* combo = qobject_cast<CInPlaceCombo*>(editor);
      QTreeWidgetItem* item = edit ? edit->Item() : combo->Item();
      TaskSettingNode* node = NodeOf(item);
      const bool chosen = edit || combo->currentIndex() >= 0;
      if (node && chosen) {
        (void)m_model.SetItemValue(*node, (edit ? edit->text() : combo->currentText()).toStdString());
        Refresh(item);
      }
    }
    delete editor;
  }
  m_edit = nullptr;
  m_combo = nullptr;
}

}  // namespace vr::console
