// Field-by-field codecs of the message payloads (see payloads.h).
#include "common/proto/payloads.h"

#include <algorithm>
#include <cstring>

namespace vr::proto {

namespace {

// Turns message payloads into byte vectors and back, one encode and decode pair for most messages.
// Encoders size a ByteWriter, append fields in wire order and hand the buffer over with take().
// Decoders check the length first, then read the same order through a ByteReader, and the text at
// the end of a payload goes through tail_text. Payloads made of plain words share encode_u32s and
// decode_u32s, so the position in the word list is the wire layout. Many decoders fill a local
// message and move it out at the end, which leaves the caller's object untouched on failure;
// others write straight into it.
static_assert(SchedEventRecord::kHeadSize + 8 == SchedEventMoved::kSize);
// The two words and the path field must fill the reply exactly: 4 + 4 + 261 = 269.
// decode_avs_report_reply relies on this when it asks for rd.done().
static_assert(4 + 4 + AvsReportReply::kPathSize == AvsReportReply::kSize);
static_assert(RenameFolder::kOldSize + RenameFolder::kNewSize == RenameFolder::kSize);
static_assert(4 + 4 + 1 == MarkActiveTasks::kSize);
static_assert(2 * kPasswordBlockSize == ChangePassword::kSize);

// The text at the end of a payload: up to the first NUL or the end of the data.
std::string tail_text(std::span<const uint8_t> rest) {
  // An empty span may carry a null pointer, which memchr must not be given even with length 0.
  if (rest.empty()) return {};
  const char* s = reinterpret_cast<const char*>(rest.data());
  const void* nul = std::memchr(s, 0, rest.size());
  // With a NUL the text stops before it, otherwise it takes the whole span: "ab\0cd" gives "ab",
  // and "abc" without a NUL gives all three bytes.
  size_t n = nul ? static_cast<size_t>(static_cast<const char*>(nul) - s) : rest.size();
  return std::string(s, n);
}

}  // namespace

std::vector<uint8_t> encode_u32(uint32_t v) {
  ByteWriter w(4);
  w.u32(v);
  return w.take();
}

bool decode_u32(std::span<const uint8_t> data, uint32_t* v) {
  // Bytes after the first word are ignored, so a longer payload still decodes.
  if (data.size() < 4) return false;
  ByteReader rd(data);
  *v = rd.u32();
  return rd.ok();
}

std::vector<uint8_t> encode_u32s(std::span<const uint32_t> words) {
  ByteWriter w(words.size() * 4);
  for (uint32_t v : words) w.u32(v);
  return w.take();
}

bool decode_u32s(std::span<const uint8_t> data, size_t n, std::vector<uint32_t>* out) {
  // Dividing the size avoids the overflow that n * 4 could have for a large n. With n = 3, 13
  // bytes pass (13 / 4 = 3) and the odd byte is ignored, while 11 bytes fail.
  if (data.size() / 4 < n) return false;
  ByteReader rd(data);
  out->clear();
  for (size_t i = 0; i < n; ++i) out->push_back(rd.u32());
  return rd.ok();
}

std::vector<uint8_t> encode_path(std::string_view path) {
  ByteWriter w(path.size() + 1);
  w.cstring(path);
  return w.take();
}

bool decode_path(std::span<const uint8_t> data, size_t max_chars, std::string* out) {
  std::string s = tail_text(data);
  // max_chars does not count the NUL, so a receiver with a 260-byte field passes 259. The caller's
  // string keeps its old value on refusal.
  if (s.empty() || s.size() > max_chars) return false;
  *out = std::move(s);
  return true;
}

// ---- 8000 ----
std::vector<uint8_t> encode_task_exec(const TaskExec& m) {
  // n leaves room for the NUL inside the 2040-byte field. The terminator is written separately
  // below because w.bytes copies just the n path bytes.
  size_t n = fit_text_length(m.package_path, TaskExec::kPathField);
  ByteWriter w(8 + n + 1);
  w.u32(m.task_id);
  w.u32(m.machine_ipv4);
  w.bytes(m.package_path.data(), n);
  w.u8(0);
  return w.take();
}

bool decode_task_exec(std::span<const uint8_t> data, TaskExec* out) {
  // Two words and at least one path byte: 4 + 4 + 1 = 9.
  if (data.size() < 9) return false;
  ByteReader rd(data);
  TaskExec m;
  m.task_id = rd.u32();
  m.machine_ipv4 = rd.u32();
  m.package_path = tail_text(rd.rest());
  // The longest path accepted is 2039 bytes, the same limit the encoder cuts to. A path that
  // starts with a NUL comes back empty and is refused.
  if (m.package_path.empty() || m.package_path.size() >= TaskExec::kPathField) return false;
  *out = std::move(m);
  return true;
}

// ---- 8005 / 8180 ----
std::vector<uint8_t> encode_task_with_port(const TaskWithPort& m) {
  // The order here must match the w[0], w[1], w[2] order in decode_task_with_port; the words carry
  // no tags, so a swap would go unnoticed.
  return encode_u32s(std::vector<uint32_t>{m.task_id, m.machine_id, m.qcomm_id});
}

bool decode_task_with_port(std::span<const uint8_t> data, TaskWithPort* out) {
  std::vector<uint32_t> w;
  if (!decode_u32s(data, 3, &w)) return false;
  *out = TaskWithPort{w[0], w[1], w[2]};
  return true;
}

// ---- 8900 ----
bool decode_task_progress(std::span<const uint8_t> data, TaskPair* pair, std::string* text) {
  // This check has to come first: subspan below needs at least TaskPair::kSize bytes. If nothing
  // follows the pair, the text becomes empty and the call still succeeds.
  if (!decode_task_pair(data, pair)) return false;
  *text = tail_text(data.subspan(TaskPair::kSize));
  return true;
}

// ---- 8190 / 8192 from the agent ----
std::vector<uint8_t> encode_result_ready(const ResultReady& m) {
  ByteWriter w(4 + m.path.size() + 1);
  w.u32(m.task_id);
  w.cstring(m.path);
  return w.take();
}

bool decode_result_ready(std::span<const uint8_t> data, ResultReady* out) {
  // The minimum covers the id, the path and its NUL if sent: a 19-character path gives 4 + 19 + 1
  // = 24 and passes, an 18-character one gives 23 and is refused.
  if (data.size() < ResultReady::kMinSize) return false;
  ByteReader rd(data);
  ResultReady m;
  m.task_id = rd.u32();
  m.path = tail_text(rd.rest());
  if (m.path.empty()) return false;
  *out = std::move(m);
  return true;
}

namespace {

// The machine id from the last eight characters before `ext` ("." and three
// letters, either case) at the end of `path`.
bool machine_id_before(std::string_view path, std::string_view ext, uint32_t* machine_id) {
  // Without this check the subtraction below would wrap around for a short path.
  if (path.size() < 8 + ext.size()) return false;
  const std::string_view tail = path.substr(path.size() - 8 - ext.size());
  for (size_t i = 0; i < ext.size(); ++i) {
    // Setting bit 0x20 lowers an ASCII letter and leaves "." as it is, so "R" (0x52) matches "r"
    // (0x72). `ext` itself must therefore be given in lower case.
    if ((tail[8 + i] | 0x20) != ext[i]) return false;
  }
  uint32_t v = 0;
  for (char c : tail.substr(0, 8)) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    // Eight digits of four bits fill the 32-bit value exactly, so nothing is shifted out:
    // "0000002b" gives 0x2b = 43. The output is written after the loop, so a bad digit leaves it
    // unchanged.
    v = (v << 4) | d;
  }
  *machine_id = v;
  return true;
}

}  // namespace

