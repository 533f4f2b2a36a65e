/*
 * Checks that the platform layer locates the running program's folder, and the file and folder of
 * whichever loaded module holds a given code address. Each result is compared with the real path
 * behind /proc/self/exe or the test engine library. Other tests check that environment variables
 * never change the answer, that plain path cutting works, and that the engine library's default
 * path sits beside the component's module.
 */
#include "platform/ModulePath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>

#include "engine/VxAVEngineLibrary.h"
#include "foundation/VxNATypeConversion.h"
#include "tests/engine/testengine/TestEngineControl.h"

namespace {

// An empty function whose address lies in this program's own code, not in any shared library.
void codeOfThisProgram() {}

std::string canonicalFolder(const std::string& path) {
  // The canonical path resolves the /proc/self/exe link to the real file, so the expected folder
  // has no links in it.
  return std::filesystem::canonical(path).parent_path().string();
}

TEST(ModulePath, HostExecutableFolderIsTheFolderOfTheRunningProgram) {
  std::string folder;
  ASSERT_EQ(platform::hostExecutableFolder(folder), 0u);
  EXPECT_EQ(folder, canonicalFolder("/proc/self/exe"));
}

// The folder follows the code, never the environment: a process running as root
// must not take its data set from a folder its caller's environment names.
TEST(ModulePath, HostFolderIsNotTakenFromTheEnvironment) {
  const std::string own = canonicalFolder("/proc/self/exe");
  for (const char* variable : {"VX_HOST_DIR", "VX_MACHINE_DIR"}) {
    const char* kept = std::getenv(variable);
    // The value is copied because setenv may invalidate the pointer getenv returned.
    const std::string saved = kept != nullptr ? kept : "";
    ASSERT_EQ(::setenv(variable, "/opt/vexora", 1), 0);
    std::string folder;
    EXPECT_EQ(platform::hostExecutableFolder(folder), 0u) << variable;
    EXPECT_EQ(folder, own) << variable;
    // Restores the variable so that later tests see the environment as it was.
    if (kept != nullptr) {
      ::setenv(variable, saved.c_str(), 1);
    } else {
      ::unsetenv(variable);
    }
  }
}

TEST(ModulePath, FolderOfCodeInTheProgramIsTheProgramsFolder) {
  std::string folder;
  ASSERT_EQ(platform::moduleFolderOf(reinterpret_cast<const void*>(&codeOfThisProgram), folder), 0u);
  EXPECT_EQ(folder, canonicalFolder("/proc/self/exe"));
}

TEST(ModulePath, FolderOfCodeInASharedLibraryIsTheLibrarysFolder) {
  std::string path;
  ASSERT_EQ(platform::modulePathOf(reinterpret_cast<const void*>(&AVInitialise), path), 0u);
  // The path is compared in canonical form, so modulePathOf must give the resolved file, not the
  // name it was loaded under.
  EXPECT_EQ(path, std::filesystem::canonical(TEST_ENGINE_PATH).string());
  std::string folder;
  ASSERT_EQ(platform::moduleFolderOf(reinterpret_cast<const void*>(&AVInitialise), folder), 0u);
  EXPECT_EQ(folder, canonicalFolder(TEST_ENGINE_PATH));
}

TEST(ModulePath, AnAddressOutsideEveryModuleIsNotFound) {
  std::string folder = "unchanged";
  // A null address lies in no module: a nonzero code is returned and the output is left as it was.
  EXPECT_EQ(platform::moduleFolderOf(nullptr, folder), 126u);
  EXPECT_EQ(folder, "unchanged");
}

TEST(ModulePath, FolderOfPathCutsAtTheLastSeparator) {
  EXPECT_EQ(platform::folderOfPath("/opt/vx/bin/host"), "/opt/vx/bin");
  // A file directly under the root gives an empty folder, not "/".
  EXPECT_EQ(platform::folderOfPath("/host"), "");
  EXPECT_EQ(platform::folderOfPath("host"), "");
}

TEST(ModulePath, TheEngineLibraryIsLookedForBesideTheComponentsModule) {
  // The component's code is linked into this program, so its module is the program.
  const VxNAResult<std::wstring> path = CVxAVEngineLibrary::defaultLibraryPath();
  ASSERT_TRUE(path.ok);
  EXPECT_EQ(path.value, VxNATypeConversion::ansiBufferToWideString(
                            canonicalFolder("/proc/self/exe") + "/libqelda64a.so"));
}

}  // namespace
