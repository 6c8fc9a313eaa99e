// CReportView: the Reports page's pane that shows one downloaded report: five
// header labels, the toolbar (300 resolve, 303 sections, 304 computers, 305
// charts, 301 print, 302 export), the report as rows (CReportListCtrl, filled
// by ReportModel::Render) or its charts (ChartReportView).
//
// Print (601, 602) and export (501, 502) load the report again into a model of
// their own and write the page with HtmlReportWriter; printing goes through
// the print dialog and the report print path (report_print.h), which vrreport
// shares, with the page's folder as the base of the chart page's images. Export shows 725 only when the page was
// written whole; a failed write shows 723 and keeps the earlier file.
//
// GUI thread only; the resolver's catalogue request runs on a worker (see
// CReportResolverDlg.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <QWidget>

#include "console/reports/charts/chart_palette.h"
#include "console/reports/report_model.h"
#include "console/shell/widgets/widget_messages.h"

class QAction;
class QPrinter;
class QToolBar;

namespace vr::console {

class CAStatic;
class ChartReportView;
class CReportListCtrl;
class ReportJobs;

class CReportView : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kCmdResolve = 300, kCmdPrint = 301, kCmdExport = 302, kCmdSections = 303,
                       kCmdComputers = 304, kCmdCharts = 305;
  static constexpr int kCmdExportAll = 501, kCmdExportSummary = 502, kCmdPrintAll = 601, kCmdPrintSummary = 602;

  CReportView(ReportJobs& jobs, MessageBoxFn box, QWidget* parent = nullptr);
  ~CReportView() override;

  // Shows the report at `path` under `name`; a report shown on the charts page
  // returns to the sections.
  void ShowReport(const std::string& path, const std::string& name);
  void ClearReport();
  // The toolbar's and the pop-up menus' commands; false for others.
  bool OnCommand(int command);

  // Where the administrator chooses the printer, set up for a report page
  // (the print dialog unless set); false when the print is cancelled.
  std::function<bool(QPrinter& printer)> ask_printer;
  // Where the resolver goes with the report's templates and computers (the
  // resolver dialog unless set).
  std::function<void(const std::vector<std::string>& templates, std::vector<ReportResolverComputer> computers)>
      resolve;

  [[nodiscard]] int Page() const { return m_page; }
  [[nodiscard]] QAction* Action(int command) const;
  [[nodiscard]] CReportListCtrl* List() const { return m_list; }
  [[nodiscard]] ChartReportView* Charts() const { return m_charts; }
  [[nodiscard]] CAStatic* Label(int index) const { return m_labels[index]; }
  [[nodiscard]] const std::string& ShownPath() const { return m_path; }
  [[nodiscard]] const std::vector<std::string>& ResolverTemplates() const { return m_resolverTemplates; }

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  ReportModelInputs Inputs() const;
  void SetPage(int page);
  void Render();
  void Layout();
  // Writes the report page (or the chart page) to `html`; 0 written, else the
  // message's string id (723 page, 724 report).
  uint32_t WritePage(const std::string& html, bool summary, bool charts);
  void Print(bool summary);
  void Export(bool summary);
  void PopupMenu(int button, int first, uint32_t first_text, int second, uint32_t second_text);
  int Box(uint32_t text, MessageIcon icon);

  ReportJobs& m_jobs;
  MessageBoxFn m_box;
  CAStatic* m_labels[5] = {};
  QToolBar* m_toolbar = nullptr;
  CReportListCtrl* m_list = nullptr;
  ChartReportView* m_charts = nullptr;
  ChartPalette m_palette;
  int m_page = kReportPageSections;
  std::string m_path, m_name;
  std::vector<std::string> m_resolverTemplates;
  std::vector<ReportResolverComputer> m_resolverComputers;
};

}  // namespace vr::console
