// BarChart3DCtrl: the 3-D bar chart control (bar_chart_layout.h draws it).
// A double click on a bar's front face selects its item (its legend row turns
// bold); a double click anywhere else switches the 3-D faces on or off.
#pragma once

#include "console/reports/charts/ChartAreaWnd.h"
#include "console/reports/charts/bar_chart_layout.h"

namespace vr::console {

class BarChart3DCtrl : public ChartAreaWnd {
  Q_OBJECT

 public:
  using ChartAreaWnd::ChartAreaWnd;

  // Also turns the 3-D faces on and clears the selection.
  int CreateChart(QWidget* parent, const std::string& title, int x, int y, int width, int height,
                  const ChartPalette* palette) override;
  ChartSize GetChartSize() const override { return BarChartSize(series()); }
  void DrawChart(QPainter& painter, int width) override;

  void set_integer_values(bool on) { m_options.integer_values = on; }
  const BarChartOptions& options() const { return m_options; }
  // The chart's shapes in the control's rectangle (width as for DrawChart).
  BarChartGeometry Geometry(int width) const;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  BarChartOptions m_options;
};

}  // namespace vr::console
