// Files made for one peer: random names, the grant list the serving side reads,
// removal when their time is over and at start (but the backup a login still
// reports is kept).
#include "server/core/console_files.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>

#include "common/base/file_util.h"
#include "common/packed/tests/test_dir.h"

namespace vr::server {
namespace {

namespace fs = std::filesystem;
using testing::TestDir;
using testing::write_bytes;

// The order of the members matters: `files` is built from dir and its callbacks use `lines` and
// `now`, so it comes last. The callbacks hold `this`, so a Fixture must stay where it was made.
// Time moves only when a test changes `now`.
struct Fixture {
  TestDir dir;
  std::atomic<std::time_t> now{1'800'000'000};
  std::vector<std::string> lines;
  ConsoleFiles files{dir.path(), [this](std::string_view t) { lines.emplace_back(t); }, [this] { return now.load(); }};
  std::string home() const { return dir.path(); }
};

TEST(SecurityConsoleFiles, NamesAreFreshAndGrantsExpire) {
  Fixture f;
  std::set<std::string> names;
  for (int i = 0; i < 50; ++i) names.insert(fs::path(f.files.console_file_path("machines.dat.xtmp")).filename());
  EXPECT_EQ(names.size(), 50u) << "every name has its own random part";
  const std::string one = *names.begin();
  // 16 random characters, a dash and the 17 of the plain name: 34 in all.
  EXPECT_EQ(one.size(), 16 + 1 + std::string("machines.dat.xtmp").size()) << one;
  EXPECT_TRUE(one.ends_with("-machines.dat.xtmp"));

  const std::string backup = f.home() + "/Temp/export-20260101-000000-0123456789abcdef.vrk";
  const std::string copy = f.files.console_file_path("groups.dat.xtmp");
  const std::string settings = f.files.update_settings_path("update.ini");
  // The files are written first because a grant whose file is gone loses its line at the next
  // save, as the end of this test shows.
  for (const auto& p : {backup, copy, settings}) write_bytes(p, {1});
  constexpr uint32_t kConsole = 0x7F000102;
  ASSERT_TRUE(f.files.grant(copy, kConsole, true));
  ASSERT_TRUE(f.files.grant(settings, 0, false));
  // The backup is granted 300 seconds after the other two, so that a later moment exists at which
  // they are over and it is not.
  f.now += 300;
  ASSERT_TRUE(f.files.grant(backup, kConsole, true));

  // Read back from the list on disk, as the serving side does, not from the object's memory.
  const auto list = qft_read_grants(f.home() + "/" + kQftGrantList);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].relative, "Temp/Console Files/" + fs::path(copy).filename().string());
  EXPECT_EQ(list[0].addr, kConsole);
  EXPECT_TRUE(list[0].once);
  EXPECT_EQ(list[0].expires, f.now - 300 + ConsoleFiles::kLifetimeSeconds);
  EXPECT_EQ(list[1].addr, 0u);
  EXPECT_FALSE(list[1].once);

  // A path outside the server folder is never granted, and goes.
  const std::string outside = f.home() + "/../outside-" + fs::path(f.home()).filename().string();
  // The path leaves the home folder through "..", and carries that folder's name so that runs with
  // different test folders do not share the file.
  write_bytes(outside, {1});
  EXPECT_FALSE(f.files.grant(outside, kConsole, true));
  EXPECT_FALSE(fs::exists(outside));
  // The refusal is the only line logged so far, so the three accepted grants logged nothing.
  EXPECT_EQ(f.lines.size(), 1u);

  // Ten minutes after the first two: they go with their lines; the backup stays.
  f.now += ConsoleFiles::kLifetimeSeconds - 300;
  // The clock now stands exactly kLifetimeSeconds after the first two grants, so this also pins
  // the boundary: a grant is over at its expiry second, not one later. The backup has 300 seconds
  // left.
  f.files.expire();
  EXPECT_FALSE(fs::exists(copy));
  EXPECT_FALSE(fs::exists(settings));
  EXPECT_TRUE(fs::exists(backup));
  ASSERT_EQ(qft_read_grants(f.home() + "/" + kQftGrantList).size(), 1u);
  // A file the serving side removed after its fetch loses its line at the next save.
  fs::remove(backup);
  const std::string next = f.files.console_file_path("netlist.dat.xtmp");
  write_bytes(next, {1});
  // This grant saves the list again, which drops the backup's line although its time is not over:
  // the missing file alone decides.
  ASSERT_TRUE(f.files.grant(next, kConsole, true));
  const auto after = qft_read_grants(f.home() + "/" + kQftGrantList);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].relative.ends_with("-netlist.dat.xtmp"));
}

TEST(SecurityConsoleFiles, StartRemovesWhatWasLeftButThePendingBackup) {
  Fixture f;
  const std::string home = f.home();
  // Both forms of backup name are covered, with and without the random part. Only the first of
  // these files gets a grant below, so the cleaning has to find the others by place and name.
  const std::vector<std::string> gone = {
      f.files.console_file_path("machines.dat.xtmp"), f.files.update_settings_path("update.ini"),
      home + "/Temp/export-20260101-000000-aaaaaaaaaaaaaaaa.vrk", home + "/Temp/export-20250101-000000.vrk"};
  // The first is an export like those above and survives only because it is passed as the pending
  // backup; the others are files the cleaning must not take for its own.
  const std::vector<std::string> kept = {home + "/Temp/export-20260102-000000-bbbbbbbbbbbbbbbb.vrk",
                                         home + "/Temp/import.vrk", home + "/Temp/reports-1.rfl.xtmp",
                                         home + "/machines.dat"};
  for (const auto& p : gone) write_bytes(p, {1});
  for (const auto& p : kept) write_bytes(p, {2});
  ASSERT_TRUE(f.files.grant(gone[0], 0x7F000102, true));
  // The result counts the four files alone; the grant list, which goes as well, is not in it.
  EXPECT_EQ(f.files.clean_at_start(kept[0]), static_cast<int>(gone.size()));
  for (const auto& p : gone) EXPECT_FALSE(fs::exists(p)) << p;
  for (const auto& p : kept) EXPECT_TRUE(fs::exists(p)) << p;
  // The list held a line for gone[0], so a start leaves no grant of the previous run behind.
  EXPECT_FALSE(fs::exists(home + "/" + kQftGrantList));
}

}  // namespace
}  // namespace vr::server
