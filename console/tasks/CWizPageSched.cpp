// The new-task wizard's schedule and summary pages (see CWizSheet.h).
#include <ctime>
#include <memory>

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDateEdit>
#include <QDateTime>
#include <QFormLayout>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QRadioButton>
#include <QStyle>
#include <QTextCursor>
#include <QTimeEdit>
#include <QVBoxLayout>

#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/widgets/field_limits.h"
#include "console/shell/widgets/typed_time.h"
#include "console/tasks/CWizSheet.h"
#include "console/tasks/new_task_record.h"

namespace vr::console {

namespace {

// Takes the task's name, description and run time from the user, then shows the resulting record
// before Finish. Both pages work on the sheet's shared NewTaskRun: the schedule page gathers its
// widgets into a ScheduleInput and hands it to LeaveSchedule on Next, and the summary page reads
// the run's record and schedule when it becomes active. For a scheduled task the summary also
// fetches the server's time on a worker. The answer comes back to the GUI thread by a queued call
// and is compared with the local clock there.
constexpr int kPickerLead = 60;  // seconds from now the pickers start at

QString text(uint32_t id) { return QString::fromStdString(LoadResCString(id)); }
QString q(const std::string& s) { return QString::fromStdString(s); }

// The services' clock wins when one is set; otherwise the system clock is used, narrowed to 32
// bits.
uint32_t local_now(const WizardServices& services) {
  return services.local_time ? services.local_time() : static_cast<uint32_t>(std::time(nullptr));
}

}  // namespace

// ---- CWizPageSched ----

CWizPageSched::CWizPageSched(CWizSheet* sheet) : CWizPage(sheet) {
  setTitle(text(kTextRunTaskImmediatelyScheduleLater));
  setSubTitle(text(kTextWizardSchedSubtitle));
  auto* layout = new QGridLayout(this);
  m_name = new QLineEdit(this);
  // The record holds 15 bytes of name: the field takes no more as it is typed
  // (a letter of two bytes counts two), so nothing is cut from it later.
  ApplyByteLimit(m_name, kTaskNameMaxChars);
  m_description = new QPlainTextEdit(this);
  m_description->setTabChangesFocus(true);
  m_description->setMaximumHeight(64);
  // At most 130 characters: what is typed beyond is taken back.
  connect(m_description, &QPlainTextEdit::textChanged, this, [this] {
    const QString t = m_description->toPlainText();
    if (t.size() <= kDescriptionMaxChars) return;
    // setPlainText emits textChanged itself, so without the blocker this handler would be entered
    // again from inside.
    QSignalBlocker block(m_description);
    m_description->setPlainText(t.left(kDescriptionMaxChars));
    // Replacing the text puts the cursor at the start; typing has to go on from the end.
    m_description->moveCursor(QTextCursor::End);
  });
  m_immediately = new QRadioButton(QStringLiteral("Immediately"), this);
  m_scheduled = new QRadioButton(QStringLiteral("Scheduled for later"), this);
  m_repetition = new QComboBox(this);
  m_date = new QDateEdit(this);
  m_date->setCalendarPopup(true);
  m_date->setDisplayFormat(QStringLiteral("dd MMM yyyy"));
  m_time = new QTimeEdit(this);
  m_time->setDisplayFormat(QStringLiteral("HH:mm:ss"));
  TakeTypedTime(m_time);
  m_online = new QCheckBox(QStringLiteral("If the client is offline, run the task when the client is online"), this);
  auto* run_label = new QLabel(QStringLiteral("Run the task:"), this);
  auto* date_label = new QLabel(QStringLiteral("Start date:"), this);
  auto* time_label = new QLabel(QStringLiteral("Start time:"), this);
  layout->addWidget(new QLabel(QStringLiteral("Enter the task name:"), this), 0, 0);
  layout->addWidget(m_name, 0, 1, 1, 3);
  layout->addWidget(new QLabel(QStringLiteral("Enter the task description:"), this), 1, 0, Qt::AlignTop);
  layout->addWidget(m_description, 1, 1, 1, 3);
  layout->addWidget(m_immediately, 2, 0, 1, 2);
  layout->addWidget(m_scheduled, 3, 0, 1, 2);
  layout->addWidget(run_label, 4, 0);
  layout->addWidget(m_repetition, 4, 1, 1, 3);
  layout->addWidget(date_label, 5, 0);
  layout->addWidget(m_date, 5, 1);
  layout->addWidget(time_label, 5, 2, Qt::AlignRight);
  layout->addWidget(m_time, 5, 3);
  layout->addWidget(m_online, 6, 0, 1, 4);
  layout->setRowStretch(7, 1);
  layout->setColumnStretch(1, 1);
  layout->setColumnStretch(3, 1);
  // The labels are listed with their fields so that SetScheduled greys out both together.
  m_scheduleControls = {run_label, date_label, time_label, m_repetition, m_date, m_time};
  // clicked comes from the user's click and not from setChecked, so SetScheduled can change the
  // buttons without resetting the pickers. A click on the button that is already chosen does start
  // the pickers afresh.
  connect(m_scheduled, &QRadioButton::clicked, this, [this] {
    SetScheduled(true);
    PickersToNow();
    m_name->setFocus();
  });
  connect(m_immediately, &QRadioButton::clicked, this, [this] {
    SetScheduled(false);
    m_name->setFocus();
  });
}

// Both calls are needed. The radio buttons share a parent and exclude each other, and Qt ignores
// setChecked(false) on the checked button of such a group. Going back to "Immediately" therefore
// happens in the second call, which unchecks the first button as a side effect.
void CWizPageSched::SetScheduled(bool scheduled) {
  m_scheduled->setChecked(scheduled);
  m_immediately->setChecked(!scheduled);
  for (QWidget* w : m_scheduleControls) w->setEnabled(scheduled);
}

// Date and time come from one QDateTime, so the lead carries over midnight: at 23:59:30 the
// pickers show 00:00:30 of the next day.
void CWizPageSched::PickersToNow() {
  const QDateTime start = QDateTime::fromSecsSinceEpoch(local_now(m_sheet->Services()) + kPickerLead);
  m_date->setDate(start.date());
  m_time->setTime(start.time());
}

// The controls are filled from scratch on the first activation alone, so later visits keep what
// the user typed. Once the run says that the schedule was left, just the choice between the two
// radio buttons is restored from it.
void CWizPageSched::OnSetActive() {
  NewTaskRun& run = m_sheet->Run();
  if (!run.schedule_left) {
    // The console-wide flag of "New Scheduled Task" asks for a schedule once.
    const bool flag = m_sheet->Services().ctx.new_task_wizard_flag.exchange(0) != 0;
    if (!m_initialised) {
      m_initialised = true;
      // The flag counts only for a sheet with a targets page; without one the page starts on
      // "Immediately".
      SetScheduled(run.targets_page && flag);
      PickersToNow();
      m_repetition->clear();
      for (const std::string& t : RepetitionTexts()) m_repetition->addItem(q(t));
      m_repetition->setCurrentIndex(0);
      std::string script_name;
      // When the copy cannot be loaded, script_name stays empty and so does the description.
      if (auto task_file = IniTreeDb::Load(run.copy_path)) (void)task_file->GetValue("Script", "Name", script_name);
      // This goes through the textChanged handler too, so a long script name is cut to the
      // description's limit.
      m_description->setPlainText(q(script_name));
    }
  } else {
    SetScheduled(run.schedule.scheduled);
  }
  m_name->setFocus();
}

// Builds the input from the widgets as they stand, without checking it; LeaveSchedule judges it.
// The repetition is passed as an index, in the order of RepetitionTexts, and the texts are passed
// as UTF-8.
ScheduleInput CWizPageSched::ReadControls() const {
  ScheduleInput in;
  in.scheduled = m_scheduled->isChecked();
  in.repetition = m_repetition->currentIndex();
  in.run_when_online = m_online->isChecked();
  in.name = m_name->text().toStdString();
  in.description = m_description->toPlainText().toStdString();
  const QDate d = m_date->date();
  // The leading true marks the value as present: 5 March 2024 becomes {true, 5, 3, 2024}. An
  // invalid date leaves the field at its default, and the time below works the same way.
  if (d.isValid()) in.date = {true, static_cast<uint32_t>(d.day()), static_cast<uint32_t>(d.month()),
                              static_cast<uint32_t>(d.year())};
  const QTime t = m_time->time();
  if (t.isValid()) in.time = {true, static_cast<uint32_t>(t.hour()), static_cast<uint32_t>(t.minute()),
                              static_cast<uint32_t>(t.second())};
  return in;
}

// An empty string from LeaveSchedule means the input was accepted. Any other result is shown as a
// warning, and returning false keeps the wizard on this page.
bool CWizPageSched::validatePage() {
  const std::string error = LeaveSchedule(m_sheet->Run(), ReadControls());
  if (!error.empty()) {
    (void)m_sheet->Box(q(error), windowTitle().isEmpty() ? m_sheet->windowTitle() : windowTitle(),
                       MessageIcon::kWarning);
    m_name->setFocus();
    return false;
  }
  return true;
}

// ---- CWizPageFinal ----

CWizPageFinal::CWizPageFinal(CWizSheet* sheet) : CWizPage(sheet) {
  setTitle(text(kTextClickFinishCreateTask));
  setSubTitle(text(kTextWizardFinalSubtitle));
  setFinalPage(true);
  auto* layout = new QVBoxLayout(this);
  auto* form = new QFormLayout;
  auto value = [this] {
    auto* label = new QLabel(this);
    // The name and description are the user's own text. With the default format a label could take
    // something like <b> for markup instead of showing it.
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
  };
  m_name = value();
  m_text = value();
  m_run = value();
  m_date = value();
  m_timeValue = value();
  auto* date_label = new QLabel(text(kTextStartDate), this);
  auto* time_label = new QLabel(text(kTextNewTaskStartTime), this);
  form->addRow(text(kTextNewTaskTaskName), m_name);
  form->addRow(text(kTextNewTaskTaskDescription), m_text);
  form->addRow(QStringLiteral("Task will run:"), m_run);
  form->addRow(date_label, m_date);
  form->addRow(time_label, m_timeValue);
  m_dateLabels = {date_label, time_label, m_date, m_timeValue};
  auto* warning = new QHBoxLayout;
  m_warningIcon = new QLabel(this);
  m_warningIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  m_warningIcon->setAlignment(Qt::AlignTop);
  m_warning = new QLabel(this);
  m_warning->setTextFormat(Qt::PlainText);
  m_warning->setWordWrap(true);
  warning->addWidget(m_warningIcon);
  warning->addWidget(m_warning, 1);
  layout->addLayout(form);
  layout->addStretch(1);
  layout->addLayout(warning);
  m_warningIcon->hide();
  m_warning->hide();
}

void CWizPageFinal::OnSetActive() {
  const NewTaskRun& run = m_sheet->Run();
  const proto::SchedEventRecord& r = run.record;
  // A new number makes answers to requests of earlier activations stale. The pending flag has to
  // be cleared here as well, because a dropped answer does not touch it.
  ++m_activation;
  m_clockPending = false;
  m_warningIcon->hide();
  m_warning->hide();
  const bool scheduled = run.schedule.scheduled;
  m_run->setText(q(RunSummaryText(r.kind)));
  m_name->setText(q(" " + r.name));
  m_text->setText(q(" " + r.description));
  for (QLabel* l : m_dateLabels) l->setEnabled(scheduled);
  // The date and time are emptied for an immediate task, so nothing remains from an earlier visit
  // with a schedule.
  m_date->setText(scheduled ? q(SummaryDateText(r)) : QString());
  m_timeValue->setText(scheduled ? q(SummaryTimeText(r)) : QString());
  if (!scheduled) return;
  // The server's clock, asked on a worker; the answer comes back here.
  WizardServices& services = m_sheet->Services();
  // The worker gets its own copies of the function and the waits, since the sheet may close while
  // the request runs. The context and the UI are captured by reference and must outlive the
  // worker.
  auto ask = services.server_time;
  ConsoleContext& ctx = services.ctx;
  ConsoleUi& ui = services.ui;
  const RequestWaits waits = services.waits;
  // The worker merely carries this pointer along; it is tested on the GUI thread, where it reads
  // null once the page is destroyed.
  QPointer<CWizPageFinal> page(this);
  const uint64_t activation = m_activation;
  // Pending until the answer is looked at (never when no worker could ask).
  m_clockPending = ctx.workers().start("server time", [&ctx, &ui, ask, waits, page, activation](std::stop_token stop) {
    uint32_t server_time = 0;
    if (ask) {
      server_time = ask();
    } else {
      ServerRequests requests(ctx, ui, waits, stop);
      server_time = requests.RequestServerTime();
    }
    // The call is posted to the application object because the page may no longer exist when the
    // worker finishes.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [page, activation, server_time] {
          // Going Back and then Next during a slow request raises m_activation from 1 to 2, so the
          // answer carrying 1 is dropped here.
          if (!page || page->m_activation != activation) return;
          page->m_clockPending = false;
          page->ShowClockWarning(server_time);
        },
        Qt::QueuedConnection);
  });
}

// The local clock is read when the answer is handled, not when it was asked for. Without a warning
// text both widgets stay hidden, as OnSetActive left them.
void CWizPageFinal::ShowClockWarning(uint32_t server_time) {
  const auto warning = ClockWarningText(server_time, local_now(m_sheet->Services()));
  if (!warning) return;
  m_warning->setText(q(*warning));
  m_warningIcon->show();
  m_warning->show();
}

}  // namespace vr::console
