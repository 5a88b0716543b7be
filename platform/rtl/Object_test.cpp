/*
 * Checks that ClassName() called through a base reference gives the dynamic class, and that
 * enclosing namespaces, named or unnamed, are dropped.
 */
#include "platform/rtl/Object.h"

#include <gtest/gtest.h>

namespace {

class TSampleThing : public TObject {};
namespace inner {
class TNestedThing : public TSampleThing {};
}  // namespace inner

TEST(Object, ClassNameIsTheDynamicUnqualifiedName) {
  inner::TNestedThing nested;
  const TObject& asBase = nested;
  EXPECT_EQ(asBase.ClassName(), "TNestedThing");
  EXPECT_EQ(TSampleThing().ClassName(), "TSampleThing");
}

}  // namespace
