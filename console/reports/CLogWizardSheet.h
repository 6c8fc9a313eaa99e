// The report wizard: five pages that collect what a report is made from, one
// task template, the clients, the period with the rule for several results
// per client, and the report's name and description.
//
// Everything that waits for the server runs on a worker under the console's
// CWaitDlgEx: the template catalogue (asked of the server first), the client
// list (when the template page is left: a failure keeps the wizard there) and
// the check whether a report of the chosen name exists (10099). The client
// tree is filled in one pass over the clients. The answers stay with the
// sheet after it closed (Answers()).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <QWizard>
#include <QWizardPage>

#include "console/reports/report_job.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/widgets/widget_messages.h"

class QDateTimeEdit;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTreeWidget;
class QTreeWidgetItem;

namespace vr::console {

class CClientsTreeCtrl;
class ReportJobs;

// What the wizard needs of the console.
struct ReportWizardEnv {
  ReportJobs& jobs;
  RequestWaits waits{};
  MessageBoxFn box = DefaultMessageBox();
};

class CLogWizardSheet;

class CLogWizPageIntro : public QWizardPage {
  Q_OBJECT
 public:
  explicit CLogWizPageIntro(QWidget* parent = nullptr);
};

class CLogWizPageTemplate : public QWizardPage {
  Q_OBJECT
 public:
  explicit CLogWizPageTemplate(CLogWizardSheet* sheet);
  void initializePage() override;
  bool isComplete() const override;
  // Leaving by Next: the client list is fetched; a failure keeps the page.
  bool validatePage() override;
  QTreeWidget* Tree() const { return m_tree; }
  const std::string& SelectedPath() const { return m_selectedPath; }

 private:
  void OnSelection();
  CLogWizardSheet* m_sheet;
  QTreeWidget* m_tree;
  std::vector<std::string> m_paths;  // index = a template item's data
  std::string m_selectedPath;
};

class CLogWizPageClients : public QWizardPage {
  Q_OBJECT
 public:
  explicit CLogWizPageClients(CLogWizardSheet* sheet);
  void initializePage() override;
  bool isComplete() const override;
  bool validatePage() override;
  CClientsTreeCtrl* Tree() const { return m_tree; }
  // The machine ids of the checked clients, in tree order.
  std::vector<uint32_t> CheckedClients() const;

 private:
  CLogWizardSheet* m_sheet;
  CClientsTreeCtrl* m_tree;
};

class CLogWizPageSettings : public QWizardPage {
  Q_OBJECT
 public:
  explicit CLogWizPageSettings(CLogWizardSheet* sheet);
  void initializePage() override;
  bool validatePage() override;
  QDateTimeEdit* From() const { return m_from; }
  QDateTimeEdit* To() const { return m_to; }
  QRadioButton* Multiple() const { return m_multiple; }
  QRadioButton* Single() const { return m_single; }

 private:
  void OnMode();
  CLogWizardSheet* m_sheet;
  QDateTimeEdit* m_from;
  QDateTimeEdit* m_to;
  QLabel* m_fromLabel;
  QLabel* m_toLabel;
  QRadioButton* m_multiple;
  QRadioButton* m_single;
};

class CLogWizPageFinal : public QWizardPage {
  Q_OBJECT
 public:
  explicit CLogWizPageFinal(CLogWizardSheet* sheet);
  // Every time the page is shown: the default name and description.
  void initializePage() override;
  // The name rule, then 10099: a report of that name keeps the wizard here.
  bool validatePage() override;
  QLineEdit* Name() const { return m_name; }
  QLineEdit* Description() const { return m_description; }

 private:
  CLogWizardSheet* m_sheet;
  QLineEdit* m_name;
  QLineEdit* m_description;
};

class CLogWizardSheet : public QWizard {
  Q_OBJECT

 public:
  enum PageId { kIntro, kTemplate, kClients, kSettings, kFinal };

  CLogWizardSheet(ReportWizardEnv env, QWidget* parent = nullptr);

  // The answers of the pages passed so far (all of them after Finish).
  const ReportWizardAnswers& Answers() const { return m_answers; }
  ReportWizardAnswers& MutableAnswers() { return m_answers; }
  ReportWizardEnv& Env() { return m_env; }

  // Runs `work` on a worker under the wait dialog with `text`; false when it
  // was cancelled or could not start.
  bool RunWaiting(const QString& text, std::function<void()> work);
  int ShowBox(uint32_t text, MessageIcon icon);

  CLogWizPageTemplate* TemplatePage() const { return m_template; }
  CLogWizPageClients* ClientsPage() const { return m_clients; }
  CLogWizPageSettings* SettingsPage() const { return m_settings; }
  CLogWizPageFinal* FinalPage() const { return m_final; }

 private:
  ReportWizardEnv m_env;
  ReportWizardAnswers m_answers;
  CLogWizPageTemplate* m_template;
  CLogWizPageClients* m_clients;
  CLogWizPageSettings* m_settings;
  CLogWizPageFinal* m_final;
};

// Command 222: the wizard, then the create-report dialog with its answers.
// Refused (with a box) while a create-report dialog is open or the console is
// not connected.
void StartReportWizard(ReportWizardEnv env, QWidget* parent);

}  // namespace vr::console
