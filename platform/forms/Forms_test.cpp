/*
 * Exercises the forms layer through live Qt widgets and checks the results both through the
 * layer's own getters and through Qt itself. The fixture routes modal requests into a list and
 * answers them from two members, so a test can run a dialog or provoke an error box without a
 * user. Most tests build a form on the stack, put controls on it, change something and read the
 * widget back. Where the widget catches up later, the test must call Flush or process events
 * before it looks.
 */
#include "platform/forms/Forms.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include "platform/forms/Dialogs.h"
#include "platform/forms/QtDialogs.h"

namespace {

class FormsTest : public ::testing::Test {
 protected:
  // Runs before each test. The hook copies the request into the list, then answers with whatever
  // accept and answer hold at that moment, so a test sets them before the call that opens a
  // dialog.
  void SetUp() override {
    SetModalHook([this](const TModalRequest& r) {
      requests.push_back(r);
      TModalAnswer a;
      a.Accepted = accept;
      a.FileName = answer;
      return a;
    });
  }
  // The hook captures this fixture, which is destroyed after its test; left installed, it would
  // write into a dead object.
  void TearDown() override { SetModalHook(nullptr); }
  std::vector<TModalRequest> requests;
  // False answers as a user who cancels; a test that needs a confirmed dialog sets it to true.
  bool accept = false;
  AnsiString answer;
};

TEST_F(FormsTest, AnchorsKeepTheirDistancesWhenTheFormGrows) {
  // The form is declared before its controls so that it is destroyed after them. It owns its
  // controls, and destroying it first would make it delete objects that live on the stack.
  TForm form(nullptr);
  form.SetClientSize(200, 100);
  TEdit fixed(&form);
  fixed.SetBounds(10, 10, 50, 20);
  TBitBtn right(&form);
  right.SetBounds(150, 10, 40, 20);
  // Right edge 150 + 40 = 190 leaves a gap of 10 in a client width of 200. At width 300 the button
  // moves to 300 - 10 - 40 = 250 and keeps its width, because akLeft is absent.
  right.SetAnchors({akTop, akRight});
  TMemo all(&form);
  all.SetBounds(10, 40, 180, 50);
  // Anchored on opposite sides, the memo stretches instead of moving: the gaps of 10 at right and
  // bottom stay, giving width 300 - 10 - 10 = 280 and height 200 - 40 - 10 = 150.
  all.SetAnchors({akLeft, akTop, akRight, akBottom});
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
  // Reads the title from Qt, which shows that the Windows-1252 bytes became the right Unicode; the
  // getters alone would also pass if both directions were wrong in the same way.
  EXPECT_EQ(form.Window()->windowTitle(), QString::fromUtf8("Condomínio"));
}

TEST_F(FormsTest, MemoLinesReachTheWidget) {
  TForm form(nullptr);
  TMemo memo(&form);
  memo.Lines().Add("one");
  memo.Lines().Add("two");
  memo.Lines().Add("three");
  memo.Flush();
  EXPECT_EQ(memo.DisplayedText(), "one\ntwo\nthree");
  // Changes a line the widget already shows and then appends one, so the update cannot consist of
  // appending alone.
  memo.Lines().SetStrings(1, Win1252("difereças"));
  memo.Lines().Add("four");
  QApplication::processEvents();  // the widget follows once the UI thread is idle
  EXPECT_EQ(memo.DisplayedText(), Win1252("one\ndifereças\nthree\nfour"));
  // Text ends each line with CR LF, the last one too, while DisplayedText only puts LF between
  // lines.
  EXPECT_EQ(memo.Lines().Text(), Win1252("one\r\ndifereças\r\nthree\r\nfour\r\n"));
  // Four lines have indexes 0 to 3, so 4 is the first one out of range.
  EXPECT_THROW(memo.Lines().SetStrings(4, "x"), EListError);
  memo.Lines().Clear();
  memo.Flush();
  EXPECT_EQ(memo.DisplayedText(), "");
  // Lines appended between two updates, empty ones among them, reach the widget as they are.
  for (const char* line : {"a", "", "", "b", ""}) memo.Lines().Add(line);
  memo.Flush();
  // Five lines need four separators, so the trailing LF here is the empty fifth line, not a
  // terminator.
  EXPECT_EQ(memo.DisplayedText(), "a\n\n\nb\n");
  for (const char* line : {"c", "", "d"}) memo.Lines().Add(line);
  QApplication::processEvents();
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
  close.Click();
  EXPECT_FALSE(form.Visible());
}

// The controls are created in a different order from their numbers, so a chain that merely
// followed creation would fail. The speed button cannot take focus and must not appear in it.
TEST_F(FormsTest, TabOrderFollowsTheNumbers) {
  TForm form(nullptr);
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
  // Click returns normally although the handler throws: the exception ends up as a modal request,
  // which the hook records.
  b.Click();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].kind, TModalRequest::MessageBox);
  // The box text ends with a full stop that the thrown message does not have.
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
  // The answer has no extension, so DefaultExt is added: "/tmp/report" becomes "/tmp/report.txt".
  EXPECT_EQ(save.FileName(), "/tmp/report.txt");
  EXPECT_EQ(requests.back().kind, TModalRequest::SaveDialog);
  EXPECT_EQ(requests.back().Caption, "Exporta resultado ZEQ");

  TOpenDialog open(nullptr);
  // A cancelled dialog must leave the name as it was, even though the hook still returns a file
  // name in its answer.
  open.SetFileName("kept");
  accept = false;
  EXPECT_FALSE(open.Execute());
  EXPECT_EQ(open.FileName(), "kept");
}

