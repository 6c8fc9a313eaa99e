// Packed files: round trips, damaged members, hostile headers and cut files.
#include "common/packed/packed_file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>

#include "common/packed/tests/test_dir.h"
#include "common/port/qsdk.h"

namespace vr {
namespace {

using testing::TestDir;
using testing::list_dir;
using testing::random_bytes;
using testing::read_bytes;
using testing::text_bytes;
using testing::write_bytes;

// A member built by hand, so a test can give it any header it likes.
std::vector<uint8_t> raw_member(const std::string& name, const std::vector<uint8_t>& data,
                                int64_t crc_delta = 0, int64_t size_delta = 0) {
  // compressBound gives the worst case for the buffer. compress2 then puts the real length into
  // `bound`, which is why the vector is cut to it before packed_size is taken.
  uLongf bound = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> packed(bound);
  EXPECT_EQ(compress2(packed.data(), &bound, data.data(), static_cast<uLong>(data.size()),
                      Z_DEFAULT_COMPRESSION),
            Z_OK);
  packed.resize(bound);
  PackedFileMemberHeader h;
  // The deltas change what the header claims and leave the compressed data intact: 3000 bytes with
  // size_delta -1 are stated as 2999. With both deltas at 0 the member is valid.
  h.unpacked_size = static_cast<uint32_t>(data.size() + size_delta);
  h.packed_size = static_cast<uint32_t>(packed.size());
  h.crc = static_cast<uint32_t>(q_crc32(0, data.data(), data.size()) + crc_delta);
  h.name = name;
  std::vector<uint8_t> out = h.encode();
  out.insert(out.end(), packed.begin(), packed.end());
  return out;
}

// A package is its members back to back with no index or trailer, so joining members gives a
// complete package.
std::vector<uint8_t> concat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(PackedFile, MembersRoundTripWithHeadersAsStored) {
  TestDir dir;
  struct Case {
    std::string name;
    std::vector<uint8_t> data;
  };
  // Empty, text, and 1 MiB of random bytes (which deflate cannot shrink: its
  // packed form is larger than the file).
  const std::vector<Case> cases = {
      {"empty.bin", {}},
      {"readme.txt", text_bytes(std::string(5000, 'a') + "line\r\nlast line without end")},
      {"random.bin", random_bytes(1 << 20, 7)},
  };
  // The package stays open across the adds, and each add appends one member, so the list later has
  // to come back in the order of `cases`.
  std::FILE* pkg = PackageOpen(dir / "p.xip", kPackageNew);
  ASSERT_NE(pkg, nullptr);
  for (const Case& c : cases) {
    write_bytes(dir / c.name, c.data);
    ASSERT_EQ(PackageAddFile(pkg, dir / c.name), 1) << c.name;
  }
  ASSERT_EQ(PackageClose(pkg), 1);

  std::vector<PackedMemberInfo> members;
  ASSERT_EQ(PackageList(dir / "p.xip", &members), 1);
  ASSERT_EQ(members.size(), cases.size());
  // An offset points at a member's header. The next member starts after the header and packed_size
  // bytes, so the running sum must also end at the file's size.
  uint64_t expected_offset = 0;
  for (size_t i = 0; i < cases.size(); ++i) {
    const PackedFileMemberHeader& h = members[i].header;
    EXPECT_EQ(h.name, cases[i].name);
    EXPECT_EQ(h.unpacked_size, cases[i].data.size());
    EXPECT_EQ(h.crc, q_crc32(0, cases[i].data.data(), cases[i].data.size())) << h.name;
    EXPECT_EQ(members[i].offset, expected_offset);
    expected_offset += kPackedMemberHeaderSize + h.packed_size;
  }
  // Data that cannot shrink is kept in stored blocks, whose own headers come on top of the input.
  // A packer that sized its output buffer by the input would run out of room here.
  EXPECT_GT(members[2].header.packed_size, (1u << 20) + 32) << "random data should not shrink";
  EXPECT_EQ(std::filesystem::file_size(dir / "p.xip"), expected_offset);

  // Into a folder given with and without a trailing '/'.
  for (std::string out : {dir / "out1", dir / "out2/"}) {
    std::filesystem::create_directories(out);
    ASSERT_EQ(PackageExtract(dir / "p.xip", out), 1) << out;
    for (const Case& c : cases) EXPECT_EQ(read_bytes(out + "/" + c.name), c.data) << out << c.name;
    // The count shows that extraction leaves no temporary file behind beside the members.
    EXPECT_EQ(list_dir(out).size(), cases.size()) << "stray files in " << out;
  }
}

TEST(PackedFile, AppendModeAddsAfterExistingMembers) {
  TestDir dir;
  write_bytes(dir / "a", text_bytes("first"));
  write_bytes(dir / "b", text_bytes("second"));
  // Makes a package of one member first, so the append below has something it could wrongly
  // overwrite.
  ASSERT_EQ(PackSingleFile(dir / "p", dir / "a"), 1);
  // The list must show "a" before "b": append mode keeps the existing bytes and writes behind
  // them.
  std::FILE* pkg = PackageOpen(dir / "p", kPackageAppend);
  ASSERT_NE(pkg, nullptr);
  ASSERT_EQ(PackageAddFile(pkg, dir / "b"), 1);
  ASSERT_EQ(PackageClose(pkg), 1);
  std::vector<PackedMemberInfo> members;
  ASSERT_EQ(PackageList(dir / "p", &members), 1);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].header.name, "a");
  EXPECT_EQ(members[1].header.name, "b");
}

