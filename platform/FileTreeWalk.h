#pragma once
// FileTreeWalk: lists the regular files below a starting point for a scan that
// runs as root over trees other users control (/tmp, /home/someone). Nothing an
// owner of the tree does can lead the walk out of it or make it block:
//
//  - Every folder is opened relative to its parent's descriptor with
//    O_NOFOLLOW|O_DIRECTORY, after fstatat (AT_SYMLINK_NOFOLLOW) saw a folder there,
//    and must still be that folder (device and inode) once open; a folder swapped
//    for a link or another folder in between is never entered. The starting point
//    is resolved with openat2 and RESOLVE_NO_SYMLINKS, so a link in any of its
//    components refuses it.
//  - Symbolic links are never followed; links, FIFOs, sockets and devices inside
//    the tree are never opened, only looked at with fstatat.
//  - Pseudo file systems (proc, sysfs, devtmpfs, cgroup, debugfs, tracefs,
//    securityfs, bpf, pstore, configfs, fusectl, ...) are never entered; their
//    entries are no files and some block or have side effects when read.
//  - Depth and path length are bounded; a folder beyond either bound is reported
//    as not walked, with the reason, never dropped silently. A folder that is
//    seen again below itself (a bind mount loop) is not entered twice.
//  - Folders are read in batches from their descriptor (readdir on the open
//    folder, a few KiB at a time), so a folder of a million entries is never held
//    whole; at most one open folder per level of depth is held. Files are handed
//    to the visitor as they are found.
//
// The walk opens no regular file: the visitor gets each file's path and the
// identity (device, inode) fstatat found, and whoever reads it must open the
// path without following links and check that it is still that file.
//
// Order: the entries of a folder in the order the file system lists them, each
// folder walked where it is met (depth first).
//
// Thread-safety: walkFileTree is safe from any thread; the visitor and the hook
// run on the calling thread.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform {

// Codes a walk gives for what it did not walk (Windows error numbers; errors of
// the system map as ErrorCodes.h says).
inline constexpr std::uint32_t kWalkChanged = 13;            // swapped or changed between look and open
inline constexpr std::uint32_t kWalkPseudoFileSystem = 50;   // a starting point on a pseudo file system
inline constexpr std::uint32_t kWalkPathTooLong = 206;       // longer than maximumPathLength()
inline constexpr std::uint32_t kWalkTooDeep = 215;           // below the depth bound
inline constexpr std::uint32_t kWalkNotRegular = 1920;       // a starting point that is a FIFO, socket, device
inline constexpr std::uint32_t kWalkSymbolicLink = 1921;     // a starting point that is or goes through a link

// What fstatat found for an entry.
struct WalkedEntry {
  std::uint32_t deviceMajor = 0;
  std::uint32_t deviceMinor = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
};

struct FileTreeWalkOptions {
  // Levels of folders below the starting point that are entered.
  static constexpr unsigned kDefaultMaxDepth = 256;

  // Do not enter a folder on another file system than the starting point's
  // (find -xdev).
  bool oneFileSystem = false;
  // Files larger than this are skipped; 0: no limit.
  std::uint64_t maxFileSize = 0;
  // Shell patterns (fnmatch, '*' also matches '/') matched against the whole
  // path; a matching file is skipped, a matching folder is not entered.
  std::vector<std::string> excludes;
  unsigned maxDepth = kDefaultMaxDepth;
  // Test hook: runs after a folder was seen and before it is opened, with its path.
  std::function<void(const std::string&)> beforeOpeningFolder;
};

class FileTreeWalkVisitor {
 public:
  virtual ~FileTreeWalkVisitor() = default;
  // A regular file. True ends the walk.
  virtual bool onFile(const std::string& path, const WalkedEntry& entry) = 0;
  // A starting point or folder that was not walked, with the code saying why:
  // one of the kWalk* codes or the system's error (5 no permission, 1117 an I/O
  // error, ...). `entry` is what fstatat found, zero where nothing was found.
  // True ends the walk.
  virtual bool onNotWalked(const std::string& path, std::uint32_t reason, const WalkedEntry& entry) = 0;
};

// Walks `start`, an absolute path (a folder or a regular file, given without a
// trailing slash). Returns 0 when the walk went to its end, 1246 when the visitor
// ended it, 87 for a path that is not absolute. Everything else that keeps a part
// of the tree from being walked goes to onNotWalked; entries that vanish while
// the walk runs are skipped.
std::uint32_t walkFileTree(const std::string& start, const FileTreeWalkOptions& options,
                           FileTreeWalkVisitor& visitor);

// Whether fstatfs's f_type names a pseudo file system that is never entered.
bool isPseudoFileSystem(std::uint64_t magic);

}  // namespace platform
