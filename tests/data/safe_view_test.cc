// Write-protected views of bags and arrays: reading through them, refused
// changes at every level of a tree, Equal and CopyTo.
#include <functional>

#include <gtest/gtest.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/ids.h>

#include "bag_test_util.h"
#include "data/doc_writer.h"

namespace nimbic::data::testing {
namespace {

// The tests keep two handles on the same data: the writable bag or array, and a view made from it
// by SafeBag or SafeArray. Reads go through the view and are compared with the source's answers;
// writes go through the view's own writing interface, fetched with AsWritable, and must fail. To
// show that a refused call did nothing, a test takes the source's document bytes beforehand and
// compares them afterwards. Bag views refuse with E_NOTIMPL and array views with E_FAIL, so the
// two codes are not interchangeable in the tables.
ComPtr<IZTDataRead> SafeBag(IZTDataRead* source) {
  ComPtr<IZTDataRead> view;
  EXPECT_EQ(Util::Data::CreateZTDataSafe(source, &view), 1);
  return view;
}

// The counterpart of SafeBag for arrays. The expected 1 is the creation function's success value,
// not an HRESULT.
ComPtr<IZTArrayRead> SafeArray(IZTArrayRead* source) {
  ComPtr<IZTArrayRead> view;
  EXPECT_EQ(Util::Data::CreateZTArraySafe(source, &view), 1);
  return view;
}

// What a caller holding a view reaches by asking it for the writing interface.
template <class Writable>
ComPtr<Writable> AsWritable(IUnknown* view, REFIID iid) {
  ComPtr<Writable> w;
  // A view does answer the writing interface with S_OK, so the refusal has to come from the single
  // methods and not from QueryInterface.
  EXPECT_EQ(view->QueryInterface(iid, w.AsOut()), S_OK);
  return w;
}

// Asks for both a success code and a non-null pointer. The reference obtained is dropped on
// return, so probing leaves the object's count as it was.
bool Answers(IUnknown* object, REFIID iid) {
  ComPtr<IUnknown> itf;
  return SUCCEEDED(object->QueryInterface(iid, itf.AsOut())) && itf;
}

// Must be given the wrapped object, since a view does not answer IZTChangeObject. The start value
// -1 is neither TRUE nor FALSE, so a call that failed to write its answer cannot pass for either.
BOOL Changed(IUnknown* object) {
  auto tracked = AsWritable<IZTChangeObject>(object, IID_IZTChangeObject);
  BOOL changed = -1;
  EXPECT_EQ(tracked->IsChanged(FALSE, &changed), S_OK);
  return changed;
}

// The array's content as bytes, for comparing before and after. Gives an empty vector when the
// array yields no document.
Bytes8 ArrayDocOf(IZTArrayRead* array) {
  ComPtr<IZTBuffer> doc;
  if (FAILED(array->GetDoc(&doc)) || !doc) return {};
  return BufferBytes(doc.Get());
}

// A bag of every value kind with a nested bag and an array of Int.
ComPtr<IZTData> FilledBag() {
  auto bag = MakeBag();
  SetEveryValueKind(bag.Get());
  ComPtr<IZTData> child;
  EXPECT_EQ(bag->SetNewData(u"child", &child), S_OK);
  EXPECT_EQ(child->SetInt(u"inner", 1), S_OK);
  ComPtr<IZTArray> list;
  EXPECT_EQ(bag->SetNewArray(u"list", &list), S_OK);
  EXPECT_EQ(list->AddInt(10), S_OK);
  // Has to come after the last write: filling the bag may mark it as changed, and the refusal test
  // expects FALSE after every row.
  EXPECT_EQ(AsWritable<IZTChangeObject>(bag.Get(), IID_IZTChangeObject)->SetChanged(FALSE), S_OK);
  return bag;
}

struct BagWrite {
  const char* name;
  // Takes the view as a parameter, so the table can be written down before the view exists.
  std::function<HRESULT(IZTData*)> call;
};

// The source is checked after every row rather than once at the end, so the trace names the very
// call that got through.
TEST(SafeBag, EveryWriteIsRefusedAndChangesNothing) {
  auto buf = MakeBuffer({1, 2});
  auto other = MakeBag();
  auto otherArray = MakeArray();
  auto doc = MakeBag();
  // A field the target bag does not have, so a SetDoc or SetDoc2 that took effect would show in
  // both the document and the field names.
  ASSERT_EQ(doc->SetInt(u"fromDoc", 1), S_OK);
  ComPtr<IZTBuffer> docBuf;
  ASSERT_EQ(doc->GetDoc(&docBuf), S_OK);
  Bytes8 docBytes = BufferBytes(docBuf.Get());
  const GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};

