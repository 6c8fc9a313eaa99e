// bench_scale: one release vrserver and a network of fake agents (the load
// tool, fakeagent, in as many processes as the open-file limit asks) on their
// own loopback addresses (127.116.x.y), with a console played in this process
// (logged in, taking the server's relays). For each agent count it prints:
//   register  seconds until every agent's registration (108041, sent by all
//             at once) was answered, and per 1,000 agents;
//   steady    the server's CPU (% of one core) and RSS over a minute of
//             reports every 20 s, per agent, and the relays the console got;
//   lost      agents the server does not hold online at the end (must be 0);
//   task      seconds from the console's run-now request (9010, every agent
//             in [Destination]) until every agent's result reached the
//             console (8190), and the failures the console heard of (8179
//             with state 0xC40; must be 0);
//   wait      how long a result waited, from the agent's announcement (8190)
//             until the server had fetched it (8191), on average and at most;
//   fd peak   the most descriptors the server held at once (sampled four
//             times a second from the start of the load to the end of the
//             task), as a share of its open-file limit;
//   threads   the most threads one load process had at once.
// After the table, a line per count gives the server's CPU over the task's
// busiest 30 s (sampled four times a second; a window may begin in the
// steady minute before the task, so a task shorter than 30 s is measured
// whole) and over the whole task (CPU seconds from the request to the last
// result: the work, whatever the load of the machine stretched it to), what
// the load processes counted (registrations and reports the
// server refused or never answered, package and result fetches that failed)
// and the phase the descriptor peak fell in.
// The first count is the baseline: the per-agent figures of every count are
// also printed as a ratio to it (1.00 = flat cost per agent). The load
// average is printed at the end.
//
// Before each count's server starts, the same report traffic is sent to a
// plain TCP server (this program run with --tcp-floor-server: one thread,
// epoll, each report-sized message answered with an answer-sized one over a
// connection per agent) for the same steady time: its CPU is the floor of what
// the kernel's TCP costs for that traffic on this machine, and the server's
// steady CPU is printed as a ratio to it.
//
// --server-open-files N starts the server under an open-file limit of N (the
// storm and the budget of a large network, with a tenth of its agents).
//
//   bench_scale [--steady-seconds S] [--no-task] [--server-open-files N] [COUNT...]   default 1000 5000 19000
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/base/machine_env.h"
#include "common/base/open_files.h"
#include "common/crypto/des_cbc.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/proto/task_records.h"
#include "bench/support/bench_support.h"
#include "common/qft/qft.h"
#include "qcomm/qcomm.h"
#include "tests/e2e/harness/harness.h"
#include "tests/e2e/harness/proc_stats.h"
#include "tools/fakeagent/console_requests.h"
#include "tools/fakeagent/fake_agent.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vr::e2e::Ms;

// Agents per load process: a listening socket and a connection or two each
// within the 20,000 open files of a process here.
constexpr uint32_t kAgentsPerProcess = 2000;

// 127.116.x.y: x = 1 for the server machine and the console, 16 values of x
// per load process from 10 on.
uint32_t addr(uint32_t x, uint32_t y) { return (127u << 24) | (116u << 16) | (x << 8) | y; }
const uint32_t kServer = addr(1, 1);
const uint32_t kConsole = addr(1, 2);

struct Console {
  std::mutex mu;
  std::condition_variable cv;
  uint32_t task_id = 0;
  bool created = false;
  std::set<uint32_t> finished;  // machines whose result reached the console
  std::set<uint32_t> failed;    // machines whose task the server failed
  uint64_t relays = 0;          // 108040 / 108041 / 108050 / 8050

  static int32_t on_message(void* ctx, uint32_t, uint32_t, uint32_t id, uint32_t length, const void* data) {
    auto* c = static_cast<Console*>(ctx);
    std::span<const uint8_t> bytes(static_cast<const uint8_t*>(data), length);
    std::lock_guard lock(c->mu);
    switch (id) {
      case vr::proto::kMsgSchedCreate: {
        vr::proto::SchedCreateReply r;
        if (vr::proto::decode_sched_create_reply(bytes, &r)) {
          c->task_id = r.task_id;
          c->created = true;
        }
        break;
      }
      case vr::proto::kMsgTaskResultReady: {
        vr::proto::ResultFileNotice n;
        if (vr::proto::decode_result_file_notice(bytes, &n) && n.task_id == c->task_id) c->finished.insert(n.machine_id);
        break;
      }
      case vr::proto::kMsgTaskStatus: {
        vr::proto::TaskStatus st;
        if (vr::proto::decode_task_status(bytes, &st) && st.state == 0xC40) c->failed.insert(st.machine_id);
        break;
      }
      case vr::proto::kMsgClientUp:
      case vr::proto::kMsgClientRegister:
      case vr::proto::kMsgClientDown:
      case vr::proto::kMsgClientWentOffline:
        ++c->relays;
        break;
      default:
        break;
    }
    c->cv.notify_all();
    return 1;
  }
};

