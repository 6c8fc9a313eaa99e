// Packed-file members: writing (deflate into memory, then header and bytes in one
// go, undone on a failed write) and reading (header checks, streaming inflate into
// a temporary file that is renamed into place only when length and CRC match).
#include "common/packed/packed_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "common/base/bytes.h"
#include "common/base/file_util.h"
#include "common/packed/packed_crc.h"

namespace vr {
namespace {

constexpr size_t kChunk = 256 * 1024;

// A file descriptor closed on scope exit.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Deflates `size` bytes that `read(n)` delivers in pieces of kChunk as one
// zlib stream of `zs` (at the default level, reset before), computing the CRC of
// the input on the way. The packed bytes are the first `*used` bytes of `out`,
// which is only ever grown (a packer reuses it: no bytes are cleared per
// member). -2 out of memory, -3 read or compression failure, 1 done. The pieces
// are the same for a file and for bytes in memory, so both give the same packed
// bytes.
template <typename Read>
int deflate_pieces(z_stream& zs, uint64_t size, Read read, std::vector<uint8_t>& out, size_t* used,
                   uint32_t& crc) {
  if (deflateReset(&zs) != Z_OK) return -3;
  int rc = 1;
  *used = 0;
  try {
    const size_t bound = static_cast<size_t>(
        std::min<uint64_t>(deflateBound(&zs, static_cast<uLong>(std::min<uint64_t>(size, 0xFFFFFFFFu))), 64u << 20));
    if (out.size() < bound) out.resize(bound);
    uint64_t left = size;
    crc = 0;
    int flush = Z_NO_FLUSH;
    while (flush != Z_FINISH) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
      const uint8_t* in = n > 0 ? read(n) : nullptr;
      if (n > 0 && in == nullptr) {
        rc = -3;
        break;
      }
      crc = packed_crc32(crc, in, n);
      left -= n;
      flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
      zs.next_in = const_cast<uint8_t*>(in);
      zs.avail_in = static_cast<uInt>(n);
      int z;
      do {
        if (out.size() - *used < kChunk / 4) out.resize(std::max(out.size() * 2, *used + kChunk));
        const size_t room = std::min<size_t>(out.size() - *used, kChunk);
        zs.next_out = out.data() + *used;
        zs.avail_out = static_cast<uInt>(room);
        z = deflate(&zs, flush);
        *used += room - zs.avail_out;
        if (z == Z_STREAM_ERROR) {
          rc = -3;
          break;
        }
      } while (zs.avail_out == 0 || (flush == Z_FINISH && z != Z_STREAM_END));
      if (rc != 1) break;
    }
  } catch (const std::bad_alloc&) {
    rc = -2;
  }
  return rc;
}

// The member's header and the first `used` packed bytes of `packed` in `out`.
int member_bytes(PackedFileMemberHeader& h, const std::vector<uint8_t>& packed, size_t used,
                 std::vector<uint8_t>* out) {
  if (used > 0xFFFFFFFFull) return -3;
  h.packed_size = static_cast<uint32_t>(used);
  try {
    *out = h.encode();
    out->insert(out->end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(used));
  } catch (const std::bad_alloc&) {
    return -2;
  }
  return 1;
}

std::string join_dest(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  return path_join(folder, name);
}

// Inflates `packed_size` bytes from `fd` (at its position) into a new temporary
// file beside `dest`, then renames it to `dest` when the output is exactly
// `unpacked_size` bytes with CRC `crc`. 1 written; -1 bad member or write failure;
// -2 out of memory.
int inflate_member(int fd, const PackedFileMemberHeader& h, const std::string& dest) {
  std::string tmp;
  const int out_fd = create_temp_beside(dest, &tmp);
  if (out_fd < 0) return -1;
  Fd out_guard(out_fd);
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) {
    ::unlink(tmp.c_str());
    return -2;
  }
  int rc = 1;
  uint64_t produced = 0;
  uint32_t crc = 0;
  bool ended = false;
  try {
    std::vector<uint8_t> in(kChunk), out(kChunk);
    uint64_t left = h.packed_size;
    while (rc == 1 && !ended) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(left, kChunk));
      if (n == 0) {
        rc = -1;  // the packed bytes ended before the stream did
        break;
      }
      if (!read_fd_exact(fd, in.data(), n)) {
        rc = -1;
        break;
      }
      left -= n;
      zs.next_in = in.data();
      zs.avail_in = static_cast<uInt>(n);
      while (zs.avail_in > 0 && !ended) {
        zs.next_out = out.data();
        zs.avail_out = static_cast<uInt>(kChunk);
        int z = inflate(&zs, Z_NO_FLUSH);
        size_t got = kChunk - zs.avail_out;
        if (z == Z_MEM_ERROR) {
          rc = -2;
          break;
        }
        if (z != Z_OK && z != Z_STREAM_END) {
          rc = -1;
          break;
        }
        produced += got;
        if (produced > h.unpacked_size) {
          rc = -1;
          break;
        }
        crc = packed_crc32(crc, out.data(), got);
        if (got > 0 && !write_fd_all(out_fd, out.data(), got)) {
          rc = -1;
          break;
        }
        if (z == Z_STREAM_END) ended = true;
        else if (got == 0 && zs.avail_in > 0) {
          rc = -1;  // no progress
          break;
        }
      }
      // Bytes after the end of the stream but inside the member are not ours to
      // accept: the member is damaged.
      if (ended && (zs.avail_in > 0 || left > 0)) rc = -1;
    }
  } catch (const std::bad_alloc&) {
    rc = -2;
  }
  inflateEnd(&zs);
  if (rc == 1 && (!ended || produced != h.unpacked_size || crc != h.crc)) rc = -1;
  if (rc == 1 && ::fsync(out_fd) != 0) rc = -1;
  if (rc == 1 && ::rename(tmp.c_str(), dest.c_str()) != 0) rc = -1;
  if (rc != 1) ::unlink(tmp.c_str());
  return rc;
}

