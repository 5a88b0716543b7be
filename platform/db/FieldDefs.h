// Field and index definitions of a dataset.
//
// TFieldDefs describes the fields an engine offers (name, type, size, precision, required,
// number); a dataset owns one and makes its default field objects from it (CreateField).
// Numbers count from 1 in order of definition. A definition with ftUnknown gets no field.
// TIndexDefs describes indexes by name, ";"-separated field list and options.
// Both collections own their items; changing them marks them not Updated, and Update asks
// the dataset to describe itself again when they are out of date.
#pragma once

#include <memory>

#include "platform/db/Classes.h"
#include "platform/db/DBTypes.h"

class TDataSet;
class TField;
class TFieldDefs;
class TObjectField;

class TFieldDef : public TCollectionItem {
 public:
  explicit TFieldDef(TCollection* Collection);
  ~TFieldDef() override;

  const AnsiString& Name() const { return name_; }
  void SetName(const AnsiString& Value);
  TFieldType DataType() const { return data_type_; }
  void SetDataType(TFieldType Value);
  int Size() const { return size_; }
  void SetSize(int Value);
  int Precision() const { return precision_; }
  void SetPrecision(int Value);
  bool Required() const { return attributes_.Contains(faRequired); }
  void SetRequired(bool Value);
  int FieldNo() const { return field_no_; }
  void SetFieldNo(int Value) { field_no_ = Value; }
  TFieldAttributes Attributes() const { return attributes_; }
  void SetAttributes(TFieldAttributes Value);
  bool InternalCalcField() const { return internal_calc_; }
  void SetInternalCalcField(bool Value) { internal_calc_ = Value; }

  // Nested definitions (ADT and dataset fields); made on first use.
  TFieldDefs* ChildDefs();
  bool HasChildDefs() const;
  TFieldDef* ParentDef() const;
  TDataSet* DataSet() const;

  // Makes the field object of this definition's type, owned by Owner, in the dataset's fields
  // (or in ParentField's). A type without a field class gives none.
  TField* CreateField(TComponent* Owner, TObjectField* ParentField = nullptr,
                      const AnsiString& FieldName = "");

  void Assign(TPersistent* Source) override;

 protected:
  AnsiString GetDisplayName() const override { return name_; }

 private:
  AnsiString name_;
  TFieldType data_type_ = ftUnknown;
  int size_ = 0;
  int precision_ = 0;
  int field_no_ = 0;
  TFieldAttributes attributes_;
  bool internal_calc_ = false;
  std::unique_ptr<TFieldDefs> child_defs_;
};

class TFieldDefs : public TOwnedCollection {
 public:
  // Owner is the dataset, or the parent definition for child definitions.
  explicit TFieldDefs(TPersistent* Owner);

  TFieldDef* Add(const AnsiString& Name, TFieldType DataType, int Size = 0, bool Required = false);
  TFieldDef* AddFieldDef();
  TFieldDef* Items(int Index) const { return static_cast<TFieldDef*>(TCollection::Items(Index)); }
  // "Field '%s' not found" (EDatabaseError) when absent; names compare without ASCII case.
  TFieldDef* Find(const AnsiString& Name) const;
  int IndexOf(const AnsiString& Name) const;
  TFieldDef* ParentDef() const;
  TDataSet* DataSet() const { return data_set_; }

  bool Updated() const { return updated_; }
  void SetUpdated(bool Value) { updated_ = Value; }
  // Out of date: the dataset fills the definitions again (TDataSet::InitFieldDefs).
  void Update();

 protected:
  void Update(TCollectionItem* Item) override;

 private:
  TDataSet* data_set_ = nullptr;
  bool updated_ = false;
};

class TIndexDef : public TCollectionItem {
 public:
  explicit TIndexDef(TCollection* Collection) : TCollectionItem(Collection) {}

  const AnsiString& Name() const { return name_; }
  void SetName(const AnsiString& Value);
  // Field names separated by ";".
  const AnsiString& Fields() const { return fields_; }
  void SetFields(const AnsiString& Value);
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions Value);
  const AnsiString& DescFields() const { return desc_fields_; }
  void SetDescFields(const AnsiString& Value);
  const AnsiString& CaseInsFields() const { return case_ins_fields_; }
  void SetCaseInsFields(const AnsiString& Value);
  // The key expression of an ixExpression index.
  const AnsiString& Expression() const { return expression_; }
  void SetExpression(const AnsiString& Value);

  void Assign(TPersistent* Source) override;

 protected:
  AnsiString GetDisplayName() const override { return name_; }

 private:
  AnsiString name_;
  AnsiString fields_;
  AnsiString desc_fields_;
  AnsiString case_ins_fields_;
  AnsiString expression_;
  TIndexOptions options_;
};

class TIndexDefs : public TOwnedCollection {
 public:
  explicit TIndexDefs(TDataSet* DataSet);

  TIndexDef* Add(const AnsiString& Name, const AnsiString& Fields, TIndexOptions Options);
  TIndexDef* AddIndexDef();
  TIndexDef* Items(int Index) const { return static_cast<TIndexDef*>(TCollection::Items(Index)); }
  // "Index '%s' not found" (EDatabaseError) when absent; names compare without ASCII case.
  TIndexDef* Find(const AnsiString& Name) const;
  int IndexOf(const AnsiString& Name) const;
  TDataSet* DataSet() const { return data_set_; }

  bool Updated() const { return updated_; }
  void SetUpdated(bool Value) { updated_ = Value; }
  void Update();

 protected:
  void Update(TCollectionItem* Item) override;

 private:
  TDataSet* data_set_ = nullptr;
  bool updated_ = false;
};
