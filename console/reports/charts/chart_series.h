// ChartSeries: the items of one chart (label, value, percentage), with the
// smallest and largest value and the total.
//
// Item i is painted in the palette's colour i. Labels are compared exactly
// (the report model has already summed the points whose labels differ only in
// case).
#pragma once

#include <string>
#include <vector>

namespace vr::console {

class ChartSeries {
 public:
  // Adds `value` to the item labelled `label`, or appends a new item (with a
  // percentage of 0); keeps the total and the smallest and largest of the
  // items' values (a sum that falls is no longer the largest). Always true.
  bool AddValue(const std::string& label, double value);
  // Every item's share of the total in percent; 0 for every item when the
  // total is 0 or less.
  void ComputePercentages();
  // Orders the items by value (labels and percentages move with them). Items
  // of equal value are never exchanged with each other, but the order is not
  // stable: an exchange with a third item can reorder them.
  void SortByValue(bool descending = true);
  // When 0 < first < count(): the items from `first` on become one item
  // labelled `label` holding their sum (or join an item of that label).
  void FoldTail(int first, const std::string& label);

  int count() const { return static_cast<int>(m_values.size()); }
  const std::vector<std::string>& labels() const { return m_labels; }
  const std::vector<double>& values() const { return m_values; }
  const std::vector<double>& percentages() const { return m_percentages; }
  double smallest() const { return m_smallest; }
  double largest() const { return m_largest; }
  double total() const { return m_total; }
  // Items whose value is above 0 (those drawn as bars and slices).
  int positive_count() const;

 private:
  void swap_items(size_t i, size_t j);
  void recompute_extremes();

  std::vector<std::string> m_labels;
  std::vector<double> m_values;
  std::vector<double> m_percentages;
  double m_smallest = 0.0;
  double m_largest = 0.0;
  double m_total = 0.0;
};

}  // namespace vr::console
