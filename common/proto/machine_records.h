// The machine and group records: the units of machines.dat, groups.dat, the
// console's client list and the agents' registration, status and stop notices.
//
// MachineRecord (324 bytes):
//   0 char[32] computer name (may fill all 32)   33 i8 machine type
//  32 u8 reserved, 34 2 bytes reserved            36 u32 parent server IPv4
//  40 u32 machine id (0 = none)                   44 u32 group id (0 = none)
//  48 i32 countdown (> 0 = online)                52 u32 deleted
//  56 u32 completely deleted                      60 u32 agent version
//  64 char[255] OS name (may fill all 255)       319 u8 reserved
// 320 u32 IPv4 address
// InformRecord (328 bytes): u16 kind, u16 0, MachineRecord.
// GroupRecord (100 bytes): char[32] name, char[64] description, u32 group id.
//
// Addresses are kept as the messaging API's host-order numbers. Reserved bytes
// are written as zero and ignored when read. Decoders take exactly one record
// from a ByteReader and report false when the bytes are not all there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/bytes.h"

namespace vr::proto {

// Agents below this version need the client upgrade.
inline constexpr uint32_t kCurrentAgentVersion = 0x2060001;
// A report sets the countdown to this; a pass every 5 s lowers it.
inline constexpr int32_t kOnlineCountdown = 10;

struct MachineRecord {
  static constexpr size_t kSize = 324;
  static constexpr size_t kNameSize = 32;
  static constexpr size_t kOsNameSize = 255;
  // The body an older agent sends without the trailing address.
  static constexpr size_t kBodyWithoutAddress = 320;

  std::string name;
  int8_t machine_type = 0;
  uint32_t parent_server = 0;
  uint32_t machine_id = 0;
  uint32_t group_id = 0;
  int32_t countdown = 0;
  uint32_t deleted = 0;
  uint32_t completely_deleted = 0;
  uint32_t agent_version = 0;
  std::string os_name;
  uint32_t ipv4 = 0;

  bool operator==(const MachineRecord&) const = default;
};

inline constexpr uint16_t kInformKindPartial = 0x200;   // older notice without a full body
inline constexpr uint16_t kInformKindFull = 0x201;      // full 320-byte body
inline constexpr uint16_t kInformKindTextNotice = 0x202;  // 324 bytes of text in place of the record

struct InformRecord {
  static constexpr size_t kSize = 328;
  uint16_t kind = kInformKindFull;
  MachineRecord machine;

  bool operator==(const InformRecord&) const = default;
};

struct GroupRecord {
  static constexpr size_t kSize = 100;
  static constexpr size_t kNameSize = 32;
  static constexpr size_t kDescriptionSize = 64;

  std::string name;
  std::string description;
  uint32_t group_id = 0;

  bool operator==(const GroupRecord&) const = default;
};

void encode(ByteWriter& w, const MachineRecord& r);
void encode(ByteWriter& w, const InformRecord& r);
void encode(ByteWriter& w, const GroupRecord& r);
[[nodiscard]] bool decode(ByteReader& rd, MachineRecord* out);
[[nodiscard]] bool decode(ByteReader& rd, InformRecord* out);
[[nodiscard]] bool decode(ByteReader& rd, GroupRecord* out);

// One record as its own byte block.
std::vector<uint8_t> encode_machine(const MachineRecord& r);
std::vector<uint8_t> encode_inform(const InformRecord& r);
std::vector<uint8_t> encode_group(const GroupRecord& r);
// Exactly one record: false unless `data` holds exactly kSize bytes.
[[nodiscard]] bool decode_machine(std::span<const uint8_t> data, MachineRecord* out);
[[nodiscard]] bool decode_inform(std::span<const uint8_t> data, InformRecord* out);
[[nodiscard]] bool decode_group(std::span<const uint8_t> data, GroupRecord* out);

// Message 8040/8050 from an older agent: a 320-byte body gives kind 0x201 with
// the body's fields; any other length gives kind 0x200, OS name "unknown", agent
// version 0 and machine id 0, with whatever of the first 320 bytes arrived.
// The address is the sender's in both cases.
InformRecord inform_from_old_notice(std::span<const uint8_t> data, uint32_t sender_ipv4);

// The 16510 frame: kind 0x202, u16 0, then `text` in a 324-byte field.
std::vector<uint8_t> encode_text_notice(std::string_view text);
// The text of a 16510 frame; false unless it is 328 bytes of kind 0x202.
[[nodiscard]] bool decode_text_notice(std::span<const uint8_t> data, std::string* text);

// The one rule for names as the records keep them; every holder (the server's
// register in memory, machines.dat, groups.dat, the network list, a look-up by
// name) applies it, so a name reads back and is found again as it was stored.
// A machine's computer name and OS name: valid UTF-8 without control bytes
// (each such byte becomes '?'), cut on a character boundary to what the field
// holds (32 and 255 bytes).
std::string stored_machine_name(std::string_view name);
std::string stored_os_name(std::string_view os_name);
// A group's name and description: cut on a character boundary (and at an
// embedded NUL) to the 31 and 63 bytes their fields keep before the
// terminating NUL, then valid UTF-8 without control bytes as a machine's name.
std::string stored_group_name(std::string_view name);
std::string stored_group_description(std::string_view description);

// A whole file of fixed records (machines.dat, groups.dat, ...): every complete
// record in order; `trailing` gets the number of bytes of a short last piece.
std::vector<MachineRecord> decode_machine_file(std::span<const uint8_t> data, size_t* trailing);
std::vector<GroupRecord> decode_group_file(std::span<const uint8_t> data, size_t* trailing);

}  // namespace vr::proto
