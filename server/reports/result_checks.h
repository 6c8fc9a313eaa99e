// The checks of a result file's [General] section, shared by the merge of a
// result into a report and by the choice of each machine's newest result.
// Each returns 0 or the merge code of its failure (see report_template.h).
#pragma once

#include <string_view>

#include "common/ini/ini_document.h"
#include "server/reports/report_template.h"

namespace vr::reports {

// The index of [General], -1 when the document has none.
int general_section(IniDocument& doc);
// Status must be the string "finished" (any case): 13 missing or another
// text, 15 not a string.
int check_status(IniDocument& doc, int general);
// Machine_ID must be an unsigned number (11 missing, 15 another type); the
// name is the register's, else the string Machine_name (16 when neither).
int read_machine(IniDocument& doc, int general, const MachineLookup& machines, ResultHead* head);
// Template must be a string equal to `name` (any case), else 12.
int check_template(IniDocument& doc, int general, std::string_view name);
// Date must be a date and Time a time, else 10.
int read_moment(IniDocument& doc, int general, ReportMoment* moment);

}  // namespace vr::reports
