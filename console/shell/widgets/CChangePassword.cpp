/*
 * Collects the current password and a new one entered twice, with all three fields masked. OK has
 * CheckNewPassword compare and check the two new entries, and a refusal shows its message and
 * leaves the dialog open for another try. The current password is not judged here; the caller gets
 * it from CurrentPassword().
 */
#include "console/shell/widgets/CChangePassword.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "console/res/text_ids.h"
#include "console/shell/widgets/field_limits.h"

namespace vr::console {

CChangePassword::CChangePassword(QWidget* parent)
    : QDialog(parent), m_current(new QLineEdit(this)), m_new(new QLineEdit(this)), m_confirm(new QLineEdit(this)) {
  setWindowTitle(QStringLiteral("Change server password"));
  for (QLineEdit* edit : {m_current, m_new, m_confirm}) {
    edit->setEchoMode(QLineEdit::Password);
    // The same byte limit applies to all three fields, so a new password that fits can later be
    // entered as the current one.
    ApplyByteLimit(edit, kPasswordLimit);
  }
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("Current password:"), m_current);
  form->addRow(QStringLiteral("New password:"), m_new);
  form->addRow(QStringLiteral("Confirm new password:"), m_confirm);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CChangePassword::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CChangePassword::reject);
  form->addRow(buttons);
  m_current->setFocus();
}

QString CChangePassword::CurrentPassword() const { return m_current->text(); }
QString CChangePassword::NewPassword() const { return m_new->text(); }
QString CChangePassword::Confirmation() const { return m_confirm->text(); }

void CChangePassword::accept() {
  if (const auto refused = CheckNewPassword(m_new->text(), m_confirm->text())) {
    ShowDialogMessage(m_box, this, *refused);
    // After a mismatch the second entry is emptied and must be typed again. Other refusals leave
    // it in place.
    if (refused->text_id == kTextPasswordsDontMatchReenterNew) m_confirm->clear();
    // Selecting the text lets the next key press replace the refused password.
    m_new->selectAll();
    m_new->setFocus();
    return;
  }
  QDialog::accept();
}

}  // namespace vr::console
