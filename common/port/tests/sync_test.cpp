// Named kernel objects and threads: the name rule, reference counting, waits
// where 0 ms means no limit, recursive owned mutexes, semaphore limits, events.
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>

#include "common/base/testing/wait_until.h"
#include "common/port/qsdk.h"

namespace {

using namespace std::chrono_literals;

// A unique name per test, so tests of the process-default table never meet.
std::string unique_name(const char* base) {
  static std::atomic<int> counter{0};
  return std::string(base) + "-" + std::to_string(counter++);
}

TEST(KernelNames, LengthRuleAndGlobalPrefix) {
  const std::string ok(252, 'm'), too_long(253, 'm');
  struct Case {
    const char* what;
    std::function<bool(const char*)> create;  // true when a handle came back
  } cases[] = {
      {"mutex_create", [](const char* n) { QHandle h = q_mutex_create(n); return h != 0 && q_mutex_close(h) == 0; }},
      {"sem_create", [](const char* n) { QSemHolder* s = q_sem_create(n, 0, 1); return s && q_sem_close(s) == 0; }},
      {"event_create", [](const char* n) { QHandle h = q_event_create(n, 1, 0); return h && q_handle_close(h) == 0; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(c.create(ok.c_str()));
    q_set_last_error(0);
    EXPECT_FALSE(c.create(too_long.c_str()));
    EXPECT_EQ(q_get_last_error(), Q_ERROR_INVALID_PARAMETER);
  }
  // Null names fail for mutexes and semaphores (events may be unnamed).
  q_set_last_error(0);
  EXPECT_EQ(q_mutex_create(nullptr), 0u);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_INVALID_PARAMETER);
  q_set_last_error(0);
  EXPECT_EQ(q_sem_open(nullptr), nullptr);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_INVALID_PARAMETER);
  q_set_last_error(0);
  EXPECT_EQ(q_mutex_open(too_long.c_str()), 0u);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_INVALID_PARAMETER);

  EXPECT_EQ(vr::KernelObjectTable::table_name("MAIN_MUTEX"), "Global\\MAIN_MUTEX");
  EXPECT_EQ(vr::KernelObjectTable::table_name(ok.c_str()), "Global\\" + ok);
  EXPECT_EQ(vr::KernelObjectTable::table_name(too_long.c_str()), "");
}

TEST(KernelNames, ObjectsAreSharedByNameAndVanishWithTheLastHandle) {
  vr::KernelObjectTable table;
  const QHandle first = table.mutex_create("TASK_ID_MUTEX");
  ASSERT_NE(first, 0u);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_SUCCESS);
  const QHandle second = table.mutex_create("TASK_ID_MUTEX");
  ASSERT_NE(second, 0u);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_ALREADY_EXISTS);
  const QHandle opened = table.mutex_open("TASK_ID_MUTEX");
  ASSERT_NE(opened, 0u);
  EXPECT_NE(first, second);

  // One object: owned through one handle, it is busy through the others.
  ASSERT_EQ(table.mutex_lock(first), 0);
  std::atomic<int> result{-2};
  std::thread([&] { result = table.wait(opened, 50); }).join();
  EXPECT_EQ(result, 1);
  ASSERT_EQ(table.mutex_unlock(second), 0);  // same owner thread, same object
  std::thread([&] {
    result = table.wait(opened, 50);
    if (result == 0) table.mutex_unlock(opened);
  }).join();
  EXPECT_EQ(result, 0);

  // Another kind under the same name is refused.
  EXPECT_EQ(table.sem_create("TASK_ID_MUTEX", 0, 1), 0u);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_INVALID_HANDLE);

  EXPECT_EQ(table.close(first), 0);
  EXPECT_EQ(table.close(second), 0);
  EXPECT_TRUE(table.name_exists("TASK_ID_MUTEX"));
  EXPECT_EQ(table.close(opened), 0);
  EXPECT_FALSE(table.name_exists("TASK_ID_MUTEX"));
  EXPECT_EQ(table.mutex_open("TASK_ID_MUTEX"), 0u);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(table.close(opened), -1);  // closed twice
  EXPECT_EQ(table.handle_count(), 0u);

  // Separate tables are separate namespaces.
  vr::KernelObjectTable other;
  const QHandle mine = table.mutex_create("X");
  EXPECT_EQ(other.mutex_open("X"), 0u);
  EXPECT_EQ(table.close(mine), 0);
}

