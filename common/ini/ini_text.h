// Small text helpers shared by the ini parsers (internal to vr_ini): ASCII case
// folding, blank trimming, strict unsigned decimal parsing and line splitting,
// and the scanf/printf-style conversions of single values used by IniTreeDb.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vr::ini_text {

inline char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
inline bool is_blank(char c) { return c == ' ' || c == '\t'; }
inline bool is_digit(char c) { return c >= '0' && c <= '9'; }
inline bool is_hex(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

bool iequals(std::string_view a, std::string_view b);
std::string to_lower(std::string_view s);
// Drops leading and trailing blanks and tabs.
std::string_view trim_blanks(std::string_view s);
// Drops leading and trailing characters below 33 (white space and control bytes).
std::string_view trim_space(std::string_view s);
// True when `s` holds CR, LF or NUL (it cannot be written as part of one line).
bool has_line_break(std::string_view s);

// True when `name` can be written as the name part of a "name = value" line of
// a typed file and read back: not blank, no '=', no line end, and not beginning
// (after blanks) with '[' or ';'.
bool key_name_writable(std::string_view name);

// A whole unsigned decimal number of digits only that fits 32 bits.
std::optional<uint32_t> parse_u32(std::string_view digits);
// A whole hexadecimal number of hex digits only that fits 32 bits.
std::optional<uint32_t> parse_hex32(std::string_view digits);

// Exactly `count` (at most 4) numbers of digits only joined by `sep`, the whole
// text, into out[0..count).
bool split_u32(std::string_view text, char sep, size_t count, std::array<uint32_t, 4>& out);

// Walks a text line by line: each call returns the next line without its line
// end (LF, or CR LF; a lone CR at the end of the text is dropped too) and
// advances `pos` past it. nullopt at the end of the text.
std::optional<std::string_view> next_line(std::string_view text, size_t& pos);

// Reads one value with a scanf-style format of a single integer conversion
// (d, i, u, x, X, o, with optional width and length modifiers). Leading white
// space is skipped, the width limits the characters read. nullopt when nothing
// scans or the number does not fit 32 bits; the 32-bit pattern otherwise.
std::optional<uint32_t> scan_int(std::string_view text, std::string_view format);
// As scan_int for a float conversion (f, e, g, a and upper-case forms).
std::optional<float> scan_float(std::string_view text);
// Formats a 32-bit integer, a double or a character with a printf-style format
// of one conversion; length modifiers are ignored (every integer is 32 bits).
// nullopt when the format is not one conversion of the expected kind.
std::optional<std::string> format_int(std::string_view format, uint32_t bits);
std::optional<std::string> format_double(std::string_view format, double value);
std::optional<std::string> format_char(std::string_view format, char value);

}  // namespace vr::ini_text
