// Peer text made safe to keep and to show (see the header).
#include "common/base/peer_text.h"

namespace vr {
namespace {

bool is_control(unsigned char c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// The length of the valid UTF-8 sequence at the start of `s` (1..4), or 0.
size_t utf8_sequence(std::string_view s) {
  const auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char c = b(0);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;  // no overlong form
    if (c == 0xED) hi = 0x9F;  // no surrogate
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  if (s.size() < n || b(1) < lo || b(1) > hi) return 0;
  for (size_t i = 2; i < n; ++i) {
    if ((b(i) & 0xC0) != 0x80) return 0;
  }
  return n;
}

// `text` with each byte that `escaped` picks written as "\xNN" (hex digits from
// `hex`) and, where `double_backslash`, each '\' as "\\".
std::string escape_bytes(std::string_view text, bool (*escaped)(unsigned char), const char* hex,
                         bool double_backslash) {
  std::string out;
  out.reserve(text.size());
  for (const char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    if (double_backslash && c == '\\') {
      out += "\\\\";
    } else if (escaped(c)) {
      const char esc[] = {'\\', 'x', hex[c >> 4], hex[c & 0x0F]};
      out.append(esc, sizeof esc);
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

constexpr const char kUpperHex[] = "0123456789ABCDEF";
constexpr const char kLowerHex[] = "0123456789abcdef";

}  // namespace

std::string escape_control_bytes(std::string_view text) {
  return escape_bytes(text, is_control, kUpperHex, false);
}

std::string printable_text(std::string_view text) {
  const auto escaped = [](unsigned char c) { return c < 0x20 || c == 0x7F || c == '"'; };
  return escape_bytes(text, escaped, kLowerHex, true);
}

std::string clean_peer_name(std::string_view text) {
  // A character cut off by the end of its field is dropped rather than replaced.
  size_t lead = text.size();
  while (lead > 0 && text.size() - lead < 4 && (static_cast<unsigned char>(text[lead - 1]) & 0xC0) == 0x80) --lead;
  if (lead > 0) {
    const auto c = static_cast<unsigned char>(text[lead - 1]);
    const size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (need > 1 && text.size() - (lead - 1) < need) text = text.substr(0, lead - 1);
  }
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    const size_t n = utf8_sequence(text);
    if (n == 0 || (n == 1 && is_control(static_cast<unsigned char>(text[0])))) {
      out.push_back('?');
      text.remove_prefix(1);
      continue;
    }
    out.append(text.substr(0, n));
    text.remove_prefix(n);
  }
  return out;
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out.push_back(c); break;
    }
  }
  return out;
}

}  // namespace vr
