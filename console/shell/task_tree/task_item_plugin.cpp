// Loading and calling custom items' libraries (see task_item_plugin.h).
#include "console/shell/task_tree/task_item_plugin.h"

#include <dlfcn.h>

#include <cstddef>
#include <cstring>

#include "common/base/file_util.h"
#include "common/base/peer_text.h"
#include "console/shell/task_tree/task_item_rules.h"
#include "console/shell/task_tree/tsi_plugin.h"

namespace vr::console {

namespace {

// Runs one function of a custom item's library on a copy of the item's values. Run checks the file
// name, loads the library from the task file's folder, looks up the function, fills a fixed-size
// record and calls it. During the call the library can read and write settings through two
// callbacks, which get the IniTreeDb as an untyped context. The assertions pin the record's byte
// layout, which both sides of the call must share.
static_assert(offsetof(tsi_item, section) == 0);
static_assert(offsetof(tsi_item, state) == 4);
static_assert(offsetof(tsi_item, type) == 8);
static_assert(offsetof(tsi_item, name) == 12);
static_assert(offsetof(tsi_item, value) == 12 + TSI_TEXT_SIZE);
static_assert(offsetof(tsi_item, section_name) == 12 + 2 * TSI_TEXT_SIZE);
static_assert(sizeof(tsi_item) == 12 + 3 * TSI_TEXT_SIZE);

void put_text(char (&field)[TSI_TEXT_SIZE], std::string_view text) {
  const std::string cut = CutText(text, TSI_TEXT_SIZE - 1);
  std::memset(field, 0, sizeof field);
  std::memcpy(field, cut.data(), cut.size());
}

// Returns 1 with a terminated text, otherwise the database's own result, or -2 for missing
// arguments; out is then untouched. A longer text is cut: with out_size 4 at most 3 bytes and the
// terminator are written.
int get_value(void* context, const char* section, const char* key, char* out, size_t out_size) {
  if (!context || !section || !key || !out || out_size == 0) return -2;
  std::string text;
  const int r = static_cast<IniTreeDb*>(context)->GetValue(section, key, text);
  if (r != 1) return r;
  const std::string cut = CutText(text, out_size - 1);
  std::memcpy(out, cut.c_str(), cut.size() + 1);
  return 1;
}

int set_value(void* context, const char* section, const char* key, const char* value) {
  if (!context || !section || !key || !value) return -4;
  return static_cast<IniTreeDb*>(context)->SetValue(section, key, std::string_view(value));
}

// Unloads the library when the call is over, whichever way it ends.
struct LoadedLibrary {
  void* handle;
  // A reference to the runner's flag, so a new run is possible only after dlclose has returned.
  bool& loaded;
  ~LoadedLibrary() {
    dlclose(handle);
    loaded = false;
  }
};

}  // namespace

// Task file "/tasks/a.ini" and library "edit.DLL" give "/tasks/edit.so". A name with another
// ending is kept as it is.
std::optional<std::string> CustomItemLibraryPath(std::string_view task_path, std::string_view dll) {
  if (!is_safe_base_name(dll) || dll.find("..") != std::string_view::npos) return std::nullopt;
  std::string name(dll);
  constexpr std::string_view kDll = ".dll";
  if (name.size() > kDll.size()) {
    bool is_dll = true;
    for (size_t i = 0; i < kDll.size(); ++i) {
      const char c = name[name.size() - kDll.size() + i];
      // Setting bit 0x20 turns 'D' into 'd' and leaves '.' unchanged, so the ending matches in
      // either case.
      is_dll = is_dll && (c | 0x20) == kDll[i];
    }
    if (is_dll) name.replace(name.size() - kDll.size(), kDll.size(), ".so");
  }
  const size_t slash = task_path.rfind('/');
  // The "./" matters: dlopen would look for a name without a slash in the library search path.
  const std::string folder = slash == std::string_view::npos ? std::string("./")
                                                             : std::string(task_path.substr(0, slash + 1));
  return folder + name;
}

CustomItemRun CustomItemRunner::Run(IniTreeDb& ini, std::string_view dll, std::string_view function,
                                    CustomItemValues& values) {
  auto log = [this](const std::string& line) {
    if (log_) log_(line);
  };
  // Also turns away a run started from within a library's own call.
  if (loaded_) return CustomItemRun::kBusy;
  const auto path = CustomItemLibraryPath(ini.Path(), dll);
  if (!path) {
    log("CONSOLE: custom item \"" + printable_text(values.section_name) + "\": library name \"" +
        printable_text(dll) + "\" refused (a plain file name beside the task file is needed).");
    return CustomItemRun::kRefusedName;
  }
  // RTLD_NOW makes unresolved symbols fail here instead of during the call.
  void* handle = dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    // dlerror clears its message when read, so it is asked once and the result kept.
    const char* why = dlerror();
    log("CONSOLE: custom item \"" + printable_text(values.section_name) + "\": library \"" + printable_text(*path) +
        "\" not loaded: " + printable_text(why ? why : "unknown error") + ".");
    return CustomItemRun::kNotLoaded;
  }
  loaded_ = true;
  LoadedLibrary library{handle, loaded_};
  const std::string name = function.empty() ? std::string(TSI_DEFAULT_FUNCTION) : std::string(function);
  void* symbol = dlsym(handle, name.c_str());
  if (!symbol) {
    log("CONSOLE: custom item \"" + printable_text(values.section_name) + "\": library \"" + printable_text(*path) +
        "\" has no function \"" + printable_text(name) + "\".");
    return CustomItemRun::kNoFunction;
  }
  tsi_item record{};
  record.section = values.section;
  record.state = values.state;
  record.type = values.type;
  put_text(record.name, values.name);
  put_text(record.value, values.value);
  put_text(record.section_name, values.section_name);
  // The tree record points into this string, which therefore has to live until the call returns.
  const std::string path_text = ini.Path();
  tsi_tree tree{&ini, path_text.c_str(), &get_value, &set_value};
  reinterpret_cast<tsi_item_proc>(symbol)(&record, &tree);
  // The library may have filled a field to its last byte; the terminator must be back before value
  // is read as a string.
  record.name[TSI_TEXT_SIZE - 1] = '\0';
  record.value[TSI_TEXT_SIZE - 1] = '\0';
  record.section_name[TSI_TEXT_SIZE - 1] = '\0';
  // Only state and value go back to the caller; changes to the other fields are dropped.
  values.state = record.state;
  values.value = record.value;
  return CustomItemRun::kCalled;
}

}  // namespace vr::console
