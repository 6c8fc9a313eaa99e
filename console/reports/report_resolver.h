// The report resolver without widgets: the task templates a report names for
// the computers it found fixable, matched against the server's template
// catalogue, the computers of each, the dialog's button states, and the
// machine ids of those computers among the console's clients.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/ini/ini_tree.h"
#include "common/proto/machine_records.h"
#include "console/reports/report_model.h"
#include "console/res/text_ids.h"

namespace vr::console {

// One template of the catalogue.
struct ResolverTemplate {
  std::string file_name;    // FileName without folders, as the catalogue spells it
  std::string script_name;  // ScriptName: the task list's text
  std::string bitmap;       // List_bmp: a plain file name in Temp, or "" (the default image)
};

// The template sections the catalogue holds (only those present, numbered
// below [Templates] Files), in number order.
std::vector<ResolverTemplate> ReadResolverCatalogue(const IniTreeDb& catalogue);

// The file-name part after the last '\' or, without one, after the last '/'.
std::string ResolverBaseName(std::string_view path);

// One row of the task list.
struct ResolverTaskRow {
  size_t report_position = 0;  // position in the report's resolver templates
  size_t catalogue_index = 0;  // the matching catalogue entry
};
// For each of the report's template names, in order, the first catalogue entry
// whose file name equals it without regard to case; names without one are left
// out. A name given twice gives two rows.
std::vector<ResolverTaskRow> MatchResolverTemplates(const std::vector<std::string>& report_templates,
                                                    const std::vector<ResolverTemplate>& catalogue);

// The computers (positions in `computers`) of the report's template position `p`.
std::vector<size_t> ResolverComputersOf(const std::vector<ReportResolverComputer>& computers, size_t p);

// "%d.%d.%d.%d" of the four parts.
std::string ResolverAddressText(const ReportResolverComputer& computer);

// The buttons for the computer list's check states.
struct ResolverButtons {
  bool run = false;         // "Run task": at least one computer checked
  bool select_all = false;  // 1190 enabled: the list is not empty
  uint32_t select_text = kTextSelectAllButton;  // kTextUnselectAllButton when every one is checked
};
ResolverButtons ResolverButtonState(const std::vector<bool>& checked);

// Fills every computer's machine id from the clients: the groups in their
// order, then the clients of no group (0); in each, the first client of that
// group, neither deleted nor completely deleted and with a machine id, whose
// name equals the computer's without regard to case. Unmatched keep 0. One pass
// over the clients builds a hash of the names, so the cost grows with clients
// plus computers.
void FillResolverMachineIds(const std::vector<proto::MachineRecord>& clients,
                            const std::vector<proto::GroupRecord>& groups,
                            std::vector<ReportResolverComputer>& computers);

}  // namespace vr::console
