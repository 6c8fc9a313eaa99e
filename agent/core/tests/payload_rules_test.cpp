// Lengths that arrive in messages, and the files the server may have deleted.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <utility>

#include "agent/core/agent_paths.h"
#include "agent/core/agent_payloads.h"
#include "agent/core/deletion_rules.h"
#include "common/base/bytes.h"
#include "common/base/confine.h"
#include "common/base/file_util.h"
#include "common/base/testing/temp_dir.h"

namespace vr::agent {
namespace {

// Checks the parsers for message payloads and the rules for deleting files, both of which work on
// input from other programs. The deletion tests build a real agent folder on disk, pass names
// through checked_deletion_path and, for the actual removal, hand its result to
// remove_confined_file. The payload tests build byte vectors by hand and look at the limits:
// missing words, lengths beyond the data, missing terminators and sizes one past the maximum. A
// refusal shows as an empty optional, or as false from the removal.
std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Adds neither a length nor a NUL after the tail, so a case can leave out or misstate either one.
// {7, 3} with "abc" makes 8 + 3 = 11 bytes.
std::vector<uint8_t> words_then(std::initializer_list<uint32_t> words, std::string_view tail) {
  ByteWriter w;
  for (uint32_t v : words) w.u32(v);
  w.bytes(tail.data(), tail.size());
  return w.take();
}

// An agent folder with its sub-folders, under a resolved temporary folder.
struct AgentFolder {
  AgentFolder() : base(real_folder(tmp.path()) + "/agent"), paths(AgentPaths::under(base)) {
    for (const std::string* d : {&paths.temp, &paths.results, &paths.alerts, &paths.templates}) {
      std::filesystem::create_directories(*d);
    }
  }
  // The case's name with "/opt/vr/agent" (in either separator) made this folder.
  std::string at(std::string_view name) const {
    std::string s(name), back = base;
    for (char& ch : back) ch = ch == '/' ? '\\' : ch;
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"/opt/vr/agent", base},
                                   {"\\opt\\vr\\agent", back}}) {
      // Only a leading match is replaced, so "/etc/passwd" and the relative "Task Results/x.rsp"
      // reach the check unchanged.
      if (s.rfind(from, 0) == 0) s = to + s.substr(from.size());
    }
    return s;
  }
  // The order of these members matters: base is made from tmp and paths from base, and members are
  // initialized in the order of their declaration. The temporary folder must therefore stay first.
  vr::testing::TempDir tmp{"vr_deletion"};
  std::string base;
  AgentPaths paths;
};

TEST(DeletionRules, OnlyInsideTheAgentsFoldersWithTheExpectedSuffix) {
  const AgentFolder folder;
  const AgentPaths& p = folder.paths;
  using K = DeletionKind;
  struct Case {
    K kind;
    const char* name;
    const char* want;  // nullptr: refused
  };
  // Each kind has its own folders and suffixes: results take ".rsp" in Task Results, packages or
  // alerts take ".xip" in Temp and ".alert" in Alerts, and confirmed alerts take ".alert" in
  // Alerts alone. The suffix matches in either case, but a bare ".rsp" is no file name. "Task
  // Results Old" is there because a plain prefix comparison would let it through.
  const Case cases[] = {
      {K::kResultFile, "/opt/vr/agent/Task Results/0000000a0b0c0d0e.rsp", "/opt/vr/agent/Task Results/0000000a0b0c0d0e.rsp"},
      {K::kResultFile, "\\opt\\vr\\agent\\Task Results\\x.RSP", "/opt/vr/agent/Task Results/x.RSP"},
      {K::kResultFile, "/opt/vr/agent/Task Results/./x.rsp", "/opt/vr/agent/Task Results/x.rsp"},
      {K::kResultFile, "/opt/vr/agent/Task Results/../vragent.ini.rsp", nullptr},
      {K::kResultFile, "/opt/vr/agent/Task Results/x.tsk", nullptr},
      {K::kResultFile, "/opt/vr/agent/Task Results/.rsp", nullptr},
      {K::kResultFile, "/opt/vr/agent/Task Results", nullptr},
      {K::kResultFile, "/opt/vr/agent/Task Results Old/x.rsp", nullptr},
      {K::kResultFile, "Task Results/x.rsp", nullptr},
      {K::kResultFile, "/etc/passwd", nullptr},
      {K::kResultFile, "/opt/vr/agent/Temp/x.rsp", nullptr},
      {K::kPackageOrAlert, "/opt/vr/agent/Temp/0001_pkg.xip", "/opt/vr/agent/Temp/0001_pkg.xip"},
      {K::kPackageOrAlert, "/opt/vr/agent/Alerts/0000002A.alert", "/opt/vr/agent/Alerts/0000002A.alert"},
      {K::kPackageOrAlert, "/opt/vr/agent/Alerts/0000002A.alert.rsp", nullptr},
      {K::kPackageOrAlert, "/opt/vr/agent/products.dat", nullptr},
      {K::kPackageOrAlert, "/opt/vr/agent/Task Templates/t.xip", nullptr},
      {K::kConfirmedAlert, "/opt/vr/agent/Alerts/0000002A.alert", "/opt/vr/agent/Alerts/0000002A.alert"},
      {K::kConfirmedAlert, "/opt/vr/agent/Alerts/sub/../../vragent.alert", nullptr},
      {K::kConfirmedAlert, "/opt/vr/agent/Temp/0000002A.alert", nullptr},
  };
  for (const Case& c : cases) {
    // None of these files exists, so the check accepts a name without needing the file itself. An
    // accepted name comes back with forward slashes and without "./".
    const auto got = checked_deletion_path(p, c.kind, folder.at(c.name));
    if (c.want == nullptr) {
      EXPECT_FALSE(got) << c.name;
    } else {
      EXPECT_EQ(got, std::optional<std::string>(folder.at(c.want))) << c.name;
    }
  }
}

