// Text helpers of the report code.
#include "console/reports/report_texts.h"

#include <cinttypes>
#include <cstdio>

#include "common/ini/ini_text.h"

namespace vr::console::report_text {

// Formats dates, times and addresses for report rows, and offers two string helpers for labels and
// prefixes. The numbers are padded but not checked for range, and each buffer holds the widest
// values its argument types allow.
std::string date_text(uint32_t month, uint32_t day, uint32_t year) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2u/%.2u/%.4u", month, day, year);
  return text;
}

std::string time_text(uint64_t hours, uint64_t minutes, uint64_t seconds) {
  char text[80];
  std::snprintf(text, sizeof text, "%.2" PRIu64 ":%.2" PRIu64 ":%.2" PRIu64, hours, minutes, seconds);
  return text;
}

std::string ip_text(uint32_t a, uint32_t b, uint32_t c, uint32_t d) {
  char text[48];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", a, b, c, d);
  return text;
}

// Called in turn with "A", "A", "B" and an initially empty `previous`, it returns "A", an empty
// string and "B".
std::string unless_repeated(std::string label, std::string& previous) {
  if (label == previous) return {};
  previous = label;
  return label;
}

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  // The size check comes first, so a text shorter than the prefix is refused without comparing.
  return text.size() >= prefix.size() && ini_text::iequals(text.substr(0, prefix.size()), prefix);
}

}  // namespace vr::console::report_text
