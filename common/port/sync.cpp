// The q_ functions of named mutexes, semaphores and events over the process's
// default kernel-object table.
#include "common/port/sync.h"

#include <new>

#include "common/port/last_error.h"

namespace {
// Forwards named-object calls to one process-wide table, so handles from these functions refer to
// the same set of objects. Mutexes and events are passed as bare handles, while a semaphore handle
// travels inside a heap holder that is checked before use. A holder lives from create or open
// until q_sem_close, which frees it.
vr::KernelObjectTable& table() { return vr::KernelObjectTable::process_default(); }

// Takes over the handle: it ends up in the holder or is closed here. A zero handle passes through
// as null, leaving the last error untouched.
QSemHolder* make_holder(QHandle handle) {
  if (handle == 0) return nullptr;
  auto* holder = new (std::nothrow) QSemHolder{handle};
  if (holder == nullptr) {
    // Without a holder nobody could close this handle later. Closing comes before the error is
    // set, so the close cannot overwrite the memory error.
    table().close(handle);
    q_set_last_error(Q_ERROR_NOT_ENOUGH_MEMORY);
  }
  return holder;
}

bool check_holder(const QSemHolder* holder) {
  if (holder != nullptr && holder->handle != 0) return true;
  q_set_last_error(Q_ERROR_INVALID_PARAMETER);
  return false;
}
}  // namespace

QHandle q_mutex_create(const char* name) { return table().mutex_create(name); }
QHandle q_mutex_open(const char* name) { return table().mutex_open(name); }

int q_mutex_lock(QHandle mutex) {
  if (mutex == 0) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return -1;
  }
  return table().mutex_lock(mutex);
}

int q_mutex_unlock(QHandle mutex) {
  if (mutex == 0) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return -1;
  }
  return table().mutex_unlock(mutex);
}

int q_mutex_close(QHandle mutex) { return q_handle_close(mutex); }

int q_handle_close(QHandle handle) {
  if (handle == 0) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return -1;
  }
  return table().close(handle);
}

QSemHolder* q_sem_create(const char* name, int32_t initial_count, int32_t maximum_count) {
  return make_holder(table().sem_create(name, initial_count, maximum_count));
}

QSemHolder* q_sem_open(const char* name) { return make_holder(table().sem_open(name)); }

int q_sem_release(QSemHolder* holder, int32_t count) { return q_sem_release_ex(holder, count, nullptr); }

int q_sem_release_ex(QSemHolder* holder, int32_t count, int32_t* previous_count) {
  if (!check_holder(holder)) return -1;
  return table().sem_release(holder->handle, count, previous_count);
}

int q_sem_wait(QSemHolder* holder, uint32_t timeout_ms) {
  if (!check_holder(holder)) return -1;
  // Folds the table's other outcomes, time-out included, into -1.
  return table().wait(holder->handle, timeout_ms) == 0 ? 0 : -1;
}

int q_sem_close(QSemHolder* holder) {
  if (!check_holder(holder)) return -1;
  // The handle must be read before the holder is freed. The holder goes even when the close fails,
  // so the pointer is dead after either result.
  const int result = table().close(holder->handle);
  delete holder;
  return result;
}

QHandle q_event_create(const char* name, int manual_reset, int initial_state) {
  return table().event_create(name, manual_reset != 0, initial_state != 0);
}

QHandle q_event_open(const char* name) { return table().event_open(name); }
int q_event_set(QHandle event) { return table().event_set(event); }
int q_event_reset(QHandle event) { return table().event_reset(event); }

// A handle that is not there is never reported as signalled.
int q_wait(QHandle handle, uint32_t timeout_ms) { return table().wait(handle, timeout_ms) == 0 ? 0 : 1; }