bool machine_id_from_result_path(std::string_view path, uint32_t* machine_id) {
  return machine_id_before(path, ".rsp", machine_id);
}

// The name holds two ids, and the last eight digits are the machine's: "0000000a0000002b.xip"
// gives 43, and the task id 10 in front is not looked at.
bool machine_id_from_package_path(std::string_view path, uint32_t* machine_id) {
  return machine_id_before(path, ".xip", machine_id);
}

// ---- 8190 / 8192 / 8193 to the console ----
std::vector<uint8_t> encode_result_file_notice(const ResultFileNotice& m) {
  ByteWriter w(8 + m.path.size() + 1);
  w.u32(m.task_id);
  w.u32(m.machine_id);
  w.cstring(m.path);
  return w.take();
}

bool decode_result_file_notice(std::span<const uint8_t> data, ResultFileNotice* out) {
  // Nine bytes are two words and one more byte. Unlike decode_result_ready, a lone NUL there is
  // accepted and gives an empty path.
  if (data.size() < 9) return false;
  ByteReader rd(data);
  ResultFileNotice m;
  m.task_id = rd.u32();
  m.machine_id = rd.u32();
  m.path = tail_text(rd.rest());
  *out = std::move(m);
  return true;
}

// ---- 9010 ----
std::vector<uint8_t> encode_sched_create(const SchedCreate& m) {
  ByteWriter w(SchedEventRecord::kHeadSize + m.task_file_path.size() + 1);
  encode_head(w, m.event);
  w.cstring(m.task_file_path);
  return w.take();
}

