// The component model under the engines: persistent objects, collections of items and
// components that own other components.
//
// Ownership: a TCollection owns its items (an item leaves its collection when destroyed);
// a TComponent owns the components created with it as owner and destroys them, last first,
// in its destructor. Components referring to components they do not own ask to be told of
// their removal (FreeNotification) and then get Notification(that, opRemove).
// Notification, Update and Notify are called on fully constructed objects only: the base
// destructors announce removals to the remaining objects, never to the one being destroyed.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/rtl/AnsiString.h"
#include "platform/rtl/Exceptions.h"
#include "platform/rtl/Object.h"

namespace qd {

// A set of enumerators of an enumeration whose values lie in 0..63.
template <typename E>
class EnumSet {
 public:
  constexpr EnumSet() = default;
  constexpr EnumSet(std::initializer_list<E> items) {
    for (E e : items) Include(e);
  }
  constexpr bool Contains(E e) const { return (bits_ >> static_cast<unsigned>(e)) & 1u; }
  constexpr EnumSet& Include(E e) {
    bits_ |= std::uint64_t{1} << static_cast<unsigned>(e);
    return *this;
  }
  constexpr EnumSet& Exclude(E e) {
    bits_ &= ~(std::uint64_t{1} << static_cast<unsigned>(e));
    return *this;
  }
  constexpr bool Empty() const { return bits_ == 0; }
  constexpr std::uint64_t Bits() const { return bits_; }
  friend constexpr EnumSet operator+(EnumSet a, EnumSet b) { return FromBits(a.bits_ | b.bits_); }
  friend constexpr EnumSet operator-(EnumSet a, EnumSet b) { return FromBits(a.bits_ & ~b.bits_); }
  friend constexpr EnumSet operator*(EnumSet a, EnumSet b) { return FromBits(a.bits_ & b.bits_); }
  friend constexpr bool operator==(EnumSet a, EnumSet b) = default;

 private:
  static constexpr EnumSet FromBits(std::uint64_t bits) {
    EnumSet s;
    s.bits_ = bits;
    return s;
  }
  std::uint64_t bits_ = 0;
};

// EListError "List index out of bounds (<Index>)", the one report of a bad list position.
[[noreturn]] void ListIndexError(int Index);

}  // namespace qd

class TPersistent;
class TCollection;
class TComponent;
class TReader;
class TWriter;
class TStream;

// The streaming hook of DefineProperties: a filer reads or writes the extra, non-published
// properties of an object. Form storage supplies the concrete filer; the reader and writer
// types are its own.
class TFiler : public TObject {
 public:
  // The object of the ancestor form being compared with (to decide whether to write), or none.
  virtual TPersistent* Ancestor() const { return nullptr; }
  virtual void DefineProperty(const AnsiString& Name, std::function<void(TReader&)> ReadData,
                              std::function<void(TWriter&)> WriteData, bool HasData) = 0;
  virtual void DefineBinaryProperty(const AnsiString& Name,
                                    std::function<void(TStream&)> ReadData,
                                    std::function<void(TStream&)> WriteData, bool HasData) = 0;
};

class TPersistent : public TObject {
 public:
  // Copies Source into this object: the source's AssignTo decides; by default the pair is
  // incompatible and EConvertError "Cannot assign a <source class> to a <this class>" is raised.
  virtual void Assign(TPersistent* Source);
  // The dotted path naming this object inside its owners ("Form1.Table1", "Indexes[2]").
  virtual AnsiString GetNamePath() const;
  // The object whose path precedes this one's (collection of an item, owner of a collection).
  virtual TPersistent* GetOwner() const { return nullptr; }
  // Extra properties that the filer streams besides the published ones; none by default.
  virtual void DefineProperties(TFiler* Filer);

 protected:
  virtual void AssignTo(TPersistent* Dest);
  [[noreturn]] void AssignError(TPersistent* Source);
};

class TCollectionItem : public TPersistent {
 public:
  // The item is not yet in Collection: TCollection::Add/Insert put it there. Collection() is
  // already set during construction so that defaults may depend on it.
  explicit TCollectionItem(TCollection* Collection);
  ~TCollectionItem() override;

  TCollection* Collection() const { return collection_; }
  // Moves the item to another collection, which takes ownership (the item must have been
  // made with new); none hands the item to the caller, as Extract does.
  void SetCollection(TCollection* Value);
  int ID() const { return id_; }
  int Index() const;
  void SetIndex(int Value);
  AnsiString DisplayName() const { return GetDisplayName(); }
  virtual void SetDisplayName(const AnsiString& Value);

  AnsiString GetNamePath() const override;
  TPersistent* GetOwner() const override;

 protected:
  virtual AnsiString GetDisplayName() const;
  // Tells the collection that this item (or, with AllItems, every item) changed.
  void Changed(bool AllItems);

 private:
  friend class TCollection;
  TCollection* collection_ = nullptr;
  int id_ = -1;
  bool inserted_ = false;
};

enum TCollectionNotification { cnAdded, cnExtracting, cnDeleting };

