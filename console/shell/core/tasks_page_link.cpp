// The Active Tasks page's link to the console's notices (see tasks_page_link.h).
#include "console/shell/core/tasks_page_link.h"

namespace vr::console {

namespace {

// Keeps the attached pages and a running tally of the active task rows by state, all under one
// mutex, so that other threads can read the counters without touching a page. Publish rebuilds the
// tally from a load, and SetState moves the rows of one task and machine from their old state to
// the new one. Attaching a tasks page clears the tally, so its rows must be published afterwards.
bool Has(uint32_t state, uint32_t mask) { return (state & mask) == mask; }

}  // namespace

void TasksPageLink::Attach(TaskRowsTarget* page) {
  std::lock_guard<std::mutex> lock(mutex_);
  page_ = page;
  rows_.clear();
  counters_ = {};
}

void TasksPageLink::Detach(const TaskRowsTarget* page) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (page_ != page) return;
  page_ = nullptr;
  rows_.clear();
  counters_ = {};
}

TaskRowsTarget* TasksPageLink::Page() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return page_;
}

// A sign of -1 takes rows out and must be given the same state and row count that were added
// before. The groups can overlap: 0xC60 counts as both finished and failed.
void TasksPageLink::Count(uint32_t state, int32_t rows, int sign) {
  const int32_t n = rows * sign;
  counters_.total += n;
  // The running, finished and failed tests of the page's list.
  if (Has(state, 0xC08)) counters_.running += n;
  // One condition for both masks, so that 0xD20, which matches each of them, is counted once.
  if (Has(state, 0xC20) || Has(state, 0xD00)) counters_.finished += n;
  if (Has(state, 0xC40)) counters_.failed += n;
}

void TasksPageLink::Publish(const std::vector<PublishedRow>& rows) {
  std::lock_guard<std::mutex> lock(mutex_);
  rows_.clear();
  counters_ = {};
  rows_.reserve(rows.size());
  for (const PublishedRow& r : rows) {
    Entry& e = rows_[Key(r.task_id, r.machine_id)];
    // A repeated pair is taken out and added again with one row more, and its last state applies
    // to all its rows. Publishing 0xC08 and then 0xC40 for one pair gives total 2, failed 2 and
    // running 0.
    if (e.rows > 0) Count(e.state, e.rows, -1);
    e.state = r.state;
    ++e.rows;
    Count(e.state, e.rows, 1);
  }
}

bool TasksPageLink::SetState(uint32_t task_id, uint32_t machine_id, uint32_t state) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (page_ == nullptr) return false;
  const auto it = rows_.find(Key(task_id, machine_id));
  if (it == rows_.end()) return false;
  // This must come before the state is overwritten, or the old group would keep counting these
  // rows.
  Count(it->second.state, it->second.rows, -1);
  it->second.state = state;
  Count(it->second.state, it->second.rows, 1);
  return true;
}

bool TasksPageLink::HasRow(uint32_t task_id, uint32_t machine_id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return page_ != nullptr && rows_.count(Key(task_id, machine_id)) != 0;
}

ActiveTaskCounters TasksPageLink::Counters() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return page_ != nullptr ? counters_ : ActiveTaskCounters{};
}

bool TasksPageLink::Exists() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return page_ != nullptr;
}

void TasksPageLink::AttachSched(SchedRowsTarget* page) {
  std::lock_guard<std::mutex> lock(mutex_);
  sched_page_ = page;
}

void TasksPageLink::DetachSched(const SchedRowsTarget* page) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (sched_page_ == page) sched_page_ = nullptr;
}

SchedRowsTarget* TasksPageLink::SchedPage() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sched_page_;
}

}  // namespace vr::console
