// Opening files for scanning: no symbolic link in any component, no read-open of
// anything but a regular file, and the checks that tell a file changed since.
#include "qelda/QeldaNoFollowPath.h"
#include "qelda/QeldaScannedFile.h"
#include "tests/qelda/QeldaTestFolder.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>

namespace {

namespace fs = std::filesystem;
using qeldatest::readFile;
using qeldatest::TestFolder;
using qeldatest::writeFile;

// root/sentinel/file is what a link would reach; root/real/sub/file is the file.
class LinkLayout {
 public:
  // Both trees are built and the sentinel's content written before any link exists, and its stat
  // is taken last, so a later comparison reflects only what happened after construction.
  explicit LinkLayout(const fs::path& root) : root_(root) {
    fs::create_directories(sentinel());
    fs::create_directories(root_ / "real" / "sub");
    writeFile(sentinel() / "file", "sentinel");
    writeFile(root_ / "real" / "sub" / "file", "real");
    ::stat((sentinel() / "file").c_str(), &sentinelBefore_);
  }
  fs::path sentinel() const { return root_ / "sentinel"; }
  fs::path real() const { return root_ / "real"; }
  // Passes only when the sentinel still reads "sentinel", can still be stat'ed, and keeps the same
  // inode and the same nanosecond part of its modification time as the constructor's snapshot.
  bool sentinelUntouched() const {
    struct stat now {};
    return readFile(sentinel() / "file") == "sentinel" && ::stat((sentinel() / "file").c_str(), &now) == 0 &&
           now.st_mtim.tv_nsec == sentinelBefore_.st_mtim.tv_nsec && now.st_ino == sentinelBefore_.st_ino;
  }

