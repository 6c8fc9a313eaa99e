// Sleeping, the sockets library and module look-ups (system.h).
#include "common/port/system.h"

#include <dlfcn.h>
#include <link.h>
#include <strings.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "common/port/last_error.h"
#include "common/port/text_util.h"

void q_sleep(uint32_t ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void q_sleep_traced(int32_t ms, int line, const char* source_file) {
  if (ms > 0) {
    q_debug_print("QSDK: Sleep %d in file %s at line %d\n", ms, source_file ? source_file : "", line);
    q_sleep(static_cast<uint32_t>(ms));
  }
}

int q_net_init() { return 0; }

int q_net_cleanup() { return 0; }

int q_net_close_socket(int socket) {
  if (::close(socket) != 0) {
    q_set_last_error(Q_ERROR_RUNTIME_FLAG);
    return -1;
  }
  return 0;
}

void* q_module_handle(const char* name) {
  std::string file;
  if (name != nullptr) {
    file = name;
    const size_t n = file.size();
    if (n > 4 && ::strcasecmp(file.c_str() + n - 4, ".dll") == 0) file.replace(n - 4, 4, ".so");
  }
  // RTLD_NOLOAD: only a module already in the process is found.
  void* handle = ::dlopen(name == nullptr ? nullptr : file.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle == nullptr) {
    q_set_last_error(Q_ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  // Like the original look-up, the handle adds no reference of its own: the
  // module stays loaded by whoever loaded it.
  ::dlclose(handle);
  return handle;
}

uint32_t q_module_file_name(void* module, char* buffer, uint32_t size) {
  if (buffer == nullptr || size == 0) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string path;
  link_map* map = nullptr;
  if (module != nullptr && ::dlinfo(module, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
      map->l_name != nullptr && map->l_name[0] != '\0') {
    path = map->l_name;
  } else {
    // The program itself (its link map has an empty name).
    char self[4096];
    const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) {
      q_set_last_error_from_errno();
      buffer[0] = '\0';
      return 0;
    }
    path.assign(self, static_cast<size_t>(n));
  }
  const size_t length = path.size() < size ? path.size() : size - 1;
  std::memcpy(buffer, path.data(), length);
  buffer[length] = '\0';
  return static_cast<uint32_t>(length);
}
