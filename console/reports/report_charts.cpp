// ReportModel::ReportChartDefs: the report's charts from its chart sections.
//
// Each computer brings a section "SUMMARY_CHART_<chart>.<computer>" with the
// chart's name and type and its series ("ChartSerie..." = "<number> <label>").
// The sections of one chart are summed point by point (equal labels add up).
// A dated chart (ChartExpire and ChartDate) has two points and counts the
// computer in its first point when the date is within the expiry, else in its
// second. The chart's key is the section name without ".<computer>", the
// computer being one of [Machines], so a computer name holding a dot still
// gives its chart to the others.
#include <cmath>
#include <cstdlib>
#include <unordered_set>

#include "common/ini/ini_text.h"
#include "console/reports/report_model.h"
#include "console/reports/report_texts.h"

namespace vr::console {
namespace {

void add_point(std::vector<ReportSeriePoint>& series, const ReportSeriePoint& point) {
  for (ReportSeriePoint& p : series) {
    if (ini_text::iequals(p.label, point.label)) {
      p.value += point.value;
      return;
    }
  }
  series.push_back(point);
}

// "<number> <label>": nullopt-like false when there is no blank or the number
// cannot be read or is not finite.
bool parse_point(const std::string& text, ReportSeriePoint& out) {
  const size_t blank = text.find(' ');
  if (blank == std::string::npos) return false;
  const std::string number = text.substr(0, blank);
  char* end = nullptr;
  const double value = std::strtod(number.c_str(), &end);
  if (end == number.c_str() || !std::isfinite(value)) return false;
  out.value = value;
  out.label = text.substr(blank + 1);
  return true;
}

}  // namespace

void ReportModel::ReportChartDefs() {
  m_charts.clear();
  std::unordered_set<std::string> computers;
  for (const Computer& c : m_computers) computers.insert(ini_text::to_lower(c.name));

  std::string section_name, key_name, text;
  const int count = m_doc.GetSectionCount();
  for (int s = 0; s < count; ++s) {
    if (m_doc.GetSectionName(s, section_name) != kIniOk) continue;
    if (!report_text::starts_with_nocase(section_name, "SUMMARY_CHART_")) continue;

    ReportChartDef chart;
    // The key: the name without ".<computer>" (the longest computer that fits).
    chart.key = section_name;
    for (size_t dot = section_name.find('.', 14); dot != std::string::npos; dot = section_name.find('.', dot + 1)) {
      if (computers.count(ini_text::to_lower(section_name.substr(dot + 1))) != 0) {
        chart.key = section_name.substr(0, dot);
        break;
      }
    }
    if (m_doc.GetString(s, m_doc.FindKey(s, "ChartName"), chart.name) != kIniOk) continue;
    if (m_doc.GetString(s, m_doc.FindKey(s, "ChartType"), chart.type) != kIniOk) continue;
    chart.dated = m_doc.GetLong(s, m_doc.FindKey(s, "ChartExpire"), chart.expire_days) == kIniOk &&
                  m_doc.GetDate(s, m_doc.FindKey(s, "ChartDate"), chart.month, chart.day, chart.year) == kIniOk;

    int points = 0;
    const int keys = m_doc.GetKeyCount(s);
    for (int k = 0; k < keys; ++k) {
      if (m_doc.GetKeyName(s, k, key_name) != kIniOk) continue;
      if (!report_text::starts_with_nocase(key_name, "ChartSerie")) continue;
      if (m_doc.GetString(s, k, text) != kIniOk) continue;
      ReportSeriePoint point;
      if (!parse_point(text, point)) continue;
      add_point(chart.series, point);
      if (chart.dated && ++points == 2) break;
    }
    if (chart.dated) {
      if (chart.series.size() != 2) continue;
      const bool older = IsOlderThan(chart.month, chart.day, chart.year, chart.expire_days);
      chart.series[0].value = older ? 0 : 1;
      chart.series[1].value = older ? 1 : 0;
    }

    ReportChartDef* existing = nullptr;
    for (ReportChartDef& c : m_charts) {
      if (ini_text::iequals(c.key, chart.key)) {
        existing = &c;
        break;
      }
    }
    if (existing == nullptr) {
      m_charts.push_back(std::move(chart));
    } else {
      for (const ReportSeriePoint& p : chart.series) add_point(existing->series, p);
    }
  }
}

}  // namespace vr::console
