#include "qelda/QeldaScannedFile.h"

#include "qelda/QeldaFileChunks.h"
#include "qelda/QeldaNoFollowPath.h"
#include "qelda/QeldaProcessHandle.h"
#include "qelda/QeldaSha256.h"

#include <fcntl.h>
#include <sys/sysmacros.h>

#include <cerrno>

namespace qelda {
namespace {

bool sameInode(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// statx mask bit of the mount id that is never reused while the system runs
// (Linux 6.8); glibc headers older than the kernel do not name it yet.
constexpr unsigned kStatxMountIdUnique = 0x4000U;
#ifdef STATX_MNT_ID_UNIQUE
static_assert(STATX_MNT_ID_UNIQUE == kStatxMountIdUnique);
#endif

timespec timeOf(const struct statx_timestamp& stamp) {
  return {static_cast<time_t>(stamp.tv_sec), static_cast<long>(stamp.tv_nsec)};
}

struct stat statusOf(const struct statx& info) {
  struct stat status {};
  status.st_dev = makedev(info.stx_dev_major, info.stx_dev_minor);
  status.st_ino = static_cast<ino_t>(info.stx_ino);
  status.st_mode = info.stx_mode;
  status.st_nlink = static_cast<nlink_t>(info.stx_nlink);
  status.st_uid = info.stx_uid;
  status.st_gid = info.stx_gid;
  status.st_rdev = makedev(info.stx_rdev_major, info.stx_rdev_minor);
  status.st_size = static_cast<off_t>(info.stx_size);
  status.st_blksize = static_cast<blksize_t>(info.stx_blksize);
  status.st_blocks = static_cast<blkcnt_t>(info.stx_blocks);
  status.st_atim = timeOf(info.stx_atime);
  status.st_mtim = timeOf(info.stx_mtime);
  status.st_ctim = timeOf(info.stx_ctime);
  return status;
}

int typeError(mode_t mode) {
  if (S_ISREG(mode)) return 0;
  if (S_ISLNK(mode)) return ELOOP;
  return S_ISDIR(mode) ? EISDIR : ENXIO;
}

// `entry` is an O_PATH descriptor, already checked to be a regular file.
int reopenThroughProc(int entry, Fd& reopened) {
  const std::string link = "/proc/self/fd/" + std::to_string(entry);
  reopened.reset(::open(link.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC));
  return reopened.valid() ? 0 : errno;
}

int reopenByName(int parent, const std::string& name, Fd& reopened) {
  reopened.reset(::openat(parent, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  return reopened.valid() ? 0 : errno;
}

// Keeps the content opened through the entry's own descriptor: the magic link
// leads to nothing but the located inode, whose status the located one is. A
// change since shows against it just as against a status taken now.
int keepReopenedEntry(Fd reopened, ScannedFile& out) {
  out.file = std::move(reopened);
  out.opened = out.located;
  return 0;
}

// Takes the status of the file reopened by name, which must be the inode checked,
// and keeps it in `out`.
int keepReopened(Fd reopened, ScannedFile& out) {
  struct stat opened {};
  std::uint64_t mountId = 0;
  if (const int error = statWithMount(reopened.get(), opened, mountId)) return error;
  if (!sameInode(opened, out.located)) return ESTALE;
  out.file = std::move(reopened);
  out.opened = opened;
  out.mountId = mountId;
  return 0;
}

// The entry through its folder, which stays open: the way for kernel handles,
// for paths in another process's root and where openat2 is missing.
int locateThroughFolder(const std::string& folder, const std::string& name, bool kernelHandle, Fd& parent,
                        Fd& entry) {
  if (const int error = openFolderNoFollow(folder, parent)) return error;
  entry.reset(::openat(parent.get(), name.c_str(), O_PATH | O_CLOEXEC | (kernelHandle ? 0 : O_NOFOLLOW)));
  return entry.valid() ? 0 : errno;
}

// The folder of an entry located in one resolution, opened when its name is
// wanted. Its name must still lead to the located inode.
int openParentOf(ScannedFile& file) {
  std::string folder;
  std::string name;
  if (const int error = splitEntryPath(file.path, folder, name)) return error;
  Fd parent;
  if (const int error = openFolderNoFollow(folder, parent)) return error;
  struct stat named {};
  if (::fstatat(parent.get(), name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? ESTALE : errno;
  }
  if (!sameInode(named, file.located)) return ESTALE;
  file.parent = std::move(parent);
  return 0;
}

}  // namespace

int locateScannedFile(const std::string& path, ScannedFile& out) {
  std::string folder;
  std::string name;
  if (const int error = splitEntryPath(path, folder, name)) return error;
  const bool kernelHandle = isMappedFileHandle(path);
  Fd parent;
  Fd entry;
  // Most objects are located in one resolution; their folder is opened only when
  // their name is wanted (holdParent).
  int error = kernelHandle ? EXDEV : openEntryNoFollow(path, entry);
  if (error == EXDEV || error == ENOSYS) error = locateThroughFolder(folder, name, kernelHandle, parent, entry);
  if (error != 0) return error;
  struct stat located {};
  std::uint64_t mountId = 0;
  if ((error = statWithMount(entry.get(), located, mountId)) != 0) return error;
  if ((error = typeError(located.st_mode)) != 0) return error;
  out.path = path;
  out.parent = std::move(parent);
  out.name = std::move(name);
  out.entry = std::move(entry);
  out.located = located;
  out.mountId = mountId;
  out.kernelHandle = kernelHandle;
  return 0;
}

int statWithMount(int fd, struct stat& status, std::uint64_t& mountId) {
  struct statx info {};
  if (::statx(fd, "", AT_EMPTY_PATH, STATX_BASIC_STATS | kStatxMountIdUnique, &info) != 0) {
    if (errno != ENOSYS) return errno;
    mountId = 0;
    return ::fstat(fd, &status) == 0 ? 0 : errno;
  }
  status = statusOf(info);
  mountId = (info.stx_mask & kStatxMountIdUnique) != 0 ? info.stx_mnt_id : 0;
  return 0;
}

int holdParent(ScannedFile& file) { return file.parent.valid() ? 0 : openParentOf(file); }

int openLocatedFile(ScannedFile& out) {
  if (const int error = holdParent(out)) return error;
  return openLocatedContent(out);
}

// The content is reopened through the descriptor's /proc/self/fd link, the one
// magic link followed on purpose: it cannot land anywhere but the located inode,
// whatever happens to the name meanwhile. Without /proc the name is opened again
// (non-blocking, so a FIFO swapped in cannot hang us) and must still be the inode
// located.
int openLocatedContent(ScannedFile& out) {
  Fd reopened;
  const int error = reopenThroughProc(out.entry.get(), reopened);
  if (error == 0) return keepReopenedEntry(std::move(reopened), out);
  if (error != ENOENT) return error;
  if (const int held = holdParent(out)) return held;
  if (const int opened = reopenByName(out.parent.get(), out.name, reopened)) return opened;
  return keepReopened(std::move(reopened), out);
}

int openScannedFile(const std::string& path, ScannedFile& out) {
  ScannedFile located;
  if (const int error = locateScannedFile(path, located)) return error;
  if (const int error = openLocatedFile(located)) return error;
  out = std::move(located);
  return 0;
}

bool unchangedSinceOpen(const ScannedFile& file) {
  if (!file.parent.valid()) return false;
  struct stat now {};
  if (::fstat(file.file.get(), &now) != 0) return false;
  const struct stat& before = file.opened;
  if (!sameInode(now, before) || now.st_size != before.st_size || !sameTime(now.st_mtim, before.st_mtim) ||
      !sameTime(now.st_ctim, before.st_ctim)) {
    return false;
  }
  struct stat named {};
  // A handle's entry is the link; what it leads to must still be the inode.
  const int follow = file.kernelHandle ? 0 : AT_SYMLINK_NOFOLLOW;
  return ::fstatat(file.parent.get(), file.name.c_str(), &named, follow) == 0 && sameInode(named, before);
}

int checkStillInPlace(const ScannedFile& file) {
  if (!unchangedSinceOpen(file)) return ESTALE;
  std::string folder;
  std::string name;
  Fd again;
  struct stat resolved {};
  struct stat held {};
  if (splitEntryPath(file.path, folder, name) != 0 || name != file.name || openFolderNoFollow(folder, again) != 0 ||
      ::fstat(again.get(), &resolved) != 0 || ::fstat(file.parent.get(), &held) != 0 || !sameInode(resolved, held)) {
    return ESTALE;
  }
  return 0;
}

int digestScannedFile(const ScannedFile& file, const KeepGoing& keepGoing, std::array<std::uint8_t, 32>& sha256) {
  Sha256 hash;
  const int error = readInChunks(file.file.get(), static_cast<std::uint64_t>(file.opened.st_size), keepGoing,
                                 [&hash](std::uint64_t, const std::uint8_t* data, std::size_t length) {
                                   data == nullptr ? hash.updateZeros(length) : hash.update(data, length);
                                   return 0;
                                 });
  if (error != 0) return error;
  if (!unchangedSinceOpen(file)) return ESTALE;
  return hash.finish(sha256) ? 0 : ENOMEM;
}

}  // namespace qelda
