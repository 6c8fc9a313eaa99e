// ChartSeries: adding, sorting, folding and the percentages.
#include "console/reports/charts/chart_series.h"

#include <algorithm>
#include <utility>

namespace vr::console {

// Keeps values, labels and percentages in parallel lists, where one index means one item, along
// with a running total and the extremes. A label added twice is merged into one item. Percentages
// are not kept up to date by adding or folding, so ComputePercentages has to run after the last
// change.
bool ChartSeries::AddValue(const std::string& label, double value) {
  const auto it = std::find(m_labels.begin(), m_labels.end(), label);
  m_total += value;
  if (it != m_labels.end()) {
    m_values[static_cast<size_t>(it - m_labels.begin())] += value;
    // The item may have been the smallest or the largest before.
    recompute_extremes();
    return true;
  }
  m_labels.push_back(label);
  m_values.push_back(value);
  m_percentages.push_back(0.0);
  if (m_values.size() == 1) {
    m_smallest = m_largest = value;
  } else {
    m_smallest = std::min(m_smallest, value);
    m_largest = std::max(m_largest, value);
  }
  return true;
}

void ChartSeries::ComputePercentages() {
  for (size_t i = 0; i < m_values.size(); ++i) {
    // A total of 0 or less gives 0 for each item instead of dividing by it.
    m_percentages[i] = m_total > 0 ? m_values[i] / m_total * 100.0 : 0.0;
  }
}

void ChartSeries::swap_items(size_t i, size_t j) {
  std::swap(m_values[i], m_values[j]);
  std::swap(m_percentages[i], m_percentages[j]);
  std::swap(m_labels[i], m_labels[j]);
}

void ChartSeries::SortByValue(bool descending) {
  for (size_t i = 0; i < m_values.size(); ++i) {
    for (size_t j = i + 1; j < m_values.size(); ++j) {
      // After each outer pass, slot i holds the largest (or smallest) remaining value; the swap
      // takes label and percentage along.
      if (descending ? m_values[i] < m_values[j] : m_values[i] > m_values[j]) swap_items(i, j);
    }
  }
}

void ChartSeries::recompute_extremes() {
  if (m_values.empty()) {
    m_smallest = m_largest = 0.0;
    return;
  }
  const auto [lo, hi] = std::minmax_element(m_values.begin(), m_values.end());
  m_smallest = *lo;
  m_largest = *hi;
}

void ChartSeries::FoldTail(int first, const std::string& label) {
  // A first of 0 would leave no kept item and is refused, as is one past the last item.
  if (first <= 0 || first >= count()) return;
  const auto from = static_cast<size_t>(first);
  double sum = 0.0;
  for (size_t i = from; i < m_values.size(); ++i) {
    sum += m_values[i];
    // Taken off because AddValue adds the sum back: 5, 3, 2 folded from 1 goes from total 10 to 5
    // and back to 10, leaving 5, 5.
    m_total -= m_values[i];
  }
  m_values.resize(from);
  m_labels.resize(from);
  m_percentages.resize(from);
  // The folded items no longer bound the values; the kept ones do.
  recompute_extremes();
  // If a kept item already has this label, the sum is added to it and no new item appears.
  AddValue(label, sum);
}

int ChartSeries::positive_count() const {
  return static_cast<int>(std::count_if(m_values.begin(), m_values.end(), [](double v) { return v > 0; }));
}

}  // namespace vr::console
