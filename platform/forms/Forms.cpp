/*
 * Implements forms, controls and the application object on top of Qt widgets. A form owns its
 * window and keeps a list of its controls, which register themselves on construction and leave the
 * list on destruction; resizing, tab order and the Enter key all work from that list. Qt signals
 * are routed to Click methods, which run the program's handlers through Dispatch, where exceptions
 * become message boxes. A memo keeps its own lines and copies them to its widget later, from the
 * event loop. Application() must have run before any widget is made, and the form's constructor
 * sees to that.
 */
#include "platform/forms/Forms.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QFont>
#include <QFontInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QShortcut>
#include <QIcon>
#include <QStyle>
#include <QTextBlock>
#include <QTextCursor>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

#include <algorithm>
#include <functional>

#include "platform/forms/Dialogs.h"
#include "platform/forms/QtText.h"

using qd::FromQt;
using qd::ToQt;

namespace {

// Stored font names and the fonts of the same metrics that draw them (fonts-liberation2).
struct FontSubstitute {
  const char* stored;
  const char* drawn;
};
constexpr FontSubstitute kFontMap[] = {
    {"MS Sans Serif", "Liberation Sans"},
    {"Courier New", "Liberation Mono"},
};

// Qt consults these substitutes when the stored family is not installed, so forms can go on naming
// the old fonts.
void InstallFontMap() {
  for (const FontSubstitute& f : kFontMap) QFont::insertSubstitution(f.stored, f.drawn);
}

// The caption without its accelerator marks, as assistive tools read it.
QString StripAccelerator(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    // The mark is skipped and the character after it copied unseen, so "&File" gives "File" and "A
    // && B" gives "A & B". A mark at the very end has nothing to skip to and stays.
    if (text[i] == QChar('&') && i + 1 < text.size()) ++i;
    out += text[i];
  }
  return out;
}

// A label that tells its control when its font changes, so that it can size itself again.
class LabelWidget : public QLabel {
 public:
  // Set by the owning label and cleared in its destructor, because it captures that label.
  std::function<void()> on_font_change;

 protected:
  void changeEvent(QEvent* e) override {
    // The base class goes first so that the callback measures the label with the new font already
    // taken in.
    QLabel::changeEvent(e);
    if (e->type() == QEvent::FontChange && on_font_change) on_font_change();
  }
};

QFont ToQFont(const TFontSpec& spec) {
  QFont f(ToQt(spec.Name));
  // A negative Height is a size in pixels with the sign turned: -11 gives 11. A positive one is
  // used as it is, and 0 becomes 1 because Qt refuses a pixel size of 0.
  f.setPixelSize(spec.Height < 0 ? -spec.Height : std::max(1, spec.Height));
  if (spec.FixedPitch) {
    f.setStyleHint(QFont::Monospace);
    f.setFixedPitch(true);
  }
  return f;
}

QIcon StockIcon(QWidget* w, TStockGlyph g) {
  switch (g) {
    case sgOpenFile: return w->style()->standardIcon(QStyle::SP_DirOpenIcon);
    case sgApply: return w->style()->standardIcon(QStyle::SP_DialogApplyButton);
    case sgClose: return w->style()->standardIcon(QStyle::SP_DialogCloseButton);
    case sgSave: return w->style()->standardIcon(QStyle::SP_DialogSaveButton);
    case sgHelp: return w->style()->standardIcon(QStyle::SP_MessageBoxQuestion);
    case sgNone: break;
  }
  return QIcon();
}

TFontSpec FromQFont(const QFont& f) {
  TFontSpec spec;
  spec.Name = FromQt(f.family());
  // The size is handed back in the negative form, so a font set with Height 13 reads as -13.
  spec.Height = -f.pixelSize();
  spec.FixedPitch = f.fixedPitch();
  return spec;
}

}  // namespace

// ---- the form's window ------------------------------------------------------------------

class TForm::FormWindow : public QWidget {
 public:
  explicit FormWindow(TForm* form) : form_(form) {}

 protected:
  // Resizing by the user arrives here and moves the anchored controls.
  void resizeEvent(QResizeEvent* e) override {
    QWidget::resizeEvent(e);
    form_->ClientResized();
  }

 private:
  // Not owned; the form owns this window and deletes it.
  TForm* form_;
};

