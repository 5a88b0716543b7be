/*
 * Runs GetTempFileName and GetTempPath against the real file system. The tests that create files
 * work inside a ScratchFolder and check the returned path as well as the file on disk. Two tests
 * change process-wide state, the umask and TMPDIR, and put the old value back as their last step.
 */
#include "platform/os/TempFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <set>

#include "platform/testing/TestSupport.h"
#include "platform/os/SysFile.h"

namespace {

using qd::test::ScratchFolder;

// Gives 0 when stat fails, so a missing file cannot pass for one of mode 0600.
mode_t PermissionsOf(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

TEST(TempFile, CreatesNewEmptyPrivateFilesWithThePrefix) {
  ScratchFolder dir;
  const mode_t old = umask(0);  // the mode must not depend on a lenient umask
  std::set<AnsiString> names;
  for (int i = 0; i < 20; ++i) {
    const AnsiString name = GetTempFileName(dir.Path(), "QdT");
    ASSERT_FALSE(name.empty());
    EXPECT_EQ(ExtractFilePath(name), dir.Path());
    EXPECT_EQ(ExtractFileName(name).rfind("QdT", 0), 0u) << name;
    EXPECT_EQ(PermissionsOf(name), 0600u) << name;
    EXPECT_EQ(qd::test::ReadAll(name), "");
    names.insert(name);
  }
  umask(old);
  // The set drops duplicates, so 20 entries mean that no name came back twice.
  EXPECT_EQ(names.size(), 20u);
}

TEST(TempFile, FolderWithBlanksIsKeptWholeAndDelimiterIsOptional) {
  ScratchFolder dir;
  const std::string spaced = dir.Path("my temp folder");
  ASSERT_EQ(mkdir(spaced.c_str(), 0700), 0);
  for (const AnsiString& folder : {AnsiString(spaced), AnsiString(spaced + "/")}) {
    const AnsiString name = GetTempFileName(folder, "QdT");
    ASSERT_FALSE(name.empty()) << folder;
    EXPECT_EQ(ExtractFilePath(name), spaced + "/");
    EXPECT_TRUE(FileExists(name));
  }
}

TEST(TempFile, FailuresGiveAnEmptyName) {
  ScratchFolder dir;
  EXPECT_EQ(GetTempFileName(dir.Path("missing"), "QdT"), "");
  EXPECT_EQ(GetTempFileName(dir.Path(), "../QdT"), "");  // the prefix cannot leave the folder
}

TEST(TempFile, SystemFolderFollowsTmpdir) {
  const char* saved = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the text getenv points to; afterwards saved only
  // tells an unset variable from an empty one.
  const std::string keep = saved ? saved : "";
  setenv("TMPDIR", "/var/tmp/x y", 1);
  EXPECT_EQ(GetTempPath(), "/var/tmp/x y/");
  setenv("TMPDIR", "", 1);
  EXPECT_EQ(GetTempPath(), "/tmp/");
  if (saved) setenv("TMPDIR", keep.c_str(), 1);
  else unsetenv("TMPDIR");
}

}  // namespace
