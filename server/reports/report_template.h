// ReportTemplate: a report (.rep) while it is built from the result files (.rsp)
// of one task template.
//
// The report maker sets the period, the template, the description, the selected
// machines and the strict flag, writes the header, merges result files one at a
// time (each merge returns one result code, counted by the caller with
// CountResult), then writes the totals and saves the document.
//
// Report layout (a typed ini document):
//   [General]        StartDate, StartTime, EndDate, EndTime, Template, Description,
//                    then the totals TotalFiles, TotalValid, InvalidFormat,
//                    InvalidType, InvalidData, InvalidIP, InvalidName, InvalidTime,
//                    InvalidTemplate (longs)
//   [Machines]       machine name = its address from the machine register
//   [ReportSection]  result section name = its string Name, else the name itself
//   [<section>.<machine>]  Operation, Resolver, the date-rule keys, and every
//                    value key of the merged results renamed "MMDDYYYYhhmmss"
//                    after its result's date and time, with its type
//
// Merge result codes: 0 merged; 10 Date or Time missing or outside the period;
// 11 machine id missing or not selected; 12 other template; 13 Status missing or
// not "finished"; 14 a value could not be read or written; 15 a key of an
// unexpected type; 16 no machine name; 17 the file is not a whole typed ini
// document or has no [General] (also: the report lacks [ReportSection]); 18 the
// report lacks [General] or [Machines].
//
// The period is inclusive: a result dated exactly at its start or end belongs
// to it. Section and key look-ups of the growing report go through indexes
// of its own, so a merge costs the same with ten or ten thousand machines.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "common/ini/ini_document.h"
#include "common/proto/report_records.h"

namespace vr::reports {

enum MergeCode : int {
  kMergeOk = 0,
  kMergeBadTime = 10,
  kMergeBadMachine = 11,
  kMergeBadTemplate = 12,
  kMergeNotFinished = 13,
  kMergeBadValue = 14,
  kMergeBadType = 15,
  kMergeNoName = 16,
  kMergeBadFormat = 17,
  kMergeBadReport = 18,
};

// What the merge needs of the machine register: the name and the address
// (host order, first part of the dotted form in the high byte) of a machine id.
struct KnownMachine {
  std::string name;
  uint32_t ipv4 = 0;
};
using MachineLookup = std::function<std::optional<KnownMachine>(uint32_t machine_id)>;

// A moment of a result or of the period.
struct ReportMoment {
  proto::ReportDay date;
  proto::ReportClock time;
};
// <0, 0, >0 as a is before, equal to or after b (year down to seconds).
int compare_moments(const ReportMoment& a, const ReportMoment& b);

// The [General] facts of a result file that the checks read.
struct ResultHead {
  std::string machine_name;
  uint32_t machine_id = 0;
  std::optional<KnownMachine> known;  // the register's entry of that id
  ReportMoment moment;
};

// One chart of the report: owned by the report, freed with it.
struct ReportChart {
  std::string section, name, type;
  std::vector<std::pair<std::string, double>> series;
};

class ReportTemplate : public IniDocument {
 public:
  explicit ReportTemplate(MachineLookup machines);
  ~ReportTemplate() override = default;

  // ---- the request ----
  ReportMoment period_start;
  ReportMoment period_end;
  std::string template_name;
  std::string description;
  std::vector<uint32_t> selected_machines;  // empty: every machine
  bool strict = false;
  std::vector<std::unique_ptr<ReportChart>> charts;  // filled by nothing on the server

  // Clears the counters; adds [General] with the period, Template and
  // Description, then the empty [Machines] and [ReportSection]. 0; 7 a section
  // cannot be added; 8 a key cannot be added.
  [[nodiscard]] int WriteReportHeader();

  // Merges one result file; one of the codes above. Reads nothing but `path`.
  [[nodiscard]] int MergeResultIntoReport(const std::string& path);
  // The same over the file's bytes (the caller read them).
  [[nodiscard]] int MergeResultText(std::string_view text);

  // Counts one merged file in TotalFiles and in its code's counter.
  void CountResult(int code);
  // Appends the nine totals to [General]. 0; 7 no [General]; 8 a key cannot be added.
  [[nodiscard]] int WriteReportTotals();

  uint32_t total_files() const { return total_files_; }
  uint32_t count_of(int code) const;  // 0 counts the valid files
  // The eleven counters of the "no valid result" message: TotalFiles,
  // TotalValid, then codes 10, 11, 12, 13, 16, 17, 14, 15 and 18.
  std::array<uint32_t, 11> failure_counters() const;

 private:
  int check_strict_head(std::string_view text, ResultHead* head);
  int check_head(IniDocument& doc, bool strict_checks, ResultHead* head);
  int merge_sections(IniDocument& result, const ResultHead& head);
  int merge_section(IniDocument& result, int section, const std::string& stamp, const ResultHead& head);
  int find_or_add_target(const std::string& name);
  int copy_value(IniDocument& from, int section, int key, int target, std::string_view name);
  void reindex();

  MachineLookup machines_;
  uint32_t total_files_ = 0;
  std::array<uint32_t, 19> counts_{};  // by code (0 valid, 10..18)

  // Indexes of the report (lower-case names): sections, and the keys of
  // [Machines] and [ReportSection]. Rebuilt when the section count no longer
  // matches (the document was changed from outside).
  std::unordered_map<std::string, int> section_index_;
  std::unordered_set<std::string> machine_keys_;
  std::unordered_set<std::string> report_section_keys_;
  int indexed_sections_ = -1;
};

}  // namespace vr::reports
