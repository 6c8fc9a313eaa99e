// Time arithmetic of scheduled events (see sched_time.h).
#include "server/sched/sched_time.h"

#include "common/proto/messages.h"

namespace vr::sched {
namespace {

// Guards before mktime: the year must lie near the range a record can hold
// (normalisation may carry a field into the next year), and the other fields
// must stay small enough that the C library's normalisation cannot overflow.
constexpr uint32_t kMinYear = 1969;
constexpr uint32_t kMaxYear = 2107;
constexpr uint32_t kMaxField = 100000;

bool in_range(std::time_t t) { return t >= 0 && static_cast<int64_t>(t) <= kSchedMaxTime; }

std::optional<std::time_t> make_time(std::tm tm) {
  tm.tm_isdst = -1;
  const std::time_t t = std::mktime(&tm);
  // mktime reports failure as -1, which is also one second before 1970: out of
  // range either way.
  if (t == static_cast<std::time_t>(-1) || !in_range(t)) return std::nullopt;
  return t;
}

int64_t step_seconds(uint32_t kind) {
  switch (kind) {
    case kSchedHourly: return 3600;
    case kSchedEvery6Hours: return 6 * 3600;
    case kSchedEvery12Hours: return 12 * 3600;
    case kSchedEvery2Days: return 48 * 3600;
    case kSchedEvery3Days: return 72 * 3600;
    default: return 0;
  }
}

}  // namespace

std::optional<std::time_t> sched_event_time(const SchedDate& d) {
  if (d.year < kMinYear || d.year > kMaxYear) return std::nullopt;
  if (d.day > kMaxField || d.month > kMaxField || d.second > kMaxField || d.minute > kMaxField ||
      d.hour > kMaxField)
    return std::nullopt;
  std::tm tm{};
  tm.tm_sec = static_cast<int>(d.second);
  tm.tm_min = static_cast<int>(d.minute);
  tm.tm_hour = static_cast<int>(d.hour);
  tm.tm_mday = static_cast<int>(d.day);
  tm.tm_mon = static_cast<int>(d.month) - 1;
  tm.tm_year = static_cast<int>(d.year) - 1900;
  return make_time(tm);
}

std::optional<SchedDate> sched_date_of(std::time_t t) {
  if (!in_range(t)) return std::nullopt;
  std::tm tm{};
  if (localtime_r(&t, &tm) == nullptr) return std::nullopt;
  SchedDate d;
  d.day = static_cast<uint32_t>(tm.tm_mday);
  d.month = static_cast<uint32_t>(tm.tm_mon + 1);
  d.year = static_cast<uint32_t>(tm.tm_year + 1900);
  d.second = static_cast<uint32_t>(tm.tm_sec);
  d.minute = static_cast<uint32_t>(tm.tm_min);
  d.hour = static_cast<uint32_t>(tm.tm_hour);
  return d;
}

std::optional<std::time_t> sched_step(std::time_t from, uint32_t kind_word) {
  if (!in_range(from)) return std::nullopt;
  const uint32_t kind = sched_kind(kind_word);
  if (const int64_t s = step_seconds(kind); s > 0) {
    const int64_t t = static_cast<int64_t>(from) + s;
    if (t > kSchedMaxTime) return std::nullopt;
    return static_cast<std::time_t>(t);
  }
  std::tm tm{};
  if (localtime_r(&from, &tm) == nullptr) return std::nullopt;
  switch (kind) {
    case kSchedDaily: tm.tm_mday += 1; break;
    case kSchedWeekly: tm.tm_mday += 7; break;
    case kSchedMonthly: tm.tm_mon += 1; break;
    default: return std::nullopt;
  }
  return make_time(tm);
}

std::optional<std::time_t> sched_next_after(std::time_t from, uint32_t kind_word, std::time_t now) {
  if (!in_range(from)) return std::nullopt;
  if (const int64_t s = step_seconds(sched_kind(kind_word)); s > 0) {
    int64_t steps = 1;
    if (now >= from) steps = (static_cast<int64_t>(now) - from) / s + 1;
    const int64_t t = static_cast<int64_t>(from) + steps * s;
    if (t > kSchedMaxTime) return std::nullopt;
    return static_cast<std::time_t>(t);
  }
  // Calendar steps: at most one per day of the whole range, so this ends.
  std::optional<std::time_t> t = sched_step(from, kind_word);
  while (t && *t <= now) t = sched_step(*t, kind_word);
  return t;
}

SchedDue sched_classify(std::time_t now, std::time_t event_time, uint32_t flags) {
  if ((flags & proto::kTaskStateRunNow) == proto::kTaskStateRunNow) return SchedDue::kRunNow;
  const int64_t d = static_cast<int64_t>(now) - static_cast<int64_t>(event_time);
  if (d < 0) return SchedDue::kNotYet;
  return d <= kSchedDueWindow ? SchedDue::kDue : SchedDue::kLate;
}

}  // namespace vr::sched
