// One running console per program folder: a lock file ("vrconsole.lock" in the
// folder, held with flock while the console runs) and a local socket beside it
// in the abstract namespace, named after the folder's resolved path.
//
// A second start finds the lock taken, sends "show" on the socket (the first
// console brings its window forward) and ends without opening anything. Another
// program may ask the running console to close with "close" (or SIGTERM, which
// the program itself handles); the console answers "close" with its process id
// ("%d\n") before it closes.
#pragma once

#include <functional>
#include <string>
#include <thread>

namespace vr::console {

class SingleInstance {
 public:
  enum class Outcome { kFirst, kAnotherRuns, kFailed };

  explicit SingleInstance(std::string folder);
  // Stops the listener and lets the lock go.
  ~SingleInstance();
  SingleInstance(const SingleInstance&) = delete;
  SingleInstance& operator=(const SingleInstance&) = delete;

  // Takes the lock. When another console holds it, asks that one to show
  // itself and returns kAnotherRuns.
  [[nodiscard]] Outcome acquire();
  // After kFirst: answers requests on the socket on a thread of its own,
  // calling `on_show` for "show" and `on_close` for "close".
  [[nodiscard]] bool listen(std::function<void()> on_show, std::function<void()> on_close);
  // Stops the listener and lets the lock go (the console has ended).
  void release();

  // Sends `request` ("show" or "close") to the console of `folder`; false when
  // none listens. With `reply`, the answer's first line is read into it (the
  // process id for "close"; empty when none came within 2 s).
  static bool send_request(const std::string& folder, const std::string& request, std::string* reply = nullptr);

 private:
  void serve();

  std::string folder_;
  int lock_fd_ = -1;
  int listen_fd_ = -1;
  int wake_fd_ = -1;  // eventfd that ends the listener
  std::function<void()> on_show_, on_close_;
  std::thread thread_;
};

}  // namespace vr::console
