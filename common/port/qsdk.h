// The portability layer in one include: every q_ function, the bounded string
// copies, the log writer and the kernel-object table.
//
// Results follow three families: q_fs_ functions 1 done / 0 failed; threads,
// mutexes, semaphores, processes and sockets 0 done / -1 failed; opening and
// creating functions a handle or pointer, null/0 on failure. A null or
// out-of-range argument sets the last error to 87 before failing. The last
// error is kept per thread (last_error.h).
#pragma once

#include "common/port/crc32.h"
#include "common/port/files.h"
#include "common/port/find.h"
#include "common/port/kernel_objects.h"
#include "common/port/last_error.h"
#include "common/port/log_file.h"
#include "common/port/md5.h"
#include "common/port/process.h"
#include "common/port/streams.h"
#include "common/port/sync.h"
#include "common/port/system.h"
#include "common/port/text_util.h"
#include "common/port/threads.h"
