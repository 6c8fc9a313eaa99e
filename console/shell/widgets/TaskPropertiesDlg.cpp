/*
 * Edits a copy of one task's record and hands it back at OK. The constructor copies the record at
 * the given position, keeps its task id and fills the fields; the position is not used again. On
 * OK, accept checks the name, gathers the fields through Values() and passes them with the id to
 * CommitTaskProperties. A failed commit ends in TaskVanished, which the owner may also call and
 * which closes the dialog as rejected.
 */
#include "console/shell/widgets/TaskPropertiesDlg.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimeEdit>

#include "console/res/text_ids.h"
#include "console/shell/widgets/field_limits.h"
#include "console/shell/widgets/typed_time.h"
#include "console/shell/widgets/widget_text.h"

namespace vr::console {

namespace {

// The record at `position` (an empty one past the end).
proto::SchedEventRecord read_record(const std::vector<proto::SchedEventRecord>* table, int position) {
  // A null table or a negative position gives the empty record too, so the constructor needs no
  // path for a missing one.
  if (table && position >= 0 && static_cast<size_t>(position) < table->size())
    return (*table)[static_cast<size_t>(position)];
  return {};
}

}  // namespace

TaskPropertiesDlg::TaskPropertiesDlg(std::vector<proto::SchedEventRecord>* table, int position, QWidget* parent)
    : QDialog(parent), m_table(table), m_header(new QLabel(this)), m_date(new QDateEdit(this)),
      m_time(new QTimeEdit(this)), m_name(new QLineEdit(this)), m_description(new QPlainTextEdit(this)),
      m_schedule(new QComboBox(this)),
      m_online(new QCheckBox(QStringLiteral("If the client is offline, run the task when the client is online"), this)) {
  setWindowTitle(QStringLiteral("Task Properties"));
  const proto::SchedEventRecord record = read_record(table, position);
  m_taskId = record.task_id;
  const TaskPropertiesValues v = TaskPropertiesFromRecord(record);

  m_header->setWordWrap(true);
  m_header->setAutoFillBackground(true);
  m_header->setBackgroundRole(QPalette::Base);
  m_header->setMargin(6);
  QFont bold = m_header->font();
  bold.setBold(true);
  m_header->setFont(bold);

  m_date->setCalendarPopup(true);
  m_date->setDisplayFormat(QStringLiteral("dddd, MMMM dd, yyyy"));
  m_date->setDateRange(QDate(1970, 1, 1), QDate(2037, 12, 31));
  // A record that yields no date starts at today, and one without a time at midnight below; OK
  // then passes on the values shown.
  m_date->setDate(v.date.value_or(QDate::currentDate()));
  m_time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  TakeTypedTime(m_time);
  m_time->setTime(v.time.value_or(QTime(0, 0)));
  ApplyByteLimit(m_name, kTaskNameLimit);
  m_name->setText(CutToLimit(v.name, kTaskNameLimit));
  ApplyByteLimit(m_description, kTaskDescriptionLimit);
  m_description->setPlainText(CutToLimit(v.description, kTaskDescriptionLimit));
  // Items are added in the order of kScheduleKindTexts, so the box's index is the schedule_index
  // itself. Both depend on that order.
  for (uint32_t id : kScheduleKindTexts) m_schedule->addItem(ResText(id));
  m_schedule->setCurrentIndex(v.schedule_index);
  m_online->setChecked(v.run_when_online);

  auto* form = new QFormLayout(this);
  form->addRow(m_header);
  form->addRow(QStringLiteral("Start date:"), m_date);
  form->addRow(QStringLiteral("Start time:"), m_time);
  form->addRow(QStringLiteral("Task name:"), m_name);
  form->addRow(QStringLiteral("Task description:"), m_description);
  form->addRow(QStringLiteral("Schedule:"), m_schedule);
  form->addRow(m_online);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &TaskPropertiesDlg::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &TaskPropertiesDlg::reject);
  form->addRow(buttons);
}

void TaskPropertiesDlg::SetPrompt(const QString& text) { m_header->setText(text); }

TaskPropertiesValues TaskPropertiesDlg::Values() const {
  TaskPropertiesValues v;
  // An invalid date or time is left unset in the result.
  if (m_date->date().isValid()) v.date = m_date->date();
  if (m_time->time().isValid()) v.time = m_time->time();
  v.name = m_name->text();
  v.description = m_description->toPlainText();
  // The box answers -1 when nothing is selected; this becomes 0, the first kind, so the index is
  // never negative.
  v.schedule_index = std::max(0, m_schedule->currentIndex());
  v.run_when_online = m_online->isChecked();
  return v;
}

void TaskPropertiesDlg::accept() {
  if (const auto refused = CheckTaskName(m_name->text(), true)) {
    ShowDialogMessage(m_box, this, *refused);
    m_name->setFocus();
    return;
  }
  TaskPropertiesValues v = Values();
  // The edit holds line ends as LF; the record's rule is about CR LF pairs.
  v.description.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
  // The table can change while the dialog is open, so the commit may fail; a null table is handled
  // the same way.
  if (!m_table || !CommitTaskProperties(*m_table, m_taskId, v)) {
    TaskVanished();
    return;
  }
  // Reached only after a successful commit, so an accepted dialog means more than a valid name.
  QDialog::accept();
}

void TaskPropertiesDlg::TaskVanished() {
  ShowDialogMessage(
      m_box, this,
      DialogMessage{kTextScheduledTasksListChangedAutomatically, kTextConsoleCaption, MessageIcon::kWarning, 0, {}});
  // Closes as cancelled, so the caller does not take the edits as stored.
  QDialog::reject();
}

}  // namespace vr::console
