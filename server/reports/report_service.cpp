// The report requests on the server's dispatcher: each is answered at once;
// the report maker and the folder workers run on the server's worker pool and
// talk to the console that asked (port 8300).
#include "server/reports/report_service.h"

#include <atomic>
#include <cstdio>
#include <memory>

#include "common/proto/messages.h"
#include "server/core/handlers.h"
#include "server/core/server.h"
#include "server/register/machine_register.h"
#include "server/reports/report_folders.h"
#include "server/reports/report_maker.h"

namespace vr::reports {
namespace {

using server::Message;
using server::Reply;
using server::Sender;
using server::Server;

// The link of one worker: the console that sent the request, the server's
// file transfer, log and stop.
class ServerReportLink final : public ReportLink {
 public:
  // One link is built inside each started worker, so the console number and the stop token belong
  // to a single request. The server is held by reference and must outlive the worker.
  ServerReportLink(Server& s, uint32_t console, std::stop_token st) : s_(s), console_(console), st_(std::move(st)) {}
  int32_t fetch(const std::string& remote, const std::string& local) override {
    return server::fetch_file(s_, console_, remote, local, st_, server::FetchKind::kConsoleFile);
  }
  // The two sends return different things to the caller: with `wait` false the result is the
  // console's answer, which the maker compares with kConsoleStop.
  int32_t send(uint32_t id, std::span<const uint8_t> data, bool wait) override {
    const auto size = static_cast<uint32_t>(data.size());
    // An empty span goes out as a null pointer with size 0, whatever pointer the span itself
    // holds.
    const void* bytes = data.empty() ? nullptr : data.data();
    return wait ? QcommSendWait(s_.endpoint(), console_, proto::kConsolePort, id, size, bytes)
                : QcommSend(s_.endpoint(), console_, proto::kConsolePort, id, size, bytes);
  }
  void log(std::string_view line) override { s_.log(line); }
  // Either signal is enough: the token of this worker or the stop flag of the whole server.
  bool stopping() override { return st_.stop_requested() || s_.stop_flag(); }

