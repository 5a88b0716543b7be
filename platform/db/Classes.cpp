/*
 * Implements assignment between objects, collections that own their items, and trees of components
 * that own one another. Collection items are held by unique_ptr and enter or leave through
 * InsertItem and RemoveItem, which notify and then report a change; an update count holds those
 * reports back during bulk work. Components are held by raw pointer and deleted by their owner.
 * Insertions and removals are passed down the tree, and a two-sided list of free notifications
 * lets components with different owners drop references to each other in time.
 */
#include "platform/db/Classes.h"

#include <algorithm>

// ---- TPersistent -------------------------------------------------------------------------

void TPersistent::Assign(TPersistent* Source) {
  // The source gets the first say through AssignTo, so either side can implement a conversion. If
  // neither does, the base AssignTo ends in the destination's AssignError, which names both
  // classes.
  if (Source != nullptr) {
    Source->AssignTo(this);
    return;
  }
  AssignError(nullptr);
}

void TPersistent::AssignTo(TPersistent* Dest) { Dest->AssignError(this); }

void TPersistent::AssignError(TPersistent* Source) {
  const AnsiString source_name = Source != nullptr ? Source->ClassName() : AnsiString("nil");
  throw EConvertError("Cannot assign a " + source_name + " to a " + ClassName());
}

AnsiString TPersistent::GetNamePath() const {
  AnsiString result = ClassName();
  if (const TPersistent* owner = GetOwner()) {
    const AnsiString owner_path = owner->GetNamePath();
    if (!owner_path.empty()) result = owner_path + "." + result;
  }
  return result;
}

void TPersistent::DefineProperties(TFiler*) {}

// ---- TCollectionItem ---------------------------------------------------------------------

TCollectionItem::TCollectionItem(TCollection* Collection) : collection_(Collection) {}

TCollectionItem::~TCollectionItem() {
  // Leaving the collection hands ownership back to this destructor; the returned pointer
  // already refers to this object, so it must not delete it a second time.
  if (collection_ != nullptr && inserted_) collection_->RemoveItem(this, cnDeleting).release();
}

void TCollectionItem::SetCollection(TCollection* Value) {
  if (Value == collection_) return;
  std::unique_ptr<TCollectionItem> self;
  // Extraction hands the ownership over to self, so the item survives the move between
  // collections.
  if (collection_ != nullptr && inserted_) self = collection_->RemoveItem(this, cnExtracting);
  collection_ = Value;
  if (Value != nullptr) {
    // From here the collection deletes the item, so it must have been created with new.
    if (!self) self.reset(this);  // an item taken from nowhere becomes the collection's
    Value->InsertItem(std::move(self), Value->Count());
  } else {
    self.release();  // the caller owns the item now
  }
}

int TCollectionItem::Index() const {
  if (collection_ == nullptr) return -1;
  for (int i = 0; i < collection_->Count(); ++i)
    if (collection_->items_[i].get() == this) return i;
  return -1;
}

// An item outside a collection has index -1 and is left alone. Move checks the range and reports
// nothing itself, so the change is reported here, for all items because the others shift too.
void TCollectionItem::SetIndex(int Value) {
  const int cur = Index();
  if (cur >= 0 && cur != Value) {
    collection_->Move(cur, Value);
    Changed(true);
  }
}

AnsiString TCollectionItem::GetDisplayName() const { return ClassName(); }

void TCollectionItem::SetDisplayName(const AnsiString&) { Changed(false); }

AnsiString TCollectionItem::GetNamePath() const {
  if (collection_ == nullptr) return ClassName();
  return collection_->GetNamePath() + "[" + std::to_string(Index()) + "]";
}

TPersistent* TCollectionItem::GetOwner() const { return collection_; }

// An item still under construction, or one changed between BeginUpdate and EndUpdate, reports
// nothing; EndUpdate then makes one report for the whole collection.
void TCollectionItem::Changed(bool AllItems) {
  if (collection_ != nullptr && inserted_ && collection_->UpdateCount() == 0)
    collection_->Update(AllItems ? nullptr : this);
}

// ---- TCollection -------------------------------------------------------------------------

TCollection::TCollection(TItemClass ItemClass) : item_class_(std::move(ItemClass)) {}

TCollection::~TCollection() {
  // Items are released without notifications: a descendant's Notify is gone by now.
  ++update_count_;
  while (!items_.empty()) {
    std::unique_ptr<TCollectionItem> item = std::move(items_.back());
    items_.pop_back();
    // Without a collection the item's destructor skips RemoveItem, which would otherwise reach
    // back into the collection being destroyed.
    item->collection_ = nullptr;
  }
}

void qd::ListIndexError(int Index) {
  throw EListError("List index out of bounds (" + std::to_string(Index) + ")");
}

void TCollection::IndexError(int Index) { qd::ListIndexError(Index); }

TCollectionItem* TCollection::Add() { return Insert(Count()); }

