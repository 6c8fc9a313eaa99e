// Field-by-field codecs of the machine, inform and group records.
#include "common/proto/machine_records.h"

#include <algorithm>

#include "common/base/peer_text.h"
#include "common/proto/record_file.h"
#include "common/proto/text_field.h"

namespace vr::proto {

namespace {
// The encoder's fields add up to the record sizes.
constexpr size_t kMachineFields = 32 + 1 + 1 + 2 + 4 * 7 + 255 + 1 + 4;
// 32 + 1 + 1 + 2 + 28 + 255 + 1 + 4 = 324, where the 28 is the seven 4-byte fields from
// parent_server to agent_version. Changing a field in encode without this sum leaves the check
// meaningless.
static_assert(kMachineFields == MachineRecord::kSize);
static_assert(2 + 2 + MachineRecord::kSize == InformRecord::kSize);
static_assert(GroupRecord::kNameSize + GroupRecord::kDescriptionSize + 4 == GroupRecord::kSize);
// The address comes last, so the 320-byte body of an older agent is a plain prefix of the record.
static_assert(MachineRecord::kBodyWithoutAddress + 4 == MachineRecord::kSize);
}  // namespace

// The order of the writes is the layout, and decode must mirror it. The zero byte after each text
// is the reserved byte at offset 32 or 319, so a name of all 32 bytes is still followed by a zero.
void encode(ByteWriter& w, const MachineRecord& r) {
  put_full_text(w, r.name, MachineRecord::kNameSize);
  w.u8(0);
  w.u8(static_cast<uint8_t>(r.machine_type));
  w.zeros(2);
  w.u32(r.parent_server);
  w.u32(r.machine_id);
  w.u32(r.group_id);
  w.i32(r.countdown);
  w.u32(r.deleted);
  w.u32(r.completely_deleted);
  w.u32(r.agent_version);
  put_full_text(w, r.os_name, MachineRecord::kOsNameSize);
  w.u8(0);
  w.u32(r.ipv4);
}

// Fields go into a local record first, so *out keeps its old value on failure. The size check
// comes before any read, so a short input consumes nothing.
bool decode(ByteReader& rd, MachineRecord* out) {
  if (rd.remaining() < MachineRecord::kSize) return false;
  MachineRecord r;
  r.name = rd.fixed_text(MachineRecord::kNameSize);
  rd.skip(1);
  // The cast restores the sign: -1 is written as 0xFF and reads back as -1.
  r.machine_type = static_cast<int8_t>(rd.u8());
  rd.skip(2);
  r.parent_server = rd.u32();
  r.machine_id = rd.u32();
  r.group_id = rd.u32();
  r.countdown = rd.i32();
  r.deleted = rd.u32();
  r.completely_deleted = rd.u32();
  r.agent_version = rd.u32();
  r.os_name = rd.fixed_text(MachineRecord::kOsNameSize);
  rd.skip(1);
  r.ipv4 = rd.u32();
  if (!rd.ok()) return false;
  *out = std::move(r);
  return true;
}

void encode(ByteWriter& w, const InformRecord& r) {
  w.u16(r.kind);
  w.u16(0);
  encode(w, r.machine);
}

// The kind is passed on unchecked, so a text notice, which has the same size, decodes here too;
// callers must look at the kind before using the machine.
bool decode(ByteReader& rd, InformRecord* out) {
  if (rd.remaining() < InformRecord::kSize) return false;
  InformRecord r;
  r.kind = rd.u16();
  rd.skip(2);
  if (!decode(rd, &r.machine)) return false;
  *out = std::move(r);
  return true;
}

void encode(ByteWriter& w, const GroupRecord& r) {
  w.fixed_text(r.name, GroupRecord::kNameSize);
  w.fixed_text(r.description, GroupRecord::kDescriptionSize);
  w.u32(r.group_id);
}

bool decode(ByteReader& rd, GroupRecord* out) {
  if (rd.remaining() < GroupRecord::kSize) return false;
  GroupRecord r;
  r.name = rd.fixed_text(GroupRecord::kNameSize);
  r.description = rd.fixed_text(GroupRecord::kDescriptionSize);
  r.group_id = rd.u32();
  if (!rd.ok()) return false;
  *out = std::move(r);
  return true;
}

// Cleaning comes first so that the limit applies to the final text. The length limit counts a
// terminating NUL, hence the + 1: 33 lets 32 bytes through.
std::string stored_machine_name(std::string_view name) {
  const std::string clean = clean_peer_name(name);
  return clean.substr(0, fit_text_length(clean, MachineRecord::kNameSize + 1));
}

std::string stored_os_name(std::string_view os_name) {
  const std::string clean = clean_peer_name(os_name);
  return clean.substr(0, fit_text_length(clean, MachineRecord::kOsNameSize + 1));
}

// The cut comes before cleaning, which would turn an embedded NUL into '?': "ab", NUL, "cd" is
// stored as "ab", not "ab?cd".
std::string stored_group_name(std::string_view name) {
  return clean_peer_name(name.substr(0, fit_text_length(name, GroupRecord::kNameSize)));
}

std::string stored_group_description(std::string_view description) {
  return clean_peer_name(description.substr(0, fit_text_length(description, GroupRecord::kDescriptionSize)));
}

std::vector<uint8_t> encode_machine(const MachineRecord& r) { return detail::encode_one(r); }
std::vector<uint8_t> encode_inform(const InformRecord& r) { return detail::encode_one(r); }
std::vector<uint8_t> encode_group(const GroupRecord& r) { return detail::encode_one(r); }
// Unlike the reader overloads, which leave later bytes for the next record, these refuse a block
// that is too long.
bool decode_machine(std::span<const uint8_t> data, MachineRecord* out) { return detail::decode_exact(data, out); }
bool decode_inform(std::span<const uint8_t> data, InformRecord* out) { return detail::decode_exact(data, out); }
bool decode_group(std::span<const uint8_t> data, GroupRecord* out) { return detail::decode_exact(data, out); }

InformRecord inform_from_old_notice(std::span<const uint8_t> data, uint32_t sender_ipv4) {
  // Whatever of the body arrived, zero-filled to a whole record.
  std::vector<uint8_t> body(MachineRecord::kSize, 0);
  // At most 320 bytes are copied, so an address sent in a 324-byte body is dropped and stays zero
  // until the sender's replaces it below.
  std::copy_n(data.begin(), std::min(data.size(), MachineRecord::kBodyWithoutAddress), body.begin());
  InformRecord r;
  ByteReader rd(body);
  (void)decode(rd, &r.machine);  // cannot fail: the block is a whole record
  r.machine.ipv4 = sender_ipv4;
  // Only exactly 320 bytes count as full; a 324-byte body is partial as well. The resets follow
  // the decode, which would otherwise overwrite them, while name, group id and countdown keep
  // whatever arrived.
  if (data.size() == MachineRecord::kBodyWithoutAddress) {
    r.kind = kInformKindFull;
  } else {
    r.kind = kInformKindPartial;
    r.machine.os_name = "unknown";
    r.machine.agent_version = 0;
    r.machine.machine_id = 0;
  }
  return r;
}

std::vector<uint8_t> encode_text_notice(std::string_view text) {
  ByteWriter w(InformRecord::kSize);
  w.u16(kInformKindTextNotice);
  w.u16(0);
  w.fixed_text(text, MachineRecord::kSize);
  return w.take();
}

// On a wrong size or kind, *text is left as it was.
bool decode_text_notice(std::span<const uint8_t> data, std::string* text) {
  if (data.size() != InformRecord::kSize) return false;
  ByteReader rd(data);
  if (rd.u16() != kInformKindTextNotice) return false;
  rd.skip(2);
  *text = rd.fixed_text(MachineRecord::kSize);
  return rd.done();
}

// 700 bytes give two records (648 bytes) and a trailing count of 52.
std::vector<MachineRecord> decode_machine_file(std::span<const uint8_t> data, size_t* trailing) {
  return detail::decode_sequence<MachineRecord>(data, trailing);
}
std::vector<GroupRecord> decode_group_file(std::span<const uint8_t> data, size_t* trailing) {
  return detail::decode_sequence<GroupRecord>(data, trailing);
}

}  // namespace vr::proto
