// Text helpers of the ini parsers: see ini_text.h.
//
// The scanf/printf-style conversions accept one conversion directive and
// rebuild it from checked parts before it reaches snprintf, so a caller's format
// can never make the runtime read an argument that was not passed.
#include "common/ini/ini_text.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace vr::ini_text {

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

std::string to_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Returns a view into the caller's storage, so the result is valid only as long as the text behind
// it. Input made up of blanks alone comes back empty.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Every byte up to 32 goes, control bytes and NUL included. The casts matter where char is signed:
// without them a byte above 127 would compare as negative and be trimmed too.
std::string_view trim_space(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= 32) s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= 32) s.remove_suffix(1);
  return s;
}

bool has_line_break(std::string_view s) {
  // The explicit length 3 keeps the NUL in the set; built from the plain literal, the view would
  // stop before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// Blanks and control bytes are skipped to find the first visible character, so "  [a" is refused
// like "[a". Line breaks are searched in the untrimmed name, since trimming would hide one at
// either end.
bool key_name_writable(std::string_view name) {
  std::string_view t = trim_space(name);
  if (t.empty() || has_line_break(name)) return false;
  if (name.find('=') != std::string_view::npos) return false;
  return t.front() != '[' && t.front() != ';';
}

// Demands exactly count fields. The last field takes all that remains, so an extra separator fails
// as a non-digit: "1.2.3.4.5" with count 4 leaves "4.5" for the last. On failure the earlier
// entries of out may already be overwritten; entries from count on are not touched.
bool split_u32(std::string_view v, char sep, size_t count, std::array<uint32_t, 4>& out) {
  if (count == 0 || count > out.size()) return false;
  for (size_t i = 0; i < count; ++i) {
    bool last = i + 1 == count;
    size_t end = last ? v.size() : v.find(sep);
    if (end == std::string_view::npos) return false;
    auto n = parse_u32(v.substr(0, end));
    if (!n) return false;
    out[i] = *n;
    v = last ? std::string_view() : v.substr(end + 1);
  }
  return true;
}

std::optional<uint32_t> parse_u32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    if (!is_digit(c)) return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
    // Checking after each digit keeps v within 32 bits before the next multiplication, so the
    // 64-bit sum cannot wrap however long the text is.
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

static int hex_value(char c) {
  if (is_digit(c)) return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<uint32_t> parse_hex32(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  uint64_t v = 0;
  for (char c : digits) {
    int d = hex_value(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) return std::nullopt;
  }
  return static_cast<uint32_t>(v);
}

// pos is the cursor between calls and moves past the newline. A final newline yields no extra
// empty line: "a\n" gives "a", then nullopt, while "a\n\n" gives "a" and "".
std::optional<std::string_view> next_line(std::string_view text, size_t& pos) {
  if (pos >= text.size()) return std::nullopt;
  size_t nl = text.find('\n', pos);
  std::string_view line;
  if (nl == std::string_view::npos) {
    line = text.substr(pos);
    pos = text.size();
  } else {
    line = text.substr(pos, nl - pos);
    pos = nl + 1;
  }
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

namespace {

// One conversion directive taken apart: literal text around it may hold
// "%%" only.
struct Spec {
  std::string prefix, flags, width, precision, suffix;
  char conv = 0;
};

bool literal_ok(std::string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      if (i + 1 >= s.size() || s[i + 1] != '%') return false;
      ++i;
    }
  }
  return true;
}

// Length modifiers are read but not stored, because the callers pass int, unsigned or double
// whatever the format says. A '*' width is not parsed as one: it ends up in conv, which every
// caller rejects.
std::optional<Spec> parse_spec(std::string_view f) {
  Spec spec;
  size_t i = 0;
  while (i < f.size()) {
    if (f[i] == '%' && i + 1 < f.size() && f[i + 1] == '%') {
      i += 2;
      continue;
    }
    if (f[i] == '%') break;
    ++i;
  }
  if (i >= f.size()) return std::nullopt;
  spec.prefix = std::string(f.substr(0, i));
  // strchr also matches the terminating NUL of its set, so the loops below test for '\0'
  // separately.
  ++i;
  while (i < f.size() && std::strchr("-+ #0", f[i]) && f[i] != '\0') spec.flags += f[i++];
  while (i < f.size() && is_digit(f[i])) spec.width += f[i++];
  if (i < f.size() && f[i] == '.') {
    spec.precision += f[i++];
    while (i < f.size() && is_digit(f[i])) spec.precision += f[i++];
  }
  // Allows four width digits, and a dot with four precision digits, which bounds the output a
  // format can ask for.
  if (spec.width.size() > 4 || spec.precision.size() > 5) return std::nullopt;
  while (i < f.size() && std::strchr("hlLqjzt", f[i]) && f[i] != '\0') ++i;
  if (i >= f.size()) return std::nullopt;
  spec.conv = f[i++];
  spec.suffix = std::string(f.substr(i));
  if (!literal_ok(spec.prefix) || !literal_ok(spec.suffix)) return std::nullopt;
  return spec;
}

std::string rebuild(const Spec& s) {
  return s.prefix + "%" + s.flags + s.width + s.precision + s.conv + s.suffix;
}

// The formats come from rebuild() of a spec that parse_spec() checked (one
// conversion, of the kind its caller passes), so they are not literals.
std::string run_format(const char* fmt, ...) {
  va_list args, copy;
  va_start(args, fmt);
  // The measuring pass uses up its argument list, so the writing pass needs a second one.
  va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::vsnprintf(nullptr, 0, fmt, copy);
  std::string out(static_cast<size_t>(n > 0 ? n : 0) + 1, '\0');
  if (n > 0) std::vsnprintf(out.data(), out.size(), fmt, args);
#pragma GCC diagnostic pop
  va_end(copy);
  va_end(args);
  // Drops the extra byte reserved for the terminator. The length comes from n, so a NUL written by
  // "%c" stays in the result.
  out.resize(static_cast<size_t>(n > 0 ? n : 0));
  return out;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Reads a number from the start of text and ignores what follows it, so "12abc" under "%ld" gives
// 12. Text before the directive is refused; text after it has no effect. The result is the value's
// 32 bits, signed or not.
std::optional<uint32_t> scan_int(std::string_view text, std::string_view format) {
  auto spec = parse_spec(format);
  if (!spec || !spec->prefix.empty()) return std::nullopt;
  int base;
  switch (spec->conv) {
    case 'd': case 'u': base = 10; break;
    case 'x': case 'X': base = 16; break;
    case 'o': base = 8; break;
    case 'i': base = 0; break;
    default: return std::nullopt;
  }
  size_t i = 0;
  while (i < text.size() && is_space(text[i])) ++i;
  std::string_view s = text.substr(i);
  // The width counts the sign and any 0x prefix but not the leading space: "%2d" on "-123" sees
  // "-1".
  if (!spec->width.empty()) {
    size_t w = static_cast<size_t>(std::atoi(spec->width.c_str()));
    if (w > 0 && s.size() > w) s = s.substr(0, w);
  }
  size_t p = 0;
  bool negative = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) negative = s[p++] == '-';
  // The prefix counts only with a hex digit behind it; otherwise "0xg" reads as the single digit
  // 0.
  auto hex_prefix = [&]() {
    return p + 2 < s.size() && s[p] == '0' && (s[p + 1] == 'x' || s[p + 1] == 'X') &&
           hex_value(s[p + 2]) >= 0;
  };
  if (base == 16 && hex_prefix()) p += 2;
  if (base == 0) {
    if (hex_prefix()) {
      base = 16;
      p += 2;
    } else if (p < s.size() && s[p] == '0') {
      // The leading 0 is left in place as a digit, so a lone "0" still has one. "010" reads as 8.
      base = 8;
    } else {
      base = 10;
    }
  }
  uint64_t v = 0;
  size_t digits = 0;
  while (p < s.size()) {
    int d = hex_value(s[p]);
    if (d < 0 || d >= base) break;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    if (v > 0xFFFFFFFFull) return std::nullopt;
    ++p;
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  bool is_signed_conv = spec->conv == 'd' || spec->conv == 'i';
  // The negative range is one wider, so -2147483648 passes while 2147483648 fails.
  if (is_signed_conv) {
    if (!negative && v > 0x7FFFFFFFull) return std::nullopt;
    if (negative && v > 0x80000000ull) return std::nullopt;
  }
  uint32_t bits = static_cast<uint32_t>(v);
  // Unsigned subtraction wraps to two's complement: 5 becomes 0xFFFFFFFB. Under "%u", "-1"
  // therefore gives 0xFFFFFFFF.
  if (negative) bits = 0u - bits;
  return bits;
}

std::optional<float> scan_float(std::string_view text) {
  // strtof needs a terminated string, which a view does not promise.
  std::string copy(text);
  const char* begin = copy.c_str();
  char* end = nullptr;
  errno = 0;
  float f = std::strtof(begin, &end);
  if (end == begin) return std::nullopt;
  return f;
}

// The conversion decides how the bits are read: 0xFFFFFFFF prints as -1 under "%d" and as
// 4294967295 under "%u".
std::optional<std::string> format_int(std::string_view format, uint32_t bits) {
  auto spec = parse_spec(format);
  if (!spec) return std::nullopt;
  switch (spec->conv) {
    case 'd': case 'i':
      return run_format(rebuild(*spec).c_str(), static_cast<int>(static_cast<int32_t>(bits)));
    case 'u': case 'x': case 'X': case 'o':
      return run_format(rebuild(*spec).c_str(), static_cast<unsigned>(bits));
    default:
      return std::nullopt;
  }
}

std::optional<std::string> format_double(std::string_view format, double value) {
  auto spec = parse_spec(format);
  // The '\0' test is needed because strchr would report a NUL conversion as found.
  if (!spec || !std::strchr("fFeEgGaA", spec->conv) || spec->conv == '\0') return std::nullopt;
  return run_format(rebuild(*spec).c_str(), value);
}

std::optional<std::string> format_char(std::string_view format, char value) {
  auto spec = parse_spec(format);
  if (!spec || spec->conv != 'c') return std::nullopt;
  return run_format(rebuild(*spec).c_str(), static_cast<int>(value));
}

}  // namespace vr::ini_text
