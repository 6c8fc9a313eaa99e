// The console's receive loop and the case of every message id it handles.
#include "console/shell/core/comm_dispatcher.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "common/base/ipv4.h"
#include "common/base/peer_text.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "console/res/text_ids.h"
#include "console/shell/core/client_status.h"
#include "console/shell/core/connect_sequence.h"
#include "console/shell/core/console_strings.h"
#include "console/shell/core/result_files.h"
#include "console/shell/core/server_requests.h"
#include "console/shell/core/task_notices.h"

namespace vr::console {

namespace {

using Data = std::span<const uint8_t>;

// Receives the console's messages on one thread and sorts them by id, after a check of who sent
// them. Answers to requests are stored in the slot of their request kind, where the requester
// picks them up; window changes go to the ConsoleUi; longer work goes to a queue or a worker of
// its own, so that the loop can return to receiving. Such work must own its data, because the loop
// reuses one receive buffer. Start needs an endpoint in the context, and the destructor ends the
// loop before the queues.
constexpr uint32_t kLocalhost = 0x7F000001;
// Notices that may wait for their worker; beyond, a notice is dropped (the
// page's next refresh shows what it would have changed).
constexpr size_t kMaxQueuedTaskNotices = 20000;
constexpr size_t kMaxQueuedResultFetches = 20000;

// The text a message carries: up to its first NUL or its end.
std::string text_of(Data d) {
  const auto* p = reinterpret_cast<const char*>(d.data());
  return std::string(p, strnlen(p, d.size()));
}

// The text from `offset` on (empty when the message is shorter).
std::string text_from(Data d, size_t offset) {
  return d.size() > offset ? text_of(d.subspan(offset)) : std::string();
}

// The first word; nothing when fewer than 4 bytes arrived.
bool first_word(Data d, uint32_t* w) { return proto::decode_u32(d, w); }

// The resource text is itself the format, so it must hold one int conversion and no other. Text
// beyond 511 characters is cut.
std::string format_int(uint32_t text_id, int32_t value) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, LoadResText(text_id), value);
  return buffer;
}

}  // namespace

CommDispatcher::CommDispatcher(ConsoleContext& ctx, ConsoleUi& ui)
    : ctx_(ctx),
      ui_(ui),
      notices_(ctx, ui),
      task_notices_(kMaxQueuedTaskNotices),
      result_fetches_(kMaxQueuedResultFetches),
      refused_log_(clock_, LogThrottle::kDefaultIntervalMs, LogThrottle::kDefaultMaxKeys,
                   [this](uint64_t key, uint32_t count) {
                     // The throttle's key is the sender's address, except for the overflow key,
                     // which stands for no single address and so must not be formatted as one.
                     const std::string from = key == LogThrottle::kOverflowKey
                                                  ? std::string("other senders")
                                                  : format_ipv4(static_cast<uint32_t>(key));
                     ctx_.log().log_stamped("CONSOLE: %u more released messages from %s held back since the last line",
                                            count, from.c_str());
                   }),
      dropped_log_(clock_, LogThrottle::kDefaultIntervalMs, LogThrottle::kDefaultMaxKeys,
                   [this](uint64_t key, uint32_t count) {
                     // Key 0 counts the client notices and key 1 those of the task and result
                     // queues; queue_client_notice and post use the same numbers.
                     ctx_.log().log_stamped("CONSOLE: %u more dropped %s notices held back since the last line", count,
                                            key == 0 ? "client" : "task and result");
                   }) {}

// The loop looks at the stop flag only between messages, and may be blocked in QcommReceive. It
// gets 100 ms to end by itself, then QcommStop makes the receive return. The join comes before
// stop_notices, so the loop no longer posts to a queue that is being stopped.
CommDispatcher::~CommDispatcher() {
  ctx_.stop.store(true);
  if (thread_.joinable()) {
    if (!wait_for_end(100)) (void)QcommStop(ctx_.endpoint.load());
    thread_.join();
  }
  stop_notices();
}

