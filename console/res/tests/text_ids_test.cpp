// The names of the console's texts (console/res/text_ids.h, generated from the
// name column of strings.txt): every text has one, each name keeps its id and
// text, and the generator refuses a names file it cannot name soundly.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/base/testing/temp_dir.h"
#include "common/port/process.h"
#include "common/strings/string_table.h"
#include "console/res/text_ids.h"

namespace {

using namespace vr::console;

struct FileEntry {
  uint32_t id = 0;
  std::string name;
  std::string text;  // escapes undone
};

std::string Unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size()) {
      const char next = text[++i];
      out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
    } else {
      out += text[i];
    }
  }
  return out;
}

// strings.txt read here on its own, without the generator.
std::vector<FileEntry> ReadStringsFile() {
  std::vector<FileEntry> entries;
  std::ifstream file(VR_CONSOLE_STRINGS_FILE);
  std::string line;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') continue;
    const size_t first = line.find('\t'), second = line.find('\t', first + 1);
    if (first == std::string::npos || second == std::string::npos) {
      ADD_FAILURE() << "a line without a name: " << line;
      continue;
    }
    entries.push_back({static_cast<uint32_t>(std::stoul(line.substr(0, first))),
                       line.substr(first + 1, second - first - 1), Unescape(line.substr(second + 1))});
  }
  return entries;
}

TEST(ConsoleStateTextNames, EveryTextHasItsNameWithItsIdAndText) {
  const std::vector<FileEntry> file = ReadStringsFile();
  ASSERT_GT(file.size(), 700u);
  ASSERT_EQ(std::size(kNamedTexts), file.size());
  std::set<std::string> names;
  for (size_t i = 0; i < file.size(); ++i) {
    EXPECT_EQ(kNamedTexts[i].name, file[i].name) << "line of id " << file[i].id;
    EXPECT_EQ(kNamedTexts[i].id, file[i].id) << file[i].name;
    EXPECT_TRUE(names.insert(file[i].name).second) << file[i].name << " twice";
    // The compiled table gives the same text for the named id.
    const char* text = vr::program_string_table().find(kNamedTexts[i].id);
    ASSERT_NE(text, nullptr) << file[i].name;
    EXPECT_EQ(text, file[i].text) << file[i].name;
  }
  EXPECT_EQ(vr::program_string_table().size(), file.size());
}

// Names the code used to spell as numbers, with the ids and texts they stand
// for; texts that read alike keep apart by their names.
TEST(ConsoleStateTextNames, NamesStandForTheirFormerIds) {
  const struct {
    uint32_t name;
    uint32_t id;
    const char* text;
  } cases[] = {
      {kTextConsoleCaption, 270, "Vestrel Duridovada Console"},
      {kTextConsoleTitle, 57344, "Vestrel Duridovada Console"},
      {kTextRequestingAlerts, 478, "Requesting Alerts..."},
      {kTextCouldNotRequestGroupsList, 770, "Could not request the Groups list. Please try again."},
      {kTextAlertCounts, 477, "%d alerts, %d unread, %d read."},
      {kTextAlertCountsAfterDelete, 599, "%d alerts, %d unread, %d read."},
      {kTextOneGroupAfterRefill, 540, "1 group."},
      {kTextOneGroup, 63151, "1 group."},
      {kTextHtmlGroupClients, 801, "%s (%d clients)"},
      {kTextPlainGroupClients, 811, "%s (%d clients)"},
      {kTextIdleStatus, 57345, " "},
      {kTextTitleNotConnected, 4068, "not connected"},
      {kTextActiveTaskCountsRefreshed, 466, "%d tasks (%d running, %d finished, %d failed)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.name, c.id) << c.text;
    const char* text = vr::program_string_table().find(c.name);
    ASSERT_NE(text, nullptr) << c.id;
    EXPECT_STREQ(text, c.text) << c.id;
  }
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The generator's names mode over small files: what it takes, what it refuses.
TEST(ConsoleStateTextNames, GeneratorNamesEveryEntryOrRefuses) {
  vr::testing::TempDir dir;
  const struct {
    const char* what;
    const char* content;
    bool names;     // the header of names, else the table
    int exit_code;  // 0 accepted, 1 refused
  } cases[] = {
      {"names mixed in a table", "5\tkFive\tfive\n3\tthree\n", false, 0},
      {"named table", "5\tkFive\tfive\n3\tkThree\tthree\\tx\n", false, 0},  // the table checked below
      {"duplicate name", "5\tkFive\tfive\n3\tkFive\tthree\n", false, 1},
      {"name not a constant", "5\tfive\tfive\n", false, 1},
      {"name with a blank", "5\tkFive x\tfive\n", false, 1},
      {"raw tab in a named text", "5\tkFive\tfi\tve\n", false, 1},
      {"entry without a name", "5\tkFive\tfive\n3\tthree\n", true, 1},
      {"duplicate name in the header", "5\tkFive\tfive\n3\tkFive\tthree\n", true, 1},
      {"header", "# c\n5\tkFive\tfive\n\n3\tkThree\tthree\n", true, 0},
  };
  for (const auto& c : cases) {
    const std::string in = dir / "in.txt", out = dir / (c.names ? "out.h" : "out.cpp");
    std::ofstream(in) << c.content;
    const std::vector<std::string> args =
        c.names ? std::vector<std::string>{VR_STRINGS_GENERATOR, "--names", in, out, "vr::sample"}
                : std::vector<std::string>{VR_STRINGS_GENERATOR, in, out, "program_string_table"};
    EXPECT_EQ(q_process_run_argv(VR_PYTHON, args, -1), c.exit_code) << c.what;
  }
  // A named table holds the texts alone, escapes undone, sorted by id.
  const std::string table = ReadAll(dir / "out.cpp");
  EXPECT_NE(table.find("{3, \"three\\tx\"},\n    {5, \"five\"},"), std::string::npos) << table;
  EXPECT_EQ(table.find("kFive"), std::string::npos) << table;
  // The header keeps the file's order and both names.
  const std::string header = ReadAll(dir / "out.h");
  const size_t five = header.find("inline constexpr uint32_t kFive = 5;");
  const size_t three = header.find("inline constexpr uint32_t kThree = 3;");
  ASSERT_NE(five, std::string::npos) << header;
  ASSERT_NE(three, std::string::npos) << header;
  EXPECT_LT(five, three);
  EXPECT_NE(header.find("namespace vr::sample {"), std::string::npos) << header;
  EXPECT_NE(header.find("{\"kFive\", kFive},\n    {\"kThree\", kThree},"), std::string::npos) << header;
}

}  // namespace
