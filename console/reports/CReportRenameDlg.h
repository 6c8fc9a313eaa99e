// CReportRenameDlg: asks a report folder's name ("Create folder" with an empty
// name, "Rename folder" with the current one). OK keeps the dialog open with
// 705 or 706 while the name breaks the folder name rule (FolderNameProblem).
#pragma once

#include <string>

#include <QDialog>

#include "console/shell/widgets/widget_messages.h"

class QLineEdit;

namespace vr::console {

class CReportRenameDlg : public QDialog {
  Q_OBJECT

 public:
  CReportRenameDlg(std::string name, MessageBoxFn box, QWidget* parent = nullptr);
  [[nodiscard]] std::string Name() const { return m_name; }
  [[nodiscard]] QLineEdit* Edit() const { return m_edit; }
  void accept() override;

 private:
  std::string m_name;
  MessageBoxFn m_box;
  QLineEdit* m_edit = nullptr;
};

}  // namespace vr::console