  // The arguments are real buffers, bags and arrays, so that a refusal cannot be blamed on a bad
  // one. SetInt is tried on an existing and on a new field, as replacing and adding are different
  // changes.
  const BagWrite writes[] = {
      {"SetBool", [](IZTData* v) { return v->SetBool(u"b", 0); }},
      {"SetByte", [](IZTData* v) { return v->SetByte(u"y", 1); }},
      {"SetChar", [](IZTData* v) { return v->SetChar(u"c", 1); }},
      {"SetWord", [](IZTData* v) { return v->SetWord(u"w", 1); }},
      {"SetShort", [](IZTData* v) { return v->SetShort(u"s", 1); }},
      {"SetDWord", [](IZTData* v) { return v->SetDWord(u"dw", 1); }},
      {"SetInt existing", [](IZTData* v) { return v->SetInt(u"n", 99); }},
      {"SetInt new", [](IZTData* v) { return v->SetInt(u"new", 99); }},
      {"SetStr", [](IZTData* v) { return v->SetStr(u"str", u"changed"); }},
      {"SetBuf", [&](IZTData* v) { return v->SetBuf(u"buf", buf.Get()); }},
      {"SetInterface", [&](IZTData* v) { return v->SetInterface(u"obj", IID_IUnknown, other.Get()); }},
      {"SetNewData", [](IZTData* v) {
         ComPtr<IZTData> made;
         return v->SetNewData(u"made", &made);
       }},
      {"SetData", [&](IZTData* v) { return v->SetData(u"other", other.Get()); }},
      {"SetNewArray", [](IZTData* v) {
         ComPtr<IZTArray> made;
         return v->SetNewArray(u"made", &made);
       }},
      {"SetArray", [&](IZTData* v) { return v->SetArray(u"otherList", otherArray.Get()); }},
      {"SetGuid", [&](IZTData* v) { return v->SetGuid(u"g", guid); }},
      {"SetInt64", [](IZTData* v) { return v->SetInt64(u"l", 5); }},
      {"SetDouble", [](IZTData* v) { return v->SetDouble(u"d", 2.5); }},
      {"SetBufTyped", [&](IZTData* v) { return v->SetBufTyped(u"t", buf.Get(), 7); }},
      {"SetDoc", [&](IZTData* v) { return v->SetDoc(docBuf.Get()); }},
      {"SetDoc2", [&](IZTData* v) {
         // SetDoc2 gets a copy of its own, so docBytes stays as it is whatever the call does with
         // the bytes.
         Bytes8 copy = docBytes;
         return v->SetDoc2(static_cast<UINT>(copy.size()), copy.data());
       }},
      {"GetData", [](IZTData* v) {
         // Listed among the writes because it would hand out the child in writable form; readers
         // use GetDataRead. "child" exists in the filled bag, so a missing field is not the reason
         // for the refusal.
         ComPtr<IZTData> child;
         return v->GetData(u"child", &child);
       }},
      {"GetArray", [](IZTData* v) {
         // Refused for the same reason as GetData: the list would come out writable. GetArrayRead
         // is the reading way.
         ComPtr<IZTArray> list;
         return v->GetArray(u"list", &list);
       }},
      {"RemoveAField", [](IZTData* v) { return v->RemoveAField(u"n", 0); }},
      {"Reserve", [](IZTData* v) { return v->Reserve(100); }},
  };

