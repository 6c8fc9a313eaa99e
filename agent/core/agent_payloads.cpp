// Checked payload decoders of the receiver (see agent_payloads.h).
#include "agent/core/agent_payloads.h"

#include <algorithm>
#include <cstring>

#include "common/base/bytes.h"

namespace vr::agent {
namespace {

// The text starting at `offset`, which must end with a NUL inside the data.
std::optional<std::string> terminated_text(std::span<const uint8_t> data, size_t offset, size_t max) {
  // Tested first, because an iterator formed past the end would be undefined. A NUL right at the
  // offset gives an empty text, not nullopt.
  if (offset >= data.size()) return std::nullopt;
  const auto begin = data.begin() + static_cast<std::ptrdiff_t>(offset);
  const auto nul = std::find(begin, data.end(), uint8_t{0});
  if (nul == data.end()) return std::nullopt;
  const size_t n = static_cast<size_t>(nul - begin);
  if (n > max) return std::nullopt;
  return std::string(begin, nul);
}

}  // namespace

std::optional<std::vector<uint8_t>> task_started_forward(std::span<const uint8_t> data, uint32_t machine_id,
                                                        size_t max_text) {
  ByteReader r(data);
  const uint32_t task_id = r.u32();
  const uint32_t n = r.u32();
  // The bound on n keeps the copy from offset 8 within the data. The forward takes 4 + 4 + n + 1
  // bytes, so n = 5 gives 14.
  if (!r.ok() || n > max_text || n > r.remaining()) return std::nullopt;
  ByteWriter w(n + 9);
  w.u32(task_id);
  w.u32(machine_id);
  w.bytes(data.data() + 8, n);
  w.u8(0);
  return w.take();
}

std::optional<size_t> result_notice_path_length(std::span<const uint8_t> data, size_t max_size) {
  // Exactly 4 bytes pass here and yield 0, since no text starts at offset 4. on_result_ready
  // answers 0 to nullopt, but answers 1 to a short length and then stops.
  if (data.size() < 4 || data.size() > max_size) return std::nullopt;
  auto path = terminated_text(data, 4, max_size);
  return path ? path->size() : 0;
}

std::optional<std::string> parse_file_name(std::span<const uint8_t> data, size_t max_name) {
  size_t n = data.size();
  const auto nul = std::find(data.begin(), data.end(), uint8_t{0});
  if (nul != data.end()) {
    n = static_cast<size_t>(nul - data.begin());
    // Only NUL padding may follow the terminator.
    if (std::any_of(nul, data.end(), [](uint8_t b) { return b != 0; })) return std::nullopt;
  }
  // Only the bytes before the first NUL count: "a.rsp" padded with three NULs has length 5.
  if (n == 0 || n > max_name) return std::nullopt;
  return std::string(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(n));
}

std::optional<AvsReportPayload> parse_avs_report(std::span<const uint8_t> data, size_t max_path) {
  // At least one path byte must follow the fixed part. This also guarantees the four bytes of the
  // machine id, so that read needs no ok() check.
  if (data.size() <= kAvsReportPathOffset) return std::nullopt;
  ByteReader r(data);
  AvsReportPayload p;
  p.machine_id = r.u32();
  auto path = terminated_text(data, kAvsReportPathOffset, max_path);
  if (!path || path->empty()) return std::nullopt;
  p.path = std::move(*path);
  return p;
}

std::optional<uint32_t> task_pair_port(std::span<const uint8_t> data) {
  // relay_to_local_port sends 12 bytes straight from the same data and relies on this check.
  if (data.size() < 12) return std::nullopt;
  ByteReader r(data);
  r.skip(8);
  const uint32_t port = r.u32();
  if (port == 0 || port > 65535) return std::nullopt;
  return port;
}

}  // namespace vr::agent
