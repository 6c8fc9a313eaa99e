// Files by handle and by name: the open-mode rule, non-regular files, line
// reads and writes, and moves that never replace or lose data.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "common/port/qsdk.h"
#include "common/port/tests/temp_dir.h"

namespace {

using vr::test::TempDir;

// Runs the q_fs_ calls on real files, while setup and checking mostly use standard streams and
// system calls, so that an error in the tested code is not hidden by itself. A typical test makes
// a temporary folder, writes known text, runs a call and compares its result, the last error and
// the text left on disk. Where a particular error matters, the last error is often cleared first
// so that an older one cannot satisfy the check. A missing file reads back as empty text, so
// absence is tested with exists.
void write_text(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool exists(const std::string& path) { return ::access(path.c_str(), F_OK) == 0; }

// One row of the mode table: the state before opening, then what must hold after it. Each row is
// run as open, write "new", seek to the start, read, close, and compare the file.
struct ModeCase {
  const char* mode;
  bool file_exists;  // "old" present before opening
  bool opens;
  bool read_access;  // reading works (the old text, or the new one after writing)
  bool write_access;
  const char* after;  // file content afterwards (nullptr: no file)
};

TEST(QfsOpen, ModeTable) {
  const ModeCase cases[] = {
      {"r", false, false, false, false, nullptr},   // must exist
      {"r", true, true, true, false, "old"},        // read only
      {"rb", true, true, true, false, "old"},       // 'b' ends the scan
      {"r+", false, false, false, false, nullptr},  // + keeps "must exist"
      {"r+", true, true, true, true, "new"},        // write at the start
      {"r+b", true, true, true, true, "new"},
      {"rb+", true, true, true, false, "old"},      // 'b' ended the scan before +
      {"w", false, true, false, true, "new"},       // created
      {"w", true, true, false, true, "new"},        // emptied
      {"wb", true, true, false, true, "new"},
      {"w+", true, true, true, true, "new"},        // + adds read
      {"a", false, true, false, true, "new"},       // created
      {"a", true, true, false, true, "oldnew"},     // pointer at the end
      {"a+", true, true, true, true, "oldnew"},
      {"ab+", true, true, false, true, "oldnew"},   // 'b' ends the scan: no read
      {"x", false, false, false, false, nullptr},   // other letters never create
      {"x", true, true, true, true, "new"},         // read and write
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("mode ") + c.mode + (c.file_exists ? " existing" : " missing"));
    // A new folder for each row keeps a file created by one mode from changing the "missing" case
    // of the next.
    TempDir dir;
    const std::string path = dir / "f.txt";
    if (c.file_exists) write_text(path, "old");
    QFileHandle f = q_fs_open(path.c_str(), c.mode);
    ASSERT_EQ(f != nullptr, c.opens);
    if (f == nullptr) {
      // The rows that fail to open are those whose file is missing, so one error code fits them
      // all. The failed open must not have created the file either.
      EXPECT_EQ(q_get_last_error(), Q_ERROR_FILE_NOT_FOUND);
      EXPECT_FALSE(exists(path));
      continue;
    }
    const bool appends = c.mode[0] == 'a';
    if (appends && c.file_exists) {
      // Three is the length of "old": the pointer stands at the end before anything is written.
      EXPECT_EQ(q_fs_tell(f), 3u);
    }
    // 99 is a value no result here can have, so a refused write must really store 0 in the count.
    uint32_t put = 99;
    EXPECT_EQ(q_fs_write(f, "new", 3, &put), c.write_access ? 1 : 0);
    EXPECT_EQ(put, c.write_access ? 3u : 0u);
    char buf[8] = {};
    uint32_t got = 99;
    EXPECT_EQ(q_fs_seek(f, 0, Q_SEEK_BEGIN), 0u);
    // One byte is held back and the buffer starts zeroed, so the text stays terminated. The
    // longest content, "oldnew", has 6 bytes and fits in the 7 allowed.
    EXPECT_EQ(q_fs_read(f, buf, sizeof buf - 1, &got), c.read_access ? 1 : 0);
    if (c.read_access) {
      EXPECT_STREQ(buf, c.after);
    }
    EXPECT_EQ(got, c.read_access ? std::strlen(c.after) : 0u);
    EXPECT_EQ(q_fs_close(f), 1);
    // Read only after the close, and also for rows without write access, where "old" must have
    // survived the refused write.
    EXPECT_EQ(read_text(path), c.after);
  }
}

TEST(QfsOpen, AppendModeStartsAtEnd) {
  TempDir dir;
  const std::string path = dir / "log.txt";
  write_text(path, "12345");
  QFileHandle f = q_fs_open(path.c_str(), "a");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(q_fs_tell(f), 5u);
  EXPECT_EQ(q_fs_size(f), 5u);
  EXPECT_EQ(q_fs_close(f), 1);
}

TEST(QfsOpen, NonRegularFilesAreRefused) {
  TempDir dir;
  const std::string fifo = dir / "pipe";
  // The pipe has no partner at its other end, so an ordinary blocking open for reading would hang
  // the test instead of failing it.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Each would open on the system (a FIFO for reading would even block).
  const char* paths[] = {fifo.c_str(), "/dev/null", dir.path().c_str()};
  for (const char* p : paths) {
    for (const char* mode : {"r", "r+", "a"}) {
      SCOPED_TRACE(std::string(p) + " " + mode);
      // Cleared on each pass, so the non-zero check below proves that this very call set an error.
      q_set_last_error(0);
      EXPECT_EQ(q_fs_open(p, mode), nullptr);
      EXPECT_NE(q_get_last_error(), 0u);
    }
  }
  // "w" on /dev/null must not be taken for a file either.
  EXPECT_EQ(q_fs_open("/dev/null", "w"), nullptr);
}

TEST(QfsOpen, NullArgumentsSetInvalidParameter) {
  q_set_last_error(0);
  EXPECT_EQ(q_fs_open(nullptr, "r"), nullptr);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_INVALID_PARAMETER);
  q_set_last_error(0);
  EXPECT_EQ(q_fs_close(nullptr), 0);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_INVALID_PARAMETER);
  // A seek returns a position, so failure needs a value of its own: all bits set rather than 0,
  // which is a valid position.
  EXPECT_EQ(q_fs_seek(nullptr, 0, Q_SEEK_BEGIN), 0xFFFFFFFFu);
  // An all-ones handle counts as invalid, just as a null one would not be the only bad value.
  EXPECT_EQ(q_fs_is_valid(reinterpret_cast<QFileHandle>(~uintptr_t{0})), 0);
}

