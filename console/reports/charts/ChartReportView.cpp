// ChartReportView: the charts pane, its title bars, bitmaps and HTML page.
#include "console/reports/charts/ChartReportView.h"

#include <algorithm>

#include <QEvent>
#include <QPainter>
#include <QScrollBar>

#include "console/reports/charts/chart_page.h"
#include "console/reports/charts/make_chart.h"
#include "console/res/text_ids.h"
#include "console/shell/core/console_strings.h"

namespace vr::console {

// Stacks chart controls on a canvas inside a scroll area and turns the same controls into bitmaps
// for the exported and printed pages. AddChart gives a control a provisional size; LayoutCharts
// then places and sizes it, so it has to run before painting or rendering. The canvas works out
// the title bars' positions from the charts' heights alone, so its arithmetic and that of
// LayoutCharts must stay in step. Both page writers draw their charts through RenderChartToBitmap.
inline constexpr int kTitleBarGap = 5;
inline constexpr int kChartTopOffset = kChartTitleBarHeight + kTitleBarGap;  // 25

// The scrolled area: the background and the title bars; the charts are its
// children.
class ChartReportView::Canvas : public QWidget {
 public:
  explicit Canvas(ChartReportView* view) : QWidget(view), m_view(view) {
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent* /*event*/) override {
    QPainter painter(this);
    painter.fillRect(rect(), ToQColor(m_view->m_titlePalette.BackgroundColor()));
    int top = 0;
    for (int i = 0; i < m_view->chart_count(); ++i) {
      m_view->DrawChartTitle(top, painter, i, 0);
      // For charts 200 and 150 high the bars start at 0 and 225, and LayoutCharts puts the charts
      // at 25 and 250.
      top += m_view->chart(i)->height() + kChartTopOffset;
    }
  }

 private:
  ChartReportView* m_view;
};

ChartReportView::ChartReportView(QWidget* parent) : QScrollArea(parent), m_canvas(new Canvas(this)) {
  setWidgetResizable(false);
  setWidget(m_canvas);
  m_canvas->resize(1, 1);
}

ChartReportView::~ChartReportView() { ClearCharts(); }

void ChartReportView::ClearCharts() {
  // The charts leave the canvas before they are deleted. The destructor can still use the canvas
  // here, since the base class deletes it later.
  for (auto& c : m_charts) (void)c->DestroyChart();
  m_charts.clear();
  m_canvas->update();
}

ChartAreaWnd* ChartReportView::chart(int index) const {
  if (index < 0 || index >= chart_count()) return nullptr;
  return m_charts[static_cast<size_t>(index)].get();
}

ChartAreaWnd* ChartReportView::AddChart(const ReportChartDef& chart, const ChartPalette* palette) {
  std::unique_ptr<ChartAreaWnd> control = CreateChartCtrl(chart.type);
  // Fill the series before CreateChart: a pie's scene does not follow later changes to it.
  control->series() = MakeChart(chart);
  return AddChart(std::move(control), chart.name, palette);
}

ChartAreaWnd* ChartReportView::AddChart(std::unique_ptr<ChartAreaWnd> chart, const std::string& title,
                                        const ChartPalette* palette) {
  (void)chart->CreateChart(m_canvas, title, 0, 0, 100, 100, palette);
  m_charts.push_back(std::move(chart));
  return m_charts.back().get();
}

void ChartReportView::LayoutCharts() {
  const int client_width = viewport()->width();
  int y = 0, widest = client_width;
  for (auto& c : m_charts) {
    const ChartSize size = c->GetChartSize();
    const int top = y + kChartTopOffset;
    // A chart wider than the pane keeps its own width and widens the canvas, so the pane scrolls
    // sideways: in a pane of 400, a chart asking for 500 gets 500 and one asking for 300 gets 400.
    const int width = std::max(client_width, size.width);
    c->setGeometry(0, top, width, size.height);
    c->update();
    widest = std::max(widest, width);
    y = top + size.height;
  }
  // Without charts y is 0, and the canvas stays one pixel high.
  m_canvas->resize(widest, std::max(y, 1));
  m_canvas->update();
  if (m_firstLayout) {
    m_firstLayout = false;
    verticalScrollBar()->setValue(0);
  }
}

bool ChartReportView::viewportEvent(QEvent* event) {
  const bool handled = QScrollArea::viewportEvent(event);
  // The base class handles the resize first. Resizing the canvas may show or hide a scroll bar,
  // which resizes the viewport and leads back here.
  if (event->type() == QEvent::Resize) LayoutCharts();
  return handled;
}

void ChartReportView::DrawChartTitle(int top, QPainter& painter, int index, int width) const {
  const ChartAreaWnd* c = chart(index);
  if (c == nullptr) return;
  const int left = c->x();
  const int right = width > 0 ? left + width : left + c->width();
  ChartDrawing bar;
  DrawChartTitleBar(bar, ChartRect{left, top, right, top + kChartTitleBarHeight}, c->title(), m_titlePalette);
  PaintChartDrawing(painter, bar);
}

int ChartReportView::RenderChartToBitmap(const std::string& path, int index, int width) {
  ChartAreaWnd* c = chart(index);
  if (c == nullptr) return 0;
  // Only the width can be overridden; the height is the control's current one, so a chart rendered
  // before its first layout is 100 high.
  const ChartSize size{width > 0 ? width : c->width(), c->height()};
  const QImage image =
      RenderChartWithTitle(size, c->title(), m_titlePalette, [&](QPainter& p) { c->DrawChart(p, width); });
  return SaveChartBitmap(image, path) ? 1 : 0;
}

int ChartReportView::ExportHtml(const std::string& report_path, const std::string& html_path,
                                const std::string& folder_suffix, const std::string& page_title, int width) {
  // An error from an earlier export must not remain after a success.
  m_lastError.clear();
  const ChartPageRequest request{report_path, html_path, folder_suffix, page_title, m_templatesFolder};
  return ExportChartsPage(request, chart_count(),
                          [&](const std::string& path, int index) { return RenderChartToBitmap(path, index, width) == 1; },
                          &m_lastError);
}

int ChartReportView::WritePrintPage(ReportModel& model, const std::string& page_path, const std::string& page_title) {
  m_lastError.clear();
  return WriteChartsPrintPage(
      model, page_path, LoadResCString(kTextFiles), page_title, chart_count(),
      [&](const std::string& path, int index) { return RenderChartToBitmap(path, index, kChartPrintWidth) == 1; },
      &m_lastError);
}

}  // namespace vr::console
