// Tests of the scheduled events' time arithmetic: due/late/run-now, the steps
// of the nine kinds, month arithmetic, daylight saving and the refused years.
#include "server/sched/sched_time.h"

#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "server/sched/tests/test_support.h"

namespace vr::sched {
namespace {

using TimeZone = server_test::ScopedTimeZone;

// Checks the conversions between calendar dates and seconds, the classification of an event
// against the clock, and the steps to its next run. Dates are local wall-clock values, so a test
// that converts them sets a time zone first, and that must happen before any call to at().
// Expected results are mostly written as dates and compared after converting the computed time
// back. An empty optional stands for a refused date or a kind without a next run.
SchedDate date(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s) {
  SchedDate r;
  r.year = y, r.month = mo, r.day = d, r.hour = h, r.minute = mi, r.second = s;
  return r;
}

// A refused date fails the test here but yields 0, so the caller carries on without reading an
// empty optional.
std::time_t at(uint32_t y, uint32_t mo, uint32_t d, uint32_t h, uint32_t mi, uint32_t s) {
  auto t = sched_event_time(date(y, mo, d, h, mi, s));
  EXPECT_TRUE(t.has_value());
  return t.value_or(0);
}

// The due window covers 0 to 10 seconds after the event time, both ends included; 11 seconds is
// late. Run-now needs bit 0x10 together with 0xC00 and is decided before the time is looked at, so
// neither a past nor a future date matters.
TEST(SchedTime, ClassifiesDueLateAndRunNow) {
  struct Case {
    int64_t ago;  // now - event time
    uint32_t flags;
    SchedDue want;
    const char* what;
  };
  const Case cases[] = {
      {-1, 0xC01, SchedDue::kNotYet, "one second ahead"},
      {-3600, 0xC01, SchedDue::kNotYet, "an hour ahead"},
      {0, 0xC01, SchedDue::kDue, "exactly now"},
      {5, 0xC01, SchedDue::kDue, "5 s ago"},
      {10, 0xC01, SchedDue::kDue, "10 s ago, last second of the window"},
      {11, 0xC01, SchedDue::kLate, "11 s ago"},
      {86400, 0xC01, SchedDue::kLate, "a day ago"},
      {11, 0xC10, SchedDue::kRunNow, "run-now is never late"},
      {-86400, 0xC11, SchedDue::kRunNow, "run-now ignores a future time"},
      {5, 0x010, SchedDue::kDue, "0x10 without 0xC00 is not run-now"},
  };
  const std::time_t now = 1189850400;
  for (const Case& c : cases) {
    EXPECT_EQ(sched_classify(now, now - c.ago, c.flags), c.want) << c.what;
  }
}

// Refusal has to be an empty optional, since 0 is a valid result for the first second of 1970. The
// -1 in the table is just a marker for it.
TEST(SchedTime, EventTimeNormalisesAndRefusesWhatARecordCannotHold) {
  TimeZone tz("UTC");
  struct Case {
    SchedDate d;
    int64_t want;  // -1: refused
    const char* what;
  };
  // A record holds 32-bit seconds, so 0xFFFFFFFF (06:28:15 on 7 February 2106) is accepted and the
  // following second is not. Days past the end of a month roll over: February 2007 has 28 days, so
  // day 31 lands on 3 March.
  const Case cases[] = {
      {date(2007, 9, 15, 10, 0, 0), 1189850400, "plain date"},
      {date(1970, 1, 1, 0, 0, 0), 0, "first second"},
      {date(2007, 2, 31, 0, 0, 0), 1172880000, "31 February is 3 March"},
      {date(2106, 2, 7, 6, 28, 15), 0xFFFFFFFFll, "last second a record holds"},
      {date(2106, 2, 7, 6, 28, 16), -1, "one second past what a record holds"},
      {date(2200, 1, 1, 0, 0, 0), -1, "a year past 2106"},
      {date(1969, 12, 31, 23, 59, 59), -1, "one second before 1970"},
      {date(1960, 6, 1, 0, 0, 0), -1, "a year before 1970"},
      {date(0xFFFFFFFF, 1, 1, 0, 0, 0), -1, "unset year"},
      {date(2007, 0xFFFFFFFF, 1, 0, 0, 0), -1, "unset month"},
      {date(2007, 1, 0xFFFFFFFF, 0, 0, 0), -1, "unset day"},
      {date(2007, 1, 1, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), -1, "unset time"},
  };
  for (const Case& c : cases) {
    const auto t = sched_event_time(c.d);
    if (c.want < 0) {
      EXPECT_FALSE(t.has_value()) << c.what;
    } else {
      ASSERT_TRUE(t.has_value()) << c.what;
      EXPECT_EQ(static_cast<int64_t>(*t), c.want) << c.what;
    }
  }
}

TEST(SchedTime, StepsOfEveryKind) {
  TimeZone tz("UTC");
  const std::time_t from = at(2007, 9, 15, 10, 0, 0);
  struct Case {
    uint32_t kind_word;
    SchedDate want;  // year 0: no step
    const char* what;
  };
  // The kind sits in the low bits and 0x20 is a separate flag: 0x25 is 0x20 plus 5 and steps like
  // daily, while 0x21 is run once and has no step.
  const Case cases[] = {
      {0, {}, "kind 0 has no step"},
      {1, {}, "run once has no step"},
      {2, date(2007, 9, 15, 11, 0, 0), "every hour"},
      {3, date(2007, 9, 15, 16, 0, 0), "every 6 hours"},
      {4, date(2007, 9, 15, 22, 0, 0), "every 12 hours"},
      {5, date(2007, 9, 16, 10, 0, 0), "daily"},
      {6, date(2007, 9, 17, 10, 0, 0), "every 48 hours"},
      {7, date(2007, 9, 18, 10, 0, 0), "every 72 hours"},
      {8, date(2007, 9, 22, 10, 0, 0), "weekly"},
      {9, date(2007, 10, 15, 10, 0, 0), "monthly"},
      {10, {}, "unknown kind has no step"},
      {0x25, date(2007, 9, 16, 10, 0, 0), "daily with the wait-for-client bit"},
      {0x21, {}, "run once with the wait-for-client bit"},
  };
  for (const Case& c : cases) {
    const auto t = sched_step(from, c.kind_word);
    if (c.want.year == 0) {
      EXPECT_FALSE(t.has_value()) << c.what;
      // The two functions must agree: a kind that recurs has a step, and one that does not has
      // none.
      EXPECT_FALSE(sched_kind_recurs(c.kind_word)) << c.what;
      continue;
    }
    EXPECT_TRUE(sched_kind_recurs(c.kind_word)) << c.what;
    ASSERT_TRUE(t.has_value()) << c.what;
    EXPECT_EQ(sched_date_of(*t), c.want) << c.what;
  }
}

// The month goes up by one and the day stays 31, then the date is normalised. It is not clamped to
// the end of February.
TEST(SchedTime, MonthlyOnTheLastDayOfJanuary) {
  TimeZone tz("UTC");
  struct Case {
    uint32_t year;
    SchedDate want;
  };
  const Case cases[] = {
      {2007, date(2007, 3, 3, 8, 30, 0)},  // 31 February 2007 = 3 March
      {2008, date(2008, 3, 2, 8, 30, 0)},  // leap year: 2 March
  };
  for (const Case& c : cases) {
    const auto t = sched_step(at(c.year, 1, 31, 8, 30, 0), kSchedMonthly);
    ASSERT_TRUE(t.has_value()) << c.year;
    EXPECT_EQ(sched_date_of(*t), c.want) << c.year;
  }
}

// Daily steps advance the calendar day, while the 48-hour kind adds seconds. Replacing the daily
// step with 86400 seconds would give 11:00 instead of 10:00 on the day the clocks change.
TEST(SchedTime, CalendarStepsKeepTheWallClockAcrossDaylightSaving) {
  // Central European rules, written out so no zone database is needed:
  // summer time from the last Sunday of March (25 March 2007).
  TimeZone tz("CET-1CEST,M3.5.0,M10.5.0/3");
  const std::time_t before = at(2007, 3, 24, 10, 0, 0);
  const auto daily = sched_step(before, kSchedDaily);
  ASSERT_TRUE(daily.has_value());
  EXPECT_EQ(sched_date_of(*daily), date(2007, 3, 25, 10, 0, 0));
  EXPECT_EQ(*daily - before, 23 * 3600);  // the day of the change is an hour short
  const auto every48 = sched_step(before, kSchedEvery2Days);
  ASSERT_TRUE(every48.has_value());
  EXPECT_EQ(*every48 - before, 48 * 3600);  // hour steps are elapsed time
  // 48 elapsed hours from 10:00 read 11:00, because the clocks skipped an hour on 25 March.
  EXPECT_EQ(sched_date_of(*every48), date(2007, 3, 26, 11, 0, 0));
  // An event set in summer for a winter date keeps its wall-clock time.
  EXPECT_EQ(sched_date_of(at(2007, 12, 1, 10, 0, 0)), date(2007, 12, 1, 10, 0, 0));
}

TEST(SchedTime, NextAfterMovesPastEveryMissedRunAtOnce) {
  TimeZone tz("UTC");
  const std::time_t from = at(2007, 9, 15, 10, 0, 0);
  struct Case {
    uint32_t kind;
    int64_t late_by;
    SchedDate want;
    const char* what;
  };
  // The result is the first step strictly after the given time. Exactly one hour late means it is
  // 11:00, so the answer is 12:00, not 11:00. 100 days after 15 September is 24 December, which
  // makes 15 January the next monthly date. An event that is not late still moves by one step.
  const Case cases[] = {
      {kSchedHourly, 5 * 3600 + 1800, date(2007, 9, 15, 16, 0, 0), "hourly, 5.5 hours late"},
      {kSchedHourly, 3600, date(2007, 9, 15, 12, 0, 0), "hourly, exactly one period late"},
      {kSchedDaily, 3 * 86400 + 60, date(2007, 9, 19, 10, 0, 0), "daily, 3 days late"},
      {kSchedDaily, -60, date(2007, 9, 16, 10, 0, 0), "daily, not late: one step"},
      {kSchedMonthly, 100 * 86400, date(2008, 1, 15, 10, 0, 0), "monthly, 100 days late"},
  };
  for (const Case& c : cases) {
    const auto t = sched_next_after(from, c.kind, from + c.late_by);
    ASSERT_TRUE(t.has_value()) << c.what;
    EXPECT_GT(*t, from + c.late_by) << c.what;
    EXPECT_EQ(sched_date_of(*t), c.want) << c.what;
  }
  EXPECT_FALSE(sched_next_after(from, kSchedOnce, from + 100).has_value());
  // A step past what a record holds is refused, not wrapped.
  EXPECT_FALSE(sched_next_after(at(2106, 2, 7, 6, 0, 0), kSchedHourly, at(2106, 2, 7, 6, 0, 0)));
  // One month later is 10 February 2106, three days past the last date a record can hold.
  EXPECT_FALSE(sched_next_after(at(2106, 1, 10, 6, 0, 0), kSchedMonthly, at(2106, 1, 10, 6, 0, 0)));
}

}  // namespace
}  // namespace vr::sched
