// Threads of the portability layer: handles of the default kernel-object
// table, waitable with q_wait (signalled when the procedure has returned).
//
// Linux threads cannot be suspended, resumed or killed from outside: the
// programs stop their threads cooperatively (a flag or event the procedure
// watches). q_thread_suspend, q_thread_resume and q_thread_terminate therefore
// fail with -1 and last error Q_ERROR_NOT_SUPPORTED (50) and leave the thread
// running. Priorities are recorded per handle and read back; Linux's default
// scheduler gives every thread of a process the same priority.
//
// q_thread_close on a thread that has ended joins it; on one still running it
// lets the thread finish on its own (the handle is gone, as on the original
// platform). Whoever needs the thread finished waits on the handle first.
#pragma once

#include <cstdint>

#include "common/port/kernel_objects.h"

using QThreadProc = uint32_t (*)(void* argument);

inline constexpr int Q_THREAD_PRIORITY_NORMAL = 0;
inline constexpr int Q_THREAD_PRIORITY_ABOVE_NORMAL = 1;
inline constexpr int Q_THREAD_PRIORITY_BELOW_NORMAL = 2;

// Starts `procedure(argument)` on a new thread; handle or 0.
[[nodiscard]] QHandle q_thread_create(QThreadProc procedure, void* argument);
// Levels 0, 1, 2; others fail with 87.
int q_thread_set_priority(QHandle thread, int level);
int q_thread_get_priority(QHandle thread, int* level);
int q_thread_suspend(QHandle thread);
int q_thread_resume(QHandle thread);
int q_thread_terminate(QHandle thread);
int q_thread_close(QHandle thread);
// The procedure's result once it has returned: 0 and the code; -1 while running
// or for a bad handle.
int q_thread_exit_code(QHandle thread, uint32_t* code);
