// Time arithmetic of scheduled events: when an event is due, and where a
// recurring event moves next.
//
// An event stores its next run as local calendar fields (day, month, year,
// second, minute, hour). They are turned into a time with mktime, letting the
// C library decide daylight saving for that date, so an event keeps its wall
// clock time across a daylight-saving change. Every time an event can hold is
// a 32-bit unsigned count of seconds since 1970 (the width every record of the
// system stores times in): a date before 1970 or after early 2106 is refused
// here, whatever the width of the platform's time_t.
#pragma once

#include <cstdint>
#include <ctime>
#include <optional>

namespace vr::sched {

// The local calendar fields of an event's next run, as the record holds them.
struct SchedDate {
  uint32_t day = 0;     // 1-31
  uint32_t month = 0;   // 1-12
  uint32_t year = 0;    // four digits
  uint32_t second = 0;
  uint32_t minute = 0;
  uint32_t hour = 0;    // 0-23
  bool operator==(const SchedDate&) const = default;
};

// Schedule kinds (the kind word without the wait-for-client bit).
inline constexpr uint32_t kSchedWaitForClientBit = 0x20;
enum SchedKind : uint32_t {
  kSchedOnce = 1,
  kSchedHourly = 2,
  kSchedEvery6Hours = 3,
  kSchedEvery12Hours = 4,
  kSchedDaily = 5,
  kSchedEvery2Days = 6,
  kSchedEvery3Days = 7,
  kSchedWeekly = 8,
  kSchedMonthly = 9,
};

// The kind of a kind word: the word with the wait-for-client bit cleared.
constexpr uint32_t sched_kind(uint32_t kind_word) { return kind_word & ~kSchedWaitForClientBit; }

// True for the kinds that move on to a next run (2-9).
constexpr bool sched_kind_recurs(uint32_t kind_word) {
  const uint32_t k = sched_kind(kind_word);
  return k >= kSchedHourly && k <= kSchedMonthly;
}

// The largest time an event may hold.
inline constexpr int64_t kSchedMaxTime = 0xFFFFFFFFll;

// The time of the local calendar fields; nullopt when a field is out of the
// range mktime can take or the time falls outside [0, kSchedMaxTime].
// Fields out of their calendar range are normalised as mktime does
// (31 February is 3 March, or 2 March in a leap year).
std::optional<std::time_t> sched_event_time(const SchedDate& date);

// The local calendar fields of a time; nullopt outside [0, kSchedMaxTime].
std::optional<SchedDate> sched_date_of(std::time_t t);

// One step of a recurring kind from time `from`: hours are added as elapsed
// seconds, days, weeks and months on the calendar (same wall-clock time).
// nullopt for a kind without a step or a result out of range.
std::optional<std::time_t> sched_step(std::time_t from, uint32_t kind_word);

// The first time after `now` reached by stepping from `from` (at least one
// step). A late event thus moves past all its missed runs at once.
// nullopt for a kind without a step or a result out of range.
std::optional<std::time_t> sched_next_after(std::time_t from, uint32_t kind_word, std::time_t now);

// How an event stands at a pass.
enum class SchedDue {
  kNotYet,  // in the future, or less than 0 s ago
  kDue,     // 0 to 10 s ago: launch it
  kLate,    // more than 10 s ago: not launched, moved on
  kRunNow,  // flagged to run at the next pass, whatever its time
};
inline constexpr int64_t kSchedDueWindow = 10;

SchedDue sched_classify(std::time_t now, std::time_t event_time, uint32_t flags);

}  // namespace vr::sched