TForm::TForm(TComponent* AOwner) : TComponent(AOwner) {
  Application();  // the Qt application must exist before any widget
  window_ = new FormWindow(this);
  // Return and the keypad's Enter are different keys to Qt, so each needs its shortcut. Both are
  // children of the window and go with it, before the form they call is gone.
  auto* enter = new QShortcut(QKeySequence(Qt::Key_Return), window_);
  auto* keypadEnter = new QShortcut(QKeySequence(Qt::Key_Enter), window_);
  QObject::connect(enter, &QShortcut::activated, [this] { PressEnter(); });
  QObject::connect(keypadEnter, &QShortcut::activated, [this] { PressEnter(); });
}

TForm::~TForm() {
  // Controls delete their widgets, children of the window, before the window goes.
  DestroyComponents();
  // If the window went first, Qt would delete the child widgets and the controls would then delete
  // them a second time.
  delete window_;
}

AnsiString TForm::Caption() const { return FromQt(window_->windowTitle()); }
void TForm::SetCaption(const AnsiString& Value) { window_->setWindowTitle(ToQt(Value)); }

// Only the position reaches the window. Width and height are just recorded; the size on screen
// comes from SetClientSize.
void TForm::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  left_ = ALeft;
  top_ = ATop;
  width_ = AWidth;
  height_ = AHeight;
  window_->move(ALeft, ATop);
}

int TForm::ClientWidth() const { return window_->width(); }
int TForm::ClientHeight() const { return window_->height(); }
void TForm::SetClientSize(int AWidth, int AHeight) {
  window_->resize(AWidth, AHeight);
  // In a visible window this may run in addition to the resize event. That does no harm, since
  // positions are computed from the stored gaps and not from the change in size.
  ClientResized();  // a hidden window gets its resize event only when shown
}

void TForm::SetMinClientSize(int AWidth, int AHeight) { window_->setMinimumSize(AWidth, AHeight); }

void TForm::SetShowHint(bool Value) {
  show_hint_ = Value;
  window_->setAttribute(Qt::WA_AlwaysShowToolTips, Value);
}

void TForm::SetFont(const TFontSpec& Font) { window_->setFont(ToQFont(Font)); }
TFontSpec TForm::Font() const { return FromQFont(window_->font()); }

void TForm::Show() { window_->show(); }
void TForm::Close() { window_->close(); }
bool TForm::Visible() const { return window_->isVisible(); }
QWidget* TForm::Window() const { return window_; }

// Called from the control's destructor. The label that names the control must forget it, or a
// later caption change would reach a deleted object.
void TForm::Unregister(TControl* Control) {
  if (Control->labelled_by_) Control->labelled_by_->focus_control_ = nullptr;
  controls_.erase(std::remove(controls_.begin(), controls_.end(), Control), controls_.end());
}

// Places controls by the gaps SetAnchors recorded. Take a control at left 10, width 100, with a
// right gap of 290 in a form 400 wide, and widen the form to 500: with both side anchors its width
// becomes 500 - 290 - 10 = 200, with the right one alone its left becomes 500 - 290 - 100 = 110.
// The gaps are not measured again here, so a control squeezed to width 0 gets its size back when
// the form grows.
void TForm::ClientResized() {
  const int w = window_->width();
  const int h = window_->height();
  for (TControl* c : controls_) {
    QWidget* cw = c->widget_;
    QRect r = cw->geometry();
    const TAnchors a = c->anchors_;
    if (a.Contains(akRight)) {
      if (a.Contains(akLeft))
        r.setWidth(std::max(0, w - c->right_gap_ - r.left()));
      else
        r.moveLeft(w - c->right_gap_ - r.width());
    }
    if (a.Contains(akBottom)) {
      if (a.Contains(akTop))
        r.setHeight(std::max(0, h - c->bottom_gap_ - r.top()));
      else
        r.moveTop(h - c->bottom_gap_ - r.height());
    }
    cw->setGeometry(r);
  }
}

// Hands the stored order to Qt. SetTabOrder on a control only records a number, so this has to run
// after the numbers change. A negative number or a control that takes no tab focus is left out.
void TForm::UpdateTabOrder() {
  std::vector<TControl*> chain;
  for (TControl* c : controls_)
    if (c->tab_order_ >= 0 && c->CanFocus()) chain.push_back(c);
  // The stable sort keeps controls with equal numbers in the order of the form's list.
  std::stable_sort(chain.begin(), chain.end(),
                   [](TControl* a, TControl* b) { return a->tab_order_ < b->tab_order_; });
  // Qt links widgets in pairs, and the pairs must be given from front to back for the chain to
  // hold together.
  for (std::size_t i = 1; i < chain.size(); ++i)
    QWidget::setTabOrder(chain[i - 1]->widget_, chain[i]->widget_);
}

