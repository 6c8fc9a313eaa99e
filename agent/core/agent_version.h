// The agent's version number as it travels in its machine record: the four
// 16-bit parts of the program's file version folded into 32 bits.
//
//   (major & 0xFF) << 24 | (minor & 0xFF) << 16 | build << 8 | (revision >> 8) | (revision & 0xFF)
//
// For parts below 256 this is one byte per part, major in the highest byte
// (2.1.3.7 gives 0x02010307). The formula is kept exactly, including how larger
// build and revision parts spill into the neighbouring bytes, because servers
// compare the number against the version that needs no upgrade.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace vr::agent {

struct FileVersion {
  uint16_t major = 0, minor = 0, build = 0, revision = 0;
};

[[nodiscard]] uint32_t agent_version_number(const FileVersion& v);

// "a.b.c.d" (each part 0..65535; missing trailing parts are 0) -> the parts;
// nullopt for anything else. An empty text means "no version information".
[[nodiscard]] std::optional<FileVersion> parse_file_version(std::string_view text);

// The version of this build (the project version given at compile time), as
// the number above; 0 when the build carries no version.
[[nodiscard]] uint32_t build_agent_version();
// The text of that version ("2.6.0.1"), "0" when none.
[[nodiscard]] const char* build_version_text();

}  // namespace vr::agent
