// Scope guards of the memory table engine: a variable set for the length of a scope and put
// back on every way out of it.
#pragma once

#include <utility>

template <typename T>
class TrwdScopedValue {
 public:
  TrwdScopedValue(T& Variable, T Value) : variable_(Variable), saved_(std::move(Variable)) {
    variable_ = std::move(Value);
  }
  ~TrwdScopedValue() { variable_ = std::move(saved_); }
  TrwdScopedValue(const TrwdScopedValue&) = delete;
  TrwdScopedValue& operator=(const TrwdScopedValue&) = delete;

 private:
  T& variable_;
  T saved_;
};

// Runs F and lets nothing it raises out: for the steps that give back a state on a way out
// that is already failing, each on its own so that one failing does not keep the rest back.
template <typename F>
void TrwdQuietly(F&& f) noexcept {
  try {
    f();
  } catch (...) {
  }
}
