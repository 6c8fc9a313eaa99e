// The peer-text helpers side by side: each input through every one of them.
#include <cstdio>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "common/base/peer_text.h"

namespace vr {
namespace {

// One byte, four results: a newline becomes \x0a in printable_text, \x0A in escape_control_bytes
// and ? in clean_peer_name, and html_escape leaves it alone.
TEST(PeerText, EachHelperEscapesOrCleansOnlyWhatItsUseNeeds) {
  // A column left empty ({}) means that helper returns the input unchanged.
  struct Case {
    const char* what;
    std::string in;
    // The backslash is doubled here, so a literal \x0a in the input stays distinct from an escaped
    // newline. escape_control_bytes does not double it, so its output cannot always be turned
    // back.
    std::optional<std::string> printable;  // printable_text
    std::optional<std::string> escaped;    // escape_control_bytes
    // One ? per bad byte, not per character: the overlong pair C0 AF gives two and the surrogate
    // ED A0 80 gives three. Only a character cut short at the very end vanishes without a mark.
    std::optional<std::string> cleaned;    // clean_peer_name
    // An ampersand is escaped even where it already begins an entity, so a second pass would
    // change the text again.
    std::optional<std::string> html;       // html_escape
  } cases[] = {
      {"plain text", "plain name", {}, {}, {}, {}},
      {"empty", "", {}, {}, {}, {}},
      {"UTF-8 and a format directive kept", "PC-\xC3\xA9t\xC3\xA9 %s _CLIENT_CODE_", {}, {}, {}, {}},
      {"line ends", "two\nlines\r", "two\\x0alines\\x0d", "two\\x0Alines\\x0D", "two?lines?", {}},
      {"a forged log line", "a\n12.12.2026, 10:00:00 : console logged in",
       "a\\x0a12.12.2026, 10:00:00 : console logged in", "a\\x0A12.12.2026, 10:00:00 : console logged in",
       "a?12.12.2026, 10:00:00 : console logged in", {}},
      {"a tab is escaped only in printable text", "PC-\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\t1",
       "PC-\xC3\xA9t\xC3\xA9 \xE2\x82\xAC\\x091", {}, {}, {}},
      {"tab and quotes", "tab\tand \"quote\"", "tab\\x09and \\x22quote\\x22", {}, {}, "tab\tand &quot;quote&quot;"},
      {"backslash", "back\\slash", "back\\\\slash", {}, {}, {}},
      {"NUL", std::string("nul\0x", 5), "nul\\x00x", "nul\\x00x", "nul?x", {}},
      {"DEL", "del\x7f", "del\\x7f", "del\\x7F", "del?", {}},
      {"carriage return, escape, DEL, NUL", std::string("x\r\x1B[2J\x7F\0y", 9), "x\\x0d\\x1b[2J\\x7f\\x00y",
       "x\\x0D\\x1B[2J\\x7F\\x00y", "x??[2J??y", {}},
      {"invalid UTF-8 inside", "a\xFF" "b\xC0\xAF" "c\xED\xA0\x80" "d", {}, {}, "a?b??c???d", {}},
      {"a character cut off at the end is dropped", "name\xE2\x82", {}, {}, "name", {}},
      {"a lone continuation byte at the end", "name\x82", {}, {}, "name?", {}},
      {"markup", "<b>&amp;\"x\"'y'</b>", "<b>&amp;\\x22x\\x22'y'</b>", {}, {},
       "&lt;b&gt;&amp;amp;&quot;x&quot;&#39;y&#39;&lt;/b&gt;"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(printable_text(c.in), c.printable.value_or(c.in)) << c.what;
    EXPECT_EQ(escape_control_bytes(c.in), c.escaped.value_or(c.in)) << c.what;
    EXPECT_EQ(clean_peer_name(c.in), c.cleaned.value_or(c.in)) << c.what;
    EXPECT_EQ(html_escape(c.in), c.html.value_or(c.in)) << c.what;
  }
}

TEST(PeerText, EveryByteValueEscapedAsItsUseNeeds) {
  // Each single byte: printable text escapes below 0x20, '"' and DEL in lower
  // case and doubles '\'; log lines escape the control bytes but tab, in upper case.
  for (int b = 0; b < 256; ++b) {
    // Count and character, so byte 0 still gives a string of length one.
    const std::string in(1, static_cast<char>(b));
    // Backslash, x, two hex digits and the closing NUL: exactly 5 bytes, as b never exceeds 0xFF.
    char lower[5], upper[5];
    std::snprintf(lower, sizeof lower, "\\x%02x", b);
    std::snprintf(upper, sizeof upper, "\\x%02X", b);
    // Bytes from 0x80 up are not control bytes here: both helpers must pass them through, though
    // alone they are not valid UTF-8.
    const bool control = b < 0x20 || b == 0x7F;
    EXPECT_EQ(printable_text(in), b == '\\' ? "\\\\" : control || b == '"' ? lower : in) << b;
    EXPECT_EQ(escape_control_bytes(in), control && b != '\t' ? upper : in) << b;
  }
}

}  // namespace
}  // namespace vr
