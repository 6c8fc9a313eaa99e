// The string-table loaders over the program's table, with per-thread buffers.
#include "common/strings/string_table.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

namespace vr {

const char* StringTable::find(uint32_t id) const {
  const StringTableEntry* end = entries_ + count_;
  const StringTableEntry* it =
      std::lower_bound(entries_, end, id, [](const StringTableEntry& e, uint32_t key) { return e.id < key; });
  return it != end && it->id == id ? it->text : nullptr;
}

// A program that compiles its own table defines this function again (strong
// symbol in an object of the executable), which takes precedence.
__attribute__((weak)) const StringTable& program_string_table() { return default_string_table(); }

namespace {

void default_message_box(const char* text, const char* caption) {
  std::fprintf(stderr, "%s: %s\n", caption, text);
}

std::atomic<MessageBoxHandler> g_message_box{&default_message_box};

// The seven buffers of one thread, made on first use.
struct ThreadBuffers {
  char plain[kResStringBufferSize];
  char numbered[5][kResStringBufferSize];
  char error_box[kResStringBufferSize];
};

ThreadBuffers& buffers() {
  thread_local std::unique_ptr<ThreadBuffers> mine;
  if (!mine) mine = std::make_unique<ThreadBuffers>();
  return *mine;
}

// Copies the text of `id` into the buffer (cut to fit); false, with the buffer
// emptied, when there is none.
bool load(uint32_t id, char* buffer, size_t size) {
  const char* text = program_string_table().find(id);
  if (text == nullptr) {
    buffer[0] = '\0';
    return false;
  }
  size_t n = std::strlen(text);
  if (n > size - 1) {
    // Cut on a character boundary: a UTF-8 sequence is kept whole or dropped.
    n = size - 1;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return true;
}

char* load_numbered(int which, uint32_t id) {
  char* buffer = buffers().numbered[which];
  load(id, buffer, kResStringBufferSize);
  return buffer;
}

}  // namespace

void set_message_box_handler(MessageBoxHandler handler) {
  g_message_box.store(handler != nullptr ? handler : &default_message_box);
}

void show_message_box(const char* text, const char* caption) { g_message_box.load()(text, caption); }

}  // namespace vr

char* LoadResString(uint32_t id, char* buffer, size_t size) {
  if (buffer == nullptr) {
    char* own = vr::buffers().plain;
    return vr::load(id, own, vr::kResStringBufferSize) ? own : nullptr;
  }
  if (size == 0) return nullptr;
  return vr::load(id, buffer, size) ? buffer : nullptr;
}

char* LoadResStringBuf1(uint32_t id) { return vr::load_numbered(0, id); }
char* LoadResStringBuf2(uint32_t id) { return vr::load_numbered(1, id); }
char* LoadResStringBuf3(uint32_t id) { return vr::load_numbered(2, id); }
char* LoadResStringBuf4(uint32_t id) { return vr::load_numbered(3, id); }
char* LoadResStringBuf5(uint32_t id) { return vr::load_numbered(4, id); }

char* ErrorBoxById(uint32_t id) {
  char* buffer = vr::buffers().error_box;
  if (!vr::load(id, buffer, vr::kResStringBufferSize)) {
    std::snprintf(buffer, vr::kResStringBufferSize, "Cannot load text for id %d", static_cast<int>(id));
    vr::g_message_box.load()(buffer, "Error");
  }
  return buffer;
}
