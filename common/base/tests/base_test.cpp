/*
 * Checks the byte writer and reader, the IPv4 conversions and the file helpers through their
 * public calls. The byte tests compare a written buffer with its exact bytes or read it back, and
 * feed the reader input that is too short. The file tests work in a temporary folder held by a
 * fixture, and those that replace a file run once for each writer in a shared table. The test for
 * leftover temporaries fills that folder with names that must go and names that must stay, then
 * checks both the returned count and the folder.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/base/ipv4.h"
#include "common/base/testing/temp_dir.h"

namespace vr {
namespace {

TEST(Bytes, RoundTripLittleEndian) {
  ByteWriter w;
  w.u8(0xAB);
  w.u16(0x1234);
  w.u32(0xDEADBEEF);
  w.i32(-5);
  w.fixed_text("name", 8);
  w.cstring("tail");
  // Lowest byte first: 0x1234 becomes 34 12, and -5 is 0xFFFFFFFB in two's complement, so FB FF FF
  // FF. The fixed field pads "name" with four NULs to 8 bytes, while the cstring takes its text
  // and one NUL: 24 bytes in all.
  const std::vector<uint8_t> expect = {0xAB, 0x34, 0x12, 0xEF, 0xBE, 0xAD, 0xDE, 0xFB, 0xFF, 0xFF, 0xFF,
                                       'n',  'a',  'm',  'e',  0,    0,    0,    0,    't',  'a',  'i',
                                       'l',  0};
  EXPECT_EQ(w.data(), expect);

  // The bytes carry no types or lengths, so the reads must repeat the order and widths of the
  // writes.
  ByteReader r(w.data());
  EXPECT_EQ(r.u8(), 0xAB);
  EXPECT_EQ(r.u16(), 0x1234);
  EXPECT_EQ(r.u32(), 0xDEADBEEFu);
  EXPECT_EQ(r.i32(), -5);
  EXPECT_EQ(r.fixed_text(8), "name");
  EXPECT_EQ(r.cstring(), "tail");
  EXPECT_TRUE(r.done());
}

TEST(Bytes, ReadPastEndFailsAndStaysFailed) {
  const uint8_t three[3] = {1, 2, 3};
  ByteReader r(three, sizeof three);
  // Four bytes are asked for and three are there: the result is 0, not a partial value. The u8
  // below would fit in the buffer, so its failure can only come from this one.
  EXPECT_EQ(r.u32(), 0u);
  EXPECT_FALSE(r.ok());
  EXPECT_EQ(r.u8(), 0u);  // sticky: later reads fail too
  EXPECT_FALSE(r.ok());

  // No NUL within the three bytes. By default that is a failure with an empty result; with
  // allow_unterminated the end of the buffer ends the text.
  const char unterminated[3] = {'a', 'b', 'c'};
  ByteReader s(unterminated, 3);
  EXPECT_EQ(s.cstring(), "");
  EXPECT_FALSE(s.ok());
  ByteReader t(unterminated, 3);
  EXPECT_EQ(t.cstring(/*allow_unterminated=*/true), "abc");
  EXPECT_TRUE(t.done());

  // An empty payload may have no buffer at all (an empty span's data is null).
  ByteReader none(std::span<const uint8_t>{});
  EXPECT_EQ(none.cstring(), "");
  EXPECT_FALSE(none.ok());
  ByteReader none_open(nullptr, 0);
  EXPECT_EQ(none_open.cstring(/*allow_unterminated=*/true), "");
  EXPECT_TRUE(none_open.done());
}

TEST(Bytes, FixedTextIsCutOnCharacterBoundaryAndTerminated) {
  struct Case {
    std::string text;
    // Width in bytes with the closing NUL counted, so at most field - 1 bytes of text fit.
    size_t field;
    std::string stored;
  } cases[] = {
      {"abcdef", 4, "abc"},            // cut to field - 1
      {"abc", 4, "abc"},               // fits exactly with its NUL
      {"a\xC3\xA9z", 3, "a"},          // "é" would be split: dropped whole
      {"a\xC3\xA9z", 4, "a\xC3\xA9"},  // fits
      {std::string("x\0y", 3), 8, "x"},
  };
  // In the last case the explicit length 3 keeps the NUL and the y in the input; built from the
  // bare literal, the string would already end at x.
  for (const auto& c : cases) {
    ByteWriter w;
    w.fixed_text(c.text, c.field);
    // Asserted, because back() on an empty buffer would be undefined.
    ASSERT_EQ(w.size(), c.field) << c.text;
    EXPECT_EQ(w.data().back(), 0) << c.text;
    ByteReader r(w.data());
    EXPECT_EQ(r.fixed_text(c.field), c.stored) << c.text;
  }
}

