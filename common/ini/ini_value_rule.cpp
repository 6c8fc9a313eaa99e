// Value rules of the typed ini document (see ini_document.h for the three forms).
//
// The services' and the console's rules try, in order: hexadecimal, signed long,
// date, time, IPv4, string. Dates, times and addresses must match their whole
// text (digits and the separators only), so a value with anything more stays a
// string and is written back unchanged instead of losing its tail. A number that
// does not fit its 32-bit field is never wrapped: a non-negative decimal up to
// 4294967295 becomes an unsigned long, anything larger a string. The alert rule
// types by look alone, without range checks, and keeps a string as it stood.
#include "common/ini/ini_value_rule.h"

#include <array>
#include <optional>

#include "common/ini/ini_text.h"

namespace vr::ini_rule {

using namespace vr::ini_text;

namespace {

void set_string(std::string_view v, IniKey& key) {
  if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
  key.type = kIniString;
  key.text = std::string(v);
}

void set_ulong(uint32_t v, IniKey& key) {
  key.type = kIniULong;
  key.num = {v, 0, 0, 0};
}

void set_long(int32_t v, IniKey& key) {
  key.type = kIniLong;
  key.num = {static_cast<uint32_t>(v), 0, 0, 0};
}

// "[+-]digits" as a number that fits a 32-bit field: a long when it fits the
// signed range, an unsigned long for a larger non-negative number.
bool set_decimal(bool negative, std::string_view digits, IniKey& key) {
  auto mag = parse_u32(digits);
  if (!mag) return false;
  if (negative) {
    if (*mag > 0x80000000u) return false;
    set_long(static_cast<int32_t>(0u - *mag), key);
  } else if (*mag <= 0x7FFFFFFFu) {
    set_long(static_cast<int32_t>(*mag), key);
  } else {
    set_ulong(*mag, key);
  }
  return true;
}

bool is_hex_letter(char c) { return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool has_prefix(std::string_view v) {
  return v.size() >= 3 && v[0] == '0' && (v[1] == 'x' || v[1] == 'X');
}

// Services: the whole value is hex digits after an optional "0x".
bool services_hex(std::string_view v, IniKey& key) {
  bool prefix = has_prefix(v);
  std::string_view body = prefix ? v.substr(2) : v;
  if (body.empty()) return false;
  bool letter = false;
  for (char c : body) {
    if (!is_hex(c)) return false;
    letter = letter || is_hex_letter(c);
  }
  if (!prefix && v.size() != 8 && !letter) return false;
  auto n = parse_hex32(body);
  if (!n) return false;
  set_ulong(*n, key);
  return true;
}

// Console: "0x" followed by hex digits, read as far as they go.
bool console_hex(std::string_view v, IniKey& key, bool& overflow) {
  if (!has_prefix(v)) return false;
  std::string_view body = v.substr(2);
  size_t n = 0;
  while (n < body.size() && is_hex(body[n])) ++n;
  if (n == 0) return false;
  auto num = parse_hex32(body.substr(0, n));
  if (!num) {
    overflow = true;
    return false;
  }
  set_ulong(*num, key);
  return true;
}

// Console: what "%ld" reads from the value's start.
bool console_long(std::string_view v, IniKey& key, bool& overflow) {
  size_t p = 0;
  bool negative = false;
  if (p < v.size() && (v[p] == '+' || v[p] == '-')) negative = v[p++] == '-';
  size_t start = p;
  while (p < v.size() && is_digit(v[p])) ++p;
  if (p == start) return false;
  if (!set_decimal(negative, v.substr(start, p - start), key)) {
    overflow = true;
    return false;
  }
  return true;
}

bool services_long(std::string_view v, IniKey& key) {
  bool negative = !v.empty() && v.front() == '-';
  std::string_view digits = negative ? v.substr(1) : v;
  if (digits.empty()) return false;
  for (char c : digits) {
    if (!is_digit(c)) return false;
  }
  return set_decimal(negative, digits, key);
}

bool date(std::string_view v, bool add_century, IniKey& key) {
  std::array<uint32_t, 4> n{};
  if (!split_u32(v, '/', 3, n)) return false;
  auto [month, day, year, unused] = n;
  if (month < 1 || month > 12 || day < 1 || day > 31) return false;
  if (add_century && year < 100) year += 2000;
  key.type = kIniDate;
  key.num = {month, day, year, 0};
  return true;
}

bool time_of_day(std::string_view v, IniKey& key) {
  std::array<uint32_t, 4> n{};
  if (!split_u32(v, ':', 3, n)) return false;
  if (n[0] > 23 || n[1] > 59 || n[2] > 59) return false;
  key.type = kIniTime;
  key.num = n;
  return true;
}

bool ipv4(std::string_view v, IniKey& key) {
  std::array<uint32_t, 4> n{};
  if (!split_u32(v, '.', 4, n)) return false;
  for (uint32_t part : n) {
    if (part > 255) return false;
  }
  key.type = kIniIp;
  key.num = n;
  return true;
}

// Alerts: exactly 8 hex digits, or digits only, or digits joined by the
// separator that follows the first run of digits; else the text as it stood.
void alerts_value(std::string_view v, IniKey& key) {
  if (v.size() == 8) {
    if (auto h = parse_hex32(v)) {
      key.type = kIniHex;
      key.num = {*h, 0, 0, 0};
      return;
    }
  }
  size_t first = 0;
  while (first < v.size() && is_digit(v[first])) ++first;
  std::array<uint32_t, 4> n{};
  if (first == v.size()) {
    if (auto u = parse_u32(v)) {
      set_ulong(*u, key);
      return;
    }
  } else if (first > 0) {
    const struct {
      char sep;
      size_t parts;
      IniKeyType type;
    } forms[] = {{'.', 4, kIniIp}, {'/', 3, kIniDate}, {':', 3, kIniTime}};
    for (const auto& f : forms) {
      if (v[first] == f.sep && split_u32(v, f.sep, f.parts, n)) {
        key.type = f.type;
        key.num = n;
        return;
      }
    }
  }
  key.type = kIniString;
  key.text = std::string(v);
}

}  // namespace

void type_value(std::string_view v, IniValueRule rule, IniKey& key) {
  key.text.clear();
  key.num = {};
  if (rule == IniValueRule::kAlerts) {
    alerts_value(v, key);
    return;
  }
  if (rule == IniValueRule::kServices) {
    if (services_hex(v, key) || services_long(v, key) || date(v, true, key)) return;
  } else {
    bool overflow = false;
    bool plain = v.find_first_of(":/.\"") == std::string_view::npos;
    if (plain && (console_hex(v, key, overflow) || (!overflow && console_long(v, key, overflow)))) {
      return;
    }
    if (overflow) {
      set_string(v, key);
      return;
    }
    if (date(v, false, key)) return;
  }
  if (time_of_day(v, key) || ipv4(v, key)) return;
  set_string(v, key);
}

}  // namespace vr::ini_rule
