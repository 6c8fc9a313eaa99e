// Custom items: the library beside the task file is loaded, its function
// called with the item's record and the open file, and unloaded again; names
// that could lead elsewhere are refused and logged.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "console/shell/task_tree/task_settings_model.h"
#include "console/tasks/tests/task_tree_test_files.h"

namespace {

using namespace vr;
using namespace vr::console;
using namespace vr::console::testing;

// Runs custom items against a real shared library. The fixture puts a copy of the test plugin
// beside the task file, writes a file with one custom item and loads it; activating the item makes
// the model find the library, call its function and unload it. The tests then look at the item,
// the log lines and whether the library is still in the process. The last group checks the mapping
// from names to paths alone, with no library or file.
class TaskTreePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library_ = dir_.path() + "/itemplug.so";
    // The model looks for libraries in the task file's folder, so the built plugin has to be
    // copied there.
    std::filesystem::copy_file(VR_TEST_ITEM_PLUGIN, library_);
  }
  // A task file with one custom item naming `dll` (and `function` when given).
  TaskSettingNode& load(const std::string& dll, const std::string& function = "", const std::string& value = "old",
                        const std::string& type = "custom") {
    std::string extra = "Dll\t= " + dll + "\n";
    // Without the key the model calls the default function, so an empty name is left out and not
    // written as an empty value.
    if (!function.empty()) extra += "Function\t= " + function + "\n";
    path_ = dir_.path() + "/task.tsk";
    // [Source] has no Parent and so is no item of the tree; it is there for a plugin function to
    // read through the open file.
    EXPECT_TRUE(write_file_atomic(path_, item_section("Item", "null", type, "Custom %s", 0, value, extra) +
                                             "[Source]\nPath\t= /from/source\n"));
    EXPECT_EQ(model_.Load(path_), 1);
    TaskSettingNode* n = model_.FindSection("Item");
    EXPECT_NE(n, nullptr);
    return *n;
  }
  bool library_loaded() const {
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so asking does not
    // load it. That handle counts as one more reference, and without the dlclose the check itself
    // would keep the library loaded.
    void* h = dlopen(library_.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }
  bool logged(const std::string& text) const {
    for (const auto& line : log_) {
      if (line.find(text) != std::string::npos) return true;
    }
    return false;
  }

  vr::testing::TempDir dir_;
  std::string library_, path_;
  std::vector<std::string> log_;
  TaskSettingsModel model_{[this](const std::string& line) { log_.push_back(line); }};
};

TEST_F(TaskTreePluginTest, TheDefaultFunctionChangesStateAndValueAndTheLibraryIsUnloaded) {
  // Both spellings of the .dll ending lead to the .so file, and a name already ending in .so is
  // used as it is. The item is loaded anew with "old" each time, so a change left by the round
  // before cannot pass for this one.
  for (const char* dll : {"itemplug.dll", "itemplug.DLL", "itemplug.so"}) {
    TaskSettingNode& item = load(dll);
    EXPECT_EQ(model_.ActivateItem(item).what, TaskSettingsModel::Activation::kChanged);
    EXPECT_EQ(item.item.state, 1) << dll;
    EXPECT_EQ(item.item.value, "from tsi_run") << dll;
    EXPECT_EQ(model_.Label(item), "Custom from tsi_run");
    EXPECT_FALSE(library_loaded()) << dll;
  }
  ASSERT_EQ(model_.Save(), 0);
  auto ini = IniTreeDb::Load(path_);
  std::string v;
  ASSERT_EQ(ini->GetValue("Item", "Value", v), 1);
  EXPECT_EQ(v, "from tsi_run");
}

