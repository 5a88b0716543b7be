/*
 * Holds the descriptions from which a dataset builds its field objects, and the matching
 * descriptions of its indexes. Setters store a value and call Changed, which through the
 * collection's Update(TCollectionItem*) clears the updated flag; TFieldDefs::Update() then has the
 * dataset refill the definitions. CreateField turns one definition, with its children, into live
 * fields attached to the dataset or to a parent field. Child definitions form a tree: each child
 * collection is owned by its parent definition and shares that definition's dataset.
 */
#include "platform/db/FieldDefs.h"

#include "platform/db/DBConsts.h"
#include "platform/db/DataSet.h"
#include "platform/rtl/SysUtils.h"

using namespace dbconsts;

// ---- TFieldDef -------------------------------------------------------------------------------

TFieldDef::TFieldDef(TCollection* Collection) : TCollectionItem(Collection) {
  // Numbered in order of definition: the position it is about to take, counted from 1.
  if (Collection != nullptr) field_no_ = Collection->Count() + 1;
}

TFieldDef::~TFieldDef() = default;

void TFieldDef::SetName(const AnsiString& Value) {
  name_ = Value;
  Changed(false);
}

void TFieldDef::SetDataType(TFieldType Value) {
  data_type_ = Value;
  Changed(false);
}

void TFieldDef::SetSize(int Value) {
  size_ = Value;
  Changed(false);
}

void TFieldDef::SetPrecision(int Value) {
  precision_ = Value;
  Changed(false);
}

void TFieldDef::SetRequired(bool Value) {
  if (Value)
    attributes_.Include(faRequired);
  else
    attributes_.Exclude(faRequired);
  Changed(false);
}

void TFieldDef::SetAttributes(TFieldAttributes Value) {
  attributes_ = Value;
  Changed(false);
}

// Creates an empty collection on first call, owned by this definition, so HasChildDefs still
// answers false until something is added to it.
TFieldDefs* TFieldDef::ChildDefs() {
  if (!child_defs_) child_defs_ = std::make_unique<TFieldDefs>(this);
  return child_defs_.get();
}

bool TFieldDef::HasChildDefs() const { return child_defs_ && child_defs_->Count() > 0; }

// The parent is the owner of the collection this definition sits in; a top-level definition, whose
// collection belongs to a dataset or to nobody, gets null.
TFieldDef* TFieldDef::ParentDef() const {
  auto* defs = dynamic_cast<TFieldDefs*>(Collection());
  return defs != nullptr ? defs->ParentDef() : nullptr;
}

TDataSet* TFieldDef::DataSet() const {
  auto* defs = dynamic_cast<TFieldDefs*>(Collection());
  return defs != nullptr ? defs->DataSet() : nullptr;
}

TField* TFieldDef::CreateField(TComponent* Owner, TObjectField* ParentField,
                               const AnsiString& FieldName) {
  TField* field = CreateFieldOfType(data_type_, Owner);
  if (field == nullptr) return nullptr;
  try {
    // Name, size and kind are set before the field is attached, because those setters check that
    // the dataset is closed once the field has one.
    field->SetFieldName(FieldName.empty() ? name_ : FieldName);
    field->SetSize(size_);
    field->SetRequired(Required());
    if (attributes_.Contains(faReadonly)) field->SetReadOnly(true);
    if (internal_calc_) field->SetFieldKind(fkInternalCalc);
    if (auto* bcd = dynamic_cast<TBCDField*>(field)) bcd->SetPrecision(precision_);
    // A precision of 0 leaves the float field's own default in place, while a BCD field above
    // takes whatever value the definition has.
    if (auto* fl = dynamic_cast<TFloatField*>(field); fl != nullptr && precision_ > 0)
      fl->SetPrecision(precision_);
    if (ParentField != nullptr)
      field->SetParentField(ParentField);
    else
      field->SetDataSet(DataSet());
    // Children come after the object field is attached, since SetParentField copies the parent's
    // dataset into each child. The recursion handles deeper levels, and the new children are
    // reached through the object field's list.
    if (auto* object = dynamic_cast<TObjectField*>(field); object != nullptr && HasChildDefs()) {
      for (int i = 0; i < child_defs_->Count(); ++i)
        child_defs_->Items(i)->CreateField(Owner, object);
    }
  } catch (...) {
    // Attaching throws when the dataset is open, for example. The field's destructor also takes it
    // out of any list it had already joined.
    delete field;
    throw;
  }
  return field;
}

// Copies the description and its children deeply. The field number is not copied: the target keeps
// the one it got from its own place in its collection.
void TFieldDef::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TFieldDef*>(Source);
  if (s == nullptr) {
    TCollectionItem::Assign(Source);
    return;
  }
  name_ = s->name_;
  data_type_ = s->data_type_;
  size_ = s->size_;
  precision_ = s->precision_;
  attributes_ = s->attributes_;
  internal_calc_ = s->internal_calc_;
  if (s->HasChildDefs())
    ChildDefs()->Assign(s->child_defs_.get());
  else if (child_defs_)
    child_defs_->Clear();
  Changed(false);
}

// ---- TFieldDefs ------------------------------------------------------------------------------

