// Checked decoders of the payloads the agent's receiver takes apart. Every
// length that arrives is checked against the bytes that arrived and against the
// field or slot it is to fill; a decoder that returns nullopt means "refuse".
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/proto/payloads.h"

namespace vr::agent {

// 8003 from a local program: u32 task id, u32 text length n, n bytes. n must fit
// in the data and in `max_text`. Returns the forward to the server: task id, own
// machine id, the n bytes, a NUL.
[[nodiscard]] std::optional<std::vector<uint8_t>> task_started_forward(std::span<const uint8_t> data,
                                                                      uint32_t machine_id,
                                                                      size_t max_text);

// 8190 / 8192: u32 task id, result path and its NUL; the whole message at most
// `max_size` bytes (it may be queued for a resend). The path's length, 0 when it
// is not terminated inside the data.
[[nodiscard]] std::optional<size_t> result_notice_path_length(std::span<const uint8_t> data,
                                                              size_t max_size);

// 8191, 15001, 16001: a file name, terminated or filling the data, at most
// `max_name` bytes, without NUL inside.
[[nodiscard]] std::optional<std::string> parse_file_name(std::span<const uint8_t> data, size_t max_name);

// 31002: the report path at byte offset 68, terminated inside the data, at most
// `max_path` bytes; the machine id in the first word.
struct AvsReportPayload {
  uint32_t machine_id = 0;
  std::string path;
};
inline constexpr size_t kAvsReportPathOffset = proto::kAvsReportPathOffset;
[[nodiscard]] std::optional<AvsReportPayload> parse_avs_report(std::span<const uint8_t> data,
                                                               size_t max_path);

// 8005 / 8180: u32 task id, u32 machine id, u32 port; the port, nullopt when the
// payload is short or the port is 0 or above 65535.
[[nodiscard]] std::optional<uint32_t> task_pair_port(std::span<const uint8_t> data);

}  // namespace vr::agent