bool decode_sched_create(std::span<const uint8_t> data, SchedCreate* out) {
  // At least one byte must follow the head. If that byte is a NUL, the length passes here and the
  // empty path is refused further down.
  if (data.size() <= SchedEventRecord::kHeadSize) return false;
  ByteReader rd(data);
  SchedCreate m;
  if (!decode_head(rd, &m.event)) return false;
  m.task_file_path = tail_text(rd.rest());
  if (m.task_file_path.empty()) return false;
  *out = std::move(m);
  return true;
}

std::vector<uint8_t> encode_sched_create_reply(const SchedCreateReply& m) {
  return encode_u32s(std::vector<uint32_t>{m.task_id, m.result});
}

bool decode_sched_create_reply(std::span<const uint8_t> data, SchedCreateReply* out) {
  std::vector<uint32_t> w;
  if (!decode_u32s(data, 2, &w)) return false;
  *out = SchedCreateReply{w[0], w[1]};
  return true;
}

// ---- 9091 ----
std::vector<uint8_t> encode_sched_event_moved(const SchedEventMoved& m) {
  ByteWriter w(SchedEventMoved::kSize);
  w.u32(m.old_task_id);
  w.u32(m.new_task_id);
  encode_head(w, m.event);
  return w.take();
}

bool decode_sched_event_moved(std::span<const uint8_t> data, SchedEventMoved* out) {
  // The layout is fixed, so both shorter and longer payloads are refused; rd.done() then confirms
  // that the head used up the remaining bytes.
  if (data.size() != SchedEventMoved::kSize) return false;
  ByteReader rd(data);
  SchedEventMoved m;
  m.old_task_id = rd.u32();
  m.new_task_id = rd.u32();
  if (!decode_head(rd, &m.event) || !rd.done()) return false;
  *out = std::move(m);
  return true;
}

// ---- 9065 ----
std::vector<uint8_t> encode_run_task_again(const RunTaskAgain& m) {
  // The 16 bytes are four words. Both texts go out without a NUL, since the lengths written before
  // them mark where each one ends.
  ByteWriter w(16 + m.name.size() + m.text.size());
  w.u32(m.task_id);
  w.u32(m.machine_id);
  w.u32(static_cast<uint32_t>(m.name.size()));
  w.u32(static_cast<uint32_t>(m.text.size()));
  w.bytes(m.name.data(), m.name.size());
  w.bytes(m.text.data(), m.text.size());
  return w.take();
}

