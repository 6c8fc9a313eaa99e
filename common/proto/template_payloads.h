// Payloads of the template requests 8919 (copy) and 8920 (rename): a template
// path and a name, each announced by its length as a fixed number of decimal
// digits ahead of both texts:
//   8919: "PPP" "NNN" path name [NUL]    (3 digits each; the console adds a NUL)
//   8920: "PPPP" "NNNN" path name        (4 digits each)
// The texts carry no terminator of their own; bytes after them are ignored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vr::proto {

inline constexpr size_t kTemplateCopyDigits = 3;    // 8919
inline constexpr size_t kTemplateRenameDigits = 4;  // 8920

struct TemplateNameRequest {
  std::string path;
  std::string name;
  bool operator==(const TemplateNameRequest&) const = default;
};

// Both lengths must be exactly `digits` decimal digits, and both texts must lie
// within the bytes that arrived and hold no NUL; nullopt otherwise.
[[nodiscard]] std::optional<TemplateNameRequest> decode_template_name_request(
    std::span<const uint8_t> data, size_t digits);

// The request with its lengths in `digits` digits and, when `nul`, a NUL at the
// end; empty when a text is too long for the digits.
std::vector<uint8_t> encode_template_name_request(const TemplateNameRequest& m, size_t digits,
                                                  bool nul);

}  // namespace vr::proto
