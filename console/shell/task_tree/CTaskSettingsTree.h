// CTaskSettingsTree: a task file's options as a tree the administrator edits in
// place: check boxes and radio buttons toggle on a click (or Space) on their
// image or label, edit boxes and drop-down lists open over the label, list
// entries are added through the list's last item and removed with Delete, and
// custom items call their library. Tool tips show each item's Help. Save writes
// the states and values back into the file. The rules live in
// TaskSettingsModel; this class shows them and runs the editors.
//
// The new-task wizard, the update-settings dialogs and the client properties
// dialog use it; the latter through TaskSettingsTreeView (Load with the images
// id, then AfterLoad, which closes the file and makes the tree read-only).
//
// GUI thread only. At most one edit box and one drop-down list are open at a
// time; a custom item's library runs on this thread while it is called.
#pragma once

#include <cstdint>
#include <string>

#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointer>
#include <QTreeWidget>

#include "console/shell/widgets/CClientsPropertiesDlg.h"
#include "console/shell/widgets/widget_messages.h"
#include "console/shell/task_tree/CInPlaceCombo.h"
#include "console/shell/task_tree/CInPlaceEdit.h"
#include "console/shell/task_tree/task_settings_model.h"

namespace vr::console {

class CTaskSettingsTree : public QTreeWidget, public TaskSettingsTreeView {
  Q_OBJECT

 public:
  explicit CTaskSettingsTree(QWidget* parent = nullptr, TaskTreeLog log = {});
  ~CTaskSettingsTree() override;

  // TaskSettingsTreeView.
  QTreeWidget* Tree() override { return this; }
  // Builds the items of the task file with the image set `images_id`
  // (kTaskItemImagesId; the low byte of the client properties' flags); false,
  // with an empty tree, when the file cannot be read.
  [[nodiscard]] bool Load(const QString& path, uint32_t images_id) override;
  // After a load for display only: the file is closed and nothing can be edited.
  void AfterLoad() override;

  // Writes every item back and saves the file: 0 saved, -1 not (see
  // TaskSettingsModel::Save). An open editor stores its text first.
  [[nodiscard]] int Save();
  // Frees the file; the items stay until the next Load.
  void Close();

  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  bool IsReadOnly() const { return m_read_only; }

  TaskSettingsModel& Model() { return m_model; }
  TaskSettingNode* NodeOf(const QTreeWidgetItem* item) const;
  QTreeWidgetItem* ItemOf(const TaskSettingNode* node) const { return m_items.value(node, nullptr); }
  // The item made from a section, or null.
  QTreeWidgetItem* ItemOfSection(const std::string& section) const;

  // What a click on the item's image or label does (also Space).
  void ActivateItem(QTreeWidgetItem* item);
  // The open editors (null when none is open).
  CInPlaceEdit* OpenEdit() const { return m_edit; }
  CInPlaceCombo* OpenCombo() const { return m_combo; }
  // Whether a point of the viewport lies on the item's image or label.
  bool HitsImageOrLabel(const QTreeWidgetItem* item, const QPoint& point) const;

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool viewportEvent(QEvent* event) override;

 private:
  void Rebuild();
  QTreeWidgetItem* AddItems(TaskSettingNode* node, QTreeWidgetItem* parent);
  void Refresh(QTreeWidgetItem* item);
  void RefreshAll();
  void OnExpanded(QTreeWidgetItem* item);
  void OnCollapsed(QTreeWidgetItem* item);
  void OpenEditor(QTreeWidgetItem* item);
  void OpenList(QTreeWidgetItem* item);
  void ShowEditor(QWidget* editor, QTreeWidgetItem* item);
  QRect LabelRect(const QTreeWidgetItem* item) const;
  void OnEditorFinished(QTreeWidgetItem* item, const QString& text, bool commit);
  void CloseEditors(bool commit);

  TaskSettingsModel m_model;
  QList<QPixmap> m_images;
  QHash<const TaskSettingNode*, QTreeWidgetItem*> m_items;
  QPointer<CInPlaceEdit> m_edit;
  QPointer<CInPlaceCombo> m_combo;
  MessageBoxFn m_box = DefaultMessageBox();
  bool m_read_only = false;
  bool m_syncing = false;  // expansion changes made here, not by the user
};

}  // namespace vr::console
