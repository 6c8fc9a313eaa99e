// vrdat's view of the report files: the report folder list (".rfl"), the report
// request (report.maker) and the report name lists (repdel.tmp, repmov.tmp),
// and the writer of a report request from command-line options.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "tools/vrdat/dat_tables.h"

namespace vr::vrdat {

// "# folder <path> separator <c>", then "#\tkind\tname" and one row per entry.
void dump_report_folders(std::span<const uint8_t> data, DumpResult* r);
// "# mode", "# start", "# end", "# report", "# template", "# description"
// lines, then "#\tmachine" and one row per selected machine id.
void dump_report_job(std::span<const uint8_t> data, DumpResult* r);
// "#\tname" and one row per record.
void dump_report_list(std::span<const uint8_t> data, DumpResult* r);

// vrdat report-job OUT --name NAME --template T [--mode N]
//   [--start "MM/DD/YYYY hh:mm:ss"] [--end "..."] [--description D] [--machine HEXID]...
// Writes the request file after proto::check_report_job. 0 written; 2 usage
// (`problem` then says what is wrong with the request when it is more than a
// wrong command line); 3 the file cannot be written.
int write_report_job(const std::vector<std::string>& args, std::string* problem);

}  // namespace vr::vrdat