 private:
  fs::path root_;
  // Zero-filled until the constructor stats the sentinel file.
  struct stat sentinelBefore_ {};
};

// The name is also compared as a string in the test below to choose the expected result for the
// folder part.
struct LinkCase {
  const char* name;
  // Makes the link and returns the path that must be refused.
  std::function<fs::path(const LinkLayout&)> arrange;
};

// Each case puts a link at a different place in the path, and every link leads into the sentinel
// tree, so any case that followed a link would reach root/sentinel/file.
const LinkCase kLinkCases[] = {
    {"LastComponent",
     [](const LinkLayout& l) {
       // The link is the final component and points straight at the sentinel file.
       fs::create_symlink(l.sentinel() / "file", l.real() / "sub" / "link");
       return l.real() / "sub" / "link";
     }},
    {"MiddleComponent",
     [](const LinkLayout& l) {
       // An absolute link to the sentinel folder sits in the middle, so middle/file would be
       // sentinel/file if followed.
       fs::create_symlink(l.sentinel(), l.real() / "middle");
       return l.real() / "middle" / "file";
     }},
    {"ParentSwappedForLink",
     [](const LinkLayout& l) {
       // The real folder is moved aside and a link takes its name, so the returned path is spelled
       // exactly like the real file's path.
       fs::rename(l.real() / "sub", l.real() / "sub.old");
       fs::create_symlink(l.sentinel(), l.real() / "sub");
       return l.real() / "sub" / "file";
     }},
    {"RelativeLinkToParent",
     [](const LinkLayout& l) {
       // The relative target is resolved from real/, so "../sentinel" reaches root/sentinel.
       fs::create_symlink("../sentinel", l.real() / "up");
       return l.real() / "up" / "file";
     }},
};

// For every case, the full open must fail with ELOOP and hold no descriptor, both folder resolvers
// must refuse the full path, and the sentinel must be left as it was.
TEST(QeldaScannedFile, SymbolicLinkInAnyComponentIsRefused) {
  using Resolver = int (*)(const std::string&, qelda::Fd&);
  // Both resolvers share one signature and return 0 or an errno value; the label names the failing
  // resolver in messages.
  const std::pair<const char*, Resolver> resolvers[] = {{"openat2", qelda::openFolderNoFollow},
                                                        {"walk", qelda::walkFolderNoFollow}};
  for (const LinkCase& c : kLinkCases) {
    SCOPED_TRACE(c.name);
    // A fresh folder per case keeps links made by one case out of the next.
    TestFolder folder;
    const LinkLayout layout(folder.path());
    const fs::path path = c.arrange(layout);
    qelda::ScannedFile file;
    EXPECT_EQ(qelda::openScannedFile(path.string(), file), ELOOP);
    EXPECT_FALSE(file.file.valid());
    for (const auto& [name, resolve] : resolvers) {
      qelda::Fd parent;
      // The folder part alone must be refused too, unless the link is the last component.
      const int expected = std::string(c.name) == "LastComponent" ? 0 : ELOOP;
      EXPECT_EQ(resolve(path.parent_path().string(), parent), expected) << name;
      // The same Fd is reused; the full path must be refused even right after a successful call.
      EXPECT_EQ(resolve(path.string(), parent), ELOOP) << name;
    }
    EXPECT_TRUE(layout.sentinelUntouched());
  }
}

TEST(QeldaScannedFile, BothResolversReachTheSameFolder) {
  TestFolder folder;
  fs::create_directories(folder.path() / "a" / "b");
  // Four spellings: plain, with a trailing separator (appending an empty path adds "/"), with a
  // "." component, and the root itself.
  for (const std::string& path : {(folder.path() / "a" / "b").string(), (folder.path() / "a" / "b" / "").string(),
                                 (folder.path() / "a" / "." / "b").string(), std::string("/")}) {
    qelda::Fd byOpenat2;
    qelda::Fd byWalk;
    ASSERT_EQ(qelda::openFolderNoFollow(path, byOpenat2), 0) << path;
    ASSERT_EQ(qelda::walkFolderNoFollow(path, byWalk), 0) << path;
    struct stat a {};
    struct stat b {};
    ASSERT_EQ(::fstat(byOpenat2.get(), &a), 0);
    ASSERT_EQ(::fstat(byWalk.get(), &b), 0);
    // Equal inode numbers show both resolvers stopped at the same folder for each spelling.
    EXPECT_EQ(a.st_ino, b.st_ino) << path;
  }
}

// A FIFO opened for reading would block until a writer came; the refusal must
// come from the type check on the O_PATH descriptor, before any read-open, so
// this test cannot hang.
TEST(QeldaScannedFile, NonRegularEntriesAreRefusedBeforeOpening) {
  TestFolder folder;
  const fs::path root = folder.path();
  // Asserted, since without the FIFO the first case would test nothing.
  ASSERT_EQ(::mkfifo((root / "fifo").c_str(), 0600), 0);
  fs::create_directory(root / "folder");
  writeFile(root / "plain", "x");
  // Expected codes: FIFO and device give ENXIO; folders, including a trailing slash, ".." and "/",
  // give EISDIR; a file used as a folder gives ENOTDIR; a missing name ENOENT; relative, empty and
  // NUL-containing paths EINVAL. The last string is built with an explicit length of 13 so the
  // embedded NUL is kept.
  const struct {
    std::string path;
    int error;
  } cases[] = {
      {(root / "fifo").string(), ENXIO},
      {"/dev/null", ENXIO},
      {(root / "folder").string(), EISDIR},
      {(root / "folder").string() + "/", EISDIR},
      {(root / "folder" / "..").string(), EISDIR},
      {"/", EISDIR},
      {(root / "plain" / "below").string(), ENOTDIR},
      {(root / "missing").string(), ENOENT},
      {"relative/file", EINVAL},
      {"", EINVAL},
      {std::string("/tmp/with\0nul", 13), EINVAL},
  };
  for (const auto& c : cases) {
    qelda::ScannedFile file;
    EXPECT_EQ(qelda::openScannedFile(c.path, file), c.error) << c.path;
    // A refused open must leave no descriptor behind.
    EXPECT_FALSE(file.file.valid()) << c.path;
  }
}

TEST(QeldaScannedFile, HoldsTheFileAndItsFolder) {
  TestFolder folder;
  // The newline in the name checks that the last component is taken byte for byte.
  const fs::path path = folder.path() / "name with\nnewline";
  writeFile(path, "content");
  qelda::ScannedFile file;
  ASSERT_EQ(qelda::openScannedFile(path.string(), file), 0);
  EXPECT_EQ(file.path, path.string());
  EXPECT_EQ(file.name, "name with\nnewline");
  EXPECT_TRUE(S_ISREG(file.opened.st_mode));
  // 7 is the length of "content".
  EXPECT_EQ(file.opened.st_size, 7);
  struct stat held {};
  struct stat real {};
  ASSERT_EQ(::fstat(file.parent.get(), &held), 0);
  ASSERT_EQ(::stat(folder.path().c_str(), &real), 0);
  // The held folder descriptor is the folder that contains the file, compared by inode.
  EXPECT_EQ(held.st_ino, real.st_ino);
  // 16 bytes exceed the 7 read and are zero-filled, so std::string(buffer) ends after "content".
  char buffer[16] = {};
  EXPECT_EQ(::pread(file.file.get(), buffer, sizeof buffer, 0), 7);
  EXPECT_EQ(std::string(buffer), "content");
  EXPECT_EQ(::fcntl(file.file.get(), F_GETFL) & O_ACCMODE, O_RDONLY);
  // With nothing changed since opening, both checks report the file unchanged and still at its
  // name.
  EXPECT_TRUE(qelda::unchangedSinceOpen(file));
  EXPECT_EQ(qelda::checkStillInPlace(file), 0);
}

struct ChangeCase {
  const char* name;
  std::function<void(const fs::path&)> change;
};

// Grew and Shrank change the size of the same inode; RenamedOver puts a new inode with identical
// bytes at the name; Unlinked removes the name; HardLinked keeps name and bytes but raises the
// link count to 2. Each must count as a change.
const ChangeCase kChanges[] = {
    {"Grew", [](const fs::path& p) { std::ofstream(p, std::ios::app) << "more"; }},
    {"Shrank", [](const fs::path& p) { fs::resize_file(p, 2); }},
    {"RenamedOver",
     [](const fs::path& p) {
       // Written under a sibling name first, so the rename replaces the name in one step with a
       // different inode holding the same 7 bytes.
       writeFile(p.string() + ".new", "content");
       fs::rename(p.string() + ".new", p);
     }},
    {"Unlinked", [](const fs::path& p) { fs::remove(p); }},
    {"HardLinked", [](const fs::path& p) { fs::create_hard_link(p, p.string() + ".link"); }},
};

TEST(QeldaScannedFile, ChangesAfterOpenAreSeen) {
  for (const ChangeCase& c : kChanges) {
    TestFolder folder;
    const fs::path path = folder.path() / "file";
    writeFile(path, "content");
    qelda::ScannedFile file;
    ASSERT_EQ(qelda::openScannedFile(path.string(), file), 0);
    c.change(path);
    EXPECT_FALSE(qelda::unchangedSinceOpen(file)) << c.name;
    EXPECT_EQ(qelda::checkStillInPlace(file), ESTALE) << c.name;
    std::array<std::uint8_t, 32> digest{};
    // The digest must refuse with ESTALE too, here with an empty stop callback.
    EXPECT_EQ(qelda::digestScannedFile(file, {}, digest), ESTALE) << c.name;
  }
}

// Locating reads nothing; the content is opened later only if the name still
// leads to the inode that was looked at, through a folder reached without links.
TEST(QeldaScannedFile, LocatedFileOpensOnlyWhereItsNameStillLeads) {
  // The folder is moved aside, an identical file is placed in a sibling folder, and a link takes
  // the folder's name, so the name still leads to "content" but only through a link.
  const ChangeCase swapFolder{"FolderSwappedForLink", [](const fs::path& p) {
                                const fs::path sub = p.parent_path();
                                fs::rename(sub, sub.string() + ".old");
                                fs::create_directory(sub.string() + ".elsewhere");
                                writeFile(sub.string() + ".elsewhere/file", "content");
                                fs::create_symlink(sub.string() + ".elsewhere", sub);
                              }};
  const struct {
    const ChangeCase& change;
    int expected;
  } cases[] = {{kChanges[2], ESTALE}, {kChanges[3], ESTALE}, {swapFolder, ELOOP}};
  for (const auto& c : cases) {
    TestFolder folder;
    const fs::path path = folder.path() / "sub" / "file";
    fs::create_directory(path.parent_path());
    writeFile(path, "content");
    qelda::ScannedFile file;
    ASSERT_EQ(qelda::locateScannedFile(path.string(), file), 0) << c.change.name;
    // Locating records the stat in located but opens no content.
    EXPECT_FALSE(file.file.valid());
    EXPECT_EQ(file.located.st_size, 7);
    c.change.change(path);
    EXPECT_EQ(qelda::openLocatedFile(file), c.expected) << c.change.name;
    EXPECT_FALSE(file.file.valid()) << c.change.name;
  }
  // Control case: with nothing changed the open succeeds and the opened inode is the located one.
  TestFolder folder;
  writeFile(folder.path() / "file", "content");
  qelda::ScannedFile file;
  ASSERT_EQ(qelda::locateScannedFile((folder.path() / "file").string(), file), 0);
  ASSERT_EQ(qelda::openLocatedFile(file), 0);
  EXPECT_EQ(file.opened.st_ino, file.located.st_ino);
  EXPECT_EQ(qelda::checkStillInPlace(file), 0);
}

// The content may be opened before the name is made sure of; nothing that acts
// on the name passes until it is, and a name that leads elsewhere by then fails.
TEST(QeldaScannedFile, ContentOpenedBeforeItsNameActsOnNothingUntilTheNameIsHeld) {
  const struct {
    const char* name;
    bool renamed;
    int expected;
  } cases[] = {{"name unchanged", false, 0}, {"name replaced", true, ESTALE}};
  for (const auto& c : cases) {
    TestFolder folder;
    const fs::path path = folder.path() / "file";
    writeFile(path, "content");
    qelda::ScannedFile file;
    ASSERT_EQ(qelda::locateScannedFile(path.string(), file), 0) << c.name;
    // Content is opened from the located entry before the folder is held.
    ASSERT_EQ(qelda::openLocatedContent(file), 0) << c.name;
    EXPECT_EQ(file.opened.st_ino, file.located.st_ino) << c.name;
    // Until holdParent runs, both checks fail even though the inode matches.
    EXPECT_FALSE(qelda::unchangedSinceOpen(file)) << c.name;
    EXPECT_EQ(qelda::checkStillInPlace(file), ESTALE) << c.name;
    if (c.renamed) {
      // The original inode moves to "moved" and a new file with identical bytes takes the name, so
      // only the inode differs.
      fs::rename(path, folder.path() / "moved");
      writeFile(path, "content");
    }
    // holdParent succeeds only if the name still leads to the opened inode, and unchangedSinceOpen
    // then follows that result.
    EXPECT_EQ(qelda::holdParent(file), c.expected) << c.name;
    EXPECT_EQ(qelda::unchangedSinceOpen(file), c.expected == 0) << c.name;
  }
}

// Reference digest computed in one call over the whole string; 32 bytes is the SHA-256 length.
std::array<std::uint8_t, 32> sha256Of(const std::string& bytes) {
  std::array<std::uint8_t, 32> digest{};
  unsigned size = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &size, EVP_sha256(), nullptr);
  return digest;
}

