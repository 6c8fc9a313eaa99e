// The shared event loop of the messaging library (see runtime.h).
#include "qcomm/src/runtime.h"

#include <algorithm>
#include <mutex>

namespace vr::qcomm {

std::shared_ptr<Runtime> Runtime::acquire() {
  static std::mutex mu;
  static std::weak_ptr<Runtime> current;
  std::lock_guard lock(mu);
  if (auto rt = current.lock()) return rt;
  const unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  auto rt = std::make_shared<Runtime>(std::clamp(hw / 2, 2u, 4u));
  current = rt;
  return rt;
}

Runtime::Runtime(unsigned threads) : io_(static_cast<int>(threads)), work_(io_.get_executor()) {
  threads_.reserve(threads);
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] { io_.run(); });
  }
}

Runtime::~Runtime() {
  work_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

}  // namespace vr::qcomm
