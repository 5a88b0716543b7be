/*
 * Checks field and index definitions: lookup by name, numbering, the updated flag, nested
 * definitions, copying, and the making of fields from definitions. The datasets are mocks with an
 * empty field list, filled by each test itself. The last test turns to live fields and follows a
 * nested dataset from its first use to the closing of its parent.
 */
#include "platform/db/FieldDefs.h"

#include <gtest/gtest.h>

#include "platform/db/DataSet_testing.h"

namespace {

using qd::testing::MockDataSet;

TEST(FieldDefs, AddFindAndNumbers) {
  MockDataSet ds({});
  TFieldDefs* defs = ds.FieldDefs();
  defs->Add("COD_SEG", ftString, 5, true);
  TFieldDef* premio = defs->Add("PREMIO", ftFloat);
  premio->SetPrecision(2);
  EXPECT_EQ(defs->Count(), 2);
  // Indexes count from 0 and ignore case, while the field numbers checked below count from 1.
  EXPECT_EQ(defs->IndexOf("premio"), 1);
  EXPECT_EQ(defs->IndexOf("NONE"), -1);
  EXPECT_EQ(defs->Find("cod_seg")->Size(), 5);
  EXPECT_TRUE(defs->Find("COD_SEG")->Required());
  EXPECT_EQ(defs->Items(0)->FieldNo(), 1);
  EXPECT_EQ(premio->FieldNo(), 2);
  EXPECT_EQ(premio->DataSet(), &ds);
  try {
    defs->Find("X");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Field 'X' not found");
  }
  // Adding definitions leaves the flag off, so it is switched on by hand to show that a single
  // setter clears it.
  defs->SetUpdated(true);
  premio->SetSize(3);
  EXPECT_FALSE(defs->Updated()) << "a change makes the definitions out of date";
}

TEST(FieldDefs, ChildDefinitionsAndAssign) {
  MockDataSet ds({});
  TFieldDef* parent = ds.FieldDefs()->Add("NEST", ftDataSet);
  parent->ChildDefs()->Add("A", ftInteger);
  EXPECT_TRUE(parent->HasChildDefs());
  EXPECT_EQ(parent->ChildDefs()->Items(0)->ParentDef(), parent);
  // The dotted name finds the child, but the answer is the position of NEST, its top-level parent.
  EXPECT_EQ(ds.FieldDefs()->IndexOf("NEST.A"), 0);
  // With no owner this collection has no dataset, so the copy must carry everything itself,
  // children included.
  TFieldDefs copy(nullptr);
  copy.Assign(ds.FieldDefs());
  ASSERT_EQ(copy.Count(), 1);
  EXPECT_EQ(copy.Items(0)->DataType(), ftDataSet);
  EXPECT_EQ(copy.Items(0)->ChildDefs()->Items(0)->Name(), "A");
}

TEST(FieldDefs, CreateFieldMakesNoFieldForUnknownTypes) {
  MockDataSet ds({});
  ds.FieldDefs()->Add("U", ftUnknown);
  ds.FieldDefs()->Add("N", ftSmallint);
  EXPECT_EQ(ds.FieldDefs()->Items(0)->CreateField(&ds), nullptr);
  TField* f = ds.FieldDefs()->Items(1)->CreateField(&ds);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->FieldName(), "N");
  EXPECT_EQ(f->DataSet(), &ds);
  // Only the definition of a known type added a field to the dataset.
  EXPECT_EQ(ds.FieldCount(), 1);
}

TEST(IndexDefs, AddFindOptions) {
  MockDataSet ds({});
  TIndexDefs defs(&ds);
  TIndexDef* a = defs.Add("index1", "tabela;campo", {});
  // Because of ixExpression the second argument is stored as the expression, not as a field list.
  TIndexDef* b = defs.Add("byKey", "apolice+item", {ixExpression, ixUnique});
  b->SetDescFields("apolice");
  EXPECT_EQ(defs.Count(), 2);
  EXPECT_EQ(defs.Find("INDEX1"), a);
  EXPECT_EQ(a->Fields(), "tabela;campo");
  EXPECT_TRUE(a->Options().Empty());
  EXPECT_EQ(b->Expression(), "apolice+item");
  EXPECT_TRUE(b->Options().Contains(ixUnique));
  EXPECT_TRUE(b->Options().Contains(ixExpression));
  EXPECT_EQ(b->DescFields(), "apolice");
  EXPECT_EQ(defs.IndexOf("none"), -1);
  try {
    defs.Find("index9");
    ADD_FAILURE();
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Index 'index9' not found");
  }
  TIndexDefs copy(&ds);
  copy.Assign(&defs);
  EXPECT_EQ(copy.Items(1)->Name(), "byKey");
  EXPECT_EQ(copy.Items(1)->Options(), b->Options());
}

TEST(NestedDataSets, MadeOnFirstUseAndFreedWithTheField) {
  MockDataSet parent({{"ID", ftInteger}, {"KIDS", ftDataSet}});
  int made = 0;
  // The factory counts its calls, so the test can tell a cached nested dataset from a newly made
  // one.
  parent.SetNestedDataSetClass([&made](TComponent* owner) -> TDataSet* {
    ++made;
    return new MockDataSet({{"X", ftInteger}}, owner);
  });
  parent.Open();
  auto* field = static_cast<TDataSetField*>(parent.FieldByName("KIDS"));
  TDataSet* nested = field->NestedDataSet();
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(field->NestedDataSet(), nested);
  EXPECT_EQ(made, 1);
  EXPECT_EQ(nested->DataSetField(), field);
  EXPECT_EQ(parent.NestedDataSets().size(), 1u);
  parent.Close();  // the default field and its dataset go
  EXPECT_TRUE(parent.NestedDataSets().empty());
}

}  // namespace
