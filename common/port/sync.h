// Named mutexes, semaphores and events over the process's default kernel-object
// table (kernel_objects.h states the rules: names, reference counting, waits
// where 0 ms means no limit, recursive mutexes owned by the locking thread).
//
// Results: create/open give a handle (or holder) or 0/null; the others 0 done,
// -1 failed, except q_wait (0 signalled, 1 time-out or failure).
#pragma once

#include <cstdint>

#include "common/port/kernel_objects.h"

// A semaphore is reached through a heap holder of its handle.
struct QSemHolder {
  QHandle handle = 0;
};

[[nodiscard]] QHandle q_mutex_create(const char* name);
[[nodiscard]] QHandle q_mutex_open(const char* name);
int q_mutex_lock(QHandle mutex);
int q_mutex_unlock(QHandle mutex);
int q_mutex_close(QHandle mutex);
int q_handle_close(QHandle handle);

[[nodiscard]] QSemHolder* q_sem_create(const char* name, int32_t initial_count, int32_t maximum_count);
[[nodiscard]] QSemHolder* q_sem_open(const char* name);
int q_sem_release(QSemHolder* holder, int32_t count);
int q_sem_release_ex(QSemHolder* holder, int32_t count, int32_t* previous_count);
// 0 when signalled; -1 on time-out or any other outcome. 0 ms = no limit.
int q_sem_wait(QSemHolder* holder, uint32_t timeout_ms);
// Closes the handle and frees the holder.
int q_sem_close(QSemHolder* holder);

// Events (the server's stop event, the console's dispatcher event): a null
// name gives an unnamed event; named ones follow the mutex name rule.
[[nodiscard]] QHandle q_event_create(const char* name, int manual_reset, int initial_state);
[[nodiscard]] QHandle q_event_open(const char* name);
int q_event_set(QHandle event);
int q_event_reset(QHandle event);

// Waits on any handle (mutex, semaphore, event, thread). 1 on time-out, 0
// otherwise (as the programs test it: signalled, or a failure). 0 ms = no limit.
int q_wait(QHandle handle, uint32_t timeout_ms);
