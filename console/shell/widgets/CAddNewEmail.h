// "Add email address": an address and the alert levels to mail to it.
#pragma once

#include <QDialog>

#include "console/shell/widgets/widget_messages.h"

class QCheckBox;
class QLineEdit;

namespace vr::console {

class CAddNewEmail : public QDialog {
  Q_OBJECT

 public:
  explicit CAddNewEmail(QWidget* parent = nullptr);

  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  [[nodiscard]] QString Address() const;
  [[nodiscard]] bool Critical() const;
  [[nodiscard]] bool Warning() const;
  [[nodiscard]] bool Information() const;
  QLineEdit* AddressEdit() const { return m_address; }

 public slots:
  void accept() override;

 private:
  MessageBoxFn m_box = DefaultMessageBox();
  QLineEdit* m_address;
  QCheckBox* m_critical;
  QCheckBox* m_warning;
  QCheckBox* m_information;
};

}  // namespace vr::console
