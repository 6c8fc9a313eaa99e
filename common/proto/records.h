// The codecs of every shared record and message payload, in one include:
// machine, inform and group records; scheduled event, running task, task notice,
// task pair and task status; the alert record; and the message payloads.
// Each record type has a kSize constant, encode/decode through ByteWriter and
// ByteReader, and whole-file helpers where a server file is a sequence of them.
#pragma once

#include "common/proto/alert_records.h"
#include "common/proto/machine_records.h"
#include "common/proto/messages.h"
#include "common/proto/payloads.h"
#include "common/proto/task_records.h"
