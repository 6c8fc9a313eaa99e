// The registry store's file format: the in-memory model of every key and value,
// and its text encoding (see docs/protocol.md, "Registry store").
//
// Parsing is kept apart from the file and lock handling so that it can be tested
// as text in, records out. A parse never throws away a good record because a
// later (or earlier) line is damaged: it reports the damage and keeps what it
// could read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/registry/registry.h"

namespace vr::registry_detail {

struct KeyRecord {
  std::string path;                    // normalised, components joined by '\'
  std::vector<RegNamedValue> values;   // in the order first written
};

struct StoreModel {
  std::vector<KeyRecord> keys;         // in the order first created

  // Lookups compare without ASCII case. nullptr / -1 when missing.
  KeyRecord* find_key(std::string_view path);
  const KeyRecord* find_key(std::string_view path) const;
  // Creates the key and every missing parent; returns the key.
  KeyRecord& create_key(std::string_view path);
  // Removes the key and every key below it; false when it did not exist.
  bool remove_key(std::string_view path);
};

// Splits and checks a key path: leading and trailing '\' are ignored; an empty
// path, an empty component or a NUL gives false. On success `out` holds the
// components joined by single '\'.
bool normalise_key(std::string_view key, std::string* out);

// ASCII case-insensitive equality and ordering.
bool iequals(std::string_view a, std::string_view b);
bool iless(std::string_view a, std::string_view b);
// True when `path` lies strictly below `parent` (compared without case).
bool is_below(std::string_view path, std::string_view parent);

int find_value(const KeyRecord& k, std::string_view name);

enum class ParseResult {
  kClean,     // every line read, end marker present
  kDamaged,   // some lines could not be read or the end marker is missing;
              // `model` holds the records that could
  kTooNew,    // the version line names a format newer than this program reads
};

ParseResult parse_store(std::string_view text, StoreModel* model, size_t* bad_lines);
std::string serialise_store(const StoreModel& model);

// Percent-escaping of names and strings (%, control bytes, DEL).
std::string escape_text(std::string_view s);
bool unescape_text(std::string_view s, std::string* out);

}  // namespace vr::registry_detail
