// ReportModel: a downloaded report (.rep) computed into what the administrator
// reads.
//
// The report holds, per report item and computer, the values of the task
// results with the rule the server recorded for combining them. The model
// writes a header, a summary (totals, averages, counts of computers past or
// within a date limit), the details by item or by computer, and gathers the
// chart definitions and the computers on which a resolver task could fix what
// the report found. Everything is written through a ReportRowWriter, so one
// computation gives the on-screen list, the saved page and the printed page.
//
// The model takes what the console holds as inputs (ReportModelInputs): the
// connected server's name, the templates folder, the clock of the date rules
// and the load's pause. It never changes the document. Sections are found
// through a name index built at load, so a report of thousands of computers
// and items renders in time proportional to its size.
//
// Sums and averages are computed in 64 bits (every long of a report is a
// 32-bit field; totals over many computers would wrap).
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/base/clock.h"
#include "common/ini/ini_document.h"
#include "console/reports/report_row_writer.h"

namespace vr::console {

// The report pages: by sections, by computers, charts.
enum ReportPage : int { kReportPageSections = 0, kReportPageComputers = 1, kReportPageCharts = 2 };

// One computer on which a resolver template applies.
struct ReportResolverComputer {
  std::string name;
  std::array<uint32_t, 4> ip{};  // first part of the dotted form first
  uint32_t machine_id = 0;       // filled in by the report view
  uint32_t template_index = 0;   // position in resolver_templates()
};

struct ReportSeriePoint {
  std::string label;
  double value = 0;
};

// One chart of the report, summed over its computers.
struct ReportChartDef {
  std::string key;  // the chart's section name without ".<computer>"
  std::string name;
  std::string type;  // "ibars3d": 3-D bars; anything else a pie
  uint32_t month = 0, day = 0, year = 0;
  int32_t expire_days = 0;
  bool dated = false;  // ChartExpire and ChartDate were present
  std::vector<ReportSeriePoint> series;
};

struct ReportModelInputs {
  std::string server_name;       // the connected server, for the summary
  std::string templates_folder;  // the console's "Task Templates/" (ends in '/')
  const Clock* clock = nullptr;  // the date rules' "now"; the system clock when null
  uint32_t load_pause_ms = 0;    // pause of the load every 100 lines (the view: 1)
};

class ReportModel {
 public:
  explicit ReportModel(ReportModelInputs inputs);
  ReportModel(const ReportModel&) = delete;
  ReportModel& operator=(const ReportModel&) = delete;

  // Loads the report, replacing what was loaded. 0 loaded (path() becomes
  // `path`); otherwise the document's load code, with path() and the document
  // left empty.
  [[nodiscard]] int Load(const std::string& path);

  // Rebuilds the charts and the resolver lists, then writes `page` (kReportPage*)
  // between the writer's begin and end; the charts page writes nothing.
  void Render(ReportRowWriter& writer, const std::string& page_title, int page);

  void WriteHeader(ReportRowWriter& writer, const std::string& page_title);
  void WriteComputers(ReportRowWriter& writer);
  void WriteSummary(ReportRowWriter& writer);
  void WriteAggregate(const std::string& item, const std::string& title, ReportRowWriter& writer);
  void ReportItemCompute(const std::string& item, const std::string& title, ReportRowWriter& writer,
                         bool details);
  void WriteReportByItems(ReportRowWriter& writer, const std::string& page_title);
  void WriteReportByComputers(ReportRowWriter& writer, const std::string& page_title);
  // Rebuilds charts() from the report's chart sections.
  void ReportChartDefs();
  void AddResolverComputer(const std::string& template_name, const std::string& computer,
                           uint32_t ip1, uint32_t ip2, uint32_t ip3, uint32_t ip4);

  // True when the date (month, day, year) at the current time of day lies more
  // than `days` days before now (local time); a date mktime rejects is not older.
  bool IsOlderThan(uint32_t month, uint32_t day, uint32_t year, int32_t days) const;
  // A key name of fourteen or more characters as "MM/DD/YYYY - hh:mm:ss" of
  // its first fourteen; a shorter one unchanged.
  static std::string FormatStampKey(const std::string& name);

  // Leaves the details out of the page by items ("summary only" print and export).
  void set_summary_only(bool on) { m_summaryOnly = on; }
  bool summary_only() const { return m_summaryOnly; }
  const std::string& path() const { return m_path; }
  const std::vector<ReportChartDef>& charts() const { return m_charts; }
  const std::vector<std::string>& resolver_templates() const { return m_resolverTemplates; }
  const std::vector<ReportResolverComputer>& resolver_computers() const { return m_resolverComputers; }
  std::vector<ReportResolverComputer>& resolver_computers() { return m_resolverComputers; }

 private:
  struct Computer {
    std::string name;
    std::array<uint32_t, 4> ip{};
  };
  struct Aggregate;

  int section(const std::string& name) const;
  int item_section(const std::string& item, const std::string& computer) const;
  bool section_has_data(int section);
  bool ItemHasData(const std::string& item);
  // The string keys of [ReportSection] in order: (item, title).
  std::vector<std::pair<std::string, std::string>> report_items();
  // The value of key `key` of `section` as a row shows it.
  std::string value_text(int section, int key);
  std::string row_label(int section, int key);
  void add_value(Aggregate& agg, int section, int key);
  void write_aggregate_row(const Aggregate& agg, const std::string& title, bool emphasised,
                           ReportRowWriter& writer);
  void build_index();
  // The resolver lists' lookups: a template's position by its lower-case
  // name, a computer's entry by its template, address and name.
  static std::string resolver_key(uint32_t template_index, const std::array<uint32_t, 4>& ip,
                                  const std::string& computer);
  void clear_resolvers();
  void reindex_resolver_computers();

  const ReportModelInputs m_inputs;
  SystemClock m_systemClock;
  bool m_summaryOnly = false;
  std::vector<ReportResolverComputer> m_resolverComputers;
  std::vector<std::string> m_resolverTemplates;
  std::unordered_map<std::string, uint32_t> m_resolverTemplateIndex;
  std::unordered_map<std::string, size_t> m_resolverComputerIndex;
  std::vector<ReportChartDef> m_charts;
  std::string m_path;
  IniDocument m_doc;
  // Built at load: lower-case section name -> its first index; the computers
  // of [Machines] (IPv4 keys) in order.
  std::unordered_map<std::string, int> m_sectionIndex;
  std::vector<Computer> m_computers;
  int m_machinesSection = -1;
};

}  // namespace vr::console
