/*
 * Drives the export and help buttons of a real window and checks the file written, the message
 * boxes shown and the command handed to the desktop. The fixture swaps the shell launcher for a
 * recorder, so a click fills launched instead of starting a program, and outcome decides how that
 * launch seems to end. The harness answers the save dialog through accept_dialogs and
 * dialog_answer and keeps each request for inspection. One test puts the real launcher back and
 * catches the call with a script.
 */
#include <filesystem>
#include <fstream>
#include <iterator>

#include <QDir>
#include <QLineEdit>

#include <gtest/gtest.h>

#include "app/Inicio_testing.h"
#include "platform/forms/QtDialogs.h"
#include "platform/testing/TestSupport.h"
#include "platform/os/ShellOpen.h"
#include "platform/testing/TestSupport.h"

namespace {

using qd::testing::WindowHarness;

using qd::test::ReadAll;

class Export : public ::testing::Test {
 protected:
  void SetUp() override {
    // Captures the fixture and reads outcome at each call, so a test can change the result between
    // two clicks.
    SetShellLauncher([this](const std::vector<std::string>& argv) {
      launched.push_back(argv);
      return outcome;
    });
  }
  void TearDown() override {
    // The launcher outlives the fixture, so the recorder must go before the members it refers to
    // are destroyed.
    SetShellLauncher(nullptr);
  }
  // Declared before dir, which is initialised from its path.
  qd::test::ScratchFolder scratch;
  std::filesystem::path dir{scratch.Path()};
  std::vector<std::vector<std::string>> launched;
  TLaunchOutcome outcome;
};

TEST_F(Export, WritesWindows1252LinesEachEndedByCrLfAndOpensTheFile) {
  WindowHarness h;
  h.form->edLog->Lines().Add(Win1252("Início do processamento: 21/12/2026 10:30:00"));
  h.form->edLog->Lines().Add("");
  h.form->edLog->Lines().Add(Win1252("difereças"));
  h.accept_dialogs = true;
  h.dialog_answer = (dir / "relatorio").string();  // no extension: the dialog adds .txt
  h.form->btnExporta->Click();
  const auto file = dir / "relatorio.txt";
  // The literals are split after \xED and \xE7 because the letters that follow, c and a, are hex
  // digits and would be read as part of the escape. The empty memo line shows up as a bare CR LF
  // between the two others.
  EXPECT_EQ(ReadAll(file), "In\xED" "cio do processamento: 21/12/2026 10:30:00\r\n\r\ndifere\xE7" "as\r\n");
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].back(), file.string());
  EXPECT_TRUE(h.Boxes().empty());
  // An assertion that stops the test, since the lines below index the first request.
  ASSERT_FALSE(h.requests.empty());
  EXPECT_EQ(h.requests[0].Caption, "Exporta resultado ZEQ");
  EXPECT_EQ(h.requests[0].FileName, "*.txt");
  EXPECT_EQ(h.requests[0].InitialDir, "c:\\");

  // A second export to the same name replaces the file without asking; an empty memo
  // gives an empty file.
  h.form->edLog->Lines().Clear();
  // The dialog answer is still set, so this click writes to the same path; with no lines, not even
  // a line end is written.
  h.form->btnExporta->Click();
  EXPECT_EQ(ReadAll(file), "");
}

TEST_F(Export, ACancelledDialogWritesNothing) {
  WindowHarness h;
  h.accept_dialogs = false;
  h.form->btnExporta->Click();
  EXPECT_TRUE(launched.empty());
  EXPECT_TRUE(std::filesystem::is_empty(dir));
}

TEST_F(Export, AnUnwritableTargetIsReportedAndTheMemoKept) {
  WindowHarness h;
  h.form->edLog->Lines().Add("kept");
  h.accept_dialogs = true;
  // The folders "no" and "such" do not exist, so creating the file fails after the dialog was
  // accepted.
  h.dialog_answer = (dir / "no" / "such" / "folder.txt").string();
  h.form->btnExporta->Click();
  auto boxes = h.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Cannot create file"), AnsiString::npos);
  // A failed write must end the export before the desktop is asked to open anything.
  EXPECT_TRUE(launched.empty());
  EXPECT_EQ(h.form->edLog->Lines().Count(), 1);
}

