// Linked into every test program (vr_add_test): one run of a program at a time
// on this machine.
//
// The cases of a test program bind fixed loopback addresses and ports, so CTest
// never runs two cases of one program at once (RESOURCE_LOCK). That lock holds
// only inside one build tree: the same program run from another tree (another
// worktree, the release and the sanitizer trees, a second ctest) binds the same
// addresses, and then one run cannot open its endpoints or, worse, its messages
// reach the other run. So before main() the program takes an exclusive lock on
// a file named after itself in $TMPDIR/vr-test-locks, waiting for the other run
// to end; the lock goes with the process, however it ends. Listing the cases
// (CTest's discovery at build time) takes no lock.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

bool only_listing() {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  const std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return args.find("--gtest_list_tests") != std::string::npos;
}

class OneRunPerMachine {
 public:
  OneRunPerMachine() {
    if (only_listing()) return;
    const char* tmp = std::getenv("TMPDIR");
    const std::string dir = std::string(tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp") + "/vr-test-locks";
    if (::mkdir(dir.c_str(), 01777) == 0) (void)::chmod(dir.c_str(), 01777);
    const std::string path = dir + "/" + program_invocation_short_name + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd_ < 0) {
      // Without the lock the program still runs, as it did before.
      std::fprintf(stderr, "[vr] %s: %s; running without the machine-wide lock\n", path.c_str(),
                   std::strerror(errno));
      return;
    }
    (void)::fchmod(fd_, 0666);  // whoever runs the program next may lock it too
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return;
    std::fprintf(stderr, "[vr] waiting for another run of %s on this machine (%s)\n", program_invocation_short_name,
                 path.c_str());
    while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
    }
  }
  ~OneRunPerMachine() {
    if (fd_ >= 0) ::close(fd_);
  }
  OneRunPerMachine(const OneRunPerMachine&) = delete;
  OneRunPerMachine& operator=(const OneRunPerMachine&) = delete;

 private:
  int fd_ = -1;
};

const OneRunPerMachine one_run_per_machine;

}  // namespace