  auto bag = FilledBag();
  // Taken before the view is made, so that making it is covered by the comparison too.
  const Bytes8 before = DocOf(bag.Get());
  const auto names = FieldNames(bag.Get());
  auto view = SafeBag(bag.Get());
  auto writable = AsWritable<IZTData>(view.Get(), IID_IZTData);
  for (const BagWrite& w : writes) {
    SCOPED_TRACE(w.name);
    EXPECT_EQ(w.call(writable.Get()), E_NOTIMPL);
    EXPECT_EQ(DocOf(bag.Get()), before);
    EXPECT_EQ(FieldNames(bag.Get()), names);
    // Catches a call that marks the bag as changed although its document stays the same.
    EXPECT_EQ(Changed(bag.Get()), FALSE);
  }
}

struct ArrayWrite {
  const char* name;
  // Takes the array as a parameter because the whole table is run twice, against two different
  // arrays.
  std::function<HRESULT(IZTArray*)> call;
};

// Works like the bag test, with two differences: the expected code is E_FAIL, and the rows run on
// an array of Int and on an array of bags, so that SetInt and GetData each meet elements of their
// own kind.
TEST(SafeArray, EveryWriteIsRefusedAndChangesNothing) {
  auto buf = MakeBuffer({3});
  auto bag = MakeBag();
  auto other = MakeArray();
  const GUID guid = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  // Holds 1 and 2, while the Int array under test holds 7 and 8. The sizes agree, so only the
  // document comparison could reveal a SetDoc that was let through.
  auto source = MakeArray();
  ASSERT_EQ(source->AddInt(1), S_OK);
  ASSERT_EQ(source->AddInt(2), S_OK);
  ComPtr<IZTBuffer> docBuf;
  ASSERT_EQ(source->GetDoc(&docBuf), S_OK);
  Bytes8 docBytes = BufferBytes(docBuf.Get());

  // Each family is tried at index 0 (valid) so only the view can refuse it.
  const ArrayWrite writes[] = {
      {"AddBool", [](IZTArray* v) { return v->AddBool(1); }},
      {"AddByte", [](IZTArray* v) { return v->AddByte(1); }},
      {"AddChar", [](IZTArray* v) { return v->AddChar(1); }},
      {"AddWord", [](IZTArray* v) { return v->AddWord(1); }},
      {"AddShort", [](IZTArray* v) { return v->AddShort(1); }},
      {"AddDWord", [](IZTArray* v) { return v->AddDWord(1); }},
      {"AddInt", [](IZTArray* v) { return v->AddInt(3); }},
      {"AddStr", [](IZTArray* v) { return v->AddStr(u"x"); }},
      {"AddBuf", [&](IZTArray* v) { return v->AddBuf(buf.Get()); }},
      {"AddInterface", [&](IZTArray* v) { return v->AddInterface(IID_IUnknown, bag.Get()); }},
      {"AddNewData", [](IZTArray* v) {
         ComPtr<IZTData> made;
         return v->AddNewData(&made);
       }},
      {"AddData", [&](IZTArray* v) { return v->AddData(bag.Get()); }},
      {"AddNewArray", [](IZTArray* v) {
         ComPtr<IZTArray> made;
         return v->AddNewArray(&made);
       }},
      {"AddArray", [&](IZTArray* v) { return v->AddArray(other.Get()); }},
      {"AddGuid", [&](IZTArray* v) { return v->AddGuid(guid); }},
      {"AddInt64", [](IZTArray* v) { return v->AddInt64(1); }},
      {"AddDouble", [](IZTArray* v) { return v->AddDouble(1); }},
      {"AddBufTyped", [&](IZTArray* v) { return v->AddBufTyped(buf.Get(), 1); }},
      {"InsertBool", [](IZTArray* v) { return v->InsertBool(0, 1); }},
      {"InsertByte", [](IZTArray* v) { return v->InsertByte(0, 1); }},
      {"InsertChar", [](IZTArray* v) { return v->InsertChar(0, 1); }},
      {"InsertWord", [](IZTArray* v) { return v->InsertWord(0, 1); }},
      {"InsertShort", [](IZTArray* v) { return v->InsertShort(0, 1); }},
      {"InsertDWord", [](IZTArray* v) { return v->InsertDWord(0, 1); }},
      {"InsertInt", [](IZTArray* v) { return v->InsertInt(0, 3); }},
      {"InsertStr", [](IZTArray* v) { return v->InsertStr(0, u"x"); }},
      {"InsertBuf", [&](IZTArray* v) { return v->InsertBuf(0, buf.Get()); }},
      {"InsertInterface", [&](IZTArray* v) { return v->InsertInterface(0, IID_IUnknown, bag.Get()); }},
      {"InsertNewData", [](IZTArray* v) {
         ComPtr<IZTData> made;
         return v->InsertNewData(0, &made);
       }},
      {"InsertData", [&](IZTArray* v) { return v->InsertData(0, bag.Get()); }},
      {"InsertNewArray", [](IZTArray* v) {
         ComPtr<IZTArray> made;
         return v->InsertNewArray(0, &made);
       }},
      {"InsertArray", [&](IZTArray* v) { return v->InsertArray(0, other.Get()); }},
      {"InsertGuid", [&](IZTArray* v) { return v->InsertGuid(0, guid); }},
      {"InsertInt64", [](IZTArray* v) { return v->InsertInt64(0, 1); }},
      {"InsertDouble", [](IZTArray* v) { return v->InsertDouble(0, 1); }},
      {"InsertBufTyped", [&](IZTArray* v) { return v->InsertBufTyped(0, buf.Get(), 1); }},
      {"SetBool", [](IZTArray* v) { return v->SetBool(0, 1); }},
      {"SetByte", [](IZTArray* v) { return v->SetByte(0, 1); }},
      {"SetChar", [](IZTArray* v) { return v->SetChar(0, 1); }},
      {"SetWord", [](IZTArray* v) { return v->SetWord(0, 1); }},
      {"SetShort", [](IZTArray* v) { return v->SetShort(0, 1); }},
      {"SetDWord", [](IZTArray* v) { return v->SetDWord(0, 1); }},
      {"SetInt", [](IZTArray* v) { return v->SetInt(0, 99); }},
      {"SetStr", [](IZTArray* v) { return v->SetStr(0, u"x"); }},
      {"SetBuf", [&](IZTArray* v) { return v->SetBuf(0, buf.Get()); }},
      {"SetInterface", [&](IZTArray* v) { return v->SetInterface(0, IID_IUnknown, bag.Get()); }},
      {"SetNewData", [](IZTArray* v) {
         ComPtr<IZTData> made;
         return v->SetNewData(0, &made);
       }},
      {"SetData", [&](IZTArray* v) { return v->SetData(0, bag.Get()); }},
      {"SetNewArray", [](IZTArray* v) {
         ComPtr<IZTArray> made;
         return v->SetNewArray(0, &made);
       }},
      {"SetArray", [&](IZTArray* v) { return v->SetArray(0, other.Get()); }},
      {"SetGuid", [&](IZTArray* v) { return v->SetGuid(0, guid); }},
      {"SetInt64", [](IZTArray* v) { return v->SetInt64(0, 1); }},
      {"SetDouble", [](IZTArray* v) { return v->SetDouble(0, 1); }},
      {"SetBufTyped", [&](IZTArray* v) { return v->SetBufTyped(0, buf.Get(), 1); }},
      {"SetDoc", [&](IZTArray* v) { return v->SetDoc(docBuf.Get()); }},
      {"SetDoc2", [&](IZTArray* v) {
         Bytes8 copy = docBytes;
         return v->SetDoc2(static_cast<UINT>(copy.size()), copy.data());
       }},
      {"RemoveAt", [](IZTArray* v) { return v->RemoveAt(0); }},
      {"RemoveAll", [](IZTArray* v) { return v->RemoveAll(); }},
      {"GetData", [](IZTArray* v) {
         // Index 0 is a bag in the second array, so there the refusal cannot come from the index
         // or the element kind.
         ComPtr<IZTData> element;
         return v->GetData(0, &element);
       }},
      {"GetArray", [](IZTArray* v) {
         ComPtr<IZTArray> element;
         return v->GetArray(0, &element);
       }},
      {"MoveElement", [](IZTArray* v) { return v->MoveElement(0, 1); }},
      {"Reserve", [](IZTArray* v) { return v->Reserve(1000); }},
  };

  // An array of Int (the kind SetInt and friends accept) and an array of
  // bags (for GetData and SetData).
  auto ints = MakeArray();
  // Two elements make both indexes of MoveElement(0, 1) valid, and their different values would
  // make a swap visible.
  ASSERT_EQ(ints->AddInt(7), S_OK);
  ASSERT_EQ(ints->AddInt(8), S_OK);
  auto bags = MakeArray();
  ComPtr<IZTData> element;
  ASSERT_EQ(bags->AddNewData(&element), S_OK);
  // Only the first bag gets a field; the second stays empty, so moving one past the other would
  // alter the document.
  ASSERT_EQ(element->SetInt(u"e", 1), S_OK);
  ASSERT_EQ(bags->AddNewData(&element), S_OK);
  for (IZTArray* array : {ints.Get(), bags.Get()}) {
    auto tracked = AsWritable<IZTChangeObject>(array, IID_IZTChangeObject);
    // Clears the mark left by filling the array; otherwise the FALSE expected after each row would
    // fail from the start.
    ASSERT_EQ(tracked->SetChanged(FALSE), S_OK);
    const Bytes8 before = ArrayDocOf(array);
    // The view returned by SafeArray is a temporary, but the reference gained by QueryInterface
    // keeps it alive for the whole inner loop.
    auto writable = AsWritable<IZTArray>(SafeArray(array).Get(), IID_IZTArray);
    for (const ArrayWrite& w : writes) {
      SCOPED_TRACE(w.name);
      EXPECT_EQ(w.call(writable.Get()), E_FAIL);
      EXPECT_EQ(ArrayDocOf(array), before);
      UINT size = 0;
      EXPECT_EQ(array->GetSize(&size), S_OK);
      // Both arrays hold two elements, so one number serves for both. An Add, Insert or Remove
      // that slipped through would change it.
      EXPECT_EQ(size, 2u);
      EXPECT_EQ(Changed(array), FALSE);
    }
  }
}

// Refused methods hand nothing out: the caller's out slot keeps what it held.
TEST(SafeView, RefusedMethodsLeaveOutSlotsAlone) {
  auto bag = FilledBag();
  // As elsewhere, the temporary view lives on through the writing interface taken from it.
  auto bagView = AsWritable<IZTData>(SafeBag(bag.Get()).Get(), IID_IZTData);
  auto bags = MakeArray();
  ComPtr<IZTData> element;
  ASSERT_EQ(bags->AddNewData(&element), S_OK);
  // The array getters and makers need an array whose elements are arrays, as the data ones need an
  // array of bags; each method is tried where it would otherwise fit.
  auto lists = MakeArray();
  ComPtr<IZTArray> inner;
  ASSERT_EQ(lists->AddNewArray(&inner), S_OK);
  auto bagsView = AsWritable<IZTArray>(SafeArray(bags.Get()).Get(), IID_IZTArray);
  auto listsView = AsWritable<IZTArray>(SafeArray(lists.Get()).Get(), IID_IZTArray);
  // Lets one table with a void** slot serve methods that return bags and methods that return
  // arrays. The slot's content is only compared, never used as an interface.
  auto asData = [](void** pp) { return reinterpret_cast<IZTData**>(pp); };
  auto asArray = [](void** pp) { return reinterpret_cast<IZTArray**>(pp); };

  struct Case {
    const char* name;
    std::function<HRESULT(void**)> call;
    HRESULT hr;
  };
  const Case cases[] = {
      {"bag SetNewData", [&](void** pp) { return bagView->SetNewData(u"made", asData(pp)); }, E_NOTIMPL},
      {"bag GetData", [&](void** pp) { return bagView->GetData(u"child", asData(pp)); }, E_NOTIMPL},
      {"bag SetNewArray", [&](void** pp) { return bagView->SetNewArray(u"made", asArray(pp)); }, E_NOTIMPL},
      {"bag GetArray", [&](void** pp) { return bagView->GetArray(u"list", asArray(pp)); }, E_NOTIMPL},
      {"array AddNewData", [&](void** pp) { return bagsView->AddNewData(asData(pp)); }, E_FAIL},
      {"array InsertNewData", [&](void** pp) { return bagsView->InsertNewData(0, asData(pp)); }, E_FAIL},
      {"array SetNewData", [&](void** pp) { return bagsView->SetNewData(0, asData(pp)); }, E_FAIL},
      {"array GetData", [&](void** pp) { return bagsView->GetData(0, asData(pp)); }, E_FAIL},
      {"array AddNewArray", [&](void** pp) { return listsView->AddNewArray(asArray(pp)); }, E_FAIL},
      {"array InsertNewArray", [&](void** pp) { return listsView->InsertNewArray(0, asArray(pp)); }, E_FAIL},
      {"array SetNewArray", [&](void** pp) { return listsView->SetNewArray(0, asArray(pp)); }, E_FAIL},
      {"array GetArray", [&](void** pp) { return listsView->GetArray(0, asArray(pp)); }, E_FAIL},
  };
  int sentinel = 0;  // never dereferenced
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Set anew for every row, so one call that wrote to it cannot influence the next.
    void* slot = &sentinel;
    EXPECT_EQ(c.call(&slot), c.hr);
    // The value must survive, unlike in a failed child read on a bound view, which sets the slot
    // to null.
    EXPECT_EQ(slot, &sentinel);
  }
}

