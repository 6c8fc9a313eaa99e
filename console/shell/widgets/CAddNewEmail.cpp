/*
 * Asks for an email address and the alert levels it should receive. OK runs the address through
 * CheckEmailAddress, and a refusal shows its message and keeps the dialog open. The entries stay
 * in the controls, and the getters read them from there, so they must be called while the dialog
 * object still exists.
 */
#include "console/shell/widgets/CAddNewEmail.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "console/shell/widgets/field_limits.h"

namespace vr::console {

CAddNewEmail::CAddNewEmail(QWidget* parent)
    : QDialog(parent), m_address(new QLineEdit(this)), m_critical(new QCheckBox(QStringLiteral("Critical"), this)),
      m_warning(new QCheckBox(QStringLiteral("Warning"), this)),
      m_information(new QCheckBox(QStringLiteral("Information"), this)) {
  setWindowTitle(QStringLiteral("Add email address"));
  // Caps the address by its length in bytes, which for non-ASCII text differs from the number of
  // characters.
  ApplyByteLimit(m_address, kEmailAddressLimit);
  // A new address starts with all three levels, and the user clears the ones not wanted.
  for (QCheckBox* box : {m_critical, m_warning, m_information}) box->setChecked(true);
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("Email address:"), m_address);
  form->addRow(m_critical);
  form->addRow(m_warning);
  form->addRow(m_information);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &CAddNewEmail::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CAddNewEmail::reject);
  form->addRow(buttons);
}

QString CAddNewEmail::Address() const { return m_address->text(); }
bool CAddNewEmail::Critical() const { return m_critical->isChecked(); }
bool CAddNewEmail::Warning() const { return m_warning->isChecked(); }
bool CAddNewEmail::Information() const { return m_information->isChecked(); }

void CAddNewEmail::accept() {
  // A filled result means refusal and carries the message to show. The text is left as typed, so
  // the user can correct it instead of entering it again.
  if (const auto refused = CheckEmailAddress(m_address->text())) {
    ShowDialogMessage(m_box, this, *refused);
    m_address->setFocus();
    return;
  }
  QDialog::accept();
}

}  // namespace vr::console
