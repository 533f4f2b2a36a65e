// The descriptor walk over trees the test builds, laid out as a hostile owner
// would: links out of the tree and in loops, FIFOs, folders swapped for links
// while the walk runs, nesting past the bounds. What it lists is compared with
// find(1), which walks the same tree without following links.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <cstring>
#include <sys/sysmacros.h>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileTreeWalk.h"

namespace {

namespace fs = std::filesystem;
using platform::FileTreeWalkOptions;
using platform::WalkedEntry;

constexpr std::uint32_t kStopped = 1246;

void writeFile(const fs::path& path, const std::string& bytes = "x") {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

// Collects what the walk offers; stops after `stopAfter` files when set.
class Collector : public platform::FileTreeWalkVisitor {
 public:
  bool onFile(const std::string& path, const WalkedEntry& entry) override {
    files[path] = entry;
    return stopAfter != 0 && files.size() >= stopAfter;
  }
  bool onNotWalked(const std::string& path, std::uint32_t reason, const WalkedEntry&) override {
    notWalked[path] = reason;
    return false;
  }
  std::set<std::string> paths() const {
    std::set<std::string> names;
    for (const auto& [path, entry] : files) names.insert(path);
    return names;
  }

  std::size_t stopAfter = 0;
  std::map<std::string, WalkedEntry> files;
  std::map<std::string, std::uint32_t> notWalked;
};

// The regular files find(1) lists below `root` without following links and
// staying on its file system when asked, NUL-separated so that any name survives.
std::set<std::string> findFiles(const fs::path& root, bool xdev) {
  const std::string command = "find -P '" + root.string() + "'" + (xdev ? " -xdev" : "") + " -type f -print0";
  std::set<std::string> names;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  std::string name;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c == '\0') {
      names.insert(name);
      name.clear();
    } else {
      name += static_cast<char>(c);
    }
  }
  ::pclose(pipe);
  return names;
}

class FileTreeWalkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "tree-walk-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    base_ = pattern;
    root_ = base_ / "tree";
    outside_ = base_ / "outside";
    fs::create_directories(root_);
    fs::create_directories(outside_);
    writeFile(outside_ / "secret.bin");
  }
  void TearDown() override {
    if (mounted_) ::umount2(mounted_->c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(base_, ignored);
  }

  std::uint32_t walk(Collector& collector, const FileTreeWalkOptions& options = {}) const {
    return platform::walkFileTree(root_.string(), options, collector);
  }

  fs::path base_;
  fs::path root_;
  fs::path outside_;
  std::optional<fs::path> mounted_;
};

// A deep file is found; links out of the tree, to /etc/shadow and in a loop, and a
// FIFO (which would block an open) are passed over. The files walked are find's.
TEST_F(FileTreeWalkTest, ListsTheRegularFilesFindListsAndFollowsNoLink) {
  fs::path deep = root_;
  for (int level = 0; level < 40; ++level) deep /= "d" + std::to_string(level);
  fs::create_directories(deep);
  writeFile(deep / "planted.bin");
  writeFile(root_ / "top.bin");
  writeFile(root_ / "new\nline\x80.bin");
  fs::create_directory_symlink(outside_, root_ / "to-outside");
  fs::create_symlink("/etc/shadow", root_ / "shadow");
  fs::create_directory_symlink(root_, root_ / "d0" / "loop");
  fs::create_symlink(outside_ / "secret.bin", root_ / "secret-link.bin");
  ASSERT_EQ(::mkfifo((root_ / "fifo").c_str(), 0600), 0);

  Collector collector;
  EXPECT_EQ(walk(collector), 0u);
  EXPECT_EQ(collector.paths(), findFiles(root_, false));
  EXPECT_TRUE(collector.files.count((deep / "planted.bin").string()));
  EXPECT_TRUE(collector.files.count((root_ / "new\nline\x80.bin").string()));
  EXPECT_TRUE(collector.notWalked.empty());
  for (const auto& [path, entry] : collector.files) EXPECT_EQ(path.find(outside_.string()), std::string::npos) << path;

  struct stat info {};
  ASSERT_EQ(::stat((root_ / "top.bin").c_str(), &info), 0);
  const WalkedEntry& top = collector.files[(root_ / "top.bin").string()];
  EXPECT_EQ(top.inode, info.st_ino);
  EXPECT_EQ(top.deviceMajor, major(info.st_dev));
  EXPECT_EQ(top.deviceMinor, minor(info.st_dev));
  EXPECT_EQ(top.size, 1u);
}