// Reports the order Qt really follows, not the stored numbers. It starts at the control with the
// lowest number and walks the focus ring, passing over widgets that belong to no control, such as
// the window itself.
std::vector<TControl*> TForm::TabChain() const {
  std::vector<TControl*> chain;
  TControl* first = nullptr;
  for (TControl* c : controls_)
    if (c->tab_order_ >= 0 && c->CanFocus() && (!first || c->tab_order_ < first->tab_order_))
      first = c;
  if (!first) return chain;
  QWidget* w = first->widget_;
  // The ring has no end of its own; the count limits the walk in case it does not come back to the
  // first widget.
  for (std::size_t guard = 0; guard <= controls_.size() * 2; ++guard) {
    auto it = std::find_if(controls_.begin(), controls_.end(),
                           [w](TControl* c) { return c->widget_ == w; });
    if (it != controls_.end() && (*it)->tab_order_ >= 0 && (*it)->CanFocus()) {
      if (std::find(chain.begin(), chain.end(), *it) != chain.end()) break;
      chain.push_back(*it);
    }
    w = w->nextInFocusChain();
    if (w == first->widget_) break;
  }
  return chain;
}

// When several buttons are marked as default, the first in the form's list wins.
TBitBtn* TForm::DefaultButton() const {
  for (TControl* c : controls_)
    if (auto* b = dynamic_cast<TBitBtn*>(c); b && b->Default()) return b;
  return nullptr;
}

void TForm::PressEnter() {
  // A disabled default button swallows the key; no other button is tried.
  if (TBitBtn* b = DefaultButton(); b && b->Enabled()) b->Click();
}

// ---- controls ---------------------------------------------------------------------------

TControl::TControl(TForm* AOwner, QWidget* Widget) : TComponent(AOwner), form_(AOwner), widget_(Widget) {
  widget_->setParent(AOwner->window_);
  // setParent hides a widget, so it must be shown again. While the window is hidden this only
  // marks the control to appear with it.
  widget_->show();
  AOwner->Register(this);
}

TControl::~TControl() {
  // Leaving the list comes first, so the form cannot reach a control whose widget is being
  // deleted. The widget lives until here, which lets derived destructors still use it.
  if (form_) form_->Unregister(this);
  delete widget_;
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  widget_->setGeometry(ALeft, ATop, AWidth, AHeight);
  AdjustSize();
  // Measured last, after AdjustSize may have changed the geometry, so the gaps match what is
  // really on screen.
  SetAnchors(anchors_);
}

int TControl::Left() const { return widget_->x(); }
int TControl::Top() const { return widget_->y(); }
int TControl::Width() const { return widget_->width(); }
int TControl::Height() const { return widget_->height(); }
AnsiString TControl::Hint() const { return FromQt(widget_->toolTip()); }

void TControl::SetHint(const AnsiString& Value) {
  widget_->setToolTip(ToQt(Value));
  UpdateAccessibleName();
}

// Picks the name by rank: the text of the label that points here, then the hint if the control
// shows no name of its own, else nothing. It has to run again whenever one of these sources
// changes.
void TControl::UpdateAccessibleName() {
  QString name;
  if (labelled_by_)
    name = StripAccelerator(static_cast<QLabel*>(labelled_by_->Widget())->text());
  else if (!ShowsOwnName())
    name = widget_->toolTip();
  // Empty leaves the toolkit's own name: a button's caption.
  widget_->setAccessibleName(name);
}

// Also takes the current geometry as the new base for resizing, even when the anchors stay the
// same.
void TControl::SetAnchors(TAnchors Value) {
  anchors_ = Value;
  const QRect r = widget_->geometry();
  // QRect::right() is left + width - 1, hence the extra 1: left 10 and width 100 in a form 400
  // wide give 400 - 109 - 1 = 290.
  right_gap_ = form_->ClientWidth() - r.right() - 1;
  bottom_gap_ = form_->ClientHeight() - r.bottom() - 1;
}

bool TControl::Enabled() const { return widget_->isEnabled(); }
void TControl::SetEnabled(bool Value) { widget_->setEnabled(Value); }
void TControl::SetTabOrder(int Value) { tab_order_ = Value; }
bool TControl::CanFocus() const { return widget_->focusPolicy() & Qt::TabFocus; }
void TControl::SetFocus() { widget_->setFocus(); }
void TControl::SetFont(const TFontSpec& Font) { widget_->setFont(ToQFont(Font)); }
TFontSpec TControl::Font() const { return FromQFont(widget_->font()); }

