// The register's group commit (see register_saver.h).
#include "server/register/register_saver.h"

#include <system_error>

#include "server/register/machine_register.h"

namespace vr::server {

RegisterSaver::RegisterSaver(MachineRegister& reg, Log log) : reg_(reg), log_(std::move(log)) {}

RegisterSaver::~RegisterSaver() { stop(); }

bool RegisterSaver::start() {
  std::lock_guard lock(mutex_);
  if (running_) return false;
  try {
    thread_ = std::jthread([this](std::stop_token st) { run(st); });
  } catch (const std::system_error&) {
    return false;
  }
  running_ = true;
  return true;
}

void RegisterSaver::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!running_) return;
    running_ = false;
  }
  thread_.request_stop();
  cv_.notify_all();
  thread_.join();
  // Requests that came in while the thread was ending.
  std::vector<Done> rest;
  {
    std::lock_guard lock(mutex_);
    rest.swap(waiting_);
  }
  if (!rest.empty()) serve(rest);
}

void RegisterSaver::save_then(Done done) {
  {
    std::lock_guard lock(mutex_);
    if (running_) {
      waiting_.push_back(std::move(done));
      cv_.notify_one();
      return;
    }
  }
  std::vector<Done> one;
  one.push_back(std::move(done));
  serve(one);
}

uint64_t RegisterSaver::saves() const {
  std::lock_guard lock(mutex_);
  return saves_;
}

void RegisterSaver::serve(std::vector<Done>& batch) {
  // The snapshot is taken inside SaveMachines, after every request of the
  // batch was made, so it holds the changes they acknowledge.
  const bool saved = reg_.SaveMachines() == 1;
  if (!saved && log_) log_("VRSERVER: cannot save machines.dat");
  {
    std::lock_guard lock(mutex_);
    ++saves_;
  }
  for (auto& done : batch) done(saved);
  batch.clear();
}

void RegisterSaver::run(std::stop_token st) {
  std::vector<Done> batch;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      cv_.wait(lock, st, [this] { return !waiting_.empty(); });
      if (waiting_.empty()) return;  // stopped with nothing to save
      batch.swap(waiting_);
    }
    serve(batch);
  }
}

}  // namespace vr::server
