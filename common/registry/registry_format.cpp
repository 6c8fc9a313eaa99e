// Text encoding of the registry store and the in-memory model it loads into.
// Layout (one record per line, fields separated by a TAB):
//   vr-registry 1
//   K <key path>
//   V <value name> string|dword|binary <data>
//   end
// Names and strings are percent-escaped; dwords are "0x" and 8 hex digits;
// binary data is lower-case hex. A V line belongs to the K line above it.
#include "common/registry/registry_format.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace vr::registry_detail {

namespace {

constexpr std::string_view kMagic = "vr-registry";
// Written by serialise_store() and the only version parse_store() accepts. A higher number gives
// kTooNew; a lower one is treated as a missing header.
constexpr int kVersion = 1;

// Only A to Z change. Bytes of multi-byte UTF-8 characters pass through, so "É" and "é" remain
// different names.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Empty fields are kept, so a V line for the default value still has four fields, the second being
// empty. The views point into `line` and must not outlive its text.
std::vector<std::string_view> split_tabs(std::string_view line) {
  std::vector<std::string_view> out;
  size_t start = 0;
  for (;;) {
    size_t tab = line.find('\t', start);
    if (tab == std::string_view::npos) {
      out.push_back(line.substr(start));
      return out;
    }
    out.push_back(line.substr(start, tab - start));
    start = tab + 1;
  }
}

bool parse_value(std::string_view type, std::string_view data, RegValue* v) {
  if (type == "string") {
    std::string s;
    if (!unescape_text(data, &s)) return false;
    *v = RegValue::of_string(s);
    return true;
  }
  if (type == "dword") {
    // Exactly "0x" and eight digits, so the shifts below fill 32 bits and cannot overflow. For
    // "0x0000001f", n becomes 1 and then (1 << 4) | 15 = 31.
    if (data.size() != 10 || data[0] != '0' || data[1] != 'x') return false;
    uint32_t n = 0;
    for (char c : data.substr(2)) {
      int d = hex_digit(c);
      if (d < 0) return false;
      n = (n << 4) | static_cast<uint32_t>(d);
    }
    *v = RegValue::of_dword(n);
    return true;
  }
  if (type == "binary") {
    // Two digits make one byte, so an odd length means lost data. Empty data is valid and gives an
    // empty vector; "0aff" gives 10 and 255.
    if (data.size() % 2 != 0) return false;
    std::vector<uint8_t> b;
    b.reserve(data.size() / 2);
    for (size_t i = 0; i < data.size(); i += 2) {
      int hi = hex_digit(data[i]), lo = hex_digit(data[i + 1]);
      if (hi < 0 || lo < 0) return false;
      b.push_back(static_cast<uint8_t>(hi * 16 + lo));
    }
    *v = RegValue::of_binary(std::move(b));
    return true;
  }
  return false;
}

}  // namespace

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (fold(a[i]) != fold(b[i])) return false;
  }
  return true;
}

bool iless(std::string_view a, std::string_view b) {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) {
                                        // Compared as unsigned so that UTF-8 bytes from 0x80 up
                                        // sort after ASCII, whether or not plain char is signed.
                                        return static_cast<unsigned char>(fold(x)) <
                                               static_cast<unsigned char>(fold(y));
                                      });
}

bool is_below(std::string_view path, std::string_view parent) {
  // The size test keeps the index in range and demands at least one character after the separator.
  // The separator test stops a shared prefix from matching: "Software" is not below "Soft", since
  // index 4 holds 'w'.
  return path.size() > parent.size() + 1 && path[parent.size()] == '\\' &&
         iequals(path.substr(0, parent.size()), parent);
}

bool normalise_key(std::string_view key, std::string* out) {
  while (!key.empty() && key.front() == '\\') key.remove_prefix(1);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  if (key.empty() || key.find('\0') != std::string_view::npos) return false;
  // A doubled separator inside the path is refused rather than collapsed; only those at the two
  // ends are trimmed.
  if (key.find("\\\\") != std::string_view::npos) return false;
  out->assign(key);
  return true;
}

// A linear scan. The pointer leads into `keys`, so adding or removing a key can invalidate it.
KeyRecord* StoreModel::find_key(std::string_view path) {
  for (auto& k : keys) {
    if (iequals(k.path, path)) return &k;
  }
  return nullptr;
}

const KeyRecord* StoreModel::find_key(std::string_view path) const {
  for (const auto& k : keys) {
    if (iequals(k.path, path)) return &k;
  }
  return nullptr;
}

// Expects a path from normalise_key(); a leading separator would create a key with an empty path.
KeyRecord& StoreModel::create_key(std::string_view path) {
  // Parents first, so every prefix of a key exists as a key of its own.
  size_t pos = 0;
  for (;;) {
    size_t sep = path.find('\\', pos);
    std::string_view prefix = sep == std::string_view::npos ? path : path.substr(0, sep);
    // For "A\B\C" the passes test "A", "A\B" and "A\B\C", adding those that are missing. Existing
    // parents keep their spelling.
    if (find_key(prefix) == nullptr) keys.push_back(KeyRecord{std::string(prefix), {}});
    if (sep == std::string_view::npos) break;
    pos = sep + 1;
  }
  // Looked up afresh because push_back may have moved the records. It cannot be null: the last
  // pass made sure the full path exists.
  return *find_key(path);
}