TEST(QfsLines, WriteLineAddsCrLfAndReadLineStopsAfterNewline) {
  TempDir dir;
  const std::string path = dir / "lines.txt";
  QFileHandle f = q_fs_open(path.c_str(), "w+");
  ASSERT_NE(f, nullptr);
  // The count includes the line end: 5 letters plus 2 bytes. The empty line below therefore gives
  // 2, and a null text writes nothing.
  EXPECT_EQ(q_fs_write_line(f, "first"), 7);
  EXPECT_EQ(q_fs_write_line(f, ""), 2);
  EXPECT_EQ(q_fs_write_line(f, nullptr), 0);
  EXPECT_EQ(q_fs_write(f, "0123456789", 10), 1);  // a last line without an end
  EXPECT_EQ(q_fs_seek(f, 0, Q_SEEK_BEGIN), 0u);

  // Eight bytes hold "first", its two line-end bytes and the terminator exactly. The ten digits do
  // not fit and are spread over several reads: 7, then none with size 1, then the last 3.
  char buf[8];
  ASSERT_EQ(q_fs_read_line(f, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "first\r\n");
  ASSERT_EQ(q_fs_read_line(f, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "\r\n");
  ASSERT_EQ(q_fs_read_line(f, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "0123456");  // size - 1 bytes at most
  ASSERT_EQ(q_fs_read_line(f, buf, 1), buf);  // size 1: empty text, nothing read
  EXPECT_STREQ(buf, "");
  ASSERT_EQ(q_fs_read_line(f, buf, sizeof buf), buf);
  EXPECT_STREQ(buf, "789");
  // Null marks the end of the file, which keeps it apart from the empty text returned for size 1.
  EXPECT_EQ(q_fs_read_line(f, buf, sizeof buf), nullptr);  // end of file
  EXPECT_EQ(q_fs_read_line(f, nullptr, 8), nullptr);
  EXPECT_EQ(q_fs_read_line(f, buf, 0), nullptr);
  EXPECT_EQ(q_fs_close(f), 1);
}

TEST(QfsHandle, TruncateAtPointerAndFileSize) {
  TempDir dir;
  const std::string path = dir / "t.bin";
  write_text(path, "abcdefgh");
  QFileHandle f = q_fs_open(path.c_str(), "r+");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(q_fs_seek(f, 3, Q_SEEK_BEGIN), 3u);
  // Cuts at the current pointer, so the seek to 3 decides the new length: "abcdefgh" becomes
  // "abc".
  EXPECT_EQ(q_fs_truncate(f), 1);
  EXPECT_EQ(q_fs_size(f), 3u);
  // One back from the end of 3 bytes gives position 2, which also shows that the seek uses the new
  // length.
  EXPECT_EQ(q_fs_seek(f, -1, Q_SEEK_END), 2u);
  EXPECT_EQ(q_fs_flush(f), 1);
  EXPECT_EQ(q_fs_close(f), 1);
  uint32_t size = 0;
  EXPECT_EQ(q_fs_file_size(path.c_str(), &size), 1);
  EXPECT_EQ(size, 3u);
  EXPECT_EQ(q_fs_file_size((dir / "none").c_str(), &size), 0);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_FILE_NOT_FOUND);
}

TEST(QfsNames, MoveAndRenameNeverReplaceOrLoseTheSource) {
  TempDir dir;
  const std::string a = dir / "a", b = dir / "b";
  // Both functions have the same signature and must keep the same promise, so one body tests them
  // through a pointer.
  for (auto fn : {&q_fs_move, &q_fs_rename}) {
    write_text(a, "source");
    write_text(b, "target");
    q_set_last_error(0);
    EXPECT_EQ(fn(a.c_str(), b.c_str()), 0);
    EXPECT_EQ(q_get_last_error(), Q_ERROR_ALREADY_EXISTS);
    EXPECT_EQ(read_text(a), "source");  // kept after the failure
    EXPECT_EQ(read_text(b), "target");  // not replaced
    // With the target gone the same call must succeed, which shows that the existing target alone
    // caused the refusal.
    ASSERT_EQ(::unlink(b.c_str()), 0);
    EXPECT_EQ(fn(a.c_str(), b.c_str()), 1);
    EXPECT_FALSE(exists(a));
    EXPECT_EQ(read_text(b), "source");
    // A failed move into a missing folder keeps the source too.
    EXPECT_EQ(fn(b.c_str(), (dir / "no/such").c_str()), 0);
    EXPECT_EQ(read_text(b), "source");
    // Clears the moved file; the next pass writes both files afresh.
    ASSERT_EQ(::unlink(b.c_str()), 0);
  }
}

TEST(QfsNames, MoveAcrossFileSystemsCopiesThenDeletes) {
  // /dev/shm is a memory file system on Linux; skip where it is the same one.
  struct statfs tmp {}, shm {};
  TempDir dir;
  // Equal file-system ids would let a plain rename do the work, and the copying path would go
  // untested.
  if (::statfs(dir.path().c_str(), &tmp) != 0 || ::statfs("/dev/shm", &shm) != 0 ||
      std::memcmp(&tmp.f_fsid, &shm.f_fsid, sizeof tmp.f_fsid) == 0 || ::access("/dev/shm", W_OK) != 0) {
    GTEST_SKIP() << "no second writable file system";
  }
  const std::string source = dir / "big.bin";
  std::string payload(300000, 'x');
  // 31 is odd, so the low byte runs through all 256 values before repeating. Lost or shifted
  // blocks then show up in the comparison, unlike with a constant fill.
  for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>(i * 31);
  write_text(source, payload);
  // The process id keeps parallel runs apart. The target lies outside the temporary folder, so the
  // test has to unlink it itself.
  const std::string target = "/dev/shm/vrport-move-" + std::to_string(::getpid());
  write_text(target, "existing");
  EXPECT_EQ(q_fs_move(source.c_str(), target.c_str()), 0);  // never replaced
  EXPECT_EQ(read_text(target), "existing");
  // A refused move must not have deleted the source, even though this route ends in a delete when
  // it succeeds.
  EXPECT_EQ(read_text(source), payload);
  ::unlink(target.c_str());
  EXPECT_EQ(q_fs_move(source.c_str(), target.c_str()), 1);
  EXPECT_FALSE(exists(source));
  EXPECT_EQ(read_text(target), payload);
  ::unlink(target.c_str());
}

TEST(QfsNames, MoveDirKeepsAnEmptySourceWhenTheMoveFails) {
  TempDir dir;
  const std::string src = dir / "src", dst = dir / "dst";
  ASSERT_EQ(q_fs_mkdir(src.c_str()), 1);
  ASSERT_EQ(q_fs_mkdir(dst.c_str()), 1);
  // A target folder with something in it makes the move fail; an empty one could be replaced by a
  // plain rename.
  write_text(dst + "/keep", "k");
  EXPECT_EQ(q_fs_move_dir(src.c_str(), dst.c_str()), 0);
  EXPECT_EQ(q_fs_is_dir(src.c_str()), 1);  // the empty source did not vanish
  EXPECT_EQ(read_text(dst + "/keep"), "k");
  // Into a fresh name it moves, contents and all.
  write_text(src + "/inner", "i");
  EXPECT_EQ(q_fs_move_dir(src.c_str(), (dir / "moved").c_str()), 1);
  EXPECT_EQ(q_fs_is_dir(src.c_str()), 0);
  // Checking the inner file proves that the folder moved with its contents, not merely that a new
  // one was made.
  EXPECT_EQ(read_text(dir / "moved/inner"), "i");
  EXPECT_EQ(q_fs_move_dir((dir / "missing").c_str(), (dir / "x").c_str()), 0);
}

TEST(QfsNames, CopyReplacesTargetAndKeepsIt) {
  TempDir dir;
  write_text(dir / "a", "alpha");
  write_text(dir / "b", "old");
  EXPECT_EQ(q_fs_copy((dir / "a").c_str(), (dir / "b").c_str()), 1);
  EXPECT_EQ(read_text(dir / "b"), "alpha");
  EXPECT_EQ(read_text(dir / "a"), "alpha");
  // A missing source leaves the target whole and no temporary behind.
  EXPECT_EQ(q_fs_copy((dir / "none").c_str(), (dir / "b").c_str()), 0);
  EXPECT_EQ(read_text(dir / "b"), "alpha");
  QFindContext* all = q_fs_find_first((dir / "*").c_str());
  int count = 0;
  // The first entry comes from the opening call, so it is counted before the next one is asked
  // for. A null context skips the loop.
  for (int more = all != nullptr; more; more = q_fs_find_next(all)) ++count;
  q_fs_find_close(all);
  // A temporary file left by either copy would raise the count to 5.
  EXPECT_EQ(count, 4);  // ".", "..", "a", "b"
}

TEST(QfsNames, PredicatesAndFolders) {
  TempDir dir;
  write_text(dir / "f", "x");
  EXPECT_EQ(q_fs_is_file((dir / "f").c_str()), 1);
  EXPECT_EQ(q_fs_is_dir((dir / "f").c_str()), 0);
  EXPECT_EQ(q_fs_is_file(dir.path().c_str()), 0);
  EXPECT_EQ(q_fs_is_dir(dir.path().c_str()), 1);
  EXPECT_EQ(q_fs_is_file((dir / "none").c_str()), 0);
  EXPECT_EQ(q_fs_mkdir((dir / "a/b").c_str()), 0);  // no parents
  EXPECT_EQ(q_fs_mkdir((dir / "a").c_str()), 1);
  // Making a folder that already exists is a failure, not a silent success.
  EXPECT_EQ(q_fs_mkdir((dir / "a").c_str()), 0);
  write_text(dir / "a/x", "x");
  EXPECT_EQ(q_fs_rmdir((dir / "a").c_str()), 0);  // not empty
  EXPECT_EQ(q_get_last_error(), Q_ERROR_DIR_NOT_EMPTY);
  EXPECT_EQ(q_fs_delete((dir / "a").c_str()), 0);  // a folder is no file
  // The file has to go first; only then can the same rmdir that failed above succeed.
  EXPECT_EQ(q_fs_delete((dir / "a/x").c_str()), 1);
  EXPECT_EQ(q_fs_rmdir((dir / "a").c_str()), 1);
  EXPECT_EQ(q_fs_has_drive("C:\\x"), 1);
  EXPECT_EQ(q_fs_has_drive("C"), 0);
  EXPECT_EQ(q_fs_has_drive("/tmp"), 0);
  EXPECT_EQ(q_fs_has_drive(nullptr), 0);
}

TEST(QfsTempName, CreatesUniqueFilesInTheMachineTempFolder) {
  TempDir root;
  ::setenv("VR_MACHINE_ROOT", root.path().c_str(), 1);
  char first[Q_MAX_PATH + 1], second[Q_MAX_PATH + 1], named[Q_MAX_PATH + 1];
  ASSERT_EQ(q_fs_temp_name("vrsrv", 0, first), 1);
  ASSERT_EQ(q_fs_temp_name("vrsrv", 0, second), 1);
  ASSERT_EQ(q_fs_temp_name("vr", 0xBEEF, named), 1);
  ::unsetenv("VR_MACHINE_ROOT");
  const std::string folder = root / "temp/";
  // rfind with position 0 tests only the start of the path. Just three letters of the prefix
  // "vrsrv" are expected in the name.
  EXPECT_EQ(std::string(first).rfind(folder + "vrs", 0), 0u) << first;
  EXPECT_STRNE(first, second);
  EXPECT_TRUE(exists(first));  // reserved with O_EXCL
  EXPECT_TRUE(exists(second));
  // A non-zero number appears in the name as upper-case hexadecimal, directly after the prefix.
  EXPECT_EQ(std::string(named), folder + "vrBEEF.tmp");
  EXPECT_FALSE(exists(named));  // a given number names, it does not create
}

TEST(QfsTempName, TooLongTempFolderFailsWithEmptyOutput) {
  const std::string long_dir = "/tmp/" + std::string(300, 'd');
  ::setenv("TMPDIR", long_dir.c_str(), 1);
  const char* root = std::getenv("VR_MACHINE_ROOT");
  // The case depends on TMPDIR choosing the folder, so it stops if the machine root is set as
  // well.
  ASSERT_EQ(root, nullptr);
  // Filled beforehand, so an empty result proves that the failing call cleared the buffer.
  char out[Q_MAX_PATH + 1] = "garbage";
  EXPECT_EQ(q_fs_temp_name("x", 0, out), 0);
  EXPECT_EQ(out[0], '\0');
  ::unsetenv("TMPDIR");
}

}  // namespace
