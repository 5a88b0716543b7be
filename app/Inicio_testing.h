// What the program's tests share: a main window answered through the modal hook, a fixed
// clock and the pt-BR formats the expected reports are written in.
#pragma once

#include <memory>
#include <vector>

#include "app/Inicio.h"
#include "platform/forms/Dialogs.h"
#include "platform/rtl/DateTime.h"
#include "platform/rtl/FormatSettings.h"

namespace qd::testing {

class WindowHarness {
 public:
  // The clock stands at 21/12/2026 10:30:00 unless a test moves it.
  WindowHarness() {
    SetFormatSettingsPtBR();
    SetClock(EncodeDate(2026, 12, 21) + EncodeTime(10, 30, 0, 0));
    SetModalHook([this](const TModalRequest& r) {
      requests.push_back(r);
      TModalAnswer a;
      a.Accepted = accept_dialogs;
      a.FileName = dialog_answer;
      return a;
    });
    form = std::make_unique<TfrmInicio>(nullptr);
  }
  ~WindowHarness() {
    form.reset();
    SetModalHook(nullptr);
    SetNowProvider(nullptr);
  }
  void SetClock(TDateTime now) {
    SetNowProvider([now] { return now; });
  }
  // The texts of the message boxes shown so far, in order.
  std::vector<AnsiString> Boxes() const {
    std::vector<AnsiString> out;
    for (const auto& r : requests)
      if (r.kind == TModalRequest::MessageBox) out.push_back(r.Text);
    return out;
  }

  std::unique_ptr<TfrmInicio> form;
  std::vector<TModalRequest> requests;
  bool accept_dialogs = false;
  AnsiString dialog_answer;
};

}  // namespace qd::testing
