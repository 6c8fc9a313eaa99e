// Named mutexes, semaphores and events, and the thread objects, held in a
// table of kernel objects found by handle and by name.
//
// A table stands for one process's object namespace. Objects are reference
// counted: every create or open of a name hands out a new handle to the same
// object, and the object (and its name) goes away when its last handle is
// closed. Names are checked and transformed as the programs expect: a null
// name or one of 253 characters or more fails with last error 87, and a valid
// name is stored as "Global\<name>" (objects are meant to be shared across
// sessions). Creating a name that exists opens the existing object and sets
// last error 183; a name held by an object of another kind fails with 6.
// Nothing is shared with other processes.
//
// Mutexes are recursive and owned by the locking thread; only the owner can
// release. Every wait takes a time-out in ms where 0 means no limit.
//
// The q_ free functions (sync.h, threads.h) work on process_default(); a test
// or a process simulating several machines can hold tables of its own.
// Thread-safe: every method may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

// A handle of the table: 0 means none.
using QHandle = uint32_t;

namespace vr {

class KernelObject;

class KernelObjectTable {
 public:
  KernelObjectTable();
  ~KernelObjectTable();
  KernelObjectTable(const KernelObjectTable&) = delete;
  KernelObjectTable& operator=(const KernelObjectTable&) = delete;

  // The table behind the q_ free functions.
  static KernelObjectTable& process_default();

  // The longest accepted name (252 characters).
  static constexpr size_t kMaxNameLength = 252;
  // The name as stored in the table ("Global\" + name), or empty with last
  // error 87 when the name is not acceptable.
  static std::string table_name(const char* name);

  // ---- Mutexes: 0 / -1 results except create/open (handle or 0) ----
  [[nodiscard]] QHandle mutex_create(const char* name);
  [[nodiscard]] QHandle mutex_open(const char* name);
  int mutex_lock(QHandle mutex);  // no time limit
  int mutex_unlock(QHandle mutex);  // -1 (288) when not owned by the caller

  // ---- Semaphores: counts must satisfy 0 <= initial <= maximum, maximum > 0 ----
  [[nodiscard]] QHandle sem_create(const char* name, int32_t initial, int32_t maximum);
  [[nodiscard]] QHandle sem_open(const char* name);
  // Raises the count by `count` (> 0); -1 with last error 298 when the
  // maximum would be passed (the count is then unchanged).
  int sem_release(QHandle sem, int32_t count, int32_t* previous = nullptr);

  // ---- Events: a null name makes an unnamed event ----
  [[nodiscard]] QHandle event_create(const char* name, bool manual_reset, bool initial_state);
  [[nodiscard]] QHandle event_open(const char* name);
  int event_set(QHandle event);
  int event_reset(QHandle event);

  // ---- Any handle ----
  // Waits until the object is signalled (mutex: acquired by the caller;
  // semaphore: one count taken; auto-reset event: consumed; thread: ended).
  // 0 = no limit. Returns 0 when signalled, 1 on time-out, -1 for a bad handle.
  int wait(QHandle handle, uint32_t timeout_ms);
  // Closes the handle; the object lives on while other handles refer to it.
  int close(QHandle handle);

  // Adds an object under a new handle (used by the thread functions).
  [[nodiscard]] QHandle add_unnamed(std::shared_ptr<KernelObject> object);
  // The object behind a handle, or null with last error 6.
  [[nodiscard]] std::shared_ptr<KernelObject> find(QHandle handle) const;
  // Open handles (for tests of reference counting).
  [[nodiscard]] size_t handle_count() const;
  // Named objects alive (for tests: a name vanishes with its last handle).
  [[nodiscard]] bool name_exists(const char* name) const;

 private:
  QHandle create_named(const char* name, int type, const std::function<std::shared_ptr<KernelObject>()>& make);
  QHandle open_named(const char* name, int type);
  QHandle insert_locked(std::shared_ptr<KernelObject> object);
  template <class T>
  std::shared_ptr<T> find_as(QHandle handle) const;

  mutable std::mutex mutex_;
  uint32_t next_handle_;
  std::unordered_map<QHandle, std::shared_ptr<KernelObject>> handles_;  // guarded by mutex_
  std::unordered_map<std::string, std::weak_ptr<KernelObject>> names_;  // guarded by mutex_
};

}  // namespace vr
