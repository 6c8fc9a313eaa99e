/*
 * Asks for a task's new name in a single edit with a byte limit. SetName presets it, and OK runs
 * accept, which closes the dialog only if CheckTaskName raises no objection. The dialog renames
 * nothing itself: the caller reads Name() afterwards.
 */
#include "console/shell/widgets/RenameTaskDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>

#include "console/shell/widgets/field_limits.h"

namespace vr::console {

RenameTaskDlg::RenameTaskDlg(QWidget* parent) : QDialog(parent), m_name(new QLineEdit(this)) {
  setWindowTitle(QStringLiteral("Rename Task"));
  ApplyByteLimit(m_name, kTaskNameLimit);
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("New task name:"), m_name);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &RenameTaskDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &RenameTaskDlg::reject);
  form->addRow(buttons);
}

void RenameTaskDlg::SetName(const QString& name) { m_name->setText(CutToLimit(name, kTaskNameLimit)); }
QString RenameTaskDlg::Name() const { return m_name->text(); }

void RenameTaskDlg::accept() {
  if (const auto refused = CheckTaskName(m_name->text(), false)) {
    ShowDialogMessage(m_box, this, *refused);
    m_name->setFocus();
    // Returning without the base accept() keeps the dialog open with the typed text intact.
    return;
  }
  QDialog::accept();
}

}  // namespace vr::console
