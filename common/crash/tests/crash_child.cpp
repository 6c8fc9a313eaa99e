// Test program for the problem-report handler: installs it (mode from the
// registry store of $VR_MACHINE_ROOT) and then fails as its argument says.
//   vr_crash_test_child segv|abort|fpe|throw|thread-segv [text]
// "text" adds a host text-report callback that writes "host text report\n".
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "common/crash/crash_handler.h"

namespace {

bool write_host_text(int fd, void*) {
  const char text[] = "host text report\n";
  return ::write(fd, text, sizeof text - 1) == static_cast<ssize_t>(sizeof text - 1);
}

[[gnu::noinline]] void fault_at_16() {
  volatile int* p = reinterpret_cast<volatile int*>(16);
  *p = 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  vr::ProblemReportSettings s;
  s.app_name = "crashchild";
  s.flags = vr::kProblemReportFromRegistry;
  if (argc > 2 && std::strcmp(argv[2], "text") == 0) s.report_text = write_host_text;
  if (vr::InstallProblemReportHandler(s) != 0) return 3;
  std::string what = argv[1];
  if (what == "segv") fault_at_16();
  if (what == "abort") ::abort();
  if (what == "fpe") ::raise(SIGFPE);
  if (what == "throw") throw std::runtime_error("boom");
  if (what == "thread-segv") {
    std::thread t(fault_at_16);
    t.join();
  }
  return 4;  // not reached when the handler works
}