// VmRSS in MB.
double rss_mb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return 0;
}




// A number after "name=" in a line of text, or 0.
uint64_t counter_value(const std::string& text, const std::string& name) {
  const size_t at = text.rfind(" " + name + "=");
  return at == std::string::npos ? 0 : std::strtoull(text.c_str() + at + name.size() + 2, nullptr, 10);
}

// The plain TCP floor (see the top): a report and its answer as qcomm puts
// them on the wire (message header and InformRecord; a reply frame).
constexpr size_t kFloorMessage = 16 + 328;
constexpr size_t kFloorAnswer = 12;
constexpr uint32_t kFloorPort = 8201;  // free while no server runs
constexpr auto kReportPeriod = std::chrono::seconds(20);

sockaddr_in socket_address(uint32_t address, uint32_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(address);
  return a;
}

// --tcp-floor-server ADDR PORT: answers every whole message on every
// connection until it is killed. Returns only on a setup failure.
int tcp_floor_server(uint32_t address, uint32_t port) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  const int one = 1;
  (void)::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  (void)::setsockopt(listener, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  const sockaddr_in a = socket_address(address, port);
  if (listener < 0 || ::bind(listener, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener, 4096) != 0) {
    std::perror("tcp floor server");
    return 1;
  }
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = listener;
  (void)::epoll_ctl(ep, EPOLL_CTL_ADD, listener, &ev);
  std::vector<size_t> partial;  // by descriptor: bytes of a message not yet whole
  std::vector<char> in(64 * 1024);
  const std::vector<char> answers(kFloorAnswer * 64, 1);
  epoll_event events[256];
  for (;;) {
    const int n = ::epoll_wait(ep, events, 256, -1);
    for (int i = 0; i < n; ++i) {
      const int fd = events[i].data.fd;
      if (fd == listener) {
        for (int c; (c = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0;) {
          if (static_cast<size_t>(c) >= partial.size()) partial.resize(static_cast<size_t>(c) + 1024, 0);
          partial[static_cast<size_t>(c)] = 0;
          epoll_event e{};
          e.events = EPOLLIN;
          e.data.fd = c;
          (void)::epoll_ctl(ep, EPOLL_CTL_ADD, c, &e);
        }
        continue;
      }
      const ssize_t got = ::recv(fd, in.data(), in.size(), 0);
      if (got <= 0) {
        if (got == 0 || (errno != EAGAIN && errno != EINTR)) ::close(fd);
        continue;
      }
      size_t& part = partial[static_cast<size_t>(fd)];
      part += static_cast<size_t>(got);
      const size_t whole = std::min<size_t>(part / kFloorMessage, 64);
      part -= whole * kFloorMessage;
      if (whole > 0) (void)::send(fd, answers.data(), whole * kFloorAnswer, MSG_NOSIGNAL);
    }
  }
}

// The floor's CPU (% of one core) over `seconds` of reports from `count`
// connections, each sending every report period, spread evenly; -1 when the
// floor server could not be reached or lost answers.
double tcp_floor(const std::string& bin, const std::string& root, uint32_t address, uint32_t port, uint32_t count,
                 uint32_t seconds) {
  auto server = vr::e2e::Process::start({bin + "/bench_scale",
                                         {"--tcp-floor-server", vr::format_ipv4(address), std::to_string(port)},
                                         {},
                                         root,
                                         root + "/tcp-floor.out"});
  if (!server || !vr::e2e::wait_for_port(address, port, Ms(10000))) return -1;
  const int ep = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<int> fds;
  fds.reserve(count);
  auto close_all = [&] {
    for (int fd : fds) ::close(fd);
    ::close(ep);
  };
  const sockaddr_in to = socket_address(address, port);
  const int one = 1;
  for (uint32_t i = 0; i < count; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
      std::fprintf(stderr, "tcp floor: connection %u: %s\n", i, std::strerror(errno));
      if (fd >= 0) ::close(fd);
      close_all();
      return -1;
    }
    (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    (void)::fcntl(fd, F_SETFL, O_NONBLOCK);
    fds.push_back(fd);
    epoll_event e{};
    e.events = EPOLLIN;
    e.data.fd = fd;
    (void)::epoll_ctl(ep, EPOLL_CTL_ADD, fd, &e);
  }
  const std::vector<char> message(kFloorMessage, 2);
  std::vector<char> in(4096);
  uint64_t sent = 0, answered_bytes = 0;
  double cpu0 = -1;
  const auto t0 = Clock::now();
  const auto measure_from = t0 + std::chrono::seconds(2);
  const auto end = measure_from + std::chrono::seconds(seconds);
  const auto slice = std::chrono::duration_cast<Clock::duration>(kReportPeriod) / count;
  auto next = t0;
  size_t k = 0;
  epoll_event events[256];
  for (auto now = Clock::now(); now < end; now = Clock::now()) {
    if (cpu0 < 0 && now >= measure_from) cpu0 = vr::e2e::process_cpu_seconds(server->pid());
    const auto wait = std::chrono::duration_cast<Ms>(std::min(next, end) - now).count();
    const int n = ::epoll_wait(ep, events, 256, static_cast<int>(std::max<int64_t>(wait, 0)));
    for (int i = 0; i < n; ++i) {
      for (ssize_t got; (got = ::recv(events[i].data.fd, in.data(), in.size(), 0)) > 0;) {
        answered_bytes += static_cast<uint64_t>(got);
      }
    }
    for (now = Clock::now(); next <= now; next += slice, k = (k + 1) % fds.size()) {
      if (::send(fds[k], message.data(), message.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(message.size())) ++sent;
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - measure_from).count();
  const double cpu = 100.0 * (vr::e2e::process_cpu_seconds(server->pid()) - cpu0) / wall;
  close_all();
  (void)server->stop(Ms(10000));
  // Answers still on their way at the end are few; many missing is a broken floor.
  const uint64_t answered = answered_bytes / kFloorAnswer;
  if (sent == 0 || answered + count / 10 + 10 < sent) {
    std::fprintf(stderr, "tcp floor: %llu reports sent, %llu answered\n", static_cast<unsigned long long>(sent),
                 static_cast<unsigned long long>(answered));
    return -1;
  }
  return cpu;
}

struct Figures {
  uint32_t count = 0;
  double register_s = -1;
  double cpu_percent = -1;  // of one core, over the steady minute
  double floor_percent = -1;  // the plain TCP floor's, for the same reports
  double rss = -1;          // MB at its end
  uint64_t relays = 0;
  uint32_t online_at_end = 0;
  double task_s = -1;
  size_t task_done = 0;
  size_t task_failed = 0;
  double wait_avg_s = -1;     // a result's wait to be fetched
  double wait_max_s = -1;
  double fd_peak_share = -1;  // the server's peak descriptors / its limit
  size_t load_threads = 0;    // the most threads of one load process
  const char* fd_peak_phase = "-";
  double task_cpu_percent = -1;  // of one core, over the task's busiest 30 s
  double task_cpu_s = -1;        // the server's CPU seconds over the whole task
  uint64_t register_failures = 0, report_failures = 0, fetch_failures = 0;
};

class Run {
 public:
  Run(uint32_t count, uint32_t steady_seconds, bool task, uint32_t server_files)
      : count_(count),
        steady_seconds_(steady_seconds),
        task_(task),
        server_files_(server_files),
        bin_(vr::executable_dir()) {
    root_ = (fs::temp_directory_path() / ("vr_bench_scale_" + std::to_string(::getpid()) + "_" + std::to_string(count)))
                .string();
    fs::remove_all(root_);
    fs::create_directories(root_ + "/server");
    fs::create_directories(root_ + "/console");
    fs::create_directories(root_ + "/agents");
  }
  ~Run() {
    stop_sampler();
    for (auto& p : loads_) (void)p->stop(Ms(20000));
    if (server_) (void)server_->stop(Ms(30000));
    if (console_ep_) {
      (void)QcommRemoveCallback(console_ep_, &Console::on_message, &console_);
      (void)QcommClose(console_ep_);
    }
    if (console_qft_) console_qft_->QftServerStop();
    if (server_qft_) server_qft_->QftServerStop();
    if (std::getenv("VR_BENCH_KEEP") == nullptr) fs::remove_all(root_);
  }

  Figures go() {
    Figures f;
    f.count = count_;
    f.floor_percent = tcp_floor(bin_, root_, kServer, kFloorPort + offset_, count_, steady_seconds_);
    if (!start_server() || !log_in()) return f;
    start_sampler();
    phase_ = "register";
    f.register_s = start_load();
    if (f.register_s < 0) return f;
    phase_ = "steady";
    steady(f);
    phase_ = "task";
    if (task_) run_task(f);
    stop_sampler();
    f.task_cpu_percent = busiest_task_window();
    f.fd_peak_phase = peak_phase_.load();
    f.load_threads = load_threads_peak_.load();
    if (const size_t limit = vr::e2e::process_open_file_limit(server_->pid()); limit > 0) {
      f.fd_peak_share = static_cast<double>(server_fds_peak_.load()) / static_cast<double>(limit);
    }
    stop_load(f);
    f.online_at_end = stop_and_count_online();
    return f;
  }

 private:
  vr::e2e::Env machine(uint32_t a) const {
    return {{"VR_MACHINE_ADDR", vr::format_ipv4(a)}, {"VR_MACHINE_ROOT", root_ + "/root"}, {"VR_SYSTEMCTL", ""}};
  }

  bool start_server() {
    auto env = machine(kServer);
    env["VR_HOME"] = root_ + "/server";
    // The whole fleet registers at once, as a network rolled out in one go:
    // no rate of new machines a minute.
    if (!vr::write_file_atomic(root_ + "/server/vrserver.ini", std::string("[Register]\nNewMachinesPerMinute\t= 0\n"))) {
      std::fprintf(stderr, "cannot write the server's settings in %s\n", root_.c_str());
      return false;
    }
    if (server_files_ > 0) {
      const std::string files = std::to_string(server_files_);
      server_ = vr::e2e::Process::start({"/usr/bin/prlimit",
                                         {"--nofile=" + files + ":" + files, "--", bin_ + "/vrserver", "debug"},
                                         env,
                                         root_,
                                         root_ + "/server.out"});
    } else {
      server_ = vr::e2e::Process::start({bin_ + "/vrserver", {"debug"}, env, root_, root_ + "/server.out"});
    }
    if (!server_ || !vr::e2e::wait_for_text(root_ + "/server/vrserver.log", "server started", Ms(30000))) {
      std::fprintf(stderr, "the server did not start: %s\n", vr::e2e::read_text(root_ + "/server/vrserver.log").c_str());
      return false;
    }
    return true;
  }

  bool log_in() {
    // The server machine's file transfer (its agent's, on a real network): the
    // agents fetch their task packages there. The console machine's: the
    // server fetches the task file there.
    auto any_loopback = [](uint32_t a) { return (a >> 24) == 127; };
    server_qft_ = std::make_unique<vr::QftServerThread>(
        QcommOpenOn(kServer, 700, offset_), vr::QftServerConfig{any_loopback, {root_ + "/server"}, "", 20000, {}, {}});
    (void)server_qft_->Start();
    console_qft_ = std::make_unique<vr::QftServerThread>(
        QcommOpenOn(kConsole, 700, offset_), vr::QftServerConfig{any_loopback, {root_ + "/console"}, "", 20000, {}, {}});
    (void)console_qft_->Start();
    console_ep_ = QcommOpenOn(kConsole, 8300, offset_);
    if (console_ep_ == nullptr) return false;
    (void)QcommSetCallback(console_ep_, &Console::on_message, &console_);
    const auto password = vr::crypto::EncryptPassword("");
    if (QcommSendWait(console_ep_, kServer, 8200, vr::proto::kMsgConsoleLogin, static_cast<uint32_t>(password.size()),
                      password.data()) != 1) {
      std::fprintf(stderr, "the console's login was refused\n");
      return false;
    }
    return true;
  }

  // Starts the load processes at once; seconds until every agent's
  // registration was answered (-1 when not within ten minutes).
  double start_load() {
    const auto t0 = Clock::now();
    for (uint32_t k = 0, first = 0; first < count_; ++k, first += kAgentsPerProcess) {
      const uint32_t n = std::min(kAgentsPerProcess, count_ - first);
      const uint32_t base = addr(10 + 16 * k, 1);
      for (uint32_t i = 0; i < n; ++i) ids_.push_back(vr::fakeagent::fleet_first_id(k + 1) + i);
      auto env = machine(base);
      std::lock_guard lock(loads_mu_);
      loads_.push_back(vr::e2e::Process::start(
          {bin_ + "/fakeagent",
           {"--server", vr::format_ipv4(kServer), "--base", vr::format_ipv4(base), "--count", std::to_string(n),
            "--seed", std::to_string(k + 1), "--quiet", "--root", root_ + "/agents/" + std::to_string(k)},
           env, root_, root_ + "/load" + std::to_string(k) + ".out"}));
      if (!loads_.back()) return -1;
    }
    for (size_t k = 0; k < loads_.size(); ++k) {
      const auto left = std::chrono::duration_cast<Ms>(std::chrono::minutes(10) - (Clock::now() - t0));
      if (!vr::e2e::wait_for_text(loads_[k]->output_path(), "ready ", left)) {
        std::fprintf(stderr, "load process %zu: %s\n", k, loads_[k]->output().substr(0, 2000).c_str());
        return -1;
      }
    }
    return std::chrono::duration<double>(Clock::now() - t0).count();
  }

  void steady(Figures& f) {
    // One whole report period first, so every agent reports at its own pace.
    std::this_thread::sleep_for(std::chrono::seconds(20));
    uint64_t relays0;
    {
      std::lock_guard lock(console_.mu);
      relays0 = console_.relays;
    }
    const double cpu0 = vr::e2e::process_cpu_seconds(server_->pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(steady_seconds_));
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    f.cpu_percent = 100.0 * (vr::e2e::process_cpu_seconds(server_->pid()) - cpu0) / wall;
    f.rss = rss_mb(server_->pid());
    std::lock_guard lock(console_.mu);
    f.relays = console_.relays - relays0;
  }

  void run_task(Figures& f) {
    const std::string task_path = root_ + "/console/scale.tsk";
    if (!vr::write_file_atomic(task_path, vr::fakeagent::run_task_text("Scale", ids_))) return;
    const auto payload =
        vr::proto::encode_sched_create(vr::fakeagent::run_now_request(task_path, "Scale", std::time(nullptr)));
    const double cpu0 = vr::e2e::process_cpu_seconds(server_->pid());
    const auto t0 = Clock::now();
    {
      std::lock_guard lock(cpu_mu_);
      task_start_ = t0;
    }
    (void)QcommSendWait(console_ep_, kServer, 8200, vr::proto::kMsgSchedCreate, static_cast<uint32_t>(payload.size()),
                        payload.data());
    const auto deadline = t0 + std::chrono::minutes(15);
    std::unique_lock lock(console_.mu);
    while (Clock::now() < deadline) {
      if (console_.created && console_.finished.size() + console_.failed.size() >= count_) break;
      console_.cv.wait_for(lock, std::chrono::milliseconds(100));
    }
    {
      std::lock_guard cpu_lock(cpu_mu_);
      task_end_ = Clock::now();
    }
    f.task_cpu_s = vr::e2e::process_cpu_seconds(server_->pid()) - cpu0;
    if (console_.finished.size() >= count_) f.task_s = std::chrono::duration<double>(Clock::now() - t0).count();
    f.task_done = console_.finished.size();
    f.task_failed = console_.failed.size();
  }

  // Samples the server's descriptors and the load processes' threads until
  // stop_sampler().
  void start_sampler() {
    sampler_ = std::jthread([this](std::stop_token st) {
      while (!st.stop_requested()) {
        const size_t fds = vr::e2e::process_open_descriptors(server_->pid());
        if (fds > server_fds_peak_.load()) {
          server_fds_peak_ = fds;
          peak_phase_ = phase_.load();
        }
        std::vector<pid_t> pids;
        {
          std::lock_guard lock(loads_mu_);
          for (auto& p : loads_) {
            if (p) pids.push_back(p->pid());
          }
        }
        for (pid_t pid : pids) {
          const size_t t = vr::e2e::process_threads(pid);
          if (t > load_threads_peak_.load()) load_threads_peak_ = t;
        }
        if (const std::string_view phase = phase_.load(); phase == "steady" || phase == "task") {
          const double cpu = vr::e2e::process_cpu_seconds(server_->pid());
          std::lock_guard lock(cpu_mu_);
          cpu_samples_.push_back({Clock::now(), cpu});
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(250));
      }
    });
  }
  void stop_sampler() {
    if (sampler_.joinable()) {
      sampler_.request_stop();
      sampler_.join();
    }
  }

  // The server's CPU (% of one core) over the busiest window of kCpuWindow
  // that overlaps the task and ends by its end; -1 without such a window.
  double busiest_task_window() {
    std::lock_guard lock(cpu_mu_);
    if (task_start_ == Clock::time_point{} || task_end_ == Clock::time_point{}) return -1;
    double best = -1;
    size_t j = 0;
    for (size_t i = 0; i < cpu_samples_.size(); ++i) {
      const CpuSample& a = cpu_samples_[i];
      if (a.at > task_end_) break;
      j = std::max(j, i + 1);
      while (j < cpu_samples_.size() && cpu_samples_[j].at - a.at < kCpuWindow) ++j;
      if (j == cpu_samples_.size() || cpu_samples_[j].at > task_end_ + std::chrono::milliseconds(500)) break;
      const CpuSample& b = cpu_samples_[j];
      if (b.at < task_start_) continue;
      const double wall = std::chrono::duration<double>(b.at - a.at).count();
      best = std::max(best, 100.0 * (b.cpu_s - a.cpu_s) / wall);
    }
    return best;
  }

  // Stops the load processes and adds up how long their results waited.
  void stop_load(Figures& f) {
    uint64_t total_ms = 0, max_ms = 0, deleted = 0;
    for (auto& p : loads_) {
      (void)p->stop(Ms(20000));
      const std::string out = p->output();
      total_ms += counter_value(out, "result_wait_total_ms");
      max_ms = std::max(max_ms, counter_value(out, "result_wait_max_ms"));
      deleted += counter_value(out, "deleted");
      f.register_failures += counter_value(out, "register_failures");
      f.report_failures += counter_value(out, "report_failures");
      f.fetch_failures += counter_value(out, "fetch_failures");
    }
    if (deleted > 0) {
      f.wait_avg_s = static_cast<double>(total_ms) / 1000.0 / static_cast<double>(deleted);
      f.wait_max_s = static_cast<double>(max_ms) / 1000.0;
    }
  }

  // Stops the server (which saves the register with its countdowns) and
  // counts the machines it held online.
  uint32_t stop_and_count_online() {
    (void)server_->stop(Ms(60000));
    server_.reset();
    const auto bytes = vr::read_file(root_ + "/server/machines.dat").value_or(std::vector<uint8_t>{});
    uint32_t online = 0;
    for (const auto& m : vr::proto::decode_machine_file(bytes, nullptr)) online += m.countdown > 0 ? 1 : 0;
    return online;
  }

  const uint32_t count_;
  const uint32_t steady_seconds_;
  const bool task_;
  const uint32_t server_files_;  // 0: the server raises its own limit
  const std::string bin_;
  const uint32_t offset_ = vr::MachineEnv::from_environment().port_offset;
  std::string root_;
  std::unique_ptr<vr::e2e::Process> server_;
  std::vector<std::unique_ptr<vr::e2e::Process>> loads_;
  std::vector<uint32_t> ids_;
  Console console_;
  QcommHandle console_ep_ = nullptr;
  std::unique_ptr<vr::QftServerThread> console_qft_;
  std::unique_ptr<vr::QftServerThread> server_qft_;
  std::mutex loads_mu_;  // loads_ grows while the sampler reads it
  std::atomic<size_t> server_fds_peak_{0};
  std::atomic<size_t> load_threads_peak_{0};
  std::atomic<const char*> phase_{"start"};       // what the run is doing now
  std::atomic<const char*> peak_phase_{"start"};  // what it did at the descriptor peak
  // The server's CPU seconds, sampled through the steady minute and the task.
  static constexpr auto kCpuWindow = std::chrono::seconds(30);
  struct CpuSample {
    Clock::time_point at;
    double cpu_s;
  };
  std::mutex cpu_mu_;  // the samples and the task's times
  std::vector<CpuSample> cpu_samples_;
  Clock::time_point task_start_{};
  Clock::time_point task_end_{};
  std::jthread sampler_;  // last: stopped before the members it reads go
};

}  // namespace

int main(int argc, char** argv) {
  std::printf("%s\n", vr::describe(vr::raise_open_files_limit()).c_str());
  uint32_t steady_seconds = 60;
  bool task = true;
  uint32_t server_files = 0;
  std::vector<uint32_t> counts;
  if (argc == 4 && std::string_view(argv[1]) == "--tcp-floor-server") {
    return tcp_floor_server(vr::parse_ipv4(argv[2]).value_or(0), static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)));
  }
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--steady-seconds" && i + 1 < argc) {
      steady_seconds = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (a == "--no-task") {
      task = false;
    } else if (a == "--server-open-files" && i + 1 < argc) {
      server_files = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else {
      counts.push_back(static_cast<uint32_t>(std::strtoul(a.c_str(), nullptr, 10)));
    }
  }
  if (counts.empty()) counts = {1000, 5000, 19000};

  std::printf("%-7s %9s %8s %8s %9s %8s %9s %6s %9s %7s %7s %9s %9s %8s %8s\n", "agents", "reg (s)", "reg/1k", "cpu %",
              "cpu/1k", "rss MB", "relays/s", "lost", "task (s)", "done", "failed", "wait avg", "wait max",
              "fd peak", "threads");
  std::vector<Figures> all;
  for (uint32_t n : counts) {
    Figures f = Run(n, steady_seconds, task, server_files).go();
    all.push_back(f);
    std::printf("%-7u %9.2f %8.3f %8.2f %9.3f %8.1f %9.1f %6d %9.1f %7zu %7zu %9.2f %9.2f %7.1f%% %8zu\n", f.count,
                f.register_s, f.register_s * 1000.0 / n, f.cpu_percent, f.cpu_percent * 1000.0 / n, f.rss,
                static_cast<double>(f.relays) / steady_seconds, static_cast<int>(n) - static_cast<int>(f.online_at_end),
                f.task_s, f.task_done, f.task_failed, f.wait_avg_s, f.wait_max_s, 100.0 * f.fd_peak_share,
                f.load_threads);
    std::fflush(stdout);
  }
  std::printf("\n");
  for (const auto& f : all) {
    std::printf("%u agents: task cpu %.1f %% of a core (the task's busiest 30 s), %.1f s in all\n", f.count,
                f.task_cpu_percent, f.task_cpu_s);
  }
  for (const auto& f : all) {
    std::printf("%u agents: steady cpu %.2f %% of a core, the plain TCP floor for the same reports %.2f %%, ratio %s\n",
                f.count, f.cpu_percent, f.floor_percent, vr::bench::ratio_text(f.cpu_percent, f.floor_percent).c_str());
  }
  for (const auto& f : all) {
    std::printf("%u agents: register failures %llu, report failures %llu, package fetch failures %llu; "
                "descriptor peak during %s\n",
                f.count, static_cast<unsigned long long>(f.register_failures),
                static_cast<unsigned long long>(f.report_failures), static_cast<unsigned long long>(f.fetch_failures),
                f.fd_peak_phase);
  }
  // Cost per agent against the first count (the baseline of this run).
  const Figures& b = all.front();
  std::printf("\nper agent, as a ratio to %u agents (1.00 = flat):\n", b.count);
  std::printf("%-7s %10s %10s %10s %10s\n", "agents", "register", "cpu", "rss", "task");
  for (const auto& f : all) {
    std::printf("%-7u %10s %10s %10s %10s\n", f.count,
                vr::bench::ratio_text(f.register_s / f.count, b.register_s / b.count).c_str(),
                vr::bench::ratio_text(f.cpu_percent / f.count, b.cpu_percent / b.count).c_str(),
                vr::bench::ratio_text(f.rss / f.count, b.rss / b.count).c_str(),
                vr::bench::ratio_text(f.task_s / f.count, b.task_s / b.count).c_str());
  }
  std::ifstream load("/proc/loadavg");
  std::string avg;
  std::getline(load, avg);
  std::printf("load average: %s\n", avg.c_str());
  return 0;
}
