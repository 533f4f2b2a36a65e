/*
 * Which mounts hold a file system whose stamps the kernel keeps itself, asked of
 * the kernel once per mount rather than once per file.
 *
 * A mount's unique id (statx STATX_MNT_ID_UNIQUE) is never given to another mount
 * while the system runs, and a mount's super block, hence its file system type,
 * never changes: an answer remembered under that id stays true. Mount id 0 (the
 * kernel gives none) is never remembered.
 *
 * Thread-safe: the scan threads of every engine on a data set share one.
 */
#ifndef QELDA_MOUNT_FILE_SYSTEMS_H
#define QELDA_MOUNT_FILE_SYSTEMS_H

#include <cstddef>
#include <cstdint>
#include <shared_mutex>
#include <unordered_map>

namespace qelda {

// Whether the kernel keeps the stamps of the file system `magic` (statfs f_type)
// itself: ext2/3/4, xfs, btrfs, tmpfs, f2fs and ramfs.
bool kernelKeepsStamps(std::uint32_t magic);

class MountFileSystems {
 public:
  // Mounts remembered at most; past that every further mount is asked each time.
  static constexpr std::size_t kMostMounts = 4096;

  // Whether the file `fd`, opened through mount `mountId`, lies on a file system
  // whose stamps the kernel keeps (fstatfs, unless the mount's answer is known).
  // False when the kernel cannot be asked.
  bool keepsStamps(std::uint64_t mountId, int fd);

 private:
  std::shared_mutex lock_;
  std::unordered_map<std::uint64_t, bool> known_;
};

}  // namespace qelda

#endif
