// "Task Properties": edits one scheduled task of the console's table. The
// values shown are those of the record the caller names; at OK the record is
// found again by its task id under the table's lock ("MutexToProtectSchedTasks")
// and written there. A task that left the table meanwhile is reported (874) and
// nothing is written: its old position may hold another task by then.
#pragma once

#include <cstdint>
#include <vector>

#include <QDialog>

#include "common/proto/task_records.h"
#include "console/shell/widgets/dialog_rules.h"
#include "console/shell/widgets/widget_messages.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QTimeEdit;

namespace vr::console {

class TaskPropertiesDlg : public QDialog {
  Q_OBJECT

 public:
  // `table`: the console's scheduled-task table (guarded by its named mutex);
  // `position`: the record to show, as the caller sees it now.
  TaskPropertiesDlg(std::vector<proto::SchedEventRecord>* table, int position, QWidget* parent = nullptr);

  void SetMessageBox(MessageBoxFn box) { m_box = std::move(box); }
  // The header text above the fields, drawn on its own background.
  void SetPrompt(const QString& text);
  QLabel* PromptLabel() const { return m_header; }
  [[nodiscard]] uint32_t TaskId() const { return m_taskId; }
  [[nodiscard]] TaskPropertiesValues Values() const;
  QLineEdit* NameEdit() const { return m_name; }
  QPlainTextEdit* DescriptionEdit() const { return m_description; }
  QComboBox* ScheduleBox() const { return m_schedule; }
  QCheckBox* OnlineBox() const { return m_online; }
  QDateEdit* DateEdit() const { return m_date; }
  QTimeEdit* TimeEdit() const { return m_time; }

 public slots:
  void accept() override;
  // The owning page saw the task leave the list: tell the user and close.
  void TaskVanished();

 private:
  std::vector<proto::SchedEventRecord>* m_table;
  uint32_t m_taskId = 0;
  MessageBoxFn m_box = DefaultMessageBox();
  QLabel* m_header;
  QDateEdit* m_date;
  QTimeEdit* m_time;
  QLineEdit* m_name;
  QPlainTextEdit* m_description;
  QComboBox* m_schedule;
  QCheckBox* m_online;
};

}  // namespace vr::console
