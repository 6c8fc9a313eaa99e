// Packed files: one or more files, each compressed as one zlib stream and guarded
// by a CRC-32, bundled into one file that QFT can move. A task package (".xip") is
// a packed file whose first member is a task description (ini tree) and whose
// further members are the files of its [Dependencies] section.
//
// Format (docs/protocol.md, "Packed files and task packages"): no file header and
// no count; members follow each other to the end of the file. Each member is a
// 76-byte header { u32 unpacked size, u32 packed size, u32 CRC-32 of the unpacked
// bytes (reflected 0xEDB88320, started from 0, no inversions), char[64] name
// (NUL-padded; a 64-byte name has no terminator) } followed by the packed bytes.
//
// Everything read from a package is checked before use: a member name must be a
// plain base name (no "..", no '/' or '\'), a header cut short or a packed size
// that passes the end of the file ends the walk with a failure before anything is
// allocated, and a member is written out only when it inflates to exactly its
// stated size with the stated CRC (it is inflated into a temporary file that is
// renamed into place only then).
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace vr {

constexpr size_t kPackedMemberHeaderSize = 76;
constexpr size_t kPackedMemberNameSize = 64;

struct PackedFileMemberHeader {
  uint32_t unpacked_size = 0;
  uint32_t packed_size = 0;
  uint32_t crc = 0;
  std::string name;  // at most 64 bytes

  // The 76 header bytes (the name cut to 64 bytes on a character boundary).
  std::vector<uint8_t> encode() const;
  // Decodes exactly 76 bytes; false when `size` is not 76.
  [[nodiscard]] bool decode(const uint8_t* data, size_t size);
};

// Package stream modes of PackageOpen.
constexpr int kPackageNew = 1;     // emptied ("wb+")
constexpr int kPackageAppend = 0;  // any other value: appended to ("ab+")

// Opens a package for adding members; null on failure. Close with PackageClose.
[[nodiscard]] std::FILE* PackageOpen(const std::string& path, int mode);
// Flushes and closes; 1 done, 0 the flush or close failed.
int PackageClose(std::FILE* stream);

// Appends `file_path` as one member at the end of `stream`.
// 1 written; -1 the file cannot be opened; -2 out of memory; -3 the file cannot be
// read in full, is larger than 4 GiB - 1, cannot be compressed or the member cannot
// be written (nothing of the member stays in the package then).
// The member name is the path's base name (after the last '/' or '\').
[[nodiscard]] int PackageAddFile(std::FILE* stream, const std::string& file_path);
// As PackageAddFile, under the member name `member_name` (a plain base name of at
// most 64 bytes; any other name is refused with -1 before the file is read).
[[nodiscard]] int PackageAddFileAs(std::FILE* stream, const std::string& file_path,
                                   const std::string& member_name);

// Packs members into memory as they are stored in a package (the 76-byte header,
// then the packed bytes), with one zlib stream that is set up once and reset for
// each member: a caller that packs many members (a launch building a package per
// machine) pays for the stream's set-up once. The bytes are the same as
// PackageAddFile writes for the same content and name. Not thread-safe.
class MemberPacker {
 public:
  MemberPacker();
  ~MemberPacker();
  MemberPacker(const MemberPacker&) = delete;
  MemberPacker& operator=(const MemberPacker&) = delete;

  // `data` as the member `member_name` (cut to 64 bytes by the header), into
  // `*out` (replaced). 1 done; -2 out of memory; -3 larger than 4 GiB - 1 or the
  // compression failed.
  [[nodiscard]] int pack_bytes(std::span<const uint8_t> data, const std::string& member_name,
                               std::vector<uint8_t>* out);
  // The file `file_path` as the member `member_name`. As pack_bytes, and -1 when
  // the file cannot be opened, -3 when it cannot be read in full.
  [[nodiscard]] int pack_file(const std::string& file_path, const std::string& member_name,
                              std::vector<uint8_t>* out);

 private:
  struct Stream;
  // Sets the stream up on first use; false when out of memory.
  bool ready();
  std::unique_ptr<Stream> stream_;
};

// One member as listed by PackageList.
struct PackedMemberInfo {
  PackedFileMemberHeader header;
  uint64_t offset = 0;  // of the header within the package
};

// Reads the member headers (checking that each packed part fits the file).
// 1 listed; -1 the package cannot be opened or a header is cut short, names an
// unsafe member or passes the end of the file (the members before it are listed).
[[nodiscard]] int PackageList(const std::string& package_path, std::vector<PackedMemberInfo>* out);

// A small package can inflate to far more than it holds. An extraction writes
// at most this many bytes in all (the members' stated sizes), and leaves at least
// the reserve free on the destination's file system.
constexpr uint64_t kPackageMaxUnpackedBytes = 512ull << 20;
constexpr uint64_t kPackageFreeSpaceReserve = 64ull << 20;
struct ExtractLimits {
  uint64_t max_total = kPackageMaxUnpackedBytes;
  uint64_t free_reserve = kPackageFreeSpaceReserve;
};
// PackageExtract's result when the members would inflate beyond the limits.
constexpr int kPackageTooLarge = -3;

// Writes every member into `dest_folder` (empty: the current folder) under its
// member name. 1 every member written (an empty package included); -1 the package
// does not exist or cannot be opened (it is never created), or a member is bad or
// cannot be written: the walk stops there and the members before it stay; -2 out
// of memory; kPackageTooLarge (-3) the members' sizes together pass the limits
// (nothing is written then).
[[nodiscard]] int PackageExtract(const std::string& package_path, const std::string& dest_folder,
                                 const ExtractLimits& limits = {});

// A new package holding one file. 1 done; -2 the package cannot be created; -1 the
// member could not be added (the package file is deleted).
[[nodiscard]] int PackSingleFile(const std::string& package_path, const std::string& file_path);

// ---- task packages ----

// PackageExtract of a task package into `folder`.
[[nodiscard]] int UnpackTaskPackage(const std::string& package_path, const std::string& folder,
                                    const ExtractLimits& limits = {});

// Builds a task package from a task description: the description first, then each
// file of its [Dependencies] section ("0000", "0001", ... up to the first missing
// key). A value that begins with '/' (or whose second character is ':') is taken
// as it is; any other value is relative to the description's folder ('\' in it
// read as '/'). 1 done; -1 the description cannot be loaded; -2 the package cannot
// be created or a member could not be added (the package file is deleted then).
[[nodiscard]] int BuildTaskPackage(const std::string& description_path,
                                   const std::string& package_path);

class IniTreeDb;

// Builds the task packages of many descriptions that share their dependencies
// (a launch: one package per machine, each from its own copy of the task): a
// dependency file is read and packed the first time a description names it,
// and its packed bytes go into every later package that names it too, so a
// launch to N machines reads and compresses each dependency once, not N times.
// What a package holds is what BuildTaskPackage writes for the same description
// file, as long as the dependency files do not change during the builder's life
// (a changed file is not read again). A dependency that cannot be packed fails
// every package that names it, without being tried again. Not thread-safe.
class TaskPackageBuilder {
 public:
  // The package of the description `description` (parsed from `text`, the
  // bytes of its file `description_path`), written to `package_path` in one go.
  // Results as BuildTaskPackage (-2: the package cannot be written or a member
  // cannot be packed; nothing stays at `package_path` then).
  [[nodiscard]] int Build(const std::string& description_path, const IniTreeDb& description, std::string_view text,
                          const std::string& package_path);

 private:
  struct Packed {
    int rc = 0;  // MemberPacker's result
    std::vector<uint8_t> bytes;
  };
  MemberPacker packer_;
  std::vector<uint8_t> head_;                       // the description's member, per package
  std::unordered_map<std::string, Packed> packed_;  // by the dependency's resolved path
};

// For every section whose "Type" is "group" (any case) and that has an "IFolder",
// lists every file below that folder whose full path ends in ".task" and writes the
// paths as the description's [Dependencies] keys "%04d" counted from 0, then saves
// the description. 1 done; -1 (all ones) when the description cannot be loaded or
// saved.
[[nodiscard]] int CollectTaskDependencies(const std::string& description_path);

// Calls `callback(path)` for every file below `folder` (sub-folders included, "."
// and ".." skipped) whose full path ends in `ending` (exact comparison). Names are
// visited sorted, a sub-folder's files when the sub-folder is found. Returns 1.
int ForEachFileRecursive(const std::string& folder, const std::string& ending,
                         const std::function<void(const std::string&)>& callback);

// Writes `path` as the next dependency key of `ini`; `counter` holds the next key
// number and is advanced. Returns 1.
int AddDependencyEntry(const std::string& path, IniTreeDb& ini, int& counter);

// Template checks: the number of problems found (see docs/protocol.md).
// ValidateTaskTemplate: -1 when the ini has no sections.
[[nodiscard]] int ValidateTaskTemplate(IniTreeDb& ini);
[[nodiscard]] int ValidateTaskGroupEntry(IniTreeDb& ini, const std::string& group);
// ValidateTaskTemplate of the loaded file; -1 when it does not load.
[[nodiscard]] int CheckTaskTemplateFile(const std::string& path);
// Deletes every section whose "Group" names `group`, then the group's own section;
// the result of the last deletion (1 done, -1 no such section).
int DeleteGroupSections(IniTreeDb& ini, const std::string& group);

}  // namespace vr
