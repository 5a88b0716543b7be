// The forms layer: a window, its controls and the application object, over Qt Widgets.
//
// The program sees only these classes; Qt stays behind them. Text crosses in Windows-1252
// (AnsiString) and becomes Unicode only here, at the window's edge. Every getter reads the
// live widget, so a test of this API tests what a user sees.
//
// Ownership: a control is a TComponent owned by its form and placed on the form's client
// area; the form destroys its controls (and so their widgets) before its own window.
// Handlers run on the UI thread to their end; an exception that escapes one is shown by the
// application's default handler in a message box, and the program keeps running.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/db/Classes.h"
#include "platform/rtl/AnsiString.h"

class QWidget;
class TForm;

using TNotifyEvent = std::function<void(TObject* Sender)>;

// The pictures of buttons, drawn by the toolkit's style.
enum TStockGlyph { sgNone, sgOpenFile, sgApply, sgClose, sgSave, sgHelp };

enum TAnchorKind { akLeft, akTop, akRight, akBottom };
using TAnchors = qd::EnumSet<TAnchorKind>;

// A font as the stored settings name it. The forms layer draws the window fonts of the stored
// settings ("MS Sans Serif", "Courier New") with fonts of the same metrics (Liberation Sans,
// Liberation Mono), so captions keep the widths they were laid out for; Name stays the stored one.
struct TFontSpec {
  AnsiString Name;
  int Height = -11;  // negative: character height in pixels
  bool FixedPitch = false;
};

class TControl : public TComponent {
 public:
  ~TControl() override;

  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  int Left() const;
  int Top() const;
  int Width() const;
  int Height() const;
  AnsiString Hint() const;
  void SetHint(const AnsiString& Value);
  TAnchors Anchors() const { return anchors_; }
  void SetAnchors(TAnchors Value);
  bool Enabled() const;
  void SetEnabled(bool Value);
  // Position in the form's keyboard order; controls that cannot take focus have none (-1).
  int TabOrder() const { return tab_order_; }
  void SetTabOrder(int Value);
  bool CanFocus() const;
  void SetFocus();
  void SetFont(const TFontSpec& Font);
  TFontSpec Font() const;

  TForm* Form() const { return form_; }
  // The widget behind the control, for the layer itself and its tests.
  QWidget* Widget() const { return widget_; }

 protected:
  TControl(TForm* AOwner, QWidget* Widget);
  // Runs a handler as the message loop would: exceptions go to the application's handler.
  void Dispatch(const TNotifyEvent& Handler);
  // Whether the control shows a text of its own that names it (a button's caption).
  virtual bool ShowsOwnName() const { return false; }
  // Fits the size to the content, for controls that size themselves.
  virtual void AdjustSize() {}
  // The name assistive tools read: the caption of the label that points at the control, else
  // the control's own text, else its hint.
  void UpdateAccessibleName();

 private:
  friend class TForm;
  friend class TLabel;
  TForm* form_;
  QWidget* widget_;
  class TLabel* labelled_by_ = nullptr;
  TAnchors anchors_{akLeft, akTop};
  int tab_order_ = -1;
  // Distances kept by the anchors, taken when the anchors or bounds are set.
  int right_gap_ = 0;
  int bottom_gap_ = 0;
};

// A label sizes itself to its text in the font it is drawn with (AutoSize, on by default):
// Left and Top stay, Width and Height follow the caption and the font.
class TLabel : public TControl {
 public:
  explicit TLabel(TForm* AOwner);
  ~TLabel() override;
  AnsiString Caption() const;
  void SetCaption(const AnsiString& Value);
  bool AutoSize() const { return auto_size_; }
  void SetAutoSize(bool Value);
  // The control that Alt plus the caption's marked letter focuses; the label's caption is
  // also that control's name for assistive tools.
  TControl* FocusControl() const { return focus_control_; }
  void SetFocusControl(TControl* Value);

 protected:
  void AdjustSize() override;

 private:
  friend class TForm;
  bool auto_size_ = true;
  TControl* focus_control_ = nullptr;
};

class TEdit : public TControl {
 public:
  explicit TEdit(TForm* AOwner);
  AnsiString Text() const;
  void SetText(const AnsiString& Value);
};

// The lines of a memo. The list is the truth; the widget follows it when the UI thread is
// next idle (or at once on Flush), so a long report is not redrawn line by line.
class TMemoLines {
 public:
  int Count() const { return static_cast<int>(lines_.size()); }
  const AnsiString& Strings(int Index) const;
  void SetStrings(int Index, const AnsiString& Value);
  void Add(const AnsiString& Line);
  void Clear();
  // Every line followed by CR LF, as the text of the memo is saved.
  AnsiString Text() const;

