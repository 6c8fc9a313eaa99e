// The console's text loaders: per-thread buffers, the rotation of LoadResText
// and its stand-in text for a missing id.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/strings/string_table.h"
#include "console/shell/core/console_strings.h"

namespace {

std::mutex g_boxes_mutex;
std::vector<std::string> g_boxes;

void record_box(const char* text, const char* caption) {
  std::lock_guard<std::mutex> l(g_boxes_mutex);
  g_boxes.push_back(std::string(caption) + ": " + text);
}

class ConsoleStrings : public ::testing::Test {
 protected:
  void SetUp() override {
    vr::set_message_box_handler(&record_box);
    g_boxes.clear();
  }
  void TearDown() override { vr::set_message_box_handler(nullptr); }
};

TEST_F(ConsoleStrings, LoadResTextRotatesFourBuffersAndTheFifthCallReusesTheFirst) {
  // Five loads in one expression: the fifth overwrites the first one's buffer.
  char* a = LoadResText(430);
  char* b = LoadResText(431);
  char* c = LoadResText(436);
  char* d = LoadResText(437);
  EXPECT_STREQ(a, "Online");
  EXPECT_STREQ(b, "Offline");
  EXPECT_STREQ(c, "Running...");
  EXPECT_STREQ(d, "Starting...");
  EXPECT_TRUE(a != b && a != c && a != d && b != c && b != d && c != d);
  char* e = LoadResText(438);
  EXPECT_EQ(e, a);
  EXPECT_STREQ(a, "Failed");
  EXPECT_STREQ(b, "Offline");  // the others keep their texts
  EXPECT_TRUE(g_boxes.empty());
}

TEST_F(ConsoleStrings, MissingIdsGiveTheStandInTextAndOneBoxOrAnEmptyText) {
  EXPECT_STREQ(LoadResText(59999), "Cannot load text for id 59999");
  ASSERT_EQ(g_boxes.size(), 1u);
  EXPECT_EQ(g_boxes[0], "Error: Cannot load text for id 59999");
  // The other loaders give an empty text and show nothing.
  std::string target = "old";
  EXPECT_EQ(LoadResCString(59999, &target), "");
  EXPECT_EQ(target, "");
  EXPECT_EQ(LoadResCString2(59999), "");
  EXPECT_STREQ(LoadResStringStatic(59999), "");
  EXPECT_EQ(g_boxes.size(), 1u);
}

TEST_F(ConsoleStrings, CStringLoadersKeepTheirTextsApartAndStaticIsCutTo255) {
  std::string target;
  const std::string first = LoadResCString(429, &target);
  const std::string caption = LoadResCString2(63262);
  const std::string third = LoadResCString3(407);
  EXPECT_EQ(first, "Vestrel Duridovada Server");
  EXPECT_EQ(target, first);
  EXPECT_EQ(caption, "Warning");
  EXPECT_EQ(third, "Error");
  // Text 172 is longer than 255 characters: the static buffer keeps 255.
  const char* s = LoadResStringStatic(172);
  EXPECT_EQ(std::strlen(s), 255u);
  EXPECT_EQ(std::string(s), LoadResCString(172).substr(0, 255));
}

TEST_F(ConsoleStrings, ThreadsLoadingAtOnceNeverSeeEachOthersTexts) {
  // Two threads load different texts into their rotating buffers many times;
  // each must always read back its own text.
  auto worker = [](uint32_t id, const char* expected, bool* ok) {
    *ok = true;
    for (int i = 0; i < 2000; ++i) {
      const char* t = LoadResText(id);
      if (std::strcmp(t, expected) != 0) *ok = false;
    }
  };
  bool ok1 = false, ok2 = false;
  std::thread t1(worker, 440, "Finished", &ok1);
  std::thread t2(worker, 441, "Finished with Errors", &ok2);
  t1.join();
  t2.join();
  EXPECT_TRUE(ok1);
  EXPECT_TRUE(ok2);
}

}  // namespace