// A view answers only interfaces that read; change tracking, debug flags
// and the document reader behind the bag or array stay out of reach.
TEST(SafeView, AnswersOnlyItsReadingInterfaces) {
  auto bag = MakeBag();
  auto array = MakeArray();
  auto bagView = SafeBag(bag.Get());
  auto arrayView = SafeArray(array.Get());
  struct Case {
    const char* name;
    // Not counted: bagView and arrayView own the views and must stay alive while the table is
    // used.
    IUnknown* view;
    // Points at the constant identifier rather than copying it into every row.
    const IID* iid;
    bool answered;
  };
  // The marker interfaces IZTDataSafe and IZTArraySafe tell the two kinds of view apart, so each
  // is also asked of the other kind and must be denied.
  const Case cases[] = {
      {"bag IZTDataSafe", bagView.Get(), &IID_IZTDataSafe, true},
      {"bag IZTData", bagView.Get(), &IID_IZTData, true},
      {"bag IZTDataRead", bagView.Get(), &IID_IZTDataRead, true},
      {"bag IDispatch", bagView.Get(), &IID_IDispatch, true},
      {"bag IZTChangeObject", bagView.Get(), &IID_IZTChangeObject, false},
      {"bag IDebugAssert", bagView.Get(), &IID_IDebugAssert, false},
      {"bag document source", bagView.Get(), &IID_IZTDocSource, false},
      {"bag IZTArraySafe", bagView.Get(), &IID_IZTArraySafe, false},
      {"array IZTArraySafe", arrayView.Get(), &IID_IZTArraySafe, true},
      {"array IZTArray", arrayView.Get(), &IID_IZTArray, true},
      {"array IZTArrayRead", arrayView.Get(), &IID_IZTArrayRead, true},
      {"array IDispatch", arrayView.Get(), &IID_IDispatch, true},
      {"array IZTChangeObject", arrayView.Get(), &IID_IZTChangeObject, false},
      {"array document source", arrayView.Get(), &IID_IZTDocSource, false},
      {"array IZTDataSafe", arrayView.Get(), &IID_IZTDataSafe, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Answers(c.view, *c.iid), c.answered);
  }
}

