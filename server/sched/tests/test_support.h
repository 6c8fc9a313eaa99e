// Test support shared by the server's scheduler, running-task and self-check
// tests: a temporary folder per test and a time zone set for one test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "common/base/testing/temp_dir.h"

namespace vr::server_test {

// A fresh folder, removed at the end of the test.
class TestDir : public testing::TempDir {
 public:
  TestDir() : testing::TempDir("vr_server") {}
  std::string file(const std::string& name) const { return *this / name; }
};

// Sets TZ for the test and puts the old value back.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) {
      old_ = old;
      had_ = true;
    }
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  std::string old_;
  bool had_ = false;
};

}  // namespace vr::server_test
