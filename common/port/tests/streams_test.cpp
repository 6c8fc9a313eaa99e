// Runtime stream wrappers: the runtime flag in the last error, and q_fchsize.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>

#include "common/port/qsdk.h"
#include "common/port/tests/temp_dir.h"

namespace {

TEST(Streams, LastErrorCarriesErrnoWithTheRuntimeFlag) {
  vr::test::TempDir dir;
  const std::string path = dir / "s.bin";
  FILE* f = std::fopen(path.c_str(), "w+b");
  ASSERT_NE(f, nullptr);
  q_set_last_error(0);
  EXPECT_EQ(q_fwrite("abcdef", 1, 6, f), 6u);
  EXPECT_EQ(q_get_last_error(), 0x20000000u);  // success: the flag alone
  // Offset -100 from the start lies before the file, which gives EINVAL.
  EXPECT_EQ(q_fseek(f, -100, SEEK_SET), -1);
  EXPECT_EQ(q_get_last_error(), 0x20000000u | EINVAL);
  EXPECT_EQ(q_fchsize(f, 3), 0);
  // The six bytes written left the position at 6, past the new end at 3, so reading "abc" needs a
  // rewind.
  EXPECT_EQ(q_fseek(f, 0, SEEK_SET), 0);
  // Zero-filled, so the three bytes read are followed by a terminator for the string comparison.
  char buf[8] = {};
  EXPECT_EQ(q_fread(buf, 1, sizeof buf, f), 3u);
  EXPECT_STREQ(buf, "abc");
  EXPECT_NE(q_feof(f), 0);
  EXPECT_EQ(q_ferror(f), 0);
  // Writing straight after reading is allowed here because the read reached end of file.
  EXPECT_EQ(q_fprintf(f, "%d", 42), 2);
  std::fclose(f);

  FILE* ro = std::fopen(path.c_str(), "rb");
  ASSERT_NE(ro, nullptr);
  EXPECT_EQ(q_fwrite("x", 1, 1, ro), 0u);
  EXPECT_EQ(q_get_last_error(), 0x20000000u | EBADF);
  std::fclose(ro);
}

}  // namespace
