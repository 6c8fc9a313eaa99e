// report_merge_bench: how fast the report maker merges result files, in the
// every-result mode (strict checks, every file merged) and in the newest-result
// mode (each machine's newest result chosen, then merged), against a baseline
// measured in the same run: loading the same files with IniDocument alone.
// The maker's pause between files and its messages are not part of it.
//
//   report_merge_bench [--files N] [--machines M] [--rounds R]
// Defaults: 10,000 results of 500 machines, 5 rounds; medians are printed with
// the ratio of each mode's rate to the baseline's (1.0 = as fast as loading).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/ini/ini_document.h"
#include "server/reports/report_maker.h"
#include "server/reports/report_template.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string result_text(uint32_t index, uint32_t machines) {
  const uint32_t machine = index % machines;
  char text[1024];
  std::snprintf(text, sizeof text,
                "[General]\nMachine_ID = %08X\nMachine_IP = 10.0.%u.%u\nMachine_name = \"PC-%04u\"\n"
                "Template = \"Full scan\"\nDescription = \"Script Report\"\nTime = %02u:%02u:%02u\n"
                "Date = 03/%02u/2007\nStatus = \"finished\"\n\n"
                "[Scan]\nName = \"Scan results\"\nOperation = \"sum\"\nValue = %u\nValue1 = \"clean\"\n"
                "Value2 = 10.0.0.%u\nValue3 = 03/%02u/2007\nOther = 1\n\n"
                "[Threats]\nName = \"Threats found\"\nOperation = \"dateautosum\"\nExpire = 30\n"
                "Value = \"none\"\n\n[Log]\nExclude = 1\nValue = \"skipped\"\n",
                machine + 1, machine / 250, machine % 250, machine + 1, index % 24, index % 60, (index / 60) % 60,
                1 + index % 28, index, index % 250, 1 + index % 28);
  return text;
}

// Sorts its own copy, so the caller's list keeps its round order. An even count gives the upper of
// the two middle values; the list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  uint32_t files = 10000;
  uint32_t machines = 500;
  int rounds = 5;
  // Options are read as name and value pairs; a last name without a value is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string opt = argv[i];
    const long v = std::strtol(argv[i + 1], nullptr, 10);
    // Zero, negative or non-numeric values leave the default in place. This keeps `machines`
    // usable as a divisor and gives `median` at least one round.
    if (v <= 0) continue;
    if (opt == "--files") files = static_cast<uint32_t>(v);
    if (opt == "--machines") machines = static_cast<uint32_t>(v);
    if (opt == "--rounds") rounds = static_cast<int>(v);
  }
  std::string dir = (fs::temp_directory_path() / "vr_report_bench_XXXXXX").string();
  // mkdtemp fills in the X's inside `dir` itself, so the paths below use the real folder name.
  if (::mkdtemp(dir.data()) == nullptr) return 1;
  std::vector<std::string> paths;
  for (uint32_t i = 0; i < files; ++i) {
    char name[32];
    // The first eight hex digits count the machine's results from 1, the last eight are its
    // number, so no two files share a name. Index 1234 of 500 machines becomes
    // 00000003000000eb.rsp.
    std::snprintf(name, sizeof name, "/%08x%08x.rsp", i / machines + 1, i % machines + 1);
    paths.push_back(dir + name);
    if (!vr::write_file_atomic(paths.back(), result_text(i, machines))) return 1;
  }
  const vr::reports::MachineLookup no_register;  // names come from the files

  // The rate is over all input files, even when the body merges only some of them, so the three
  // figures share one unit.
  auto timed = [&](auto&& body) {
    const auto t0 = Clock::now();
    body();
    return static_cast<double>(files) / std::chrono::duration<double>(Clock::now() - t0).count();
  };
  // Called inside the timed bodies, so creating the report and writing its header count towards
  // both merge modes.
  auto new_report = [&](bool strict) {
    auto r = std::make_unique<vr::reports::ReportTemplate>(no_register);
    r->period_start = {{3, 1, 2007}, {0, 0, 0}};
    r->period_end = {{3, 31, 2007}, {23, 59, 59}};
    r->template_name = "Full scan";
    r->strict = strict;
    (void)r->WriteReportHeader();
    return r;
  };

  std::vector<double> load_rates, every_rates, newest_rates, every_ratio, newest_ratio;
  uint32_t merged_every = 0, merged_newest = 0;
  for (int round = 0; round < rounds; ++round) {
    int loaded = 0;
    const double load = timed([&] {
      for (const auto& p : paths) {
        vr::IniDocument doc;
        // Adds 1 for each file that loads; the sum is checked after the timing.
        loaded += doc.Load(p) == vr::kIniOk;
      }
    });
    const double every = timed([&] {
      auto r = new_report(true);
      for (const auto& p : paths) r->CountResult(r->MergeResultIntoReport(p));
      (void)r->WriteReportTotals();
      merged_every = r->count_of(vr::reports::kMergeOk);
    });
    const double newest = timed([&] {
      auto r = new_report(false);
      vr::reports::ResultSelectionList selection;
      // Every file must be offered before any merge, since a later path can hold a newer result
      // for the same machine.
      for (const auto& p : paths) (void)vr::reports::SelectNewestResult(selection, p, "Full scan", no_register);
      for (const auto& e : selection.entries) r->CountResult(r->MergeResultIntoReport(e.path));
      (void)r->WriteReportTotals();
      merged_newest = r->count_of(vr::reports::kMergeOk);
    });
    // A baseline in which some file failed to load would not be comparable, so the run ends
    // without figures.
    if (loaded != static_cast<int>(files)) return 1;
    load_rates.push_back(load);
    every_rates.push_back(every);
    newest_rates.push_back(newest);
    // Each ratio pairs measurements of the same round, so the printed median ratio can differ from
    // the quotient of the printed median rates.
    every_ratio.push_back(every / load);
    newest_ratio.push_back(newest / load);
  }
  fs::remove_all(dir);
  std::printf("report merge, %u result files of %u machines, median of %d rounds\n", files, machines, rounds);
  std::printf("  IniDocument load alone   %10.0f files/s\n", median(load_rates));
  std::printf("  every result (strict)    %10.0f files/s  ratio %.2f  (%u merged)\n", median(every_rates),
              median(every_ratio), merged_every);
  std::printf("  newest result per machine %9.0f files/s  ratio %.2f  (%u merged)\n", median(newest_rates),
              median(newest_ratio), merged_newest);
  return 0;
}