// Reads and checks the header at the current position of `fd`. 1 read; 0 end of
// the package; -1 cut short, unsafe name or packed part past the end.
int next_header(int fd, uint64_t file_size, uint64_t pos, PackedFileMemberHeader& h) {
  if (pos == file_size) return 0;
  if (file_size - pos < kPackedMemberHeaderSize) return -1;
  uint8_t raw[kPackedMemberHeaderSize];
  if (!read_fd_exact(fd, raw, sizeof raw)) return -1;
  if (!h.decode(raw, sizeof raw)) return -1;
  if (!is_safe_base_name(h.name)) return -1;
  if (h.packed_size > file_size - pos - kPackedMemberHeaderSize) return -1;
  return 1;
}

}  // namespace

std::vector<uint8_t> PackedFileMemberHeader::encode() const {
  ByteWriter w(kPackedMemberHeaderSize);
  w.u32(unpacked_size);
  w.u32(packed_size);
  w.u32(crc);
  // The name field may be full: 64 bytes without terminator.
  size_t n = fit_text_length(name, kPackedMemberNameSize + 1);
  w.bytes(name.data(), n);
  w.zeros(kPackedMemberNameSize - n);
  return w.take();
}

bool PackedFileMemberHeader::decode(const uint8_t* data, size_t size) {
  if (size != kPackedMemberHeaderSize) return false;
  ByteReader r(data, size);
  unpacked_size = r.u32();
  packed_size = r.u32();
  crc = r.u32();
  name = r.fixed_text(kPackedMemberNameSize);
  return r.done();
}
static_assert(kPackedMemberHeaderSize == 12 + kPackedMemberNameSize);

std::FILE* PackageOpen(const std::string& path, int mode) {
  return std::fopen(path.c_str(), mode == kPackageNew ? "wb+" : "ab+");
}

int PackageClose(std::FILE* stream) {
  if (!stream) return 0;
  bool ok = std::fflush(stream) == 0;
  ok = std::fclose(stream) == 0 && ok;
  return ok ? 1 : 0;
}

struct MemberPacker::Stream {
  z_stream zs{};
  bool ready = false;
  std::vector<uint8_t> in;      // a piece of a file being read
  std::vector<uint8_t> packed;  // the packed bytes of the member under way
  ~Stream() {
    if (ready) deflateEnd(&zs);
  }
};

MemberPacker::MemberPacker() = default;
MemberPacker::~MemberPacker() = default;

