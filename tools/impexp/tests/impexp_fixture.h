// A server folder with something in every category, and hand-made backups,
// for the settings tool's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/packed/packed_file.h"

namespace vr::impexp::testing {

namespace fs = std::filesystem;

// A failed ASSERT returns from put only, not from the calling test, which goes on with the failure
// recorded.
inline void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  ASSERT_TRUE(write_file_atomic(path, text)) << path;
}

// Every regular file below `dir` (relative) with its bytes.
inline std::map<std::string, std::string> snapshot(const std::string& dir) {
  // Sorted by relative path, so comparing two snapshots compares names and bytes. Folders, empty
  // ones included, do not appear and need a check of their own.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    // is_regular_file follows links, so the second test is what keeps a symlink to a file out.
    if (!e.is_regular_file() || e.is_symlink()) continue;
    out[fs::relative(e.path(), dir).generic_string()] = read_text_file(e.path().string()).value_or("?");
  }
  return out;
}

// The tests count on these details: Greetings is quoted to exercise unquoting, [General] and
// [Security] must survive an import of other categories, and Mail0003 is absent so that a leftover
// key shows.
inline const char* kFixtureIni =
    "[General]\nSelfCheck\t= 0\n"
    "[Security]\nEncryptedPassword\t= 00112233445566778899AABBCCDDEEFF00112233445566778899AABBCCDDEEFF\n"
    "[Alert]\nSMTPServer\t= mail.example.test\nSMTPPort\t= 25\nGreetings\t= \"Hello from the server\"\n"
    "Mail0000\t= admin@example.test\n"
    "[NetFilters]\nFilter0000String\t= ws*\nFilter0000Group\t= Workstations\n"
    "[NetBuilder]\nWorkCounter\t= 3\n";

// A server folder holding files of every category (and things that belong to none).
inline void make_server_folder(const std::string& home) {
  // activetasks.dat is deliberately not made: exporting the active tasks has to cope with a file
  // that is absent.
  put(home + "/vrserver.ini", kFixtureIni);
  put(home + "/machines.dat", "machines");
  put(home + "/groups.dat", "groups");
  put(home + "/scheduler.dat", "scheduler");
  put(home + "/activetasks.sav", "active");
  put(home + "/queue.dat", "queue");  // in no category
  put(home + "/Task Templates/scan.tsi", "[Task]\nName=scan\n");
  put(home + "/Task Templates/scan.bmp", "BM");
  put(home + "/Pending Tasks/10000001.tsk", "task");
  put(home + "/Task Results/1000000100000002.rsp", "result");
  put(home + "/Task Results/report/weekly/weekly.rep", "report");
  put(home + "/Alerts/00000001.alert", "alert");
  put(home + "/Alerts/alert.count", "\x01\x00\x00\x00");
  put(home + "/Alerts/00000002.alert.before-import", "left by a crashed import");
  put(home + "/Alerts/alert.count.tmpAbC123", "left by a crashed save");
}

// A backup made by hand: export.dat's text and the other members' texts.
inline void make_backup(const std::string& path, const std::string& index,
                        const std::vector<std::pair<std::string, std::string>>& members) {
  // The members are staged as real files because PackageAddFileAs takes a path. The folder is
  // removed when this function returns, after the archive has been closed.
  vr::testing::TempDir staging("impexp-backup");
  put(staging / "export.dat", index);
  fs::create_directories(fs::path(path).parent_path());
  std::FILE* f = PackageOpen(path, kPackageNew);
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(PackageAddFileAs(f, staging / "export.dat", "export.dat"), 1);
  for (const auto& [name, text] : members) {
    // Names and texts go in unchecked, so a test can list a member that is absent or add one the
    // index does not mention.
    put(staging / name, text);
    ASSERT_EQ(PackageAddFileAs(f, staging / name, name), 1) << name;
  }
  ASSERT_EQ(PackageClose(f), 1);
}

}  // namespace vr::impexp::testing