TFieldDefs::TFieldDefs(TPersistent* Owner)
    : TOwnedCollection(Owner, TCollection::ItemClassOf<TFieldDef>()) {
  // The dataset is found once, here. A child collection takes it from its parent definition, and
  // with a null owner it stays null.
  if (auto* ds = dynamic_cast<TDataSet*>(Owner))
    data_set_ = ds;
  else if (auto* def = dynamic_cast<TFieldDef*>(Owner))
    data_set_ = def->DataSet();
}

TFieldDef* TFieldDefs::AddFieldDef() { return static_cast<TFieldDef*>(TCollection::Add()); }

TFieldDef* TFieldDefs::Add(const AnsiString& Name, TFieldType DataType, int Size, bool Required) {
  TFieldDef* def = AddFieldDef();
  // Groups the four setters into one change notice; the guard's destructor calls EndUpdate even if
  // a setter throws.
  BeginUpdate();
  struct End {
    TFieldDefs* d;
    ~End() { d->EndUpdate(); }
  } end{this};
  def->SetName(Name);
  def->SetDataType(DataType);
  def->SetSize(Size);
  def->SetRequired(Required);
  return def;
}

TFieldDef* TFieldDefs::Find(const AnsiString& Name) const {
  const int i = IndexOf(Name);
  if (i < 0) DatabaseError(Format(SFieldNotFound, Name));
  return Items(i);
}

// A plain name match wins, even for a name containing a dot. Otherwise "NEST.A" is split at the
// first dot and the rest is searched in NEST's children, so "A.B.C" descends level by level. The
// index returned is that of the top-level definition in this collection, not of the child.
int TFieldDefs::IndexOf(const AnsiString& Name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), Name)) return i;
  // Child definitions are found by "Parent.Child".
  const std::size_t dot = Name.find('.');
  if (dot != AnsiString::npos) {
    for (int i = 0; i < Count(); ++i) {
      TFieldDef* def = Items(i);
      if (def->HasChildDefs() && SameText(def->Name(), Name.substr(0, dot)) &&
          def->ChildDefs()->IndexOf(Name.substr(dot + 1)) >= 0)
        return i;
    }
  }
  return -1;
}

TFieldDef* TFieldDefs::ParentDef() const { return dynamic_cast<TFieldDef*>(GetOwner()); }

void TFieldDefs::Update() {
  if (data_set_ != nullptr && !updated_) {
    data_set_->InitFieldDefs();
    // Set after InitFieldDefs, because adding definitions there clears the flag through the other
    // Update. If the call throws, the flag stays false and the next Update tries again.
    updated_ = true;
  }
}

void TFieldDefs::Update(TCollectionItem*) { updated_ = false; }

// ---- TIndexDef, TIndexDefs -------------------------------------------------------------------

void TIndexDef::SetName(const AnsiString& Value) {
  name_ = Value;
  Changed(false);
}

void TIndexDef::SetFields(const AnsiString& Value) {
  fields_ = Value;
  Changed(false);
}

void TIndexDef::SetOptions(TIndexOptions Value) {
  options_ = Value;
  Changed(false);
}

void TIndexDef::SetDescFields(const AnsiString& Value) {
  desc_fields_ = Value;
  Changed(false);
}

void TIndexDef::SetCaseInsFields(const AnsiString& Value) {
  case_ins_fields_ = Value;
  Changed(false);
}

// A non-empty expression also turns on ixExpression; an empty one leaves the options as they are.
void TIndexDef::SetExpression(const AnsiString& Value) {
  expression_ = Value;
  if (!Value.empty()) options_.Include(ixExpression);
  Changed(false);
}

void TIndexDef::Assign(TPersistent* Source) {
  auto* s = dynamic_cast<TIndexDef*>(Source);
  if (s == nullptr) {
    TCollectionItem::Assign(Source);
    return;
  }
  name_ = s->name_;
  fields_ = s->fields_;
  desc_fields_ = s->desc_fields_;
  case_ins_fields_ = s->case_ins_fields_;
  expression_ = s->expression_;
  options_ = s->options_;
  Changed(false);
}

TIndexDefs::TIndexDefs(TDataSet* DataSet)
    : TOwnedCollection(DataSet, TCollection::ItemClassOf<TIndexDef>()), data_set_(DataSet) {}

TIndexDef* TIndexDefs::AddIndexDef() { return static_cast<TIndexDef*>(TCollection::Add()); }

TIndexDef* TIndexDefs::Add(const AnsiString& Name, const AnsiString& Fields, TIndexOptions Options) {
  TIndexDef* def = AddIndexDef();
  def->SetName(Name);
  // Fields carries the key expression when ixExpression is given, and a field list otherwise.
  if (Options.Contains(ixExpression))
    def->SetExpression(Fields);
  else
    def->SetFields(Fields);
  // Replaces the whole option set, so it comes last; in the expression branch Options contains
  // ixExpression already.
  def->SetOptions(Options);
  return def;
}

TIndexDef* TIndexDefs::Find(const AnsiString& Name) const {
  const int i = IndexOf(Name);
  if (i < 0) DatabaseError(Format(SIndexNotFound, Name));
  return Items(i);
}

int TIndexDefs::IndexOf(const AnsiString& Name) const {
  for (int i = 0; i < Count(); ++i)
    if (SameText(Items(i)->Name(), Name)) return i;
  return -1;
}

void TIndexDefs::Update() { updated_ = true; }

void TIndexDefs::Update(TCollectionItem*) { updated_ = false; }
