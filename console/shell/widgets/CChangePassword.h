// "Change server password": the current password and the new one twice.
#pragma once

#include <QDialog>

#include "console/shell/widgets/widget_messages.h"

class QLineEdit;

namespace vr::console {

class CChangePassword : public QDialog {
  Q_OBJECT

 public:
  explicit CChangePassword(QWidget* parent = nullptr);

  // Replaces the box that accept() uses for its refusals, so it must be set before the user
  // presses OK.
  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  // The three getters return the text as it stands in the fields, even after a refused OK or a
  // cancel.
  [[nodiscard]] QString CurrentPassword() const;
  [[nodiscard]] QString NewPassword() const;
  [[nodiscard]] QString Confirmation() const;
  QLineEdit* CurrentEdit() const { return m_current; }
  QLineEdit* NewEdit() const { return m_new; }
  QLineEdit* ConfirmEdit() const { return m_confirm; }

 public slots:
  void accept() override;

 private:
  MessageBoxFn m_box = DefaultMessageBox();
  // The three edits are children of the dialog, and Qt deletes them with it.
  QLineEdit* m_current;
  QLineEdit* m_new;
  QLineEdit* m_confirm;
};

}  // namespace vr::console