// root { child { list [ {n}, {n} ], grid [ [1] ] } }: every level reached
// through the root's view is a view again and refuses changes.
TEST(SafeView, ProtectsTheWholeTree) {
  auto root = MakeBag();
  ComPtr<IZTData> child;
  ASSERT_EQ(root->SetNewData(u"child", &child), S_OK);
  ComPtr<IZTArray> list;
  ASSERT_EQ(child->SetNewArray(u"list", &list), S_OK);
  // The elements get n = 1 and n = 2, so that the loop over the views below can tell them apart by
  // index.
  for (INT n : {1, 2}) {
    ComPtr<IZTData> element;
    ASSERT_EQ(list->AddNewData(&element), S_OK);
    ASSERT_EQ(element->SetInt(u"n", n), S_OK);
  }
  ComPtr<IZTArray> grid;
  ASSERT_EQ(child->SetNewArray(u"grid", &grid), S_OK);
  ComPtr<IZTArray> row;
  ASSERT_EQ(grid->AddNewArray(&row), S_OK);
  ASSERT_EQ(row->AddInt(1), S_OK);
  // Taken once the tree is complete; the last line of the test compares with it after all the
  // refused writes.
  const Bytes8 before = DocOf(root.Get());

  auto view = SafeBag(root.Get());
  ComPtr<IZTDataRead> childView;
  ASSERT_EQ(view->GetDataRead(u"child", &childView), S_OK);
  // The pointer must not be the child bag itself, or writing through it would bypass the
  // protection.
  EXPECT_NE(childView.Get(), static_cast<IZTDataRead*>(child.Get()));
  EXPECT_TRUE(Answers(childView.Get(), IID_IZTDataSafe));
  EXPECT_EQ(AsWritable<IZTData>(childView.Get(), IID_IZTData)->SetInt(u"x", 1), E_NOTIMPL);

  ComPtr<IZTArrayRead> listView;
  ASSERT_EQ(childView->GetArrayRead(u"list", &listView), S_OK);
  EXPECT_TRUE(Answers(listView.Get(), IID_IZTArraySafe));
  // Index 0 is valid in a list of two, so E_FAIL is the view's refusal and not a range error.
  EXPECT_EQ(AsWritable<IZTArray>(listView.Get(), IID_IZTArray)->RemoveAt(0), E_FAIL);
  for (UINT i = 0; i < 2; ++i) {
    ComPtr<IZTDataRead> elementView;
    ASSERT_EQ(listView->GetDataRead(i, &elementView), S_OK);
    EXPECT_TRUE(Answers(elementView.Get(), IID_IZTDataSafe));
    INT n = 0;
    EXPECT_EQ(elementView->GetInt(u"n", &n), S_OK);
    // Index 0 gives 1 and index 1 gives 2, which shows that each element view wraps the element
    // asked for.
    EXPECT_EQ(n, static_cast<INT>(i + 1));
    EXPECT_EQ(AsWritable<IZTData>(elementView.Get(), IID_IZTData)->SetInt(u"n", 9), E_NOTIMPL);
  }

  ComPtr<IZTArrayRead> gridView, rowView;
  ASSERT_EQ(childView->GetArrayRead(u"grid", &gridView), S_OK);
  // An array inside an array: the view of grid must wrap its row too, not only bags.
  ASSERT_EQ(gridView->GetArrayRead(0, &rowView), S_OK);
  EXPECT_TRUE(Answers(rowView.Get(), IID_IZTArraySafe));
  EXPECT_EQ(AsWritable<IZTArray>(rowView.Get(), IID_IZTArray)->SetInt(0, 5), E_FAIL);
  INT cell = 0;
  EXPECT_EQ(rowView->GetInt(0, &cell), S_OK);
  EXPECT_EQ(cell, 1);

  // Five writes were tried on the way down: one on the child, one on the list, one on each of the
  // two elements and one on the row. None may have left a trace at any depth.
  EXPECT_EQ(DocOf(root.Get()), before);
}