TEST(KernelMutex, RecursiveAndOwnedByTheLockingThread) {
  const std::string name = unique_name("recursive");
  const QHandle m = q_mutex_create(name.c_str());
  ASSERT_NE(m, 0u);
  ASSERT_EQ(q_mutex_lock(m), 0);
  ASSERT_EQ(q_mutex_lock(m), 0);
  int other_unlock = 0;
  uint32_t other_error = 0;
  std::thread([&] {
    other_unlock = q_mutex_unlock(m);
    other_error = q_get_last_error();
  }).join();
  EXPECT_EQ(other_unlock, -1);
  EXPECT_EQ(other_error, Q_ERROR_NOT_OWNER);
  EXPECT_EQ(q_mutex_unlock(m), 0);
  int after_one = -2;
  std::thread([&] { after_one = q_wait(m, 30); }).join();
  EXPECT_EQ(after_one, 1);  // still held once
  EXPECT_EQ(q_mutex_unlock(m), 0);
  EXPECT_EQ(q_mutex_unlock(m), -1);  // not owned any more
  EXPECT_EQ(q_mutex_lock(0), -1);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_INVALID_PARAMETER);
  EXPECT_EQ(q_mutex_close(m), 0);
}

// Whether thread `tid` of this process is asleep in a wait ("S" in its stat).
bool asleep(pid_t tid) {
  std::ifstream stat("/proc/self/task/" + std::to_string(tid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t end_of_name = text.rfind(')');
  return end_of_name != std::string::npos && end_of_name + 2 < text.size() && text[end_of_name + 2] == 'S';
}

TEST(KernelWait, ZeroMeansNoLimit) {
  // Each object is released by another thread only once the waiting thread
  // sleeps in its zero wait (a "0 ms = poll" reading would have come back by
  // then, as a time-out); the zero wait must come back signalled after it.
  const std::string mname = unique_name("wait0-mutex"), sname = unique_name("wait0-sem");
  const QHandle m = q_mutex_create(mname.c_str());
  QSemHolder* s = q_sem_create(sname.c_str(), 0, 1);
  const QHandle e = q_event_create(nullptr, 0, 0);
  ASSERT_TRUE(m && s && e);
  const pid_t waiter = static_cast<pid_t>(::syscall(SYS_gettid));
  // The waiter's step: 1 waits for the mutex, 2 for the semaphore, 3 for
  // the event (set before the step's wait begins).
  std::atomic<int> step{0};
  std::atomic<int> released{0};  // the step whose object was released
  auto release_when_asleep = [&](int at, const std::function<void()>& release) {
    (void)vr::testing::wait_until([&] { return step.load() == at && asleep(waiter); }, 10000ms, 1ms);
    released = at;
    release();
  };

  std::atomic<bool> locked{false};
  std::thread holder([&] {
    q_mutex_lock(m);
    locked = true;
    release_when_asleep(1, [&] { q_mutex_unlock(m); });
  });
  while (!locked) std::this_thread::yield();
  step = 1;
  EXPECT_EQ(q_wait(m, 0), 0);
  EXPECT_EQ(released.load(), 1) << "the zero wait came back before the mutex was released";
  EXPECT_EQ(q_mutex_unlock(m), 0);
  holder.join();

  std::thread releaser([&] {
    release_when_asleep(2, [&] { q_sem_release(s, 1); });
    release_when_asleep(3, [&] { q_event_set(e); });
  });
  step = 2;
  EXPECT_EQ(q_sem_wait(s, 0), 0);
  EXPECT_EQ(released.load(), 2) << "the zero wait came back before the semaphore was released";
  step = 3;
  EXPECT_EQ(q_wait(e, 0), 0);
  EXPECT_EQ(released.load(), 3) << "the zero wait came back before the event was set";
  releaser.join();

  // A real time-out still times out.
  EXPECT_EQ(q_sem_wait(s, 20), -1);
  EXPECT_EQ(q_wait(e, 20), 1);  // the auto-reset event was consumed
  EXPECT_EQ(q_sem_close(s), 0);
  EXPECT_EQ(q_handle_close(m), 0);
  EXPECT_EQ(q_handle_close(e), 0);
}

TEST(KernelSemaphore, CountsAndMaximum) {
  const std::string name = unique_name("sem");
  QSemHolder* s = q_sem_create(name.c_str(), 1, 3);
  ASSERT_NE(s, nullptr);
  QSemHolder* same = q_sem_open(name.c_str());
  ASSERT_NE(same, nullptr);
  int32_t previous = -1;
  EXPECT_EQ(q_sem_release_ex(same, 2, &previous), 0);
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(q_sem_release_ex(s, 1, &previous), -1);  // would pass 3
  EXPECT_EQ(q_get_last_error(), Q_ERROR_TOO_MANY_POSTS);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(q_sem_wait(s, 10), 0) << i;
  EXPECT_EQ(q_sem_wait(same, 10), -1);
  EXPECT_EQ(q_sem_release(s, 0), -1);
  EXPECT_EQ(q_sem_create(unique_name("bad").c_str(), 2, 1), nullptr);  // initial above maximum
  EXPECT_EQ(q_sem_wait(nullptr, 10), -1);
  EXPECT_EQ(q_sem_close(same), 0);
  EXPECT_EQ(q_sem_close(s), 0);
  EXPECT_EQ(q_sem_open(name.c_str()), nullptr);
}

TEST(KernelEvent, ManualResetReleasesEveryWaiterUntilReset) {
  const std::string name = unique_name("QCommDisp");
  const QHandle e = q_event_create(name.c_str(), 1, 0);
  ASSERT_NE(e, 0u);
  const QHandle again = q_event_open(name.c_str());
  ASSERT_NE(again, 0u);
  EXPECT_EQ(q_wait(e, 10), 1);
  EXPECT_EQ(q_event_set(again), 0);
  EXPECT_EQ(q_wait(e, 10), 0);
  EXPECT_EQ(q_wait(again, 10), 0);  // still set
  EXPECT_EQ(q_event_reset(e), 0);
  EXPECT_EQ(q_wait(again, 10), 1);
  EXPECT_EQ(q_handle_close(again), 0);
  EXPECT_EQ(q_handle_close(e), 0);
  EXPECT_EQ(q_event_set(e), -1);  // closed
  // A closed or unknown handle is a failure, never "signalled".
  for (const QHandle gone : {e, QHandle{0}, QHandle{0x7FFFFFF0}}) {
    q_set_last_error(0);
    EXPECT_EQ(q_wait(gone, 10), 1) << gone;
    EXPECT_EQ(q_get_last_error(), Q_ERROR_INVALID_HANDLE) << gone;
  }
}

uint32_t wait_for_flag(void* argument) {
  auto* flag = static_cast<std::atomic<bool>*>(argument);
  while (!*flag) std::this_thread::sleep_for(1ms);
  return 42;
}

TEST(Threads, WaitableWithExitCodeAndStoppedOnlyCooperatively) {
  std::atomic<bool> stop{false};
  const QHandle t = q_thread_create(&wait_for_flag, &stop);
  ASSERT_NE(t, 0u);
  EXPECT_EQ(q_wait(t, 20), 1);
  uint32_t code = 0;
  EXPECT_EQ(q_thread_exit_code(t, &code), -1);  // still running
  EXPECT_EQ(q_thread_terminate(t), -1);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_NOT_SUPPORTED);
  EXPECT_EQ(q_thread_suspend(t), -1);
  EXPECT_EQ(q_thread_resume(t), -1);
  EXPECT_EQ(q_wait(t, 20), 1);  // terminate did not end it

  struct Case {
    int level;
    int set_result;
    int read_back;
  } cases[] = {{Q_THREAD_PRIORITY_ABOVE_NORMAL, 0, 1}, {Q_THREAD_PRIORITY_BELOW_NORMAL, 0, 2},
               {Q_THREAD_PRIORITY_NORMAL, 0, 0}, {3, -1, 0}, {-1, -1, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(q_thread_set_priority(t, c.level), c.set_result) << c.level;
    int level = -9;
    EXPECT_EQ(q_thread_get_priority(t, &level), 0);
    EXPECT_EQ(level, c.read_back) << c.level;
  }
  EXPECT_EQ(q_thread_set_priority(t, 7), -1);
  EXPECT_EQ(q_get_last_error(), Q_ERROR_INVALID_PARAMETER);

  stop = true;
  EXPECT_EQ(q_wait(t, 0), 0);
  EXPECT_EQ(q_thread_exit_code(t, &code), 0);
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(q_thread_close(t), 0);
  EXPECT_EQ(q_thread_close(t), -1);
  EXPECT_EQ(q_thread_create(nullptr, nullptr), 0u);
}

TEST(Threads, HandleMayBeClosedWhileTheThreadRuns) {
  // Nothing waits for the thread after its handle is closed, so its flag must
  // outlive this test (a flag on the stack would be read after the frame is gone).
  static std::atomic<bool> stop;
  stop = false;
  const QHandle t = q_thread_create(&wait_for_flag, &stop);
  ASSERT_NE(t, 0u);
  EXPECT_EQ(q_thread_close(t), 0);
  stop = true;  // the thread ends on its own, its object freed by itself
  std::this_thread::sleep_for(20ms);
}

}  // namespace
