// Loopback addresses for one test case: 127.<block>.<third>.<fourth>, with the
// last two parts chosen from the case's name and the process id, so cases that
// run side by side (and the same case from another build tree) do not meet.
// Eight addresses from the result on belong to the case. Header-only, for
// GoogleTest programs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <functional>
#include <string>

namespace vr::testing {

inline uint32_t test_case_base_addr(uint32_t block) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const size_t h = std::hash<std::string>{}(std::string(info->test_suite_name()) + "." + info->name() + "/" +
                                            std::to_string(::getpid()));
  const uint32_t third = 1 + static_cast<uint32_t>(h % 250);
  const uint32_t fourth = 8 * static_cast<uint32_t>((h / 250) % 30);
  return (127u << 24) | ((block & 0xFF) << 16) | (third << 8) | fourth;
}

}  // namespace vr::testing
