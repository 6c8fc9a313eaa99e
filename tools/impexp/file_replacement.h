// Replacing files of the server folder as one undoable step.
//
// Before a category's files are replaced, every file it holds is set aside as
// "<name>.before-import" (a hard link, or a copy where links cannot be made),
// so the file itself stays in place until its replacement is renamed over it
// (write_file_atomic): a crash leaves each file old or new, never missing, and
// the set-aside copies name the old ones. Commit removes the old files that the
// backup did not bring back and every set-aside copy; roll back puts every
// set-aside copy back over its file and removes the files that were new.
//
// Every path is checked before use: it must lie below the resolved server
// folder with no symlink on its way (common/base/confine.h).
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace vr::impexp {

class FileReplacement {
 public:
  using LogFn = std::function<void(std::string_view)>;
  FileReplacement(std::string home, LogFn log);
  ~FileReplacement();  // rolls back what was neither committed nor rolled back
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Sets aside the present files (relative paths) of one category. False on
  // the first that cannot be set aside.
  [[nodiscard]] bool set_aside(const std::vector<std::string>& relative);
  // Writes the bytes of `source` as `relative` (its folders made), atomically.
  [[nodiscard]] bool write(const std::string& relative, const std::string& source);
  // Makes the replacement final. False when some old file or set-aside copy
  // could not be removed (the new files stay; the log names what is left).
  bool commit();
  // Undoes everything done so far.
  void roll_back();

 private:
  [[nodiscard]] bool confined(const std::string& relative, std::string* full) const;

  const std::string home_;
  const std::string real_home_;
  const LogFn log_;
  std::map<std::string, std::string> aside_;  // relative -> its set-aside copy
  std::set<std::string> written_;             // relative paths written
  bool done_ = false;
};

// Whether `relative` stays inside the resolved server folder: its deepest
// existing folder resolves below `real_home` and nothing on the way (nor the
// file itself, when present) is a symlink leading elsewhere.
[[nodiscard]] bool path_stays_inside(const std::string& home, const std::string& real_home,
                                     const std::string& relative);

}  // namespace vr::impexp
