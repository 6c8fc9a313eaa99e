// RegistryStore: every call is one locked transaction on the store file.
//
// The lock is an flock on a separate "registry.lock" file (the data file itself
// is replaced by rename, so a lock on it would not be held on the new inode).
// A call takes the lock exclusively, loads "registry.dat", works on the model,
// writes it back atomically when it changed, and releases the lock. A damaged
// file is set aside with its bytes kept and the records that parsed are written
// back under the same lock, so no other process ever sees a half-repaired store.
#include "common/registry/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "common/base/file_util.h"
#include "common/base/machine_env.h"
#include "common/registry/registry_format.h"

namespace vr {

using registry_detail::KeyRecord;
using registry_detail::StoreModel;

namespace {

// Passed to read_text_file as the size limit for "registry.dat": 64 << 20 is 67,108,864 bytes.
// When that read fails, load() answers kIoError and leaves the file where it is, because an
// unreadable file is not treated as a damaged one.
constexpr uint64_t kMaxStoreSize = 64ull << 20;

// Holds the store's lock for one call.
class StoreLock {
 public:
  // `create` is set for calls that may write. A read passes false, so asking about a store that
  // was never written does not create its folder or lock file.
  explicit StoreLock(const std::string& dir, bool create) {
    if (create) {
      std::error_code ec;
      // The error code is deliberately not examined: if the folder is still absent, the open below
      // fails and records the reason.
      std::filesystem::create_directories(dir, ec);
    }
    // Each call opens its own descriptor, and flock belongs to the open file description, so two
    // threads of one process exclude each other just as two processes do. O_CLOEXEC keeps a
    // program started by exec from inheriting the descriptor and holding the lock after this call
    // ends.
    fd_ = ::open(path_join(dir, "registry.lock").c_str(),
                 O_RDWR | O_CLOEXEC | (create ? O_CREAT : 0), 0644);
    if (fd_ < 0) {
      error_ = errno;
      return;
    }
    // Waits without a time limit until the lock is free. A signal can interrupt the wait with
    // EINTR, which is not a failure, so the request is repeated.
    while (::flock(fd_, LOCK_EX) != 0) {
      if (errno != EINTR) {
        // errno is saved before close(), which may overwrite it.
        error_ = errno;
        ::close(fd_);
        fd_ = -1;
        return;
      }
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the flock
  }
  // A copy would close the same descriptor twice and drop the lock while the other object still
  // counted on it.
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool held() const { return fd_ >= 0; }
  // The folder or lock file does not exist (a read of a store never written).
  bool missing() const { return error_ == ENOENT; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// Loads the model under the lock; repairs a damaged file. kOk or kIoError.
RegStatus load(const std::string& file, StoreModel* model) {
  // Start from an empty model, so the early return for an absent file yields an empty store.
  model->keys.clear();
  // A file that does not exist yet is a valid empty store, but any other access failure must be an
  // error. Treating it as empty would let the next write replace records that are still there.
  if (::access(file.c_str(), F_OK) != 0) {
    return errno == ENOENT ? RegStatus::kOk : RegStatus::kIoError;
  }
  auto text = read_text_file(file, kMaxStoreSize);
  if (!text) {
    std::fprintf(stderr, "registry: cannot read %s (too large or unreadable)\n", file.c_str());
    return RegStatus::kIoError;
  }
  size_t bad = 0;
  switch (registry_detail::parse_store(*text, model, &bad)) {
    case registry_detail::ParseResult::kClean:
      return RegStatus::kOk;
    case registry_detail::ParseResult::kTooNew:
      std::fprintf(stderr, "registry: %s is of a newer format; left untouched\n", file.c_str());
      // Returning before the set-aside and rewrite below matters: this program would otherwise
      // replace records it does not understand.
      return RegStatus::kIoError;
    case registry_detail::ParseResult::kDamaged:
      break;
  }
  // The damaged file has to leave its name first, because the repaired store is written to the
  // same path. An empty result means the move failed, and then nothing is overwritten.
  std::string aside = set_file_aside(file);
  if (aside.empty()) {
    std::fprintf(stderr, "registry: %s is damaged and cannot be set aside\n", file.c_str());
    return RegStatus::kIoError;
  }
  // The serialised text carries a fresh header and end marker, so the damage is not found again on
  // the next load.
  std::string repaired = registry_detail::serialise_store(*model);
  if (!write_file_atomic(file, repaired)) {
    std::fprintf(stderr, "registry: cannot write the repaired store %s\n", file.c_str());
    return RegStatus::kIoError;
  }
  std::fprintf(stderr, "registry: %s was damaged (%zu bad lines); set aside as %s, %zu keys kept\n",
               file.c_str(), bad, aside.c_str(), model->keys.size());
  return RegStatus::kOk;
}

// Runs `work` on the loaded model under the lock; saves when it returns
// changed=true and kOk.
RegStatus transact(const std::string& dir, bool writes,
                   const std::function<RegStatus(StoreModel&, bool* changed)>& work) {
  StoreLock lock(dir, writes);
  if (!lock.held()) {
    // A read of a store never written runs on an empty model instead of failing. Looking up a key
    // then gives kNotFound, while listing the top level gives kOk and no names.
    if (!writes && lock.missing()) {
      StoreModel empty;
      bool changed = false;
      return work(empty, &changed);
    }
    return RegStatus::kIoError;
  }
  std::string file = path_join(dir, "registry.dat");
  StoreModel model;
  RegStatus st = load(file, &model);
  if (st != RegStatus::kOk) return st;
  bool changed = false;
  st = work(model, &changed);
  // Both conditions count: a kNotFound from `work` leaves the file alone, and so does a kOk that
  // changed nothing. If the save fails, its kIoError replaces the kOk from `work`.
  if (st == RegStatus::kOk && changed) {
    if (!write_file_atomic(file, registry_detail::serialise_store(model))) return RegStatus::kIoError;
  }
  return st;
}

// The empty name is accepted, as it is the key's default value. NUL is refused here because
// parse_store() counts a V line with such a name as bad, so a stored one would make the file look
// damaged.
bool bad_value_name(std::string_view name) { return name.find('\0') != std::string_view::npos; }

}  // namespace

RegValue RegValue::of_string(std::string_view s) {
  RegValue v;
  v.type = RegType::kString;
  v.text.assign(s);
  return v;
}

RegValue RegValue::of_dword(uint32_t n) {
  RegValue v;
  v.type = RegType::kDword;
  v.dword = n;
  return v;
}

RegValue RegValue::of_binary(std::vector<uint8_t> b) {
  RegValue v;
  v.type = RegType::kBinary;
  v.bytes = std::move(b);
  return v;
}

const char* reg_status_text(RegStatus s) {
  switch (s) {
    case RegStatus::kOk: return "done";
    case RegStatus::kNotFound: return "no such key or value";
    case RegStatus::kWrongType: return "the value has another type";
    case RegStatus::kBadName: return "malformed key or value name";
    case RegStatus::kIoError: return "the registry store cannot be used";
  }
  // Reached only by a number outside the enum, since each enumerator returns above.
  return "unknown";
}

RegistryStore::RegistryStore(std::string machine_root) {
  // Only the root is filled in; MachineEnv derives the registry folder from it.
  MachineEnv env;
  env.machine_root = std::move(machine_root);
  dir_ = env.registry_dir();
}

RegistryStore RegistryStore::from_environment() {
  return RegistryStore(MachineEnv::from_environment().machine_root);
}

std::string RegistryStore::file_path() const { return path_join(dir_, "registry.dat"); }

RegStatus RegistryStore::get_value(std::string_view key, std::string_view name, RegValue* out) const {
  std::string path;
  // Names are checked before transact(), so a malformed one costs no lock or file access. `out` is
  // written only on kOk.
  if (!registry_detail::normalise_key(key, &path) || bad_value_name(name)) return RegStatus::kBadName;
  return transact(dir_, false, [&](StoreModel& m, bool*) {
    const KeyRecord* k = m.find_key(path);
    if (k == nullptr) return RegStatus::kNotFound;
    int i = registry_detail::find_value(*k, name);
    if (i < 0) return RegStatus::kNotFound;
    *out = k->values[static_cast<size_t>(i)].value;
    return RegStatus::kOk;
  });
}

RegStatus RegistryStore::get_string(std::string_view key, std::string_view name, std::string* out) const {
  RegValue v;
  RegStatus st = get_value(key, name, &v);
  if (st != RegStatus::kOk) return st;
  // The type must match exactly: a dword is not turned into text. On kWrongType the caller's `out`
  // keeps its old content, because the value was read into a local.
  if (v.type != RegType::kString) return RegStatus::kWrongType;
  *out = std::move(v.text);
  return RegStatus::kOk;
}

RegStatus RegistryStore::get_dword(std::string_view key, std::string_view name, uint32_t* out) const {
  RegValue v;
  RegStatus st = get_value(key, name, &v);
  if (st != RegStatus::kOk) return st;
  if (v.type != RegType::kDword) return RegStatus::kWrongType;
  *out = v.dword;
  return RegStatus::kOk;
}

RegStatus RegistryStore::get_binary(std::string_view key, std::string_view name,
                                    std::vector<uint8_t>* out) const {
  RegValue v;
  RegStatus st = get_value(key, name, &v);
  if (st != RegStatus::kOk) return st;
  if (v.type != RegType::kBinary) return RegStatus::kWrongType;
  *out = std::move(v.bytes);
  return RegStatus::kOk;
}

RegStatus RegistryStore::set_value(std::string_view key, std::string_view name, const RegValue& v) {
  std::string path;
  if (!registry_detail::normalise_key(key, &path) || bad_value_name(name)) return RegStatus::kBadName;
  return transact(dir_, true, [&](StoreModel& m, bool* changed) {
    // The reference points into the model's key vector, so no key may be added or removed while
    // `k` is in use.
    KeyRecord& k = m.create_key(path);
    int i = registry_detail::find_value(k, name);
    if (i < 0) {
      k.values.push_back(RegNamedValue{std::string(name), v});
    } else {
      // Only the value is replaced. The name keeps its first spelling and its place: writing
      // "PATH" over "Path" still lists "Path".
      k.values[static_cast<size_t>(i)].value = v;
    }
    *changed = true;
    return RegStatus::kOk;
  });
}

RegStatus RegistryStore::set_string(std::string_view key, std::string_view name, std::string_view s) {
  return set_value(key, name, RegValue::of_string(s));
}

RegStatus RegistryStore::set_dword(std::string_view key, std::string_view name, uint32_t v) {
  return set_value(key, name, RegValue::of_dword(v));
}

RegStatus RegistryStore::set_binary(std::string_view key, std::string_view name,
                                    const std::vector<uint8_t>& b) {
  return set_value(key, name, RegValue::of_binary(b));
}

RegStatus RegistryStore::create_key(std::string_view key) {
  std::string path;
  if (!registry_detail::normalise_key(key, &path)) return RegStatus::kBadName;
  return transact(dir_, true, [&](StoreModel& m, bool* changed) {
    // An existing key leaves `changed` false, so the store file is not rewritten.
    if (m.find_key(path) == nullptr) {
      m.create_key(path);
      *changed = true;
    }
    return RegStatus::kOk;
  });
}

// False covers more than absence: a malformed key and a store that cannot be used give false as
// well. Use get_value() or list_values() where the difference matters.
bool RegistryStore::key_exists(std::string_view key) const {
  std::string path;
  if (!registry_detail::normalise_key(key, &path)) return false;
  return transact(dir_, false, [&](StoreModel& m, bool*) {
           return m.find_key(path) ? RegStatus::kOk : RegStatus::kNotFound;
         }) == RegStatus::kOk;
}

RegStatus RegistryStore::delete_value(std::string_view key, std::string_view name) {
  std::string path;
  if (!registry_detail::normalise_key(key, &path) || bad_value_name(name)) return RegStatus::kBadName;
  return transact(dir_, true, [&](StoreModel& m, bool* changed) {
    KeyRecord* k = m.find_key(path);
    if (k == nullptr) return RegStatus::kNotFound;
    int i = registry_detail::find_value(*k, name);
    if (i < 0) return RegStatus::kNotFound;
    // The key stays even when its last value goes; only delete_key() removes keys.
    k->values.erase(k->values.begin() + i);
    *changed = true;
    return RegStatus::kOk;
  });
}

RegStatus RegistryStore::delete_key(std::string_view key) {
  std::string path;
  // normalise_key() refuses an empty path, so the whole store cannot be deleted by passing "" or a
  // lone separator.
  if (!registry_detail::normalise_key(key, &path)) return RegStatus::kBadName;
  return transact(dir_, true, [&](StoreModel& m, bool* changed) {
    if (!m.remove_key(path)) return RegStatus::kNotFound;
    *changed = true;
    return RegStatus::kOk;
  });
}

RegStatus RegistryStore::list_values(std::string_view key, std::vector<RegNamedValue>* out) const {
  std::string path;
  if (!registry_detail::normalise_key(key, &path)) return RegStatus::kBadName;
  // Cleared before the transaction, so kNotFound and kIoError leave an empty list, whereas
  // kBadName above leaves the caller's list as it was.
  out->clear();
  return transact(dir_, false, [&](StoreModel& m, bool*) {
    const KeyRecord* k = m.find_key(path);
    if (k == nullptr) return RegStatus::kNotFound;
    *out = k->values;
    return RegStatus::kOk;
  });
}

RegStatus RegistryStore::list_subkeys(std::string_view key, std::vector<std::string>* out) const {
  std::string path;
  // An empty key, or one made only of separators, means the top level. normalise_key() would
  // reject it, so it is recognised first.
  bool top = key.find_first_not_of('\\') == std::string_view::npos;
  if (!top && !registry_detail::normalise_key(key, &path)) return RegStatus::kBadName;
  out->clear();
  return transact(dir_, false, [&](StoreModel& m, bool*) {
    if (!top && m.find_key(path) == nullptr) return RegStatus::kNotFound;
    for (const auto& k : m.keys) {
      std::string_view rest;
      if (top) {
        rest = k.path;
      } else if (registry_detail::is_below(k.path, path)) {
        // is_below() has checked that a separator follows the parent, so skipping one more
        // character is in range: for parent "A", "A\B" leaves "B".
        rest = std::string_view(k.path).substr(path.size() + 1);
      } else {
        continue;
      }
      // A remainder with a separator lies deeper and is skipped. With parent "A", "A\B\C" leaves
      // "B\C"; "B" is still listed once, through the record create_key() made for "A\B".
      if (rest.find('\\') == std::string_view::npos) out->emplace_back(rest);
    }
    // The model is in creation order, so the names are sorted here.
    std::sort(out->begin(), out->end(),
              [](const std::string& a, const std::string& b) { return registry_detail::iless(a, b); });
    return RegStatus::kOk;
  });
}

}  // namespace vr
