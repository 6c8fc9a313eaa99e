// printable_text lives with the other peer-text helpers; this name is kept for
// the files that still include it.
#pragma once

#include "common/base/peer_text.h"