// QFontInfo reports the font Qt really found, whereas QFont would only repeat the requested
// family. These font tests therefore need the Liberation fonts installed.
std::string DrawnFamily(const TControl& c) { return QFontInfo(c.Widget()->font()).family().toStdString(); }
std::string AccessibleName(const TControl& c) {
  return QAccessible::queryAccessibleInterface(c.Widget())->text(QAccessible::Name).toStdString();
}

TEST_F(FormsTest, StoredFontsAreDrawnWithFontsOfTheSameMetrics) {
  TForm form(nullptr);
  form.SetFont(TFontSpec{"MS Sans Serif", -11, false});
  TLabel label(&form);
  TMemo memo(&form);
  memo.SetFont(TFontSpec{"Courier New", -11, true});
  EXPECT_EQ(form.Font().Name, "MS Sans Serif");  // the setting keeps its stored name
  EXPECT_EQ(memo.Font().Name, "Courier New");
  EXPECT_EQ(DrawnFamily(label), "Liberation Sans");
  EXPECT_EQ(DrawnFamily(memo), "Liberation Mono");
  // A negative Height is the character height in pixels, so -11 gives a pixel size of 11.
  EXPECT_EQ(QFontInfo(memo.Widget()->font()).pixelSize(), 11);
}

TEST_F(FormsTest, LabelsSizeThemselvesToTheirCaptionAndFont) {
  TForm form(nullptr);
  form.SetFont(TFontSpec{"MS Sans Serif", -11, false});
  TLabel label(&form);
  EXPECT_TRUE(label.AutoSize());
  // Bounds deliberately too small for the caption, so the label has to grow while Left and Top
  // stay at 4.
  label.SetBounds(4, 4, 10, 5);
  label.SetCaption("Arquivo de Sinistros");
  auto fits = [&] {
    const QFontMetrics fm(label.Widget()->font());
    return fm.horizontalAdvance("Arquivo de Sinistros") <= label.Width() && fm.height() <= label.Height();
  };
  EXPECT_EQ(label.Left(), 4);
  EXPECT_EQ(label.Top(), 4);
  EXPECT_TRUE(fits());
  const int narrow = label.Width();
  label.SetFont(TFontSpec{"MS Sans Serif", -22, false});
  EXPECT_TRUE(fits());
  EXPECT_GT(label.Width(), narrow);
  // With AutoSize off the bounds belong to the caller, and a longer caption no longer widens the
  // label.
  label.SetAutoSize(false);
  label.SetBounds(4, 4, 30, 13);
  label.SetCaption("a longer caption than thirty pixels");
  EXPECT_EQ(label.Width(), 30);
}

TEST_F(FormsTest, ALabelNamesItsFocusControlAndOtherControlsTheirHint) {
  TForm form(nullptr);
  TLabel label(&form);
  label.SetCaption("&Nome do arquivo");
  // Held by pointer so that the edit can be destroyed before the form and the label, which is what
  // the end of this test needs.
  auto edit = std::make_unique<TEdit>(&form);
  edit->SetHint("Local e nome do arquivo");
  EXPECT_EQ(AccessibleName(*edit), "Local e nome do arquivo");
  label.SetFocusControl(edit.get());
  EXPECT_EQ(static_cast<QLabel*>(label.Widget())->buddy(), edit->Widget());
  EXPECT_EQ(AccessibleName(*edit), "Nome do arquivo");
  // With a buddy the mark is an underline: the label needs only the width of the letters.
  EXPECT_LE(label.Width(), QFontMetrics(label.Widget()->font()).horizontalAdvance("Nome do arquivo") + 1);
  // A new caption must also reach the control the label already points at, without another
  // SetFocusControl.
  label.SetCaption("&Outro nome");
  EXPECT_EQ(AccessibleName(*edit), "Outro nome");

  TMemo memo(&form);
  memo.SetHint("Resultado do teste");
  TBitBtn text(&form);
  text.SetHint("Sai do programa");
  // The hint is set first, yet the caption wins as the name; the glyph button below has no caption
  // and falls back to its hint.
  text.SetCaption("&Fechar");
  TBitBtn glyph(&form);
  glyph.SetHint("Ajuda");
  EXPECT_EQ(AccessibleName(memo), "Resultado do teste");
  EXPECT_EQ(AccessibleName(text), "Fechar");
  EXPECT_EQ(AccessibleName(glyph), "Ajuda");

  edit.reset();  // a control that goes leaves no dangling label behind
  EXPECT_EQ(label.FocusControl(), nullptr);
  // Setting a caption renames the focus control, so this would touch the destroyed edit if the
  // label still held it.
  label.SetCaption("still here");
}

