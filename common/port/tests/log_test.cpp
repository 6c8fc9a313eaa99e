// The log writer: line ends, the time stamp on the file copy only, the size
// bound, and whole lines when threads and processes append at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/port/qsdk.h"
#include "common/port/tests/temp_dir.h"

namespace {

using vr::test::TempDir;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(LogFile, LineEndsAndStamp) {
  TempDir dir;
  vr::LogFile log(dir / "vrserver.log", false);
  // 15.09.2007 10:00:00 UTC, shown in local time; pin the zone.
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  log.set_time_source([] { return std::time_t{1189850400}; });
  log.log("plain %d", 1);
  log.log("ends already\n");
  log.log_stamped("Server started on port %d", 8100);
  log.log("%s", "");
  EXPECT_EQ(read_text(dir / "vrserver.log"),
            "plain 1\nends already\n15.09.2007, 10:00:00 : Server started on port 8100\n\n");
}

TEST(LogFile, PeerTextCannotForgeALine) {
  TempDir dir;
  vr::LogFile log(dir / "vrserver.log", false);
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  log.set_time_source([] { return std::time_t{1189850400}; });
  const std::string path = "C:\\x\n15.09.2007, 10:00:00 : VRSERVER: console 127.0.0.9 logged in";
  log.log_stamped("VRSERVER: file request for \"%s\" refused", path.c_str());
  EXPECT_EQ(read_text(dir / "vrserver.log"),
            "15.09.2007, 10:00:00 : VRSERVER: file request for \"C:\\x\\x0A15.09.2007, 10:00:00 : "
            "VRSERVER: console 127.0.0.9 logged in\" refused\n");
}

TEST(LogFile, LongTextIsCutToTheBufferNeverOverflowing) {
  TempDir dir;
  vr::LogFile log(dir / "a.log", false);
  const std::string huge(20000, 'x');
  log.log("%s", huge.c_str());
  const std::string text = read_text(dir / "a.log");
  ASSERT_EQ(text.size(), vr::LogFile::kBufferSize - 1);  // text + "\n", terminator not written
  EXPECT_EQ(text.back(), '\n');
  EXPECT_EQ(text.find_first_not_of('x'), text.size() - 1);

  // A cut never splits a UTF-8 character.
  const std::string wide = std::string(vr::LogFile::kBufferSize - 3, 'y') + "\xC3\xA9\xC3\xA9";
  log.set_path(dir / "b.log");
  log.log("%s", wide.c_str());
  const std::string cut = read_text(dir / "b.log");
  EXPECT_EQ(cut, std::string(vr::LogFile::kBufferSize - 3, 'y') + "\n");
}

TEST(LogFile, MissingFolderIsSilentlyIgnored) {
  TempDir dir;
  vr::LogFile log(dir / "no/such/dir/x.log", false);
  log.log("lost");
  EXPECT_FALSE(std::ifstream(dir / "no/such/dir/x.log").good());
}

// Each line: "<writer> <n> <payload> END" with a payload of one repeated letter
// whose length depends on n, longer than a pipe buffer for some lines.
std::string make_line(int writer, int n) {
  const size_t length = 1 + static_cast<size_t>((n * 7919) % 9000);
  return "W" + std::to_string(writer) + " " + std::to_string(n) + " " +
         std::string(length, static_cast<char>('a' + writer % 26)) + " END";
}

void write_lines(vr::LogFile& log, int writer, int count) {
  for (int n = 0; n < count; ++n) log.log_stamped("%s", make_line(writer, n).c_str());
}

TEST(LogFile, ConcurrentWritersKeepEveryLineWhole) {
  TempDir dir;
  const std::string path = dir / "shared.log";
  constexpr int kLines = 150;
  constexpr int kThreads = 4;
  // Two other processes append to the same file while our threads do.
  std::vector<pid_t> children;
  for (int p = 0; p < 2; ++p) {
    const pid_t pid = ::fork();
    if (pid == 0) {
      vr::LogFile log(path, false);
      write_lines(log, 10 + p, kLines);
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    children.push_back(pid);
  }
  {
    vr::LogFile log(path, false);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back([&log, t] { write_lines(log, t, kLines); });
    for (auto& t : threads) t.join();
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  std::ifstream in(path);
  std::string line;
  std::map<int, int> next;  // per writer, lines come in order
  int total = 0;
  while (std::getline(in, line)) {
    const size_t sep = line.find(" : ");
    ASSERT_NE(sep, std::string::npos) << line.substr(0, 80);
    std::istringstream fields(line.substr(sep + 3));
    std::string w;
    int n = -1;
    fields >> w >> n;
    ASSERT_FALSE(w.empty());
    const int writer = std::stoi(w.substr(1));
    ASSERT_EQ(line.substr(sep + 3), make_line(writer, n)) << "damaged line";
    EXPECT_EQ(n, next[writer]++) << "writer " << writer;
    ++total;
  }
  EXPECT_EQ(total, (kThreads + 2) * kLines);
}

TEST(LogFile, ProcessDefaultFollowsSetLogFilePath) {
  TempDir dir;
  vr::LogFile::process_default().set_echo(false);
  SetLogFilePath((dir / "vragent.log").c_str());
  LogToFile("Agent %s", "started");
  LogToFileStamped("stamped");
  SetLogFilePath(nullptr);
  LogToFile("nowhere");
  const std::string text = read_text(dir / "vragent.log");
  EXPECT_EQ(text.substr(0, 14), "Agent started\n");
  EXPECT_EQ(text.size(), 14 + 23 + 8u);  // "dd.mm.yyyy, hh:mm:ss : " + "stamped\n"
  EXPECT_EQ(text.substr(14 + 10, 2), ", ");
}

}  // namespace
