// Small text helpers of the report code.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vr::console {

namespace report_text {

// "MM/DD/YYYY", "hh:mm:ss" (hours may pass 99) and "a.b.c.d".
std::string date_text(uint32_t month, uint32_t day, uint32_t year);
std::string time_text(uint64_t hours, uint64_t minutes, uint64_t seconds);
std::string ip_text(uint32_t a, uint32_t b, uint32_t c, uint32_t d);

// The label of a row that repeats the previous one is shown empty; `previous`
// becomes the new label otherwise.
std::string unless_repeated(std::string label, std::string& previous);

// True when `text` begins with `prefix`, compared without regard to ASCII case.
bool starts_with_nocase(std::string_view text, std::string_view prefix);

}  // namespace report_text
}  // namespace vr::console