TEST(SafeBag, ReadsGiveTheWrappedBagsAnswers) {
  auto bag = FilledBag();
  auto object = MakeBag();
  // Puts a known object under "obj", so that its pointer can be compared at the end of the test.
  ASSERT_EQ(bag->SetInterface(u"obj", IID_IUnknown, object.Get()), S_OK);
  auto view = SafeBag(bag.Get());

  EXPECT_EQ(DocOf(view.Get()), DocOf(bag.Get()));
  EXPECT_EQ(FieldNames(view.Get()), FieldNames(bag.Get()));
  BSTR name = nullptr;
  // Far beyond the last field; the wrapped bag's error comes through the view.
  EXPECT_EQ(view->GetFieldName(100, &name), E_FAIL);

  struct Case {
    const char16_t* name;
    HRESULT hr;
    // Used twice: as the type FieldType must report and as the one IsFieldType is asked about. For
    // a missing field and for a null name it is 0.
    BYTE type;
  };
  const Case types[] = {
      {u"n", S_OK, ZT_DATA_TYPE_INT},
      {u"child", S_OK, ZT_DATA_TYPE_DATA},
      {u"obj", S_OK, ZT_DATA_TYPE_INTERFACE},
      {u"missing", ZT_E_FIELD_NOT_FOUND, 0},
      {nullptr, E_INVALIDARG, 0},
  };
  for (const Case& c : types) {
    SCOPED_TRACE(c.name ? "named" : "null name");
    // Starts at a value no row expects, so a 0 after a failed lookup proves that the view's answer
    // was written.
    BYTE type = 0xFF;
    EXPECT_EQ(view->FieldType(c.name, &type), c.hr);
    EXPECT_EQ(type, c.type);
    // S_OK for every row, even the failing ones: asking whether a missing field or a null name has
    // type 0 counts as a match.
    EXPECT_EQ(view->IsFieldType(c.name, c.type), S_OK);
  }

  INT n = 0;
  EXPECT_EQ(view->GetInt(u"n", &n), S_OK);
  EXPECT_EQ(n, -7);
  WORD w = 0;
  // An Int is not converted to a Word; the kinds must be the same.
  EXPECT_EQ(view->GetWord(u"n", &w), ZT_E_TYPE_DIFFERS);
  BSTR text = nullptr;
  ASSERT_EQ(view->GetStr(u"str", &text), S_OK);
  EXPECT_EQ(TakeBstr(text), u"\u4E2D\u6587 text");
  ComPtr<IZTBuffer> typed;
  UINT subtype = 0;
  // The subtype travels with the buffer: SetEveryValueKind is expected to have stored the single
  // byte 9 with subtype 3.
  ASSERT_EQ(view->GetBufTyped(u"t", &typed, &subtype), S_OK);
  EXPECT_EQ(subtype, 3u);
  EXPECT_EQ(BufferBytes(typed.Get()), Bytes8{9});

  // Stored objects come out as they were stored, not behind a view.
  ComPtr<IUnknown> stored;
  ASSERT_EQ(view->GetInterface(u"obj", IID_IZTData, &stored), S_OK);
  EXPECT_EQ(stored.Get(), static_cast<IUnknown*>(object.Get()));
}