struct OptionCase {
  const char* name;
  FileTreeWalkOptions options;
  std::set<std::string> expected;  // relative to the tree
  std::map<std::string, std::uint32_t> notWalked;
};

class FileTreeWalkOptionTest : public FileTreeWalkTest, public ::testing::WithParamInterface<OptionCase> {};

TEST_P(FileTreeWalkOptionTest, SkipsWhatTheOptionsLeaveOut) {
  fs::create_directories(root_ / "keep" / "a" / "b");
  fs::create_directories(root_ / "cache" / "inner");
  writeFile(root_ / "keep" / "small.bin", "1");
  writeFile(root_ / "keep" / "large.bin", std::string(4096, 'x'));
  writeFile(root_ / "keep" / "a" / "b" / "deep.bin");
  writeFile(root_ / "cache" / "inner" / "cached.bin");
  writeFile(root_ / "cache.log");

  FileTreeWalkOptions options = GetParam().options;
  for (std::string& pattern : options.excludes) pattern = root_.string() + pattern;
  Collector collector;
  EXPECT_EQ(walk(collector, options), 0u);
  std::set<std::string> expected;
  for (const std::string& name : GetParam().expected) expected.insert((root_ / name).string());
  EXPECT_EQ(collector.paths(), expected);
  std::map<std::string, std::uint32_t> notWalked;
  for (const auto& [name, reason] : GetParam().notWalked) notWalked[(root_ / name).string()] = reason;
  EXPECT_EQ(collector.notWalked, notWalked);
}

FileTreeWalkOptions excluding(std::vector<std::string> patterns) {
  FileTreeWalkOptions options;
  options.excludes = std::move(patterns);
  return options;
}
FileTreeWalkOptions atMost(std::uint64_t size) {
  FileTreeWalkOptions options;
  options.maxFileSize = size;
  return options;
}
FileTreeWalkOptions depth(unsigned levels) {
  FileTreeWalkOptions options;
  options.maxDepth = levels;
  return options;
}

const std::set<std::string> kAll = {"keep/small.bin", "keep/large.bin", "keep/a/b/deep.bin", "cache/inner/cached.bin",
                                    "cache.log"};

INSTANTIATE_TEST_SUITE_P(
    Options, FileTreeWalkOptionTest,
    ::testing::Values(
        OptionCase{"Nothing", {}, kAll, {}},
        OptionCase{"ExcludedFolder",
                   excluding({"/cache"}),
                   {"keep/small.bin", "keep/large.bin", "keep/a/b/deep.bin", "cache.log"},
                   {}},
        // '*' matches '/' as well: the pattern is matched against the whole path.
        OptionCase{"ExcludedPattern", excluding({"/*.bin"}), {"cache.log"}, {}},
        OptionCase{"LargerThanTheLimit",
                   atMost(4095),
                   {"keep/small.bin", "keep/a/b/deep.bin", "cache/inner/cached.bin", "cache.log"},
                   {}},
        OptionCase{"AtTheLimit", atMost(4096), kAll, {}},
        // Folders below the bound are listed as not walked, never dropped.
        OptionCase{"DeeperThanTheBound",
                   depth(2),
                   {"keep/small.bin", "keep/large.bin", "cache/inner/cached.bin", "cache.log"},
                   {{"keep/a/b", platform::kWalkTooDeep}}}),
    [](const auto& info) { return std::string(info.param.name); });

// A visitor that has enough ends the walk at once.
TEST_F(FileTreeWalkTest, StopsWhenTheVisitorAsks) {
  for (int i = 0; i < 10; ++i) writeFile(root_ / ("f" + std::to_string(i)));
  Collector collector;
  collector.stopAfter = 3;
  EXPECT_EQ(walk(collector), kStopped);
  EXPECT_EQ(collector.files.size(), 3u);
}

struct StartCase {
  const char* name;
  void (*make)(const fs::path& base, const fs::path& outside);  // makes base/"start"
  const char* start;  // relative to base, or absolute when it begins with '/'
  std::uint32_t reason;
};

class FileTreeWalkStartTest : public FileTreeWalkTest, public ::testing::WithParamInterface<StartCase> {};

