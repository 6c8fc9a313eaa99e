// The product service and the status program on a simulated machine (see
// product_service.h).
#include "tools/vrproduct-sim/product_service.h"

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/base/machine_env.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "qcomm/qcomm.h"
#include "tools/vrproduct-sim/product_plant.h"

namespace vr::productsim {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The update status block the service sends (50006): its second word the status.
constexpr size_t kUpdateStatusBlockSize = 1044;

// Plays two programs of a simulated machine over qcomm: a product service that runs until it is
// signalled, and a status program that writes one report and ends. Both hand a callback to
// Listener::run, which receives, answers and releases each message before the callback sees it. A
// watcher thread turns signals and idle time into QcommStop, and that ends the receive loop.
// Replies go out as separate messages to the agent's port on the loopback address.
std::string hex(const uint8_t* data, size_t n) {
  static const char* const kDigits = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// An endpoint whose receive loop ends on SIGTERM or SIGINT, or after `idle`
// without a message (0: never).
class Listener {
 public:
  // The signals are blocked before the endpoint is opened and the watcher started, because new
  // threads inherit the mask and sigtimedwait needs them blocked. The open may fail, so callers
  // check ep() before run.
  explicit Listener(uint32_t port) {
    sigemptyset(&signals_);
    sigaddset(&signals_, SIGINT);
    sigaddset(&signals_, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals_, nullptr);
    ep_ = QcommOpen(port);
  }
  ~Listener() {
    // The watcher uses ep_, so it is joined before the endpoint is closed. After a loop ended by
    // `fn` it is still running and notices the request within one 100 ms step.
    if (watcher_.joinable()) {
      watcher_.request_stop();
      watcher_.join();
    }
    if (ep_ != nullptr) QcommClose(ep_);
  }
  QcommHandle ep() const { return ep_; }

  // Calls `fn(sender, id, data, answer)` for every message; `fn` returns false
  // to end the loop.
  template <typename Fn>
  void run(std::chrono::seconds idle, Fn fn) {
    // Set before the watcher exists, so this one write needs no lock.
    last_ = Clock::now();
    watcher_ = std::jthread([this, idle](std::stop_token st) {
      while (!st.stop_requested()) {
        // A wait of 100 ms at a time lets the thread also look at the stop request and the idle
        // limit.
        timespec step{0, 100 * 1000 * 1000};
        if (sigtimedwait(&signals_, nullptr, &step) > 0) break;
        std::lock_guard lock(mu_);
        if (idle.count() != 0 && Clock::now() - last_ > idle) break;
      }
      (void)QcommStop(ep_);
    });
    uint32_t max_data = 0;
    (void)QcommGetLimits(ep_, nullptr, nullptr, nullptr, &max_data);
    // Falls back to 65536 bytes when the limit comes back as 0.
    std::vector<uint8_t> buffer(max_data == 0 ? 65536 : max_data);
    for (;;) {
      uint32_t from = 0, port = 0, id = 0, length = 0;
      const int32_t msg = QcommReceive(ep_, &from, &port, &id, &length, buffer.data(),
                                       static_cast<uint32_t>(buffer.size()));
      if (msg == QCOMM_STOPPED) break;
      // Results below 1 other than QCOMM_STOPPED carry no message to answer, so the loop just
      // receives again.
      if (msg < 1) continue;
      {
        std::lock_guard lock(mu_);
        last_ = Clock::now();
      }
      // Clamps the view to the buffer in case the reported length is larger than what it can hold.
      const std::span<const uint8_t> data(buffer.data(), std::min<size_t>(length, buffer.size()));
      (void)QcommAnswer(ep_, msg, 1);
      (void)QcommRelease(ep_, msg);
      // `data` points into the shared buffer and holds only until the next receive. As the answer
      // has already gone out, a slow `fn` does not hold up the sender.
      if (!fn(from, id, data)) break;
    }
  }

 private:
  sigset_t signals_;
  QcommHandle ep_ = nullptr;
  std::jthread watcher_;
  std::mutex mu_;
  Clock::time_point last_;  // guarded by mu_
};

// Opens and closes the file for each line, so a reader sees the line at once. If it cannot be
// opened, the line is dropped.
void append_line(const std::string& path, const std::string& line) {
  if (std::FILE* f = std::fopen(path.c_str(), "a")) {
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
}

}  // namespace

// The code lands in bytes 4 to 7, after a zero word; resize fills the rest with zeros up to 1044
// bytes.
std::vector<uint8_t> update_status_block(uint32_t code) {
  ByteWriter w;
  w.u32(0);
  w.u32(code);
  std::vector<uint8_t> block = w.take();
  block.resize(kUpdateStatusBlockSize, 0);
  return block;
}

std::string update_ini_path(const std::string& root) { return path_join(install_folder(root), "update.ini"); }

int run_product_service(const ServeOptions& o) {
  Listener l(kProductServicePort);
  if (l.ep() == nullptr) {
    std::fprintf(stderr, "vrproduct-sim: cannot open port %u\n", kProductServicePort);
    return 1;
  }
  const std::string log = path_join(o.root, "product-service.log");
  // Printed and flushed only once the port is open, so a process reading the output can take it as
  // the ready signal.
  std::printf("serving port=%u ini=%s\n", kProductServicePort, update_ini_path(o.root).c_str());
  std::fflush(stdout);

  // Sends from its own thread so that the receive loop can run meanwhile. It is declared after
  // `l`, so it is joined before the endpoint closes.
  std::jthread emitter([&o, ep = l.ep()](std::stop_token st) {
    for (uint32_t id : o.emit) {
      const std::string text = "product service message " + std::to_string(id);
      ByteWriter w;
      w.cstring(text);
      // Each id has its own 30 seconds, with a try about every second until the send returns 1;
      // then the next id follows, delivered or not.
      const auto until = Clock::now() + std::chrono::seconds(30);
      while (!st.stop_requested() && Clock::now() < until) {
        if (QcommSend(ep, kLoopback, proto::kAgentPort, id, static_cast<uint32_t>(w.size()), w.data().data()) == 1) {
          break;
        }
        std::this_thread::sleep_for(std::chrono::seconds(1));
      }
    }
  });

  // An idle time of 0 turns the limit off, and the callback always returns true, so only a stop
  // ends this loop.
  l.run(std::chrono::seconds(0), [&](uint32_t from, uint32_t id, std::span<const uint8_t> data) {
    if (id == proto::kMsgLiveIniPath) {
      // With `silent` set the path request still gets its qcomm answer, but no message with the
      // path follows.
      if (!o.silent) {
        ByteWriter w;
        w.cstring(update_ini_path(o.root));
        (void)QcommSend(l.ep(), kLoopback, proto::kAgentPort, proto::kMsgLiveIniPath,
                        static_cast<uint32_t>(w.size()), w.data().data());
      }
    } else if (id == proto::kMsgLiveReloadSettings || id == proto::kMsgLiveCheckUpdate ||
               id == proto::kMsgLiveUpdateList) {
      append_line(log, "msg id=" + std::to_string(id) + " from=" + format_ipv4(from) +
                           " len=" + std::to_string(data.size()) + " data=" + hex(data.data(), data.size()) + "\n");
      // A check for updates: its statuses, apart enough to be seen one by one.
      if (id == proto::kMsgLiveCheckUpdate) {
        // Runs inside the receive loop, so the next message waits until all codes are sent: three
        // codes take at least 900 ms.
        for (const uint32_t code : o.check_status) {
          std::this_thread::sleep_for(std::chrono::milliseconds(300));
          const auto block = update_status_block(code);
          (void)QcommSend(l.ep(), kLoopback, proto::kAgentPort, proto::kMsgLiveUpdateStatus,
                          static_cast<uint32_t>(block.size()), block.data());
        }
      }
    }
    return true;
  });
  emitter.request_stop();
  return 0;
}

// Serves a single report request, or gives up after 60 seconds without a message. The folder comes
// from the options, else from the environment's home, else from the program's own directory.
int run_status_program(const StatusOptions& o) {
  std::string folder = o.report_folder;
  if (folder.empty()) {
    std::string home = MachineEnv::from_environment().home;
    if (home.empty()) home = executable_dir();
    folder = path_join(home, "Temp/AvStats");
  }
  Listener l(o.port);
  if (l.ep() == nullptr) {
    std::fprintf(stderr, "vrproduct-sim: cannot open port %u\n", o.port);
    return 1;
  }
  l.run(std::chrono::seconds(60), [&](uint32_t, uint32_t id, std::span<const uint8_t> data) {
    // Other messages keep the loop going, and each restarts the idle time.
    if (id != proto::kMsgAvsReport) return true;
    ByteReader rd(data);
    const uint32_t machine_id = rd.u32();
    std::error_code ec;
    // Creating Images also creates the report folder above it. An error is left to show up in the
    // writes below.
    fs::create_directories(folder + "/Images", ec);
    const std::string report = path_join(folder, "report.htm");
    char text[160];
    std::snprintf(text, sizeof(text), "<html><body>Antivirus status of machine %08X: protected</body></html>\n",
                  machine_id);
    // The picture is written only if the page was, and the agent is told only when both exist, so
    // the notice does not name an unfinished report.
    const bool written = write_file_atomic(report, std::string_view(text)) &&
                         write_file_atomic(path_join(folder, "Images/shield.png"), std::string_view("PNG shield\n"));
    if (!written) {
      std::fprintf(stderr, "vrproduct-sim: cannot write the report in %s\n", folder.c_str());
      return false;
    }
    const auto notice = proto::encode_avs_report_notice(proto::MachinePath{machine_id, report});
    (void)QcommSendWait(l.ep(), kLoopback, proto::kAgentPort, proto::kMsgAvsReportReady,
                        static_cast<uint32_t>(notice.size()), notice.data());
    return false;
  });
  return 0;
}

}  // namespace vr::productsim
