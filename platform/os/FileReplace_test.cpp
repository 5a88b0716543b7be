// Replacing a file in one step.
#include "platform/os/FileReplace.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "platform/os/SysFile.h"

TEST(FileReplace, MovesOverAnExistingFileOrRefusesLeavingItAsItWas) {
  const auto dir = std::filesystem::temp_directory_path() / ("qdreplace" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto write = [](const std::filesystem::path& p, const char* text) { std::ofstream(p) << text; };
  const auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  write(dir / "new.tmp", "new");
  write(dir / "data.bin", "old");
  EXPECT_TRUE(ReplaceFileAtomic((dir / "new.tmp").string(), (dir / "data.bin").string()));
  EXPECT_EQ(read(dir / "data.bin"), "new");
  EXPECT_FALSE(std::filesystem::exists(dir / "new.tmp"));
  EXPECT_FALSE(ReplaceFileAtomic((dir / "missing.tmp").string(), (dir / "data.bin").string()));
  EXPECT_NE(GetLastError(), 0);
  EXPECT_EQ(read(dir / "data.bin"), "new");
  std::filesystem::remove_all(dir);
}