TEST_F(Export, ShellFailuresShowTheirTexts) {
  WindowHarness h;
  // Codes 0, 1 and 33 lie just outside the codes with a text or beside them and must give an empty
  // string, which shows no box.
  struct Case {
    int code;
    const char* text;
  } cases[] = {
      {2, "The specified file was not found."},
      {3, "The specified path was not found."},
      {5, "Windows 95 only: The operating system denied access to the specified file."},
      {8, "Windows 95 only: There was not enough memory to complete the operation."},
      {11, "The .EXE file is invalid (non-Win32 .EXE or error in .EXE image)."},
      {26, "A sharing violation occurred."},
      {27, "The filename association is incomplete or invalid."},
      {28, "The DDE transaction could not be completed because the request timed out."},
      {29, "The DDE transaction failed."},
      {30, "The DDE transaction could not be completed because other DDE transactions were being processed."},
      {31, "There is no application associated with the given filename extension."},
      {32, "Windows 95 only: The specified dynamic-link library was not found."},
      {0, ""},
      {1, ""},
      {33, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ShellErrorText(c.code), c.text) << c.code;
}

TEST_F(Export, HelpOpensTheHelpFileBesideTheProgram) {
  WindowHarness h;
  h.form->SetProgramDir(dir.string());
  h.form->btnAjuda->Click();  // the file is missing
  auto boxes = h.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "The specified file was not found.");

  std::ofstream((dir / "Quorvel.chm").string()) << "help";
  h.requests.clear();
  h.form->btnAjuda->Click();
  // Expects the message of the first click to be gone, as the earlier Boxes() call took it.
  EXPECT_TRUE(h.Boxes().empty());
  // One launch after two clicks: the click with the missing file never reached the launcher.
  ASSERT_EQ(launched.size(), 1u);
  EXPECT_EQ(launched[0].back(), (dir / "Quorvel.chm").string());

  // Exit status 3 has to come out as the text of code 31, not as that of code 3, which is about a
  // missing path.
  outcome = TLaunchOutcome{TLaunchOutcome::Exited, 3};  // the launcher found no program
  h.form->btnAjuda->Click();
  boxes = h.Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0], "There is no application associated with the given filename extension.");
}

TEST_F(Export, TheSaveDialogOpensInTheHomeFolderWithAnEmptyNameAndTheTxtFilter) {
  WindowHarness h;
  h.form->btnExporta->Click();  // cancelled: only the request is kept
  ASSERT_EQ(h.requests.size(), 1u);
  // Builds the Qt dialog from the recorded request, whose "c:\" folder and "*.txt" name must turn
  // into the home folder and an empty name field.
  auto dialog = qd::NewFileDialog(h.requests[0]);
  EXPECT_EQ(dialog->directory().absolutePath(), QDir(QDir::homePath()).absolutePath());
  EXPECT_EQ(dialog->findChild<QLineEdit*>("fileNameEdit")->text(), "");
  EXPECT_EQ(dialog->nameFilters(), QStringList{"*.txt"});
  EXPECT_EQ(dialog->defaultSuffix(), "txt");
  EXPECT_EQ(dialog->windowTitle(), "Exporta resultado ZEQ");
}

// The real opener, with a stand-in "xdg-open" alone on the search path that notes what it got.
TEST_F(Export, HelpGoesToTheDesktopOpenerWithThePathOfTheHelpFile) {
  // Removes the recorder set in SetUp, so launched stays empty here and the script's output is the
  // evidence.
  SetShellLauncher(nullptr);
  qd::test::ScratchFolder bin;
  // The script writes its argument count and then its first argument, each on a line of its own.
  qd::test::OnlyOnSearchPath::PutScript(bin, "xdg-open",
                                        "printf '%s\\n' \"$#\" \"$1\" > \"" + bin.Path("handed") + "\"\nexit 0\n");
  qd::test::OnlyOnSearchPath path(bin.Path());

  WindowHarness h;
  // Blanks and a semicolon would split the path if a shell parsed it; the count of 1 expected
  // below shows it arrived as a single argument.
  const auto folder = dir / "a folder; with blanks";
  std::filesystem::create_directories(folder);
  std::ofstream((folder / "Quorvel.chm").string()) << "help";
  h.form->SetProgramDir(folder.string());
  h.form->btnAjuda->Click();
  EXPECT_TRUE(h.Boxes().empty());
  EXPECT_EQ(qd::test::ReadAll(bin.Path("handed")), "1\n" + (folder / "Quorvel.chm").string() + "\n");
}

}  // namespace
