// Group commit of machines.dat: changes that must be on disk before they are
// acknowledged (an agent's registration) ask for a save and are told when a
// save that holds them is done. One saver thread writes the register whole;
// every request that arrived while a save was running is served by the next
// one, so a storm of N registrations costs a few whole saves, not N.
//
// Contract: a request made after a change to the register is served only by
// a save whose snapshot was taken after the request, so it holds the change.
// `done` runs on the saver thread (or, before start() and after stop(), on the
// caller's thread after a save of its own), with true when the save succeeded.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <stop_token>
#include <string_view>
#include <thread>
#include <vector>

namespace vr::server {

class MachineRegister;

class RegisterSaver {
 public:
  using Done = std::function<void(bool saved)>;
  using Log = std::function<void(std::string_view)>;

  // `reg` must outlive the object.
  RegisterSaver(MachineRegister& reg, Log log);
  // stop().
  ~RegisterSaver();
  RegisterSaver(const RegisterSaver&) = delete;
  RegisterSaver& operator=(const RegisterSaver&) = delete;

  // Starts the saver thread. False when it cannot be started.
  bool start();
  // Serves the requests still waiting with one last save and joins the thread.
  void stop();

  // Calls `done` after the next save of machines.dat that begins after now.
  void save_then(Done done);

  // Saves done so far (for tests and the log).
  uint64_t saves() const;

 private:
  void run(std::stop_token st);
  // Saves once and tells every request of `batch`.
  void serve(std::vector<Done>& batch);

  MachineRegister& reg_;
  const Log log_;

  mutable std::mutex mutex_;
  std::condition_variable_any cv_;
  std::vector<Done> waiting_;  // guarded by mutex_
  bool running_ = false;       // guarded by mutex_
  uint64_t saves_ = 0;         // guarded by mutex_
  std::jthread thread_;
};

}  // namespace vr::server
