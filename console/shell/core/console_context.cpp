// The console's shared state: folders, answer slots and the table mutexes.
#include "console/shell/core/console_context.h"

#include <cstdio>

#include <algorithm>
#include <cstring>
#include <utility>

namespace vr::console {

namespace {

constexpr const char* kSemaphoreNames[] = {
    "RequestClientsSem",        "RequestClientProductsSem", "RequestGroupsSem",
    "RequestSchedTasksSem",     "RequestActiveTasksSem",    "RequestAlertsSem",
    "RequestDIDoroIniSem",      "RequestAVSFileSem",        "RequestAlertsEmailSem",
    "RequestTasksTemplatesSem", "RequestTaskResultsSem",    "RequestTaskTemplateSem",
    "RequestNetBuilderList",    "RequestATasksDelFileSem",  "RequestAlertsSetEmailFileSem",
};
static_assert(std::size(kSemaphoreNames) == static_cast<size_t>(RequestKind::kCount));

std::string with_slash(std::string folder) {
  if (folder.empty()) return std::string("./");
  if (folder.back() != '/') folder.push_back('/');
  return folder;
}

}  // namespace

const char* request_semaphore_name(RequestKind kind) {
  const auto i = static_cast<size_t>(kind);
  return i < std::size(kSemaphoreNames) ? kSemaphoreNames[i] : "";
}

void AnswerSlot::set_semaphore(QSemHolder* sem) {
  std::lock_guard<std::mutex> lock(mutex_);
  sem_ = sem;
}

QSemHolder* AnswerSlot::take_semaphore() {
  std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(sem_, nullptr);
}

bool AnswerSlot::store_and_release(std::span<const uint8_t> data, size_t field_size) {
  std::lock_guard<std::mutex> lock(mutex_);
  const size_t field = std::min(field_size, answer_.size());
  // The bytes that arrived, never more than the field keeps with its NUL.
  const size_t n = std::min(data.size(), field - 1);
  answer_.fill(0);
  if (n > 0) std::memcpy(answer_.data(), data.data(), n);
  return sem_ != nullptr && q_sem_release(sem_, 1) == 0;
}

void AnswerSlot::clear() {
  std::lock_guard<std::mutex> lock(mutex_);
  answer_.fill(0);
}

bool AnswerSlot::release() {
  std::lock_guard<std::mutex> lock(mutex_);
  return sem_ != nullptr && q_sem_release(sem_, 1) == 0;
}

std::string AnswerSlot::text() const {
  std::lock_guard<std::mutex> lock(mutex_);
  const auto* p = reinterpret_cast<const char*>(answer_.data());
  return std::string(p, strnlen(p, answer_.size()));
}

std::array<uint8_t, kAnswerNameSize> AnswerSlot::bytes() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return answer_;
}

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
  std::snprintf(name, sizeof name, "%08X/", server_ipv4.load());
  return results_folder_ + name;
}

ConsoleContext::~ConsoleContext() {
  // The workers may still hold the tables' mutexes and the answer slots: they end first.
  const std::string late = workers_.stop_and_join(kWorkerJoinLimit);
  if (!late.empty()) log_.log_stamped("CONSOLE: workers still running at the end: %s", late.c_str());
  for (auto& slot : answers_) {
    if (QSemHolder* sem = slot.take_semaphore()) (void)q_sem_close(sem);
  }
  if (const QHandle event = server_time_event.exchange(0); event != 0) (void)q_handle_close(event);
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
