// The task records: the scheduled event, the running-task record and its file
// header, the queued task notice, the task pair and the task status.
//
// SchedEventRecord (312 bytes; scheduler.dat is a bare sequence of them):
//   0 u32 day, 4 month, 8 year, 12 second, 16 minute, 20 hour (next run)
//  24 u32 schedule kind (| 0x20: wait for offline clients)   28 i32 run counter
//  32 u32 flags (0xC01 active, 0xC10 run now; the state of a running task)
//  36 char[16] name   52 char[256] description   308 u32 task id
// Its first 308 bytes (the "event head") travel alone in 9010 and 9091 and open
// every ActiveTaskRecord.
//
// ActiveTaskRecord (468 bytes): event head (308), 308 u32 task id, 312 u32 IPv4,
// 316 u32 machine id, 320 char[64] dotted address, 384 u32 qCommID, 388 i32 mark,
// 392 u32 start time, 396 u32 end time, 400 i32 countdown, 404 char[64] template.
// activetasks.dat / .sav: u32 count, u32 running, u32 finished, u32 failed, then
// count records.
//
// TaskNotice (288 bytes; queue.dat is a bare sequence of them): 0 char[260]
// package path, 260 u32 machine id, 264 u32 IPv4, 268 u32 reserved, 272 u32 task
// id, 276 u32 last send time, 280 u32 send count, 284 u32 hold flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/base/bytes.h"

namespace vr::proto {

inline constexpr uint32_t kSchedKindWaitForClient = 0x20;

struct SchedEventRecord {
  static constexpr size_t kHeadSize = 308;
  static constexpr size_t kSize = 312;
  static constexpr size_t kNameSize = 16;
  static constexpr size_t kDescriptionSize = 256;

  uint32_t day = 0, month = 0, year = 0;
  uint32_t second = 0, minute = 0, hour = 0;
  uint32_t kind = 0;
  int32_t run_counter = 0;
  uint32_t flags = 0;
  std::string name;
  std::string description;
  uint32_t task_id = 0;

  bool operator==(const SchedEventRecord&) const = default;
};

struct ActiveTaskRecord {
  static constexpr size_t kSize = 468;
  static constexpr size_t kAddressTextSize = 64;
  static constexpr size_t kTemplateSize = 64;
  // The mark of a record the console skips.
  static constexpr int32_t kDeletedMark = -1;

  SchedEventRecord event;  // head only: its task_id is not part of this record
  uint32_t task_id = 0;
  uint32_t ipv4 = 0;
  uint32_t machine_id = 0;
  std::string address_text;
  uint32_t qcomm_id = 0;
  int32_t mark = 0;
  uint32_t start_time = 0;
  uint32_t end_time = 0;
  int32_t countdown = 0;
  std::string template_name;

  // The state word is the event's flags word.
  uint32_t state() const { return event.flags; }
  bool operator==(const ActiveTaskRecord&) const = default;
};

struct ActiveTasksHeader {
  static constexpr size_t kSize = 16;
  uint32_t count = 0;
  uint32_t running = 0;
  uint32_t finished = 0;
  uint32_t failed = 0;
  bool operator==(const ActiveTasksHeader&) const = default;
};

struct TaskNotice {
  static constexpr size_t kSize = 288;
  static constexpr size_t kPathSize = 260;

  std::string package_path;
  uint32_t machine_id = 0;
  uint32_t ipv4 = 0;
  uint32_t task_id = 0;
  uint32_t last_send_time = 0;
  uint32_t send_count = 0;
  uint32_t hold = 0;

  bool operator==(const TaskNotice&) const = default;
};

struct TaskPair {
  static constexpr size_t kSize = 8;
  uint32_t task_id = 0;
  uint32_t machine_id = 0;
  bool operator==(const TaskPair&) const = default;
};

// 12 bytes, or 16 with the fourth word.
struct TaskStatus {
  static constexpr size_t kShortSize = 12;
  static constexpr size_t kLongSize = 16;
  uint32_t task_id = 0;
  uint32_t machine_id = 0;
  uint32_t state = 0;
  bool has_extra = false;
  uint32_t extra = 0;
  bool operator==(const TaskStatus&) const = default;
};

void encode(ByteWriter& w, const SchedEventRecord& r);
void encode_head(ByteWriter& w, const SchedEventRecord& r);  // first 308 bytes
void encode(ByteWriter& w, const ActiveTaskRecord& r);
void encode(ByteWriter& w, const ActiveTasksHeader& r);
void encode(ByteWriter& w, const TaskNotice& r);
void encode(ByteWriter& w, const TaskPair& r);
void encode(ByteWriter& w, const TaskStatus& r);
[[nodiscard]] bool decode(ByteReader& rd, SchedEventRecord* out);
[[nodiscard]] bool decode_head(ByteReader& rd, SchedEventRecord* out);  // task_id left 0
[[nodiscard]] bool decode(ByteReader& rd, ActiveTaskRecord* out);
[[nodiscard]] bool decode(ByteReader& rd, ActiveTasksHeader* out);
[[nodiscard]] bool decode(ByteReader& rd, TaskNotice* out);
[[nodiscard]] bool decode(ByteReader& rd, TaskPair* out);

std::vector<uint8_t> encode_sched_event(const SchedEventRecord& r);
std::vector<uint8_t> encode_active_task(const ActiveTaskRecord& r);
std::vector<uint8_t> encode_task_notice(const TaskNotice& r);
std::vector<uint8_t> encode_task_pair(const TaskPair& r);
std::vector<uint8_t> encode_task_status(const TaskStatus& r);
// Exactly one record (false for any other length).
[[nodiscard]] bool decode_sched_event(std::span<const uint8_t> data, SchedEventRecord* out);
[[nodiscard]] bool decode_active_task(std::span<const uint8_t> data, ActiveTaskRecord* out);
[[nodiscard]] bool decode_task_notice(std::span<const uint8_t> data, TaskNotice* out);
// A task pair: at least 8 bytes (a third word some senders append is ignored).
[[nodiscard]] bool decode_task_pair(std::span<const uint8_t> data, TaskPair* out);
// A task status: 12 or 16 bytes.
[[nodiscard]] bool decode_task_status(std::span<const uint8_t> data, TaskStatus* out);

// Whole files: every complete record; `trailing` gets the bytes of a short end.
std::vector<SchedEventRecord> decode_sched_file(std::span<const uint8_t> data, size_t* trailing);
std::vector<TaskNotice> decode_queue_file(std::span<const uint8_t> data, size_t* trailing);
// activetasks.dat / .sav: false when the header is missing. At most `max_records`
// of the records that are wholly present are returned (never more than the
// header's count); `short_by` gets the number of counted records that are missing.
[[nodiscard]] bool decode_active_tasks_file(std::span<const uint8_t> data, ActiveTasksHeader* header,
                                            std::vector<ActiveTaskRecord>* records,
                                            size_t* short_by = nullptr,
                                            size_t max_records = 1u << 20);
// The count written is records.size(); the three counters come from `header`.
std::vector<uint8_t> encode_active_tasks_file(const ActiveTasksHeader& header,
                                              const std::vector<ActiveTaskRecord>& records);

}  // namespace vr::proto
