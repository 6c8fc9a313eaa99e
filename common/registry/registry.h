// The machine's registry store: keys holding named values, kept in one text file
// per machine under "<machine root>/registry/".
//
// Keys are paths with '\' separators ("SOFTWARE\Norvane\Vestrel Bug Report");
// key components and value names are compared without regard to ASCII case and
// keep the spelling they were first written with. A value is a string (UTF-8), a
// dword (32-bit unsigned) or binary bytes. The empty value name is the key's
// default value.
//
// Every call opens the store afresh: it takes an exclusive flock on
// "registry.lock", reads "registry.dat", and for a change writes the whole store
// back with a temporary file and rename before releasing the lock. A
// read-modify-write therefore never loses another process's change, and a crash
// leaves the old or the new file, never a mix. A store file that does not parse
// is set aside ("registry.dat.damaged-<time>") with its bytes kept, the records
// that did parse are written back, and the event is reported on stderr; the call
// itself then proceeds. The file format is described in docs/protocol.md.
//
// A RegistryStore object holds only its folder; it may be shared by threads and
// used from several processes at once.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vr {

// Type numbers as the store file writes them.
enum class RegType : uint32_t { kString = 1, kBinary = 3, kDword = 4 };

struct RegValue {
  RegType type = RegType::kString;
  std::string text;             // kString
  uint32_t dword = 0;           // kDword
  std::vector<uint8_t> bytes;   // kBinary

  static RegValue of_string(std::string_view s);
  static RegValue of_dword(uint32_t v);
  static RegValue of_binary(std::vector<uint8_t> b);
  bool operator==(const RegValue&) const = default;
};

struct RegNamedValue {
  std::string name;
  RegValue value;
};

enum class RegStatus {
  kOk = 0,
  kNotFound,   // no such key or value
  kWrongType,  // a typed getter found a value of another type
  kBadName,    // empty key, empty key component ("A\\B"), or NUL in a name
  kIoError,    // the store folder, lock or file could not be used (errno kept)
};

const char* reg_status_text(RegStatus s);

class RegistryStore {
 public:
  // `machine_root` as in MachineEnv; the store lives in "<machine_root>/registry".
  explicit RegistryStore(std::string machine_root);
  // The store of the machine named by VR_MACHINE_ROOT (default /var/lib/vr).
  static RegistryStore from_environment();

  const std::string& dir() const { return dir_; }
  std::string file_path() const;   // "<dir>/registry.dat"

  [[nodiscard]] RegStatus get_value(std::string_view key, std::string_view name, RegValue* out) const;
  [[nodiscard]] RegStatus get_string(std::string_view key, std::string_view name, std::string* out) const;
  [[nodiscard]] RegStatus get_dword(std::string_view key, std::string_view name, uint32_t* out) const;
  [[nodiscard]] RegStatus get_binary(std::string_view key, std::string_view name,
                                     std::vector<uint8_t>* out) const;

  // Creates the key (and its parents) when missing; replaces a value of the same
  // name whatever its type.
  [[nodiscard]] RegStatus set_value(std::string_view key, std::string_view name, const RegValue& v);
  [[nodiscard]] RegStatus set_string(std::string_view key, std::string_view name, std::string_view s);
  [[nodiscard]] RegStatus set_dword(std::string_view key, std::string_view name, uint32_t v);
  [[nodiscard]] RegStatus set_binary(std::string_view key, std::string_view name,
                                     const std::vector<uint8_t>& b);

  // Creates an empty key (and its parents); kOk when it already exists.
  [[nodiscard]] RegStatus create_key(std::string_view key);
  [[nodiscard]] bool key_exists(std::string_view key) const;

  // kNotFound when the key or value does not exist.
  [[nodiscard]] RegStatus delete_value(std::string_view key, std::string_view name);
  // Deletes the key with all its values and sub-keys.
  [[nodiscard]] RegStatus delete_key(std::string_view key);

  // Values of one key in the order they were first written; kNotFound when the
  // key does not exist.
  [[nodiscard]] RegStatus list_values(std::string_view key, std::vector<RegNamedValue>* out) const;
  // Names of the direct sub-keys, sorted without case. The empty key lists the
  // top-level keys.
  [[nodiscard]] RegStatus list_subkeys(std::string_view key, std::vector<std::string>* out) const;

 private:
  std::string dir_;
};

}  // namespace vr
