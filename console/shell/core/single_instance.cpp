// One console per program folder: lock file and local request socket.
#include "console/shell/core/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace vr::console {

namespace {

// The socket's address: abstract namespace, "vrconsole-" + a hash of the
// folder's resolved path (so two spellings of one folder meet).
socklen_t socket_address(const std::string& folder, sockaddr_un* addr) {
  // Both the listener and the senders build the address here, so they meet only if the same folder
  // gives the same name. If resolving fails, the path is used as given, and then two spellings may
  // differ.
  std::error_code ec;
  std::string resolved = std::filesystem::weakly_canonical(folder, ec).string();
  if (ec) resolved = folder;
  while (resolved.size() > 1 && resolved.back() == '/') resolved.pop_back();
  char name[64];
  std::snprintf(name, sizeof name, "vrconsole-%016zx", std::hash<std::string>{}(resolved));
  std::memset(addr, 0, sizeof *addr);
  addr->sun_family = AF_UNIX;
  addr->sun_path[0] = '\0';  // abstract: no file to clean up
  const size_t n = std::strlen(name);
  std::memcpy(addr->sun_path + 1, name, n);
  // An abstract name is compared over its whole given length, so the length covers the leading NUL
  // and the text but not the unused rest of sun_path.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
}

}  // namespace

SingleInstance::SingleInstance(std::string folder) : folder_(std::move(folder)) {}

SingleInstance::~SingleInstance() { release(); }

// Wakes and joins the thread before closing the descriptors it polls. Since it joins, it must not
// be called from on_show or on_close, which run on that thread. A second call finds nothing to do.
void SingleInstance::release() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    (void)::write(wake_fd_, &one, sizeof one);
    thread_.join();
  }
  // The lock goes last: whoever gets it next finds the socket name already free to bind.
  for (int* fd : {&listen_fd_, &wake_fd_, &lock_fd_}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

SingleInstance::Outcome SingleInstance::acquire() {
  const std::string path = folder_ + "/vrconsole.lock";
  lock_fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (lock_fd_ < 0) return Outcome::kFailed;
  // The kernel drops this lock when the process ends, so a lock file left on disk does not block
  // the next start.
  if (::flock(lock_fd_, LOCK_EX | LOCK_NB) != 0) {
    ::close(lock_fd_);
    lock_fd_ = -1;
    if (errno != EWOULDBLOCK) return Outcome::kFailed;
    (void)send_request(folder_, "show");
    return Outcome::kAnotherRuns;
  }
  // lock_fd_ stays open from here on, because closing it would give up the lock.
  return Outcome::kFirst;
}

bool SingleInstance::listen(std::function<void()> on_show, std::function<void()> on_close) {
  // Needs an acquire() that returned kFirst, and refuses while the thread is already running.
  if (lock_fd_ < 0 || thread_.joinable()) return false;
  sockaddr_un addr;
  const socklen_t len = socket_address(folder_, &addr);
  listen_fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  wake_fd_ = ::eventfd(0, EFD_CLOEXEC);
  if (listen_fd_ < 0 || wake_fd_ < 0) return false;
  if (::bind(listen_fd_, reinterpret_cast<const sockaddr*>(&addr), len) != 0 ||
      ::listen(listen_fd_, 4) != 0) {
    return false;
  }
  // Stored before the thread starts, so serve() can read them without a lock.
  on_show_ = std::move(on_show);
  on_close_ = std::move(on_close);
  thread_ = std::thread([this] { serve(); });
  return true;
}

void SingleInstance::serve() {
  while (true) {
    pollfd fds[2] = {{listen_fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Stopping comes before a waiting connection, which is then left unanswered.
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & POLLIN) == 0) continue;
    const int client = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    // One short request per connection; a peer that sends nothing is dropped
    // after a second.
    pollfd in{client, POLLIN, 0};
    // Zero-filled, with at most 15 bytes read, so a silent peer yields an empty text that matches
    // no request.
    char request[16] = {};
    if (::poll(&in, 1, 1000) == 1) {
      const ssize_t n = ::read(client, request, sizeof request - 1);
      if (n > 0) request[n] = '\0';
    }
    const std::string text(request, strcspn(request, "\r\n"));
    if (text == "close") {
      // The asker learns which process it asked to close.
      const std::string pid = std::to_string(::getpid()) + "\n";
      (void)!::write(client, pid.data(), pid.size());
    }
    ::close(client);
    // The callbacks run on this thread after the connection is closed: the asker does not wait for
    // them, but the next request does.
    if (text == "show" && on_show_) on_show_();
    if (text == "close" && on_close_) on_close_();
  }
}

// True means the request was written, not that it was acted on; the reply may still be empty, as
// for "show".
bool SingleInstance::send_request(const std::string& folder, const std::string& request, std::string* reply) {
  sockaddr_un addr;
  const socklen_t len = socket_address(folder, &addr);
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len) == 0;
  const std::string line = request + "\n";
  ok = ok && ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  if (ok && reply != nullptr) {
    reply->clear();
    pollfd in{fd, POLLIN, 0};
    char buffer[32];
    // Reads until the peer closes, two seconds pass without data, or more than 64 bytes have come.
    while (::poll(&in, 1, 2000) == 1) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      reply->append(buffer, static_cast<size_t>(n));
      if (reply->size() > 64) break;
    }
    // Keeps the first line: "4312\n" becomes "4312". Without a newline, find gives npos, min turns
    // it into the size, and nothing is erased.
    reply->erase(std::min(reply->size(), reply->find('\n')));
  }
  ::close(fd);
  return ok;
}

}  // namespace vr::console
