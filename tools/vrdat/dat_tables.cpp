// Rendering of every fixed-record server file as a tab-separated table.
#include "tools/vrdat/dat_tables.h"

#include "tools/vrdat/report_tables.h"

#include <cstdarg>
#include <cstdio>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/proto/records.h"

namespace vr::vrdat {

// Turns the bytes of a server data file into text, with one row per decoded record. A caller picks
// the kind by word or by file name and passes it with the bytes to dump, which hands a fresh
// result to the matching renderer. The renderers decode first, then append rows, and report
// leftover bytes or missing records through the same result. Stored texts pass through the
// escaping function here, so a tab or line end inside a name can't split a row or shift its
// columns.
std::string esc(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\\': out += "\\\\"; break;
      default: out += c;
    }
  }
  return out;
}

namespace {

using namespace vr::proto;

std::string fmt(const char* f, ...) __attribute__((format(printf, 1, 2)));
// Output is cut at 511 characters by the buffer. Keep stored texts out of it and join them with +
// as the renderers do, so long names and paths stay whole.
std::string fmt(const char* f, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, f);
  std::vsnprintf(buf, sizeof buf, f, ap);
  va_end(ap);
  return buf;
}

// Fixed width with leading zeros: id 0xA prints as 0000000A.
std::string hex8(uint32_t v) { return fmt("%08X", v); }

std::string state_name(uint32_t s) {
  // Exact values are compared before the bit test below, so a named state keeps its own name even
  // if it contains all the bits of the trying state.
  switch (s) {
    case kTaskStateStarting: return "starting";
    case kTaskStateTryingToStart: return "trying";
    case kTaskStateRunning: return "running";
    case kTaskStateRunNow: return "run-now";
    case kTaskStateFinished: return "finished";
    case kTaskStateFinishedWithErrors: return "finished-errors";
    case kTaskStateFailed: return "failed";
    case kTaskStateWaitingForClient: return "waiting";
    case kSchedEventActive: return "scheduled";
    default: break;
  }
  // A new record carries the event's flags with 0xC04 added.
  if ((s & kTaskStateTryingToStart) == kTaskStateTryingToStart) return "trying";
  return "other";
}

std::string level_name(uint32_t stored) {
  switch (stored) {
    case kStoredAlertCritical: return "critical";
    case kStoredAlertWarning: return "warning";
    case kStoredAlertInformation: return "information";
    // An unlisted level still gives a row, so one odd record doesn't stop the table.
    default: return "unknown";
  }
}

void machines(std::span<const uint8_t> data, DumpResult* r) {
  r->text = "#\tid\tname\taddress\tgroup\tstate\tcountdown\tdeleted\tremoved\tversion\ttype\tparent\tos\n";
  size_t i = 0;
  // The decoder fills in the trailing count before the first row is made; a partial record at the
  // end gets no row.
  for (const auto& m : decode_machine_file(data, &r->trailing)) {
    // The state column is derived from the countdown: 1 or more prints online, 0 or a negative
    // value offline. The raw countdown follows it, so both can be compared.
    r->text += fmt("%zu\t%s\t", i++, hex8(m.machine_id).c_str()) + esc(m.name) + "\t" +
               format_ipv4(m.ipv4) + fmt("\t%u\t%s\t%d\t%u\t%u\t", m.group_id,
                                         m.countdown > 0 ? "online" : "offline", m.countdown,
                                         m.deleted, m.completely_deleted) +
               hex8(m.agent_version) + fmt("\t%d\t", m.machine_type) + format_ipv4(m.parent_server) +
               "\t" + esc(m.os_name) + "\n";
  }
}

void groups(std::span<const uint8_t> data, DumpResult* r) {
  r->text = "#\tid\tname\tdescription\n";
  size_t i = 0;
  for (const auto& g : decode_group_file(data, &r->trailing))
    r->text += fmt("%zu\t%u\t", i++, g.group_id) + esc(g.name) + "\t" + esc(g.description) + "\n";
}

// Gives the columns from date to description without row number or line end, which the caller
// adds. Numbers are printed as stored, with no calendar check: year 2024, month 3, day 7 becomes
// 2024-03-07.
std::string event_columns(const SchedEventRecord& e) {
  return fmt("%04u-%02u-%02u\t%02u:%02u:%02u\t%u\t0x%X\t%d\t", e.year, e.month, e.day, e.hour,
             e.minute, e.second, e.kind, e.flags, e.run_counter) +
         esc(e.name) + "\t" + esc(e.description);
}

void scheduler(std::span<const uint8_t> data, DumpResult* r) {
  r->text = "#\ttask\tdate\ttime\tkind\tflags\tcounter\tname\tdescription\n";
  size_t i = 0;
  for (const auto& e : decode_sched_file(data, &r->trailing))
    r->text += fmt("%zu\t%s\t", i++, hex8(e.task_id).c_str()) + event_columns(e) + "\n";
}

void active_tasks(std::span<const uint8_t> data, DumpResult* r) {
  ActiveTasksHeader h;
  std::vector<ActiveTaskRecord> recs;
  // On failure the text stays empty and the caller must look at header_ok; the leftover count
  // keeps its default of 0.
  if (!decode_active_tasks_file(data, &h, &recs, &r->missing)) {
    r->header_ok = false;
    return;
  }
  // Bytes taken by the header and the records that were decoded. The subtraction below is
  // unsigned, so it relies on the decoder returning no more records than the data holds.
  size_t used = ActiveTasksHeader::kSize + recs.size() * ActiveTaskRecord::kSize;
  r->trailing = data.size() - used;
  // These totals come from the file's header, not from counting the rows, so they can differ from
  // what the table shows.
  r->text = fmt("# count %u running %u finished %u failed %u\n", h.count, h.running, h.finished, h.failed);
  r->text += "#\ttask\tmachine\taddress\tstate\tstate_name\tmark\tstart\tend\tcountdown\ttemplate\tname\n";
  size_t i = 0;
  for (const auto& t : recs) {
    r->text += fmt("%zu\t%s\t%s\t", i++, hex8(t.task_id).c_str(), hex8(t.machine_id).c_str()) +
               format_ipv4(t.ipv4) + fmt("\t0x%X\t%s\t%d\t%u\t%u\t%d\t", t.state(), state_name(t.state()).c_str(),
                                         t.mark, t.start_time, t.end_time, t.countdown) +
               esc(t.template_name) + "\t" + esc(t.event.name) + "\n";
  }
}

