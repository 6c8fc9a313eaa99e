// The console's text loaders: per-thread strings and buffers over the
// program's string table.
#include "console/shell/core/console_strings.h"

#include <array>
#include <cstdio>
#include <memory>

#include "common/strings/string_table.h"

namespace {

// Loads texts by id into storage kept per thread. The string loaders go through a scratch buffer
// and return a copy, while the two pointer loaders write straight into the thread's block and
// return an address inside it, good until that buffer is reused or the thread ends. The block is
// allocated on a thread's first use.
struct ConsoleTextBuffers {
  std::string shared[3];
  char static_text[kResStaticSize];
  std::array<std::array<char, vr::kResStringBufferSize>, kResTextBuffers> rotating;
  size_t next = 0;
};

ConsoleTextBuffers& thread_buffers() {
  thread_local std::unique_ptr<ConsoleTextBuffers> mine;
  if (!mine) mine = std::make_unique<ConsoleTextBuffers>();
  return *mine;
}

std::string text_of(uint32_t id) {
  thread_local std::array<char, vr::kResStringBufferSize> scratch;
  const char* text = LoadResString(id, scratch.data(), scratch.size());
  return text != nullptr ? std::string(text) : std::string();
}

}  // namespace

std::string LoadResCString(uint32_t id, std::string* target) {
  // With a target given, the thread's first shared string keeps its old text.
  std::string& into = target != nullptr ? *target : thread_buffers().shared[0];
  into = text_of(id);
  return into;
}

std::string LoadResCString2(uint32_t id) {
  std::string& into = thread_buffers().shared[1];
  into = text_of(id);
  return into;
}

std::string LoadResCString3(uint32_t id) {
  std::string& into = thread_buffers().shared[2];
  into = text_of(id);
  return into;
}

char* LoadResStringStatic(uint32_t id) {
  char* buffer = thread_buffers().static_text;
  (void)LoadResString(id, buffer, kResStaticSize);  // emptied when missing
  return buffer;
}

char* LoadResText(uint32_t id) {
  ConsoleTextBuffers& b = thread_buffers();
  // The index steps before use: a thread's first call takes buffer 1, then 2, 3 and 0, and the
  // fifth overwrites buffer 1.
  b.next = (b.next + 1) % kResTextBuffers;
  char* buffer = b.rotating[b.next].data();
  buffer[0] = '\0';
  if (LoadResString(id, buffer, vr::kResStringBufferSize) == nullptr) {
    std::snprintf(buffer, vr::kResStringBufferSize, "Cannot load text for id %d", static_cast<int>(id));
    vr::show_message_box(buffer, "Error");
  }
  return buffer;
}
