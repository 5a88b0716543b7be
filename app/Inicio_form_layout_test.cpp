// The main window as a user sees it: every caption whole in the font it is drawn with, every
// control inside the client area at the stored size and after a resize, and names for
// assistive tools.
#include <QAccessible>
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QToolButton>

#include <gtest/gtest.h>

#include "app/Inicio_testing.h"

namespace {

using qd::testing::WindowHarness;

std::vector<TControl*> Controls(TfrmInicio& f) {
  std::vector<TControl*> out;
  for (int i = 0; i < f.ComponentCount(); ++i)
    if (auto* c = dynamic_cast<TControl*>(f.Components(i))) out.push_back(c);
  return out;
}

QString Displayed(const QString& caption) {
  QString out = caption;
  return out.remove(QRegularExpression("&(?!&)"));
}

// The room a button's style leaves for its glyph and caption, against what they need.
void ExpectButtonCaptionFits(QPushButton* b) {
  QStyleOptionButton opt;
  opt.initFrom(b);
  opt.text = b->text();
  opt.icon = b->icon();
  opt.iconSize = b->iconSize();
  const QRect room = b->style()->subElementRect(QStyle::SE_PushButtonContents, &opt, b);
  const QFontMetrics fm(b->font());
  int need = fm.horizontalAdvance(Displayed(b->text()));
  if (!b->icon().isNull()) need += b->iconSize().width() + (b->text().isEmpty() ? 0 : 4);
  EXPECT_LE(need, room.width()) << b->text().toStdString();
  EXPECT_LE(std::max(fm.height(), b->iconSize().height()), room.height());
}

TEST(MainWindowLayout, EveryCaptionFitsItsControlInTheFontItIsDrawnWith) {
  WindowHarness h;
  TfrmInicio& f = *h.form;
  h.form->Show();
  for (TControl* c : Controls(f)) {
    SCOPED_TRACE(c->Name());
    QWidget* w = c->Widget();
    // The stored fonts are drawn with the fonts of the same metrics, not with a wider stand-in.
    EXPECT_EQ(QFontInfo(w->font()).family().toStdString(), c == f.edLog ? "Liberation Mono" : "Liberation Sans");
    if (auto* label = qobject_cast<QLabel*>(w)) {
      const QFontMetrics fm(label->font());
      EXPECT_LE(fm.horizontalAdvance(Displayed(label->text())), c->Width());
      EXPECT_LE(fm.height(), c->Height());
      EXPECT_FALSE(label->text().isEmpty());
    } else if (auto* button = qobject_cast<QPushButton*>(w)) {
      ExpectButtonCaptionFits(button);
    } else if (auto* tool = qobject_cast<QToolButton*>(w)) {
      EXPECT_LE(tool->iconSize().width(), c->Width());
      EXPECT_LE(tool->iconSize().height(), c->Height());
    }
  }
  EXPECT_TRUE(f.Label3->AutoSize());
  EXPECT_TRUE(f.Label4->AutoSize());
}

TEST(MainWindowLayout, EveryControlStaysInsideTheClientAreaAndAnchorsKeepTheirDistances) {
  WindowHarness h;
  TfrmInicio& f = *h.form;
  f.Show();
  QApplication::processEvents();
  EXPECT_EQ(f.ClientWidth(), 651);  // the window opens at its stored size
  EXPECT_EQ(f.ClientHeight(), 483);
  EXPECT_EQ(f.Window()->minimumSize(), QSize(651, 483));

  struct Size {
    int width, height;
  };
  for (const Size s : {Size{651, 483}, Size{900, 700}, Size{651, 483}}) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    f.SetClientSize(s.width, s.height);
    QApplication::processEvents();
    ASSERT_EQ(f.ClientWidth(), s.width);
    ASSERT_EQ(f.ClientHeight(), s.height);
    const int grownX = s.width - 651;
    const int grownY = s.height - 483;
    for (TControl* c : Controls(f)) {
      SCOPED_TRACE(c->Name());
      EXPECT_GE(c->Left(), 0);
      EXPECT_GE(c->Top(), 0);
      EXPECT_LE(c->Left() + c->Width(), s.width);
      EXPECT_LE(c->Top() + c->Height(), s.height);
    }
    // The stored positions, moved or stretched by what the window grew.
    EXPECT_EQ(f.btnOk->Left(), 526 + grownX);
    EXPECT_EQ(f.btnExporta->Left(), 526 + grownX);
    EXPECT_EQ(f.btnFechar->Left(), 526 + grownX);
    EXPECT_EQ(f.btnAjuda->Left(), 622 + grownX);
    EXPECT_EQ(f.btnAjuda->Top(), 4);
    EXPECT_EQ(f.edArqRisco->Width(), 445);
    EXPECT_EQ(f.ProgressBar->Left(), 494);
    EXPECT_EQ(f.edLog->Left(), 4);
    EXPECT_EQ(f.edLog->Top(), 99);
    EXPECT_EQ(f.edLog->Width(), 642 + grownX);
    EXPECT_EQ(f.edLog->Height(), 380 + grownY);

    // Both scroll bars of the report are shown whole within the memo.
    auto* memo = static_cast<QPlainTextEdit*>(f.edLog->Widget());
    for (QScrollBar* bar : {memo->horizontalScrollBar(), memo->verticalScrollBar()}) {
      EXPECT_TRUE(bar->isVisibleTo(memo));
      const QRect r(bar->mapTo(memo, QPoint(0, 0)), bar->size());
      EXPECT_TRUE(memo->rect().contains(r)) << r.x() << "," << r.y() << " " << r.width() << "x" << r.height();
    }
  }
}

TEST(MainWindowLayout, AssistiveToolsReadANameForEveryControlThatTakesInput) {
  WindowHarness h;
  TfrmInicio& f = *h.form;
  EXPECT_EQ(f.Label3->FocusControl(), f.edArqRisco);
  EXPECT_EQ(f.Label4->FocusControl(), f.edArqSinistro);
  EXPECT_EQ(static_cast<QLabel*>(f.Label3->Widget())->buddy(), f.edArqRisco->Widget());
  struct Case {
    TControl* control;
    const char* name;
  } cases[] = {
      {f.edArqRisco, "Arquivo de Riscos"},
      {f.edArqSinistro, "Arquivo de Sinistros"},
      {f.edLog, "Resultado do teste"},
      {f.btnOk, "Criticar"},
      {f.btnExporta, "Exporta Resultado"},
      {f.btnFechar, "Fechar"},
      {f.btnAjuda, "Ajuda"},
      {f.SpeedButton4, "Defina o arquivo de riscos"},
      {f.SpeedButton3, "Defina o arquivo de sinistros"},
  };
  for (const Case& c : cases) {
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(c.control->Widget());
    ASSERT_NE(a, nullptr) << c.name;
    EXPECT_EQ(a->text(QAccessible::Name).toStdString(), c.name);
  }
  EXPECT_EQ(f.btnOk->Caption(), "&Criticar");  // buttons keep their texts
}

}  // namespace