// A symlinked sub-folder (or a symlink in the file's place) never leads a
// deletion out of the agent's folders, whichever message names it, and a
// symlink put in the way after the check does not either.
TEST(DeletionRules, SymlinksDoNotLeadOut) {
  namespace fs = std::filesystem;
  const AgentFolder folder;
  const AgentPaths& p = folder.paths;
  const std::string outside = folder.tmp / "outside";
  fs::create_directories(outside);
  // The victims carry the suffixes the rules expect, so the symlink is the only reason left for
  // refusing them.
  for (const char* victim : {"v.xip", "v.rsp", "v.alert"}) {
    ASSERT_TRUE(write_file_atomic(outside + "/" + victim, std::string_view("keep")));
  }
  for (const std::string* d : {&p.temp, &p.results, &p.alerts}) fs::create_directory_symlink(outside, *d + "/out");
  fs::create_symlink(outside + "/v.xip", p.temp + "/linked.xip");
  fs::create_symlink(outside + "/v.alert", p.alerts + "/linked.alert");
  using K = DeletionKind;
  const struct {
    K kind;
    std::string name;
  } cases[] = {
      {K::kResultFile, p.results + "/out/v.rsp"},      // 8191 through a linked sub-folder
      {K::kPackageOrAlert, p.temp + "/out/v.xip"},     // 15001
      {K::kPackageOrAlert, p.alerts + "/out/v.alert"},
      {K::kConfirmedAlert, p.alerts + "/out/v.alert"}, // 16001
      {K::kPackageOrAlert, p.temp + "/linked.xip"},    // a symlink in the file's place
      {K::kConfirmedAlert, p.alerts + "/linked.alert"},
  };
  for (const auto& c : cases) EXPECT_FALSE(checked_deletion_path(p, c.kind, c.name)) << c.name;

  // Checked while it was a real folder, swapped for a symlink before the queue ran.
  fs::create_directory(p.temp + "/later");
  ASSERT_TRUE(write_file_atomic(p.temp + "/later/v.xip", std::string_view("mine")));
  // This check has to succeed, otherwise the removal below would fail for the wrong reason and
  // prove nothing about the swap.
  const auto checked = checked_deletion_path(p, K::kPackageOrAlert, p.temp + "/later/v.xip");
  ASSERT_TRUE(checked);
  fs::remove_all(p.temp + "/later");
  fs::create_directory_symlink(outside, p.temp + "/later");
  // The path passed its check earlier, so the refusal must come from remove_confined_file looking
  // at the folders again at the moment of removal.
  EXPECT_FALSE(remove_confined_file(p, *checked));

  // Reading the outside files back covers the case where a call reports a refusal but has deleted
  // something anyway.
  for (const char* victim : {"v.xip", "v.rsp", "v.alert"}) {
    EXPECT_TRUE(fs::exists(outside + "/" + victim)) << victim;
  }
  // A real file inside is removed.
  ASSERT_TRUE(write_file_atomic(p.temp + "/mine.xip", std::string_view("x")));
  const auto mine = checked_deletion_path(p, K::kPackageOrAlert, p.temp + "/mine.xip");
  ASSERT_TRUE(mine);
  EXPECT_TRUE(remove_confined_file(p, *mine));
  EXPECT_FALSE(fs::exists(p.temp + "/mine.xip"));
}