TEST(PackedFile, MemberNameTakesTheBaseNameAndIsCutTo64Bytes) {
  TestDir dir;
  // 63 characters leave room for a terminator in the 64-byte field, while 70 must be cut. Together
  // they cover both ways the reader finds the end of a name.
  const std::string n63(63, 'x');
  const std::string n70(70, 'y');
  write_bytes(dir / n63, text_bytes("63"));
  write_bytes(dir / n70, text_bytes("70"));
  std::FILE* pkg = PackageOpen(dir / "p", kPackageNew);
  ASSERT_NE(pkg, nullptr);
  ASSERT_EQ(PackageAddFile(pkg, dir / n63), 1);
  ASSERT_EQ(PackageAddFile(pkg, dir / n70), 1);
  ASSERT_EQ(PackageClose(pkg), 1);
  std::vector<PackedMemberInfo> members;
  ASSERT_EQ(PackageList(dir / "p", &members), 1);
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].header.name, n63);
  EXPECT_EQ(members[1].header.name, std::string(64, 'y')) << "a full field has no terminator";
  std::filesystem::create_directory(dir / "out");
  std::filesystem::create_directories(dir / "out");
  ASSERT_EQ(PackageExtract(dir / "p", dir / "out"), 1);
  EXPECT_EQ(read_bytes(dir / "out/" + n63), text_bytes("63"));
  // The file comes out under the cut name, since the package holds no trace of the other six
  // characters.
  EXPECT_EQ(read_bytes(dir / "out/" + std::string(64, 'y')), text_bytes("70"));
}

TEST(PackedFile, BadMemberStopsTheWalkAndIsNeverWritten) {
  TestDir dir;
  const auto good = text_bytes("good member");
  const auto bad = random_bytes(3000, 1);
  struct Case {
    const char* what;
    std::vector<uint8_t> second;
  };
  // Each case has one wrong header value over a sound deflate stream: the checksum off by one, or
  // 3001 or 2999 stated for 3000 bytes. The size has to match exactly, not just be large enough.
  const std::vector<Case> cases = {
      {"crc changed", raw_member("second", bad, /*crc_delta=*/1)},
      {"stated size larger", raw_member("second", bad, 0, /*size_delta=*/1)},
      {"stated size smaller", raw_member("second", bad, 0, /*size_delta=*/-1)},
  };
  for (const Case& c : cases) {
    // The index of the case names a folder of its own, so files from an earlier case cannot affect
    // the listing.
    std::string out = dir / (std::string("out-") + std::to_string(&c - cases.data()));
    std::filesystem::create_directory(out);
    // The third member is good on purpose: its absence afterwards shows that the walk stops at the
    // bad one and does not skip over it.
    write_bytes(dir / "p", concat({raw_member("first", good), c.second, raw_member("third", good)}));
    EXPECT_EQ(PackageExtract(dir / "p", out), -1) << c.what;
    EXPECT_EQ(read_bytes(out + "/first"), good) << c.what << ": members before it stay";
    // Comparing the whole listing also rules out a partly written or temporary file for the bad
    // member.
    EXPECT_EQ(list_dir(out), std::vector<std::string>{"first"}) << c.what;
  }

  // A flipped byte inside the deflate data.
  auto member = raw_member("second", text_bytes(std::string(4000, 'q')));
  // The header stays as it was and the changed byte lies past the two-byte zlib header, so the
  // failure has to come from the compressed data itself.
  member[kPackedMemberHeaderSize + 10] ^= 0x55;
  std::filesystem::create_directory(dir / "flip");
  write_bytes(dir / "p", member);
  EXPECT_EQ(PackageExtract(dir / "p", dir / "flip"), -1);
  EXPECT_TRUE(list_dir(dir / "flip").empty());
}