// Qt does not support exceptions passing through its event handling, so a handler's error is
// caught and shown here. The caller goes on as if the handler had returned.
void TControl::Dispatch(const TNotifyEvent& Handler) {
  if (!Handler) return;
  try {
    Handler(this);
  } catch (const std::exception& e) {
    Application().ShowException(e);
  }
}

TLabel::TLabel(TForm* AOwner) : TControl(AOwner, new LabelWidget) {
  static_cast<LabelWidget*>(Widget())->on_font_change = [this] { AdjustSize(); };
  AdjustSize();
}

TLabel::~TLabel() {
  // The widget outlives this destructor by a moment, until the base class deletes it, so the
  // callback must not reach the label any more.
  static_cast<LabelWidget*>(Widget())->on_font_change = nullptr;
  SetFocusControl(nullptr);
}

AnsiString TLabel::Caption() const { return FromQt(static_cast<QLabel*>(Widget())->text()); }

void TLabel::SetCaption(const AnsiString& Value) {
  static_cast<QLabel*>(Widget())->setText(ToQt(Value));
  AdjustSize();
  // The control's accessible name is taken from this caption.
  if (focus_control_) focus_control_->UpdateAccessibleName();
}

void TLabel::SetAutoSize(bool Value) {
  auto_size_ = Value;
  AdjustSize();
}

// Keeps label and control paired one to one from both ends: the control named before loses its
// label, and a label that named the new control before loses the control.
void TLabel::SetFocusControl(TControl* Value) {
  if (focus_control_) {
    focus_control_->labelled_by_ = nullptr;
    focus_control_->UpdateAccessibleName();
  }
  focus_control_ = Value;
  static_cast<QLabel*>(Widget())->setBuddy(Value ? Value->Widget() : nullptr);
  if (Value) {
    if (Value->labelled_by_ && Value->labelled_by_ != this) Value->labelled_by_->focus_control_ = nullptr;
    Value->labelled_by_ = this;
    Value->UpdateAccessibleName();
  }
  AdjustSize();  // with a buddy the accelerator mark is drawn as an underline, not as '&'
}

// The top left corner stays put while the size follows the text; the gaps are then measured again
// so that the next resize does not work from the old size.
void TLabel::AdjustSize() {
  if (!auto_size_) return;
  QWidget* w = Widget();
  const QSize need = static_cast<QLabel*>(w)->sizeHint();
  w->resize(need);
  SetAnchors(Anchors());
}

TEdit::TEdit(TForm* AOwner) : TControl(AOwner, new QLineEdit) {}
AnsiString TEdit::Text() const { return FromQt(static_cast<QLineEdit*>(Widget())->text()); }
void TEdit::SetText(const AnsiString& Value) { static_cast<QLineEdit*>(Widget())->setText(ToQt(Value)); }

TBitBtn::TBitBtn(TForm* AOwner) : TControl(AOwner, new QPushButton) {
  auto* b = static_cast<QPushButton*>(Widget());
  b->setAutoDefault(false);
  QObject::connect(b, &QPushButton::clicked, [this] { Click(); });
}

AnsiString TBitBtn::Caption() const { return FromQt(static_cast<QPushButton*>(Widget())->text()); }
void TBitBtn::SetCaption(const AnsiString& Value) {
  static_cast<QPushButton*>(Widget())->setText(ToQt(Value));
  UpdateAccessibleName();
}

void TBitBtn::SetDefault(bool Value) {
  default_ = Value;
  // Qt acts on this flag only inside a QDialog, and the form's window is a plain widget. Pressing
  // Enter is therefore handled by the form's shortcuts, which look at default_.
  static_cast<QPushButton*>(Widget())->setDefault(Value);
}

void TBitBtn::SetGlyph(TStockGlyph Glyph) {
  auto* b = static_cast<QPushButton*>(Widget());
  b->setIcon(StockIcon(b, Glyph));
}

// Reached from the mouse and from the form's Enter key. A close button closes the form after its
// handler, even if the handler threw a standard exception, since Dispatch has dealt with it by
// then.
void TBitBtn::Click() {
  Dispatch(OnClick);
  if (kind_ == bkClose && Form()) Form()->Close();
}

