// Name patterns of the network builder's filters: "*" matches any run of
// characters (the empty run included), "?" exactly one character, any other
// character itself, without regard to ASCII case; the whole name must be used.
//
// The match walks name and pattern once, going back only to the last star seen
// (a later star makes earlier ones final), so its cost is at most the product of
// the two lengths, whatever the number of stars, and no pattern is too deep.
#pragma once

#include <string_view>

namespace vr::netbuild {

// Name and pattern are taken up to this many characters.
inline constexpr size_t kWildcardMaxChars = 1024;

// 1 when `name` matches `pattern`, else 0.
[[nodiscard]] int MatchWildcard(std::string_view name, std::string_view pattern);

}  // namespace vr::netbuild
