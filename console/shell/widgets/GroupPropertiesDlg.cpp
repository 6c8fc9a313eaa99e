/*
 * Edits a group's name and description in one form that serves new and existing groups. SetValues
 * fills the edits; OK runs accept, which closes the dialog only when CheckGroupName has no
 * objection. The trimmed name is stored then for Name(), while Description() reads its edit live.
 */
#include "console/shell/widgets/GroupPropertiesDlg.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>

#include "console/res/text_ids.h"
#include "console/shell/widgets/field_limits.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

GroupPropertiesDlg::GroupPropertiesDlg(bool newGroup, QWidget* parent)
    : QDialog(parent), m_header(new QLabel(this)), m_name(new QLineEdit(this)), m_description(new QLineEdit(this)) {
  setWindowTitle(newGroup ? ResText(kTextNewGroup) : QStringLiteral("Group Properties"));
  if (newGroup) m_header->setText(ResText(kTextEnterNewGroupNameDescription));
  // An existing group has no header text, so the empty label is hidden.
  m_header->setVisible(newGroup);
  ApplyByteLimit(m_name, kGroupNameLimit);
  ApplyByteLimit(m_description, kGroupDescriptionLimit);
  auto* form = new QFormLayout(this);
  form->addRow(m_header);
  form->addRow(QStringLiteral("Name:"), m_name);
  form->addRow(QStringLiteral("Description:"), m_description);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &GroupPropertiesDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &GroupPropertiesDlg::reject);
  form->addRow(buttons);
}

void GroupPropertiesDlg::SetValues(const QString& name, const QString& description) {
  // Preset texts are cut to the same limits that the edits have.
  m_name->setText(CutToLimit(name, kGroupNameLimit));
  m_description->setText(CutToLimit(description, kGroupDescriptionLimit));
}

QString GroupPropertiesDlg::Description() const { return m_description->text(); }

void GroupPropertiesDlg::accept() {
  QString trimmed;
  if (const auto refused = CheckGroupName(m_name->text(), &trimmed)) {
    ShowDialogMessage(m_box, this, *refused);
    m_name->setFocus();
    return;
  }
  // Until the first accepted OK, Name() returns an empty string whatever the edit shows.
  m_result = trimmed;
  m_name->setText(trimmed);
  QDialog::accept();
}

}  // namespace vr::console