// A starting point the walk cannot enter is reported with the reason, and nothing
// of what lies behind it is listed.
TEST_P(FileTreeWalkStartTest, RefusesTheStartingPoint) {
  GetParam().make(base_, outside_);
  const std::string start = GetParam().start[0] == '/' ? GetParam().start : (base_ / GetParam().start).string();
  Collector collector;
  EXPECT_EQ(platform::walkFileTree(start, {}, collector), 0u);
  EXPECT_TRUE(collector.files.empty());
  ASSERT_EQ(collector.notWalked.size(), 1u);
  EXPECT_EQ(collector.notWalked.begin()->first, start);
  EXPECT_EQ(collector.notWalked.begin()->second, GetParam().reason);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, FileTreeWalkStartTest,
    ::testing::Values(
        StartCase{"LinkToAFolder", [](const fs::path& base, const fs::path& outside) {
                    fs::create_directory_symlink(outside, base / "start");
                  }, "start", platform::kWalkSymbolicLink},
        StartCase{"PathThroughALink", [](const fs::path& base, const fs::path& outside) {
                    fs::create_directory_symlink(outside, base / "start");
                  }, "start/secret.bin", platform::kWalkSymbolicLink},
        StartCase{"Fifo", [](const fs::path& base, const fs::path&) { ::mkfifo((base / "start").c_str(), 0600); },
                  "start", platform::kWalkNotRegular},
        StartCase{"Missing", [](const fs::path&, const fs::path&) {}, "start", 2},
        StartCase{"Proc", [](const fs::path&, const fs::path&) {}, "/proc", platform::kWalkPseudoFileSystem},
        StartCase{"Sysfs", [](const fs::path&, const fs::path&) {}, "/sys/kernel", platform::kWalkPseudoFileSystem}),
    [](const auto& info) { return std::string(info.param.name); });

// The owner of the tree swaps a folder for a link to another folder after the walk
// saw the folder and before it opens it (at the walk's hook, from a thread of its
// own). The walk must not go through the link, and says the folder changed.
TEST_F(FileTreeWalkTest, NeverEntersAFolderSwappedForALink) {
  fs::create_directories(root_ / "victim");
  writeFile(root_ / "victim" / "inside.bin");
  std::mutex lock;
  std::condition_variable changed;
  bool swapRequested = false;
  bool swapped = false;
  std::thread attacker([&] {
    std::unique_lock guard(lock);
    if (!changed.wait_for(guard, std::chrono::seconds(60), [&] { return swapRequested; })) return;
    fs::rename(root_ / "victim", base_ / "moved-away");
    fs::create_directory_symlink(outside_, root_ / "victim");
    swapped = true;
    changed.notify_all();
  });
  FileTreeWalkOptions options;
  options.beforeOpeningFolder = [&](const std::string& path) {
    if (path != (root_ / "victim").string()) return;
    std::unique_lock guard(lock);
    swapRequested = true;
    changed.notify_all();
    changed.wait_for(guard, std::chrono::seconds(60), [&] { return swapped; });
  };
  Collector collector;
  EXPECT_EQ(walk(collector, options), 0u);
  attacker.join();
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(collector.files.empty());
  EXPECT_EQ(collector.notWalked, (std::map<std::string, std::uint32_t>{{(root_ / "victim").string(),
                                                                         platform::kWalkChanged}}));
}

// A file system mounted inside the tree is walked unless the walk stays on the
// starting point's, as find -xdev does.
TEST_F(FileTreeWalkTest, OneFileSystemStaysOffAMountInsideTheTree) {
  fs::create_directories(root_ / "mnt");
  writeFile(root_ / "here.bin");
  if (::mount("tmpfs", (root_ / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  }
  mounted_ = root_ / "mnt";
  writeFile(root_ / "mnt" / "mounted.bin");

  for (const bool oneFileSystem : {false, true}) {
    FileTreeWalkOptions options;
    options.oneFileSystem = oneFileSystem;
    Collector collector;
    EXPECT_EQ(walk(collector, options), 0u);
    EXPECT_EQ(collector.paths(), findFiles(root_, oneFileSystem)) << "oneFileSystem " << oneFileSystem;
    EXPECT_EQ(collector.files.count((root_ / "mnt" / "mounted.bin").string()), oneFileSystem ? 0u : 1u);
  }
}

// A pseudo file system mounted inside the tree is never entered, with or without
// the option.
TEST_F(FileTreeWalkTest, NeverEntersAPseudoFileSystemInsideTheTree) {
  fs::create_directories(root_ / "proc");
  writeFile(root_ / "here.bin");
  if (::mount("proc", (root_ / "proc").c_str(), "proc", 0, nullptr) != 0) {
    GTEST_SKIP() << "cannot mount proc here (needs root): " << std::strerror(errno);
  }
  mounted_ = root_ / "proc";
  Collector collector;
  EXPECT_EQ(walk(collector), 0u);
  EXPECT_EQ(collector.paths(), std::set<std::string>{(root_ / "here.bin").string()});
  EXPECT_TRUE(collector.notWalked.empty());
}

}  // namespace
