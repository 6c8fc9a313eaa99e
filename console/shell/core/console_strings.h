// The console's text loaders over the program's string table
// (console/res/strings.txt, compiled into the console's programs).
//
// Every buffer belongs to the calling thread, so the dispatcher, its workers and
// the GUI thread load texts at the same time without overwriting each other:
//  - LoadResCString / 2 / 3: a copy of the text; without a target the first,
//    second or third string of the thread keeps it too (for a text and its
//    caption side by side). A missing id gives an empty text.
//  - LoadResStringStatic: one buffer of 255 characters (and its NUL).
//  - LoadResText: the next of four rotating buffers of 4096 bytes, so up to four
//    of its results may be used together (a fifth call reuses the first). A
//    missing id leaves "Cannot load text for id %d" in the buffer and shows that
//    text in a box captioned "Error".
// Texts longer than a buffer are cut on a character boundary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

inline constexpr size_t kResStaticSize = 256;  // 255 characters and the NUL
inline constexpr size_t kResTextBuffers = 4;

std::string LoadResCString(uint32_t id, std::string* target = nullptr);
std::string LoadResCString2(uint32_t id);
std::string LoadResCString3(uint32_t id);
char* LoadResStringStatic(uint32_t id);
char* LoadResText(uint32_t id);