TEST(PackedFile, HostileNamesAreRefused) {
  TestDir dir;
  // The output folder is nested so that "../escape" would land in "a", still inside the test's
  // folder, where the check below can look for it.
  std::filesystem::create_directories(dir / "a/out");
  // The backslash name is refused too, although Linux would take it as an ordinary character in a
  // file name.
  const std::vector<std::string> names = {"", ".", "..", "../escape", "sub/file", "sub\\file",
                                          "/abs"};
  for (const std::string& name : names) {
    write_bytes(dir / "p", raw_member(name, text_bytes("payload")));
    EXPECT_EQ(PackageExtract(dir / "p", dir / "a/out"), -1) << "name '" << name << "'";
    // Listing applies the same name rule as extraction, and a null list is allowed when just the
    // result matters.
    EXPECT_EQ(PackageList(dir / "p", nullptr), -1) << "name '" << name << "'";
    EXPECT_TRUE(list_dir(dir / "a/out").empty()) << name;
    EXPECT_FALSE(std::filesystem::exists(dir / "a/escape")) << name;
  }
}

TEST(PackedFile, CutAndOversizedPackagesFailBeforeAllocating) {
  TestDir dir;
  std::filesystem::create_directory(dir / "out");
  const auto full = concat({raw_member("one", text_bytes("first member")),
                            raw_member("two", random_bytes(5000, 3))});
  std::vector<PackedMemberInfo> members;
  write_bytes(dir / "p", full);
  ASSERT_EQ(PackageList(dir / "p", &members), 1);
  // Cuts are measured from the second header, which is 76 bytes long: +1 and +75 fall inside it,
  // +76 leaves it whole without data. A cut at exactly second_at is not tried, since that would be
  // a valid package of one member.
  const size_t second_at = static_cast<size_t>(members[1].offset);
  // Cut inside the second header, just after it, inside its data, one byte short.
  for (size_t keep : {second_at + 1, second_at + 75, second_at + 76, second_at + 200,
                      full.size() - 1}) {
    std::vector<uint8_t> cut(full.begin(), full.begin() + static_cast<long>(keep));
    write_bytes(dir / "p", cut);
    EXPECT_EQ(PackageExtract(dir / "p", dir / "out"), -1) << "kept " << keep;
    // The first member is complete in every cut, so it is written before the damage is met, and
    // nothing of the second may appear.
    EXPECT_EQ(list_dir(dir / "out"), std::vector<std::string>{"one"}) << "kept " << keep;
  }
  // Sizes far beyond the file (4 GiB) are refused without trying to allocate them.
  PackedFileMemberHeader h;
  // The file will hold this header and no data, so both sizes can be refused by comparing them
  // with what is left in the file.
  h.unpacked_size = 0xFFFFFFFFu;
  h.packed_size = 0xFFFFFFF0u;
  h.name = "huge";
  write_bytes(dir / "p", h.encode());
  EXPECT_EQ(PackageExtract(dir / "p", dir / "out"), -1);
  EXPECT_FALSE(std::filesystem::exists(dir / "out/huge"));
}

// A small package that would inflate to far more than it holds is refused as a
// whole, before anything is written: by the members' sizes together against the
// named maximum and the free space of the destination.
TEST(PackedFile, PackagesThatInflateBeyondTheLimitsWriteNothing) {
  TestDir dir;
  const std::vector<uint8_t> zeros(600 * 1024, 0);  // deflates to about 1 KiB
  // Together the two members unpack to 2 × 614400 = 1228800 bytes, which is exactly 1200 × 1024.
  // The first case therefore shows that a total equal to the maximum is still accepted.
  const auto two = concat({raw_member("a", zeros), raw_member("b", zeros)});
  auto claims_a_gib = raw_member("claim", text_bytes("tiny"));
  PackedFileMemberHeader h;
  // Decoding the real header keeps its checksum, packed size and name, so the stated unpacked size
  // is the one thing that becomes false.
  ASSERT_TRUE(h.decode(claims_a_gib.data(), kPackedMemberHeaderSize));
  h.unpacked_size = 1u << 30;
  const auto head = h.encode();
  std::copy(head.begin(), head.end(), claims_a_gib.begin());
  struct Case {
    const char* what;
    std::vector<uint8_t> package;
    // The first number is the maximum for all members together, the second the space to keep free.
    // With 1000 × 1024 each member of 614400 bytes fits but their sum does not; ~0ull >> 1 is a
    // reserve no disk can meet.
    ExtractLimits limits;
    int want;
  } cases[] = {
      {"two members that fit together", two, {1200 * 1024, 0}, 1},
      {"each fits, not both together", two, {1000 * 1024, 0}, kPackageTooLarge},
      {"a stated GiB, under the default maximum", claims_a_gib, {}, kPackageTooLarge},
      {"no room left beside the free-space reserve", two, {kPackageMaxUnpackedBytes, ~0ull >> 1}, kPackageTooLarge},
  };
  for (const auto& c : cases) {
    const std::string out = dir / (std::string("out-") + std::to_string(&c - cases));
    std::filesystem::create_directory(out);
    write_bytes(dir / "p", c.package);
    EXPECT_EQ(PackageExtract(dir / "p", out, c.limits), c.want) << c.what;
    // A refusal must leave 0 files, not 1: in the second case "a" alone would fit, so finding it
    // would mean the total was checked too late.
    EXPECT_EQ(list_dir(out).size(), c.want == 1 ? 2u : 0u) << c.what;
  }
}

