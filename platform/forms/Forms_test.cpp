/*
 * Checks forms and controls against their Qt widgets: anchored layout, caption text, memo updates,
 * keyboard handling, error boxes, file dialogs and progress limits. Tests that need a form build
 * it on the stack and hand its address to the controls, which are declared after it and so are
 * destroyed before it. The fixture puts a hook in place of modal windows, so a dialog is answered
 * from the fixture's fields instead of waiting for a user. A test sets those fields before it
 * triggers a dialog and reads the recorded requests afterwards.
 */
#include "platform/forms/Forms.h"

#include <QApplication>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include "platform/forms/Dialogs.h"

namespace {

class FormsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda holds the fixture by pointer and reads accept and answer at each request, so a
    // test may change them between two dialogs.
    SetModalHook([this](const TModalRequest& r) {
      requests.push_back(r);
      TModalAnswer a;
      a.Accepted = accept;
      a.FileName = answer;
      return a;
    });
  }
  // The hook points into this fixture, which gtest destroys after the test, so it must be removed
  // first.
  void TearDown() override { SetModalHook(nullptr); }
  std::vector<TModalRequest> requests;
  bool accept = false;
  AnsiString answer;
};

TEST_F(FormsTest, AnchorsKeepTheirDistancesWhenTheFormGrows) {
  TForm form(nullptr);
  form.SetClientSize(200, 100);
  TEdit fixed(&form);
  fixed.SetBounds(10, 10, 50, 20);
  TBitBtn right(&form);
  right.SetBounds(150, 10, 40, 20);
  right.SetAnchors({akTop, akRight});
  TMemo all(&form);
  all.SetBounds(10, 40, 180, 50);
  all.SetAnchors({akLeft, akTop, akRight, akBottom});
  // The form grows by 100 both ways. The right-anchored button keeps its gap of 200 - 150 - 40 =
  // 10, so its left edge becomes 300 - 10 - 40 = 250. The memo is held on all four sides and
  // stretches: 180 + 100 = 280 wide, 50 + 100 = 150 high.
  form.SetClientSize(300, 200);
  EXPECT_EQ(fixed.Left(), 10);
  EXPECT_EQ(fixed.Width(), 50);
  EXPECT_EQ(right.Left(), 250);
  EXPECT_EQ(right.Width(), 40);
  EXPECT_EQ(all.Width(), 280);
  EXPECT_EQ(all.Height(), 150);
}

TEST_F(FormsTest, TextCrossesTheEdgeAsWindows1252) {
  TForm form(nullptr);
  form.SetCaption(Win1252("Condomínio"));
  TLabel label(&form);
  label.SetCaption(Win1252("Data Inválida : "));
  EXPECT_EQ(form.Caption(), Win1252("Condomínio"));
  EXPECT_EQ(label.Caption(), Win1252("Data Inválida : "));
  // The caption reads back as Windows-1252 bytes, while the Qt title must hold the same text in
  // Unicode.
  EXPECT_EQ(form.Window()->windowTitle(), QString::fromUtf8("Condomínio"));
}

TEST_F(FormsTest, MemoLinesReachTheWidget) {
  TForm form(nullptr);
  TMemo memo(&form);
  memo.Lines().Add("one");
  memo.Lines().Add("two");
  memo.Lines().Add("three");
  // Flush updates the widget at once, without a turn of the event loop.
  memo.Flush();
  EXPECT_EQ(memo.DisplayedText(), "one\ntwo\nthree");
  memo.Lines().SetStrings(1, Win1252("difereças"));
  memo.Lines().Add("four");
  QApplication::processEvents();  // the widget follows once the UI thread is idle
  EXPECT_EQ(memo.DisplayedText(), Win1252("one\ndifereças\nthree\nfour"));
  // Text() ends every line with CR LF, the last one included; the displayed text has a single LF
  // between lines and none after the last.
  EXPECT_EQ(memo.Lines().Text(), Win1252("one\r\ndifereças\r\nthree\r\nfour\r\n"));
  // Four lines have the indexes 0 to 3, so 4 is the first one out of range.
  EXPECT_THROW(memo.Lines().SetStrings(4, "x"), EListError);
  memo.Lines().Clear();
  memo.Flush();
  EXPECT_EQ(memo.DisplayedText(), "");
  // Lines appended between two updates, empty ones among them, reach the widget as they are.
  for (const char* line : {"a", "", "", "b", ""}) memo.Lines().Add(line);
  memo.Flush();
  // Five lines are joined by four line feeds, so the final one stands for the empty fifth line.
  EXPECT_EQ(memo.DisplayedText(), "a\n\n\nb\n");
  for (const char* line : {"c", "", "d"}) memo.Lines().Add(line);
  QApplication::processEvents();
  // The text so far ended in an empty line, and "c" still needs its own line feed after it;
  // without that it would land on the empty line.
  EXPECT_EQ(memo.DisplayedText(), "a\n\n\nb\n\nc\n\nd");
  memo.Flush();  // nothing new: nothing changes
  EXPECT_EQ(memo.DisplayedText(), "a\n\n\nb\n\nc\n\nd");
}

