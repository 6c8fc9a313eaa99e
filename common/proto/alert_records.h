// The alert record: the unit of alerts.dat, the alert list the console shows.
//
// AlertRecord (1016 bytes): 0 u32 level (0 critical, 1 warning, 2 information),
// 4 i32 read-by-user, 8 u32 zero, 12 u32 machine id, 16 char[16] date,
// 32 char[16] time, 48 char[520] alert file path on the server (the alert's
// identity), 568 char[64] product name, 632 char[64] machine name,
// 696 char[64] machine address text, 760 char[256] subject (at most 254).
// alerts.dat: u32 count, then that many records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/base/bytes.h"

namespace vr::proto {

struct AlertRecord {
  static constexpr size_t kSize = 1016;
  static constexpr size_t kDateSize = 16;
  static constexpr size_t kTimeSize = 16;
  static constexpr size_t kPathSize = 520;
  static constexpr size_t kTextSize = 64;
  static constexpr size_t kSubjectSize = 256;
  static constexpr size_t kSubjectMax = 254;

  uint32_t level = 0;  // stored numbering: 0 critical, 1 warning, 2 information
  int32_t read_by_user = 0;
  uint32_t machine_id = 0;
  std::string date;
  std::string time;
  std::string path;
  std::string product_name;
  std::string machine_name;
  std::string machine_ip;
  std::string subject;

  // Empty records are never listed or counted.
  bool empty() const;
  bool operator==(const AlertRecord&) const = default;
};

void encode(ByteWriter& w, const AlertRecord& r);
[[nodiscard]] bool decode(ByteReader& rd, AlertRecord* out);
std::vector<uint8_t> encode_alert(const AlertRecord& r);
[[nodiscard]] bool decode_alert(std::span<const uint8_t> data, AlertRecord* out);

// alerts.dat: the count, then the records.
std::vector<uint8_t> encode_alerts_file(const std::vector<AlertRecord>& records);
// False when the count word is missing; returns the records wholly present (no
// more than the count); `short_by` gets the number of counted records missing.
[[nodiscard]] bool decode_alerts_file(std::span<const uint8_t> data, std::vector<AlertRecord>* records,
                                      size_t* short_by = nullptr);

}  // namespace vr::proto
