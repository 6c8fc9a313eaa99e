#include "server/netbuild/wildcard.h"

#include <cctype>

namespace vr::netbuild {
namespace {

char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

}  // namespace

int MatchWildcard(std::string_view name, std::string_view pattern) {
  name = name.substr(0, kWildcardMaxChars);
  pattern = pattern.substr(0, kWildcardMaxChars);
  constexpr size_t kNoStar = std::string_view::npos;
  size_t n = 0;             // next character of the name
  size_t p = 0;             // next character of the pattern
  size_t star = kNoStar;    // position of the last star seen
  size_t star_from = 0;     // where the name stood when the last star's run began
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_from = n;  // the star first matches the empty run
    } else if (p < pattern.size() && (pattern[p] == '?' || lower(pattern[p]) == lower(name[n]))) {
      ++n;
      ++p;
    } else if (star != kNoStar) {
      // Let the last star take one more character and try the rest again.
      p = star + 1;
      n = ++star_from;
    } else {
      return 0;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size() ? 1 : 0;
}

}  // namespace vr::netbuild
