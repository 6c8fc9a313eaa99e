// bench_cleaner: the cost of one clean-up pass over a results folder of COUNT
// task results ("%08x%08x.rsp" with [General] Date and Time), of which one in
// fifty is older than the result age (7 days) and goes; the rest are kept.
//
// Measured in the same run, on the same files (warm in the page cache):
//   baseline  list the folder and read every file whole (the least a pass
//             that looks at each result's date can do)
//   pass      ResultCleaner::CleanOldResults without the 1 ms pause per file
// and the pause itself (1,000 sleeps of 1 ms), from which the pass as the
// server runs it is projected: pass + COUNT x pause. With --real-pause that
// pass is run and timed instead. The ratio pass / baseline shows the work per
// file; the projected pass against 60 s says whether a pass fits the cadence.
//
//   bench_cleaner [COUNT] [--real-pause]      default: 50000
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/base/clock.h"
#include "common/base/file_util.h"
#include "server/cleaner/result_cleaner.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

std::string result_text(std::time_t when) {
  std::tm tm{};
  localtime_r(&when, &tm);
  char text[256];
  std::snprintf(text, sizeof text,
                "[General]\r\nDate = %02d/%02d/%04d\r\nTime = %02d:%02d:%02d\r\nMachine_ID = 0000ABCD\r\n\r\n"
                "[Task]\r\nName = \"Scan the disks\"\r\nResult = 0\r\nLine0001 = \"nothing found\"\r\n\r\n",
                tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return text;
}

double read_all(const std::string& folder) {
  const auto t0 = Clock::now();
  size_t bytes = 0;
  for (const auto& e : fs::directory_iterator(folder)) {
    if (auto text = vr::read_text_file(e.path().string())) bytes += text->size();
  }
  const double s = seconds_since(t0);
  if (bytes == 0) std::fprintf(stderr, "nothing read\n");
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  size_t count = 50000;
  bool real_pause = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--real-pause") == 0) {
      real_pause = true;
    } else {
      count = static_cast<size_t>(std::strtoul(argv[i], nullptr, 10));
    }
  }
  const std::string root = (fs::temp_directory_path() / ("vr_bench_cleaner_" + std::to_string(::getpid()))).string();
  const std::string results = root + "/Task Results";
  fs::create_directories(results);
  const std::time_t now = std::time(nullptr);
  size_t old = 0;
  for (size_t i = 0; i < count; ++i) {
    const bool is_old = i % 50 == 0;
    old += is_old ? 1 : 0;
    char name[32];
    std::snprintf(name, sizeof name, "%08x%08zx.rsp", 0x10000000u, i);
    if (!vr::write_file_atomic(results + "/" + name, result_text(now - (is_old ? 30 : 1) * 86400))) {
      std::fprintf(stderr, "cannot write the results\n");
      return 1;
    }
  }

  vr::SystemClock clock;
  vr::cleaner::CleanerTiming timing;
  timing.file_pause = real_pause ? std::chrono::milliseconds(1) : std::chrono::milliseconds(0);
  vr::cleaner::ResultCleaner cleaner({results, root + "/Alerts", {}}, clock, nullptr, nullptr, timing);
  cleaner.set_days(7);

  const double baseline = std::min(read_all(results), read_all(results));
  const auto t0 = Clock::now();
  const vr::cleaner::CleanCounts n = cleaner.CleanOldResults(results, vr::cleaner::kCleanAll);
  const double pass = seconds_since(t0);

  const auto p0 = Clock::now();
  for (int i = 0; i < 1000; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const double pause = seconds_since(p0) / 1000;
  const double as_run = real_pause ? pass : pass + static_cast<double>(count) * pause;

  std::printf("results %zu, deleted %zu (expected %zu), kept %zu\n", count, n.results, old, count - n.results);
  std::printf("baseline (list and read every file): %.3f s\n", baseline);
  std::printf("pass without the per-file pause:     %.3f s  ratio to baseline %.2f\n",
              real_pause ? pass - static_cast<double>(count) * pause : pass,
              (real_pause ? pass - static_cast<double>(count) * pause : pass) / baseline);
  std::printf("1 ms pause, measured:                %.3f ms\n", pause * 1000);
  std::printf("pass as the server runs it (%s): %.1f s  = %.0f%% of the 60 s cadence\n",
              real_pause ? "timed" : "projected", as_run, 100.0 * as_run / 60.0);
  std::error_code ec;
  fs::remove_all(root, ec);
  return n.results == old ? 0 : 1;
}
