// Sleeping, the sockets library and module look-ups.
//
// Sockets need no start-up on Linux: q_net_init and q_net_cleanup succeed.
// Modules are the program and the shared objects loaded into it: a null name
// is the program itself; "X.dll" names are looked up as "X.so". A module is
// found only when already loaded (nothing is loaded by the look-up).
#pragma once

#include <cstdint>

void q_sleep(uint32_t ms);
// When ms > 0 writes "QSDK: Sleep %d in file %s at line %d\n" to the debug
// output, then sleeps.
void q_sleep_traced(int32_t ms, int line, const char* source_file);

// 0; q_net_cleanup 0. q_net_close_socket: 0, or -1 with last error 0x20000000.
int q_net_init();
int q_net_cleanup();
int q_net_close_socket(int socket);

// The handle of a loaded module (null name: the program); null when not loaded.
[[nodiscard]] void* q_module_handle(const char* name);
// The module's file path in `buffer` (cut and terminated to fit); returns the
// length written, 0 on failure.
uint32_t q_module_file_name(void* module, char* buffer, uint32_t size);