TEST(Ipv4, ParseAndFormat) {
  EXPECT_EQ(parse_ipv4("127.0.0.1"), 0x7F000001u);
  EXPECT_EQ(parse_ipv4("255.255.255.255"), 0xFFFFFFFFu);
  // Wrong number of parts, a part above 255, an empty part, letters, a trailing blank and a part
  // of four digits are each refused.
  for (const char* bad : {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "1..2.3", "a.b.c.d", "1.2.3.4 ", "0001.2.3.4"}) {
    EXPECT_FALSE(parse_ipv4(bad).has_value()) << bad;
  }
  EXPECT_EQ(format_ipv4(0x7F090002u), "127.9.0.2");
  // The field holds the address bytes in network order in memory: 7F 00 00 01 read as a
  // little-endian integer is 0x0100007F, so this constant assumes such a host.
  EXPECT_EQ(ipv4_to_network_field(0x7F000001u), 0x0100007Fu);
  EXPECT_EQ(ipv4_from_network_field(ipv4_to_network_field(0x0A0B0C0Du)), 0x0A0B0C0Du);
}

class FileUtilTest : public ::testing::Test {
 protected:
  // Must stay declared before dir_: members are initialised in declaration order, and dir_ takes
  // its path from here.
  testing::TempDir tmp_{"vr_base_test"};
  std::string dir_ = tmp_.path();
};

// The flushed write and the one that is not flushed replace a file the same way.
struct WholeFileWriter {
  const char* name;
  bool (*write)(const std::string& path, std::string_view text);
};
// The lambdas capture nothing, so they convert to the plain function pointer and give both writers
// one signature.
const WholeFileWriter kWriters[] = {
    {"write_file_atomic", [](const std::string& p, std::string_view t) { return write_file_atomic(p, t); }},
    {"replace_file", [](const std::string& p, std::string_view t) { return replace_file(p, t); }},
};

TEST_F(FileUtilTest, AtomicWriteReplacesWholeFileAndLeavesNoTemporary) {
  for (const auto& w : kWriters) {
    SCOPED_TRACE(w.name);
    // Both writers use the same folder. Without emptying it, the second writer's first write would
    // replace a file instead of creating one.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    std::string p = path_join(dir_, "data.dat");
    ASSERT_TRUE(w.write(p, "first version"));
    // Shorter than the first text on purpose: writing over the old bytes without truncating would
    // leave "secondversion".
    ASSERT_TRUE(w.write(p, "second"));
    EXPECT_EQ(read_text_file(p), "second");
    // A temporary created with owner-only rights and renamed as it is would fail here.
    EXPECT_EQ(std::filesystem::status(p).permissions() & std::filesystem::perms::others_read,
              std::filesystem::perms::others_read);
    size_t files = 0;
    for (auto& e : std::filesystem::directory_iterator(dir_)) {
      (void)e;
      ++files;
    }
    EXPECT_EQ(files, 1u);
  }
}

TEST_F(FileUtilTest, AtomicWriteIntoMissingFolderFailsWithoutTouchingAnything) {
  for (const auto& w : kWriters) {
    SCOPED_TRACE(w.name);
    EXPECT_FALSE(w.write(path_join(dir_, "no/such/dir/x"), "x"));
    // Empty also means that none of the missing parent folders was created.
    EXPECT_TRUE(std::filesystem::is_empty(dir_));
  }
}

TEST_F(FileUtilTest, ReadFileRefusesOversizeAndMissing) {
  std::string p = path_join(dir_, "big");
  ASSERT_TRUE(write_file_atomic(p, std::string(100, 'x')));
  // The limit is inclusive, and a file above it is refused whole, not cut: 100 bytes fail at 99
  // and pass at 100.
  EXPECT_FALSE(read_file(p, 99).has_value());
  EXPECT_TRUE(read_file(p, 100).has_value());
  EXPECT_FALSE(read_file(path_join(dir_, "missing")).has_value());
}

