// Field-by-field codecs of the scheduled-event, running-task, task-notice, task
// pair and task status records.
#include "common/proto/task_records.h"

#include <algorithm>

#include "common/proto/record_file.h"

namespace vr::proto {

namespace {
// Nine 4-byte words and two texts: 36 + 16 + 256 = 308. These asserts tie the size constants,
// which the decoders use as length checks, to the sums of the field widths.
constexpr size_t kHeadFields = 4 * 9 + SchedEventRecord::kNameSize + SchedEventRecord::kDescriptionSize;
static_assert(kHeadFields == SchedEventRecord::kHeadSize);
static_assert(kHeadFields + 4 == SchedEventRecord::kSize);
static_assert(SchedEventRecord::kHeadSize + 4 * 3 + ActiveTaskRecord::kAddressTextSize + 4 * 5 +
                  ActiveTaskRecord::kTemplateSize ==
              ActiveTaskRecord::kSize);
// Seven words although the struct holds six: the reserved word exists only in the encoded form.
static_assert(TaskNotice::kPathSize + 4 * 7 == TaskNotice::kSize);
static_assert(ActiveTasksHeader::kSize == 4 * 4);
}  // namespace

// Leaves out task_id, which each caller places itself: right after the head in both the event and
// the running-task record. The date runs day, month, year and the time second, minute, hour, an
// order decode_head must repeat.
void encode_head(ByteWriter& w, const SchedEventRecord& r) {
  w.u32(r.day);
  w.u32(r.month);
  w.u32(r.year);
  w.u32(r.second);
  w.u32(r.minute);
  w.u32(r.hour);
  w.u32(r.kind);
  w.i32(r.run_counter);
  w.u32(r.flags);
  w.fixed_text(r.name, SchedEventRecord::kNameSize);
  w.fixed_text(r.description, SchedEventRecord::kDescriptionSize);
}

void encode(ByteWriter& w, const SchedEventRecord& r) {
  encode_head(w, r);
  w.u32(r.task_id);
}

// Replaces the whole of `out` on success, so a task_id it held before becomes 0. Callers that need
// the id must set it after this call, as both decoders below do.
bool decode_head(ByteReader& rd, SchedEventRecord* out) {
  if (rd.remaining() < SchedEventRecord::kHeadSize) return false;
  SchedEventRecord r;
  r.day = rd.u32();
  r.month = rd.u32();
  r.year = rd.u32();
  r.second = rd.u32();
  r.minute = rd.u32();
  r.hour = rd.u32();
  r.kind = rd.u32();
  r.run_counter = rd.i32();
  r.flags = rd.u32();
  r.name = rd.fixed_text(SchedEventRecord::kNameSize);
  r.description = rd.fixed_text(SchedEventRecord::kDescriptionSize);
  if (!rd.ok()) return false;
  *out = std::move(r);
  return true;
}

bool decode(ByteReader& rd, SchedEventRecord* out) {
  // Asks for the full 312 bytes before reading anything. With only the 308-byte head left,
  // decode_head would succeed and move the reader before the missing id was noticed.
  if (rd.remaining() < SchedEventRecord::kSize) return false;
  SchedEventRecord r;
  if (!decode_head(rd, &r)) return false;
  r.task_id = rd.u32();
  if (!rd.ok()) return false;
  *out = std::move(r);
  return true;
}

void encode(ByteWriter& w, const ActiveTaskRecord& r) {
  encode_head(w, r.event);
  // The id comes from the running-task record itself; event.task_id is never written, so a value
  // set there is lost.
  w.u32(r.task_id);
  w.u32(r.ipv4);
  w.u32(r.machine_id);
  w.fixed_text(r.address_text, ActiveTaskRecord::kAddressTextSize);
  w.u32(r.qcomm_id);
  w.i32(r.mark);
  w.u32(r.start_time);
  w.u32(r.end_time);
  w.i32(r.countdown);
  w.fixed_text(r.template_name, ActiveTaskRecord::kTemplateSize);
}

bool decode(ByteReader& rd, ActiveTaskRecord* out) {
  if (rd.remaining() < ActiveTaskRecord::kSize) return false;
  ActiveTaskRecord r;
  if (!decode_head(rd, &r.event)) return false;
  r.task_id = rd.u32();
  r.ipv4 = rd.u32();
  r.machine_id = rd.u32();
  r.address_text = rd.fixed_text(ActiveTaskRecord::kAddressTextSize);
  r.qcomm_id = rd.u32();
  r.mark = rd.i32();
  r.start_time = rd.u32();
  r.end_time = rd.u32();
  r.countdown = rd.i32();
  r.template_name = rd.fixed_text(ActiveTaskRecord::kTemplateSize);
  if (!rd.ok()) return false;
  *out = std::move(r);
  return true;
}

void encode(ByteWriter& w, const ActiveTasksHeader& r) {
  w.u32(r.count);
  w.u32(r.running);
  w.u32(r.finished);
  w.u32(r.failed);
}

// Fills `out` directly, without a local copy, because the length check comes first: a short input
// leaves `out` unchanged.
bool decode(ByteReader& rd, ActiveTasksHeader* out) {
  if (rd.remaining() < ActiveTasksHeader::kSize) return false;
  out->count = rd.u32();
  out->running = rd.u32();
  out->finished = rd.u32();
  out->failed = rd.u32();
  return rd.ok();
}

void encode(ByteWriter& w, const TaskNotice& r) {
  w.fixed_text(r.package_path, TaskNotice::kPathSize);
  w.u32(r.machine_id);
  w.u32(r.ipv4);
  w.u32(0);
  w.u32(r.task_id);
  w.u32(r.last_send_time);
  w.u32(r.send_count);
  w.u32(r.hold);
}

bool decode(ByteReader& rd, TaskNotice* out) {
  if (rd.remaining() < TaskNotice::kSize) return false;
  TaskNotice r;
  r.package_path = rd.fixed_text(TaskNotice::kPathSize);
  r.machine_id = rd.u32();
  r.ipv4 = rd.u32();
  // The reserved word is skipped and encode writes it as 0, so a notice that arrived with another
  // value there doesn't encode back to the same bytes.
  rd.skip(4);
  r.task_id = rd.u32();
  r.last_send_time = rd.u32();
  r.send_count = rd.u32();
  r.hold = rd.u32();
  if (!rd.ok()) return false;
  *out = std::move(r);
  return true;
}

void encode(ByteWriter& w, const TaskPair& r) {
  w.u32(r.task_id);
  w.u32(r.machine_id);
}

bool decode(ByteReader& rd, TaskPair* out) {
  if (rd.remaining() < TaskPair::kSize) return false;
  out->task_id = rd.u32();
  out->machine_id = rd.u32();
  return rd.ok();
}

// No flag is written for the fourth word; the length alone, 12 or 16 bytes, tells the decoder
// about it. An `extra` value with has_extra false is therefore dropped.
void encode(ByteWriter& w, const TaskStatus& r) {
  w.u32(r.task_id);
  w.u32(r.machine_id);
  w.u32(r.state);
  if (r.has_extra) w.u32(r.extra);
}

std::vector<uint8_t> encode_sched_event(const SchedEventRecord& r) { return detail::encode_one(r); }
std::vector<uint8_t> encode_active_task(const ActiveTaskRecord& r) { return detail::encode_one(r); }
std::vector<uint8_t> encode_task_notice(const TaskNotice& r) { return detail::encode_one(r); }
std::vector<uint8_t> encode_task_pair(const TaskPair& r) { return detail::encode_one(r); }
// TaskStatus has two sizes and no kSize, so a size is passed explicitly; the long one is enough
// for both forms.
std::vector<uint8_t> encode_task_status(const TaskStatus& r) { return detail::encode_one(r, TaskStatus::kLongSize); }

bool decode_sched_event(std::span<const uint8_t> data, SchedEventRecord* out) {
  return detail::decode_exact(data, out);
}
bool decode_active_task(std::span<const uint8_t> data, ActiveTaskRecord* out) {
  return detail::decode_exact(data, out);
}
bool decode_task_notice(std::span<const uint8_t> data, TaskNotice* out) {
  return detail::decode_exact(data, out);
}

// Doesn't use decode_exact, because longer data is allowed: of 12 bytes the first 8 are read and
// the rest are left.
bool decode_task_pair(std::span<const uint8_t> data, TaskPair* out) {
  if (data.size() < TaskPair::kSize) return false;
  ByteReader rd(data);
  return decode(rd, out);
}

// Works on the whole span because the form is known only from the total length. For the same
// reason a status can't be read from the middle of a longer stream.
bool decode_task_status(std::span<const uint8_t> data, TaskStatus* out) {
  if (data.size() != TaskStatus::kShortSize && data.size() != TaskStatus::kLongSize) return false;
  ByteReader rd(data);
  TaskStatus r;
  r.task_id = rd.u32();
  r.machine_id = rd.u32();
  r.state = rd.u32();
  // With 12 bytes `extra` keeps its default of 0, so two short statuses compare equal whenever
  // their three words do.
  r.has_extra = data.size() == TaskStatus::kLongSize;
  if (r.has_extra) r.extra = rd.u32();
  if (!rd.done()) return false;
  *out = r;
  return true;
}

// With 700 bytes, for example, two records of 312 are complete and 76 bytes are trailing.
std::vector<SchedEventRecord> decode_sched_file(std::span<const uint8_t> data, size_t* trailing) {
  return detail::decode_sequence<SchedEventRecord>(data, trailing);
}
std::vector<TaskNotice> decode_queue_file(std::span<const uint8_t> data, size_t* trailing) {
  return detail::decode_sequence<TaskNotice>(data, trailing);
}

// The outputs are touched only once the header has been read, so a false result leaves all three
// as they were.
bool decode_active_tasks_file(std::span<const uint8_t> data, ActiveTasksHeader* header,
                              std::vector<ActiveTaskRecord>* records, size_t* short_by,
                              size_t max_records) {
  ByteReader rd(data);
  ActiveTasksHeader h;
  if (!decode(rd, &h)) return false;
  // The division drops a record that is cut short: 1000 bytes after the header hold 2 whole
  // records (936 bytes), and the last 64 are ignored.
  size_t present = rd.remaining() / ActiveTaskRecord::kSize;
  // The count comes from the data, so it is capped by what is present before memory is reserved. A
  // huge count in a small file reserves only room for the records really there.
  size_t take = std::min<size_t>({present, static_cast<size_t>(h.count), max_records});
  records->clear();
  records->reserve(take);
  for (size_t i = 0; i < take; ++i) {
    ActiveTaskRecord r;
    if (!decode(rd, &r)) break;
    records->push_back(std::move(r));
  }
  // Compares with `present`, not `take`, so records held back by max_records don't count as
  // missing. Count 5 with 3 present gives 2; count 5 with all present and max_records 2 gives 0.
  // The returned header keeps the count from the file, which may exceed records->size().
  if (short_by) *short_by = h.count > present ? h.count - present : 0;
  *header = h;
  return true;
}

std::vector<uint8_t> encode_active_tasks_file(const ActiveTasksHeader& header,
                                              const std::vector<ActiveTaskRecord>& records) {
  ByteWriter w(ActiveTasksHeader::kSize + records.size() * ActiveTaskRecord::kSize);
  // Works on a copy so the caller's header stays unchanged. A count above the number of records
  // would make decode_active_tasks_file report missing ones, and a lower one would make it leave
  // records out.
  ActiveTasksHeader h = header;
  h.count = static_cast<uint32_t>(records.size());
  encode(w, h);
  for (const auto& r : records) encode(w, r);
  return w.take();
}

}  // namespace vr::proto
