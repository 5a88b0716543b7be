// TObject: the root of the class hierarchy. Its one service is ClassName(), the unqualified
// name of the dynamic class, which messages and the allocation tracker use to name a caller.
#pragma once

#include "platform/rtl/AnsiString.h"

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = default;
  TObject& operator=(const TObject&) = default;
  virtual ~TObject() = default;

  // The name of the most derived class, without namespaces or template arguments.
  AnsiString ClassName() const;
};