bool MemberPacker::ready() {
  try {
    if (!stream_) stream_ = std::make_unique<Stream>();
  } catch (const std::bad_alloc&) {
    return false;
  }
  if (!stream_->ready) {
    if (deflateInit(&stream_->zs, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    stream_->ready = true;
  }
  return true;
}

int MemberPacker::pack_bytes(std::span<const uint8_t> data, const std::string& member_name,
                             std::vector<uint8_t>* out) {
  if (data.size() > 0xFFFFFFFFull) return -3;
  if (!ready()) return -2;
  PackedFileMemberHeader h;
  h.unpacked_size = static_cast<uint32_t>(data.size());
  h.name = member_name;
  size_t at = 0;
  size_t used = 0;
  const int rc = deflate_pieces(
      stream_->zs, data.size(),
      [&](size_t n) {
        const uint8_t* p = data.data() + at;
        at += n;
        return p;
      },
      stream_->packed, &used, h.crc);
  if (rc != 1) return rc;
  return member_bytes(h, stream_->packed, used, out);
}

int MemberPacker::pack_file(const std::string& file_path, const std::string& member_name,
                            std::vector<uint8_t>* out) {
  int fd = ::open(file_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  Fd guard(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -3;
  if (static_cast<uint64_t>(st.st_size) > 0xFFFFFFFFull) return -3;
  if (!ready()) return -2;
  try {
    stream_->in.resize(kChunk);
  } catch (const std::bad_alloc&) {
    return -2;
  }
  PackedFileMemberHeader h;
  h.unpacked_size = static_cast<uint32_t>(st.st_size);
  h.name = member_name;
  size_t used = 0;
  const int rc = deflate_pieces(
      stream_->zs, static_cast<uint64_t>(st.st_size),
      [&](size_t n) -> const uint8_t* { return read_fd_exact(fd, stream_->in.data(), n) ? stream_->in.data() : nullptr; },
      stream_->packed, &used, h.crc);
  if (rc != 1) return rc;
  // The file must not have grown behind our back: one more byte means the size
  // we stored would be wrong.
  uint8_t extra;
  if (::read(fd, &extra, 1) > 0) return -3;
  return member_bytes(h, stream_->packed, used, out);
}

namespace {

// Appends one member named `member_name` (cut to 64 bytes by the header).
int add_member(std::FILE* stream, const std::string& file_path, const std::string& member_name) {
  if (!stream) return -1;
  MemberPacker packer;
  std::vector<uint8_t> member;
  if (const int rc = packer.pack_file(file_path, member_name, &member); rc != 1) return rc;

  if (std::fflush(stream) != 0 || std::fseek(stream, 0, SEEK_END) != 0) return -3;
  long start = std::ftell(stream);
  if (start < 0) return -3;
  bool ok = std::fwrite(member.data(), 1, member.size(), stream) == member.size() && std::fflush(stream) == 0;
  if (!ok) {
    // Leave no half member behind: cut the package back to where it was.
    std::clearerr(stream);
    if (::ftruncate(fileno(stream), start) != 0) {
      // Nothing more can be done; the caller deletes the package on failure.
    }
    std::fseek(stream, 0, SEEK_END);
    return -3;
  }
  return 1;
}

}  // namespace

int PackageAddFile(std::FILE* stream, const std::string& file_path) {
  return add_member(stream, file_path, std::string(base_name(file_path)));
}

int PackageAddFileAs(std::FILE* stream, const std::string& file_path, const std::string& member_name) {
  if (!is_safe_base_name(member_name) || member_name.size() > kPackedMemberNameSize) return -1;
  return add_member(stream, file_path, member_name);
}

namespace {

// Walks the members of a package, calling `visit(header, offset)` with the file
// positioned at the member's packed bytes. The package is opened for reading
// only: a missing package is a failure and is never created. 1 every member
// visited; -1 the package cannot be read or a header is bad; else what `visit`
// returned when it was not 1.
template <typename Visit>
int walk_members(const std::string& package_path, Visit visit) {
  int fd = ::open(package_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  Fd guard(fd);
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  uint64_t pos = 0;
  for (;;) {
    PackedFileMemberHeader h;
    int r = next_header(fd, size, pos, h);
    if (r <= 0) return r == 0 ? 1 : -1;
    int v = visit(fd, h, pos);
    if (v != 1) return v;
    pos += kPackedMemberHeaderSize + h.packed_size;
    if (::lseek(fd, static_cast<off_t>(pos), SEEK_SET) < 0) return -1;
  }
}

}  // namespace

int PackageList(const std::string& package_path, std::vector<PackedMemberInfo>* out) {
  return walk_members(package_path, [out](int, const PackedFileMemberHeader& h, uint64_t pos) {
    if (out) out->push_back(PackedMemberInfo{h, pos});
    return 1;
  });
}

int PackageExtract(const std::string& package_path, const std::string& dest_folder,
                   const ExtractLimits& limits) {
  // The stated sizes first (inflation never writes more than a member states), so a
  // package that would fill the disk writes nothing.
  // A bad header ends the sum; the walk below then fails at the same member, after
  // writing the ones before it.
  uint64_t total = 0;
  (void)walk_members(package_path, [&](int, const PackedFileMemberHeader& h, uint64_t) {
    total += h.unpacked_size;
    return 1;
  });
  uint64_t limit = limits.max_total;
  struct statvfs fs{};
  if (::statvfs(dest_folder.empty() ? "." : dest_folder.c_str(), &fs) == 0) {
    const uint64_t free_bytes = static_cast<uint64_t>(fs.f_bavail) * fs.f_frsize;
    limit = std::min(limit, free_bytes > limits.free_reserve ? free_bytes - limits.free_reserve : 0);
  }
  if (total > limit) return kPackageTooLarge;
  return walk_members(package_path, [&](int fd, const PackedFileMemberHeader& h, uint64_t) {
    return inflate_member(fd, h, join_dest(dest_folder, h.name));
  });
}

int PackSingleFile(const std::string& package_path, const std::string& file_path) {
  std::FILE* f = PackageOpen(package_path, kPackageNew);
  if (!f) return -2;
  int rc = PackageAddFile(f, file_path);
  int closed = PackageClose(f);
  if (rc != 1 || closed != 1) {
    std::remove(package_path.c_str());
    return -1;
  }
  return 1;
}

int UnpackTaskPackage(const std::string& package_path, const std::string& folder,
                      const ExtractLimits& limits) {
  return PackageExtract(package_path, folder, limits);
}

}  // namespace vr
