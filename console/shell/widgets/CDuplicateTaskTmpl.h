// "Duplicate task template": the name of the copy, preset by the caller.
#pragma once

#include <QDialog>

#include "console/shell/widgets/widget_messages.h"

class QLineEdit;
class QPushButton;

namespace vr::console {

class CDuplicateTaskTmpl : public QDialog {
  Q_OBJECT

 public:
  explicit CDuplicateTaskTmpl(const QString& name, QWidget* parent = nullptr);

  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  [[nodiscard]] QString Name() const;
  QLineEdit* NameEdit() const { return m_name; }
  QPushButton* OkButton() const { return m_ok; }

 public slots:
  void accept() override;

 private:
  MessageBoxFn m_box = DefaultMessageBox();
  QLineEdit* m_name;
  QPushButton* m_ok;
};

}  // namespace vr::console