bool CommDispatcher::start() {
  if (ctx_.endpoint.load() == nullptr || thread_.joinable()) return false;
  // The queues run before the receive thread exists, because its first message may already need
  // one.
  if (!notices_.start() || !task_notices_.start() || !result_fetches_.start()) return false;
  {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    // Set before the thread is made: if run set it, a wait_for_end called right after start could
    // take a loop not yet begun for one that has ended. A failed thread creation takes it back.
    loop_running_ = true;
  }
  try {
    thread_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(loop_mutex_);
    loop_running_ = false;
    return false;
  }
  return true;
}

void CommDispatcher::stop_notices() {
  notices_.stop();
  task_notices_.stop();
  result_fetches_.stop();
}

bool CommDispatcher::notices_idle() const {
  // The queues are asked one after the other, so true means that each was idle when asked, not
  // that all were idle at one instant.
  return notices_.idle() && task_notices_.idle() && result_fetches_.idle();
}

void CommDispatcher::post(SerialWorker& worker, const char* name, std::function<void(std::stop_token)> work) {
  // While the console closes, work is discarded without a log line. Otherwise only a refusal by
  // the worker goes on to the throttled line, which also carries the number of drops since the
  // last one.
  if (ctx_.closing.load() || worker.post(std::move(work))) return;
  uint32_t held_back = 0;
  if (!dropped_log_.allow(1, &held_back)) return;
  ctx_.log().log_stamped("CONSOLE: a %s notice was dropped: too many notices wait (%u more dropped since the last line)",
                         name, held_back);
}

bool CommDispatcher::accepts_sender(const qcomm::ReceivedMessage& msg) const {
  if (msg.sender == kLocalhost && msg.port == proto::kAgentPort) return true;  // the local agent
  const uint32_t server = ctx_.server_ipv4.load();
  // Address 0 means that no server is set, so it must not match a sender of 0. The server's port
  // is not compared.
  if (server == 0 || msg.sender != server) return false;
  const int32_t state = ctx_.connection.load();
  return state == kConnected || state == kConnecting;
}

void CommDispatcher::queue_client_notice(bool queued, uint32_t machine_id) {
  uint32_t held_back = 0;
  // The push has already happened in the caller's argument; this only reports a failed one. The
  // throttle is not asked for a notice that was queued, so successes do not count as held back.
  if (queued || !dropped_log_.allow(0, &held_back)) return;
  ctx_.log().log_stamped(
      "CONSOLE: a notice about client %08X was dropped: too many client notices wait (%u more dropped since the "
      "last line)",
      machine_id, held_back);
}

bool CommDispatcher::wait_for_end(uint32_t ms) {
  // No joinable thread, so never started or already joined, counts as ended. True does not replace
  // the join, as the thread may still be returning from run.
  if (!thread_.joinable()) return true;
  std::unique_lock<std::mutex> lock(loop_mutex_);
  // The predicate is tested before waiting, so an end that was notified earlier is not missed.
  return loop_ended_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !loop_running_; });
}

// For work that may wait long, such as a transfer or a question to the user: it gets its own
// worker and keeps no order with the queued notices.
void CommDispatcher::spawn(const char* name, std::function<void(std::stop_token)> work) {
  if (ctx_.closing.load()) return;
  if (!ctx_.workers().start(name, std::move(work))) {
    ctx_.log().log_stamped("CONSOLE: %s could not be started, the notice was dropped", name);
  }
}

