// ovrascan scan PATH... as a user runs it, over trees the test builds: what the
// walk offers the engine, what the reports and the terminal say of it, and what
// cleaning does to a file found by the walk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <pugixml.hpp>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/UniqueFileDescriptor.h"
#include "tests/support/DetectionSamples.h"
#include "tests/tools/ChildProcess.h"

namespace {

namespace fs = std::filesystem;
using vxtest::testFileContent;

constexpr int kNothingFound = 0;
constexpr int kFound = 1;
constexpr int kError = 2;

void writeBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary);
  file << bytes;
}

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// One item of the XML report.
struct Item {
  bool scanned = false;
  bool infected = false;
  bool repaired = false;
  unsigned scanError = 0;
};

// The regular files find(1) lists below `root` without following links, with
// every byte of their names.
std::set<std::string> findFiles(const fs::path& root, const std::string& extra = "") {
  const std::string command = "find -P '" + root.string() + "' " + extra + " -type f -print0";
  std::set<std::string> names;
  FILE* pipe = ::popen(command.c_str(), "r");
  if (pipe == nullptr) return names;
  std::string name;
  for (int c; (c = std::fgetc(pipe)) != EOF;) {
    if (c == '\0') names.insert(std::exchange(name, {}));
    else name += static_cast<char>(c);
  }
  ::pclose(pipe);
  return names;
}

class OvrascanPathScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::path(::testing::TempDir()) / "ovrascan-paths-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    tree_ = folder_ / "tree";
    outside_ = folder_ / "outside";
    fs::create_directories(folder_ / "machine");
    fs::create_directories(tree_);
    fs::create_directories(outside_);
    writeBytes(outside_ / "outside-infected.com", testFileContent());
  }
  void TearDown() override {
    if (mounted_) ::umount2(mounted_->c_str(), MNT_DETACH);
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  fs::path report() const { return folder_ / "report.xml"; }

  ChildProcess::Result scan(std::vector<std::string> arguments, bool withReport = true) const {
    arguments.insert(arguments.begin(), "scan");
    if (withReport) {
      arguments.push_back("--report");
      arguments.push_back(report().string());
    }
    return runToEnd(TEST_BINARY, arguments, {"VX_MACHINE_DIR=" + (folder_ / "machine").string()});
  }

  // The report's items by name; fails the test when it cannot be read.
  std::map<std::string, Item> items() const {
    std::map<std::string, Item> found;
    pugi::xml_document document;
    EXPECT_TRUE(document.load_file(report().c_str())) << report();
    for (const pugi::xml_node& node : document.child("ScanResults").children("scannedItem")) {
      found[node.attribute("itemName").value()] = {node.attribute("IsScanned").as_uint() == 1,
                                                   node.attribute("IsInfected").as_uint() == 1,
                                                   node.attribute("IsRepaired").as_uint() == 1,
                                                   node.attribute("ScanError").as_uint()};
    }
    return found;
  }

  std::set<std::string> itemNames() const {
    std::set<std::string> names;
    for (const auto& [name, item] : items()) names.insert(name);
    return names;
  }

  fs::path folder_;
  fs::path tree_;
  fs::path outside_;
  std::optional<fs::path> mounted_;
};

// A test file planted deep in the tree is found; links out of it (to a folder
// with a test file, to /etc/shadow, in a loop) and a FIFO lead nowhere: what was
// scanned is exactly what find lists, and nothing outside.
TEST_F(OvrascanPathScanTest, FindsAPlantedFileAndFollowsNoLink) {
  fs::path deep = tree_;
  for (int level = 0; level < 30; ++level) deep /= "level" + std::to_string(level);
  fs::create_directories(deep);
  writeBytes(deep / "planted.com", testFileContent());
  writeBytes(tree_ / "clean.txt", "nothing here");
  fs::create_directory_symlink(outside_, tree_ / "to-outside");
  fs::create_symlink(outside_ / "outside-infected.com", tree_ / "infected-link.com");
  fs::create_symlink("/etc/shadow", tree_ / "shadow");
  fs::create_directory_symlink(tree_, tree_ / "level0" / "loop");
  ASSERT_EQ(::mkfifo((tree_ / "fifo").c_str(), 0600), 0);

  const auto result = scan({tree_.string()});
  EXPECT_EQ(result.exitCode, kFound) << result.out << result.err;
  EXPECT_EQ(itemNames(), findFiles(tree_));
  const auto found = items();
  ASSERT_TRUE(found.count((deep / "planted.com").string()));
  EXPECT_TRUE(found.at((deep / "planted.com").string()).infected);
  EXPECT_TRUE(found.at((tree_ / "clean.txt").string()).scanned);
  // The process scan's summary line has no place in a scan of files.
  EXPECT_FALSE(contains(result.out, "Unreadable processes")) << result.out;
}