TEST_F(FileUtilTest, SetAsideKeepsTheBytes) {
  std::string p = path_join(dir_, "machines.dat");
  ASSERT_TRUE(write_file_atomic(p, std::string_view("damaged bytes")));
  std::string aside = set_file_aside(p);
  // The checks below need the new path, and an empty one means the file was not moved.
  ASSERT_FALSE(aside.empty());
  EXPECT_FALSE(std::filesystem::exists(p));
  EXPECT_EQ(read_text_file(aside), "damaged bytes");
}

class SecurityTempNames : public FileUtilTest {};

TEST_F(SecurityTempNames, StaleTemporariesOfKilledSavesAndFetchesAreRemovedAndNothingElse) {
  // The one rule's names, what older fetches and unpacks left, and look-alikes that stay.
  std::vector<std::string> stale = {"machines.dat.tmpAb12Zq", "groups.dat.tmp000000",
                                    "00000040.alert.qft-Xy12Zq", "scan.tsi.part-abc123"};
  // Near misses of the rule, which wants six letters or digits after the marker: none, four, five
  // or seven of them, a dash among them, or no name before the marker.
  const std::vector<std::string> kept = {"machines.dat", "avstats.dat.xip.tmp", "x.tmpABCDE",
                                         "a.tmpABC-EF", "report.tmp1234567", "notes.tmpfile",
                                         "x.qft-ABCDE", "y.part-ab-123", ".tmpABCDEF"};
  // What every atomic write and fetch makes follows the rule.
  for (const char* target : {"machines.dat", "00000040.alert", "Task Results/0000000100000002.rsp"}) {
    // The last target lies in a subfolder, which has to exist before a temporary can be made
    // beside it.
    std::filesystem::create_directories(std::filesystem::path(path_join(dir_, target)).parent_path());
    std::string made;
    const int fd = create_temp_beside(path_join(dir_, target), &made);
    ASSERT_GE(fd, 0) << target;
    ::close(fd);
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(made.rfind(path_join(dir_, target) + ".tmp", 0), 0u) << made;
    EXPECT_TRUE(is_stale_temp_name(std::string(base_name(made)))) << made;
    // This also clears the file just made, which keeps it out of the count expected from dir_
    // further down.
    EXPECT_EQ(remove_stale_temp_files(std::filesystem::path(made).parent_path().string()), 1) << made;
  }
  for (const auto& n : stale) ASSERT_TRUE(write_file_atomic(path_join(dir_, n), std::string_view("x")));
  for (const auto& n : kept) ASSERT_TRUE(write_file_atomic(path_join(dir_, n), std::string_view("x")));
  // These two names fit the rule, but only the kind of entry decides here: a folder and a symlink
  // stay and are not counted.
  std::filesystem::create_directory(path_join(dir_, "folder.tmpAAAAAA"));
  std::filesystem::create_symlink(path_join(dir_, "machines.dat"), path_join(dir_, "link.tmpBBBBBB"));

  EXPECT_EQ(remove_stale_temp_files(dir_), static_cast<int>(stale.size()));
  for (const auto& n : stale) EXPECT_FALSE(std::filesystem::exists(path_join(dir_, n))) << n;
  for (const auto& n : kept) EXPECT_TRUE(std::filesystem::exists(path_join(dir_, n))) << n;
  EXPECT_TRUE(std::filesystem::is_directory(path_join(dir_, "folder.tmpAAAAAA")));
  EXPECT_TRUE(std::filesystem::is_symlink(path_join(dir_, "link.tmpBBBBBB")));
  // A missing folder counts as nothing removed, not as an error.
  EXPECT_EQ(remove_stale_temp_files(path_join(dir_, "missing")), 0);
}

TEST(FileUtil, SafeBaseNames) {
  for (const char* ok : {"a.tsk", "0000000100000002.rsp", "x y"}) EXPECT_TRUE(is_safe_base_name(ok)) << ok;
  // A backslash is a separator here whatever the host, which matches base_name splitting the
  // Windows path below.
  for (const char* bad : {"", ".", "..", "a/b", "a\\b", "/abs"}) EXPECT_FALSE(is_safe_base_name(bad)) << bad;
  EXPECT_EQ(base_name("C:\\dir\\file.txt"), "file.txt");
  EXPECT_EQ(base_name("/srv/vr/file.txt"), "file.txt");
  EXPECT_EQ(base_name("plain"), "plain");
}

}  // namespace
}  // namespace vr