 private:
  Server& s_;
  uint32_t console_;
  std::stop_token st_;
};

// The longest path a file transfer opens.
constexpr size_t kMaxRemotePath = 2044;

// The returned function asks the register again on each call, so a machine that changes while a
// report is being built is seen by the later lookups. It keeps a reference to the server, and an
// id the register does not know gives nullopt.
MachineLookup register_lookup(Server& s) {
  return [&s](uint32_t id) -> std::optional<KnownMachine> {
    const auto m = s.machines().FindMachineById(id);
    if (!m) return std::nullopt;
    return KnownMachine{m->name, m->ipv4};
  };
}

// The request's own temporary name: "<temp>/<stem>.<n><ext>".
std::string temp_name(const Server& s, const char* stem, uint32_t n, const char* ext) {
  // The longest name built from the stems below is "report.4294967295.maker", 23 characters. The
  // folder is joined afterwards, so its length does not count against this buffer.
  char name[64];
  std::snprintf(name, sizeof name, "%s.%u%s", stem, n, ext);
  return s.paths().temp_dir + "/" + name;
}

}  // namespace

// The values are matched to the fields by position, and all three are strings: a changed order
// here or in ReportFolders would still compile and swap the folders.
ReportFolders report_folders_of(const server::ServerPaths& paths) {
  return {paths.report_dir, paths.results_dir, paths.temp_dir};
}

void install_report_handlers(Server& s) {
  // Numbers the temporary files of the requests, so that no two share one.
  auto serial = std::make_shared<std::atomic<uint32_t>>(0);
  // kStatusOk tells the console only that the worker has started; how the work itself went reaches
  // it later through the link. A worker that cannot start is logged and answered with -1.
  auto start = [&s](const char* name, uint32_t console, std::function<void(ReportLink&)> work) {
    const bool started = s.workers().start(name, [&s, console, work = std::move(work)](std::stop_token st) {
      // The link lives on the worker's stack, so `work` must not keep the reference after it
      // returns.
      ServerReportLink link(s, console, std::move(st));
      work(link);
    });
    if (!started) s.log(std::string("VRSERVER: worker ") + name + " not started");
    return started ? proto::kStatusOk : -1;
  };
  // Called in the handler, before the worker starts, so that the worker owns a string and never
  // touches the message.
  auto text_of = [](const Message& m) {
    return server::path_field(m.data.data(), m.data.size(), kMaxRemotePath);
  };
  const Sender console = Sender::kConsole;

  // All numbered requests draw from one counter: a folder scan followed by a report request gives
  // "reports.1.rfl" and "report.2.maker".
  s.set_handler(proto::kMsgReportScanFolders, console, [&s, start, serial](const Message& m, Reply& r) {
    const std::string list = temp_name(s, "reports", ++*serial, ".rfl");
    r.answer(start("ReportFolderListThread", m.sender, [&s, list](ReportLink& link) {
      ReportFolderListThread(report_folders_of(s.paths()), link, list);
    }));
  });
  // No worker is used here or for the rename: the folder call runs inside the handler and its
  // result is the answer.
  s.set_handler(proto::kMsgReportNewFolder, console, [&s](const Message& m, Reply& r) {
    r.answer(NewReportFolder(report_folders_of(s.paths()), m.data));
  });
  s.set_handler(proto::kMsgReportRenameFolder, console, [&s](const Message& m, Reply& r) {
    r.answer(RenameReportFolder(report_folders_of(s.paths()), m.data));
  });
  for (const auto id : {proto::kMsgReportDeleteFolder, proto::kMsgReportEmptyFolder}) {
    s.set_handler(id, console, [&s, start, text_of](const Message& m, Reply& r) {
      // Both messages share one worker function; this flag, taken from the message id, is all that
      // tells deleting from emptying.
      const bool remove = m.id == proto::kMsgReportDeleteFolder;
      r.answer(start("DeleteReportFolderThread", m.sender, [&s, name = text_of(m), remove](ReportLink& link) {
        DeleteReportFolderThread(report_folders_of(s.paths()), link, name, remove);
      }));
    });
  }
  // `remote` is the path on the console's machine, `local` the server's own name for the fetched
  // copy. The folders and the lookup are temporaries made on the worker; they last until
  // ReportMakerThread returns, which its reference parameters need.
  s.set_handler(proto::kMsgReportMake, console, [&s, start, serial, text_of](const Message& m, Reply& r) {
    const std::string local = temp_name(s, "report", ++*serial, ".maker");
    r.answer(start("ReportMakerThread", m.sender, [&s, remote = text_of(m), local](ReportLink& link) {
      ReportMakerThread(report_folders_of(s.paths()), register_lookup(s), link, remote, local);
    }));
  });
  s.set_handler(proto::kMsgReportDeleteFiles, console, [&s, start, serial, text_of](const Message& m, Reply& r) {
    const std::string local = temp_name(s, "repdel", ++*serial, ".tmp");
    r.answer(start("DeleteReportsThread", m.sender, [&s, remote = text_of(m), local](ReportLink& link) {
      DeleteReportsThread(report_folders_of(s.paths()), link, remote, local);
    }));
  });
  s.set_handler(proto::kMsgReportMoveFiles, console, [&s, start, serial, text_of](const Message& m, Reply& r) {
    const std::string local = temp_name(s, "repmov", ++*serial, ".tmp");
    r.answer(start("MoveReportsThread", m.sender, [&s, remote = text_of(m), local](ReportLink& link) {
      MoveReportsThread(report_folders_of(s.paths()), link, remote, local);
    }));
  });
  s.set_handler(proto::kMsgReportFileExists, console, [&s](const Message& m, Reply& r) {
    r.answer(ReportFileExists(report_folders_of(s.paths()), m.data));
  });
}

}  // namespace vr::reports
