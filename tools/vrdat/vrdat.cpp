// vrdat: the operator's and the tests' view of the server's fixed-record files.
//
//   vrdat dump FILE [--kind machines|groups|scheduler|activetasks|queue|alerts|
//                           reportfolders|reportjob|reportlist]
//   vrdat report-job OUT --name NAME --template T [--mode N] [--start "MM/DD/YYYY hh:mm:ss"]
//                    [--end "..."] [--description D] [--machine HEXID]...
//   vrdat --version
//
// Prints a header line and one tab-separated row per record (see dat_tables.h for
// the columns). Without --kind the kind comes from the file name (machines.dat,
// groups.dat, scheduler.dat, activetasks.dat/.sav, queue.dat, alerts.dat, and
// their ".bak" or set-aside copies; report.maker, repdel.tmp, repmov.tmp and
// "*.rfl" report folder lists). report-job writes a report request as the
// console's report wizard does (mode 1, the whole time range by default), after
// checking it as the server would (mode, period, a plain template name, a report
// name of 1-64 letters, digits or '_' plus ".rep"); a request that fails the
// check is not written and the reason is printed.
// Exit status: 0 done; 1 the file is damaged (a partial record at the end, or
// fewer records than its count; the whole records are still printed); 2 usage;
// 3 the file cannot be read.
#include <cstdio>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "tools/vrdat/dat_tables.h"
#include "tools/vrdat/report_tables.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: vrdat dump FILE [--kind machines|groups|scheduler|activetasks|queue|alerts|\n"
               "                        reportfolders|reportjob|reportlist]\n"
               "       vrdat report-job OUT --name NAME --template T [--mode N] [--start \"MM/DD/YYYY "
               "hh:mm:ss\"]\n"
               "                        [--end \"...\"] [--description D] [--machine HEXID]...\n"
               "       vrdat --version\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--version") {
    std::printf("vrdat %s\n", VR_VERSION);
    return 0;
  }
  if (!args.empty() && args[0] == "report-job") {
    std::string problem;
    const int rc = vr::vrdat::write_report_job({args.begin() + 1, args.end()}, &problem);
    if (rc == 2 && !problem.empty()) {
      std::fprintf(stderr, "vrdat: report-job: %s\n", problem.c_str());
      return 2;
    }
    if (rc == 2) return usage();
    if (rc == 3) std::fprintf(stderr, "vrdat: %s: cannot be written\n", args.size() > 1 ? args[1].c_str() : "");
    return rc;
  }
  if (args.size() < 2 || args[0] != "dump") return usage();
  const std::string file = args[1];
  std::optional<vr::vrdat::Kind> kind;
  for (size_t i = 2; i < args.size(); ++i) {
    if (args[i] == "--kind" && i + 1 < args.size()) {
      kind = vr::vrdat::parse_kind(args[++i]);
      if (!kind) return usage();
    } else {
      return usage();
    }
  }
  if (!kind) kind = vr::vrdat::kind_from_file_name(file);
  if (!kind) {
    std::fprintf(stderr, "vrdat: %s: cannot tell the kind from the name; use --kind\n", file.c_str());
    return 2;
  }
  auto data = vr::read_file(file);
  if (!data) {
    std::fprintf(stderr, "vrdat: %s: cannot be read\n", file.c_str());
    return 3;
  }
  vr::vrdat::DumpResult r = vr::vrdat::dump(*kind, *data);
  if (!r.header_ok) {
    std::fprintf(stderr, "vrdat: %s: too short for its record count\n", file.c_str());
    return 1;
  }
  std::fwrite(r.text.data(), 1, r.text.size(), stdout);
  int status = 0;
  if (r.trailing != 0) {
    std::fprintf(stderr, "vrdat: %s: %zu bytes of a partial record at the end\n", file.c_str(), r.trailing);
    status = 1;
  }
  if (r.missing != 0) {
    std::fprintf(stderr, "vrdat: %s: %zu counted records missing\n", file.c_str(), r.missing);
    status = 1;
  }
  return status;
}
