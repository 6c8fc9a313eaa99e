// The kernel-object table: handles and names mapped to reference-counted
// objects (kernel_objects.h), and the wait logic of the objects themselves.
#include "common/port/kernel_objects.h"

#include <chrono>
#include <cstring>

#include "common/port/kernel_object.h"
#include "common/port/last_error.h"

namespace vr {

// ---- Objects ----

int KernelObject::wait(uint32_t timeout_ms) {
  std::unique_lock lock(mutex_);
  // Zero selects the wait without a deadline, so there is no way to poll: the shortest limited
  // wait is 1 ms.
  if (timeout_ms == 0) {
    // The predicate both tests and takes the object under mutex_, so two woken threads cannot take
    // the same count or auto-reset signal. It also runs before the first sleep, so an object that
    // is already available is taken at once.
    changed_.wait(lock, [this] { return try_acquire_locked(); });
    return 0;
  }
  // The deadline is fixed once on the steady clock, so wake-ups that acquire nothing do not extend
  // the wait and changes to the system time do not move it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  return changed_.wait_until(lock, deadline, [this] { return try_acquire_locked(); }) ? 0 : 1;
}

bool MutexObject::try_acquire_locked() {
  const auto self = std::this_thread::get_id();
  // owner_ has a meaning only while recursion_ is above zero; a free mutex goes to whichever
  // thread gets here first, without a queue.
  if (recursion_ == 0) {
    owner_ = self;
    recursion_ = 1;
    return true;
  }
  if (owner_ == self) {
    // Each nested lock needs an unlock of its own: after two locks, the first unlock leaves
    // recursion_ at 1 and the mutex stays held.
    ++recursion_;
    return true;
  }
  return false;
}

int MutexObject::unlock() {
  std::lock_guard lock(mutex_);
  if (recursion_ == 0 || owner_ != std::this_thread::get_id()) {
    q_set_last_error(Q_ERROR_NOT_OWNER);
    return -1;
  }
  if (--recursion_ == 0) {
    owner_ = std::thread::id();
    changed_.notify_all();
  }
  return 0;
}

bool SemaphoreObject::try_acquire_locked() {
  if (count_ <= 0) return false;
  --count_;
  return true;
}

int SemaphoreObject::release(int32_t count, int32_t* previous) {
  std::lock_guard lock(mutex_);
  if (count <= 0) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return -1;
  }
  // Compared by subtraction because count_ + count could overflow. With count_ 3 and maximum_ 5, a
  // release of 2 passes and a release of 3 fails as a whole.
  if (count > maximum_ - count_) {
    q_set_last_error(Q_ERROR_TOO_MANY_POSTS);
    return -1;
  }
  // Written on success only, with the count from before the release.
  if (previous != nullptr) *previous = count_;
  count_ += count;
  // One release can satisfy several waiters, so all are woken; those that find count_ at 0 go back
  // to sleep.
  changed_.notify_all();
  return 0;
}

bool EventObject::try_acquire_locked() {
  if (!signalled_) return false;
  // An auto-reset event is cleared by the first waiter to get here, so several set() calls before
  // that still let only one wait through.
  if (!manual_) signalled_ = false;
  return true;
}

void EventObject::set() {
  std::lock_guard lock(mutex_);
  signalled_ = true;
  changed_.notify_all();
}

void EventObject::reset() {
  std::lock_guard lock(mutex_);
  signalled_ = false;
}

// ---- Table ----

KernelObjectTable::KernelObjectTable() : next_handle_(4) {}

KernelObjectTable::~KernelObjectTable() = default;

KernelObjectTable& KernelObjectTable::process_default() {
  // Never destroyed: threads that outlive main() may still close handles.
  static auto* instance = new KernelObjectTable();
  return *instance;
}

std::string KernelObjectTable::table_name(const char* name) {
  // An empty name passes and yields the bare prefix. A valid result is therefore never empty,
  // which lets callers use empty() as the failure test.
  if (name == nullptr || std::strlen(name) > kMaxNameLength) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return {};
  }
  // Objects are meant to be seen from every session, as on current systems.
  return std::string("Global\\") + name;
}

// The caller must hold mutex_. Handles are multiples of 4; after 0xFFFFFFFC the counter wraps to 0
// and is put back to 4, and the loop then skips handles that are still open.
QHandle KernelObjectTable::insert_locked(std::shared_ptr<KernelObject> object) {
  QHandle handle;
  do {
    handle = next_handle_;
    next_handle_ += 4;
    if (next_handle_ == 0) next_handle_ = 4;
  } while (handle == 0 || handles_.count(handle) != 0);
  handles_.emplace(handle, std::move(object));
  return handle;
}

QHandle KernelObjectTable::add_unnamed(std::shared_ptr<KernelObject> object) {
  if (!object) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::lock_guard lock(mutex_);
  return insert_locked(std::move(object));
}

// Lookup, creation and registration happen under one hold of mutex_, so two threads creating the
// same name end up with the same object. make() runs under that lock too and must not call back
// into the table.
QHandle KernelObjectTable::create_named(const char* name, int type,
                                        const std::function<std::shared_ptr<KernelObject>()>& make) {
  const std::string key = table_name(name);
  if (key.empty()) return 0;
  std::lock_guard lock(mutex_);
  auto it = names_.find(key);
  if (it != names_.end()) {
    if (auto existing = it->second.lock()) {
      if (existing->type() != type) {
        q_set_last_error(Q_ERROR_INVALID_HANDLE);
        return 0;
      }
      // make() is not called here, so the initial state passed by this caller is ignored and the
      // object keeps its present one. Only the last error (183 against 0) tells this case from a
      // fresh creation.
      const QHandle handle = insert_locked(std::move(existing));
      q_set_last_error(Q_ERROR_ALREADY_EXISTS);
      return handle;
    }
    // names_ holds weak references, so an entry can briefly outlast its object. It must go first,
    // because emplace below would not replace it.
    names_.erase(it);
  }
  auto object = make();
  if (!object) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return 0;
  }
  names_.emplace(key, object);
  const QHandle handle = insert_locked(std::move(object));
  q_set_last_error(Q_ERROR_SUCCESS);
  return handle;
}