bool decode_run_task_again(std::span<const uint8_t> data, RunTaskAgain* out) {
  ByteReader rd(data);
  RunTaskAgain m;
  m.task_id = rd.u32();
  m.machine_id = rd.u32();
  uint32_t name_len = rd.u32();
  uint32_t text_len = rd.u32();
  // The lengths mean nothing unless all four words arrived, so this is checked before they are
  // compared with the remaining bytes.
  if (!rd.ok()) return false;
  // Compared one at a time so that a huge pair of lengths cannot wrap around.
  if (name_len > rd.remaining() || text_len > rd.remaining() - name_len) return false;
  // Allocated after the lengths are known to fit, so a payload cannot ask for more memory than the
  // bytes it brought. Bytes left after the two texts are ignored.
  std::string name(name_len, '\0'), text(text_len, '\0');
  rd.bytes(name.data(), name_len);
  rd.bytes(text.data(), text_len);
  if (!rd.ok()) return false;
  // Text fields never carry what follows an embedded NUL.
  m.name = name.substr(0, name.find('\0'));
  // Without a NUL, find returns npos and substr keeps the whole text.
  m.text = text.substr(0, text.find('\0'));
  *out = std::move(m);
  return true;
}

// ---- 8120 ----
bool decode_delete_client(std::span<const uint8_t> data, DeleteClientRequest* out) {
  // The length alone selects the form; there is no type field in the payload.
  if (data.size() == 4) {
    out->by_id = true;
    return decode_u32(data, &out->machine_id);
  }
  if (data.size() == MachineRecord::kSize) {
    out->by_id = false;
    if (!decode_machine(data, &out->record)) return false;
    // Copied so that callers can read machine_id whichever form arrived.
    out->machine_id = out->record.machine_id;
    return true;
  }
  return false;
}

// ---- 8917 ----
std::vector<uint8_t> encode_alert_filter(const std::vector<uint32_t>& machine_ids) {
  ByteWriter w(4 + machine_ids.size() * 4);
  w.u32(static_cast<uint32_t>(machine_ids.size()));
  for (uint32_t id : machine_ids) w.u32(id);
  return w.take();
}

std::vector<uint32_t> decode_alert_filter(std::span<const uint8_t> data) {
  std::vector<uint32_t> ids;
  // The empty list returned here means every machine, so a payload too short for the count acts as
  // no filter.
  if (data.size() < 4) return ids;
  ByteReader rd(data);
  uint64_t count = rd.u32();
  uint64_t fits = rd.remaining() / 4;
  // Using the number of whole ids that arrived bounds both reserve and the loop: a count of 5
  // followed by 8 bytes yields two ids.
  if (count != fits) count = fits;
  ids.reserve(static_cast<size_t>(count));
  for (uint64_t i = 0; i < count; ++i) ids.push_back(rd.u32());
  return ids;
}

std::vector<uint8_t> encode_alert_list_reply(const AlertListReply& m) {
  ByteWriter w(4 + m.path.size() + 1);
  w.u32(m.result);
  w.cstring(m.path);
  return w.take();
}

bool decode_alert_list_reply(std::span<const uint8_t> data, AlertListReply* out) {
  // The result word is enough; with nothing after it the path becomes empty.
  if (data.size() < 4) return false;
  ByteReader rd(data);
  out->result = rd.u32();
  out->path = tail_text(rd.rest());
  return true;
}

// ---- 16007 / 31002 ----
std::vector<uint8_t> encode_machine_path(const MachinePath& m) {
  ByteWriter w(4 + m.path.size() + 1);
  w.u32(m.machine_id);
  w.cstring(m.path);
  return w.take();
}

