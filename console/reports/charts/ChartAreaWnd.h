// ChartAreaWnd: the window of one report chart, the base of the 3-D bar and
// pie controls. It owns the chart's series and title and paints with a
// palette its owner keeps; the chart's shapes come from the layouts in this
// folder, so the control only hands them its size and draws them.
//
// Life: CreateChartCtrl makes a control from the chart type, the owner fills
// its series, CreateChart makes it a visible child window (the pie builds its
// scene from the series there), the owner sizes it from GetChartSize, and
// DestroyChart ends it before the owner deletes it. Qt paints double-buffered,
// so the control paints straight into its painter.
#pragma once

#include <memory>
#include <string>

#include <QWidget>

#include "console/reports/charts/chart_painter.h"
#include "console/reports/charts/chart_series.h"

namespace vr::console {

class ChartAreaWnd : public QWidget {
  Q_OBJECT

 public:
  explicit ChartAreaWnd(QWidget* parent = nullptr);

  // Keeps `title` and `palette` (not owned; may be null), makes the control a
  // visible child of `parent` at (x, y) of `width` x `height`. 1 when made.
  virtual int CreateChart(QWidget* parent, const std::string& title, int x, int y, int width, int height,
                          const ChartPalette* palette);
  // Hides the control and takes it out of its parent. Always 1.
  virtual int DestroyChart();
  // The size in pixels the chart asks for.
  virtual ChartSize GetChartSize() const = 0;
  // Paints the whole chart into `painter` in the control's rectangle, its
  // right edge at left + width when width > 0.
  virtual void DrawChart(QPainter& painter, int width) = 0;

  ChartSeries& series() { return m_series; }
  const ChartSeries& series() const { return m_series; }
  const std::string& title() const { return m_title; }
  const ChartPalette* palette() const { return m_palette; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  ChartRect client_rect() const { return ChartRect{0, 0, width(), height()}; }
  // The fonts' measures, made on first use.
  const QtChartTextMeasure& measure() const;

 private:
  std::string m_title;
  ChartSeries m_series;
  const ChartPalette* m_palette = nullptr;
  mutable std::unique_ptr<QtChartTextMeasure> m_measure;
};

// The control for a report's chart type: "ibars3d" (without regard to case)
// makes 3-D bars with whole-number values, anything else a 3-D pie.
std::unique_ptr<ChartAreaWnd> CreateChartCtrl(const std::string& chart_type);

}  // namespace vr::console