// The view keeps no copy of fields or values. It is made after the first SetInt and before the
// later changes, and each of these must show through it.
TEST(SafeView, ChangesToTheWrappedObjectsAreSeen) {
  auto bag = MakeBag();
  ASSERT_EQ(bag->SetInt(u"a", 1), S_OK);
  auto view = SafeBag(bag.Get());
  ASSERT_EQ(bag->SetInt(u"a", 2), S_OK);
  ASSERT_EQ(bag->SetStr(u"later", u"x"), S_OK);
  ComPtr<IZTArray> list;
  ASSERT_EQ(bag->SetNewArray(u"list", &list), S_OK);

  INT a = 0;
  EXPECT_EQ(view->GetInt(u"a", &a), S_OK);
  EXPECT_EQ(a, 2);
  // The names come in the order in which the fields were added; changing "a" did not move it.
  EXPECT_EQ(FieldNames(view.Get()), (std::vector<std::u16string>{u"a", u"later", u"list"}));

  ComPtr<IZTArrayRead> listView;
  ASSERT_EQ(view->GetArrayRead(u"list", &listView), S_OK);
  // listView was taken while the list was empty. The element added afterwards through the writable
  // pointer must still appear in it.
  ASSERT_EQ(list->AddInt(5), S_OK);
  UINT size = 0;
  EXPECT_EQ(listView->GetSize(&size), S_OK);
  EXPECT_EQ(size, 1u);
  INT e = 0;
  EXPECT_EQ(listView->GetInt(0, &e), S_OK);
  EXPECT_EQ(e, 5);

  ASSERT_EQ(bag->RemoveAField(u"a", 0), S_OK);
  // Removal is seen as well: the name that gave 2 above is now reported as not found.
  EXPECT_EQ(view->GetInt(u"a", &a), ZT_E_FIELD_NOT_FOUND);
}