bool decode_machine_path(std::span<const uint8_t> data, size_t max_chars, MachinePath* out) {
  if (data.size() < 5) return false;
  ByteReader rd(data);
  MachinePath m;
  m.machine_id = rd.u32();
  m.path = tail_text(rd.rest());
  if (m.path.empty() || m.path.size() > max_chars) return false;
  *out = std::move(m);
  return true;
}

std::vector<uint8_t> encode_avs_package_notice(const MachinePath& m) {
  ByteWriter w(kAvsPackageNoticeSize);
  w.u32(m.machine_id);
  // 2048 - 4 = 2044 bytes remain for the path field, which is 2043 characters and the NUL.
  w.fixed_text(m.path, kAvsPackageNoticeSize - 4);
  return w.take();
}

std::vector<uint8_t> encode_avs_report_notice(const MachinePath& m) {
  ByteWriter w(kAvsReportPathOffset + m.path.size() + 1);
  w.u32(m.machine_id);
  // Fills the gap from the end of the id to offset 68, that is 64 bytes.
  w.zeros(kAvsReportPathOffset - 4);
  w.cstring(m.path);
  return w.take();
}

// ---- 8092 ----
std::vector<uint8_t> encode_clients_changed(uint32_t machine_id, std::string_view name) {
  // Cutting at the first NUL keeps the payload at name length + 5, because an embedded NUL would
  // otherwise be sent along with bytes the decoder drops.
  return encode_machine_path(MachinePath{machine_id, std::string(name.substr(0, name.find('\0')))});
}

bool decode_clients_changed(std::span<const uint8_t> data, MachinePath* out) {
  // A bare id is accepted with an empty name, which decode_machine_path would refuse.
  if (data.size() < 4) return false;
  ByteReader rd(data);
  out->machine_id = rd.u32();
  out->path = tail_text(rd.rest());
  return true;
}

// ---- 31001 reply ----
std::vector<uint8_t> encode_avs_report_reply(const AvsReportReply& m) {
  ByteWriter w(AvsReportReply::kSize);
  w.u32(m.machine_id);
  w.u32(m.status);
  w.fixed_text(m.path, AvsReportReply::kPathSize);
  return w.take();
}

bool decode_avs_report_reply(std::span<const uint8_t> data, AvsReportReply* out) {
  if (data.size() < 8) return false;
  // Copying into a zeroed block of full size lets the fixed-width path read work on short replies.
  // For 100 bytes, the path field gets the 92 that arrived and 169 zeros; bytes past 269 are
  // dropped.
  std::vector<uint8_t> block(AvsReportReply::kSize, 0);
  std::copy_n(data.begin(), std::min(data.size(), block.size()), block.begin());
  ByteReader rd(block);
  out->machine_id = rd.u32();
  out->status = rd.u32();
  out->path = rd.fixed_text(AvsReportReply::kPathSize);
  return rd.done();
}

// ---- 10075 ----
std::vector<uint8_t> encode_rename_folder(const RenameFolder& m) {
  ByteWriter w(RenameFolder::kSize);
  w.fixed_text(m.old_name, RenameFolder::kOldSize);
  w.fixed_text(m.new_name, RenameFolder::kNewSize);
  return w.take();
}

bool decode_rename_folder(std::span<const uint8_t> data, RenameFolder* out) {
  // Both names sit at fixed offsets, 0 and 65, so any length other than 65 + 66 = 131 is refused.
  if (data.size() != RenameFolder::kSize) return false;
  ByteReader rd(data);
  RenameFolder m;
  m.old_name = rd.fixed_text(RenameFolder::kOldSize);
  m.new_name = rd.fixed_text(RenameFolder::kNewSize);
  if (!rd.done()) return false;
  *out = std::move(m);
  return true;
}

// ---- 15002 ----
std::vector<uint8_t> encode_package_taken(const PackageTaken& m) {
  // The flag comes first here, ahead of the ids, and decode_package_taken reads it from w[0].
  return encode_u32s(std::vector<uint32_t>{m.flag, m.task_id, m.machine_id});
}

