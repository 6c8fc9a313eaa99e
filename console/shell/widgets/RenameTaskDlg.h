// "Rename Task": a new name for a scheduled task.
#pragma once

#include <QDialog>

#include "console/shell/widgets/widget_messages.h"

class QLineEdit;

namespace vr::console {

class RenameTaskDlg : public QDialog {
  Q_OBJECT

 public:
  explicit RenameTaskDlg(QWidget* parent = nullptr);

  // Replaces the box through which accept() reports a refused name, so set it before the user can
  // press OK.
  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  void SetName(const QString& name);
  // Reads the edit live and untrimmed; it gives text after Cancel too.
  [[nodiscard]] QString Name() const;
  QLineEdit* NameEdit() const { return m_name; }

 public slots:
  void accept() override;

 private:
  MessageBoxFn m_box = DefaultMessageBox();
  QLineEdit* m_name;
};

}  // namespace vr::console
