// The report files in vrdat (see report_tables.h).
#include "tools/vrdat/report_tables.h"

#include <cstdio>
#include <cstdlib>

#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "common/proto/report_records.h"

namespace vr::vrdat {
namespace {

using proto::ReportClock;
using proto::ReportDay;

// Prints the report files as tables and builds a report job file from command-line options. The
// three dump functions decode the bytes, write the rows, and find leftover bytes by encoding the
// decoded part again and comparing sizes. The job writer goes the other way: it starts from
// defaults, applies the options, has the job checked and only then writes it. Dates are printed
// and parsed in the same month/day/year form, so a printed moment can be given back as an option.
std::string moment_text(const ReportDay& d, const ReportClock& t) {
  char out[96];
  std::snprintf(out, sizeof out, "%02u/%02u/%04u %02u:%02u:%02u", d.month, d.day, d.year, t.hours, t.minutes,
                t.seconds);
  return out;
}

// Exactly six conversions must succeed. The extra character catches a tail: "1/2/2024 3:04:05"
// gives 6 and passes, while the same text with an "x" or a blank after it gives 7 and is refused.
// Ranges are not checked here, and a refused text may already have changed some fields, so the
// caller must drop the job.
bool parse_moment(const std::string& text, ReportDay* d, ReportClock* t) {
  char tail = 0;
  return std::sscanf(text.c_str(), "%u/%u/%u %u:%u:%u%c", &d->month, &d->day, &d->year, &t->hours, &t->minutes,
                     &t->seconds, &tail) == 6;
}

}  // namespace

void dump_report_folders(std::span<const uint8_t> data, DumpResult* r) {
  proto::ReportFolderList list;
  const bool whole = proto::decode_report_folder_list(data, &list);
  // Data without the header and one more byte has no table, whatever the decoder returned.
  if (data.size() < proto::ReportFolderList::kHeaderSize + 1) {
    r->header_ok = false;
    return;
  }
  r->text = "# folder " + esc(list.folder) + " separator " + esc(std::string(1, list.separator)) + "\n";
  r->text += "#\tkind\tname\n";
  for (size_t i = 0; i < list.entries.size(); ++i) {
    r->text += std::to_string(i) + "\t" + esc(std::string(1, list.entries[i].kind)) + "\t" +
               esc(list.entries[i].name) + "\n";
  }
  // If 100 bytes were given and the decoded part encodes to 90, 10 are trailing. This holds as
  // long as encoding gives back the size that decoding consumed.
  if (!whole) r->trailing = data.size() - proto::encode_report_folder_list(list).size();
}

void dump_report_job(std::span<const uint8_t> data, DumpResult* r) {
  proto::ReportJob job;
  if (proto::decode_report_job(data, &job) != proto::ReportJobDecode::kOk) {
    r->header_ok = false;
    return;
  }
  r->text = "# mode " + std::to_string(job.mode) + "\n# start " + moment_text(job.start_date, job.start_time) +
            "\n# end " + moment_text(job.end_date, job.end_time) + "\n# report " + esc(job.report_name) +
            "\n# template " + esc(job.template_name) + "\n# description " + esc(job.description) + "\n";
  r->text += "#\tmachine\n";
  for (size_t i = 0; i < job.machines.size(); ++i) {
    char id[16];
    std::snprintf(id, sizeof id, "%08X", job.machines[i]);
    r->text += std::to_string(i) + "\t" + id + "\n";
  }
  // Computed for every decoded job; it comes to 0 when the job fills the data.
  r->trailing = data.size() - proto::encode_report_job(job).size();
}

void dump_report_list(std::span<const uint8_t> data, DumpResult* r) {
  std::vector<std::string> names;
  const bool whole = proto::decode_report_name_list(data, &names);
  r->text = "#\tname\n";
  for (size_t i = 0; i < names.size(); ++i) r->text += std::to_string(i) + "\t" + esc(names[i]) + "\n";
  if (!whole) r->trailing = data.size() - proto::encode_report_name_list(names).size();
}

// The first argument is the output path, the rest are option and value pairs. Returns 0 when
// written, 2 for refused arguments and 3 when the file can't be written.
int write_report_job(const std::vector<std::string>& args, std::string* problem) {
  if (args.empty()) return 2;
  proto::ReportJob job;
  job.mode = 1;
  job.start_date = {1, 1, 1970};
  job.end_date = {12, 31, 2037};
  job.end_time = {23, 59, 59};
  // Flags rather than a test for empty text: an empty value counts as given and is left to the job
  // check.
  bool named = false;
  bool templated = false;
  for (size_t i = 1; i < args.size(); ++i) {
    const std::string& opt = args[i];
    if (i + 1 >= args.size()) return 2;
    // The value is taken as it stands, so "--name --mode" sets the name to "--mode".
    const std::string& value = args[++i];
    if (opt == "--name") {
      job.report_name = value;
      named = true;
    } else if (opt == "--template") {
      job.template_name = value;
      templated = true;
    } else if (opt == "--description") {
      job.description = value;
    } else if (opt == "--mode") {
      char* end = nullptr;
      const unsigned long mode = std::strtoul(value.c_str(), &end, 10);
      // The limit keeps the cast below from wrapping: 256 would become 0.
      if (value.empty() || *end != '\0' || mode > 255) {
        *problem = "mode \"" + printable_text(value) + "\" is not a number";
        return 2;
      }
      job.mode = static_cast<uint8_t>(mode);
    } else if (opt == "--start") {
      if (!parse_moment(value, &job.start_date, &job.start_time)) return 2;
    } else if (opt == "--end") {
      if (!parse_moment(value, &job.end_date, &job.end_time)) return 2;
    } else if (opt == "--machine") {
      char* end = nullptr;
      const unsigned long id = std::strtoul(value.c_str(), &end, 16);
      // Hexadecimal, at most 32 bits: "1FFFFFFFF" is refused instead of losing its top digit.
      if (value.empty() || *end != '\0' || id > 0xFFFFFFFFul) return 2;
      // The option may be repeated; ids are kept in the order given.
      job.machines.push_back(static_cast<uint32_t>(id));
    } else {
      return 2;
    }
  }
  if (!named || !templated) return 2;
  // What the server would refuse or misread is refused here, in words.
  *problem = proto::check_report_job(job);
  if (!problem->empty()) return 2;
  // Reached after all checks have passed, so a refused job leaves an existing file at this path
  // untouched.
  return write_file_atomic(args[0], proto::encode_report_job(job)) ? 0 : 3;
}

}  // namespace vr::vrdat