bool decode_package_taken(std::span<const uint8_t> data, PackageTaken* out) {
  std::vector<uint32_t> w;
  if (!decode_u32s(data, 3, &w)) return false;
  *out = PackageTaken{w[0], w[1], w[2]};
  return true;
}

// ---- 8912 ----
std::vector<uint8_t> encode_mark_active_tasks(const MarkActiveTasks& m) {
  ByteWriter w(MarkActiveTasks::kSize);
  w.u32(m.task_id);
  w.u32(m.ipv4);
  w.u8(m.mark);
  return w.take();
}

bool decode_mark_active_tasks(std::span<const uint8_t> data, MarkActiveTasks* out) {
  if (data.size() < MarkActiveTasks::kSize) return false;
  ByteReader rd(data);
  out->task_id = rd.u32();
  out->ipv4 = rd.u32();
  out->mark = rd.u8();
  return rd.ok();
}

// ---- 8100 / 8103 ----
bool decode_login(std::span<const uint8_t> data, std::vector<uint8_t>* password) {
  if (data.size() < kPasswordBlockSize) return false;
  // Copies the block as raw bytes, zeros included, and ignores anything after it.
  password->assign(data.begin(), data.begin() + kPasswordBlockSize);
  return true;
}

std::vector<uint8_t> encode_change_password(std::span<const uint8_t> current,
                                            std::span<const uint8_t> replacement) {
  ByteWriter w(ChangePassword::kSize);
  w.bytes(current.first(std::min(current.size(), kPasswordBlockSize)));
  // Pads the first block so the replacement starts at offset 32, where the decoder looks for it. A
  // 20-byte password gets 12 zeros; one of 40 bytes was cut to 32 above and gets none.
  w.zeros(kPasswordBlockSize - std::min(current.size(), kPasswordBlockSize));
  w.bytes(replacement.first(std::min(replacement.size(), kPasswordBlockSize)));
  w.zeros(kPasswordBlockSize - std::min(replacement.size(), kPasswordBlockSize));
  return w.take();
}

bool decode_change_password(std::span<const uint8_t> data, ChangePassword* out) {
  if (data.size() < ChangePassword::kSize) return false;
  out->current.assign(data.begin(), data.begin() + kPasswordBlockSize);
  out->replacement.assign(data.begin() + kPasswordBlockSize, data.begin() + ChangePassword::kSize);
  return true;
}

// ---- 30003 ----
std::vector<uint8_t> encode_update_settings_path(const UpdateSettingsPath& m) {
  // The 5 extra bytes are the path's NUL and the flag word.
  ByteWriter w(m.path.size() + 5);
  w.cstring(m.path);
  w.u32(m.apply_to_clients);
  return w.take();
}

bool decode_update_settings_path(std::span<const uint8_t> data, UpdateSettingsPath* out) {
  if (data.empty()) return false;
  const char* s = reinterpret_cast<const char*>(data.data());
  const void* nul = std::memchr(s, 0, data.size());
  // The flag follows the path, so the NUL is required here to tell where the path ends; tail_text
  // would accept a path without one.
  if (nul == nullptr) return false;
  size_t n = static_cast<size_t>(static_cast<const char*>(nul) - s);
  if (n == 0 || n > kMaxPathChars) return false;
  UpdateSettingsPath m;
  m.path.assign(s, n);
  // n + 1 stays within the data because the NUL was found at index n. For a 4-character path the
  // flag starts at offset 5.
  std::span<const uint8_t> rest = data.subspan(n + 1);
  // One to three leftover bytes are ignored, and the flag keeps its default of 0.
  if (rest.size() >= 4) {
    ByteReader rd(rest);
    m.apply_to_clients = rd.u32();
  }
  *out = std::move(m);
  return true;
}

}  // namespace vr::proto
