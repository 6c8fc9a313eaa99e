// vrtsk: a task file's items and the template index, as the console builds them.
//
//   vrtsk tree FILE                          the items (see task_tree_text.h)
//   vrtsk set FILE SECTION state|value TEXT  one item edited as the tree edits it, then saved
//   vrtsk index CATALOGUE [FOLDER]           the index; bitmaps from FOLDER (default:
//                                            the catalogue's folder)
//
// Exit codes: 0 done, 1 the file cannot be read, the item is unknown, the text
// is refused or the save failed, 2 usage.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/base/peer_text.h"
#include "console/shell/task_tree/task_settings_model.h"
#include "console/tasks/task_tree_text.h"
#include "console/shell/task_tree/template_index.h"

namespace {

using namespace vr;
using namespace vr::console;

int usage() {
  std::fputs(
      "usage: vrtsk tree FILE\n"
      "       vrtsk set FILE SECTION state|value TEXT\n"
      "       vrtsk index CATALOGUE [FOLDER]\n",
      stderr);
  return 2;
}

void log_line(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

bool load(TaskSettingsModel& model, const std::string& path) {
  if (model.Load(path) == 1) return true;
  std::fprintf(stderr, "vrtsk: cannot read \"%s\"\n", printable_text(path).c_str());
  return false;
}

int tree(const std::string& path) {
  TaskSettingsModel model(log_line);
  if (!load(model, path)) return 1;
  std::fputs(TaskTreeText(model).c_str(), stdout);
  return 0;
}

const char* refusal(TaskSettingsModel::ValueResult r) {
  switch (r) {
    case TaskSettingsModel::ValueResult::kNotOneLine: return "a value is one line of text";
    case TaskSettingsModel::ValueResult::kNotPrintableAscii: return "a password takes printable ASCII characters only";
    case TaskSettingsModel::ValueResult::kNotDigits: return "this value takes digits only";
    default: return "";
  }
}

int set(const std::string& path, const std::string& section, std::string_view what, const std::string& text) {
  TaskSettingsModel model(log_line);
  if (!load(model, path)) return 1;
  TaskSettingNode* node = model.FindSection(section);
  if (!node) {
    std::fprintf(stderr, "vrtsk: no item of section \"%s\"\n", printable_text(section).c_str());
    return 1;
  }
  if (what == "state") {
    char* end = nullptr;
    const long state = std::strtol(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || state < INT32_MIN || state > INT32_MAX) {
      std::fprintf(stderr, "vrtsk: a state is a number\n");
      return 1;
    }
    model.SetItemState(*node, static_cast<int32_t>(state));
  } else if (what == "value") {
    const auto r = model.SetItemValue(*node, text);
    if (r != TaskSettingsModel::ValueResult::kStored) {
      std::fprintf(stderr, "vrtsk: value refused: %s\n", refusal(r));
      return 1;
    }
  } else {
    return usage();
  }
  if (model.Save() != 0) {
    std::fprintf(stderr, "vrtsk: \"%s\" not saved\n", printable_text(path).c_str());
    return 1;
  }
  return 0;
}

int index(const std::string& catalogue, std::string folder) {
  if (folder.empty()) {
    const size_t slash = catalogue.rfind('/');
    folder = slash == std::string::npos ? std::string("./") : catalogue.substr(0, slash + 1);
  }
  TemplateIndexNode root;
  if (!LoadTemplateIndex(root, catalogue, folder)) {
    std::fprintf(stderr, "vrtsk: cannot read \"%s\"\n", printable_text(catalogue).c_str());
    return 1;
  }
  std::fputs(TemplateIndexText(root).c_str(), stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return usage();
  const std::string_view command = argv[1];
  if (command == "tree" && argc == 3) return tree(argv[2]);
  if (command == "set" && argc == 6) return set(argv[2], argv[3], argv[4], argv[5]);
  if (command == "index" && (argc == 3 || argc == 4)) return index(argv[2], argc == 4 ? argv[3] : "");
  return usage();
}
