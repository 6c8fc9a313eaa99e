/*
 * Asks for one name and offers OK and Cancel. OK is enabled only while the field holds text, and
 * accept() puts that text through CheckTemplateCopyName before the dialog closes.
 */
#include "console/shell/widgets/CDuplicateTaskTmpl.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

namespace vr::console {

CDuplicateTaskTmpl::CDuplicateTaskTmpl(const QString& name, QWidget* parent)
    : QDialog(parent), m_name(new QLineEdit(name, this)) {
  setWindowTitle(QStringLiteral("Duplicate task template"));
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("Name:"), m_name);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  m_ok = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &CDuplicateTaskTmpl::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CDuplicateTaskTmpl::reject);
  connect(m_name, &QLineEdit::textChanged, this, [this](const QString& text) { m_ok->setEnabled(!text.isEmpty()); });
  form->addRow(buttons);
  // The preset name went in before textChanged was connected, so the first state of OK is set by
  // hand.
  m_ok->setEnabled(!name.isEmpty());
  m_name->selectAll();
  m_name->setFocus();
}

QString CDuplicateTaskTmpl::Name() const { return m_name->text(); }

void CDuplicateTaskTmpl::accept() {
  // accept() is a public slot and can be called while OK is disabled, so the empty test is
  // repeated.
  if (m_name->text().isEmpty()) return;
  if (const auto refused = CheckTemplateCopyName(m_name->text())) {
    ShowDialogMessage(m_box, this, *refused);
    m_name->setFocus();
    return;
  }
  QDialog::accept();
}

}  // namespace vr::console
