// Name patterns: a table of names and patterns with the expected answer.
#include "server/netbuild/wildcard.h"

#include <gtest/gtest.h>

#include <string>

namespace vr::netbuild {
namespace {

// Runs MatchWildcard over rows of name, pattern and expected answer, then over inputs built around
// kWildcardMaxChars. The answer is compared as the int 1 or 0, and `why` only labels a failing
// row.
struct Case {
  std::string name;
  std::string pattern;
  int expected;
  const char* why;
};

TEST(Wildcard, Table) {
  // With 40 a's, the last star of "*a*a*a*a*a*b" starts at position 5 and takes 35 characters, one
  // at a time, before the name runs out with 'b' unmatched.
  const std::string a40(40, 'a');
  const Case cases[] = {
      {"WS01", "ws*", 1, "prefix and star, any case"},
      {"ws", "ws*", 1, "a star matches the empty run"},
      {"aws1", "ws*", 0, "the prefix must start the name"},
      {"ws01", "ws??", 1, "two question marks, two characters"},
      {"ws1", "ws??", 0, "a question mark needs a character"},
      {"ws012", "ws??", 0, "the whole name must be used"},
      {"", "", 1, "empty matches empty"},
      {"x", "", 0, "an empty pattern matches only the empty name"},
      {"", "*", 1, "a star alone matches the empty name"},
      {"anything at all", "*", 1, "a star alone matches every name"},
      {"", "?", 0, "a question mark never matches nothing"},
      {"srv-ws01", "*ws*", 1, "stars on both sides"},
      {"abcbcd", "a*bcd", 1, "the star must give back after a false start"},
      {"abcbce", "a*bcd", 0, "and fail when nothing fits"},
      {"mississippi", "m*iss*ppi", 1, "several stars with backtracking"},
      {"mississippi", "m*iss*ppx", 0, "several stars, no match"},
      {"Ab", "aB", 1, "case is ignored on both sides"},
      {"a*b", "a\\*b", 0, "no escape character: the backslash is a character"},
      {"abc", std::string(300, '*'), 1, "300 stars"},
      {"abc", std::string(150, '*') + "abc" + std::string(150, '*'), 1, "300 stars around the name"},
      {a40, "*a*a*a*a*a*b", 0, "many stars against a long failing name"},
      {a40 + "b", "*a*a*a*a*a*b", 1, "the same pattern matching"},
  };
  for (const auto& c : cases) {
    // EXPECT lets the remaining rows run after a failure; the cut to 50 characters keeps the
    // 300-star patterns from flooding the message.
    EXPECT_EQ(MatchWildcard(c.name, c.pattern), c.expected)
        << c.why << ": name \"" << c.name.substr(0, 50) << "\" pattern \"" << c.pattern.substr(0, 50) << "\"";
  }
}

TEST(Wildcard, LongInputsAreCutAtTheLimit) {
  // Names and patterns count only up to the limit: a pattern that differs
  // beyond it matches as its first part does.
  const std::string name(kWildcardMaxChars, 'x');
  // The 1027-character name is cut to 1024 x's, so the trailing y's are never compared.
  EXPECT_EQ(MatchWildcard(name + "yyy", name), 1);
  // Uncut, the pattern's leftover 'z' would make this 0.
  EXPECT_EQ(MatchWildcard(name, name + "z"), 1);
  // Within the limit, lengths still count: 1023 x's leave one pattern character unused.
  EXPECT_EQ(MatchWildcard(name.substr(1), name), 0);
}

}  // namespace
}  // namespace vr::netbuild
