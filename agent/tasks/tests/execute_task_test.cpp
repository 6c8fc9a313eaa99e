// ExecuteTaskFile with real programs (small shell scripts): exit codes, the
// Value lines, which notice announces the result, time-outs, and the result file
// being complete before it is announced.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "agent/tasks/task_intake.h"
#include "agent/tasks/tests/task_fixture.h"
#include "common/port/log_file.h"
#include "common/proto/payloads.h"

namespace vr::agent::tasks {
namespace {

using testing::Sent;
using testing::TaskFixture;
using testing::two_words;

// True once `pid` has ended (gone, or a zombie waiting for its new parent).
bool testing_wait_gone(pid_t pid) {
  // Polls 250 times with 20 ms between tries, so a process that stays alive costs about five
  // seconds before false comes back.
  for (int i = 0; i < 250; ++i) {
    // Signal 0 delivers nothing and only asks whether the process can be signalled, so a failure
    // is taken as "gone". A zombie still answers with success, which is why the state in /proc is
    // read as well.
    if (::kill(pid, 0) != 0) return true;
    const std::string stat = read_text_file("/proc/" + std::to_string(pid) + "/stat").value_or("");
    // The program name stands in parentheses and may itself hold spaces or ')', so the search runs
    // from the end. In "12 (sh) Z 1" the last ')' is at index 6 and the state letter two further
    // on, at 8.
    const size_t close = stat.rfind(')');
    if (close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

class ExecuteTaskTest : public TaskFixture {};

// Runs one table of programs through the whole path and checks log, result file and notices for
// each. The rows share one task id, and so one result path, which is why the loop clears the
// earlier row's traces first. A program ended by a signal is expected as 128 plus the signal
// number: kill -9 gives 128 + 9 = 137.
TEST_F(ExecuteTaskTest, ProgramsAndScripts) {
  struct Case {
    const char* what;
    const char* type;
    const char* data;     // [Data] / [Settings] lines
    const char* program;  // the file "prog" in the task folder
    const char* value;    // expected text in the result ("" = only the header)
    uint32_t notice;
    const char* logged;   // expected text in the log
  } cases[] = {
      {"run, exit 0", "run", "[Data]\nRun\t= prog\n", "#!/bin/sh\nexit 0\n",
       "[Run]\nName = \"Task Status\"\nType = string\nValue = Successful  (Code 0)\n", 8190, "prog] ended with code 0"},
      {"run, exit 3", "run", "[Data]\nRun\t= prog\n", "#!/bin/sh\nexit 3\n",
       "[Run]\nName = \"Task Status\"\nType = string\nValue = Failed !  (Code 3)\n", 8192, "prog] ended with code 3"},
      {"run through the shell (no #! line, no execute bit)", "run",
       "[Data]\nRun\t= prog\nExecType\t= 2\n", "exit 5\n",
       "Value = Failed !  (Code 5)\n", 8192, "ended with code 5"},
      {"run, killed by a signal", "run", "[Data]\nRun\t= prog\n", "#!/bin/sh\nkill -9 $$\n",
       "Value = Failed !  (Code 137)\n", 8192, "prog] ended with code 137"},
      {"script, exit 0", "scripting", "[Data]\nRun\t= prog\n", "#!/bin/sh\nexit 0\n", "", 8190, "prog] ended with code 0"},
      {"script, exit 7", "scripting", "[Data]\nRun\t= prog\n", "#!/bin/sh\nexit 7\n",
       "\n[Run]\nName = \"Task Status\"\nType = string\nValue = \"Error running script : 7\"\n",
       8192, "prog] ended with code 7"},
      {"script with arguments by its interpreter line", "scripting",
       "[Data]\nRun\t= prog\n[Settings]\nArgs\t= 2\nArg0\t= 4\nArg1\t= \"2 1\"\n",
       "#!/bin/sh -e\n[ \"$1\" = 4 ] && [ \"$2\" = \"2 1\" ] && exit 0\nexit 9\n", "", 8190, "prog] ended with code 0"},
      {"script without an interpreter line", "scripting", "[Data]\nRun\t= prog\n", "exit 0\n",
       "Value = \"Error running script : -1\"\n", 8192, "prog] has no #! line"},
      {"install, exit 0", "install", "[Data]\nRun\t= prog\n", "#!/bin/sh\nexit 0\n",
       "[Install]\nName = \"Task Status\"\nType = string\nValue = The installation has been "
       "successfully initiated  (Code 0)\n",
       8190, "prog] ended with code 0"},
      {"uninstall, exit 1", "uninstall", "[Data]\nRun\t= prog\n", "#!/bin/sh\nexit 1\n",
       "[Uninstall]\nName = \"Task Status\"\nType = string\nValue = Failed !  (Code 1)\n", 8192, "prog] ended with code 1"},
  };
  // The environment only points at this local log, so the log has to stay alive for as long as
  // tasks are run in this test.
  LogFile log(root_ + "/vragent.log", false);
  env_.log = &log;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Sent messages, result and log are cleared before each row. Otherwise a match could come from
    // the row before, and the count of two messages below would not hold.
    link_.reset();
    std::filesystem::remove(result_path());
    std::filesystem::remove(log.path());
    // The executable flag of put() is left at false, so no row sets the execute bit itself.
    put("prog", c.program);
    const std::string file = task(c.type, c.data);
    // The return value is 0 even for rows whose program fails or has no interpreter line. It says
    // that the task was handled; the failure shows only in the result text and in notice 8192.
    EXPECT_EQ(run(file), 0);
    // Every program that ran leaves its name and exit code in the log, as text.
    const std::string logged = read_text_file(log.path()).value_or("");
    EXPECT_NE(logged.find(c.logged), std::string::npos) << logged;
    const std::string text = result();
    ASSERT_FALSE(text.empty());
    EXPECT_NE(text.find("Template = \"tmpl\"\n"), std::string::npos);
    // A script that succeeds adds no section, so the text has to stop right after the header,
    // whose last line is Status followed by a blank line.
    if (*c.value == '\0') {
      EXPECT_TRUE(text.ends_with("Status = \"finished\"\n\n")) << text;
    } else {
      EXPECT_NE(text.find(c.value), std::string::npos) << text;
    }
    const auto sent = link_.sent();
    // This has to be an ASSERT, since the lines below index both messages.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].id, 8003u);  // started, before the result
    // The payload starts with the task id and the machine id of the fixture's entry, each a
    // little-endian 32-bit word.
    EXPECT_EQ(two_words(sent[0].data), std::make_pair(0x1000002au, 0xbeefu));
    EXPECT_EQ(sent[1].id, c.notice);
    proto::ResultReady ready;
    // The result notice carries the path of the result file, so the receiver is told exactly where
    // to look.
    ASSERT_TRUE(proto::decode_result_ready(sent[1].data, &ready));
    EXPECT_EQ(ready.task_id, 0x1000002au);
    EXPECT_EQ(ready.path, result_path());
  }
}

// The script puts a sleep of 60 seconds in the background, writes its process id and waits for it.
// Killing only the script would leave the sleep running, so the test follows that second process
// too.
TEST_F(ExecuteTaskTest, ProgramOverItsTimeoutIsKilledReapedAndReportedFailed) {
  // The program starts a child of its own and waits; both must be gone after.
  put("prog", "#!/bin/sh\nsleep 60 &\necho $! > \"$0.child\"\nwait\n");
  const std::string file = folder_ + "/1000002a0000beef.tsk";
  put("1000002a0000beef.tsk",
      "[Task]\nName\t= t\nType\t= run\nqCommID\t= 8100\nTimeout\t= 1\n[Data]\nRun\t= prog\n");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run(file), 0);
  // The bound lies well between the time-out of 1 second and the sleep of 60, so passing it shows
  // that the run was cut short and did not end by itself.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  // A time-out is reported as code -1, which a program cannot return itself, as exit codes run
  // from 0 to 255.
  EXPECT_NE(result().find("Value = Failed !  (Code -1)\n"), std::string::npos) << result();
  EXPECT_EQ(link_.sent_with(8192).size(), 1u);
  // The script writes to "$0.child", and $0 is the path it was started by, so the file lies next
  // to "prog" in the task folder.
  const auto child = read_text_file(folder_ + "/prog.child");
  ASSERT_TRUE(child);
  const pid_t pid = std::atoi(child->c_str());
  // A process id of 0 would make kill() address the test's own process group, so text that atoi
  // cannot read must stop the test here.
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(testing_wait_gone(pid));
}

// Each text leaves out one of Name, Type and qCommID. The task is refused with 4 before anything
// is sent, so not even the start is announced.
TEST_F(ExecuteTaskTest, MissingKeysGive4AndNoResult) {
  const char* texts[] = {
      "[Task]\nType\t= run\nqCommID\t= 8100\n",
      "[Task]\nName\t= t\nqCommID\t= 8100\n",
      "[Task]\nName\t= t\nType\t= run\n",
  };
  for (const char* t : texts) {
    put("1000002a0000beef.tsk", t);
    EXPECT_EQ(run(folder_ + "/1000002a0000beef.tsk"), 4) << t;
    EXPECT_FALSE(std::filesystem::exists(result_path())) << t;
  }
  EXPECT_TRUE(link_.sent().empty());
  // A task file that cannot be found has its own code, 3, apart from the 4 for one that lacks a
  // key.
  EXPECT_EQ(run(folder_ + "/missing.tsk"), 3);
}

// Both halves return 4, but they fail at different points. A known type is announced with 8003
// before its program is looked at, while an unknown type is refused before the announcement.
TEST_F(ExecuteTaskTest, UnstartableProgramAndUnknownTypeGive4WithoutResult) {
  // [Data] Run names a file that is not in the task folder.
  EXPECT_EQ(run(task("run", "[Data]\nRun\t= absent\n")), 4);
  EXPECT_FALSE(std::filesystem::exists(result_path()));
  // The start has already gone out when the program turns out to be absent, so the server gets
  // 8003 and neither of the result notices.
  EXPECT_EQ(link_.sent_with(8003).size(), 1u);
  EXPECT_TRUE(link_.sent_with(8190).empty());
  EXPECT_TRUE(link_.sent_with(8192).empty());
  link_.reset();
  EXPECT_EQ(run(task("defragment", "")), 4);
  EXPECT_TRUE(link_.sent().empty());
}

// Checks the order of three steps: write the result, announce it with 8190, then show the box. The
// link's hook runs inside the send, so it sees the files exactly as they are at the moment of the
// announcement.
TEST_F(ExecuteTaskTest, MessageBoxResultIsCompleteBeforeItIsAnnounced) {
  struct Case {
    const char* flags;
    const char* kind;  // null: no notice
  } cases[] = {
      {"Critical\t= 1\n", "critical"},
      {"Warning\t= 1\nCritical\t= 1\n", "warning"},  // the first flag set wins
      {"Information\t= 1\n", "information"},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    link_.reset();
    std::filesystem::remove(notices_);
    std::string at_notice;
    bool notice_seen_before_box = false;
    // The hook captures locals of this pass by reference and link_.reset() does not remove it, so
    // it must be set anew in each pass before the task runs.
    link_.on_notice = [&](const Sent&) {
      at_notice = result();
      // Despite its name, this becomes true when the notices file is still empty, that is, when no
      // box has been shown yet.
      notice_seen_before_box = notices().empty();
    };
    const std::string file = task("messagebox", std::string("[Settings]\nText\t= \"Disk full\"\n") + c.flags);
    EXPECT_EQ(run(file), 0);
    EXPECT_EQ(link_.sent_with(8190).size(), 1u);
    EXPECT_EQ(at_notice, result());  // the whole file was there when 8190 went out
    EXPECT_TRUE(notice_seen_before_box);
    if (c.kind != nullptr) {
      EXPECT_NE(at_notice.find("[Message]\nName=\"Message was sent.\"\nValue=\"Disk full\"\nType=string\n\n"),
                std::string::npos);
      EXPECT_NE(notices().find(std::string("\t") + c.kind + "\tDisk full\n"), std::string::npos)
          << notices();
    } else {
      // Without a flag the box is left out altogether: the result holds only the header and no
      // notice is written, yet 8190 is still sent.
      EXPECT_TRUE(at_notice.ends_with("Status = \"finished\"\n\n"));
      EXPECT_EQ(notices(), "");
    }
  }
}

// Both texts end up in the same notices file, so comparing their offsets compares the times they
// were shown. The start text is shown as a warning and the end text as information.
TEST_F(ExecuteTaskTest, StartAndEndMessagesAreNoticesInOrder) {
  put("prog", "#!/bin/sh\nexit 0\n");
  const std::string file = task(
      "run", "[Data]\nRun\t= prog\n[Settings]\nStartMessage\t= 1\nStartMessageText\t= \"Going\"\n"
             "EndMessage\t= 1\nEndMessageText\t= \"Gone\"\n");
  EXPECT_EQ(run(file), 0);
  const std::string n = notices();
  const size_t going = n.find("\twarning\tGoing\n");
  const size_t gone = n.find("\tinformation\tGone\n");
  // Both must be found before they are compared: npos is the largest size_t, so a missing end text
  // would pass the comparison.
  ASSERT_NE(going, std::string::npos) << n;
  ASSERT_NE(gone, std::string::npos) << n;
  EXPECT_LT(going, gone);
}

TEST_F(ExecuteTaskTest, ProductsReportAndServicelessTypes) {
  ASSERT_TRUE(write_file_atomic(products_->path(),
                                "[Root]\nName\t= InstalledProducts\n\n[Av]\nParent\t= root\n"
                                "Name\t= \"AV Client\"\nVersion\t= 5\nDate\t= 01/02/2026\n"));
  // The fixture opened the database before this text was written, so it has to be read again for
  // the report to see the product.
  ASSERT_TRUE(products_->Reload());
  EXPECT_EQ(run(task("getproducts", "")), 0);
  EXPECT_NE(result().find("Description = \"Installed Products Report\"\n"), std::string::npos);
  EXPECT_NE(result().find("ChartSerie0000=1 AV Client\n"), std::string::npos) << result();
  EXPECT_EQ(link_.sent_with(8190).size(), 1u);

  // No service for these on this machine: a failure result, never success.
  for (const char* type : {"winupdate", "getwinupdate", "kp_live_cl_settings", "kp_live_cl_settings_get"}) {
    SCOPED_TRACE(type);
    link_.reset();
    // The return value is 0 here as well: having no service is an outcome that is written and
    // announced with 8192, not a task that could not be handled.
    EXPECT_EQ(run(task(type, "")), 0);
    EXPECT_EQ(link_.sent_with(8192).size(), 1u);
    EXPECT_TRUE(link_.sent_with(8190).empty());
    EXPECT_EQ(result().find("Success"), std::string::npos) << result();
  }
}

TEST_F(ExecuteTaskTest, GetbasePacksTheProductsDatabaseWithoutResult) {
  std::string package;
  // Calls ExecuteTaskFile directly because run() has no way to pass the string that receives the
  // package path. The empty braces give a stop token that can never ask for a stop.
  EXPECT_EQ(ExecuteTaskFile(env_, folder_, entry_, task("getbase", ""), {}, &package), 0);
  EXPECT_TRUE(std::filesystem::exists(package)) << package;
  EXPECT_FALSE(std::filesystem::exists(result_path()));
  EXPECT_TRUE(link_.sent().empty());  // no 8003, no notice
}

TEST_F(ExecuteTaskTest, DebPackagesGoThroughDpkg) {
  // A stand-in for dpkg that records its arguments.
  const std::string dpkg = root_ + "/dpkg";
  ASSERT_TRUE(write_file_atomic(dpkg, "#!/bin/sh\necho \"$@\" >> \"" + root_ + "/dpkg.args\"\n"));
  ::chmod(dpkg.c_str(), 0755);
  // The environment names the dpkg program to run, so the script above takes its place and the
  // system's packages are not touched.
  env_.dpkg = dpkg;
  put("tool_1.2-3_amd64.deb", "not really a package");
  EXPECT_EQ(run(task("install", "[Data]\nRun\t= tool_1.2-3_amd64.deb\n")), 0);
  // Installing hands over the full path of the file, removing only the package name. That name is
  // what stands before the first underscore: "tool_1.2-3_amd64.deb" gives "tool". The script
  // appends, so one file shows both calls in order.
  EXPECT_EQ(run(task("uninstall", "[Data]\nRun\t= tool_1.2-3_amd64.deb\n")), 0);
  EXPECT_EQ(read_text_file(root_ + "/dpkg.args").value_or(""),
            "--install " + folder_ + "/tool_1.2-3_amd64.deb\n--remove tool\n");
}

}  // namespace
}  // namespace vr::agent::tasks

namespace vr::agent::tasks {
namespace {

// The script prints its first two arguments with a bar between them. If a shell had read the text
// on the way, the $( ) and the backquotes would have been replaced and the ';' would have ended
// the command.
TEST_F(ExecuteTaskTest, NoticeCommandGetsKindAndTextWithoutAShell) {
  const std::string command = root_ + "/notify";
  ASSERT_TRUE(write_file_atomic(command, "#!/bin/sh\nprintf '%s|%s\\n' \"$1\" \"$2\" > \"$0.got\"\n"));
  ::chmod(command.c_str(), 0755);
  // A notifier of its own is needed, because the fixture's one writes to a file and has no
  // command.
  Notifier notifier(NotifierConfig{"", command}, nullptr, &clock_);
  // Shell characters in the text stay text.
  notifier.show(NoticeKind::kCritical, "Disk full; $(rm -rf /) `x`");
  std::string got;
  // The command's output may not be there yet when show() returns, so the file is polled for up to
  // about five seconds, and an empty read counts as "not yet".
  for (int i = 0; i < 250 && got.empty(); ++i) {
    got = read_text_file(command + ".got").value_or("");
    if (got.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(got, "critical|Disk full; $(rm -rf /) `x`\n");
}

}  // namespace
}  // namespace vr::agent::tasks

namespace vr::agent::tasks {
namespace {

// With ExecType 1 the result says code 0 while the program is still in its one-second sleep, so
// here the code stands for a successful start and not for how the program ended.
TEST_F(ExecuteTaskTest, StartWithoutWaitingReportsTheStartAtOnce) {
  // The program outlives the task: it is started, not waited for.
  put("prog", "#!/bin/sh\nsleep 1\necho late > \"$0.done\"\n");
  EXPECT_EQ(run(task("run", "[Data]\nRun\t= prog\nExecType\t= 1\n")), 0);
  EXPECT_NE(result().find("Value = Successful  (Code 0)\n"), std::string::npos) << result();
  EXPECT_EQ(link_.sent_with(8190).size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(folder_ + "/prog.done"));  // not waited for
  bool done = false;
  // Waiting for the file shows that the program goes on after the task has returned. A program
  // killed together with its task would never write it.
  for (int i = 0; i < 250 && !done; ++i) {
    done = std::filesystem::exists(folder_ + "/prog.done");
    if (!done) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_TRUE(done);
}

}  // namespace
}  // namespace vr::agent::tasks