TEST(Payloads, FileNames) {
  struct Case {
    std::vector<uint8_t> data;
    size_t max;
    std::optional<std::string> want;
  };
  // NULs at the end are dropped, so "/a/b" with three of them is still "/a/b". A NUL with more
  // data behind it makes the whole name invalid instead of cutting it short.
  std::vector<uint8_t> embedded = bytes_of("/a/b");
  embedded.push_back(0);
  embedded.push_back('x');
  std::vector<uint8_t> padded = bytes_of("/a/b");
  padded.insert(padded.end(), 3, 0);
  const Case cases[] = {
      {bytes_of("/a/b"), 523, "/a/b"},
      {padded, 523, "/a/b"},
      {embedded, 523, std::nullopt},
      {{}, 523, std::nullopt},
      {{0}, 523, std::nullopt},
      {std::vector<uint8_t>(523, 'a'), 523, std::string(523, 'a')},
      {std::vector<uint8_t>(524, 'a'), 523, std::nullopt},
  };
  // The maximum is inclusive: 523 bytes pass and 524 do not. A single NUL leaves an empty name,
  // which is refused like no data at all.
  for (const Case& c : cases) EXPECT_EQ(parse_file_name(c.data, c.max), c.want) << c.data.size();
}

TEST(Payloads, TaskStartedForward) {
  // task id 7, n = 3, "abc" -> 7, machine id, "abc", NUL
  const auto fwd = task_started_forward(words_then({7, 3}, "abc"), 0x0A0B0C0D, 2039);
  ASSERT_TRUE(fwd);
  // The view is given its length of 4 because one built from the literal alone would stop before
  // the NUL, which belongs to the forward.
  EXPECT_EQ(*fwd, words_then({7, 0x0A0B0C0D}, std::string_view("abc\0", 4)));
  EXPECT_FALSE(task_started_forward(words_then({7, 4}, "abc"), 1, 2039)) << "length beyond the data";
  // A check that adds the header size to this length in 32 bits would wrap around to a small
  // number and pass.
  EXPECT_FALSE(task_started_forward(words_then({7, 0xFFFFFFFF}, "abc"), 1, 2039)) << "huge length";
  EXPECT_FALSE(task_started_forward(words_then({7, 3}, "abc"), 1, 2)) << "longer than the forward holds";
  EXPECT_FALSE(task_started_forward(words_then({7}, ""), 1, 2039)) << "no length word";
  EXPECT_TRUE(task_started_forward(words_then({7, 0}, ""), 1, 2039)) << "empty text";
}

TEST(Payloads, ResultNoticesAndReports) {
  // The 13 bytes are one word, eight characters and the NUL; the result counts the characters
  // only.
  EXPECT_EQ(result_notice_path_length(words_then({5}, std::string_view("/r/x.rsp\0", 9)), 2048), std::optional<size_t>(8));
  EXPECT_EQ(result_notice_path_length(words_then({5}, std::string_view("abc\0", 4)), 2048), std::optional<size_t>(3));
  // A missing NUL gives length 0, not an empty optional, so callers must tell "no usable path"
  // from "not a notice". Two bytes, too few for the leading word, give the empty optional.
  EXPECT_EQ(result_notice_path_length(words_then({5}, "unterminated"), 2048), std::optional<size_t>(0));
  EXPECT_FALSE(result_notice_path_length(words_then({}, "ab"), 2048));
  EXPECT_FALSE(result_notice_path_length(std::vector<uint8_t>(2049, 'a'), 2048)) << "would not fit a notice slot";

  // The machine id is the first word, lowest byte first, so setting byte 0 to 0x2A makes it 0x2A.
  // The path begins right after these 68 bytes.
  std::vector<uint8_t> report(68, 0);
  report[0] = 0x2A;
  const std::string path = "/tmp/report.txt";
  report.insert(report.end(), path.begin(), path.end());
  EXPECT_FALSE(parse_avs_report(report, 2043)) << "unterminated";
  report.push_back(0);
  const auto r = parse_avs_report(report, 2043);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->machine_id, 0x2Au);
  EXPECT_EQ(r->path, path);
  EXPECT_FALSE(parse_avs_report(std::vector<uint8_t>(68, 0), 2043)) << "nothing at offset 68";
  // The path has 15 characters, so a limit of 4 refuses the same report that was accepted above.
  EXPECT_FALSE(parse_avs_report(report, 4)) << "longer than allowed";

  EXPECT_EQ(task_pair_port(words_then({1, 2, 8100}, "")), std::optional<uint32_t>(8100));
  EXPECT_FALSE(task_pair_port(words_then({1, 2}, "")));
  EXPECT_FALSE(task_pair_port(words_then({1, 2, 0}, "")));
  // The port is the third word and must lie in 1 to 65535. Cut to 16 bits, 70000 would become port
  // 4464, so the range has to be checked on the full word.
  EXPECT_FALSE(task_pair_port(words_then({1, 2, 70000}, "")));
}

}  // namespace
}  // namespace vr::agent
