// Tests of the registry store: value round trips, case-insensitive names, key
// trees, concurrent writers in two processes, and damaged or newer store files.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"
#include "common/registry/registry.h"
#include "common/registry/registry_format.h"

namespace vr {
namespace {

namespace fs = std::filesystem;
using registry_detail::ParseResult;

class RegistryTest : public ::testing::Test {
 protected:
  // The directory iterator throws when the registry folder is missing, so call this only after a
  // write has created the store.
  std::vector<fs::path> aside_files() const {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(root_ + "/registry")) {
      if (e.path().filename().string().find(".damaged-") != std::string::npos) out.push_back(e.path());
    }
    return out;
  }

  vr::testing::TempDir tmp_{"vr_registry_test"};
  // Must stay declared after tmp_: members are initialised in declaration order, and this one
  // reads the path from tmp_.
  std::string root_ = tmp_.path();
};

TEST_F(RegistryTest, EachTypeRoundTripsThroughTheFile) {
  // Holds each byte value from 0 to 255 once, so NUL, tab, newline and bytes above 127 all pass
  // through the binary encoding.
  std::vector<uint8_t> all_bytes(256);
  for (int i = 0; i < 256; ++i) all_bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(i);
  struct Case {
    const char* name;
    RegValue value;
  } cases[] = {
      {"Plain", RegValue::of_string("/opt/vr/bin/reporttool")},
      {"Empty string", RegValue::of_string("")},
      // Separators and escape characters of the file format itself.
      {"Awkward", RegValue::of_string("a\tb\nc\r%41%\\ end\x7f")},
      {"Utf8", RegValue::of_string("Größe €")},
      {"Zero", RegValue::of_dword(0)},
      {"Max", RegValue::of_dword(0xFFFFFFFFu)},
      {"Dword", RegValue::of_dword(0x12345678u)},
      {"No bytes", RegValue::of_binary({})},
      {"Every byte", RegValue::of_binary(all_bytes)},
      {"", RegValue::of_string("the key's default value")},
      {"name\twith%tab", RegValue::of_dword(7)},
  };
  {
    // The inner scope destroys the writer before the reader is made, so nothing the writer holds
    // in memory can help the later checks.
    RegistryStore writer(root_);
    for (const auto& c : cases) {
      ASSERT_EQ(writer.set_value("SOFTWARE\\Norvane\\Test", c.name, c.value), RegStatus::kOk) << c.name;
    }
  }
  RegistryStore reader(root_);  // a fresh object reads only the file
  for (const auto& c : cases) {
    RegValue got;
    ASSERT_EQ(reader.get_value("SOFTWARE\\Norvane\\Test", c.name, &got), RegStatus::kOk) << c.name;
    EXPECT_EQ(got, c.value) << c.name;
  }
  std::vector<RegNamedValue> listed;
  ASSERT_EQ(reader.list_values("SOFTWARE\\Norvane\\Test", &listed), RegStatus::kOk);
  ASSERT_EQ(listed.size(), std::size(cases));
  // Values must be listed in the order they were first written and with their names unescaped,
  // including the empty name and the one holding a tab.
  for (size_t i = 0; i < listed.size(); ++i) EXPECT_EQ(listed[i].name, cases[i].name);

  std::string s;
  uint32_t d = 0;
  std::vector<uint8_t> b;
  EXPECT_EQ(reader.get_string("SOFTWARE\\Norvane\\Test", "Plain", &s), RegStatus::kOk);
  EXPECT_EQ(s, "/opt/vr/bin/reporttool");
  EXPECT_EQ(reader.get_dword("SOFTWARE\\Norvane\\Test", "Dword", &d), RegStatus::kOk);
  EXPECT_EQ(d, 0x12345678u);
  EXPECT_EQ(reader.get_binary("SOFTWARE\\Norvane\\Test", "Every byte", &b), RegStatus::kOk);
  EXPECT_EQ(b, all_bytes);
  // A typed getter neither converts a value nor reports it as absent: asking for another type
  // gives kWrongType, which callers can tell from kNotFound.
  EXPECT_EQ(reader.get_dword("SOFTWARE\\Norvane\\Test", "Plain", &d), RegStatus::kWrongType);
  EXPECT_EQ(reader.get_string("SOFTWARE\\Norvane\\Test", "Dword", &s), RegStatus::kWrongType);
  EXPECT_EQ(reader.get_binary("SOFTWARE\\Norvane\\Test", "Plain", &b), RegStatus::kWrongType);
}

TEST_F(RegistryTest, KeysAndNamesMatchWithoutCase) {
  RegistryStore reg(root_);
  ASSERT_EQ(reg.set_string("Software\\Norvane\\Vestrel Duridovada Server", "Path", "/srv/a"), RegStatus::kOk);
  std::string got;
  EXPECT_EQ(reg.get_string("SOFTWARE\\NORVANE\\vestrel duridovada server", "PATH", &got), RegStatus::kOk);
  EXPECT_EQ(got, "/srv/a");
  // A write in another case replaces the value and keeps the first spelling.
  ASSERT_EQ(reg.set_dword("software\\norvane\\VESTREL DURIDOVADA SERVER", "path", 3), RegStatus::kOk);
  std::vector<RegNamedValue> values;
  ASSERT_EQ(reg.list_values("Software\\Norvane\\Vestrel Duridovada Server", &values), RegStatus::kOk);
  // The string and the dword went to names differing only in case. One entry means the type
  // changed in place; two would mean the write had missed the existing value.
  ASSERT_EQ(values.size(), 1u);
  EXPECT_EQ(values[0].name, "Path");
  EXPECT_EQ(values[0].value, RegValue::of_dword(3));
  std::vector<std::string> subkeys;
  ASSERT_EQ(reg.list_subkeys("SOFTWARE\\norvane", &subkeys), RegStatus::kOk);
  // The parent was never created by a call of its own, yet it lists its child in the spelling of
  // the first write, not in that of the later one.
  EXPECT_EQ(subkeys, std::vector<std::string>{"Vestrel Duridovada Server"});
  // Case folding is ASCII only: these are different names.
  EXPECT_EQ(reg.get_string("Software\\Norvane\\Vestrel Duridovada Server", "Päth", &got),
            RegStatus::kNotFound);
}

TEST_F(RegistryTest, KeyTreeListsAndDeletes) {
  RegistryStore reg(root_);
  ASSERT_EQ(reg.set_dword("\\SOFTWARE\\Norvane\\b\\", "x", 1), RegStatus::kOk);  // outer '\' ignored
  // "B" here is the key already created as "b", so the new subkey goes under it and the listing
  // below shows only "b".
  ASSERT_EQ(reg.set_dword("SOFTWARE\\Norvane\\B\\deep", "y", 2), RegStatus::kOk);
  ASSERT_EQ(reg.create_key("SOFTWARE\\Norvane\\a"), RegStatus::kOk);
  ASSERT_EQ(reg.set_dword("SOFTWARE\\Norvane\\C", "z", 3), RegStatus::kOk);
  ASSERT_EQ(reg.set_dword("SYSTEM\\Other", "w", 4), RegStatus::kOk);

  std::vector<std::string> subkeys;
  ASSERT_EQ(reg.list_subkeys("SOFTWARE\\Norvane", &subkeys), RegStatus::kOk);
  // The order is alphabetical without regard to case. Creation order would give b, a, C, and a
  // plain byte comparison would put "C" first.
  EXPECT_EQ(subkeys, (std::vector<std::string>{"a", "b", "C"}));
  // The empty path stands for the root when listing subkeys, although reading, writing or deleting
  // with it as a key is kBadName.
  ASSERT_EQ(reg.list_subkeys("", &subkeys), RegStatus::kOk);
  EXPECT_EQ(subkeys, (std::vector<std::string>{"SOFTWARE", "SYSTEM"}));
  EXPECT_TRUE(reg.key_exists("software"));  // parents exist as keys
  std::vector<RegNamedValue> values;
  EXPECT_EQ(reg.list_values("SOFTWARE\\Norvane\\a", &values), RegStatus::kOk);
  EXPECT_TRUE(values.empty());

  // Deletion matches without case too: "Z" removes the value stored as "z", so the second call
  // finds nothing.
  EXPECT_EQ(reg.delete_value("SOFTWARE\\Norvane\\C", "Z"), RegStatus::kOk);
  EXPECT_EQ(reg.delete_value("SOFTWARE\\Norvane\\C", "z"), RegStatus::kNotFound);
  EXPECT_TRUE(reg.key_exists("SOFTWARE\\Norvane\\C"));  // deleting a value keeps the key

  // Deleting a key takes everything below it, and nothing beside it.
  EXPECT_EQ(reg.delete_key("software\\norvane\\B"), RegStatus::kOk);
  EXPECT_FALSE(reg.key_exists("SOFTWARE\\Norvane\\b"));
  EXPECT_FALSE(reg.key_exists("SOFTWARE\\Norvane\\b\\deep"));
  EXPECT_TRUE(reg.key_exists("SOFTWARE\\Norvane\\a"));
  // Deleting a key that is already gone is reported, not silently accepted.
  EXPECT_EQ(reg.delete_key("SOFTWARE\\Norvane\\b"), RegStatus::kNotFound);
  // A key whose name merely begins like the deleted one survives.
  ASSERT_EQ(reg.set_dword("SOFTWARE\\Nor", "v", 5), RegStatus::kOk);
  EXPECT_EQ(reg.delete_key("SOFTWARE\\Norvane"), RegStatus::kOk);
  EXPECT_TRUE(reg.key_exists("SOFTWARE\\Nor"));
  uint32_t d = 0;
  EXPECT_EQ(reg.get_dword("SYSTEM\\Other", "w", &d), RegStatus::kOk);
  EXPECT_EQ(d, 4u);
}

TEST_F(RegistryTest, MalformedNamesAndMissingStore) {
  RegistryStore reg(root_);
  uint32_t d = 0;
  // Nothing written yet: reads find nothing and create no folder.
  EXPECT_EQ(reg.get_dword("SOFTWARE\\x", "v", &d), RegStatus::kNotFound);
  EXPECT_FALSE(fs::exists(root_ + "/registry"));
  // With the outer separator ignored, a lone backslash leaves no name at all, and the doubled one
  // in the third entry leaves an empty component between A and B.
  const char* bad_keys[] = {"", "\\", "A\\\\B", "\\\\\\"};
  for (const char* k : bad_keys) {
    EXPECT_EQ(reg.set_dword(k, "v", 1), RegStatus::kBadName) << k;
    EXPECT_EQ(reg.get_dword(k, "v", &d), RegStatus::kBadName) << k;
    EXPECT_EQ(reg.delete_key(k), RegStatus::kBadName) << k;
  }
  // The explicit length of 3 matters: built from the bare literal, the view would end at the NUL
  // and be the valid name "a".
  EXPECT_EQ(reg.set_dword("A", std::string_view("a\0b", 3), 1), RegStatus::kBadName);
  EXPECT_EQ(reg.set_dword(std::string_view("A\0B", 3), "v", 1), RegStatus::kBadName);
  // A store folder that cannot be created is an I/O error, not "not found".
  RegistryStore blocked("/proc/version/cannot");
  // /proc/version is a regular file, so no folder can be made below it, even when the test runs as
  // root.
  EXPECT_EQ(blocked.set_dword("A", "v", 1), RegStatus::kIoError);
}

// Two processes each write 200 distinct values at once; the lock around each
// read-modify-write must keep every one of them.
TEST_F(RegistryTest, ConcurrentWritersInTwoProcessesLoseNothing) {
  constexpr int kPerProcess = 200;
  pid_t kids[2];
  for (int p = 0; p < 2; ++p) {
    kids[p] = ::fork();
    ASSERT_GE(kids[p], 0);
    if (kids[p] == 0) {
      // Each child opens its own store after the fork, so the two writers share the file on disk
      // but no object in memory.
      RegistryStore reg(root_);
      // A gtest failure recorded in the child would not reach the parent, so the child counts
      // failures and reports them through its exit status. It leaves by _exit, which skips
      // destructors and exit handlers, so the child's copy of the fixture does not clean up the
      // folder the others still use.
      int failures = 0;
      for (int i = 0; i < kPerProcess; ++i) {
        std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
        // The values tell the writers apart: process 0 stores 0 to 199 and process 1 stores 1000
        // to 1199.
        if (reg.set_dword("SOFTWARE\\Norvane\\Shared", name, static_cast<uint32_t>(p * 1000 + i)) !=
            RegStatus::kOk) {
          ++failures;
        }
      }
      ::_exit(failures == 0 ? 0 : 1);
    }
  }
  // Both children must have ended before the store is read, or the count below could be taken too
  // early.
  for (pid_t kid : kids) {
    int status = 0;
    ASSERT_EQ(::waitpid(kid, &status, 0), kid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
  RegistryStore reg(root_);
  std::vector<RegNamedValue> values;
  ASSERT_EQ(reg.list_values("SOFTWARE\\Norvane\\Shared", &values), RegStatus::kOk);
  // 2 * 200 = 400 entries. A lost update would lower this count, since no two writes use the same
  // name.
  EXPECT_EQ(values.size(), 2u * kPerProcess);
  for (int p = 0; p < 2; ++p) {
    for (int i = 0; i < kPerProcess; ++i) {
      uint32_t d = 0;
      std::string name = "p" + std::to_string(p) + "_" + std::to_string(i);
      ASSERT_EQ(reg.get_dword("SOFTWARE\\Norvane\\Shared", name, &d), RegStatus::kOk) << name;
      EXPECT_EQ(d, static_cast<uint32_t>(p * 1000 + i)) << name;
    }
  }
  // A file set aside here would mean that one process had read a store the other had only partly
  // written.
  EXPECT_TRUE(aside_files().empty());
}

TEST_F(RegistryTest, DamagedStoreIsSetAsideAndItsGoodRecordsKept) {
  RegistryStore reg(root_);
  // This first write also creates the registry folder, which the damaged file is then placed in.
  ASSERT_EQ(reg.set_dword("Keep\\One", "a", 1), RegStatus::kOk);
  const std::string damaged =
      "vr-registry 1\n"
      "K\tKeep\\One\n"
      "V\ta\tdword\t0x00000001\n"
      "V\tbroken\tdword\t0xZZ\n"          // unreadable value
      "\x01\x02garbage\n"
      "K\tKeep\\Two\n"
      "V\tb\tstring\tstill here\n"
      "V\tc\tbinary\t0a0b";               // cut: no newline, no end marker
  ASSERT_TRUE(write_file_atomic(reg.file_path(), damaged));

  uint32_t d = 0;
  // This read is the first access after the damage, so it triggers the recovery; the same store
  // object has to notice that its file was replaced.
  ASSERT_EQ(reg.get_dword("keep\\one", "A", &d), RegStatus::kOk);
  EXPECT_EQ(d, 1u);
  std::string s;
  ASSERT_EQ(reg.get_string("Keep\\Two", "b", &s), RegStatus::kOk);
  EXPECT_EQ(s, "still here");
  // Only the unreadable value is dropped. Its neighbour "a" under the same key was read above, and
  // the records after the garbage line survive too.
  EXPECT_EQ(reg.get_dword("Keep\\One", "broken", &d), RegStatus::kNotFound);

  auto aside = aside_files();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text_file(aside[0].string()), damaged);  // every byte kept for an operator
  // The store was rewritten clean: the next call does not set anything aside again.
  registry_detail::StoreModel model;
  size_t bad = 0;
  // Parses the file itself, not through the store, to show that the reads alone rewrote it with a
  // header and an end marker.
  EXPECT_EQ(registry_detail::parse_store(*read_text_file(reg.file_path()), &model, &bad),
            ParseResult::kClean);
  ASSERT_EQ(reg.set_dword("Keep\\Three", "c", 3), RegStatus::kOk);
  EXPECT_EQ(aside_files().size(), 1u);
}

TEST_F(RegistryTest, WhollyUnreadableStoreIsSetAsideNotDeleted) {
  RegistryStore reg(root_);
  ASSERT_EQ(reg.set_dword("A", "v", 1), RegStatus::kOk);
  // The literal is split because a hex escape takes in all hex digits that follow, and the E of
  // "ELF" is one.
  const std::string junk = "\x7f" "ELF not a registry at all\n";
  ASSERT_TRUE(write_file_atomic(reg.file_path(), junk));
  // Here a write meets the bad file first. It must succeed on a fresh store and still keep the old
  // bytes aside.
  ASSERT_EQ(reg.set_dword("B", "v", 2), RegStatus::kOk);
  auto aside = aside_files();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(read_text_file(aside[0].string()), junk);
  uint32_t d = 0;
  EXPECT_EQ(reg.get_dword("B", "v", &d), RegStatus::kOk);
}

TEST_F(RegistryTest, NewerFormatIsLeftUntouched) {
  RegistryStore reg(root_);
  ASSERT_EQ(reg.set_dword("A", "v", 1), RegStatus::kOk);
  // The header differs from the current format only in its version number, 2 instead of 1. That
  // alone must stop the store from treating the unknown line as damage.
  const std::string newer = "vr-registry 2\nsomething we cannot read\nend\n";
  ASSERT_TRUE(write_file_atomic(reg.file_path(), newer));
  // Writing would lose the newer data, so the call fails. The comparison further down checks that
  // neither this write nor the read changed a byte.
  EXPECT_EQ(reg.set_dword("A", "v", 2), RegStatus::kIoError);
  uint32_t d = 0;
  EXPECT_EQ(reg.get_dword("A", "v", &d), RegStatus::kIoError);
  EXPECT_EQ(read_text_file(reg.file_path()), newer);
  EXPECT_TRUE(aside_files().empty());
}

TEST(RegistryFormat, ParseResultsOfSmallTexts) {
  struct Case {
    const char* comment;
    std::string text;
    ParseResult result;
    // Counts the keys kept after parsing, parents included: the single record "A\B" gives 2, for A
    // and A\B. Damaged texts have a count as well, because their good records are kept: "no
    // header" still yields key A, while a key after the end marker is not taken.
    size_t keys;
  } cases[] = {
      {"empty store", "vr-registry 1\nend\n", ParseResult::kClean, 0},
      {"key and value", "vr-registry 1\nK\tA\\B\nV\tn\tstring\tx\nend\n", ParseResult::kClean, 2},
      {"no header", "K\tA\nend\n", ParseResult::kDamaged, 1},
      {"no end marker", "vr-registry 1\nK\tA\n", ParseResult::kDamaged, 1},
      {"value before any key", "vr-registry 1\nV\tn\tdword\t0x00000001\nK\tA\nend\n", ParseResult::kDamaged, 1},
      {"unknown type", "vr-registry 1\nK\tA\nV\tn\tqword\t1\nend\n", ParseResult::kDamaged, 1},
      {"odd hex digits", "vr-registry 1\nK\tA\nV\tn\tbinary\tabc\nend\n", ParseResult::kDamaged, 1},
      {"short dword", "vr-registry 1\nK\tA\nV\tn\tdword\t0x1\nend\n", ParseResult::kDamaged, 1},
      {"bad escape", "vr-registry 1\nK\tA\nV\tn%4\tstring\tx\nend\n", ParseResult::kDamaged, 1},
      {"empty key component", "vr-registry 1\nK\tA\\\\B\nend\n", ParseResult::kDamaged, 0},
      {"line after end", "vr-registry 1\nend\nK\tA\n", ParseResult::kDamaged, 0},
      {"newer format", "vr-registry 9\nend\n", ParseResult::kTooNew, 0},
  };
  for (const auto& c : cases) {
    registry_detail::StoreModel model;
    size_t bad = 0;
    EXPECT_EQ(registry_detail::parse_store(c.text, &model, &bad), c.result) << c.comment;
    // For a format that is too new only the result is checked, so the key count in its table row
    // is not used.
    if (c.result != ParseResult::kTooNew) {
      EXPECT_EQ(model.keys.size(), c.keys) << c.comment;
    }
  }
}

}  // namespace
}  // namespace vr
