// CReportResolverDlg ("Pick a task..."): the resolver templates a report names
// that the server's catalogue holds, each with the computers the report found
// for it (checked at start). "Run task" takes the chosen template, under the
// catalogue's own spelling of its file name (the task is then found by that
// exact name), and the machine ids of the checked computers. A catalogue that
// holds none of the report's templates shows 710.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <QDialog>

#include "console/reports/report_resolver.h"
#include "console/shell/widgets/widget_messages.h"

class QPushButton;
class QWidget;
class QTreeWidget;

namespace vr::console {

class CReportResolverDlg : public QDialog {
  Q_OBJECT

 public:
  // `temp_folder` (ending in '/') holds the catalogue's list images.
  CReportResolverDlg(std::vector<ResolverTemplate> catalogue, std::vector<std::string> report_templates,
                     std::vector<ReportResolverComputer> computers, std::string temp_folder, MessageBoxFn box,
                     QWidget* parent = nullptr);

  // Fills the lists (710 when no template is found); false then.
  bool Fill();

  [[nodiscard]] const std::string& ChosenTemplate() const { return m_chosen; }
  [[nodiscard]] const std::vector<uint32_t>& ChosenMachines() const { return m_machines; }
  [[nodiscard]] QTreeWidget* Tasks() const { return m_tasks; }
  [[nodiscard]] QTreeWidget* Computers() const { return m_computers; }
  [[nodiscard]] QPushButton* RunButton() const { return m_run; }
  [[nodiscard]] QPushButton* SelectAllButton() const { return m_selectAll; }

  void accept() override;

 private:
  void FillComputers(size_t position);
  void UpdateButtons();
  void ToggleAll();

  std::vector<ResolverTemplate> m_catalogue;
  std::vector<std::string> m_reportTemplates;
  std::vector<ReportResolverComputer> m_computerRecords;
  std::string m_tempFolder;
  MessageBoxFn m_box;
  std::vector<ResolverTaskRow> m_rows;
  QTreeWidget* m_tasks = nullptr;
  QTreeWidget* m_computers = nullptr;
  QPushButton* m_selectAll = nullptr;
  QPushButton* m_run = nullptr;
  std::string m_chosen;
  std::vector<uint32_t> m_machines;
};

class NewTaskWizard;
class ReportJobs;
struct RequestWaits;

// "Resolve issues" of the report view: on a worker under the wait dialog (384)
// the computers get their machine ids from the console's clients and the
// template catalogue is fetched from the server (726 when it does not come);
// then the dialog, and on "Run task" the chosen template runs through
// LoadTaskTemplatesIndex on a worker (the new-task wizard `wizard` opens with
// the chosen machines in [Destination]).
void RunReportResolver(ReportJobs& jobs, const RequestWaits& waits, MessageBoxFn box, NewTaskWizard* wizard,
                       QWidget* parent, const std::vector<std::string>& templates,
                       std::vector<ReportResolverComputer> computers);

}  // namespace vr::console
