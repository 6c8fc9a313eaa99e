// CWizSheet: the new-task wizard. It turns a task template into a task: the
// options page edits the run's own copy of the template in the settings tree,
// the targets page (only when the sheet is made with it) writes the chosen
// groups and clients into the copy, the schedule page asks for the name,
// description and when the task runs, and the summary page shows what will be
// created; Finish sends the task to the server (9010) on a worker.
//
// The pages are thin: what they decide lives in NewTaskRun and the functions
// of new_task_record.h, new_task_targets.h and new_task_run.h. Each page acts
// on every activation (OnSetActive), on Next (validatePage) and on Back
// (OnWizardBack), as the sheet tells it.
//
// GUI thread only. The network waits (the server's time, the creation) run on
// the console's workers and come back by queued calls, dropped when the sheet
// is gone.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include <QWizard>
#include <QWizardPage>

#include "console/shell/core/console_context.h"
#include "console/shell/core/console_ui.h"
#include "console/shell/core/new_task_wizard.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/widgets/widget_messages.h"
#include "console/tasks/new_task_run.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QRadioButton;
class QTimeEdit;

namespace vr::console {

class CClientsTreeCtrl;
class CTaskSettingsTree;

// What the sheets of one console share.
struct WizardServices {
  WizardServices(ConsoleContext& c, ConsoleUi& u) : ctx(c), ui(u) {}
  ConsoleContext& ctx;
  ConsoleUi& ui;
  std::shared_ptr<TaskCopies> copies = std::make_shared<TaskCopies>();
  RequestWaits waits{};
  MessageBoxFn box = DefaultMessageBox();
  // Seconds since 1970 on this machine.
  std::function<uint32_t()> local_time;
  // The server's time (16010), called on a worker; unset: RequestServerTime.
  std::function<uint32_t()> server_time;
  // Told on the GUI thread when a Finish has ended.
  std::function<void(CreationOutcome)> created;
};

// The header and watermark pictures of the sheet (bitmaps 103 and 344).
QPixmap WizardBitmap(uint32_t id);

class CWizSheet;

// A page of the sheet.
class CWizPage : public QWizardPage {
  Q_OBJECT

 public:
  explicit CWizPage(CWizSheet* sheet);
  virtual void OnSetActive() {}
  virtual void OnWizardBack() {}
  bool isComplete() const override { return m_nextAllowed; }

 protected:
  void AllowNext(bool allowed);
  CWizSheet* m_sheet;

 private:
  bool m_nextAllowed = true;
};

class CWizPageIntro : public CWizPage {
  Q_OBJECT

 public:
  explicit CWizPageIntro(CWizSheet* sheet);
};

class CWizPageTask : public CWizPage {
  Q_OBJECT

 public:
  explicit CWizPageTask(CWizSheet* sheet);
  void OnSetActive() override;
  void OnWizardBack() override;
  bool validatePage() override;

  CTaskSettingsTree* Tree() const { return m_tree; }
  QCheckBox* SaveAsDefault() const { return m_saveDefault; }
  QLabel* LoadFailure() const { return m_failure; }

 private:
  bool SaveTree();
  CTaskSettingsTree* m_tree;
  QCheckBox* m_saveDefault;
  QLabel* m_failure;
  bool m_loaded = false;
};

class CWizPageNetTree : public CWizPage {
  Q_OBJECT

 public:
  explicit CWizPageNetTree(CWizSheet* sheet);
  void OnSetActive() override;
  bool validatePage() override;

  CClientsTreeCtrl* Tree() const { return m_tree; }

 private:
  void Fill();
  void Preselect();
  void UpdateNext();
  CClientsTreeCtrl* m_tree;
};

class CWizPageSched : public CWizPage {
  Q_OBJECT

 public:
  explicit CWizPageSched(CWizSheet* sheet);
  void OnSetActive() override;
  bool validatePage() override;

  QRadioButton* Immediately() const { return m_immediately; }
  QRadioButton* Scheduled() const { return m_scheduled; }
  QLineEdit* Name() const { return m_name; }
  QPlainTextEdit* Description() const { return m_description; }
  QComboBox* Repetition() const { return m_repetition; }
  QDateEdit* Date() const { return m_date; }
  QTimeEdit* Time() const { return m_time; }
  QCheckBox* RunWhenOnline() const { return m_online; }
  ScheduleInput ReadControls() const;

 private:
  void SetScheduled(bool scheduled);
  void PickersToNow();
  QRadioButton *m_immediately, *m_scheduled;
  QLineEdit* m_name;
  QPlainTextEdit* m_description;
  QComboBox* m_repetition;
  QDateEdit* m_date;
  QTimeEdit* m_time;
  QCheckBox* m_online;
  QList<QWidget*> m_scheduleControls;
  bool m_initialised = false;
};

class CWizPageFinal : public CWizPage {
  Q_OBJECT

 public:
  explicit CWizPageFinal(CWizSheet* sheet);
  void OnSetActive() override;

  QLabel* NameValue() const { return m_name; }
  QLabel* TextValue() const { return m_text; }
  QLabel* RunValue() const { return m_run; }
  QLabel* DateValue() const { return m_date; }
  QLabel* TimeValue() const { return m_timeValue; }
  QLabel* ClockWarning() const { return m_warning; }
  QLabel* ClockIcon() const { return m_warningIcon; }
  // Whether the server's clock was asked for this activation and its answer
  // has not been looked at yet.
  bool ClockPending() const { return m_clockPending; }

 private:
  void ShowClockWarning(uint32_t server_time);
  QLabel *m_name, *m_text, *m_run, *m_date, *m_timeValue, *m_warning, *m_warningIcon;
  QList<QLabel*> m_dateLabels;
  uint64_t m_activation = 0;  // a late time answer of an earlier activation is dropped
  bool m_clockPending = false;
};

class CWizSheet : public QWizard {
  Q_OBJECT

 public:
  CWizSheet(WizardServices& services, const NewTaskWizardRequest& request, QWidget* parent = nullptr);
  ~CWizSheet() override;

  WizardServices& Services() { return m_services; }
  NewTaskRun& Run() { return m_run; }
  bool HasTargetsPage() const { return m_run.targets_page; }

  CWizPageIntro* IntroPage() const { return m_intro; }
  CWizPageTask* TaskPage() const { return m_task; }
  CWizPageNetTree* TargetsPage() const { return m_targets; }  // null without it
  CWizPageSched* SchedPage() const { return m_sched; }
  CWizPageFinal* FinalPage() const { return m_final; }

  // Finish: the creation starts on a worker, the sheet closes.
  void accept() override;

  // A message box of the sheet (the services' box).
  int Box(const QString& text, const QString& caption, MessageIcon icon);

 private:
  void OnPageChanged(int id);

  WizardServices& m_services;
  std::shared_ptr<TaskCopies> m_copies;  // held here: a sheet may outlive its services at exit
  NewTaskRun m_run;
  CWizPageIntro* m_intro;
  CWizPageTask* m_task;
  CWizPageNetTree* m_targets = nullptr;
  CWizPageSched* m_sched;
  CWizPageFinal* m_final;
  int m_lastId = -1;
  bool m_finishing = false;  // the creation holds the copy now
};

}  // namespace vr::console