TEST_F(TaskTreePluginTest, ANamedFunctionReadsAndWritesTheFileThroughItsHandle) {
  TaskSettingNode& item = load("itemplug.dll", "copy_source");
  model_.ActivateItem(item);
  EXPECT_EQ(item.item.value, "/from/source");
  EXPECT_EQ(item.item.state, 0);
  std::string seen;
  // Nothing has been saved, so this key is found in the model's open file, the one the function
  // wrote to.
  ASSERT_EQ(model_.File()->GetValue("Source", "SeenBy", seen), 1);
  EXPECT_EQ(seen, "Item");
  EXPECT_FALSE(library_loaded());
}

TEST_F(TaskTreePluginTest, RefusedNamesMissingLibrariesAndFunctionsChangeNothing) {
  std::filesystem::create_directories(dir_.path() + "/a");
  // A library does exist at a/b.so, so "a/b.dll" is turned down for its name and not because
  // nothing is there.
  std::filesystem::copy_file(library_, dir_.path() + "/a/b.so");
  const struct {
    const char* dll;
    const char* function;
    const char* logged;
  } cases[] = {
      {"../x.dll", "", "refused"},
      {"a/b.dll", "", "refused"},
      {"a\\b.dll", "", "refused"},
      {"..", "", "refused"},
      {"x..y.dll", "", "refused"},
      {"", "", "refused"},
      {"missing.dll", "", "not loaded"},
      {"itemplug.dll", "no_such_function", "no function"},
  };
  for (const auto& c : cases) {
    // Emptied for each row, so that a message from an earlier one cannot satisfy the check.
    log_.clear();
    TaskSettingNode& item = load(c.dll, c.function);
    // The answer is kChanged even when nothing ran, so the log is what tells a failure from a
    // success.
    EXPECT_EQ(model_.ActivateItem(item).what, TaskSettingsModel::Activation::kChanged);
    EXPECT_EQ(item.item.value, "old") << c.dll;
    EXPECT_EQ(item.item.state, 0) << c.dll;
    EXPECT_TRUE(logged(c.logged)) << c.dll << ": " << (log_.empty() ? "" : log_.back());
    // Matters most for the missing function: there the library was loaded before the lookup
    // failed, and it has to be released on that path too.
    EXPECT_FALSE(library_loaded()) << c.dll;
  }
}

TEST_F(TaskTreePluginTest, TheRecordsTextsAreTerminatedAfterTheCall) {
  TaskSettingNode& item = load("itemplug.dll", "fill_fields");
  model_.ActivateItem(item);
  EXPECT_EQ(item.item.value, std::string(255, 'v'));
  EXPECT_EQ(item.item.name, "Custom %s");  // only State and Value are taken
  EXPECT_EQ(item.item.section, "Item");
}

TEST(TaskTreePluginPathTest, LibraryNamesBesideTheTaskFile) {
  // A .dll ending in any case becomes .so and the rest keeps its case; "scan" gets no ending, and
  // ".dll" stays because nothing stands before it. A task path without a folder yields
  // "./scan.so", since dlopen searches the system's library folders for a name without a slash.
  const struct {
    const char* task;
    const char* dll;
    const char* path;  // null: refused
  } cases[] = {
      {"/t/Temp/task.tsk", "scan.dll", "/t/Temp/scan.so"},
      {"/t/Temp/task.tsk", "Scan.Dll", "/t/Temp/Scan.so"},
      {"/t/Temp/task.tsk", "scan", "/t/Temp/scan"},
      {"/t/Temp/task.tsk", ".dll", "/t/Temp/.dll"},
      {"task.tsk", "scan.dll", "./scan.so"},
      {"/t/task.tsk", "../scan.dll", nullptr},
      {"/t/task.tsk", "/lib/scan.so", nullptr},
      {"/t/task.tsk", "sub\\scan.dll", nullptr},
  };
  for (const auto& c : cases) {
    const auto path = CustomItemLibraryPath(c.task, c.dll);
    if (c.path) {
      ASSERT_TRUE(path.has_value()) << c.dll;
      EXPECT_EQ(*path, c.path);
    } else {
      EXPECT_FALSE(path.has_value()) << c.dll;
    }
  }
}

}  // namespace
