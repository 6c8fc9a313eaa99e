// A text measure for the chart layouts without fonts: 7 pixels per character
// (8 in bold), rows 16 pixels high (17 in bold).
#pragma once

#include <string>

#include "console/reports/charts/chart_drawing.h"

namespace vr::console::testing {

class FakeMeasure : public ChartTextMeasure {
 public:
  int TextWidth(const std::string& text, bool bold) const override {
    return static_cast<int>(text.size()) * (bold ? 8 : 7);
  }
  int TextHeight(bool bold) const override { return bold ? 17 : 16; }
};

}  // namespace vr::console::testing