bool StoreModel::remove_key(std::string_view path) {
  if (find_key(path) == nullptr) return false;
  // A copy, because `path` may view a string inside one of the records that erase_if moves or
  // destroys.
  std::string p(path);
  std::erase_if(keys, [&](const KeyRecord& k) { return iequals(k.path, p) || is_below(k.path, p); });
  return true;
}

int find_value(const KeyRecord& k, std::string_view name) {
  for (size_t i = 0; i < k.values.size(); ++i) {
    if (iequals(k.values[i].name, name)) return static_cast<int>(i);
  }
  return -1;
}

std::string escape_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto u = static_cast<unsigned char>(c);
    // Tabs and newlines would break the line layout, and a bare '%' would read as an escape. A tab
    // becomes "%09" and '%' becomes "%25"; UTF-8 bytes are written unchanged. The test uses the
    // unsigned value, as a negative char would count as a control byte.
    if (u < 0x20 || u == 0x7F || c == '%') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out;
}

bool unescape_text(std::string_view s, std::string* out) {
  out->clear();
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return false;  // must have been escaped
    if (c != '%') {
      *out += c;
      continue;
    }
    // Both digits must be present: in "%4" the size is 2, so i + 2 = 2 fails the test.
    if (i + 2 >= s.size()) return false;
    int hi = hex_digit(s[i + 1]), lo = hex_digit(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    *out += static_cast<char>(hi * 16 + lo);
    // Skips the two digits; the loop's own step passes the '%'.
    i += 2;
  }
  return true;
}

ParseResult parse_store(std::string_view text, StoreModel* model, size_t* bad_lines) {
  model->keys.clear();
  *bad_lines = 0;
  bool saw_header = false, saw_end = false;
  // Points into model->keys. It stays valid because the only call here that adds keys,
  // create_key(), also reassigns it.
  KeyRecord* current = nullptr;
  size_t pos = 0;
  size_t line_no = 0;
  while (pos < text.size()) {
    size_t nl = text.find('\n', pos);
    // A last line without its newline is a cut file: it is not trusted.
    if (nl == std::string_view::npos) {
      ++*bad_lines;
      break;
    }
    std::string_view line = text.substr(pos, nl - pos);
    pos = nl + 1;
    ++line_no;
    if (line_no == 1) {
      if (line.substr(0, kMagic.size() + 1) == std::string(kMagic) + " ") {
        int version = std::atoi(std::string(line.substr(kMagic.size() + 1)).c_str());
        // Returns at once with an empty model, so no line of a newer format is judged as damage.
        if (version > kVersion) return ParseResult::kTooNew;
        if (version == kVersion) {
          saw_header = true;
          continue;
        }
      }
      // No header: the line may still be a record worth keeping.
    }
    if (saw_end) {  // anything after the end marker
      ++*bad_lines;
      continue;
    }
    if (line == "end") {
      saw_end = true;
      continue;
    }
    auto f = split_tabs(line);
    if (f.size() == 2 && f[0] == "K") {
      std::string raw, path;
      // The stored path must already be normalised, as serialise_store() writes it. "\A" would
      // normalise to "A", but the difference marks the line as bad.
      if (unescape_text(f[1], &raw) && normalise_key(raw, &path) && path == raw) {
        current = &model->create_key(path);
        continue;
      }
      current = nullptr;  // its values cannot be placed
      ++*bad_lines;
      continue;
    }
    if (f.size() == 4 && f[0] == "V" && current != nullptr) {
      RegNamedValue nv;
      if (unescape_text(f[1], &nv.name) && parse_value(f[2], f[3], &nv.value) &&
          nv.name.find('\0') == std::string::npos) {
        // A repeated name is not damage: the later value wins, under the first spelling and
        // position.
        int i = find_value(*current, nv.name);
        if (i < 0) {
          current->values.push_back(std::move(nv));
        } else {
          current->values[static_cast<size_t>(i)].value = std::move(nv.value);
        }
        continue;
      }
    }
    ++*bad_lines;
  }
  // Adds one for a missing header, end marker or both, so an empty file gives 1. A file cut inside
  // a record gives 2: the cut line and the absent end marker.
  if (!saw_header || !saw_end) ++*bad_lines;
  return *bad_lines == 0 ? ParseResult::kClean : ParseResult::kDamaged;
}

std::string serialise_store(const StoreModel& model) {
  std::string out = std::string(kMagic) + " " + std::to_string(kVersion) + "\n";
  for (const auto& k : model.keys) {
    out += "K\t" + escape_text(k.path) + "\n";
    for (const auto& nv : k.values) {
      out += "V\t" + escape_text(nv.name) + "\t";
      // Only the member that `type` selects is written; content in the others is not saved.
      switch (nv.value.type) {
        case RegType::kString:
          out += "string\t" + escape_text(nv.value.text);
          break;
        case RegType::kDword: {
          char buf[16];
          // Always ten characters, the exact length parse_value() demands: 31 becomes
          // "0x0000001f".
          std::snprintf(buf, sizeof buf, "0x%08x", nv.value.dword);
          out += "dword\t";
          out += buf;
          break;
        }
        case RegType::kBinary: {
          out += "binary\t";
          static const char* kHex = "0123456789abcdef";
          for (uint8_t b : nv.value.bytes) {
            // High half first, matching hi * 16 + lo in parse_value().
            out += kHex[b >> 4];
            out += kHex[b & 15];
          }
          break;
        }
      }
      out += "\n";
    }
  }
  // Lets parse_store() notice a file cut exactly between two lines, where each remaining line
  // still reads well.
  out += "end\n";
  return out;
}

}  // namespace vr::registry_detail
