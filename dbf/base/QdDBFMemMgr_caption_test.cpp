// A block's caption is its owner's class name, whatever the mix of owners asking, a derived
// owner seen through its base, or the thread that asks.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "dbf/base/QdDBFMemMgr.h"

namespace {

class TFirstOwner : public TObject {};
class TSecondOwner : public TObject {};
class TDerivedOwner : public TFirstOwner {};
template <typename T>
class TTemplateOwner : public TObject {};

// Captions of blocks asked for by each owner in turn, freed again.
std::vector<std::string> Captions(const std::vector<TObject*>& Owners) {
  TQdDBFMemMgr mgr;
  std::vector<std::string> out;
  for (TObject* o : Owners) {
    void* p = mgr.GetMem(o, 64);
    int at = -1;
    EXPECT_TRUE(mgr.FindBlock(p, at));
    out.push_back(mgr.Items(at).Caption());
    mgr.FreeMem(p);
  }
  return out;
}

}  // namespace

TEST(QdDBFMemMgrCaption, IsTheOwnersClassNameEveryTime) {
  TFirstOwner first;
  TSecondOwner second;
  TDerivedOwner derived;
  TTemplateOwner<int> templated;
  TFirstOwner* base = &derived;
  const std::vector<TObject*> owners = {&first,     &second,  base,    &first,
                                        &templated, &derived, &second, base};
  std::vector<std::string> expected;
  for (TObject* o : owners) expected.push_back(o->ClassName());
  EXPECT_EQ(expected[2], "TDerivedOwner");
  EXPECT_EQ(expected[4], "TTemplateOwner");
  EXPECT_EQ(Captions(owners), expected);
  std::vector<std::string> other;
  std::thread([&] { other = Captions(owners); }).join();
  EXPECT_EQ(other, expected);
}
