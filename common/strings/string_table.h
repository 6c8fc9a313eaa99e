// String-table texts: the user-visible texts of a program, found by numeric id.
//
// A program's texts live in a text file of "id<TAB>text" lines that the build
// turns into a sorted constant table (gen_string_table.py). The loaders below
// read the table of the running program, program_string_table(): by default
// the shared table of common/strings/strings.txt; a program with texts of its
// own adds `vr_add_string_table(<executable> <file>)` in its CMakeLists, which
// compiles its file into the executable and replaces the default.
//
// The loaders copy a text into a buffer that the caller gives or into buffers
// of the calling thread (4096 bytes each), so texts can be used together
// without managing memory, and threads never overwrite each other's texts.
// A text stays in its buffer until the next call of the same loader on the
// same thread. Texts longer than a buffer are cut (the table's texts are far
// shorter). Nothing here depends on a user-interface library.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vr {

struct StringTableEntry {
  uint32_t id;
  const char* text;
};

// A view of entries sorted by id (the generator guarantees order and unique ids).
class StringTable {
 public:
  constexpr StringTable(const StringTableEntry* entries, size_t count) : entries_(entries), count_(count) {}
  // The text of `id`, or null when the table has none.
  [[nodiscard]] const char* find(uint32_t id) const;
  [[nodiscard]] size_t size() const { return count_; }

 private:
  const StringTableEntry* entries_;
  size_t count_;
};

// The running program's table.
const StringTable& program_string_table();
// The shared table of common/strings/strings.txt.
const StringTable& default_string_table();

// Shows a message box: the console installs one that opens a dialog; the
// default writes "<caption>: <text>" to standard error (services have no desktop).
using MessageBoxHandler = void (*)(const char* text, const char* caption);
// Process-wide; set once at start-up. Null restores the default.
void set_message_box_handler(MessageBoxHandler handler);
// Shows a box through the installed handler.
void show_message_box(const char* text, const char* caption);

// Size of every loader buffer.
inline constexpr size_t kResStringBufferSize = 4096;

}  // namespace vr

// With a buffer: the text copied into it (cut to at most size - 1 bytes, never
// inside a UTF-8 character) and the
// buffer returned; when the id has no text the buffer is emptied and null is
// returned. Without a buffer (null): the calling thread's LoadResString buffer,
// or null when the id has no text.
char* LoadResString(uint32_t id, char* buffer, size_t size);
// Each its own per-thread buffer, emptied when the id has no text (never null).
char* LoadResStringBuf1(uint32_t id);
char* LoadResStringBuf2(uint32_t id);
char* LoadResStringBuf3(uint32_t id);
char* LoadResStringBuf4(uint32_t id);
char* LoadResStringBuf5(uint32_t id);
// The text in its own per-thread buffer. When the id has no text, the buffer
// receives "Cannot load text for id %d" filled with the id, that text is shown
// in a message box captioned "Error", and the buffer is returned.
char* ErrorBoxById(uint32_t id);