class TCollection : public TPersistent {
 public:
  // The item class of the collection: makes one item for the given collection.
  using TItemClass = std::function<std::unique_ptr<TCollectionItem>(TCollection*)>;
  template <typename T>
  static TItemClass ItemClassOf() {
    return [](TCollection* c) { return std::make_unique<T>(c); };
  }

  explicit TCollection(TItemClass ItemClass);
  ~TCollection() override;

  TCollectionItem* Add();
  TCollectionItem* Insert(int Index);
  // Takes an item made by the caller (it must have been constructed for this collection).
  TCollectionItem* AddItem(std::unique_ptr<TCollectionItem> Item);
  void Delete(int Index);
  void Clear();
  // Removes the item without destroying it and hands it to the caller.
  std::unique_ptr<TCollectionItem> Extract(TCollectionItem* Item);

  int Count() const { return static_cast<int>(items_.size()); }
  TCollectionItem* Items(int Index) const;
  void SetItems(int Index, TCollectionItem* Value) { Items(Index)->Assign(Value); }
  TCollectionItem* FindItemID(int ID) const;
  const TItemClass& ItemClass() const { return item_class_; }

  virtual void BeginUpdate();
  virtual void EndUpdate();
  int UpdateCount() const { return update_count_; }

  void Assign(TPersistent* Source) override;
  AnsiString GetNamePath() const override;

 protected:
  // Called after an item was added and before one leaves (extracted or deleted).
  virtual void Notify(TCollectionItem* Item, TCollectionNotification Action);
  // A change of Item, or of the whole collection when Item is none; outside an update bracket.
  virtual void Update(TCollectionItem* Item);
  void Changed();

 private:
  friend class TCollectionItem;
  void InsertItem(std::unique_ptr<TCollectionItem> Item, int Index);
  std::unique_ptr<TCollectionItem> RemoveItem(TCollectionItem* Item, TCollectionNotification How);
  void Move(int CurIndex, int NewIndex);
  [[noreturn]] static void IndexError(int Index);

  TItemClass item_class_;
  std::vector<std::unique_ptr<TCollectionItem>> items_;
  int next_id_ = 0;
  int update_count_ = 0;
};

// A collection with an owner, for the path and for items that reach their owner.
class TOwnedCollection : public TCollection {
 public:
  TOwnedCollection(TPersistent* Owner, TItemClass ItemClass)
      : TCollection(std::move(ItemClass)), owner_(Owner) {}
  TPersistent* GetOwner() const override { return owner_; }

 private:
  TPersistent* owner_;
};

enum TOperation { opInsert, opRemove };
enum TComponentStateFlag {
  csLoading,
  csReading,
  csWriting,
  csDestroying,
  csDesigning,
  csAncestor,
  csUpdating,
  csFixups,
  csFreeNotification,
  csInline,
  csDesignInstance
};
using TComponentState = qd::EnumSet<TComponentStateFlag>;

class TComponent : public TPersistent {
 public:
  explicit TComponent(TComponent* AOwner);
  ~TComponent() override;
  TComponent(const TComponent&) = delete;
  TComponent& operator=(const TComponent&) = delete;

  TComponent* Owner() const { return owner_; }
  const AnsiString& Name() const { return name_; }
  virtual void SetName(const AnsiString& Value) { name_ = Value; }
  intptr_t Tag() const { return tag_; }
  void SetTag(intptr_t Value) { tag_ = Value; }

  int ComponentCount() const { return static_cast<int>(components_.size()); }
  TComponent* Components(int Index) const;
  // The owned component of that name, compared without regard to ASCII case; none if absent.
  TComponent* FindComponent(const AnsiString& AName) const;
  void InsertComponent(TComponent* AComponent);
  void RemoveComponent(TComponent* AComponent);
  void DestroyComponents();

  // Asks that AComponent be told (Notification opRemove) when this component goes away,
  // and this one when it goes away.
  void FreeNotification(TComponent* AComponent);
  void RemoveFreeNotification(TComponent* AComponent);

  TComponentState ComponentState() const { return state_; }
  void SetDesigning(bool Value);
  // The loading bracket of form storage: BeginLoading sets csLoading and csReading; after the
  // stored properties are set, EndLoading clears csReading and runs Loaded.
  void BeginLoading();
  void EndLoading();
  void Destroying();

  AnsiString GetNamePath() const override { return name_; }
  TPersistent* GetOwner() const override { return owner_; }

 protected:
  // The last step of loading; clears csLoading. Overrides call it first.
  virtual void Loaded();
  // AComponent was inserted into or is being removed from this component's owner tree, or a
  // component that asked for free notification is going away. Forwards to owned components.
  virtual void Notification(TComponent* AComponent, TOperation Operation);

 private:
  TComponent* owner_ = nullptr;
  AnsiString name_;
  intptr_t tag_ = 0;
  TComponentState state_;
  std::vector<TComponent*> components_;     // owned
  std::vector<TComponent*> free_notifies_;  // not owned
};