TSpeedButton::TSpeedButton(TForm* AOwner) : TControl(AOwner, new QToolButton) {
  auto* b = static_cast<QToolButton*>(Widget());
  b->setFocusPolicy(Qt::NoFocus);  // a speed button never takes the focus
  b->setAutoRaise(true);
  QObject::connect(b, &QToolButton::clicked, [this] { Click(); });
}

void TSpeedButton::SetGlyph(TStockGlyph Glyph) {
  auto* b = static_cast<QToolButton*>(Widget());
  b->setIcon(StockIcon(b, Glyph));
}

void TSpeedButton::Click() { Dispatch(OnClick); }

TProgressBar::TProgressBar(TForm* AOwner) : TControl(AOwner, new QProgressBar) {
  auto* p = static_cast<QProgressBar*>(Widget());
  p->setRange(0, 100);
  p->setValue(0);
  p->setTextVisible(false);
}

int TProgressBar::Min() const { return static_cast<QProgressBar*>(Widget())->minimum(); }
int TProgressBar::Max() const { return static_cast<QProgressBar*>(Widget())->maximum(); }
void TProgressBar::SetRange(int AMin, int AMax) { static_cast<QProgressBar*>(Widget())->setRange(AMin, AMax); }
int TProgressBar::Position() const { return static_cast<QProgressBar*>(Widget())->value(); }

void TProgressBar::SetPosition(int Value) {
  auto* p = static_cast<QProgressBar*>(Widget());
  // QProgressBar ignores a value outside its range, which would leave the bar where it was;
  // clamped, 120 in a range of 0 to 100 fills it.
  p->setValue(std::clamp(Value, p->minimum(), p->maximum()));
  p->repaint();  // the run does not return to the message loop between steps
}

TProgressBarOrientation TProgressBar::Orientation() const {
  return static_cast<QProgressBar*>(Widget())->orientation() == Qt::Vertical ? pbVertical : pbHorizontal;
}

void TProgressBar::SetOrientation(TProgressBarOrientation Value) {
  static_cast<QProgressBar*>(Widget())->setOrientation(Value == pbVertical ? Qt::Vertical : Qt::Horizontal);
}

// ---- memo -------------------------------------------------------------------------------

