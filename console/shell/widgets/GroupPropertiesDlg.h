// "Group Properties" / "New Group": a group's name and description. The name is
// returned trimmed of blanks at both ends; a blank or empty name is refused.
#pragma once

#include <QDialog>

#include "console/shell/widgets/widget_messages.h"

class QLabel;
class QLineEdit;

namespace vr::console {

class GroupPropertiesDlg : public QDialog {
  Q_OBJECT

 public:
  explicit GroupPropertiesDlg(bool newGroup, QWidget* parent = nullptr);

  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  void SetValues(const QString& name, const QString& description);
  [[nodiscard]] QString Name() const { return m_result; }
  [[nodiscard]] QString Description() const;
  QLineEdit* NameEdit() const { return m_name; }
  QLineEdit* DescriptionEdit() const { return m_description; }
  QLabel* HeaderLabel() const { return m_header; }

 public slots:
  void accept() override;

 private:
  MessageBoxFn m_box = DefaultMessageBox();
  QLabel* m_header;
  QLineEdit* m_name;
  QLineEdit* m_description;
  QString m_result;
};

}  // namespace vr::console
