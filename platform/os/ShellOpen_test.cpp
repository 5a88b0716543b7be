#include "platform/os/ShellOpen.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/testing/TestSupport.h"

namespace {

using qd::test::ScratchFolder;

// Records what would have been started and answers with a chosen outcome.
class ShellOpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetShellLauncher([this](const std::vector<std::string>& argv) {
      calls_.push_back(argv);
      return outcome_;
    });
  }
  // The lambda holds this, so it must be gone before the fixture is destroyed.
  void TearDown() override { SetShellLauncher(nullptr); }

  std::vector<std::vector<std::string>> calls_;
  TLaunchOutcome outcome_;
};

TEST_F(ShellOpenTest, MissingFileOrFolderIsReportedWithoutStartingAnything) {
  ScratchFolder dir;
  EXPECT_EQ(ShellOpenFile(dir.Path("Quorvel.chm")), SE_ERR_FNF);
  EXPECT_EQ(ShellOpenFile(dir.Path("no such folder/Quorvel.chm")), SE_ERR_PNF);
  EXPECT_EQ(ShellOpenFile(""), SE_ERR_FNF);
  EXPECT_TRUE(calls_.empty());
}

TEST_F(ShellOpenTest, StartsTheLauncherWithTheAbsolutePathAsOneArgument) {
  ScratchFolder dir;
  const std::string name = dir.Put("my report; rm -rf x.txt", "r");
  EXPECT_GT(ShellOpenFile(name), 32);
  ASSERT_EQ(calls_.size(), 1u);
  EXPECT_EQ(calls_[0], (std::vector<std::string>{"xdg-open", name}));

  // A relative name that looks like an option still reaches the launcher as a path.
  dir.Put("--help", "h");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(dir.Path().c_str()), 0);
  const int result = ShellOpenFile("--help");
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_GT(result, 32);
  ASSERT_EQ(calls_.size(), 2u);
  EXPECT_EQ(calls_[1][1].front(), '/');
  EXPECT_EQ(calls_[1][1], dir.Path("--help"));
}

TEST_F(ShellOpenTest, LauncherOutcomesBecomeShellResults) {
  ScratchFolder dir;
  const std::string name = dir.Put("r.txt", "r");
  struct Case {
    TLaunchOutcome outcome;
    int result;
  };
  const Case cases[] = {
      {{TLaunchOutcome::Running, 0}, SHELL_OK},
      {{TLaunchOutcome::Exited, 0}, SHELL_OK},
      {{TLaunchOutcome::Exited, 2}, SE_ERR_FNF},
      {{TLaunchOutcome::Exited, 3}, SE_ERR_NOASSOC},   // no tool for the type
      {{TLaunchOutcome::Exited, 4}, SE_ERR_NOASSOC},   // the action failed
      {{TLaunchOutcome::Exited, 1}, SE_ERR_NOASSOC},
      {{TLaunchOutcome::NotStarted, ENOENT}, SE_ERR_NOASSOC},  // no launcher installed
      {{TLaunchOutcome::NotStarted, ENOMEM}, SE_ERR_OOM},
  };
  for (const auto& c : cases) {
    outcome_ = c.outcome;
    EXPECT_EQ(ShellOpenFile(name), c.result) << c.outcome.kind << "/" << c.outcome.code;
  }
}

// Root reads every file: the check runs in a child without root's privileges, in a folder
// that it may enter, so that only the file's own mode refuses it.
TEST_F(ShellOpenTest, UnreadableFileIsAccessDenied) {
  ScratchFolder dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  const std::string name = dir.Put("secret.txt", "s");
  ASSERT_EQ(chmod(name.c_str(), 0), 0);
  const int code = qd::test::InUnprivilegedChild([&] {
    if (ShellOpenFile(name) != SE_ERR_ACCESSDENIED) return 1;
    return calls_.empty() ? 0 : 2;
  });
  EXPECT_EQ(code, 0) << "1: not access denied, 2: the launcher was started, 92: still root";
}

}  // namespace

namespace {

// The real launcher, with a stand-in "xdg-open" script alone on the search path.
class RealLauncherTest : public ::testing::Test {
 protected:
  void FakeLauncher(int exitCode) {
    qd::test::OnlyOnSearchPath::PutScript(
        dir_, "xdg-open",
        "printf '%s\\n' \"$#\" \"$1\" > \"" + dir_.Path("args") + "\"\nexit " + std::to_string(exitCode) + "\n");
  }

  ScratchFolder dir_;
  qd::test::OnlyOnSearchPath path_{dir_.Path()};
};

TEST_F(RealLauncherTest, ExitCodesOfTheLauncherAndItsArgument) {
  const std::string doc = dir_.Put("a b.txt", "x");
  FakeLauncher(0);
  EXPECT_GT(ShellOpenFile(doc), 32);
  EXPECT_EQ(qd::test::ReadAll(dir_.Path("args")), "1\n" + doc + "\n");
  FakeLauncher(3);
  EXPECT_EQ(ShellOpenFile(doc), SE_ERR_NOASSOC);
}

// Shell words that write whether the launcher leads a session of its own and where its input
// comes from.
TEST_F(RealLauncherTest, TheLauncherHasASessionOfItsOwnAndNoInputOfOurs) {
  const std::string doc = dir_.Put("r.txt", "x");
  qd::test::OnlyOnSearchPath::PutScript(
      dir_, "xdg-open",
      "read -r pid comm state ppid pgrp sid rest < /proc/$$/stat\n"
      "[ \"$sid\" = \"$$\" ] && echo leader > \"" + dir_.Path("session") + "\"\n"
      "[ /proc/$$/fd/0 -ef /dev/null ] && echo no-input >> \"" + dir_.Path("session") + "\"\nexit 0\n");
  EXPECT_GT(ShellOpenFile(doc), 32);
  EXPECT_EQ(qd::test::ReadAll(dir_.Path("session")), "leader\nno-input\n");
}

TEST_F(RealLauncherTest, NoLauncherInstalledMeansNoAssociation) {
  const std::string doc = dir_.Put("r.txt", "x");
  // No script was put in the folder, so the search on PATH finds nothing to start.
  EXPECT_EQ(ShellOpenFile(doc), SE_ERR_NOASSOC);
}

}  // namespace