void queue(std::span<const uint8_t> data, DumpResult* r) {
  r->text = "#\ttask\tmachine\taddress\tsent\tcount\thold\tpath\n";
  size_t i = 0;
  // This file has no count to check, so unlike active tasks and alerts it can't report missing
  // records.
  for (const auto& n : decode_queue_file(data, &r->trailing)) {
    r->text += fmt("%zu\t%s\t%s\t", i++, hex8(n.task_id).c_str(), hex8(n.machine_id).c_str()) +
               format_ipv4(n.ipv4) + fmt("\t%u\t%u\t%u\t", n.last_send_time, n.send_count, n.hold) +
               esc(n.package_path) + "\n";
  }
}

void alerts(std::span<const uint8_t> data, DumpResult* r) {
  std::vector<AlertRecord> recs;
  if (!decode_alerts_file(data, &recs, &r->missing)) {
    r->header_ok = false;
    return;
  }
  // The records begin after 4 bytes; what remains after the last decoded one is reported as
  // trailing.
  size_t used = 4 + recs.size() * AlertRecord::kSize;
  r->trailing = data.size() - used;
  // The count is put together again from both parts: 3 records read and 2 missing print as count
  // 5, above 3 rows.
  r->text = fmt("# count %zu\n", recs.size() + r->missing);
  r->text += "#\tlevel\tread\tmachine\tdate\ttime\tproduct\tmachine_name\tip\tsubject\tpath\n";
  size_t i = 0;
  for (const auto& a : recs) {
    r->text += fmt("%zu\t%s\t%d\t%s\t", i++, level_name(a.level).c_str(), a.read_by_user,
                   hex8(a.machine_id).c_str()) +
               esc(a.date) + "\t" + esc(a.time) + "\t" + esc(a.product_name) + "\t" + esc(a.machine_name) +
               "\t" + esc(a.machine_ip) + "\t" + esc(a.subject) + "\t" + esc(a.path) + "\n";
  }
}

}  // namespace

// The word must match exactly, including case; "Machines" gives nullopt.
std::optional<Kind> parse_kind(std::string_view t) {
  if (t == "machines") return Kind::kMachines;
  if (t == "groups") return Kind::kGroups;
  if (t == "scheduler") return Kind::kScheduler;
  if (t == "activetasks") return Kind::kActiveTasks;
  if (t == "queue") return Kind::kQueue;
  if (t == "alerts") return Kind::kAlerts;
  if (t == "reportfolders") return Kind::kReportFolders;
  if (t == "reportjob") return Kind::kReportJob;
  if (t == "reportlist") return Kind::kReportList;
  return std::nullopt;
}

std::optional<Kind> kind_from_file_name(std::string_view path) {
  std::string_view name = base_name(path);
  struct Prefix {
    std::string_view prefix;
    Kind kind;
  };
  static constexpr Prefix kPrefixes[] = {
      {"machines.dat", Kind::kMachines},     {"groups.dat", Kind::kGroups},
      {"scheduler.dat", Kind::kScheduler},   {"activetasks.dat", Kind::kActiveTasks},
      {"activetasks.sav", Kind::kActiveTasks}, {"queue.dat", Kind::kQueue},
      {"alerts.dat", Kind::kAlerts},         {"report.maker", Kind::kReportJob},
      {"repdel", Kind::kReportList},         {"repmov", Kind::kReportList},
  };
  // The ending is tested before the prefixes, so "repdel.rfl" is a folder list and not a report
  // list. A name that is just ".rfl" is too short for this test and matches no prefix either.
  if (name.size() > 4 && name.substr(name.size() - 4) == ".rfl") return Kind::kReportFolders;
  // The first matching prefix wins. A name shorter than the prefix is harmless, since substr stops
  // at its end and the comparison fails.
  for (const auto& p : kPrefixes)
    if (name.substr(0, p.prefix.size()) == p.prefix) return p.kind;
  return std::nullopt;
}

DumpResult dump(Kind kind, std::span<const uint8_t> data) {
  // The defaults mean a complete file: nothing trailing, nothing missing, header present.
  // Renderers change them when the data says otherwise, so each call needs a new result.
  DumpResult r;
  // A new kind needs a case here as well as its word and file name above; without one the result
  // would be empty text with header_ok still true.
  switch (kind) {
    case Kind::kMachines: machines(data, &r); break;
    case Kind::kGroups: groups(data, &r); break;
    case Kind::kScheduler: scheduler(data, &r); break;
    case Kind::kActiveTasks: active_tasks(data, &r); break;
    case Kind::kQueue: queue(data, &r); break;
    case Kind::kAlerts: alerts(data, &r); break;
    case Kind::kReportFolders: dump_report_folders(data, &r); break;
    case Kind::kReportJob: dump_report_job(data, &r); break;
    case Kind::kReportList: dump_report_list(data, &r); break;
  }
  return r;
}

}  // namespace vr::vrdat
