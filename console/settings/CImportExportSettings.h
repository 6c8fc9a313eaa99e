// CImportExportSettings ("Import/Export Settings Wizard"): the administrator
// chooses what of the server's settings to back up into a ".vrk" file, or what
// to restore from one, and the server does the job while the console waits
// suspended (the dispatcher and the connect sequence take it from there).
//
// Pages by id: 0 intro, 1 choice, 2 export options, 3 export file, 4 export
// finish, 5 import file, 6 import options, 7 import finish. The rules live in
// settings_backup.h; the choices go into the context's settings job and the
// last paths into [Paths] of vrconsole.ini.
//
// The wizard is modeless and there is one at a time (the caller keeps it).
// Network work (the export requests at the options page's Next, the job at
// Finish) runs on the wizard's workers, which it joins when it goes; the
// questions go through the box hook first.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QWizard>

#include "common/base/worker_pool.h"
#include "console/settings/dialog_boxes.h"
#include "console/shell/core/server_requests.h"

class QCheckBox;
class QLineEdit;
class QRadioButton;

namespace vr::console {

struct SettingsWizardEnv {
  ConsoleContext& ctx;
  ConsoleUi& ui;
  RequestWaits waits{};
  BoxAnswerHook hook;
};

class CImportExportSettings : public QWizard {
  Q_OBJECT

 public:
  enum PageId { kIntro, kChoice, kExportOptions, kExportFile, kExportFinish, kImportFile, kImportOptions, kImportFinal };

  explicit CImportExportSettings(SettingsWizardEnv env, QWidget* parent = nullptr);
  ~CImportExportSettings() override;

  // ---- What tests and the scripted user reach ----
  QRadioButton* ExportChoice() const { return m_export; }
  QRadioButton* ImportChoice() const { return m_import; }
  // The "all" box and the category boxes of an options page (export or import).
  QCheckBox* AllBox(bool import) const { return import ? m_importAll : m_exportAll; }
  const std::vector<QCheckBox*>& CategoryBoxes(bool import) const { return import ? m_importBoxes : m_exportBoxes; }
  QLineEdit* ExportEdit() const { return m_exportEdit; }
  QLineEdit* ImportEdit() const { return m_importEdit; }
  // The export path chosen in the save dialog (the overwrite question was asked there).
  void SetBrowsedExportPath(const QString& path);
  // Whether a worker of the wizard is still at work (export requests, the job).
  bool Busy() const { return m_busy; }
  // The job's result once Finish ran it (0 before).
  int32_t JobResult() const { return m_jobResult; }

  // Page rules, called by the pages.
  void SyncAllBox(bool import);
  void ClickAll(bool import);
  bool AnyChecked(bool import) const;
  bool ValidateExportOptions();
  bool ValidateExportFile();
  bool ValidateImportFile();
  bool ValidateImportOptions();
  void PrepareImportOptions();

 signals:
  // The server's job was started (or refused); the result is in JobResult().
  void jobDone(int32_t result);

 protected:
  void done(int result) override;

 private:
  QWizardPage* MakeIntro(bool import_final);
  QWizardPage* MakeChoice();
  QWizardPage* MakeOptions(bool import);
  QWizardPage* MakeExportFile();
  QWizardPage* MakeImportFile();
  std::string IniPath(const char* key) const;
  void SaveIniPath(const char* key, const std::string& path);
  void Proceed();
  void SetBusy(bool busy);
  void RunJob();
  uint32_t CheckedMask(bool import) const;

  SettingsWizardEnv m_env;
  QRadioButton* m_export = nullptr;
  QRadioButton* m_import = nullptr;
  QCheckBox* m_exportAll = nullptr;
  QCheckBox* m_importAll = nullptr;
  std::vector<QCheckBox*> m_exportBoxes, m_importBoxes;
  QLineEdit* m_exportEdit = nullptr;
  QLineEdit* m_importEdit = nullptr;
  bool m_fromBrowse = false;
  bool m_proceed = false;      // the page's checks passed: the next Next goes on
  bool m_busy = false;
  bool m_backupChanged = false;
  std::string m_lastImport;    // the backup last accepted
  int32_t m_jobResult = 0;
  WorkerPool m_workers;        // last: joined first
};

}  // namespace vr::console
