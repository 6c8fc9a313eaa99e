// Field-by-field codec of the alert record and alerts.dat.
#include "common/proto/alert_records.h"

#include <algorithm>

#include "common/proto/record_file.h"
#include "common/proto/text_field.h"

namespace vr::proto {

// Converts alert records to and from a fixed 1016-byte layout, and whole lists to and from a count
// followed by such records. Both directions walk the fields in the same order, and that order is
// the format, so a change to one needs the same change in the other. This check adds up four
// 32-bit words and the text fields: 16 + 16 + 16 + 520 + 3 * 64 + 256 = 1016.
static_assert(4 * 4 + AlertRecord::kDateSize + AlertRecord::kTimeSize + AlertRecord::kPathSize +
                  3 * AlertRecord::kTextSize + AlertRecord::kSubjectSize ==
              AlertRecord::kSize);

bool AlertRecord::empty() const {
  // Machine id 0 makes a record empty whatever else it holds; with another id, every remaining
  // field must be blank.
  if (machine_id == 0) return true;
  return level == 0 && read_by_user == 0 && date.empty() && time.empty() && path.empty() &&
         product_name.empty() && machine_name.empty() && machine_ip.empty() && subject.empty();
}

void encode(ByteWriter& w, const AlertRecord& r) {
  w.u32(r.level);
  w.i32(r.read_by_user);
  // Reserved word, written as zero; decode skips it, so another value found there is not kept.
  w.u32(0);
  w.u32(r.machine_id);
  w.fixed_text(r.date, AlertRecord::kDateSize);
  w.fixed_text(r.time, AlertRecord::kTimeSize);
  w.fixed_text(r.path, AlertRecord::kPathSize);
  w.fixed_text(r.product_name, AlertRecord::kTextSize);
  w.fixed_text(r.machine_name, AlertRecord::kTextSize);
  w.fixed_text(r.machine_ip, AlertRecord::kTextSize);
  put_text_limited(w, r.subject, AlertRecord::kSubjectMax, AlertRecord::kSubjectSize);
}

bool decode(ByteReader& rd, AlertRecord* out) {
  // Tested before anything is read, so a short input leaves the reader where it was. *out is
  // assigned only at the end and keeps its old value on failure.
  if (rd.remaining() < AlertRecord::kSize) return false;
  AlertRecord r;
  r.level = rd.u32();
  r.read_by_user = rd.i32();
  rd.skip(4);
  r.machine_id = rd.u32();
  r.date = rd.fixed_text(AlertRecord::kDateSize);
  r.time = rd.fixed_text(AlertRecord::kTimeSize);
  r.path = rd.fixed_text(AlertRecord::kPathSize);
  r.product_name = rd.fixed_text(AlertRecord::kTextSize);
  r.machine_name = rd.fixed_text(AlertRecord::kTextSize);
  r.machine_ip = rd.fixed_text(AlertRecord::kTextSize);
  r.subject = rd.fixed_text(AlertRecord::kSubjectSize);
  if (!rd.ok()) return false;
  *out = std::move(r);
  return true;
}

std::vector<uint8_t> encode_alert(const AlertRecord& r) { return detail::encode_one(r); }

bool decode_alert(std::span<const uint8_t> data, AlertRecord* out) {
  return detail::decode_exact(data, out);
}

std::vector<uint8_t> encode_alerts_file(const std::vector<AlertRecord>& records) {
  ByteWriter w(4 + records.size() * AlertRecord::kSize);
  w.u32(static_cast<uint32_t>(records.size()));
  for (const auto& r : records) encode(w, r);
  return w.take();
}

bool decode_alerts_file(std::span<const uint8_t> data, std::vector<AlertRecord>* records,
                        size_t* short_by) {
  ByteReader rd(data);
  uint32_t count = rd.u32();
  if (!rd.ok()) return false;
  size_t present = rd.remaining() / AlertRecord::kSize;
  // Bounding by the records present keeps a huge count word from driving the reservation. With a
  // count of 5 and data for three and a half records, three are returned and short_by becomes 2.
  size_t take = std::min<size_t>(present, count);
  records->clear();
  records->reserve(take);
  for (size_t i = 0; i < take; ++i) {
    AlertRecord r;
    if (!decode(rd, &r)) break;
    records->push_back(std::move(r));
  }
  if (short_by) *short_by = count > present ? count - present : 0;
  return true;
}

}  // namespace vr::proto
