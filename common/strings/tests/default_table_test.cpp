// The loaders over the shared table: missing ids, per-loader and per-thread
// buffers, the error box, and the generator's refusal of malformed files.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "common/port/qsdk.h"
#include "common/port/tests/temp_dir.h"
#include "common/strings/string_table.h"

namespace {

std::string g_box_text, g_box_caption;
int g_box_count = 0;

void capture_box(const char* text, const char* caption) {
  g_box_text = text;
  g_box_caption = caption;
  ++g_box_count;
}

class DefaultTable : public ::testing::Test {
 protected:
  void SetUp() override {
    g_box_count = 0;
    vr::set_message_box_handler(&capture_box);
  }
  void TearDown() override { vr::set_message_box_handler(nullptr); }
};

TEST_F(DefaultTable, ServicesTextsComeFromStringsTxt) {
  EXPECT_EQ(&vr::program_string_table(), &vr::default_string_table());
  EXPECT_STREQ(LoadResString(107, nullptr, 0), "Vestrel Duridovada Server");
  // Escaped line ends become real ones; the format survives for printf.
  char text[512];
  std::snprintf(text, sizeof text, LoadResStringBuf1(118), "Scan", "daily", 0x1234u, "10.0.0.5", "a", "b");
  EXPECT_STREQ(text,
               "The task Scan (daily) with id 00001234,\nrunning on client 10.0.0.5,\nstarted at a, has failed at b.");
  EXPECT_EQ(std::string(LoadResStringBuf2(115)), std::string(LoadResStringBuf3(118)) + "\n" + LoadResStringBuf4(114));
  EXPECT_STREQ(LoadResStringBuf5(120), "    - the network connection between the client computer and the server was defective");
}

TEST_F(DefaultTable, MissingIds) {
  const uint32_t missing = 9999;
  ASSERT_EQ(vr::program_string_table().find(missing), nullptr);
  char buffer[16] = "old";
  EXPECT_EQ(LoadResString(missing, buffer, sizeof buffer), nullptr);
  EXPECT_STREQ(buffer, "");  // emptied
  EXPECT_EQ(LoadResString(missing, nullptr, 0), nullptr);
  for (auto loader : {&LoadResStringBuf1, &LoadResStringBuf2, &LoadResStringBuf3, &LoadResStringBuf4,
                      &LoadResStringBuf5}) {
    loader(107);  // something in the buffer first
    const char* text = loader(missing);
    ASSERT_NE(text, nullptr);
    EXPECT_STREQ(text, "");
  }
  EXPECT_EQ(g_box_count, 0);  // only ErrorBoxById shows a box
}

TEST_F(DefaultTable, ErrorBoxForAMissingIdShowsTheFilledFormat) {
  const char* text = ErrorBoxById(9999);
  EXPECT_STREQ(text, "Cannot load text for id 9999");
  EXPECT_EQ(g_box_count, 1);
  EXPECT_EQ(g_box_text, "Cannot load text for id 9999");
  EXPECT_EQ(g_box_caption, "Error");
  // A present id: its text, no box.
  EXPECT_STREQ(ErrorBoxById(117), "Client was offline.");
  EXPECT_EQ(g_box_count, 1);
}

TEST_F(DefaultTable, BuffersPerLoaderAndPerThread) {
  char* first = LoadResStringBuf1(111);
  char* kept = LoadResStringBuf2(117);
  EXPECT_EQ(LoadResStringBuf1(116), first);  // same buffer, overwritten
  EXPECT_STREQ(first, "Task failed: Invalid client configuration.");
  EXPECT_STREQ(kept, "Client was offline.");  // another loader's text stays

  std::string other_text;
  const char* other_buffer = nullptr;
  std::thread([&] {
    other_buffer = LoadResStringBuf1(107);
    other_text = other_buffer;
  }).join();
  EXPECT_NE(other_buffer, first);
  EXPECT_EQ(other_text, "Vestrel Duridovada Server");
  EXPECT_STREQ(first, "Task failed: Invalid client configuration.");  // untouched by the other thread
}

TEST_F(DefaultTable, GivenBufferIsCutToItsSize) {
  char small[5] = "";
  EXPECT_EQ(LoadResString(117, small, sizeof small), small);
  EXPECT_STREQ(small, "Clie");
  EXPECT_EQ(LoadResString(117, small, 0), nullptr);
}

// The generator refuses files that would give a wrong or ambiguous table.
TEST(StringGenerator, RefusesMalformedFiles) {
  vr::test::TempDir dir;
  struct Case {
    const char* what;
    const char* content;
    int exit_code;  // 0 accepted, 1 refused
  } cases[] = {
      {"good", "# comment\n\n5\tfive\n3\tthree\\n\n", 0},
      {"duplicate id", "5\tfive\n5\tagain\n", 1},
      {"no tab", "5 five\n", 1},
      {"bad id", "x5\tfive\n", 1},
      {"id too large", "70000\tbig\n", 1},
      {"unknown escape", "5\tfi\\qve\n", 1},
  };
  for (const auto& c : cases) {
    const std::string in = dir / "in.txt", out = dir / "out.cpp";
    std::ofstream(in) << c.content;
    EXPECT_EQ(q_process_run_argv(VR_PYTHON, {VR_STRINGS_GENERATOR, in, out, "program_string_table"}, -1),
              c.exit_code)
        << c.what;
  }
  // The accepted file's entries come out sorted by id.
  std::ifstream generated(dir / "out.cpp");
  const std::string code((std::istreambuf_iterator<char>(generated)), std::istreambuf_iterator<char>());
  const size_t three = code.find("{3, \"three\\n\"}"), five = code.find("{5, \"five\"}");
  ASSERT_NE(three, std::string::npos) << code;
  ASSERT_NE(five, std::string::npos) << code;
  EXPECT_LT(three, five);
}

}  // namespace
