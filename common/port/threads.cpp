// Threads as waitable objects of the default kernel-object table. The thread
// body keeps its object alive until the procedure has returned and the object
// has been signalled, so closing the handle early is safe.
#include "common/port/threads.h"

#include <memory>
#include <system_error>

#include "common/port/kernel_object.h"
#include "common/port/last_error.h"

namespace vr {

// Runs a procedure on a std::thread and publishes its end through a ThreadObject that the handle
// table and the running thread share. q_thread_create registers the object, starts the thread and
// gives the std::thread to the object; when the procedure returns, finish() records the exit code
// and wakes the waiters under the object's mutex. The other calls find the object by handle
// through find_thread, which sets the last error when it fails. Whoever lets go last, the
// std::thread must end up joined or detached, since destroying a joinable one terminates the
// process.
ThreadObject::~ThreadObject() {
  if (!thread_.joinable()) return;
  // The last reference may be dropped by the thread itself as it ends.
  if (thread_.get_id() == std::this_thread::get_id()) {
    thread_.detach();
  } else if (finished()) {
    // The procedure is over, so the join waits only for the thread's last few steps.
    thread_.join();
  } else {
    thread_.detach();
  }
}

// Reads finished_ without locking and does not reset it, so a finished thread satisfies every
// later wait as well, not just the first.
bool ThreadObject::try_acquire_locked() { return finished_; }

void ThreadObject::finish(uint32_t exit_code) {
  // Flag and code change under one lock, so a reader that sees finished_ set also sees the
  // matching exit code.
  std::lock_guard lock(mutex_);
  finished_ = true;
  exit_code_ = exit_code;
  changed_.notify_all();
}

bool ThreadObject::finished() {
  std::lock_guard lock(mutex_);
  return finished_;
}

bool ThreadObject::exit_code(uint32_t* code) {
  std::lock_guard lock(mutex_);
  if (!finished_) return false;
  *code = exit_code_;
  return true;
}

void ThreadObject::set_priority(int level) {
  std::lock_guard lock(mutex_);
  priority_ = level;
}

int ThreadObject::priority() {
  std::lock_guard lock(mutex_);
  return priority_;
}

void ThreadObject::adopt(std::thread thread) {
  std::lock_guard lock(mutex_);
  thread_ = std::move(thread);
}

void ThreadObject::release_thread() {
  std::thread thread;
  bool done;
  {
    std::lock_guard lock(mutex_);
    // The std::thread is moved out under the lock and joined or detached after it is released,
    // because the ending thread needs the same mutex in finish(). The destructor then finds
    // nothing joinable.
    thread = std::move(thread_);
    done = finished_;
  }
  if (!thread.joinable()) return;
  // A thread that closes its own handle must not join itself; that would be a deadlock, so it is
  // detached.
  if (done && thread.get_id() != std::this_thread::get_id()) {
    thread.join();
  } else {
    thread.detach();
  }
}

}  // namespace vr

namespace {

vr::KernelObjectTable& table() { return vr::KernelObjectTable::process_default(); }

std::shared_ptr<vr::ThreadObject> find_thread(QHandle handle) {
  if (handle == 0) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // A handle of another kind of object fails the cast and is reported just like an unknown handle.
  auto object = std::dynamic_pointer_cast<vr::ThreadObject>(table().find(handle));
  if (!object) q_set_last_error(Q_ERROR_INVALID_HANDLE);
  return object;
}

}  // namespace

QHandle q_thread_create(QThreadProc procedure, void* argument) {
  if (procedure == nullptr) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto object = std::make_shared<vr::ThreadObject>();
  // The handle is taken before the thread starts, so a full failure here leaves no thread running;
  // if the start fails instead, the handle is closed again.
  const QHandle handle = table().add_unnamed(object);
  if (handle == 0) return 0;
  try {
    // The lambda holds its own reference to the object, which keeps finish() valid after the
    // handle is closed. The thread may finish before adopt() stores it, which does no harm because
    // the two touch different fields.
    object->adopt(std::thread([object, procedure, argument] { object->finish(procedure(argument)); }));
  } catch (const std::system_error&) {
    table().close(handle);
    q_set_last_error(Q_ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
  return handle;
}

int q_thread_set_priority(QHandle thread, int level) {
  if (level != Q_THREAD_PRIORITY_NORMAL && level != Q_THREAD_PRIORITY_ABOVE_NORMAL &&
      level != Q_THREAD_PRIORITY_BELOW_NORMAL) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto object = find_thread(thread);
  if (!object) return -1;
  object->set_priority(level);
  return 0;
}

int q_thread_get_priority(QHandle thread, int* level) {
  if (level == nullptr) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto object = find_thread(thread);
  if (!object) return -1;
  *level = object->priority();
  return 0;
}

// Linux offers no way to stop another thread at an arbitrary point without
// leaving its locks and memory in an unknown state; threads stop cooperatively.
static int not_supported(QHandle thread) {
  // The handle is checked first, so a bad one keeps the error set by find_thread instead of being
  // reported as not supported.
  if (!find_thread(thread)) return -1;
  q_set_last_error(Q_ERROR_NOT_SUPPORTED);
  return -1;
}

int q_thread_suspend(QHandle thread) { return not_supported(thread); }
int q_thread_resume(QHandle thread) { return not_supported(thread); }
int q_thread_terminate(QHandle thread) { return not_supported(thread); }

int q_thread_close(QHandle thread) {
  auto object = find_thread(thread);
  if (!object) return -1;
  object->release_thread();
  object.reset();
  return table().close(thread);
}

int q_thread_exit_code(QHandle thread, uint32_t* code) {
  if (code == nullptr) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return -1;
  }
  auto object = find_thread(thread);
  if (!object) return -1;
  return object->exit_code(code) ? 0 : -1;
}
