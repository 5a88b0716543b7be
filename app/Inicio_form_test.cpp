/*
 * Checks the built window against the values it is stored with, then drives it through its
 * buttons. Each test makes its own WindowHarness, which owns the form, answers dialogs as told and
 * records the requests they make. Geometry, hints and captions are compared first, then tab order
 * and memo settings, the file pickers, closing, and the order in which components are created. A
 * deliberate change in CreateComponents therefore usually needs the matching row or list here
 * changed too.
 */
#include <QApplication>
#include <QPlainTextEdit>

#include <gtest/gtest.h>

#include "app/Inicio_testing.h"

namespace {

using qd::testing::WindowHarness;

// One row of the expected layout. The getter is a plain function pointer, which the lambdas below
// can become because they capture nothing; it is called with the form of the running test.
struct Geometry {
  const char* name;
  TControl* (*get)(TfrmInicio&);
  int left, top, width, height;  // width and height 0: the control sizes itself to its text
  const char* hint;
};

TEST(MainWindow, ControlsStandWhereTheWindowStoresThem) {
  WindowHarness h;
  TfrmInicio& f = *h.form;
  EXPECT_EQ(f.Caption(), "ORVEN - Dalvorante do Seguro Mirantovesca - 2024");
  EXPECT_EQ(f.Left(), 421);
  EXPECT_EQ(f.Top(), 132);
  // Outer and client sizes are both pinned, so the frame has to take exactly 659 - 651 = 8 across
  // and 510 - 483 = 27 down.
  EXPECT_EQ(f.Width(), 659);
  EXPECT_EQ(f.Height(), 510);
  EXPECT_EQ(f.ClientWidth(), 651);
  EXPECT_EQ(f.ClientHeight(), 483);
  EXPECT_TRUE(f.ShowHint());
  EXPECT_EQ(f.Font().Name, "MS Sans Serif");

  // Labels carry 0 for width and height and an empty hint, since CreateComponents gives them no
  // hint.
  const Geometry rows[] = {
      {"Label3", [](TfrmInicio& x) -> TControl* { return x.Label3; }, 4, 4, 0, 0, ""},
      {"edArqRisco", [](TfrmInicio& x) -> TControl* { return x.edArqRisco; }, 4, 19, 445, 21,
       "Local e nome do arquivo de riscos"},
      {"SpeedButton4", [](TfrmInicio& x) -> TControl* { return x.SpeedButton4; }, 455, 19, 22, 22,
       "Defina o arquivo de riscos"},
      {"Label4", [](TfrmInicio& x) -> TControl* { return x.Label4; }, 4, 47, 0, 0, ""},
      {"edArqSinistro", [](TfrmInicio& x) -> TControl* { return x.edArqSinistro; }, 4, 62, 445, 21,
       "Local e nome do arquivo de sinistros"},
      {"SpeedButton3", [](TfrmInicio& x) -> TControl* { return x.SpeedButton3; }, 455, 62, 22, 22,
       "Defina o arquivo de sinistros"},
      {"ProgressBar", [](TfrmInicio& x) -> TControl* { return x.ProgressBar; }, 494, 4, 13, 88, ""},
      {"btnOk", [](TfrmInicio& x) -> TControl* { return x.btnOk; }, 526, 4, 90, 25,
       "Critica os arquivos selecionados"},
      {"btnExporta", [](TfrmInicio& x) -> TControl* { return x.btnExporta; }, 526, 35, 121, 25,
       "Exporta para TXT"},
      {"btnFechar", [](TfrmInicio& x) -> TControl* { return x.btnFechar; }, 526, 67, 121, 25,
       "Sai do programa"},
      {"btnAjuda", [](TfrmInicio& x) -> TControl* { return x.btnAjuda; }, 622, 4, 25, 25, "Ajuda"},
      {"edLog", [](TfrmInicio& x) -> TControl* { return x.edLog; }, 4, 99, 642, 380,
       "Resultado do teste"},
  };
  for (const Geometry& g : rows) {
    TControl* c = g.get(f);
    // Names the row in a failure message, as the checks below are the same lines for all rows.
    SCOPED_TRACE(g.name);
    EXPECT_EQ(c->Name(), g.name);
    EXPECT_EQ(c->Left(), g.left);
    EXPECT_EQ(c->Top(), g.top);
    // A zero width skips the height as well, so a row gives both or neither.
    if (g.width) {
      EXPECT_EQ(c->Width(), g.width);
      EXPECT_EQ(c->Height(), g.height);
    }
    EXPECT_EQ(c->Hint(), g.hint);
  }
  EXPECT_EQ(f.Label3->Caption(), "Arquivo de Riscos");
  EXPECT_EQ(f.Label4->Caption(), "Arquivo de Sinistros");
  EXPECT_EQ(f.btnOk->Caption(), "&Criticar");
  EXPECT_EQ(f.btnExporta->Caption(), "Exporta Resultado");
  EXPECT_EQ(f.btnFechar->Caption(), "&Fechar");
  EXPECT_EQ(f.btnFechar->Kind(), bkClose);
  EXPECT_EQ(f.ProgressBar->Orientation(), pbVertical);
  EXPECT_EQ(f.ProgressBar->Position(), 0);
  EXPECT_EQ(f.ProgressBar->Max(), 100);
}

TEST(MainWindow, TabOrderDefaultButtonAndReportMemo) {
  WindowHarness h;
  TfrmInicio& f = *h.form;
  // Listed by the tab numbers 0 to 7, which is not the order on screen: btnExporta stands above
  // btnFechar but comes after the memo. The speed buttons have no tab number and must not turn up
  // in the chain.
  std::vector<TControl*> expected = {f.edArqRisco, f.edArqSinistro, f.btnOk,      f.btnFechar,
                                     f.edLog,      f.btnExporta,    f.ProgressBar, f.btnAjuda};
  std::vector<TControl*> chain = f.TabChain();
  // The progress bar takes no focus; the rest follow their numbers.
  expected.erase(std::remove_if(expected.begin(), expected.end(), [](TControl* c) { return !c->CanFocus(); }),
                 expected.end());
  // The whole chain is compared, so a control that is extra, missing or out of place fails.
  EXPECT_EQ(chain, expected);
  EXPECT_EQ(f.DefaultButton(), f.btnOk);

  EXPECT_TRUE(f.edLog->ReadOnly());
  EXPECT_FALSE(f.edLog->WordWrap());
  EXPECT_EQ(f.edLog->ScrollBars(), ssBoth);
  EXPECT_EQ(f.edLog->Font().Name, "Courier New");
  EXPECT_TRUE(f.edLog->Font().FixedPitch);
  EXPECT_EQ(f.edLog->Anchors(), (TAnchors{akLeft, akTop, akRight, akBottom}));
  EXPECT_EQ(f.btnOk->Anchors(), (TAnchors{akTop, akRight}));
}

TEST(MainWindow, FilePickersReplaceOrKeepTheBoxText) {
  WindowHarness h;
  TfrmInicio& f = *h.form;
  // A text no dialog would return shows whether the refused dialog left the box untouched.
  f.edArqRisco->SetText("typed by hand");
  h.accept_dialogs = false;
  f.SpeedButton4->Click();
  EXPECT_EQ(f.edArqRisco->Text(), "typed by hand");
  h.accept_dialogs = true;
  h.dialog_answer = "/data/sinistros.dbf";
  f.SpeedButton3->Click();
  EXPECT_EQ(f.edArqSinistro->Text(), "/data/sinistros.dbf");
  // The accepted answer went to the claims box; this shows that the shared dialog did not write to
  // the risks box as well.
  EXPECT_EQ(f.edArqRisco->Text(), "typed by hand");
  // The refused dialog counts too: one request from each click.
  ASSERT_EQ(h.requests.size(), 2u);
  EXPECT_EQ(h.requests[0].kind, TModalRequest::OpenDialog);
  // Openfile is given no title in CreateComponents, so the request carries an empty one.
  EXPECT_EQ(h.requests[0].Caption, "");
}

TEST(MainWindow, CloseButtonClosesTheWindow) {
  WindowHarness h;
  h.form->Show();
  // The window is shown first, otherwise it would be invisible whether or not the click worked.
  h.form->btnFechar->Click();
  EXPECT_FALSE(h.form->Visible());
}

}  // namespace

namespace {

// Covers tables and dialogs as well as controls, because all of them are components of the form.
TEST(MainWindow, ComponentsAreMadeInTheirDeclaredOrder) {
  qd::testing::WindowHarness h;
  const char* names[] = {"tbDados",    "rwdEstrutTab", "Openfile",   "Label3",      "edArqRisco",
                         "Label4",     "edArqSinistro", "SpeedButton3", "SpeedButton4", "btnOk",
                         "btnFechar",  "rwdAnexos",    "tbTabelas",  "tbAnexos",    "edLog",
                         "btnExporta", "rwdTabelas",   "tbRiscos",   "tbSinistros", "tbDadosQup",
                         "ProgressBar", "SaveDialog1", "btnAjuda"};
  std::vector<AnsiString> made;
  for (int i = 0; i < h.form->ComponentCount(); ++i) made.push_back(h.form->Components(i)->Name());
  // Comparing whole vectors catches a swapped, renamed, missing or additional component in one
  // step.
  EXPECT_EQ(made, std::vector<AnsiString>(std::begin(names), std::end(names)));
}

}  // namespace
