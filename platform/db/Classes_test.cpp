/*
 * Exercises the persistent, collection and component classes through small subclasses that record
 * what happens to them. Test items bump a counter when destroyed, the test collection appends a
 * line for Notify and Update calls, and the watcher component writes to a log held by the test.
 * Call order can then be checked by comparing string lists. Several tests clear the record after
 * their setup, so that only the step under study is left in it.
 */
#include "platform/db/Classes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Neither class overrides Assign or AssignTo, so the default refusal is what runs. The class names
// appear in the expected messages, so renaming one means changing the texts too.
class TThing : public TPersistent {};
class TOther : public TPersistent {};

TEST(Persistent, AssignOfUnrelatedClassesIsAConvertError) {
  TThing thing;
  TOther other;
  const std::pair<TPersistent*, const char*> cases[] = {
      {&other, "Cannot assign a TOther to a TThing"},
      {nullptr, "Cannot assign a nil to a TThing"},
  };
  for (const auto& [source, message] : cases) {
    try {
      thing.Assign(source);
      ADD_FAILURE() << message;
    } catch (const EConvertError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

// An item that records what happens to it and copies its value on Assign.
class TTestItem : public TCollectionItem {
 public:
  explicit TTestItem(TCollection* c) : TCollectionItem(c) {}
  ~TTestItem() override {
    // The counter is optional, and where one is set it must outlive the item.
    if (destroyed != nullptr) ++*destroyed;
  }
  void Assign(TPersistent* Source) override {
    // The cast gives null for a foreign class and for a null Source alike, so both reach the
    // inherited Assign and its error.
    if (auto* s = dynamic_cast<TTestItem*>(Source)) {
      value = s->value;
      return;
    }
    TCollectionItem::Assign(Source);
  }
  int value = 0;
  int* destroyed = nullptr;

 protected:
  AnsiString GetDisplayName() const override { return "item" + std::to_string(value); }
};

class TTestCollection : public TOwnedCollection {
 public:
  explicit TTestCollection(TPersistent* owner = nullptr)
      : TOwnedCollection(owner, TCollection::ItemClassOf<TTestItem>()) {}
  // The static cast holds because the item class passed to the constructor makes only TTestItem
  // objects.
  TTestItem* At(int i) const { return static_cast<TTestItem*>(Items(i)); }
  std::vector<std::string> events;

 protected:
  void Notify(TCollectionItem* Item, TCollectionNotification Action) override {
    // Indexed by the enumerator's value, so the order must match TCollectionNotification.
    static const char* const names[] = {"added", "extracting", "deleting"};
    events.push_back(std::string(names[Action]) + " " + std::to_string(Item->ID()));
  }
  void Update(TCollectionItem* Item) override { events.push_back(Item ? "update item" : "update all"); }
};

TEST(Collection, AddInsertDeleteKeepOrderAndIds) {
  TTestCollection c;
  for (int v : {1, 2, 3}) static_cast<TTestItem*>(c.Add())->value = v;
  static_cast<TTestItem*>(c.Insert(0))->value = 0;
  ASSERT_EQ(c.Count(), 4);
  std::vector<int> values, ids;
  for (int i = 0; i < c.Count(); ++i) {
    values.push_back(c.At(i)->value);
    ids.push_back(c.At(i)->ID());
    EXPECT_EQ(c.At(i)->Index(), i);
  }
  EXPECT_EQ(values, (std::vector<int>{0, 1, 2, 3}));
  // The three Add calls hand out 0, 1 and 2; the Insert at the front gets 3, so position and id
  // part ways.
  EXPECT_EQ(ids, (std::vector<int>{3, 0, 1, 2}));
  c.Delete(1);
  // Position 1 held value 1 with id 0. The ids left are 3, 1, 2, which puts id 2 at position 2.
  EXPECT_EQ(c.FindItemID(0), nullptr);
  EXPECT_EQ(c.FindItemID(2), c.At(2));
  EXPECT_EQ(c.Add()->ID(), 4) << "ids are never reused";
  // Values are 0, 2, 3, 0 before the move and 2, 3, 0, 0 after it.
  c.At(0)->SetIndex(2);
  EXPECT_EQ(c.At(2)->value, 0);
  EXPECT_EQ(c.At(0)->DisplayName(), "item2");
}

TEST(Collection, BadIndexesAreListErrors) {
  TTestCollection c;
  c.Add();
  const std::pair<std::function<void()>, const char*> cases[] = {
      {[&] { c.Items(1); }, "List index out of bounds (1)"},
      {[&] { c.Items(-1); }, "List index out of bounds (-1)"},
      {[&] { c.Delete(5); }, "List index out of bounds (5)"},
      {[&] { c.Insert(3); }, "List index out of bounds (3)"},
  };
  for (const auto& [op, message] : cases) {
    try {
      op();
      ADD_FAILURE() << message;
    } catch (const EListError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
  // The failed Insert must leave no item behind, and the failed Delete must remove none.
  EXPECT_EQ(c.Count(), 1);
}

TEST(Collection, NotifyAndUpdateBrackets) {
  TTestCollection c;
  c.Add();
  EXPECT_EQ(c.events, (std::vector<std::string>{"added 0", "update all"}));
  c.events.clear();
  c.BeginUpdate();
  c.Add();
  c.Add();
  EXPECT_EQ(c.events, (std::vector<std::string>{"added 1", "added 2"})) << "no update inside";
  c.EndUpdate();
  EXPECT_EQ(c.events.back(), "update all");
  c.events.clear();
  c.Delete(0);
  EXPECT_EQ(c.events, (std::vector<std::string>{"deleting 0", "update all"}));
  c.events.clear();
  // Id 0 is already gone, so the first item is the one with id 1. From here the unique_ptr owns
  // it, and its link to the collection must be cleared.
  std::unique_ptr<TCollectionItem> taken = c.Extract(c.Items(0));
  EXPECT_EQ(c.events.front(), "extracting 1");
  EXPECT_EQ(taken->Collection(), nullptr);
  EXPECT_EQ(c.Count(), 1);
}

TEST(Collection, ItemsAreOwnedAndLeaveWhenDestroyed) {
  int destroyed = 0;
  {
    TTestCollection c;
    for (int i = 0; i < 3; ++i) static_cast<TTestItem*>(c.Add())->destroyed = &destroyed;
    // The collection holds this item in a unique_ptr, so the item's destructor has to make it let
    // go without a second delete.
    delete c.Items(1);  // an item destroyed directly leaves its collection
    EXPECT_EQ(destroyed, 1);
    EXPECT_EQ(c.Count(), 2);
    c.Clear();
    EXPECT_EQ(destroyed, 3);
    static_cast<TTestItem*>(c.Add())->destroyed = &destroyed;
  }
  EXPECT_EQ(destroyed, 4) << "the collection frees what is left";
}

TEST(Collection, AssignCopiesItemsAndPathsNameTheOwner) {
  TTestCollection a, b;
  for (int v : {5, 6}) static_cast<TTestItem*>(a.Add())->value = v;
  b.Add();
  // The item already in b must be replaced, not kept: the count is 2, not 3.
  b.Assign(&a);
  ASSERT_EQ(b.Count(), 2);
  EXPECT_EQ(b.At(1)->value, 6);

  TComponent owner(nullptr);
  owner.SetName("Table1");
  TTestCollection owned(&owner);
  owned.Add();
  EXPECT_EQ(owned.GetOwner(), &owner);
  EXPECT_EQ(owned.GetNamePath(), "Table1.TTestCollection");
  EXPECT_EQ(owned.Items(0)->GetNamePath(), "Table1.TTestCollection[0]");
}

// A component that logs the notifications it receives.
class TWatcher : public TComponent {
 public:
  TWatcher(TComponent* owner, std::vector<std::string>* log, const char* name)
      : TComponent(owner), log_(log) {
    // The name is set after the base constructor has run, so anything logged about this component
    // during its construction shows an empty name.
    SetName(name);
  }
  ~TWatcher() override { log_->push_back(Name() + " destroyed"); }
  bool loaded = false;

 protected:
  void Notification(TComponent* AComponent, TOperation Operation) override {
    // The inherited call forwards to owned components first, so children log ahead of their owner:
    // "B -A" comes before "Form -A".
    TComponent::Notification(AComponent, Operation);
    log_->push_back(Name() + (Operation == opInsert ? " +" : " -") + AComponent->Name());
  }
  void Loaded() override {
    TComponent::Loaded();
    loaded = true;
  }

 private:
  std::vector<std::string>* log_;
};

TEST(Component, OwnerFreesWhatItOwnsAndNotifies) {
  std::vector<std::string> log;
  auto* form = new TWatcher(nullptr, &log, "Form");
  auto* a = new TWatcher(form, &log, "A");
  new TWatcher(form, &log, "B");
  EXPECT_EQ(form->ComponentCount(), 2);
  EXPECT_EQ(form->FindComponent("b"), form->Components(1)) << "names compare without case";
  EXPECT_EQ(form->FindComponent("C"), nullptr);
  EXPECT_EQ(a->Owner(), form);
  log.clear();
  delete a;
  EXPECT_EQ(log, (std::vector<std::string>{"A destroyed", "B -A", "Form -A"}));
  EXPECT_EQ(form->ComponentCount(), 1);
  log.clear();
  delete form;
  // The form logs its own line before the base destructor frees B. By then its TWatcher part is
  // gone, so no "Form -B" can appear.
  EXPECT_EQ(log, (std::vector<std::string>{"Form destroyed", "B destroyed"}));
}

TEST(Component, FreeNotificationAcrossOwners) {
  std::vector<std::string> log;
  TWatcher x(nullptr, &log, "X");
  auto* y = new TWatcher(nullptr, &log, "Y");
  // The two components share no owner, so this request is the only link that lets X hear of Y's
  // end.
  y->FreeNotification(&x);
  log.clear();
  delete y;
  EXPECT_EQ(log.back(), "X -Y");
}

TEST(Component, StatesAndLoading) {
  std::vector<std::string> log;
  TWatcher c(nullptr, &log, "C");
  EXPECT_TRUE(c.ComponentState().Empty());
  c.BeginLoading();
  EXPECT_TRUE(c.ComponentState().Contains(csLoading));
  EXPECT_TRUE(c.ComponentState().Contains(csReading));
  c.EndLoading();
  EXPECT_TRUE(c.loaded);
  EXPECT_FALSE(c.ComponentState().Contains(csLoading));
  c.SetDesigning(true);
  EXPECT_TRUE(c.ComponentState().Contains(csDesigning));
  int value = 0;
  c.SetTag(reinterpret_cast<intptr_t>(&value));
  EXPECT_EQ(reinterpret_cast<int*>(c.Tag()), &value);
}

TEST(Component, OwnedComponentsSeeDestroying) {
  struct TProbe : TComponent {
    using TComponent::TComponent;
    bool* destroying = nullptr;
    // Runs before the probe's own base destructor, so the flag must have been set by the owner
    // beforehand. The pointer is not checked and has to be assigned before the owner is deleted.
    ~TProbe() override { *destroying = ComponentState().Contains(csDestroying); }
  };
  bool seen = false;
  auto* owner = new TComponent(nullptr);
  auto* probe = new TProbe(owner);
  probe->destroying = &seen;
  delete owner;
  EXPECT_TRUE(seen);
}

}  // namespace