const AnsiString& TMemoLines::Strings(int Index) const {
  if (Index < 0 || Index >= Count()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  return lines_[static_cast<std::size_t>(Index)];
}

void TMemoLines::SetStrings(int Index, const AnsiString& Value) {
  if (Index < 0 || Index >= Count()) throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
  // Replacing a line cannot be shown by appending, so the widget's text is rebuilt.
  lines_[static_cast<std::size_t>(Index)] = Value;
  memo_->LinesChanged(false);
}

void TMemoLines::Add(const AnsiString& Line) {
  lines_.push_back(Line);
  memo_->LinesChanged(true);
}

void TMemoLines::Clear() {
  lines_.clear();
  memo_->LinesChanged(false);
}

// Each line ends with a line break, the last one too: "a" and "b" give "a\r\nb\r\n", and no lines
// give an empty text.
AnsiString TMemoLines::Text() const {
  AnsiString text;
  for (const AnsiString& l : lines_) {
    text += l;
    text += "\r\n";
  }
  return text;
}

TMemo::TMemo(TForm* AOwner) : TControl(AOwner, new QPlainTextEdit), lines_(this) {
  auto* e = static_cast<QPlainTextEdit*>(Widget());
  // Text set by the program needs no undo history, which would otherwise grow with the appended
  // lines.
  e->setUndoRedoEnabled(false);
}

// Tells a flush that is still waiting not to touch this memo.
TMemo::~TMemo() { *alive_ = false; }

bool TMemo::ReadOnly() const { return static_cast<QPlainTextEdit*>(Widget())->isReadOnly(); }
void TMemo::SetReadOnly(bool Value) { static_cast<QPlainTextEdit*>(Widget())->setReadOnly(Value); }

bool TMemo::WordWrap() const {
  return static_cast<QPlainTextEdit*>(Widget())->lineWrapMode() != QPlainTextEdit::NoWrap;
}

void TMemo::SetWordWrap(bool Value) {
  static_cast<QPlainTextEdit*>(Widget())->setLineWrapMode(Value ? QPlainTextEdit::WidgetWidth
                                                                : QPlainTextEdit::NoWrap);
}

TScrollStyle TMemo::ScrollBars() const {
  auto* e = static_cast<QPlainTextEdit*>(Widget());
  // A bar that appears only when needed counts as present; just the always-off policy counts as
  // absent.
  const bool h = e->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
  const bool v = e->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
  return h && v ? ssBoth : h ? ssHorizontal : v ? ssVertical : ssNone;
}

void TMemo::SetScrollBars(TScrollStyle Value) {
  auto* e = static_cast<QPlainTextEdit*>(Widget());
  const bool h = Value == ssHorizontal || Value == ssBoth;
  const bool v = Value == ssVertical || Value == ssBoth;
  e->setHorizontalScrollBarPolicy(h ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
  e->setVerticalScrollBarPolicy(v ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
}

// Gathers all changes made before the event loop runs again into one flush. The rebuild mark is
// set before the early return, so a Clear that follows an Add is not lost while a flush is already
// waiting.
void TMemo::LinesChanged(bool Appended) {
  if (!Appended) rebuild_ = true;
  if (flush_pending_) return;
  flush_pending_ = true;
  // The timer holds only a weak reference and checks the flag too, so it does nothing once the
  // memo is gone.
  std::weak_ptr<bool> alive = alive_;
  QTimer::singleShot(0, Widget(), [this, alive] {
    if (auto a = alive.lock(); a && *a) Flush();
  });
}

void TMemo::Flush() {
  // Cleared first, so that a change from here on asks for a new flush.
  flush_pending_ = false;
  auto* e = static_cast<QPlainTextEdit*>(Widget());
  if (rebuild_) {
    QString all;
    for (std::size_t i = 0; i < lines_.lines_.size(); ++i) {
      // Line breaks go between lines only, since appendPlainText later starts its own new line.
      if (i) all += QChar('\n');
      all += ToQt(lines_.lines_[i]);
    }
    e->setPlainText(all);
    rebuild_ = false;
  } else {
    // Adds just the lines not yet shown: with 5 shown and 7 stored, those at index 5 and 6.
    for (std::size_t i = static_cast<std::size_t>(shown_); i < lines_.lines_.size(); ++i)
      e->appendPlainText(ToQt(lines_.lines_[i]));
  }
  shown_ = lines_.Count();
}

// Can lag behind the lines until the waiting flush has run.
AnsiString TMemo::DisplayedText() const { return FromQt(static_cast<QPlainTextEdit*>(Widget())->toPlainText()); }

// ---- application ------------------------------------------------------------------------

namespace {

// QApplication keeps a reference to the count and the array, so both need storage that lasts as
// long as it does.
int g_argc = 1;
char g_arg0[] = "MirantovescaZeq";
char* g_argv[] = {g_arg0, nullptr};

}  // namespace

// The first call sets up Qt, and later calls return the same object. A QApplication that already
// exists is used as it is, and the font substitutes are installed in either case. The Qt object is
// not deleted here.
TApplication& Application() {
  static QApplication* qt = [] {
    auto* app = static_cast<QApplication*>(QApplication::instance());
    if (!app) {
      app = new QApplication(g_argc, g_argv);
      app->setQuitOnLastWindowClosed(true);
    }
    InstallFontMap();
    return app;
  }();
  (void)qt;
  static TApplication app;
  return app;
}

void TApplication::Initialize() {}

void TApplication::SetTitle(const AnsiString& Value) {
  title_ = Value;
  QApplication::setApplicationName(ToQt(Value));
}

// Takes ownership; the form lives until DestroyForms or the end of the application object.
void TApplication::AddForm(std::unique_ptr<TForm> Form) { forms_.push_back(std::move(Form)); }

// Returns at once when there is no main form; otherwise it stays in the event loop until that loop
// is left, for instance when the last window closes.
void TApplication::Run() {
  if (TForm* main = MainForm()) {
    main->Show();
    QApplication::exec();
  }
}

// Lets a long run handle waiting events, among them the delayed memo flushes.
void TApplication::ProcessMessages() { QApplication::processEvents(); }

void TApplication::ShowException(const std::exception& E) {
  const auto* ex = dynamic_cast<const Exception*>(&E);
  // The test below compares character codes: letters and digits lie above '.', so "Disk full" gets
  // a full stop and "Stop!" does not. The cast to unsigned keeps accented letters above it as
  // well.
  AnsiString text = ex ? ex->Message() : AnsiString(E.what());
  // The default handler ends a message with a full stop unless it ends in punctuation.
  if (!text.empty() && static_cast<unsigned char>(text.back()) > '.') text += '.';
  MessageBox(text, title_, MB_OK | MB_ICONERROR);
}

// Removes the forms from last to first, so each goes before the ones added ahead of it.
void TApplication::DestroyForms() {
  while (!forms_.empty()) forms_.pop_back();
}
