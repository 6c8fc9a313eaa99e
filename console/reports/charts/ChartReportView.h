// ChartReportView: the scrolling pane of a report's charts, one under the
// other, each under a 20-pixel title bar (#f2f2ff, its title centred in bold)
// and a 5-pixel gap. The same view writes each chart with its title bar as a
// bitmap file and the charts as an HTML page (chart_page.h).
//
// How a report page uses it:
//   view->ClearCharts();
//   for (const ReportChartDef& c : model.charts()) view->AddChart(c, &palette);
//   view->LayoutCharts();                       // also done on every resize
//   view->ExportHtml(report, "/dir/R.html", LoadResCString(kTextFiles), title, 0);
// The palette is the owner's and must outlive the charts.
//
// Layout: chart i's top is the previous chart's bottom + 25 (the first at 25),
// its height the one it asks for, its width the pane's or its own when wider;
// the scrolled area is as wide as the widest and as tall as the charts. The
// first layout starts at the top; later ones keep the scroll position.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include <QScrollArea>

#include "console/reports/charts/ChartAreaWnd.h"
#include "console/reports/report_model.h"
#include "console/res/text_ids.h"

namespace vr::console {

class ChartReportView : public QScrollArea {
  Q_OBJECT

 public:
  explicit ChartReportView(QWidget* parent = nullptr);
  ~ChartReportView() override;

  // DestroyChart and delete every chart.
  void ClearCharts();
  // The control of `chart`: CreateChartCtrl of its type filled by MakeChart,
  // created in the view with the chart's name as its title. Laid out at the
  // next LayoutCharts.
  ChartAreaWnd* AddChart(const ReportChartDef& chart, const ChartPalette* palette);
  // A control already filled, created in the view under `title`.
  ChartAreaWnd* AddChart(std::unique_ptr<ChartAreaWnd> chart, const std::string& title,
                         const ChartPalette* palette);
  int chart_count() const { return static_cast<int>(m_charts.size()); }
  ChartAreaWnd* chart(int index) const;

  void LayoutCharts();

  // Chart `index` under its title bar as a 24-bit bitmap of its width (or
  // `width` when above 0) x its height + 20, written atomically. 1 when
  // written; 0 for an index outside the charts or a failed write.
  [[nodiscard]] int RenderChartToBitmap(const std::string& path, int index, int width);

  // The charts page of the report at `report_path` at `html_path`, images in
  // the folder page name + `folder_suffix` beside it (chart_page.h). 1 when
  // written; 0 with last_error() set otherwise.
  [[nodiscard]] virtual int ExportHtml(const std::string& report_path, const std::string& html_path,
                                       const std::string& folder_suffix, const std::string& page_title,
                                       int width);

  // The page that prints the report of `model` with these charts, each
  // kChartPrintWidth wide, their images in the folder page name + " files"
  // beside it (WriteChartsPrintPage). 1 when written; 0 with last_error() set.
  [[nodiscard]] int WritePrintPage(ReportModel& model, const std::string& page_path, const std::string& page_title);

  // The console's "Task Templates/" folder, which names the report's template
  // in the exported page's head.
  void set_templates_folder(const std::string& folder) { m_templatesFolder = folder; }
  const std::string& last_error() const { return m_lastError; }

  // Paints chart `index`'s title bar from `top` to `top` + 20 over the chart's
  // left to right (left + width when width > 0).
  void DrawChartTitle(int top, QPainter& painter, int index, int width) const;

 protected:
  // Lays the charts out whenever the visible area changes size (also when a
  // scroll bar comes or goes).
  bool viewportEvent(QEvent* event) override;

 private:
  class Canvas;

  Canvas* m_canvas;
  std::vector<std::unique_ptr<ChartAreaWnd>> m_charts;
  ChartPalette m_titlePalette;  // the title bars' colours
  bool m_firstLayout = true;
  std::string m_templatesFolder;
  std::string m_lastError;
};

}  // namespace vr::console