// A starting point that is a link, or goes through one, is refused with its
// target; one that does not exist or is a FIFO is refused too. Nothing is scanned.
TEST_F(OvrascanPathScanTest, RefusesAStartingPointItCannotWalk) {
  fs::create_directory_symlink(outside_, tree_ / "link");
  ASSERT_EQ(::mkfifo((tree_ / "fifo").c_str(), 0600), 0);
  const struct {
    fs::path start;
    std::string message;
  } cases[] = {
      {tree_ / "link", "it is a symbolic link to " + outside_.string()},
      {tree_ / "link" / "outside-infected.com", (tree_ / "link").string() + " is a symbolic link to " + outside_.string()},
      {tree_ / "fifo", "it is a FIFO, which is never opened"},
      {tree_ / "missing", "No such file or directory"},
  };
  for (const auto& refused : cases) {
    const auto result = scan({refused.start.string()}, false);
    EXPECT_EQ(result.exitCode, kError) << refused.start;
    EXPECT_TRUE(contains(result.err, "cannot scan " + refused.start.string() + ": " + refused.message)) << result.err;
    EXPECT_FALSE(contains(result.out, "Scan complete")) << result.out;
  }
}

// --exclude skips a subtree and --max-filesize large files; without them both are
// scanned. The set scanned is find's with the same conditions.
TEST_F(OvrascanPathScanTest, ExcludeAndMaxFileSizeLeaveOutWhatTheySay) {
  fs::create_directories(tree_ / "keep");
  fs::create_directories(tree_ / "skip" / "deeper");
  writeBytes(tree_ / "keep" / "small.txt", "small");
  writeBytes(tree_ / "keep" / "large.com", testFileContent() + std::string(2048, ' '));
  writeBytes(tree_ / "skip" / "deeper" / "hidden.com", testFileContent());

  auto result = scan({tree_.string(), "--exclude", "*/skip"});
  EXPECT_EQ(result.exitCode, kFound) << result.err;
  EXPECT_EQ(itemNames(), findFiles(tree_, "-path '*/skip' -prune -o"));

  result = scan({tree_.string(), "--exclude=*/skip", "--max-filesize=1K"});
  EXPECT_EQ(result.exitCode, kNothingFound) << result.out << result.err;
  EXPECT_EQ(itemNames(), std::set<std::string>{(tree_ / "keep" / "small.txt").string()});

  result = scan({tree_.string()});
  EXPECT_EQ(result.exitCode, kFound);
  EXPECT_EQ(itemNames().size(), 3u);
}