void CommDispatcher::run() {
  QcommEndpoint* ep = ctx_.endpoint.load();
  uint32_t max_data = 0;
  (void)QcommGetLimits(ep, nullptr, nullptr, nullptr, &max_data);
  // Falls back to 65536 bytes when the endpoint reports no limit, as an empty buffer could hold no
  // message.
  if (max_data == 0) max_data = 64 * 1024;
  std::vector<uint8_t> buffer;
  try {
    buffer.resize(max_data);
  } catch (const std::bad_alloc&) {
    // Even without a buffer the end must be announced, or wait_for_end would wait out its whole
    // time.
    end_loop();
    return;
  }
  while (!ctx_.stop.load()) {
    uint32_t sender = 0, port = 0, id = 0, length = 0;
    const int32_t message =
        QcommReceive(ep, &sender, &port, &id, &length, buffer.data(), static_cast<uint32_t>(buffer.size()));
    if (message == QCOMM_STOPPED) break;
    // Other receive errors bring no message to handle or release; the loop goes back to test the
    // stop flag.
    if (message < 0) continue;
    // The message's data is a view into the shared buffer, valid until the next receive. Whatever
    // outlives handle must be copied.
    qcomm::ReceivedMessage msg{sender, port, id, Data(buffer.data(), length)};
    qcomm::AnswerOnce reply(ep, message);
    // The hook runs before the sender check, so it also sees messages that handle refuses.
    if (on_message) on_message(msg);
    handle(msg, reply);
    (void)QcommRelease(ep, message);
  }
  // The counts of bursts that stopped, which no later line carries.
  refused_log_.flush_held_back(true);
  dropped_log_.flush_held_back(true);
  end_loop();
}

void CommDispatcher::end_loop() {
  {
    // The flag changes under the mutex, so a waiter cannot test it and fall asleep between the
    // change and the notification.
    std::lock_guard<std::mutex> lock(loop_mutex_);
    loop_running_ = false;
  }
  loop_ended_.notify_all();
}

