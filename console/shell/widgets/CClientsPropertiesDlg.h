// Shows the properties of one client (a settings file fetched for it) read-only
// in the task-settings tree. The tree is reached through TaskSettingsTreeView,
// which the task-settings tree implements; the dialog owns it.
#pragma once

#include <cstdint>
#include <memory>

#include <QDialog>

#include "console/shell/widgets/widget_messages.h"

class QTreeWidget;

namespace vr::console {

// What the dialog needs of the task-settings tree.
class TaskSettingsTreeView {
 public:
  virtual ~TaskSettingsTreeView() = default;
  // The tree widget to show (the dialog lays it out).
  virtual QTreeWidget* Tree() = 0;
  // Builds the items from the file; false when it cannot be read.
  [[nodiscard]] virtual bool Load(const QString& path, uint32_t flags) = 0;
  // The tree's own work after a successful load, in its order.
  virtual void AfterLoad() = 0;
};

class CClientsPropertiesDlg : public QDialog {
  Q_OBJECT

 public:
  static constexpr uint32_t kLoadFlags = 0x81;
  static constexpr qsizetype kMaxPath = 1024;

  explicit CClientsPropertiesDlg(std::unique_ptr<TaskSettingsTreeView> tree, QWidget* parent = nullptr);
  ~CClientsPropertiesDlg() override;

  void SetPath(const QString& path) { m_path = path; }
  void SetTitle(const QString& title) { m_title = title; }
  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  // The dialog's start: title, then the file into the tree. False (after the
  // message) when the file could not be shown; the dialog stays open, empty.
  bool Initialise();

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  std::unique_ptr<TaskSettingsTreeView> m_tree;
  QString m_path;
  QString m_title;
  MessageBoxFn m_box = DefaultMessageBox();
  bool m_initialised = false;
};

}  // namespace vr::console
