// The objects held by a KernelObjectTable (internal to the portability layer).
//
// Each object has its own lock and condition variable; a wait blocks until
// try_acquire() succeeds under that lock or the time-out passes. A signal
// wakes all waiters, each of which re-checks its own condition.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace vr {

class KernelObject {
 public:
  enum Type : int { kMutex = 1, kSemaphore = 2, kEvent = 3, kThread = 4 };

  explicit KernelObject(Type type) : type_(type) {}
  virtual ~KernelObject() = default;
  KernelObject(const KernelObject&) = delete;
  KernelObject& operator=(const KernelObject&) = delete;

  Type type() const { return type_; }

  // 0 signalled (and acquired), 1 time-out. 0 ms = no limit.
  int wait(uint32_t timeout_ms);

 protected:
  // Takes the object when it is signalled; called with mutex_ held.
  virtual bool try_acquire_locked() = 0;

  std::mutex mutex_;
  std::condition_variable changed_;

 private:
  const Type type_;
};

class MutexObject final : public KernelObject {
 public:
  MutexObject() : KernelObject(kMutex) {}
  // 0, or -1 with last error 288 when the caller does not own it.
  int unlock();

 private:
  bool try_acquire_locked() override;
  std::thread::id owner_;   // guarded by mutex_
  uint32_t recursion_ = 0;  // guarded by mutex_
};

class SemaphoreObject final : public KernelObject {
 public:
  SemaphoreObject(int32_t initial, int32_t maximum)
      : KernelObject(kSemaphore), count_(initial), maximum_(maximum) {}
  int release(int32_t count, int32_t* previous);

 private:
  bool try_acquire_locked() override;
  int32_t count_;  // guarded by mutex_
  const int32_t maximum_;
};

class EventObject final : public KernelObject {
 public:
  EventObject(bool manual_reset, bool initial) : KernelObject(kEvent), manual_(manual_reset), signalled_(initial) {}
  void set();
  void reset();

 private:
  bool try_acquire_locked() override;
  const bool manual_;
  bool signalled_;  // guarded by mutex_
};

// A thread started by q_thread_create; signalled once its procedure returned.
class ThreadObject final : public KernelObject {
 public:
  ThreadObject() : KernelObject(kThread) {}
  ~ThreadObject() override;

  // Called by the thread itself when its procedure has returned.
  void finish(uint32_t exit_code);
  bool finished();
  bool exit_code(uint32_t* code);
  void set_priority(int level);
  int priority();
  // Takes ownership of the running std::thread.
  void adopt(std::thread thread);
  // Joins when finished, else lets it run to its end on its own.
  void release_thread();

 private:
  bool try_acquire_locked() override;
  bool finished_ = false;  // guarded by mutex_
  uint32_t exit_code_ = 0;  // guarded by mutex_
  int priority_ = 0;        // guarded by mutex_
  std::thread thread_;      // guarded by mutex_
};

}  // namespace vr