TEST(QeldaScannedFile, DigestCoversExactlyTheOpenedBytes) {
  TestFolder folder;
  // 3u << 20 is 3,145,728 bytes.
  std::string content(3u << 20, '\0');
  // The i / 4096 term shifts the pattern every 4096 bytes: i = 0 gives byte 0, while i = 4096
  // gives 28672 + 1, low byte 1, so a block read at the wrong offset changes the digest.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4096);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"Empty", ""}, {"Small", "abc"}, {"SeveralChunks", content}};
  for (const auto& c : cases) {
    const fs::path path = folder.path() / c.name;
    writeFile(path, c.bytes);
    qelda::ScannedFile file;
    ASSERT_EQ(qelda::openScannedFile(path.string(), file), 0);
    std::array<std::uint8_t, 32> digest{};
    int asked = 0;
    // The callback always returns true, so the digest runs to the end.
    ASSERT_EQ(qelda::digestScannedFile(file, [&] { return ++asked > 0; }, digest), 0) << c.name;
    EXPECT_EQ(digest, sha256Of(c.bytes)) << c.name;
  }
}

TEST(QeldaScannedFile, DigestStopsWhenAskedTo) {
  TestFolder folder;
  const fs::path path = folder.path() / "file";
  writeFile(path, std::string(3u << 20, 'a'));
  qelda::ScannedFile file;
  ASSERT_EQ(qelda::openScannedFile(path.string(), file), 0);
  std::array<std::uint8_t, 32> digest{};
  int asked = 0;
  // The callback allows the first ask (asked = 1) and refuses the second (asked = 2); the digest
  // must then return ECANCELED and ask no more, so asked stays exactly 2.
  EXPECT_EQ(qelda::digestScannedFile(file, [&] { return ++asked < 2; }, digest), ECANCELED);
  EXPECT_EQ(asked, 2);
}

}  // namespace
