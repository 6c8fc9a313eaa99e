// The update client's log: the last check line found backwards in ANSI and
// UTF-16 logs, whatever the line ends and wherever the blocks fall; the date and
// time read from it.
#include "agent/winupdate/wu_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"

namespace vr::agent::winupdate {
namespace {

const std::string kOlder = "2026-11-02 07:00:01:100  988 1f4 Setup * Downloaded iuident.cab (older)";
const std::string kLast = "2026-12-01 08:15:02:123  988 1f4 Setup * Downloaded iuident.cab from the server";

// `n` lines of other log text, about 60 bytes each.
std::vector<std::string> filler(size_t n) {
  std::vector<std::string> lines;
  for (size_t i = 0; i < n; ++i) lines.push_back("2026-12-01 08:16:" + std::to_string(10 + i % 50) + ":000  988 1f4 Agent * idle");
  return lines;
}

std::string encode(const std::vector<std::string>& lines, bool utf16, bool crlf, bool final_break = true) {
  std::string text;
  for (size_t i = 0; i < lines.size(); ++i) {
    text += lines[i];
    if (i + 1 < lines.size() || final_break) text += crlf ? "\r\n" : "\n";
  }
  if (!utf16) return text;
  std::string out = "\xFF\xFE";
  for (char c : text) {
    out += c;
    out += '\0';
  }
  return out;
}

std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(WuLogTest, FindsTheLastMarkerLineInEveryEncodingAndLayout) {
  vr::testing::TempDir dir("vrwulog");
  const std::string path = dir / "Windows Update.log";
  const struct {
    const char* what;
    std::vector<std::string> lines;
    bool final_break;
    std::optional<std::string> found;
  } layouts[] = {
      {"two marks, the last near the end", filler(40) + std::vector{kOlder} + filler(30) + std::vector{kLast} + filler(3), true, kLast},
      {"the mark is the last line", filler(50) + std::vector{kOlder, kLast}, false, kLast},
      {"the mark ends the file with a line break", filler(50) + std::vector{kLast}, true, kLast},
      {"the mark is the first line, far before the last block", std::vector{kLast} + filler(80), true, kLast},
      {"the mark spans two blocks", filler(20) + std::vector{kLast} + filler(21), true, kLast},
      {"no mark", filler(60), true, std::nullopt},
  };
  for (const auto& l : layouts) {
    for (bool utf16 : {false, true}) {
      for (bool crlf : {false, true}) {
        SCOPED_TRACE(std::string(l.what) + (utf16 ? " utf16" : " ansi") + (crlf ? " crlf" : " lf"));
        ASSERT_TRUE(write_file_atomic(path, encode(l.lines, utf16, crlf, l.final_break)));
        EXPECT_EQ(FindLastCheckLine(path), l.found);
      }
    }
  }
}

TEST(WuLogTest, TheSpanningLayoutReallyCrossesABlockBoundary) {
  // The marker line of "the mark spans two blocks" above covers a 1024-byte
  // boundary counted from the end in both encodings.
  for (bool utf16 : {false, true}) {
    for (bool crlf : {false, true}) {
      const std::string after = encode(filler(21), utf16, crlf).substr(utf16 ? 2 : 0);
      const std::string line = encode({kLast}, utf16, crlf).substr(utf16 ? 2 : 0);
      const size_t end_of_mark = after.size() + (crlf ? 2 : 1) * (utf16 ? 2 : 1);
      const size_t start_of_mark = after.size() + line.size();
      const size_t boundary = ((end_of_mark / kLogBlock) + 1) * kLogBlock;
      EXPECT_LT(end_of_mark, boundary);
      EXPECT_GT(start_of_mark, boundary);
    }
  }
}

TEST(WuLogTest, FilesWithoutALastCheck) {
  vr::testing::TempDir dir("vrwulog");
  const std::string path = dir / "log";
  EXPECT_EQ(FindLastCheckLine(dir / "missing"), std::nullopt);
  ASSERT_TRUE(write_file_atomic(path, std::string()));
  EXPECT_EQ(FindLastCheckLine(path), std::nullopt);
  // A UTF-16 log of odd length cannot be read as characters.
  ASSERT_TRUE(write_file_atomic(path, encode({kLast}, true, true) + "x"));
  EXPECT_EQ(FindLastCheckLine(path), std::nullopt);
  EXPECT_EQ(FindLastCheckLine(dir.path()), std::nullopt);   // a folder
}

TEST(WuLogTest, NonAsciiUtf16LinesComeAsUtf8) {
  vr::testing::TempDir dir("vrwulog");
  const std::string path = dir / "log";
  // "é" (U+00E9) and "€" (U+20AC) in a UTF-16 line.
  std::string bytes = "\xFF\xFE";
  for (char c : std::string("2026-12-01 08:15:02 1 2 x \x01\x02 Downloaded iuident.cab")) {
    if (c == '\x01') {
      bytes += std::string("\xE9\x00", 2);
    } else if (c == '\x02') {
      bytes += std::string("\xAC\x20", 2);
    } else {
      bytes += c;
      bytes += '\0';
    }
  }
  ASSERT_TRUE(write_file_atomic(path, bytes));
  EXPECT_EQ(FindLastCheckLine(path), "2026-12-01 08:15:02 1 2 x \xC3\xA9\xE2\x82\xAC Downloaded iuident.cab");
}

TEST(WuLogTest, ParsesTheDateAndTimeOfALine) {
  const struct {
    const char* line;
    bool ok;
    WuLogLine want;
  } cases[] = {
      {"2026-12-01 08:15:02:123  988 1f4 Setup * Downloaded iuident.cab", true, {8, 15, 2, 1, 12, 2026}},
      {"  2004/7/9\t23.59.58 a b c d", true, {23, 59, 58, 9, 7, 2004}},
      {"2026-12-01 08:15:02 a b c", false, {}},          // five parts only
      {"2026-12-01 08:15:02 a b c   ", false, {}},
      {"2026-12 08:15:02 a b c d", false, {}},           // a date of two numbers
      {"2026-12-01 noon a b c d", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    WuLogLine got{-1, -1, -1, -1, -1, -1};
    ASSERT_EQ(WuLogLine::Parse(c.line, &got), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(std::vector<int32_t>({got.year, got.month, got.day, got.hour, got.minute, got.second}),
              std::vector<int32_t>({c.want.year, c.want.month, c.want.day, c.want.hour, c.want.minute, c.want.second}));
  }
}

}  // namespace
}  // namespace vr::agent::winupdate
