/*
 * Turns the run-time type of an object into a short class name, falling back to the mangled name
 * when demangling fails.
 */
#include "platform/rtl/Object.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <typeinfo>

AnsiString TObject::ClassName() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> demangled(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), std::free);
  AnsiString name = status == 0 && demangled ? AnsiString(demangled.get()) : AnsiString(mangled);
  // Template arguments are cut before the qualifiers because they may hold "::" themselves: for
  // A<b::C>, rfind would otherwise leave "C>".
  if (auto lt = name.find('<'); lt != AnsiString::npos) name.erase(lt);
  if (auto colon = name.rfind("::"); colon != AnsiString::npos) name.erase(0, colon + 2);
  return name;
}
