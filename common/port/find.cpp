// File searches: the folder is read once, matching names are sorted without
// regard to case, and the context walks that list.
#include "common/port/find.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "common/port/last_error.h"

// Takes a snapshot of a folder: q_fs_find_first splits the pattern into folder and mask, collects
// the matching names, sorts them and hands over a heap context that q_fs_find_close must free.
// Since an empty list is never handed out and q_fs_find_next stops at the last entry, current is a
// valid index for the name and folder queries.
struct QFindContext {
  struct Entry {
    std::string name;
    bool is_dir = false;
  };
  std::vector<Entry> entries;
  size_t current = 0;
};

namespace {

// The cast matters because tolower() is undefined for negative values other than EOF.
char fold(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

bool match_from(const char* p, const char* n) {
  // Iterative '*' matching with one back-track point.
  const char* star = nullptr;
  const char* resume = nullptr;
  while (*n != '\0') {
    if (*p == '*') {
      star = p++;
      resume = n;
    } else if (*p == '?' || (*p != '\0' && fold(*p) == fold(*n))) {
      ++p;
      ++n;
    } else if (star != nullptr) {
      // Lets the last '*' take one more character and tries again. For "*.txt" and "a.b.txt" the
      // try at the first dot fails on 'b', and the later one at ".txt" succeeds.
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  while (*p == '*') ++p;
  return *p == '\0';
}

}  // namespace

bool q_wildcard_match(const char* pattern, const char* name) {
  if (pattern == nullptr || name == nullptr) return false;
  // "*.*" stands for every name, with or without a dot.
  if (std::strcmp(pattern, "*.*") == 0) return true;
  // Only the exact text "*.*" is special: "a*.*" still needs a dot.
  return match_from(pattern, name);
}

QFindContext* q_fs_find_first(const char* pattern) {
  if (pattern == nullptr || pattern[0] == '\0') {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const std::string full(pattern);
  const size_t cut = full.find_last_of("/\\");
  std::string folder = cut == std::string::npos ? "." : full.substr(0, cut);
  // A pattern such as "/x*" leaves nothing before the slash; the folder is then the root.
  if (folder.empty()) folder = "/";
  const std::string mask = cut == std::string::npos ? full : full.substr(cut + 1);
  if (mask.empty()) {
    q_set_last_error(Q_ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) {
    q_set_last_error(errno == ENOENT ? Q_ERROR_PATH_NOT_FOUND : q_error_from_errno(errno));
    return nullptr;
  }
  auto* context = new (std::nothrow) QFindContext();
  if (context == nullptr) {
    ::closedir(dir);
    q_set_last_error(Q_ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  while (const dirent* e = ::readdir(dir)) {
    if (!q_wildcard_match(mask.c_str(), e->d_name)) continue;
    QFindContext::Entry entry{e->d_name, false};
    struct stat st {};
    const std::string path = folder + "/" + e->d_name;
    if (::stat(path.c_str(), &st) == 0) {
      entry.is_dir = S_ISDIR(st.st_mode);
    } else {
      // stat() fails on a link whose target is gone; the entry's own type then decides, so it is
      // no folder.
      entry.is_dir = e->d_type == DT_DIR;
    }
    context->entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  if (context->entries.empty()) {
    delete context;
    q_set_last_error(Q_ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::sort(context->entries.begin(), context->entries.end(), [](const auto& a, const auto& b) {
    const int c = ::strcasecmp(a.name.c_str(), b.name.c_str());
    // Names equal but for case, such as "A" and "a", fall back to byte order, so the result does
    // not depend on the order readdir() gives.
    return c != 0 ? c < 0 : a.name < b.name;
  });
  return context;
}

int q_fs_find_next(QFindContext* context) {
  if (context == nullptr) {
    q_set_last_error(Q_ERROR_INVALID_PARAMETER);
    return 0;
  }
  // At the end current stays put, so the last entry can still be read.
  if (context->current + 1 >= context->entries.size()) {
    q_set_last_error(Q_ERROR_NO_MORE_FILES);
    return 0;
  }
  ++context->current;
  return 1;
}

const char* q_fs_find_name(const QFindContext* context) {
  if (context == nullptr) return nullptr;
  return context->entries[context->current].name.c_str();
}

int q_fs_find_is_dir(const QFindContext* context) {
  if (context == nullptr) return 0;
  return context->entries[context->current].is_dir ? 1 : 0;
}

int q_fs_find_close(QFindContext* context) {
  if (context == nullptr) return 0;
  delete context;
  return 1;
}