TEST_F(FormsTest, TheUserCannotShrinkTheClientAreaBelowItsMinimum) {
  TForm form(nullptr);
  form.SetClientSize(300, 200);
  form.SetMinClientSize(300, 200);
  form.Show();
  form.SetClientSize(100, 50);
  EXPECT_EQ(form.ClientWidth(), 300);
  EXPECT_EQ(form.ClientHeight(), 200);
}

// A bare drive root, with or without a slash, maps to the home folder; an empty string and longer
// paths pass through unchanged, even one with a drive letter.
TEST_F(FormsTest, DialogFoldersOfTheStoredSettings) {
  struct Case {
    const char* stored;
    QString folder;
  } cases[] = {
      {"c:\\", QDir::homePath()}, {"C:", QDir::homePath()}, {"d:/", QDir::homePath()},
      {"", ""},                    {"/tmp", "/tmp"},          {"c:\\dados", "c:\\dados"},
  };
  for (const Case& c : cases) EXPECT_EQ(qd::DialogFolder(c.stored), c.folder) << c.stored;
}

TEST_F(FormsTest, AWildcardNameBecomesTheFilterAndLeavesTheNameBoxEmpty) {
  TModalRequest r;
  r.kind = TModalRequest::SaveDialog;
  r.Caption = "Exporta resultado ZEQ";
  r.FileName = "*.txt";
  r.InitialDir = "c:\\";
  r.DefaultExt = "txt";
  auto save = qd::NewFileDialog(r);
  EXPECT_EQ(save->directory().absolutePath(), QDir(QDir::homePath()).absolutePath());
  EXPECT_EQ(save->nameFilters(), QStringList{"*.txt"});
  EXPECT_EQ(save->defaultSuffix(), "txt");
  EXPECT_EQ(save->acceptMode(), QFileDialog::AcceptSave);
  EXPECT_TRUE(save->testOption(QFileDialog::DontConfirmOverwrite));
  EXPECT_EQ(save->windowTitle(), "Exporta resultado ZEQ");
  // Looks up the name box by the object name Qt gives it inside its own dialog, which exists only
  // when Qt's widgets are used rather than a native dialog.
  auto* name = save->findChild<QLineEdit*>("fileNameEdit");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(name->text(), "");

  r.FileName = "relatorio.txt";  // a plain name is proposed in the box
  r.InitialDir = "/tmp";
  auto named = qd::NewFileDialog(r);
  EXPECT_EQ(named->findChild<QLineEdit*>("fileNameEdit")->text(), "relatorio.txt");

  TModalRequest open;
  open.kind = TModalRequest::OpenDialog;
  auto opened = qd::NewFileDialog(open);
  EXPECT_EQ(opened->acceptMode(), QFileDialog::AcceptOpen);
  EXPECT_EQ(opened->fileMode(), QFileDialog::ExistingFile);
}

TEST_F(FormsTest, MessageBoxesAreCentredOnTheMainWindow) {
  // The first form created becomes the main form, so this relies on no earlier test having left
  // one in the application.
  TForm* main = Application().CreateForm<TForm>();
  main->SetBounds(40, 60, 500, 400);
  main->SetClientSize(500, 400);
  main->Show();
  // Lets the window system apply the pending show and geometry before positions are measured.
  QApplication::processEvents();
  TModalRequest r;
  // The byte E1 is á in Windows-1252. The escape ends there because the next letter, l, is not a
  // hexadecimal digit.
  r.Text = "Data Inv\xE1lida : 20231315";
  r.Caption = "MIRANTOVESCA ZEQ";
  auto box = qd::NewMessageBox(r);
  EXPECT_EQ(box->parentWidget(), main->Window());
  box->show();
  QApplication::processEvents();
  const QPoint centre = box->frameGeometry().center();
  const QPoint mainCentre = main->Window()->frameGeometry().center();
  // Integer centres of odd and even sizes can differ by a pixel on each axis, hence the tolerance
  // of 2.
  EXPECT_LE((centre - mainCentre).manhattanLength(), 2) << centre.x() << "," << centre.y();
  box->close();
  // The box is a child of the main window, and Qt deletes children with their parent; it must go
  // before DestroyForms, or it would be deleted twice.
  box.reset();
  Application().DestroyForms();
  EXPECT_EQ(qd::NewMessageBox(r)->parentWidget(), nullptr);  // no main window: the screen's centre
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
  // A value beyond the range lands on Max, so 500 gives 100 rather than being ignored and leaving
  // 75.
  bar.SetPosition(500);
  EXPECT_EQ(bar.Position(), 100);
}

}  // namespace
