/*
 * Edits one filter as three fields, either blank for a new one or filled with the present values.
 * Changes to the filter string or the group pass through UpdateOk(), which keeps OK disabled while
 * either is empty. accept() repeats that test, has CheckNetFilter judge the filter string and
 * closes the dialog only when nothing is refused. The caller then reads the values through the
 * getters.
 */
#include "console/shell/widgets/CNetAddFilter.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

#include "console/res/text_ids.h"
#include "console/shell/widgets/field_limits.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

CNetAddFilter::CNetAddFilter(const QStringList& domains, const QStringList& groups, bool edit,
                             const QString& domain, const QString& filter, const QString& group,
                             QWidget* parent)
    : QDialog(parent), m_domain(new QComboBox(this)), m_filter(new QLineEdit(this)), m_group(new QComboBox(this)) {
  setWindowTitle(ResText(edit ? kTextEditFilter : kTextAddFilter));
  m_domain->setEditable(true);
  m_group->setEditable(true);
  // Added ahead of the given domains so that index 0, preselected for a new filter, is the current
  // domain. Domain() returns this entry as its shown text.
  m_domain->addItem(ResText(kTextActiveDirectoryCurrentDomain));
  m_domain->addItems(domains);
  m_group->addItems(groups);
  ApplyByteLimit(m_domain, kFilterDomainLimit);
  ApplyByteLimit(m_filter, kFilterStringLimit);
  ApplyByteLimit(m_group, kFilterGroupLimit);
  if (edit) {
    // Set as text and not by index, so a value that is no longer among the choices still appears.
    m_domain->setEditText(domain);
    m_filter->setText(filter);
    m_group->setEditText(group);
  } else {
    m_domain->setCurrentIndex(0);
    // Filling the box made its first group current; clearing the text makes the user name a group.
    m_group->setEditText(QString());
  }
  auto* form = new QFormLayout(this);
  form->addRow(QStringLiteral("Domain:"), m_domain);
  form->addRow(QStringLiteral("Filter string:"), m_filter);
  form->addRow(QStringLiteral("Group name:"), m_group);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  m_ok = buttons->button(QDialogButtonBox::Ok);
  connect(buttons, &QDialogButtonBox::accepted, this, &CNetAddFilter::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &CNetAddFilter::reject);
  connect(m_filter, &QLineEdit::textChanged, this, &CNetAddFilter::UpdateOk);
  connect(m_group, &QComboBox::editTextChanged, this, &CNetAddFilter::UpdateOk);
  form->addRow(buttons);
  // The fields were filled before the signals were connected, so OK gets its first state here.
  UpdateOk();
}

QString CNetAddFilter::Domain() const { return m_domain->currentText(); }
QString CNetAddFilter::Filter() const { return m_filter->text(); }
QString CNetAddFilter::Group() const { return m_group->currentText(); }

void CNetAddFilter::UpdateOk() {
  if (m_ok) m_ok->setEnabled(!m_filter->text().isEmpty() && !m_group->currentText().isEmpty());
}

void CNetAddFilter::accept() {
  if (m_filter->text().isEmpty() || m_group->currentText().isEmpty()) return;
  if (const auto refused = CheckNetFilter(m_filter->text())) {
    ShowDialogMessage(m_box, this, *refused);
    // The dialog stays open with the refused text selected, so typing replaces it.
    m_filter->selectAll();
    m_filter->setFocus();
    return;
  }
  QDialog::accept();
}

}  // namespace vr::console