void CommDispatcher::handle(const qcomm::ReceivedMessage& msg, qcomm::AnswerOnce& reply) {
  using namespace proto;
  // This check stands before any decoding or storing, so a refused message can neither fill a
  // request's slot nor reach the window.
  if (!accepts_sender(msg)) {
    // Released unanswered: only the server this console logs in to (or is
    // logging in to) and the local agent speak to it.
    uint32_t held_back = 0;
    if (refused_log_.allow(msg.sender, &held_back)) {
      ctx_.log().log_stamped(
          "CONSOLE: message %u from %s:%u released: not from the server this console is connected to (%u more "
          "from that address held back)",
          msg.id, format_ipv4(msg.sender).c_str(), msg.port, held_back);
    }
    return;
  }
  const Data d = msg.data;
  auto store = [&](RequestKind kind) { (void)ctx_.answer(kind).store_and_release(d); };
  auto release = [&](RequestKind kind) { (void)ctx_.answer(kind).release(); };
  // An order's {u32 result}, kept behind a mark byte so that the requester
  // tells a result of 0 from an answer too short to hold one.
  auto store_result = [&](RequestKind kind) {
    // A short answer still releases the request, but without a mark byte. A full one is kept as
    // five bytes: the mark, then the four result bytes in the order they arrived.
    if (d.size() < 4) {
      release(kind);
      return;
    }
    const uint8_t kept[5] = {kAnswerResultMark, d[0], d[1], d[2], d[3]};
    (void)ctx_.answer(kind).store_and_release(kept, sizeof kept + 1);
  };
  uint32_t word = 0;

  switch (msg.id) {
    case kMsgGetClients: store(RequestKind::kClients); break;
    case kMsgClientProductsReady: store(RequestKind::kClientProducts); break;
    case kMsgGetGroups: store(RequestKind::kGroups); break;
    case kMsgGetActiveTasks: store(RequestKind::kActiveTasks); break;
    case kMsgGetTaskTemplates: store(RequestKind::kTemplateCatalogue); break;
    case kMsgGetAlertMailSettings: store(RequestKind::kAlertsEmail); break;
    case kMsgGetNetList: store(RequestKind::kNetList); break;
    case kMsgUpdateIniReady: store(RequestKind::kUpdateSettings); break;
    case kMsgGetTaskTemplate:
      // The sender's answer does not depend on whether the results can be stored; the same holds
      // for the task results below.
      reply.answer(1);
      store(RequestKind::kTaskTemplate);
      break;
    case kMsgGetTaskResults:
      reply.answer(1);
      store(RequestKind::kTaskResults);
      break;
    case kMsgSchedEnum:
      ctx_.log().log_stamped("GUI: got shed enum msg.");
      store(RequestKind::kSchedTasks);
      break;
    case kMsgGetAlerts:
      // The first word is a flag for a list that was cut short, not part of the list. Only the
      // bytes after it are stored: 104 bytes leave 100, and 4 or fewer leave an empty answer.
      if (first_word(d, &word) && word != 0) {
        ui_.show_box(LoadResCString(kTextTooManyAlertsServerSome), LoadResCString2(kTextConsoleTitle),
                     BoxIcon::kExclamation);
      }
      (void)ctx_.answer(RequestKind::kAlerts).store_and_release(d.size() > 4 ? d.subspan(4) : Data());
      break;
    case kMsgDeleteSelectedTasks: release(RequestKind::kActiveTasksDelete); break;
    case kMsgSetAlertMailSettings: store_result(RequestKind::kSetAlertsEmail); break;
    case kMsgNetBuilderRequest: store_result(RequestKind::kNetList); break;
    case kMsgAvsReport:
      (void)ctx_.answer(RequestKind::kAvsReport).store_and_release(d, AvsReportReply::kSize + 1);
      break;

    case kMsgClientsChanged: {
      MachinePath changed;
      // A message that cannot be decoded is treated like the form without data: both give id 0.
      const uint32_t id = decode_clients_changed(d, &changed) ? changed.machine_id : 0;
      if (id == 0) break;  // the form without data (after the server's start-up scan)
      queue_client_notice(notices_.push_icon(id), id);
      break;
    }
    case kMsgServerStopping: {
      char buffer[1024];
      std::snprintf(buffer, sizeof buffer, LoadResText(kTextVestrelDuridovadaServerShuttingDown),
                    ctx_.server_name().c_str());
      ui_.show_box(buffer, LoadResCString2(kTextVestrelDuridovadaServer), BoxIcon::kError);
      ui_.post_disconnect();
      break;
    }
    case kMsgConsoleTakenOver: {
      // The word is the IPv4 address of the other console, needed for the question's text; without
      // it nothing is asked.
      if (!first_word(d, &word)) break;
      char buffer[1024];
      std::snprintf(buffer, sizeof buffer, LoadResText(kTextAnotherConsoleConnectedSameServer),
                    format_ipv4(word).c_str());
      ui_.ask_disconnect(buffer, LoadResCString2(kTextAppWarning));
      break;
    }
    case kMsgTaskStatus: {
      TaskStatus status;
      if (!decode_task_status(d, &status)) break;
      // The status is captured by value, as the worker may run after the buffer holds another
      // message.
      post(task_notices_, "TaskStatusThread",
           [&ctx = ctx_, &ui = ui_, status](std::stop_token) { TaskStatusThread(ctx, ui, status); });
      break;
    }
    case kMsgTaskResultReady:
    case kMsgTaskResultReadyErrors:
    case kMsgTaskResultFile: {
      // The name starts after the first 8 bytes, so a message of 8 bytes or fewer gives an empty
      // one. Whether a record can be made of it is left to make_getfile_record.
      const auto record = make_getfile_record(ctx_, text_from(d, 8));
      if (!record) break;
      // Fetches have their own queue, so files waiting to be fetched take no places from the task
      // notices and do not hold them up.
      post(result_fetches_, "GetfileHandler",
           [&ctx = ctx_, r = *record](std::stop_token st) { (void)GetfileHandler(ctx, r, st); });
      break;
    }
    case kMsgTaskProgressForward: {
      TaskPair pair;
      std::string text;
      if (!decode_task_progress(d, &pair, &text)) break;
      post(task_notices_, "TaskResultTextThread",
            [&ctx = ctx_, &ui = ui_, pair, text](std::stop_token) { TaskResultTextThread(ctx, ui, pair, text); });
      break;
    }
    case kMsgServerStoppingForImport: ui_.post_suspend(); break;
    case kMsgTaskLaunched: ui_.restart_active_tasks_timer(); break;
    case kMsgSchedCreate: {
      // Comes before the decoding, so that a malformed reply also closes the dialog.
      ui_.close_wait_dialog();
      SchedCreateReply r;
      if (!decode_sched_create_reply(d, &r)) break;
      if (r.result != 0) {
        ui_.show_box(format_int(kTextCreateOperationNotSuccessfullyDone, static_cast<int32_t>(r.result)),
                     LoadResCString2(kTextConsoleCaption), BoxIcon::kError);
        ctx_.log().log_stamped("%s",
                               format_int(kTextLastTaskCreateOperationNot, static_cast<int32_t>(r.result)).c_str());
      }
      // The waiting record takes the server's task id and is listed before
      // the wizard's worker learns of the answer.
      (void)ctx_.new_task.Answer(r.task_id, r.result,
                                 [this](const proto::SchedEventRecord& created) { EnterSchedTask(ctx_, created); });
      ui_.new_task_created(r.task_id, r.result);
      break;
    }
    case kMsgSchedDelete:
      // Result 0 and a message too short for a result both pass without a box; the cases for
      // rename, properties and run-now follow the same rule.
      if (first_word(d, &word) && word != 0) {
        ui_.show_box(format_int(kTextDeleteOperationNotSuccessfullyDone, static_cast<int32_t>(word)),
                     LoadResCString2(kTextConsoleCaption), BoxIcon::kError);
      }
      break;
    case kMsgSchedRename:
    case kMsgSchedProperties:
      if (first_word(d, &word) && word != 0) ShowSchedError(ui_, word);
      break;
    case kMsgSchedRunNow:
      if (first_word(d, &word) && word != 0) {
        ui_.show_box(format_int(kTextCouldNotRunTask, static_cast<int32_t>(word)), LoadResCString2(kTextConsoleCaption),
                     BoxIcon::kError);
      }
      break;
    case kMsgSchedFired:
      if (!first_word(d, &word)) break;
      post(task_notices_, "SchedTaskDeletedThread",
            [&ctx = ctx_, &ui = ui_, word](std::stop_token) { SchedTaskDeletedThread(ctx, ui, word); });
      break;
    case kMsgSchedEventMoved: {
      SchedEventMoved moved;
      if (!decode_sched_event_moved(d, &moved)) break;  // shorter than 316 bytes: nothing
      post(task_notices_, "SchedTaskUpdatedThread",
            [&ctx = ctx_, &ui = ui_, moved](std::stop_token) { SchedTaskUpdatedThread(ctx, ui, moved); });
      break;
    }
    case kMsgNetBuilderPrompt: ui_.start_network_builder(); break;
    case kMsgExportFinished: {
      // Cut to one character less than kAnswerNameSize, which leaves room for a closing NUL.
      std::string text = text_of(d).substr(0, kAnswerNameSize - 1);
      spawn("SettingsExportFetchThread",
            [&ctx = ctx_, &ui = ui_, text](std::stop_token st) { (void)SettingsExportFetchThread(ctx, ui, text, st); });
      break;
    }
    case kMsgImportFinished: {
      // The import tool's result: 1 done, -1 to -8 its failures.
      const bool known = first_word(d, &word);
      // A message of fewer than 4 bytes becomes code 0, which is neither success nor one of the
      // failures and is shown with the error icon.
      const int32_t code = known ? static_cast<int32_t>(word) : 0;
      ui_.show_box(ImportFinishedText(code), LoadResCString2(kTextConsoleTitle),
                   code == 1 ? BoxIcon::kInformation : BoxIcon::kError);
      break;
    }

    case kMsgReportActivityLine:
      // The received text is passed as an argument and never as the format, so a percent sign in
      // it is only printed.
      ctx_.log().log_stamped("%s", printable_text(text_of(d)).c_str());
      reply.answer(0);
      break;
    case kMsgReportFolderListReady:
      ui_.start_report_download(text_of(d));
      reply.answer(0);
      break;
    // Nothing is shown for these two, but they are still answered.
    case kMsgReportFolderOpenFailed:
    case kMsgReportFolderPackFailed: reply.answer(0); break;
    case kMsgReportRefreshFolders:
      ui_.request_report_folder_list();
      reply.answer(0);
      break;
    case kMsgReportFilesListed:
    case kMsgReportParseProgress:
    case kMsgReportParsed:
    case kMsgReportSaved:
    case kMsgReportPacked:
    case kMsgReportFetchFailed:
    case kMsgReportOpenFailed:
    case kMsgReportNoMemory:
    case kMsgReportNoResultFiles:
    case kMsgReportHeaderFailed:
    case kMsgReportNoValidResultFiles:
    case kMsgReportSaveFailed:
    case kMsgReportPackFailed:
    // The window side works out the answer, and its return value goes back to the sender
    // unchanged.
    case kMsgReportExists: reply.answer(ui_.report_progress(msg.id, d)); break;
    case kMsgReportNotice10096:
    case kMsgReportMoveFailedNotice:
    case kMsgReportNotice10098:
      if (ui_.has_main_window()) ui_.post_report_notice(msg.id, text_of(d));
      break;

    case kMsgServerTime:
      // Extra bytes are cut off, so a stored time is exactly four bytes; a shorter message stores
      // nothing.
      if (d.size() >= 4) (void)ctx_.server_time.store_and_release(d.first(4));
      break;
    case kMsgOldAgentAlertNotice: {
      // Two layouts share this one length, so size cannot tell them apart: the text form is tried
      // first, then the inform record, whose machine name becomes the text.
      if (d.size() != InformRecord::kSize) break;
      std::string text;
      if (!decode_text_notice(d, &text)) {
        InformRecord inform;
        if (!decode_inform(d, &inform)) break;
        text = inform.machine.name;
      }
      ui_.show_box(text, LoadResCString2(kTextConsoleCaption), BoxIcon::kExclamation);
      break;
    }
    case kMsgUpdateAvStats: ctx_.av_stats_changed.store(true); break;
    case kMsgAvStatsFile: (void)ctx_.av_stats_answer.store_and_release(d); break;
    case kMsgLiveStatus: {
      std::string text;
      // The text is copied here because the worker outlives the buffer. If memory runs out the
      // sender gets -2 and no worker starts.
      try {
        text = text_of(d);
      } catch (const std::bad_alloc&) {
        reply.answer(-2);
        break;
      }
      // The offer waits for the transfer and for the user: on a worker.
      spawn("RequestUpdateList", [&ctx = ctx_, &ui = ui_, text](std::stop_token stop) {
        // The worker's stop token goes into the requests object, so the wait can be ended when the
        // workers are stopped.
        ServerRequests requests(ctx, ui, RequestWaits{}, std::move(stop));
        (void)requests.RequestUpdateList(text);
      });
      reply.answer(1);
      break;
    }
    case kMsgLiveUpdateStatus: {
      // Answered before the size check, so a short block gets the same answer as a full one.
      reply.answer(1);
      if (d.size() < kUpdateStatusBlockSize) break;  // a short block changes nothing
      ctx_.update_status.store(d);
      break;
    }
    case kMsgClientUp: {
      InformRecord inform;
      if (!decode_inform(d, &inform)) break;
      queue_client_notice(notices_.push_online(inform), inform.machine.machine_id);
      break;
    }
    case kMsgClientWentOffline:  // the server's countdown ran out (no stop notice came)
    case kMsgClientDown: {
      InformRecord inform;
      // The two ids carry different layouts. The countdown's message holds a bare machine record,
      // so only the machine part of inform is filled and the rest keeps its initial values; the
      // stop notice holds a whole inform record. After that both take the same path.
      if (msg.id == kMsgClientWentOffline ? !decode_machine(d, &inform.machine) : !decode_inform(d, &inform)) break;
      queue_client_notice(notices_.push_offline(inform), inform.machine.machine_id);
      break;
    }
    default: break;  // released unanswered
  }
}

}  // namespace vr::console
