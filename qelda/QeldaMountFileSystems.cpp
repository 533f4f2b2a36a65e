#include "qelda/QeldaMountFileSystems.h"

#include <sys/vfs.h>

#include <mutex>
#include <new>

namespace qelda {
namespace {

// The file systems whose stamps the kernel keeps itself: local, with the inode's
// size, mtime and ctime set by this kernel on every change made through it. A
// network or FUSE file system reports whatever its server says, and overlayfs
// passes on the stamps of layers that can change beneath it; those, and every file
// system not listed here, are not trusted.
constexpr std::uint32_t kTrustedFileSystems[] = {
    0xEF53U,      // ext2/ext3/ext4
    0x58465342U,  // xfs
    0x9123683EU,  // btrfs
    0x01021994U,  // tmpfs
    0xF2F52010U,  // f2fs
    0x858458F6U,  // ramfs
};

}  // namespace

bool kernelKeepsStamps(std::uint32_t magic) {
  for (const std::uint32_t known : kTrustedFileSystems) {
    if (known == magic) return true;
  }
  return false;
}

bool MountFileSystems::keepsStamps(std::uint64_t mountId, int fd) {
  if (mountId != 0) {
    std::shared_lock reading(lock_);
    if (const auto known = known_.find(mountId); known != known_.end()) return known->second;
  }
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  // f_type is a 32-bit magic number, sign-extended where the field is wider.
  const bool keeps = kernelKeepsStamps(static_cast<std::uint32_t>(fs.f_type));
  if (mountId != 0) {
    std::unique_lock writing(lock_);
    try {
      if (known_.size() < kMostMounts) known_.emplace(mountId, keeps);
    } catch (const std::bad_alloc&) {
      // Not remembered: the mount is only asked again.
    }
  }
  return keeps;
}

}  // namespace qelda
