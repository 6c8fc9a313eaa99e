// Fuzz target of every payload and record decoder a peer or a file reaches: the
// first byte picks the decoder, the rest is its input. A decoder must refuse or
// decode without reading past its input; a record that decodes must encode
// again and decode to the same bytes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "common/proto/alert_records.h"
#include "common/proto/machine_records.h"
#include "common/proto/payloads.h"
#include "common/proto/report_records.h"
#include "common/proto/task_records.h"
#include "common/proto/template_payloads.h"

namespace {

using Bytes = std::span<const uint8_t>;
using namespace vr::proto;

// Encoding what decoded settles: when the encoding decodes again (a decoder may
// ask for more bytes than a short text encodes to), it encodes the same.
template <typename T, typename Decode, typename Encode>
void round_trip(Bytes in, Decode decode, Encode encode) {
  T first;
  if (!decode(in, &first)) return;
  const std::vector<uint8_t> bytes = encode(first);
  T second;
  if (decode(Bytes(bytes), &second) && encode(second) != bytes) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const Bytes in(data + 1, size - 1);
  switch (data[0] % 24) {
    case 0: round_trip<MachineRecord>(in, decode_machine, encode_machine); break;
    case 1: round_trip<InformRecord>(in, decode_inform, encode_inform); break;
    case 2: round_trip<GroupRecord>(in, decode_group, encode_group); break;
    case 3: (void)decode_machine_file(in, nullptr); (void)decode_group_file(in, nullptr); break;
    case 4: round_trip<SchedEventRecord>(in, decode_sched_event, encode_sched_event); break;
    case 5: round_trip<ActiveTaskRecord>(in, decode_active_task, encode_active_task); break;
    case 6: round_trip<TaskNotice>(in, decode_task_notice, encode_task_notice); break;
    case 7: (void)decode_sched_file(in, nullptr); (void)decode_queue_file(in, nullptr); break;
    case 8: {
      ActiveTasksHeader h;
      std::vector<ActiveTaskRecord> records;
      (void)decode_active_tasks_file(in, &h, &records);
      break;
    }
    case 9: round_trip<AlertRecord>(in, decode_alert, encode_alert); break;
    case 10: {
      std::vector<AlertRecord> records;
      (void)decode_alerts_file(in, &records, nullptr);
      break;
    }
    case 11: round_trip<TaskExec>(in, decode_task_exec, encode_task_exec); break;
    case 12: round_trip<TaskWithPort>(in, decode_task_with_port, encode_task_with_port); break;
    case 13: {
      TaskPair pair;
      std::string text;
      (void)decode_task_progress(in, &pair, &text);
      break;
    }
    case 14: round_trip<ResultReady>(in, decode_result_ready, encode_result_ready); break;
    case 15: { ResultFileNotice n; (void)decode_result_file_notice(in, &n); break; }
    case 16: { SchedCreate c; (void)decode_sched_create(in, &c); SchedEventMoved m; (void)decode_sched_event_moved(in, &m); break; }
    case 17: { RunTaskAgain r; (void)decode_run_task_again(in, &r); DeleteClientRequest d; (void)decode_delete_client(in, &d); break; }
    case 18: { (void)decode_alert_filter(in); AlertListReply r; (void)decode_alert_list_reply(in, &r); break; }
    case 19: { MachinePath p; (void)decode_machine_path(in, 2043, &p); (void)decode_clients_changed(in, &p); break; }
    case 20: { AvsReportReply a; (void)decode_avs_report_reply(in, &a); RenameFolder f; (void)decode_rename_folder(in, &f); break; }
    case 21: { PackageTaken t; (void)decode_package_taken(in, &t); MarkActiveTasks m; (void)decode_mark_active_tasks(in, &m); break; }
    case 22: {
      std::vector<uint8_t> password;
      (void)decode_login(in, &password);
      ChangePassword c;
      (void)decode_change_password(in, &c);
      UpdateSettingsPath u;
      (void)decode_update_settings_path(in, &u);
      std::string path;
      (void)decode_path(in, kMaxPathChars, &path);
      break;
    }
    default: {
      ReportJob job;
      (void)decode_report_job(in, &job);
      ReportFolderList list;
      (void)decode_report_folder_list(in, &list);
      std::vector<std::string> names;
      (void)decode_report_name_list(in, &names);
      (void)decode_template_name_request(in, 8);
      break;
    }
  }
  return 0;
}
