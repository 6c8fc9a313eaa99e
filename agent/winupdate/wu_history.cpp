// The update history's items as result sections.
#include "agent/winupdate/wu_history.h"

#include <strings.h>

#include "agent/winupdate/wu_texts.h"
#include "common/base/bytes.h"

namespace vr::agent::winupdate {
namespace {

// Turns the update history into result sections while it is being parsed. WriteHistory puts out
// the list header and runs ParseFile, whose callbacks walk a table of tree steps: a start tag
// moves the state inward and keeps attribute values, an end tag moves it back out and keeps
// element text. When an itemStatus ends, its collected fields are printed and emptied for the next
// one. The target string is held only while the parse runs.
const char* const kSpacer = "[WUI_Spacer]\nExclude = 1\nName = \"\"\nValue=\"\"\n";

// A text as the result file may hold it: at most 1023 bytes, no line breaks.
std::string result_text(const char* text) {
  std::string s(text, fit_text_length(text, kHistoryTextMax + 1));
  for (char& c : s) {
    // Replaced one for one, so CR LF becomes two blanks and the length stays within the limit.
    if (c == '\n' || c == '\r') c = ' ';
  }
  return s;
}

// The attribute's value (name compared without case), empty when missing.
std::string attribute(const char** attributes, const char* name) {
  // Names and values alternate and a null name ends the list, hence the step of two.
  for (size_t i = 0; attributes != nullptr && attributes[i] != nullptr; i += 2) {
    if (strcasecmp(attributes[i], name) == 0) return result_text(attributes[i + 1]);
  }
  return {};
}

bool is(const char* name, const char* element) { return strcasecmp(name, element) == 0; }

// Transitions of the history's tree: the element, the state it is met in and
// the state inside it.
struct Step {
  const char* element;
  int outer;
  int inner;
};
// Each inner state occurs in one row only, so an end tag can find its way back out from state_
// alone, without a stack.
constexpr Step kSteps[] = {
    {"itemstatus", 0, 1},   {"identity", 1, 2},  {"publishername", 2, 3},
    {"description", 1, 4},  {"size", 4, 5},      {"descriptiontext", 4, 6},
    {"title", 6, 7},        {"eula", 6, 8},      {"platform", 1, 9},
    {"processorarchitecture", 9, 10}, {"version", 9, 11}, {"installstatus", 1, 12},
    {"client", 1, 13},
};

}  // namespace

int WuHistoryHandler::WriteHistory(std::string* out, const std::string& history_path) {
  // A parse that stopped on an error can leave the state inside an item and fields half filled, so
  // both are reset before each run.
  state_ = 0;
  out_ = out;
  clear_item();
  *out += kSpacer;
  *out += kSpacer;
  appendf(out, "[WUI_List]\nExclude = 1\nName = \"%s\"\nValue=\"\"\nBold = 1\n", wu_text(kTxtUpdatesList).c_str());
  const int rc = ParseFile(history_path);
  out_ = nullptr;
  return rc;
}

void WuHistoryHandler::OnStartElement(const char* name, const char** attributes) {
  for (const Step& s : kSteps) {
    // An element without a matching row leaves the state alone. A root element around the items is
    // passed over this way, and itemStatus is still met in state 0.
    if (state_ != s.outer || !is(name, s.element)) continue;
    state_ = s.inner;
    switch (s.inner) {
      case 1:
        clear_item();
        fields_[kTime] = attribute(attributes, "timestamp");
        break;
      case 2:
        fields_[kName] = attribute(attributes, "name");
        break;
      case 4:
        fields_[kPriority] = attribute(attributes, "priority");
        break;
      case 12:
        fields_[kInstallStatus] = attribute(attributes, "value");
        fields_[kNeedsReboot] = attribute(attributes, "needsreboot");
        break;
      default:
        break;
    }
    return;
  }
}

void WuHistoryHandler::OnEndElement(const char* name, const char* text) {
  for (const Step& s : kSteps) {
    if (state_ != s.inner || !is(name, s.element)) continue;
    state_ = s.outer;
    if (s.inner == 1) write_item();
    // Element text is complete only at the end tag, so size and title are stored here and not in
    // OnStartElement.
    if (s.inner == 5) fields_[kSize] = result_text(text);
    if (s.inner == 7) fields_[kDescription] = result_text(text);
    return;
  }
}

void WuHistoryHandler::clear_item() {
  for (auto& f : fields_) f.clear();
}

void WuHistoryHandler::write_item() {
  // ParseFile can also be called directly on the handler; out_ is then null and items are dropped.
  if (out_ == nullptr) return;
  std::string& time = fields_[kTime];
  // Changes the field itself, so both places that print the time show it alike:
  // "2026-12-01T08:15:02" becomes "2026-12-01 08:15:02".
  if (const size_t t = time.find('T'); t != std::string::npos) time[t] = ' ';
  std::string& out = *out_;
  out += "\n";
  out += kSpacer;
  const struct {
    const char* section;
    WuText name;
    Field field;
  } items[] = {
      {"WUI_Name", kTxtItemName, kName},
      {"WUI_Description", kTxtItemDescription, kDescription},
      {"WUI_Size", kTxtItemSize, kSize},
      {"WUI_Priority", kTxtItemPriority, kPriority},
      {"WUI_Time", kTxtItemTime, kTime},
      {"WUI_InstallStatus", kTxtItemInstallStatus, kInstallStatus},
      {"WUI_NeedsReboot", kTxtItemNeedsReboot, kNeedsReboot},
  };
  // A field the history did not give is still printed, with an empty value, so each item has the
  // same sections.
  for (const auto& i : items) {
    appendf(&out, "\n[%s]\nExclude = 1\nName = %s\nValue = \"%s\"\n", i.section, wu_text(i.name).c_str(),
            fields_[i.field].c_str());
  }
  out += "\n\n[WUI_Report]\n";
  appendf(&out, "Name = \"%s\"\n", wu_text(kTxtUpdatesList).c_str());
  appendf(&out, "Value0001 = \"%s\"\n", fields_[kName].c_str());
  appendf(&out, "Value0002 = \"     %s: %s\"\n", wu_text(kTxtItemDescription).c_str(), fields_[kDescription].c_str());
  const struct {
    const char* key;
    WuText name;
    Field field;
  } lines[] = {
      {"Value0003", kTxtItemSize, kSize},
      {"Value0004", kTxtItemPriority, kPriority},
      {"Value0005", kTxtItemTime, kTime},
      {"Value0006", kTxtItemInstallStatus, kInstallStatus},
      {"Value0008", kTxtItemNeedsReboot, kNeedsReboot},   // there is no Value0007
  };
  for (const auto& l : lines) {
    appendf(&out, "%s = \"     %s : %s\"\n", l.key, wu_text(l.name).c_str(), fields_[l.field].c_str());
  }
  out += "Value0009 = \n";
  clear_item();
}

}  // namespace vr::agent::winupdate