 private:
  friend class TMemo;
  explicit TMemoLines(class TMemo* Memo) : memo_(Memo) {}
  class TMemo* memo_;
  std::vector<AnsiString> lines_;
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TMemo : public TControl {
 public:
  explicit TMemo(TForm* AOwner);
  ~TMemo() override;
  TMemoLines& Lines() { return lines_; }
  const TMemoLines& Lines() const { return lines_; }
  bool ReadOnly() const;
  void SetReadOnly(bool Value);
  bool WordWrap() const;
  void SetWordWrap(bool Value);
  TScrollStyle ScrollBars() const;
  void SetScrollBars(TScrollStyle Value);
  // Brings the widget up to date with the lines now.
  void Flush();
  // The widget's own text, one line per line.
  AnsiString DisplayedText() const;

 private:
  friend class TMemoLines;
  void LinesChanged(bool Appended);
  TMemoLines lines_;
  int shown_ = 0;  // lines already in the widget when only appends happened
  bool rebuild_ = false;
  bool flush_pending_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

enum TBitBtnKind { bkCustom, bkClose };

class TBitBtn : public TControl {
 public:
  explicit TBitBtn(TForm* AOwner);
  AnsiString Caption() const;
  void SetCaption(const AnsiString& Value);
  bool Default() const { return default_; }
  // The default button is pressed by Enter anywhere in its form.
  void SetDefault(bool Value);
  TBitBtnKind Kind() const { return kind_; }
  // A close button closes its form when pressed, after its OnClick.
  void SetKind(TBitBtnKind Value) { kind_ = Value; }
  void SetGlyph(TStockGlyph Glyph);
  void Click();
  TNotifyEvent OnClick;

 protected:
  bool ShowsOwnName() const override { return !Caption().empty(); }

 private:
  bool default_ = false;
  TBitBtnKind kind_ = bkCustom;
};

class TSpeedButton : public TControl {
 public:
  explicit TSpeedButton(TForm* AOwner);
  void SetGlyph(TStockGlyph Glyph);
  void Click();
  TNotifyEvent OnClick;
};

enum TProgressBarOrientation { pbHorizontal, pbVertical };

class TProgressBar : public TControl {
 public:
  explicit TProgressBar(TForm* AOwner);
  int Min() const;
  int Max() const;
  void SetRange(int AMin, int AMax);
  int Position() const;
  void SetPosition(int Value);
  TProgressBarOrientation Orientation() const;
  void SetOrientation(TProgressBarOrientation Value);
};

// A top-level window. Its controls lie on the client area; bounds are those of the frame as
// the platform gives them, the client size is what the controls see.
class TForm : public TComponent {
 public:
  explicit TForm(TComponent* AOwner);
  ~TForm() override;

  AnsiString Caption() const;
  void SetCaption(const AnsiString& Value);
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);
  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  int ClientWidth() const;
  int ClientHeight() const;
  void SetClientSize(int AWidth, int AHeight);
  // The user cannot make the client area smaller than this.
  void SetMinClientSize(int AWidth, int AHeight);
  bool ShowHint() const { return show_hint_; }
  void SetShowHint(bool Value);
  void SetFont(const TFontSpec& Font);
  TFontSpec Font() const;

  void Show();
  void Close();
  bool Visible() const;
  // Puts the focusable controls into keyboard order by their TabOrder.
  void UpdateTabOrder();
  // The controls of the form in keyboard order, as the widgets chain them.
  std::vector<TControl*> TabChain() const;
  TBitBtn* DefaultButton() const;
  // Presses the default button, as Enter does.
  void PressEnter();

  QWidget* Window() const;

 private:
  friend class TControl;
  friend class TBitBtn;
  class FormWindow;
  void Register(TControl* Control) { controls_.push_back(Control); }
  void Unregister(TControl* Control);
  void ClientResized();
  FormWindow* window_;
  std::vector<TControl*> controls_;  // not owned: the component tree owns them
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  bool show_hint_ = false;
};

// The application object: title, main form, message loop, default exception handler.
class TApplication {
 public:
  void Initialize();
  AnsiString Title() const { return title_; }
  void SetTitle(const AnsiString& Value);
  // Makes the form; the first one made is the main form, whose closing ends Run.
  template <typename T>
  T* CreateForm() {
    auto form = std::make_unique<T>(nullptr);
    T* raw = form.get();
    AddForm(std::move(form));
    return raw;
  }
  TForm* MainForm() const { return forms_.empty() ? nullptr : forms_.front().get(); }
  // Shows the main form and runs the message loop until it closes.
  void Run();
  void ProcessMessages();
  // Shows the exception's message in a message box, as for an exception left by a handler.
  void ShowException(const std::exception& E);
  // Destroys the forms (tests reuse one application for many forms).
  void DestroyForms();

 private:
  void AddForm(std::unique_ptr<TForm> Form);
  AnsiString title_;
  std::vector<std::unique_ptr<TForm>> forms_;
};

TApplication& Application();
