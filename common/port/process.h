// Starting outside programs without a shell.
//
// The program is started with fork and exec (searched on PATH when it has no
// '/'), no inherited descriptors beyond standard input, output and error, the
// caller's environment and folder. Arguments are an argument list; the text
// form is split into words at blanks, with "double quotes" grouping a word
// (\" inside quotes is a quote). The command line the original platform
// builds (program, a blank, the arguments) must fit 1024 bytes with its
// terminator; a longer one is refused (-1, last error 206) rather than cut.
//
// Time-out: 0 = start and do not wait (the child is detached, so it never
// becomes a zombie); negative = wait without limit; otherwise milliseconds.
// After a time-out the program keeps running and is reaped when it ends.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The exit code (128 + signal number when it was killed by a signal); 0 when
// not waited for; -1 when it could not be started, on time-out or failure.
[[nodiscard]] int32_t q_process_run(const char* program, const char* arguments, int32_t timeout_ms);
[[nodiscard]] int32_t q_process_run_argv(const char* program, const std::vector<std::string>& arguments,
                                         int32_t timeout_ms);
// Starts and does not wait: 0 / -1.
[[nodiscard]] int q_process_start(const char* program, const char* arguments);
[[nodiscard]] int q_process_start_argv(const char* program, const std::vector<std::string>& arguments);
// As q_process_start_argv, and the started program's process id goes to
// `process_id` (0 when it could not be learnt).
[[nodiscard]] int q_process_start_argv_pid(const char* program, const std::vector<std::string>& arguments,
                                           uint32_t* process_id);
// 1 still running, 0 ended or not found, -1 when its state cannot be read.
[[nodiscard]] int q_process_is_running(uint32_t process_id);

// The words of an argument text as q_process_run splits it.
[[nodiscard]] std::vector<std::string> q_split_arguments(const char* arguments);
