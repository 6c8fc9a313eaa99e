// The console's shared state: folders, answer slots and the closing flag.
#include "console/shell/core/console_context.h"

#include <cstdio>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vr::console {

namespace {

// Builds the console's paths and lets one thread wait for an answer that another delivers. A
// requester opens a slot, sends, then waits; the delivering thread sets the ready mark under the
// slot's mutex and notifies after unlocking. The closing flag hands out stop tokens that can end
// such waits early.
std::string with_slash(std::string folder) {
  if (folder.empty()) return std::string("./");
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

}  // namespace

void AnswerSlot::open() {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_.fill(0);
  open_ = true;
  ready_ = false;
  waits_begun_ = 0;
}

void AnswerSlot::close() {
  std::lock_guard<std::mutex> lock(mutex_);
  open_ = false;
  ready_ = false;
}

// An answer already present wins over a stop or a passed deadline, because the predicate is tested
// once more before the wait gives up. Taking it clears the ready mark, so one answer satisfies one
// wait.
std::optional<AnswerSlot::Bytes> AnswerSlot::wait(const std::stop_token& stop, Deadline deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  ++waits_begun_;
  if (!arrived_.wait_until(lock, stop, deadline, [this] { return ready_; })) return std::nullopt;
  ready_ = false;
  return answer_;
}

bool AnswerSlot::store_and_release(std::span<const uint8_t> data, size_t field_size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const size_t field = std::min(field_size, answer_.size());
    // The bytes that arrived, never more than the field keeps with its NUL.
    const size_t n = std::min(data.size(), field - 1);
    // Zeroing the whole array first supplies the NUL: with a field of 269, at most 268 bytes are
    // copied.
    answer_.fill(0);
    if (n > 0) std::memcpy(answer_.data(), data.data(), n);
    // A closed slot has taken the bytes by now but stays unready, so no wait returns them.
    if (!open_) return false;
    ready_ = true;
  }
  arrived_.notify_all();
  return true;
}

bool AnswerSlot::release() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!open_) return false;
    ready_ = true;
  }
  arrived_.notify_all();
  return true;
}

std::string AnswerSlot::text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* p = reinterpret_cast<const char*>(answer_.data());
  return std::string(p, strnlen(p, answer_.size()));
}

AnswerSlot::Bytes AnswerSlot::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answer_;
}

int AnswerSlot::waits_begun() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return waits_begun_;
}

void ClosingFlag::set(bool on) {
  std::lock_guard<std::mutex> lock(mutex_);
  on_.store(on);
  if (on) {
    source_.request_stop();
  } else if (source_.stop_requested()) {
    // A stop source cannot be un-stopped, so clearing the flag needs a new one; tokens handed out
    // earlier stay stopped.
    source_ = std::stop_source();
  }
}

std::stop_token ClosingFlag::token() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return source_.get_token();
}

// Members initialise in declaration order, so program_folder_ must stay declared ahead of the
// paths built from it, and log_path_ ahead of log_.
ConsoleContext::ConsoleContext(std::string program_folder)
    : program_folder_(with_slash(std::move(program_folder))),
      log_path_(program_folder_ + "kvtgui.log"),
      temp_folder_(program_folder_ + "Temp/"),
      results_folder_(program_folder_ + "Task Results/"),
      templates_folder_(program_folder_ + "Task Templates/"),
      pending_folder_(program_folder_ + "Pending Tasks/"),
      ini_path_(program_folder_ + "vrconsole.ini"),
      log_(log_path_, /*echo=*/false) {
}

std::string ConsoleContext::server_results_folder() const {
  char name[16];
  // Eight hex digits, the slash and the NUL take 10 of the 16 bytes; 0x0A000001 gives "0A000001/".
  std::snprintf(name, sizeof name, "%08X/", server_ipv4.load());
  return results_folder_ + name;
}

ConsoleContext::~ConsoleContext() {
  // The workers may still hold the tables' mutexes and the answer slots: they end first.
  const std::string late = workers_.stop_and_join(kWorkerJoinLimit);
  if (!late.empty()) log_.log_stamped("CONSOLE: workers still running at the end: %s", late.c_str());
}

void ConsoleContext::set_server_name(std::string name) {
  std::lock_guard<std::mutex> lock(name_mutex_);
  server_name_ = std::move(name);
}

std::string ConsoleContext::server_name() const {
  std::lock_guard<std::mutex> lock(name_mutex_);
  return server_name_;
}

}  // namespace vr::console
