// The bag's name index against a plain model: random sets, replaces,
// removals, clears, copies and document reads across the size where the
// bag starts and stops indexing its names, with every lookup checked after
// each step, in both families.
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/data/sso_interfaces.h>
#include <nimbic/platform/com_ptr.h>

#include "bag_test_util.h"
#include "data/field_index.h"
#include "sso_test_util.h"

namespace nimbic::data::testing {
namespace {

struct ModelField {
  std::u16string name;
  BYTE type;
  std::int64_t value;
};

std::u16string ValueText(std::int64_t v) {
  const std::string s = "v" + std::to_string(v);
  return std::u16string(s.begin(), s.end());
}

// What the bag should hold, in order.
class Model {
 public:
  int Find(const std::u16string& name) const {
    for (std::size_t i = 0; i < fields.size(); ++i)
      if (fields[i].name == name) return static_cast<int>(i);
    return -1;
  }
  // Set: replace in place, or append; a field of another type stays.
  HRESULT Set(const std::u16string& name, BYTE type, std::int64_t value) {
    const int i = Find(name);
    if (i < 0) {
      fields.push_back({name, type, value});
      return S_OK;
    }
    if (fields[static_cast<std::size_t>(i)].type != type) return ZT_E_TYPE_DIFFERS;
    fields[static_cast<std::size_t>(i)].value = value;
    return S_OK;
  }
  std::vector<ModelField> fields;
};

// Both families through one surface.
template <class BagT>
struct Family;

template <>
struct Family<IZTData> {
  using Buffer = IZTBuffer;
  static ComPtr<IZTData> New() { return MakeBag(); }
  static constexpr HRESULT kRemoveAbsent = S_FALSE;
  static HRESULT Reserve(IZTData* bag, UINT n) { return bag->Reserve(n); }
};

template <>
struct Family<IZTSSOData> {
  using Buffer = IZTSSOBuffer;
  static ComPtr<IZTSSOData> New() { return MakeSSOBag(); }
  static constexpr HRESULT kRemoveAbsent = S_OK;
  static HRESULT Reserve(IZTSSOData*, UINT) { return S_OK; }  // no Reserve: storage grows by itself
};

template <class BagT>
HRESULT SetField(BagT* bag, const std::u16string& name, BYTE type, std::int64_t value) {
  switch (type) {
    case ZT_DATA_TYPE_DWORD: return bag->SetDWord(name.c_str(), static_cast<DWORD>(value));
    case ZT_DATA_TYPE_INT64: return bag->SetInt64(name.c_str(), value);
    default: return bag->SetStr(name.c_str(), ValueText(value).c_str());
  }
}

// Every lookup of every name of the pool, the order and the count.
template <class BagT>
void ExpectSame(BagT* bag, const Model& model, const std::vector<std::u16string>& pool, const std::string& step) {
  SCOPED_TRACE(step);
  UINT count = 0;
  ASSERT_EQ(bag->GetFieldCount(&count), S_OK);
  ASSERT_EQ(count, model.fields.size());
  for (UINT i = 0; i < count; ++i) {
    BSTR s = nullptr;
    ASSERT_EQ(bag->GetFieldName(i, &s), S_OK);
    ASSERT_EQ(TakeBstr(s), model.fields[i].name) << "position " << i;
  }
  for (const std::u16string& name : pool) {
    const int at = model.Find(name);
    BYTE type = 0xFF;
    const HRESULT hr = bag->FieldType(name.c_str(), &type);
    if (at < 0) {
      ASSERT_EQ(hr, ZT_E_FIELD_NOT_FOUND) << "absent field found";
      ASSERT_EQ(bag->IsFieldType(name.c_str(), 0), S_OK);
      DWORD dw = 0;
      ASSERT_EQ(bag->GetDWord(name.c_str(), &dw), ZT_E_FIELD_NOT_FOUND);
      continue;
    }
    const ModelField& f = model.fields[static_cast<std::size_t>(at)];
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(type, f.type);
    ASSERT_EQ(bag->IsFieldType(name.c_str(), f.type), S_OK);
    if (f.type == ZT_DATA_TYPE_INTERFACE) continue;
    if (f.type == ZT_DATA_TYPE_DWORD) {
      DWORD dw = 0;
      ASSERT_EQ(bag->GetDWord(name.c_str(), &dw), S_OK);
      ASSERT_EQ(dw, static_cast<DWORD>(f.value));
      LONGLONG ll = 0;
      ASSERT_EQ(bag->GetInt64(name.c_str(), &ll), ZT_E_TYPE_DIFFERS);
    } else if (f.type == ZT_DATA_TYPE_INT64) {
      LONGLONG ll = 0;
      ASSERT_EQ(bag->GetInt64(name.c_str(), &ll), S_OK);
      ASSERT_EQ(ll, f.value);
    } else {
      BSTR s = nullptr;
      ASSERT_EQ(bag->GetStr(name.c_str(), &s), S_OK);
      ASSERT_EQ(TakeBstr(s), ValueText(f.value));
    }
  }
}

template <class BagT>
std::vector<std::uint8_t> DocBytes(BagT* bag) {
  ComPtr<typename Family<BagT>::Buffer> doc;
  if (FAILED(bag->GetDoc(&doc)) || !doc) return {};
  return BufferBytes(doc.Get());
}

template <class BagT>
HRESULT LoadBytes(BagT* bag, std::vector<std::uint8_t> bytes) {
  return bag->SetDoc2(static_cast<UINT>(bytes.size()), bytes.data());
}

// Offset just past record k of a document (k = 0: the header).
std::size_t RecordEnd(const std::vector<std::uint8_t>& doc, std::size_t k) {
  std::size_t at = 6;
  for (std::size_t i = 0; i < k; ++i) {
    const std::size_t l = doc[at + 1] | doc[at + 2] << 8;
    const std::size_t v = doc[at + 3 + l] | doc[at + 4 + l] << 8 | doc[at + 5 + l] << 16 |
                          static_cast<std::size_t>(doc[at + 6 + l]) << 24;
    at += 7 + l + v;
  }
  return at;
}

struct Sizes {
  int pool;     // names in use
  int steps;
  int high;     // the bag grows until this many fields, then shrinks
  int low;      // ... until this many, then grows again
};

// before_step(step) runs ahead of every step.
template <class BagT>
void RunDifferential(unsigned seed, Sizes sizes, const std::function<void(int)>& before_step = {}) {
  using Fam = Family<BagT>;
  std::mt19937 rng(seed);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  std::vector<std::u16string> pool;
  for (int i = 0; i < sizes.pool; ++i) {
    const std::string s = "index_" + std::to_string(seed) + "_" + std::to_string(i);
    pool.emplace_back(s.begin(), s.end());
  }
  // Never set: interned by the lookups, absent from every bag.
  pool.push_back(u"index_never_set");
  const int names = sizes.pool;
  constexpr BYTE kTypes[] = {ZT_DATA_TYPE_DWORD, ZT_DATA_TYPE_INT64, ZT_DATA_TYPE_STR};

  ComPtr<BagT> bag = Fam::New();
  Model model;
  bool growing = true;
  std::int64_t next = 1;
  for (int step = 0; step < sizes.steps; ++step) {
    if (before_step) before_step(step);
    const int size = static_cast<int>(model.fields.size());
    // Also turns at random, so that the bag changes direction at every size.
    if (size >= sizes.high) {
      growing = false;
    } else if (size <= sizes.low) {
      growing = true;
    } else if (pick(40) == 0) {
      growing = !growing;
    }
    const std::u16string& name = pool[static_cast<std::size_t>(pick(names))];
    // Shrinking, most sets become removals.
    int roll = pick(1000);
    if (!growing && roll < 500 && pick(3)) roll = 500;
    std::string what;
    if (roll < 500) {
      // Set; in a shrinking phase mostly of names the bag already holds.
      const std::u16string& n = !growing && size ? model.fields[static_cast<std::size_t>(pick(size))].name : name;
      const int at = model.Find(n);
      const BYTE type = at >= 0 && pick(4) ? model.fields[static_cast<std::size_t>(at)].type : kTypes[pick(3)];
      const std::int64_t v = next++;
      what = "set";
      ASSERT_EQ(SetField(bag.Get(), n, type, v), model.Set(n, type, v)) << "step " << step;
    } else if (roll < 800) {
      // Remove; in a growing phase mostly of absent names.
      const bool held = !growing && size;
      const std::u16string n = held ? model.fields[static_cast<std::size_t>(pick(size))].name : name;
      const int at = model.Find(n);
      what = "remove";
      if (at < 0) {
        ASSERT_EQ(bag->RemoveAField(n.c_str(), 0), Fam::kRemoveAbsent);
      } else {
        const BYTE type = model.fields[static_cast<std::size_t>(at)].type;
        const BYTE other = type == ZT_DATA_TYPE_DWORD ? ZT_DATA_TYPE_INT64 : ZT_DATA_TYPE_DWORD;
        if (pick(5) == 0) {
          ASSERT_EQ(bag->RemoveAField(n.c_str(), other), ZT_E_TYPE_DIFFERS);
        } else {
          ASSERT_EQ(bag->RemoveAField(n.c_str(), pick(2) ? type : BYTE{0}), S_OK);
          model.fields.erase(model.fields.begin() + at);
        }
      }
    } else if (roll < 810) {
      // Copy into a fresh bag or one holding some fields of its own; the
      // copy replaces the target's bag from then on.
      ComPtr<BagT> target = Fam::New();
      Model copied;
      const int own = pick(3) ? 0 : pick(2 * sizes.high);
      for (int i = 0; i < own; ++i) {
        const std::u16string& n = pool[static_cast<std::size_t>(pick(names))];
        const BYTE type = kTypes[pick(3)];
        const std::int64_t v = next++;
        ASSERT_EQ(SetField(target.Get(), n, type, v), copied.Set(n, type, v));
      }
      // Each field of the source goes to the end of the target, in order.
      for (const ModelField& f : model.fields) {
        const int at = copied.Find(f.name);
        if (at >= 0) copied.fields.erase(copied.fields.begin() + at);
        copied.fields.push_back(f);
      }
      what = "copy";
      ASSERT_EQ(bag->CopyTo(target.Get()), S_OK);
      ExpectSame(bag.Get(), model, pool, "copy source, step " + std::to_string(step));
      bag = target;
      model = copied;
    } else if (roll < 840) {
      // Document written and read back, into a new bag or over this one,
      // sometimes with a repeated record or cut short.
      std::vector<std::uint8_t> doc = DocBytes(bag.Get());
      ASSERT_FALSE(doc.empty());
      Model read = model;
      HRESULT expected = S_OK;
      const int kind = pick(8);
      if (kind == 0 && size) {
        // A repeated name replaces the value of its first record.
        const ModelField& f = model.fields[static_cast<std::size_t>(pick(size))];
        if (f.type == ZT_DATA_TYPE_DWORD) {
          const std::int64_t v = next++;
          const std::vector<std::uint8_t> extra = DocBuilder().Record(ZT_DATA_TYPE_DWORD, f.name, U32(static_cast<std::uint32_t>(v))).Build();
          doc.insert(doc.end(), extra.begin() + 6, extra.end());
          const std::uint16_t n = static_cast<std::uint16_t>(size + 1);
          doc[4] = static_cast<std::uint8_t>(n);
          doc[5] = static_cast<std::uint8_t>(n >> 8);
          read.Set(f.name, ZT_DATA_TYPE_DWORD, v);
        }
      } else if (kind == 1 && size && growing) {
        // Cut inside record k: the records before it stay (not while
        // shrinking, as above).
        const std::size_t k = static_cast<std::size_t>(pick(size));
        doc.resize(RecordEnd(doc, k) + 3);
        read.fields.resize(k);
        expected = ZT_E_MALFORMED_DOCUMENT;
      }
      what = "document";
      if (pick(4)) {
        ASSERT_EQ(LoadBytes(bag.Get(), doc), expected);
      } else {
        ComPtr<BagT> fresh = Fam::New();
        ASSERT_EQ(LoadBytes(fresh.Get(), doc), expected);
        bag = fresh;
      }
      model = read;
    } else if (roll < 843 && growing) {
      // An empty document clears the bag (not while shrinking, which is
      // done by removals).
      what = "clear";
      ASSERT_EQ(LoadBytes(bag.Get(), {0x5A, 0x44, 0x01, 0x01, 0x00, 0x00}), S_OK);
      model.fields.clear();
    } else if (roll < 848) {
      // Room reserved ahead, up to well past the highest size: the index
      // is built or rebuilt for the room.
      what = "reserve";
      ASSERT_EQ(Fam::Reserve(bag.Get(), static_cast<UINT>(size + pick(3 * sizes.high))), S_OK);
    } else {
      // A type that differs changes nothing.
      if (!size) continue;
      const ModelField& f = model.fields[static_cast<std::size_t>(pick(size))];
      const BYTE other = f.type == ZT_DATA_TYPE_STR ? ZT_DATA_TYPE_DWORD : ZT_DATA_TYPE_STR;
      what = "set of another type";
      ASSERT_EQ(SetField(bag.Get(), f.name, other, next++), ZT_E_TYPE_DIFFERS);
    }
    ExpectSame(bag.Get(), model, pool, what + ", step " + std::to_string(step));
    if (::testing::Test::HasFatalFailure()) return;
  }
}

template <class BagT>
class BagIndexTest : public ::testing::Test {};

using Families = ::testing::Types<IZTData, IZTSSOData>;
TYPED_TEST_SUITE(BagIndexTest, Families);

// Around the size where the index starts and stops: up and down many times.
TYPED_TEST(BagIndexTest, MatchesModelAcrossTheThreshold) {
  for (unsigned seed : {1u, 2u, 3u}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    RunDifferential<TypeParam>(seed, {150, 2500, 70, 5});
    if (this->HasFatalFailure()) return;
  }
}

// Large enough for the index to be rebuilt larger on the way up.
TYPED_TEST(BagIndexTest, MatchesModelWhileTheIndexGrows) {
  RunDifferential<TypeParam>(11, {400, 1200, 300, 100});
}

// With no memory for the index from time to time, the bag scans, and
// indexes its names again once it can.
TYPED_TEST(BagIndexTest, MatchesModelWhenTheIndexCannotBeAllocated) {
  struct Restore {
    ~Restore() { SetFieldIndexAllocationFailsForTesting(false); }
  } restore;
  RunDifferential<TypeParam>(21, {400, 1200, 300, 20},
                             [](int step) { SetFieldIndexAllocationFailsForTesting(step / 50 % 2 == 1); });
}

// Between the size where the index is dropped and the one where it is
// built, the bag may hold an index or not: appends, replaces and removals
// there keep it in step.
TYPED_TEST(BagIndexTest, MatchesModelBetweenDroppingAndBuildingTheIndex) {
  ComPtr<TypeParam> bag = Family<TypeParam>::New();
  Model model;
  std::vector<std::u16string> pool;
  for (int i = 0; i < 60; ++i) pool.push_back(u"between_" + ValueText(i));
  auto set = [&](int i, std::int64_t v) {
    ASSERT_EQ(SetField(bag.Get(), pool[i], ZT_DATA_TYPE_DWORD, v), model.Set(pool[i], ZT_DATA_TYPE_DWORD, v));
  };
  auto remove = [&](int i) {
    ASSERT_EQ(bag->RemoveAField(pool[i].c_str(), 0), S_OK);
    model.fields.erase(model.fields.begin() + model.Find(pool[i]));
  };
  for (int i = 0; i < 40; ++i) set(i, i);  // indexed
  for (int i = 0; i < 20; ++i) {
    remove(i * 2);
    ExpectSame(bag.Get(), model, pool, "removed down to " + std::to_string(model.fields.size()));
  }
  for (int i = 40; i < 50; ++i) {
    set(i, i);
    set(i - 39, -i);  // a replace after each append
    ExpectSame(bag.Get(), model, pool, "grown again to " + std::to_string(model.fields.size()));
  }
  for (int i = 1; i < 40; i += 2) {
    remove(i);
    ExpectSame(bag.Get(), model, pool, "removed down to " + std::to_string(model.fields.size()));
  }
}

// A value released by a removal, a replace or a clear stores and looks up
// fields of the same bag: every lookup made then, and after, matches.
TYPED_TEST(BagIndexTest, ReleasedValueReachesBackIntoTheBag) {
  ComPtr<TypeParam> bag = Family<TypeParam>::New();
  Model model;
  for (int i = 0; i < 40; ++i) {
    const std::u16string n = u"reach_" + ValueText(i);
    ASSERT_EQ(bag->SetDWord(n.c_str(), static_cast<DWORD>(i)), S_OK);
    model.Set(n, ZT_DATA_TYPE_DWORD, i);
  }
  std::vector<std::u16string> pool;
  for (const ModelField& f : model.fields) pool.push_back(f.name);
  pool.push_back(u"reach_added");
  int calls = 0;
  TypeParam* raw = bag.Get();
  // On release: the last field still there is found, and one more is set.
  auto reach = [&] {
    ++calls;
    UINT count = 0;
    raw->GetFieldCount(&count);
    if (count) {
      BSTR s = nullptr;
      raw->GetFieldName(count - 1, &s);
      const std::u16string last = TakeBstr(s);
      BYTE type = 0;
      EXPECT_EQ(raw->FieldType(last.c_str(), &type), S_OK) << "field " << count - 1;
    }
    EXPECT_EQ(raw->SetDWord(u"reach_added", 7), S_OK);
  };
  auto set_object = [&](const std::u16string& n) {
    IUnknown* object = OnLastRelease::New(reach);
    ASSERT_EQ(raw->SetInterface(n.c_str(), IID_IUnknown, object), S_OK);
    object->Release();
  };

  // Removed from the middle.
  set_object(u"reach_object");
  model.fields.insert(model.fields.end(), {u"reach_object", ZT_DATA_TYPE_INTERFACE, 0});
  ASSERT_EQ(bag->RemoveAField(u"reach_object", 0), S_OK);
  model.fields.pop_back();
  model.Set(u"reach_added", ZT_DATA_TYPE_DWORD, 7);
  ASSERT_EQ(calls, 1);
  pool.push_back(u"reach_object");
  ExpectSame(raw, model, pool, "after a removal");

  // Replaced.
  ASSERT_EQ(bag->RemoveAField(u"reach_added", 0), S_OK);
  model.fields.pop_back();
  set_object(u"reach_object");
  IUnknown* other = OnLastRelease::New([] {});
  ASSERT_EQ(bag->SetInterface(u"reach_object", IID_IUnknown, other), S_OK);
  other->Release();
  ASSERT_EQ(calls, 2);
  model.fields.push_back({u"reach_object", ZT_DATA_TYPE_INTERFACE, 0});
  model.Set(u"reach_added", ZT_DATA_TYPE_DWORD, 7);
  ExpectSame(raw, model, pool, "after a replace");

  // Cleared by a document read: the field set from inside the clear is
  // cleared too.
  ASSERT_EQ(bag->RemoveAField(u"reach_object", 0), S_OK);
  ASSERT_EQ(calls, 2);  // the replacing object does nothing
  ASSERT_EQ(bag->RemoveAField(u"reach_added", 0), S_OK);
  model.fields.resize(40);
  set_object(u"reach_object");
  std::vector<std::uint8_t> doc = DocBytes(raw);  // the interface field is not written
  ASSERT_EQ(LoadBytes(raw, doc), S_OK);
  ASSERT_EQ(calls, 3);
  ExpectSame(raw, model, pool, "after a clear");
}

}  // namespace
}  // namespace nimbic::data::testing
