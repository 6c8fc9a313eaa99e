// [General] checks of a result file (see result_checks.h).
#include "server/reports/result_checks.h"

#include <string>

#include "common/ini/ini_text.h"

namespace vr::reports {

// Reads the [General] values of a result file and turns what is missing, of the wrong type or not
// acceptable into a merge code. The index from general_section goes into each check, which stops
// at its first failure; read_machine and read_moment also leave what they read with the caller.
// Moments are ordered by the first field that differs, from year down to second.
int compare_moments(const ReportMoment& a, const ReportMoment& b) {
  const uint32_t av[] = {a.date.year, a.date.month, a.date.day, a.time.hours, a.time.minutes, a.time.seconds};
  const uint32_t bv[] = {b.date.year, b.date.month, b.date.day, b.time.hours, b.time.minutes, b.time.seconds};
  for (size_t i = 0; i < 6; ++i) {
    if (av[i] != bv[i]) return av[i] < bv[i] ? -1 : 1;
  }
  return 0;
}

int general_section(IniDocument& doc) { return doc.FindSection("General"); }

int check_status(IniDocument& doc, int general) {
  const int key = doc.FindKey(general, "Status");
  if (key < 0) return kMergeNotFinished;
  if (doc.GetKeyType(general, key) != kIniString) return kMergeBadType;
  std::string status;
  if (doc.GetString(general, key, status) != kIniOk) return kMergeBadValue;
  return ini_text::iequals(status, "finished") ? kMergeOk : kMergeNotFinished;
}

int read_machine(IniDocument& doc, int general, const MachineLookup& machines, ResultHead* head) {
  const int id_key = doc.FindKey(general, "Machine_ID");
  if (id_key < 0) return kMergeBadMachine;
  if (doc.GetKeyType(general, id_key) != kIniULong) return kMergeBadType;
  if (doc.GetULong(general, id_key, head->machine_id) != kIniOk) return kMergeBadValue;
  // Calling an empty std::function throws, so without a register the id counts as unknown and the
  // name has to come from the file.
  head->known = machines ? machines(head->machine_id) : std::nullopt;
  if (head->known && !head->known->name.empty()) {
    head->machine_name = head->known->name;
    return kMergeOk;
  }
  const int name_key = doc.FindKey(general, "Machine_name");
  if (name_key < 0 || doc.GetKeyType(general, name_key) != kIniString) return kMergeNoName;
  if (doc.GetString(general, name_key, head->machine_name) != kIniOk) return kMergeBadValue;
  return head->machine_name.empty() ? kMergeNoName : kMergeOk;
}

int check_template(IniDocument& doc, int general, std::string_view name) {
  const int key = doc.FindKey(general, "Template");
  std::string value;
  // The order matters: a key index below 0 must not reach the getters. Another type or an
  // unreadable value also gives 12 here, not 15 or 14 as in check_status.
  if (key < 0 || doc.GetKeyType(general, key) != kIniString || doc.GetString(general, key, value) != kIniOk) {
    return kMergeBadTemplate;
  }
  return ini_text::iequals(value, name) ? kMergeOk : kMergeBadTemplate;
}

int read_moment(IniDocument& doc, int general, ReportMoment* moment) {
  const int date = doc.FindKey(general, "Date");
  const int time = doc.FindKey(general, "Time");
  if (date < 0 || time < 0) return kMergeBadTime;
  // No type check comes first: whatever the getters refuse becomes 10. After a failure the moment
  // may be half filled, so it counts only when 0 came back.
  if (doc.GetDate(general, date, moment->date.month, moment->date.day, moment->date.year) != kIniOk ||
      doc.GetTime(general, time, moment->time.hours, moment->time.minutes, moment->time.seconds) != kIniOk) {
    return kMergeBadTime;
  }
  return kMergeOk;
}

}  // namespace vr::reports