// A tmpfs mounted inside the tree is scanned, unless --one-file-system keeps the
// scan on the starting point's file system.
TEST_F(OvrascanPathScanTest, OneFileSystemStaysOffAMountedTmpfs) {
  fs::create_directories(tree_ / "mnt");
  writeBytes(tree_ / "here.txt", "here");
  if (::mount("tmpfs", (tree_ / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs here (needs root): " << std::strerror(errno);
  }
  mounted_ = tree_ / "mnt";
  writeBytes(tree_ / "mnt" / "mounted.com", testFileContent());

  auto result = scan({tree_.string(), "--one-file-system"});
  EXPECT_EQ(result.exitCode, kNothingFound) << result.out << result.err;
  EXPECT_EQ(itemNames(), findFiles(tree_, "-xdev"));

  result = scan({tree_.string()});
  EXPECT_EQ(result.exitCode, kFound) << result.out << result.err;
  EXPECT_TRUE(items().count((tree_ / "mnt" / "mounted.com").string()));
}

// A name with a newline and a tab is exact in the XML report; on the terminal it
// and a name with an escape byte and a byte that is not UTF-8 are escaped, so
// that no name can forge a line or drive the terminal. (XML 1.0 carries no other
// control byte and no byte that is not UTF-8: the report shows U+FFFD for those.)
TEST_F(OvrascanPathScanTest, NamesWithControlBytesAreExactInReportsAndEscapedOnTheTerminal) {
  const std::string newline = "evil\nname\t.com";
  const std::string escape = "evil\033[2J\x80.com";
  writeBytes(tree_ / newline, testFileContent());
  writeBytes(tree_ / escape, testFileContent());

  const auto result = scan({tree_.string()});
  EXPECT_EQ(result.exitCode, kFound) << result.err;
  EXPECT_TRUE(items().count((tree_ / newline).string()));
  EXPECT_EQ(items().size(), 2u);
  EXPECT_FALSE(contains(result.out, "evil\n")) << result.out;
  EXPECT_FALSE(contains(result.out, "\033")) << result.out;
  EXPECT_TRUE(contains(result.out, "evil\\nname\\t.com")) << result.out;
  EXPECT_TRUE(contains(result.out, "evil\\033[2J\\200.com")) << result.out;
}

// A file that grows while the engine reads it is reported as changed, never clean.
TEST_F(OvrascanPathScanTest, AFileGrowingWhileReadIsReportedChanged) {
  const fs::path file = tree_ / "growing.bin";
  writeBytes(file, std::string(64u << 20, 'a'));
  writeBytes(tree_ / "still.txt", "still");
  platform::UniqueFileDescriptor fd(::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
  ASSERT_TRUE(fd.valid());
  std::atomic<bool> stop{false};
  std::promise<void> firstWrite;
  std::thread writer([&] {
    bool told = false;
    while (!stop.load()) {
      if (::write(fd.get(), "b", 1) == 1 && !told) {
        firstWrite.set_value();
        told = true;
      }
    }
    if (!told) firstWrite.set_value();
  });
  ASSERT_EQ(firstWrite.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto result = scan({tree_.string(), "--no-cache"});
  stop = true;
  writer.join();

  const auto found = items();
  ASSERT_TRUE(found.count(file.string())) << result.out;
  const Item& growing = found.at(file.string());
  EXPECT_FALSE(growing.scanned);
  EXPECT_EQ(growing.scanError, 13u);
  EXPECT_TRUE(found.at((tree_ / "still.txt").string()).scanned);
  // Something was there and could not be scanned: the scan cannot vouch for it.
  EXPECT_EQ(result.exitCode, kError) << result.out << result.err;
  EXPECT_TRUE(contains(result.out, "it changed while it was read")) << result.out;
}

// --clean on a file with a second hard link: removing one name would leave the
// content on disk, so what the report says must be what is on disk.
TEST_F(OvrascanPathScanTest, CleaningAHardLinkedFileReportsTheTruth) {
  const fs::path file = tree_ / "infected.com";
  const fs::path link = outside_ / "second-name.com";
  writeBytes(file, testFileContent());
  fs::create_hard_link(file, link);

  const auto result = scan({tree_.string(), "--clean"});
  EXPECT_EQ(result.exitCode, kFound) << result.out << result.err;
  const auto found = items();
  ASSERT_TRUE(found.count(file.string()));
  const Item& item = found.at(file.string());
  EXPECT_TRUE(item.infected);
  EXPECT_FALSE(item.repaired);
  EXPECT_EQ(item.scanError, 1175u);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::exists(link));
}

// Reaching the configuration's object limit is an error that says how many files
// were left out, never a quiet success.
TEST_F(OvrascanPathScanTest, ReachingTheObjectLimitIsAnError) {
  for (int i = 0; i < 5; ++i) writeBytes(tree_ / ("f" + std::to_string(i)), "clean");
  const fs::path config = folder_ / "config.xml";
  writeBytes(config, R"(<scanconfig><maxscancount value="3"/><scantype><item type="test"/></scantype></scanconfig>)");
  const auto result = scan({"--config", config.string(), tree_.string()});
  EXPECT_EQ(result.exitCode, kError) << result.out << result.err;
  EXPECT_TRUE(contains(result.err, "2 objects were not scanned: the scan reached the configuration's object limit "
                                   "(maxscancount) after 3 objects"))
      << result.err;
  EXPECT_EQ(items().size(), 3u);
}

}  // namespace