TEST(PackedFile, MissingPackageFailsAndIsNotCreatedEmptyOneSucceeds) {
  TestDir dir;
  EXPECT_EQ(PackageExtract(dir / "missing.xip", dir.path()), -1);
  // Opening a package for extraction must not create it, or a wrong path would turn into a valid
  // empty package on the next try.
  EXPECT_FALSE(std::filesystem::exists(dir / "missing.xip"));
  write_bytes(dir / "empty.xip", {});
  // A file of zero bytes is a package without members, so there is nothing to fail on.
  EXPECT_EQ(PackageExtract(dir / "empty.xip", dir.path()), 1);
}

TEST(PackedFile, AddAndSingleFileFailures) {
  TestDir dir;
  std::FILE* pkg = PackageOpen(dir / "p", kPackageNew);
  ASSERT_NE(pkg, nullptr);
  EXPECT_EQ(PackageAddFile(pkg, dir / "no-such-file"), -1);
  // Just the sign is checked here, so the exact code for a folder is left open.
  EXPECT_LT(PackageAddFile(pkg, dir.path()), 0) << "a folder is not a member";
  ASSERT_EQ(PackageClose(pkg), 1);
  // A failed add must not leave a header behind, since a reader would take it for a cut member.
  EXPECT_EQ(std::filesystem::file_size(dir / "p"), 0u) << "failed adds leave nothing";

  EXPECT_EQ(PackSingleFile(dir / "single", dir / "no-such-file"), -1);
  EXPECT_FALSE(std::filesystem::exists(dir / "single")) << "the failed package is deleted";
  write_bytes(dir / "f", text_bytes("x"));
  // -2 stands for a package that cannot be created, -1 above for a source that cannot be added.
  EXPECT_EQ(PackSingleFile(dir / "no-such-dir/single", dir / "f"), -2);
}

TEST(PackedFile, AddAsNamesTheMemberAndRefusesUnsafeNames) {
  TestDir dir;
  write_bytes(dir / "machines.dat", text_bytes("one"));
  write_bytes(dir / "other.dat", text_bytes("two"));
  std::FILE* pkg = PackageOpen(dir / "p", kPackageNew);
  ASSERT_NE(pkg, nullptr);
  // Two files of one base name live side by side under names of their own.
  EXPECT_EQ(PackageAddFileAs(pkg, dir / "machines.dat", "0001-machines.dat"), 1);
  EXPECT_EQ(PackageAddFileAs(pkg, dir / "other.dat", "0002-machines.dat"), 1);
  // The last name is one byte over the 64-byte field. A name given by the caller is refused when
  // too long, whereas PackageAddFile cuts a base name to fit.
  for (const std::string& bad : std::vector<std::string>{"", "..", "a/b", "a\\b", std::string(65, 'n')}) {
    EXPECT_EQ(PackageAddFileAs(pkg, dir / "other.dat", bad), -1) << bad;
  }
  ASSERT_EQ(PackageClose(pkg), 1);
  std::vector<PackedMemberInfo> members;
  ASSERT_EQ(PackageList(dir / "p", &members), 1);
  // Five refused adds came between the good ones and the close, and none of them may have left a
  // member.
  ASSERT_EQ(members.size(), 2u);
  EXPECT_EQ(members[0].header.name, "0001-machines.dat");
  EXPECT_EQ(members[1].header.name, "0002-machines.dat");
  std::filesystem::create_directories(dir / "out");
  ASSERT_EQ(PackageExtract(dir / "p", dir / "out"), 1);
  // The content is that of other.dat, so the given name replaces the source's own name without
  // changing which file is read.
  EXPECT_EQ(read_bytes(dir / "out/0002-machines.dat"), text_bytes("two"));
}

TEST(PackedFile, ExtractWithoutFolderWritesIntoTheCurrentFolder) {
  TestDir dir;
  write_bytes(dir / "member.txt", text_bytes("here"));
  ASSERT_EQ(PackSingleFile(dir / "p", dir / "member.txt"), 1);
  std::filesystem::create_directory(dir / "cwd");
  // The current folder belongs to the whole process, so it is put back before the result is
  // checked and before other tests run.
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(dir / "cwd");
  int rc = PackageExtract(dir / "p", "");
  std::filesystem::current_path(old);
  EXPECT_EQ(rc, 1);
  EXPECT_EQ(read_bytes(dir / "cwd/member.txt"), text_bytes("here"));
}

}  // namespace
}  // namespace vr