TEST_F(FormsTest, EnterPressesTheDefaultButtonAndCloseButtonsClose) {
  TForm form(nullptr);
  TEdit edit(&form);
  TBitBtn ok(&form);
  TBitBtn close(&form);
  int clicks = 0;
  ok.OnClick = [&](TObject*) { ++clicks; };
  ok.SetDefault(true);
  close.SetKind(bkClose);
  form.Show();
  form.PressEnter();
  EXPECT_EQ(clicks, 1);
  // No OnClick is set here: the bkClose kind alone must close the form.
  close.Click();
  EXPECT_FALSE(form.Visible());
}

TEST_F(FormsTest, TabOrderFollowsTheNumbers) {
  TForm form(nullptr);
  // Creation order would give second, first, third, so the expected chain shows that the numbers
  // decide.
  TEdit second(&form);
  second.SetTabOrder(1);
  TSpeedButton noFocus(&form);
  TEdit first(&form);
  first.SetTabOrder(0);
  TBitBtn third(&form);
  third.SetTabOrder(2);
  form.UpdateTabOrder();
  auto chain = form.TabChain();
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(chain[0], &first);
  EXPECT_EQ(chain[1], &second);
  EXPECT_EQ(chain[2], &third);
  EXPECT_FALSE(noFocus.CanFocus());
}

TEST_F(FormsTest, HandlerExceptionsAreShownInABoxAndTheLoopGoesOn) {
  Application().SetTitle("MIRANTOVESCA ZEQ");
  TForm form(nullptr);
  TBitBtn b(&form);
  b.OnClick = [](TObject*) { throw EConvertError("'x' is not a valid integer value"); };
  // Click must return normally; an exception that escaped it would fail the test here.
  b.Click();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, TModalRequest::MessageBox);
  // The box adds a full stop that the exception's message lacks.
  EXPECT_EQ(requests[0].Text, "'x' is not a valid integer value.");
  EXPECT_EQ(requests[0].Caption, "MIRANTOVESCA ZEQ");
}

TEST_F(FormsTest, DialogsGoThroughTheHook) {
  TSaveDialog save(nullptr);
  save.SetDefaultExt("txt");
  save.SetFileName("*.txt");
  save.SetTitle("Exporta resultado ZEQ");
  accept = true;
  answer = "/tmp/report";
  ASSERT_TRUE(save.Execute());
  // The answer has no extension, so the default one is appended.
  EXPECT_EQ(save.FileName(), "/tmp/report.txt");
  EXPECT_EQ(requests.back().kind, TModalRequest::SaveDialog);
  EXPECT_EQ(requests.back().Caption, "Exporta resultado ZEQ");

  TOpenDialog open(nullptr);
  open.SetFileName("kept");
  accept = false;
  // The hook still offers "/tmp/report", so the unchanged name shows that a cancelled dialog
  // ignores the answer.
  EXPECT_FALSE(open.Execute());
  EXPECT_EQ(open.FileName(), "kept");
}

TEST_F(FormsTest, ProgressBarIsClampedToItsRange) {
  TForm form(nullptr);
  TProgressBar bar(&form);
  bar.SetOrientation(pbVertical);
  EXPECT_EQ(bar.Orientation(), pbVertical);
  EXPECT_EQ(bar.Min(), 0);
  EXPECT_EQ(bar.Max(), 100);
  bar.SetPosition(75);
  EXPECT_EQ(bar.Position(), 75);
  bar.SetPosition(500);
  // A position above the maximum is stored as the maximum, not rejected in favour of the earlier
  // 75.
  EXPECT_EQ(bar.Position(), 100);
}

}  // namespace
