// vrconsole-cli's command line: the command words and the password file.
#include "tools/vrconsole-cli/cli_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace vr::console_cli {
namespace {

// Checks how command words become a command list and how the password file is read. The first test
// walks a table of word lists: an accepted list must give the expected verbs in order, with
// operands compared on the last command, and a refused one must leave an error text. The second
// feeds a word holding an escape character and looks at the message. The third writes small files
// under the test's temporary folder, loads them, and removes the folder at the end.
struct ParseCase {
  const char* what;
  std::vector<const char*> words;
  bool ok;
  std::vector<CliVerb> verbs;  // when ok
  std::string file;            // of the last command, when ok
  uint32_t seconds;            // of the last command, when ok
  uint32_t machine_id = 0;     // of the last command, when ok
};

TEST(CliCommands, ParsesTheWordsInOrderAndRefusesBadOnes) {
  const ParseCase cases[] = {
      {"every plain command",
       {"login", "clients", "groups", "sched", "tasks", "time", "logoff"},
       true,
       {CliVerb::kLogin, CliVerb::kClients, CliVerb::kGroups, CliVerb::kSched, CliVerb::kTasks, CliVerb::kTime,
        CliVerb::kLogoff},
       "",
       0},
      {"passwd takes its file",
       {"login", "passwd", "/tmp/new.pw"},
       true,
       {CliVerb::kLogin, CliVerb::kPasswd},
       "/tmp/new.pw",
       0},
      {"newtask takes its file", {"newtask", "a b.tsi"}, true, {CliVerb::kNewTask}, "a b.tsi", 0},
      {"wait takes seconds", {"login", "wait", "8"}, true, {CliVerb::kLogin, CliVerb::kWait}, "", 8},
      {"wait of 0 and of the most", {"wait", "0", "wait", "3600"}, true, {CliVerb::kWait, CliVerb::kWait}, "", 3600},
      {"avs takes a machine id", {"avs", "ce022934"}, true, {CliVerb::kAvs}, "", 0, 0xCE022934},
      {"avs id of one digit", {"avs", "A"}, true, {CliVerb::kAvs}, "", 0, 0xA},
      {"no command", {}, false, {}, "", 0},
      {"avs without an id", {"avs"}, false, {}, "", 0},
      {"avs id 0 is no machine", {"avs", "00000000"}, false, {}, "", 0},
      {"avs id past 32 bits", {"avs", "123456789"}, false, {}, "", 0},
      {"avs id not hexadecimal", {"avs", "0x12"}, false, {}, "", 0},
      {"avs id with a sign", {"avs", "-1"}, false, {}, "", 0},
      {"unknown word", {"login", "shutdown"}, false, {}, "", 0},
      {"a word differs in case", {"LOGIN"}, false, {}, "", 0},
      {"passwd without a file", {"passwd"}, false, {}, "", 0},
      {"newtask with an empty file", {"newtask", ""}, false, {}, "", 0},
      {"wait without seconds", {"wait"}, false, {}, "", 0},
      {"wait with a word", {"wait", "clients"}, false, {}, "", 0},
      {"wait negative", {"wait", "-1"}, false, {}, "", 0},
      {"wait past an hour", {"wait", "3601"}, false, {}, "", 0},
      {"wait with a unit", {"wait", "5s"}, false, {}, "", 0},
  };
  // The error string is made anew for each case, so a text left by an earlier refusal can't
  // satisfy the check for a later one.
  for (const ParseCase& c : cases) {
    std::string error;
    const auto got = ParseCommands(std::vector<std::string>(c.words.begin(), c.words.end()), &error);
    // A fatal check, because the lines below dereference the result when the case expects success.
    ASSERT_EQ(got.has_value(), c.ok) << c.what << " " << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty()) << c.what;
      continue;
    }
    // Fatal too: the loop indexes both lists by the same number, and back() needs at least one
    // command. Operands of earlier commands are not compared, so "wait 0 wait 3600" proves 3600
    // but for the 0 only that it is accepted.
    ASSERT_EQ(got->size(), c.verbs.size()) << c.what;
    for (size_t i = 0; i < c.verbs.size(); ++i) EXPECT_EQ((*got)[i].verb, c.verbs[i]) << c.what << " #" << i;
    EXPECT_EQ(got->back().file, c.file) << c.what;
    EXPECT_EQ(got->back().seconds, c.seconds) << c.what;
    EXPECT_EQ(got->back().machine_id, c.machine_id) << c.what;
  }
}

TEST(CliCommands, AnUnknownWordIsNamedEscapedInTheError) {
  std::string error;
  EXPECT_FALSE(ParseCommands({"cl\x1b[2Jients"}, &error));
  EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
  EXPECT_NE(error.find("unknown command"), std::string::npos) << error;
}

TEST(CliPasswordFile, TheFirstLineWithoutItsEnd) {
  const std::string dir = testing::TempDir() + "/vrconsole_cli_pw";
  std::filesystem::create_directories(dir);
  struct Case {
    const char* what;
    std::string content;
    std::string password;
  };
  const Case cases[] = {
      {"line end", "secret\n", "secret"},         {"CR LF", "secret\r\nsecond line\r\n", "secret"},
      {"no line end", "secret", "secret"},        {"empty line: the empty password", "\n", ""},
      {"empty file: the empty password", "", ""}, {"blanks kept", " pass word \n", " pass word "},
  };
  for (const Case& c : cases) {
    const std::string path = dir + "/pw";
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the load. Binary mode keeps CR LF as written.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.content;
    // The start value differs from each expected password, so an empty result shows that the
    // loader assigned it.
    std::string got = "unset";
    ASSERT_TRUE(LoadPasswordFile(path, &got)) << c.what;
    EXPECT_EQ(got, c.password) << c.what;
  }
  std::string got = "unset";
  EXPECT_FALSE(LoadPasswordFile(dir + "/missing", &got));
  EXPECT_FALSE(LoadPasswordFile(dir, &got));  // a folder
  // Both failed loads must leave the caller's string as it was.
  EXPECT_EQ(got, "unset");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vr::console_cli
