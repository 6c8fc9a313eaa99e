// ChartAreaWnd and the chart factory.
#include "console/reports/charts/ChartAreaWnd.h"

#include <QPainter>

#include "common/ini/ini_text.h"
#include "console/reports/charts/BarChart3DCtrl.h"
#include "console/reports/charts/PieChartCtrl.h"

namespace vr::console {

// Holds what the chart controls share: creation as a child window, painting through the virtual
// DrawChart, and the text measure. The factory at the end picks the concrete control.
ChartAreaWnd::ChartAreaWnd(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ChartArea"));
  // Qt no longer clears the background before a paint, so DrawChart has to cover the whole
  // control.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

int ChartAreaWnd::CreateChart(QWidget* parent, const std::string& title, int x, int y, int width, int height,
                              const ChartPalette* palette) {
  m_title = title;
  m_palette = palette;
  setParent(parent);
  setGeometry(x, y, width, height);
  show();
  return 1;
}

int ChartAreaWnd::DestroyChart() {
  hide();
  // Without a parent the control is no longer deleted along with it, which leaves the deletion to
  // the owner.
  setParent(nullptr);
  return 1;
}

const QtChartTextMeasure& ChartAreaWnd::measure() const {
  if (!m_measure) m_measure = std::make_unique<QtChartTextMeasure>();
  return *m_measure;
}

void ChartAreaWnd::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  DrawChart(painter, 0);
}

std::unique_ptr<ChartAreaWnd> CreateChartCtrl(const std::string& chart_type) {
  if (ini_text::iequals(chart_type, "ibars3d")) {
    auto bars = std::make_unique<BarChart3DCtrl>();
    bars->set_integer_values(true);
    return bars;
  }
  return std::make_unique<PieChartCtrl>();
}

}  // namespace vr::console
