// The walk keeps one open folder per level of depth: the folder being read, and
// above it the folders whose reading it interrupted, each positioned where it
// stopped. A folder is entered only through its parent's descriptor, so the walk
// never looks a path up again once it started; the paths it builds are names for
// the visitor and for the bounds, never used to open anything.
#include "platform/FileTreeWalk.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/ErrorCodes.h"
#include "platform/FileSystem.h"
#include "platform/UniqueFileDescriptor.h"

namespace platform {
namespace {

constexpr std::uint32_t kErrorContinue = 1246;

// Magic numbers linux/magic.h may lack on older headers.
constexpr std::uint64_t kConfigFsMagic = 0x62656570;
constexpr std::uint64_t kFuseCtlMagic = 0x65735543;
constexpr std::uint64_t kMqueueMagic = 0x19800202;

struct DirCloser {
  void operator()(DIR* folder) const { ::closedir(folder); }
};
using FolderStream = std::unique_ptr<DIR, DirCloser>;

WalkedEntry entryOf(const struct stat& info) {
  return {major(info.st_dev), minor(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
          static_cast<std::uint64_t>(info.st_size)};
}

// Links, FIFOs, sockets and devices hold nothing to scan and are never opened;
// where the folder says what an entry is, such an entry is not even looked at.
bool holdsNothingToScan(unsigned char type) {
  return type == DT_LNK || type == DT_FIFO || type == DT_SOCK || type == DT_CHR || type == DT_BLK;
}

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

std::string childPath(const std::string& folder, std::string_view name) {
  std::string path;
  path.reserve(folder.size() + 1 + name.size());
  path += folder;
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

// /proc/self/mountinfo, whose size the kernel reports as 0, read to its end (at
// most kLongestMountTable bytes).
bool readMountTable(std::string& table) {
  constexpr std::size_t kLongestMountTable = 16u << 20;
  UniqueFileDescriptor fd(::open("/proc/self/mountinfo", O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return false;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::read(fd.get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    if (got == 0) return true;
    if (table.size() + static_cast<std::size_t>(got) > kLongestMountTable) return false;
    table.append(buffer, static_cast<std::size_t>(got));
  }
}

// The type name the kernel gives the mount that holds `fd` (/proc/self/mountinfo,
// found by the mount id statx reports); empty when it cannot be told.
std::string mountTypeOf(int fd) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_MNT_ID, &info) != 0 || (info.stx_mask & STATX_MNT_ID) == 0) return {};
  std::string table;
  if (!readMountTable(table)) return {};
  const std::string prefix = std::to_string(info.stx_mnt_id) + ' ';
  for (std::size_t start = 0; start < table.size();) {
    std::size_t end = table.find('\n', start);
    if (end == std::string::npos) end = table.size();
    const std::string_view line(table.data() + start, end - start);
    start = end + 1;
    if (!line.starts_with(prefix)) continue;
    const std::size_t separator = line.find(" - ");
    if (separator == std::string_view::npos) return {};
    const std::string_view rest = line.substr(separator + 3);
    return std::string(rest.substr(0, rest.find(' ')));
  }
  return {};
}

// A folder whose entries are no files: a pseudo file system, or devtmpfs, which
// shares tmpfs's magic and is told by its mount's type name.
bool isPseudoFolder(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  const auto magic = static_cast<std::uint64_t>(static_cast<std::uint32_t>(fs.f_type));
  if (isPseudoFileSystem(magic)) return true;
  return magic == TMPFS_MAGIC && mountTypeOf(fd) == "devtmpfs";
}

// Opens `path` as O_PATH without following a link in any component.
int openStartNoFollow(const std::string& path, UniqueFileDescriptor& entry) {
  struct open_how how {};
  how.flags = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
  const long fd = ::syscall(SYS_openat2, AT_FDCWD, path.c_str(), &how, sizeof how);
  if (fd >= 0) {
    entry.reset(static_cast<int>(fd));
    return 0;
  }
  if (errno != ENOSYS) return errno;
  // Without openat2: one component at a time, each relative to the one before.
  UniqueFileDescriptor current(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!current.valid()) return errno;
  std::size_t start = 1;
  while (start < path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    const std::string name = path.substr(start, end - start);
    start = end + 1;
    if (name.empty()) continue;
    UniqueFileDescriptor next(::openat(current.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    if (!next.valid()) return errno;
    struct stat info {};
    if (::fstat(next.get(), &info) != 0) return errno;
    if (S_ISLNK(info.st_mode)) return ELOOP;
    current = std::move(next);
  }
  entry = std::move(current);
  return 0;
}

class TreeWalk {
 public:
  TreeWalk(const FileTreeWalkOptions& options, FileTreeWalkVisitor& visitor) : options_(options), visitor_(visitor) {}

  std::uint32_t run(const std::string& start) {
    if (start.empty() || start.front() != '/') return kErrorInvalidParameter;
    if (start.size() > maximumPathLength()) return refuse(start, kWalkPathTooLong, {});
    UniqueFileDescriptor entry;
    if (const int error = openStartNoFollow(start, entry); error != 0) {
      return refuse(start, error == ELOOP ? kWalkSymbolicLink : windowsErrorForPath(error, start), {});
    }
    struct stat info {};
    if (::fstat(entry.get(), &info) != 0) return refuse(start, lastWindowsError(), {});
    // O_PATH|O_NOFOLLOW opens a link in the last component as the link.
    if (S_ISLNK(info.st_mode)) return refuse(start, kWalkSymbolicLink, info);
    if (isPseudoFolder(entry.get())) return refuse(start, kWalkPseudoFileSystem, info);
    if (S_ISREG(info.st_mode)) return offerFile(start, info) ? kErrorContinue : 0;
    if (!S_ISDIR(info.st_mode)) return refuse(start, kWalkNotRegular, info);
    if (excluded(start)) return 0;
    startDevice_ = info.st_dev;
    UniqueFileDescriptor folder(::openat(entry.get(), ".", O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC));
    if (!folder.valid()) return refuse(start, lastWindowsError(), info);
    return walkFolder(std::move(folder), start, info, 0) ? kErrorContinue : 0;
  }

 private:
  // Each returns true when the visitor ended the walk.

  std::uint32_t refuse(const std::string& path, std::uint32_t reason, const struct stat& info) {
    return visitor_.onNotWalked(path, reason, info.st_ino != 0 ? entryOf(info) : WalkedEntry{}) ? kErrorContinue
                                                                                                  : 0;
  }

  bool offerFile(const std::string& path, const struct stat& info) {
    if (options_.maxFileSize != 0 && static_cast<std::uint64_t>(info.st_size) > options_.maxFileSize) return false;
    return visitor_.onFile(path, entryOf(info));
  }

  bool excluded(const std::string& path) const {
    for (const std::string& pattern : options_.excludes) {
      if (::fnmatch(pattern.c_str(), path.c_str(), 0) == 0) return true;
    }
    return false;
  }

  bool walkFolder(UniqueFileDescriptor fd, const std::string& path, const struct stat& info, unsigned depth) {
    const int descriptor = fd.get();
    FolderStream stream(::fdopendir(descriptor));
    if (!stream) return refuse(path, lastWindowsError(), info) != 0;
    fd.release();  // the stream owns it now
    ancestors_.push_back(info);
    const bool stopped = readEntries(stream.get(), path, info, depth);
    ancestors_.pop_back();
    return stopped;
  }

  bool readEntries(DIR* stream, const std::string& path, const struct stat& info, unsigned depth) {
    for (;;) {
      errno = 0;
      const dirent* entry = ::readdir(stream);
      if (entry == nullptr) {
        // A folder that fails part way was not walked whole: say so.
        return errno != 0 && refuse(path, windowsErrorFromErrno(errno), info) != 0;
      }
      const std::string_view name = entry->d_name;
      if (name == "." || name == "..") continue;
      if (holdsNothingToScan(entry->d_type)) continue;
      if (visitEntry(::dirfd(stream), path, name, depth)) return true;
    }
  }

  bool visitEntry(int folder, const std::string& folderPath, std::string_view name, unsigned depth) {
    const std::string path = childPath(folderPath, name);
    if (excluded(path)) return false;
    struct stat info {};
    if (::fstatat(folder, std::string(name).c_str(), &info, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT) != 0) {
      if (errno == ENOENT) return false;  // gone since it was listed
      return refuse(path, windowsErrorFromErrno(errno), {}) != 0;
    }
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return false;
    if (path.size() > maximumPathLength()) return refuse(path, kWalkPathTooLong, info) != 0;
    if (S_ISREG(info.st_mode)) return offerFile(path, info);
    return enterFolder(folder, path, name, info, depth + 1);
  }

  bool enterFolder(int parent, const std::string& path, std::string_view name, const struct stat& seen,
                   unsigned depth) {
    if (options_.oneFileSystem && seen.st_dev != startDevice_) return false;
    for (const struct stat& ancestor : ancestors_) {
      if (sameInode(ancestor, seen)) return false;  // a bind mount of a folder above
    }
    if (depth > options_.maxDepth) return refuse(path, kWalkTooDeep, seen) != 0;
    if (options_.beforeOpeningFolder) options_.beforeOpeningFolder(path);
    UniqueFileDescriptor fd(::openat(parent, std::string(name).c_str(),
                                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) {
      if (errno == ENOENT) return false;
      // ELOOP or ENOTDIR: the folder seen was swapped for a link or a file.
      const bool swapped = errno == ELOOP || errno == ENOTDIR;
      return refuse(path, swapped ? kWalkChanged : windowsErrorFromErrno(errno), seen) != 0;
    }
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return refuse(path, lastWindowsError(), seen) != 0;
    if (!S_ISDIR(opened.st_mode) || !sameInode(opened, seen)) return refuse(path, kWalkChanged, seen) != 0;
    // A mount point is the only place where the file system changes.
    if (opened.st_dev != ancestors_.back().st_dev && isPseudoFolder(fd.get())) return false;
    return walkFolder(std::move(fd), path, opened, depth);
  }

  const FileTreeWalkOptions& options_;
  FileTreeWalkVisitor& visitor_;
  dev_t startDevice_ = 0;
  // The folders being read, from the starting point down.
  std::vector<struct stat> ancestors_;
};

}  // namespace

bool isPseudoFileSystem(std::uint64_t magic) {
  switch (magic) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case BPF_FS_MAGIC:
    case PSTOREFS_MAGIC:
    case kConfigFsMagic:
    case kFuseCtlMagic:
    case kMqueueMagic:
    case DEVPTS_SUPER_MAGIC:
    case BINFMTFS_MAGIC:
    case SELINUX_MAGIC:
    case SMACK_MAGIC:
    case EFIVARFS_MAGIC:
    case NSFS_MAGIC:
    case RDTGROUP_SUPER_MAGIC:
    case USBDEVICE_SUPER_MAGIC:
    case OPENPROM_SUPER_MAGIC:
      return true;
    default:
      return false;
  }
}

std::uint32_t walkFileTree(const std::string& start, const FileTreeWalkOptions& options,
                           FileTreeWalkVisitor& visitor) {
  TreeWalk walk(options, visitor);
  return walk.run(start);
}

}  // namespace platform