TCollectionItem* TCollection::Insert(int Index) {
  if (Index < 0 || Index > Count()) IndexError(Index);
  if (!item_class_) throw EInvalidOperation("TCollection: no item class");
  // The item knows its collection from construction on but counts as inserted only after
  // InsertItem, so changes made in its constructor are not reported.
  std::unique_ptr<TCollectionItem> item = item_class_(this);
  TCollectionItem* raw = item.get();
  InsertItem(std::move(item), Index);
  return raw;
}

TCollectionItem* TCollection::AddItem(std::unique_ptr<TCollectionItem> Item) {
  TCollectionItem* raw = Item.get();
  InsertItem(std::move(Item), Count());
  return raw;
}

// Takes ownership and relies on the callers for a valid Index. The ID is drawn anew on each
// insertion, so an item moved to another collection does not keep its old one. The item is in its
// slot and marked inserted before Notify runs, so a handler can already ask for its Index.
void TCollection::InsertItem(std::unique_ptr<TCollectionItem> Item, int Index) {
  TCollectionItem* raw = Item.get();
  raw->collection_ = this;
  raw->id_ = next_id_++;
  items_.insert(items_.begin() + Index, std::move(Item));
  raw->inserted_ = true;
  Notify(raw, cnAdded);
  Changed();
}

std::unique_ptr<TCollectionItem> TCollection::RemoveItem(TCollectionItem* Item,
                                                         TCollectionNotification How) {
  auto it = std::find_if(items_.begin(), items_.end(),
                         [Item](const auto& p) { return p.get() == Item; });
  if (it == items_.end()) return nullptr;
  // The notification comes before the removal, while the item still has its index and collection.
  Notify(Item, How);
  // Find again: Notify may not reorder, but be exact about which slot goes.
  it = std::find_if(items_.begin(), items_.end(),
                    [Item](const auto& p) { return p.get() == Item; });
  std::unique_ptr<TCollectionItem> owned = std::move(*it);
  items_.erase(it);
  // Both are cleared before the item is handed back, so that destroying it does not start a second
  // removal.
  Item->inserted_ = false;
  Item->collection_ = nullptr;
  Changed();
  return owned;
}

void TCollection::Delete(int Index) {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  // RemoveItem has already reported the change when the item is destroyed, so Update sees the
  // collection without it.
  std::unique_ptr<TCollectionItem> item = RemoveItem(items_[Index].get(), cnDeleting);
  item.reset();
}

std::unique_ptr<TCollectionItem> TCollection::Extract(TCollectionItem* Item) {
  return RemoveItem(Item, cnExtracting);
}

void TCollection::Clear() {
  if (items_.empty()) return;
  // Holds back the report of each Delete, so that emptying gives a single Update; the guard ends
  // the update even when a notification raises. Deleting from the end avoids shifting the rest.
  BeginUpdate();
  struct Guard {
    TCollection* c;
    ~Guard() { c->EndUpdate(); }
  } guard{this};
  while (!items_.empty()) Delete(Count() - 1);
}

TCollectionItem* TCollection::Items(int Index) const {
  if (Index < 0 || Index >= Count()) IndexError(Index);
  return items_[Index].get();
}

TCollectionItem* TCollection::FindItemID(int ID) const {
  for (const auto& item : items_)
    if (item->id_ == ID) return item.get();
  return nullptr;
}

void TCollection::BeginUpdate() { ++update_count_; }

void TCollection::EndUpdate() {
  // An unmatched call leaves the count at 0 instead of going negative. With nested updates only
  // the outermost EndUpdate gets through to Update.
  if (update_count_ > 0) --update_count_;
  Changed();
}

void TCollection::Changed() {
  if (update_count_ == 0) Update(nullptr);
}

void TCollection::Notify(TCollectionItem*, TCollectionNotification) {}

void TCollection::Update(TCollectionItem*) {}

// NewIndex is the final position, counted after the item is taken out: moving 0 to 2 in A, B, C, D
// gives B, C, A, D.
void TCollection::Move(int CurIndex, int NewIndex) {
  if (CurIndex < 0 || CurIndex >= Count()) IndexError(CurIndex);
  if (NewIndex < 0 || NewIndex >= Count()) IndexError(NewIndex);
  std::unique_ptr<TCollectionItem> item = std::move(items_[CurIndex]);
  items_.erase(items_.begin() + CurIndex);
  items_.insert(items_.begin() + NewIndex, std::move(item));
}

void TCollection::Assign(TPersistent* Source) {
  auto* source = dynamic_cast<TCollection*>(Source);
  if (source == nullptr) {
    TPersistent::Assign(Source);
    return;
  }
  BeginUpdate();
  struct Guard {
    TCollection* c;
    ~Guard() { c->EndUpdate(); }
  } guard{this};
  // The old items go first, then each source item is copied into a new one through its own Assign.
  // If one raises, the items added so far remain.
  Clear();
  for (int i = 0; i < source->Count(); ++i) Add()->Assign(source->Items(i));
}