// The errors a bound view gives for child reads. They come in two groups: with an out slot, the
// slot is set to null and the code names the cause; without one, the code is E_INVALIDARG.
TEST(SafeView, ChildAccessResults) {
  auto bag = MakeBag();
  ASSERT_EQ(bag->SetInt(u"n", 1), S_OK);
  ComPtr<IZTArray> ints;
  ASSERT_EQ(bag->SetNewArray(u"ints", &ints), S_OK);
  ASSERT_EQ(ints->AddInt(1), S_OK);
  auto view = SafeBag(bag.Get());
  auto intsView = SafeArray(ints.Get());

  // Any non-null pointer: the out slot must come back null on failure.
  auto* const stale = reinterpret_cast<IZTDataRead*>(bag.Get());
  struct Case {
    const char* name;
    // One slot type for all rows. Those that ask for an array cast it, which is enough as only
    // null is expected back.
    std::function<HRESULT(IZTDataRead**)> call;
    HRESULT hr;
  };
  const Case cases[] = {
      {"bag: missing field", [&](IZTDataRead** pp) { return view->GetDataRead(u"missing", pp); },
       ZT_E_FIELD_NOT_FOUND},
      {"bag: not a bag", [&](IZTDataRead** pp) { return view->GetDataRead(u"n", pp); }, ZT_E_TYPE_DIFFERS},
      {"bag: null name", [&](IZTDataRead** pp) { return view->GetDataRead(nullptr, pp); }, E_INVALIDARG},
      {"bag: not an array",
       [&](IZTDataRead** pp) {
         return view->GetArrayRead(u"n", reinterpret_cast<IZTArrayRead**>(pp));
       },
       ZT_E_TYPE_DIFFERS},
      {"array: past the end", [&](IZTDataRead** pp) { return intsView->GetDataRead(1, pp); }, E_INVALIDARG},
      {"array: elements are not bags", [&](IZTDataRead** pp) { return intsView->GetDataRead(0, pp); },
       ZT_E_TYPE_DIFFERS},
      {"array: elements are not arrays",
       [&](IZTDataRead** pp) {
         return intsView->GetArrayRead(0, reinterpret_cast<IZTArrayRead**>(pp));
       },
       ZT_E_TYPE_DIFFERS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    IZTDataRead* out = stale;
    EXPECT_EQ(c.call(&out), c.hr);
    EXPECT_EQ(out, nullptr);
  }
  // The field n is an Int, so E_INVALIDARG in place of ZT_E_TYPE_DIFFERS shows that the missing
  // slot is noticed before the kind matters.
  EXPECT_EQ(view->GetDataRead(u"n", nullptr), E_INVALIDARG);
  EXPECT_EQ(view->GetArrayRead(u"ints", nullptr), E_INVALIDARG);
  // Likewise element 0 is an Int, yet the missing slot decides the result.
  EXPECT_EQ(intsView->GetDataRead(0, nullptr), E_INVALIDARG);
  EXPECT_EQ(intsView->GetArrayRead(0, nullptr), E_INVALIDARG);
}

// Equal has to work with the view on either side and on both, so neither a bag nor a view may
// depend on the other being of its own class.
TEST(SafeView, EqualToTheWrappedObject) {
  auto bag = FilledBag();
  auto view = SafeBag(bag.Get());
  EXPECT_EQ(view->Equal(bag.Get()), S_OK);
  EXPECT_EQ(bag->Equal(view.Get()), S_OK);
  EXPECT_EQ(view->Equal(view.Get()), S_OK);
  ASSERT_EQ(bag->SetInt(u"n", 1), S_OK);  // shared: still the same document
  EXPECT_EQ(bag->Equal(view.Get()), S_OK);
  auto other = MakeBag();
  // S_FALSE is a success code, so SUCCEEDED cannot tell equal from different; callers must compare
  // with S_OK.
  EXPECT_EQ(view->Equal(other.Get()), S_FALSE);
  EXPECT_EQ(other->Equal(view.Get()), S_FALSE);
  EXPECT_EQ(view->Equal(nullptr), E_FAIL);

  ComPtr<IZTArray> list;
  // Asked of the bag itself, which hands out its list writable; the same call on the view would be
  // refused.
  ASSERT_EQ(bag->GetArray(u"list", &list), S_OK);
  auto listView = SafeArray(list.Get());
  EXPECT_EQ(listView->Equal(list.Get()), S_OK);
  EXPECT_EQ(list->Equal(listView.Get()), S_OK);
  EXPECT_EQ(listView->Equal(MakeArray().Get()), S_FALSE);
}

// Covers both directions: a view as the source of a copy gives its content freely, and a view as
// the target lets nothing in.
TEST(SafeView, CopyToReadsTheWrappedObjectAndCannotWriteIntoAView) {
  auto bag = FilledBag();
  auto view = SafeBag(bag.Get());
  auto copy = MakeBag();
  ASSERT_EQ(view->CopyTo(copy.Get()), S_OK);
  EXPECT_EQ(copy->Equal(bag.Get()), S_OK);

  // A view as the target of a copy refuses every field.
  // Its same-named array and bag would take the copy if the view handed
  // them out.
  auto target = MakeBag();
  // FilledBag holds -7 under the same name, so a copied n would change the target's document.
  ASSERT_EQ(target->SetInt(u"n", 5), S_OK);
  ComPtr<IZTArray> targetList;
  ASSERT_EQ(target->SetNewArray(u"list", &targetList), S_OK);
  ASSERT_EQ(targetList->AddInt(3), S_OK);
  ComPtr<IZTData> targetChild;
  ASSERT_EQ(target->SetNewData(u"child", &targetChild), S_OK);
  const Bytes8 targetDoc = DocOf(target.Get());
  auto targetView = AsWritable<IZTData>(SafeBag(target.Get()).Get(), IID_IZTData);
  // The result is left unchecked, because what counts is the comparison of the target's document
  // that follows.
  bag->CopyTo(targetView.Get());
  EXPECT_EQ(DocOf(target.Get()), targetDoc);

  ComPtr<IZTArray> list;
  ASSERT_EQ(bag->GetArray(u"list", &list), S_OK);
  auto listView = SafeArray(list.Get());
  auto appended = MakeArray();
  ASSERT_EQ(appended->AddInt(1), S_OK);
  ASSERT_EQ(listView->CopyTo(appended.Get()), S_OK);
  UINT size = 0;
  appended->GetSize(&size);
  // One element of its own plus the 10 from the list: copying an array appends to the target and
  // does not replace its content.
  EXPECT_EQ(size, 2u);
  EXPECT_EQ(listView->CopyTo(nullptr), E_POINTER);

  auto bags = MakeArray();
  ComPtr<IZTData> element;
  ASSERT_EQ(bags->AddNewData(&element), S_OK);
  auto protectedArray = MakeArray();
  // The protected array holds a bag already, so it is of the kind that would accept the elements
  // of bags if it were not behind a view.
  ASSERT_EQ(protectedArray->AddData(element.Get()), S_OK);
  const Bytes8 arrayDoc = ArrayDocOf(protectedArray.Get());
  auto arrayTarget = AsWritable<IZTArray>(SafeArray(protectedArray.Get()).Get(), IID_IZTArray);
  // S_OK although the target took nothing, so the result does not tell whether elements were
  // copied; the document comparison does.
  EXPECT_EQ(bags->CopyTo(arrayTarget.Get()), S_OK);
  EXPECT_EQ(ArrayDocOf(protectedArray.Get()), arrayDoc);
}

}  // namespace
}  // namespace nimbic::data::testing
