// Replacing a file in one step.
#include "platform/os/FileReplace.h"

#include <gtest/gtest.h>

#include "platform/os/OsTestSupport.h"
#include "platform/os/SysFile.h"

// The failing move names a missing source and runs after the successful one, so the target must
// still read "new". The first source must be gone, as a copy would leave it.
TEST(FileReplace, MovesOverAnExistingFileOrRefusesLeavingItAsItWas) {
  qd::test::ScratchFolder dir;
  const std::string fresh = dir.Put("new.tmp", "new");
  const std::string data = dir.Put("data.bin", "old");
  EXPECT_TRUE(ReplaceFileAtomic(fresh, data));
  EXPECT_EQ(qd::test::ReadAll(data), "new");
  EXPECT_FALSE(FileExists(fresh));
  EXPECT_FALSE(ReplaceFileAtomic(dir.File("missing.tmp"), data));
  EXPECT_NE(GetLastError(), 0);
  EXPECT_EQ(qd::test::ReadAll(data), "new");
}