AnsiString TCollection::GetNamePath() const {
  AnsiString result = ClassName();
  const TPersistent* owner = GetOwner();
  if (owner == nullptr) return result;
  const AnsiString owner_path = owner->GetNamePath();
  if (owner_path.empty()) return result;
  return owner_path + "." + result;
}

// ---- TComponent --------------------------------------------------------------------------

TComponent::TComponent(TComponent* AOwner) {
  if (AOwner != nullptr) AOwner->InsertComponent(this);
}

TComponent::~TComponent() {
  Destroying();
  // Everyone who asked is told first, while this object still has its owned components.
  while (!free_notifies_.empty()) {
    TComponent* other = free_notifies_.back();
    free_notifies_.pop_back();
    // The link is cut on both sides before the call, so the other component no longer refers to
    // this one when its handler runs.
    other->free_notifies_.erase(
        std::remove(other->free_notifies_.begin(), other->free_notifies_.end(), this),
        other->free_notifies_.end());
    other->Notification(this, opRemove);
  }
  DestroyComponents();
  // The owner is told last. It is none when DestroyComponents deletes this component, because that
  // detaches it first.
  if (owner_ != nullptr) owner_->RemoveComponent(this);
}

TComponent* TComponent::Components(int Index) const {
  if (Index < 0 || Index >= ComponentCount()) qd::ListIndexError(Index);
  return components_[Index];
}

TComponent* TComponent::FindComponent(const AnsiString& AName) const {
  if (AName.empty()) return nullptr;
  for (TComponent* c : components_)
    if (SameText(c->name_, AName)) return c;
  return nullptr;
}

// A component has one owner at a time, so it leaves the former one first. It is already in the
// list when opInsert is sent and so receives the notification itself.
void TComponent::InsertComponent(TComponent* AComponent) {
  if (AComponent->owner_ != nullptr) AComponent->owner_->RemoveComponent(AComponent);
  components_.push_back(AComponent);
  AComponent->owner_ = this;
  Notification(AComponent, opInsert);
}

void TComponent::RemoveComponent(TComponent* AComponent) {
  auto it = std::find(components_.begin(), components_.end(), AComponent);
  if (it == components_.end()) return;
  components_.erase(it);
  AComponent->owner_ = nullptr;
  Notification(AComponent, opRemove);
}

void TComponent::DestroyComponents() {
  // Goes from the last to the first and looks at the list again each time, since a destructor may
  // remove further components.
  while (!components_.empty()) {
    TComponent* last = components_.back();
    RemoveComponent(last);
    delete last;
  }
}

// The request is recorded on both sides, so whichever component is destroyed first tells the
// other. Asking twice adds no second entry, and none or the component itself is ignored.
void TComponent::FreeNotification(TComponent* AComponent) {
  if (AComponent == nullptr || AComponent == this) return;
  if (std::find(free_notifies_.begin(), free_notifies_.end(), AComponent) == free_notifies_.end())
    free_notifies_.push_back(AComponent);
  if (std::find(AComponent->free_notifies_.begin(), AComponent->free_notifies_.end(), this) ==
      AComponent->free_notifies_.end())
    AComponent->free_notifies_.push_back(this);
  state_.Include(csFreeNotification);
}

void TComponent::RemoveFreeNotification(TComponent* AComponent) {
  free_notifies_.erase(std::remove(free_notifies_.begin(), free_notifies_.end(), AComponent),
                       free_notifies_.end());
  if (AComponent != nullptr)
    AComponent->free_notifies_.erase(
        std::remove(AComponent->free_notifies_.begin(), AComponent->free_notifies_.end(), this),
        AComponent->free_notifies_.end());
}

void TComponent::SetDesigning(bool Value) {
  if (Value)
    state_.Include(csDesigning);
  else
    state_.Exclude(csDesigning);
  for (TComponent* c : components_) c->SetDesigning(Value);
}

void TComponent::BeginLoading() { state_ = state_ + TComponentState{csLoading, csReading}; }

void TComponent::EndLoading() {
  // Reading ends before Loaded runs, while csLoading is left for Loaded to clear, so the two
  // states can be told apart there.
  state_.Exclude(csReading);
  Loaded();
}

void TComponent::Destroying() {
  // An owner marks its whole tree before anything is freed, and each owned destructor calls this
  // again; the check stops the repeated walk.
  if (state_.Contains(csDestroying)) return;
  state_.Include(csDestroying);
  for (TComponent* c : components_) c->Destroying();
}

void TComponent::Loaded() { state_.Exclude(csLoading); }

void TComponent::Notification(TComponent* AComponent, TOperation Operation) {
  // A component being removed must not stay in the notification list, where its pointer would
  // outlive it.
  if (Operation == opRemove && AComponent != nullptr) RemoveFreeNotification(AComponent);
  // Copy: a handler may free or insert components.
  const std::vector<TComponent*> owned = components_;
  // The copy may hold components that an earlier handler freed, so each pointer is looked up in
  // the current list before it is used.
  for (TComponent* c : owned)
    if (std::find(components_.begin(), components_.end(), c) != components_.end())
      c->Notification(AComponent, Operation);
}
