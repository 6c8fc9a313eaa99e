// vrpeer's command-line data items and hex dump.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tools/vrpeer/payload.h"

namespace vr::vrpeer {
namespace {

// Checks the item parser from both sides and the hex dump. Tables of accepted and refused items
// run through append_item, with the numeric limits tested at the last value that fits and the
// first that does not. The file item is tested against a real temporary file, whose bytes then
// feed to_hex.
TEST(VrpeerPayload, ItemsGiveTheirLittleEndianBytes) {
  struct Case {
    const char* item;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"u32:5", {5, 0, 0, 0}},
      {"u32:0x7F000001", {1, 0, 0, 0x7F}},
      {"u32:4294967295", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"u32:-1", {0xFF, 0xFF, 0xFF, 0xFF}},
      {"u32:-2147483648", {0, 0, 0, 0x80}},
      {"u16:8300", {0x6C, 0x20}},
      {"u16:-2", {0xFE, 0xFF}},
      {"u8:255", {0xFF}},
      {"str:ab", {'a', 'b'}},
      {"str:", {}},
      {"strz:C:\\x", {'C', ':', '\\', 'x', 0}},
      {"hex:0a0B", {0x0A, 0x0B}},
      {"hex:", {}},
  };
  for (const Case& c : cases) {
    // The leading 0xEE shows that an item adds to the vector instead of replacing its contents.
    std::vector<uint8_t> out = {0xEE};  // items append
    std::string error;
    ASSERT_TRUE(append_item(c.item, out, error)) << c.item << ": " << error;
    std::vector<uint8_t> want = {0xEE};
    want.insert(want.end(), c.bytes.begin(), c.bytes.end());
    EXPECT_EQ(out, want) << c.item;
  }
}

TEST(VrpeerPayload, MalformedItemsAreRefused) {
  for (const char* item : {"u32:4294967296", "u32:-2147483649", "u16:65536", "u16:-32769", "u8:256", "u8:",
                           "u32:12ab", "u32:0x", "u32:--1", "hex:abc", "hex:zz", "text", "@/nonexistent/file/x"}) {
    std::vector<uint8_t> out;
    std::string error;
    EXPECT_FALSE(append_item(item, out, error)) << item;
    EXPECT_FALSE(error.empty()) << item;
  }
}

TEST(VrpeerPayload, FileItemAndHexDump) {
  const auto path = std::filesystem::temp_directory_path() / ("vrpeer_payload_" + std::to_string(::getpid()));
  {
    // The inner scope closes the stream, so the bytes are on disk before append_item reads the
    // path.
    std::ofstream f(path, std::ios::binary);
    // The explicit length is needed because the data begins with a NUL; z is no hex digit, so it
    // ends the \xFF escape.
    f.write("\x00\x01\xFFz", 4);
  }
  std::vector<uint8_t> out;
  std::string error;
  ASSERT_TRUE(append_item("@" + path.string(), out, error)) << error;
  EXPECT_EQ(out, (std::vector<uint8_t>{0x00, 0x01, 0xFF, 'z'}));
  EXPECT_EQ(to_hex(out), "0001ff7a");
  EXPECT_EQ(to_hex({}), "");
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace vr::vrpeer