QHandle KernelObjectTable::open_named(const char* name, int type) {
  const std::string key = table_name(name);
  if (key.empty()) return 0;
  std::lock_guard lock(mutex_);
  auto it = names_.find(key);
  std::shared_ptr<KernelObject> existing = it == names_.end() ? nullptr : it->second.lock();
  if (!existing) {
    q_set_last_error(Q_ERROR_FILE_NOT_FOUND);
    return 0;
  }
  if (existing->type() != type) {
    q_set_last_error(Q_ERROR_INVALID_HANDLE);
    return 0;
  }
  return insert_locked(std::move(existing));
}

std::shared_ptr<KernelObject> KernelObjectTable::find(QHandle handle) const {
  std::lock_guard lock(mutex_);
  auto it = handles_.find(handle);
  if (it == handles_.end()) {
    q_set_last_error(Q_ERROR_INVALID_HANDLE);
    return nullptr;
  }
  return it->second;
}

template <class T>
std::shared_ptr<T> KernelObjectTable::find_as(QHandle handle) const {
  // A null from find() passes through the cast, so an unknown handle and a handle of another kind
  // both end as null with the same code.
  auto object = std::dynamic_pointer_cast<T>(find(handle));
  if (!object) q_set_last_error(Q_ERROR_INVALID_HANDLE);
  return object;
}

size_t KernelObjectTable::handle_count() const {
  std::lock_guard lock(mutex_);
  return handles_.size();
}

bool KernelObjectTable::name_exists(const char* name) const {
  const std::string key = table_name(name);
  if (key.empty()) return false;
  std::lock_guard lock(mutex_);
  auto it = names_.find(key);
  return it != names_.end() && !it->second.expired();
}

QHandle KernelObjectTable::mutex_create(const char* name) {
  return create_named(name, KernelObject::kMutex, [] { return std::make_shared<MutexObject>(); });
}

QHandle KernelObjectTable::mutex_open(const char* name) { return open_named(name, KernelObject::kMutex); }

int KernelObjectTable::mutex_lock(QHandle mutex) {
  // This reference keeps the mutex object alive during the wait, even if another thread closes the
  // handle meanwhile.
  auto object = find_as<MutexObject>(mutex);
  if (!object) return -1;
  object->wait(0);
  return 0;
}

int KernelObjectTable::mutex_unlock(QHandle mutex) {
  auto object = find_as<MutexObject>(mutex);
  return object ? object->unlock() : -1;
}

QHandle KernelObjectTable::sem_create(const char* name, int32_t initial, int32_t maximum) {
  // Checked before the name is looked up, so bad counts fail even when the semaphore already
  // exists.
  if (maximum <= 0 || initial < 0 || initial > maximum) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return 0;
  }
  return create_named(name, KernelObject::kSemaphore,
                      [&] { return std::make_shared<SemaphoreObject>(initial, maximum); });
}

QHandle KernelObjectTable::sem_open(const char* name) { return open_named(name, KernelObject::kSemaphore); }

int KernelObjectTable::sem_release(QHandle sem, int32_t count, int32_t* previous) {
  auto object = find_as<SemaphoreObject>(sem);
  return object ? object->release(count, previous) : -1;
}

QHandle KernelObjectTable::event_create(const char* name, bool manual_reset, bool initial_state) {
  auto make = [&] { return std::make_shared<EventObject>(manual_reset, initial_state); };
  // create_named would reject a null name through table_name, so unnamed events go straight into
  // the handle map.
  if (name == nullptr) {
    std::lock_guard lock(mutex_);
    return insert_locked(make());
  }
  return create_named(name, KernelObject::kEvent, make);
}

QHandle KernelObjectTable::event_open(const char* name) { return open_named(name, KernelObject::kEvent); }

int KernelObjectTable::event_set(QHandle event) {
  auto object = find_as<EventObject>(event);
  if (!object) return -1;
  object->set();
  return 0;
}

int KernelObjectTable::event_reset(QHandle event) {
  auto object = find_as<EventObject>(event);
  if (!object) return -1;
  object->reset();
  return 0;
}

int KernelObjectTable::wait(QHandle handle, uint32_t timeout_ms) {
  // find() releases the table's lock before the wait starts; otherwise no other thread could reach
  // the table to signal the object.
  auto object = find(handle);
  if (!object) return -1;
  return object->wait(timeout_ms);
}

int KernelObjectTable::close(QHandle handle) {
  std::shared_ptr<KernelObject> object;
  {
    std::lock_guard lock(mutex_);
    auto it = handles_.find(handle);
    if (it == handles_.end()) {
      q_set_last_error(Q_ERROR_INVALID_HANDLE);
      return -1;
    }
    // Moved out first, so that erasing the entry cannot drop the last reference while mutex_ is
    // held.
    object = std::move(it->second);
    handles_.erase(it);
  }
  // Dropped outside the table's lock: when this was the last reference the
  // object is destroyed here (a thread object may join its finished thread).
  object.reset();
  // A name lives as long as its object.
  std::lock_guard lock(mutex_);
  // An object does not know its name, so all names are swept. One re-created since the first lock
  // was released refers to a live object and stays.
  for (auto n = names_.begin(); n != names_.end();) {
    n = n->second.expired() ? names_.erase(n) : std::next(n);
  }
  return 0;
}

}  // namespace vr
