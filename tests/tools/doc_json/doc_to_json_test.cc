// Documents to JSON and back: every type, the library's own documents,
// exact numbers and text, nesting and size.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tools/doc_json/doc_test_util.h"

namespace nimbic::tools {
namespace {

using namespace doc_test;
using nlohmann::json;

// One value of one type, tried as a bag field and, where inArray allows, as array items. The value
// is pasted raw into the JSON, so strings carry their own quotes.
struct TypeCase {
  const char* type;
  const char* value;  // canonical JSON, as the decoder writes it
  bool inArray;       // also valid as an array item
};

// Integer rows sit mostly at the ends of their type's range, where a wrong width or sign shows.
// The NaN with explicit bits checks that a pattern other than the plain "NaN" keeps its bits in
// the text.
const TypeCase kTypeCases[] = {
    {"bool", "0", true},
    {"bool", "1", true},
    {"bool", "5", false},  // kept as stored in a bag only
    {"bool", "4294967295", false},
    {"byte", "255", true},
    {"char", "-128", true},
    {"word", "65535", true},
    {"short", "-32768", true},
    {"dword", "4294967295", true},
    {"int", "-2147483648", true},
    {"int64", "-9223372036854775808", true},
    {"int64", "9223372036854775807", true},
    {"double", "0.1", true},
    {"double", "-0.0", true},
    {"double", "1e+300", true},
    {"double", R"("NaN")", true},
    {"double", R"("Infinity")", true},
    {"double", R"("-Infinity")", true},
    {"double", R"j("NaN(0xfff8000000000000)")j", true},
    {"str", R"("")", true},
    {"str", R"("h\u00e9llo \"q\" \\ \u0001 😀")", true},
    {"buf", R"("")", true},
    {"buf", R"("00ff10")", true},
    {"buftyped", R"({"subtype":7,"hex":"abcd"})", true},
    {"buftyped", R"({"subtype":4294967295,"hex":""})", true},
    {"buftyped", R"({"subtype":null,"hex":"01"})", true},
    {"guid", R"("{00112233-4455-6677-8899-AABBCCDDEEFF}")", true},
    {"data", R"({"kind":"bag","fields":[{"name":"x","type":"int","value":3}]})", true},
    {"array", R"({"kind":"array","type":"none","items":[]})", true},
    {"array", R"({"kind":"array","type":"word","items":[1,2,3]})", true},
};

TEST(DocJson, EveryTypeRoundTripsThroughDocumentAndLibrary) {
  for (const TypeCase& c : kTypeCases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.value);
    std::vector<std::string> forms = {Bag(Field(c.type, c.value))};
    // The value is given twice, so the array form also covers the step from one item to the next.
    if (c.inArray) forms.push_back(Array(c.type, std::string(c.value) + "," + c.value));
    for (const std::string& form : forms) {
      const Bytes doc = Encode(form);
      const std::string text = Decode(doc);
      EXPECT_EQ(text.back(), '\n');
      EXPECT_EQ(json::parse(text), json::parse(form)) << text;
      // The byte comparison catches what the one above cannot: parsed JSON holds -0.0 and 0.0
      // equal, but their documents differ in the sign bit.
      EXPECT_EQ(Encode(text), doc);
      // The library reads the document and writes the same bytes again.
      Bytes rewritten;
      EXPECT_EQ(LibraryReadWrite(doc, &rewritten), S_OK);
      EXPECT_EQ(rewritten, doc);
    }
  }
}

TEST(DocJson, DocumentsTheLibraryWritesRoundTripExactly) {
  ComPtr<IZTData> bag;
  ASSERT_TRUE(Util::Data::CreateZTData(&bag));
  const GUID guid = {0x00112233, 0x4455, 0x6677, {0x88, 0x99, 0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF}};
  double payloadNaN;
  const std::uint64_t bits = 0x7FF0000000000123ull;
  // The bits are copied in because no literal gives this NaN. Its payload has to come out again
  // below as NaN(0x7ff0000000000123).
  std::memcpy(&payloadNaN, &bits, 8);
  // Set as 7 but expected below as 1: the library's setter stores a truth value, unlike a
  // hand-built bag record, which can carry 5.
  bag->SetBool(u"bOn", 7);
  bag->SetByte(u"cRetry", 200);
  bag->SetChar(u"ch", -3);
  bag->SetWord(u"wPort", 8080);
  bag->SetShort(u"s", -2);
  bag->SetDWord(u"dwIP", 0xC0A80001u);
  bag->SetInt(u"n", -7);
  // The lone 0xD800 between two spaces cannot pair with a neighbour, so it must travel as an
  // escape, while é and the emoji are written as plain UTF-8.
  bag->SetStr(u"strName", u"caf\u00e9 \xD800 \U0001F600");
  bag->SetBuf(u"bufKey", Buffer({0, 1, 0xFE}).Get());
  bag->SetBufTyped(u"bt", Buffer({9, 8}).Get(), 0x10203);
  bag->SetGuid(u"g", guid);
  bag->SetInt64(u"ll", -1234567890123ll);
  bag->SetDouble(u"d", payloadNaN);
  // This field and the interface below are set on purpose to be missing from the document; the
  // count of 15 further down depends on it.
  bag->SetInt(u"@hidden", 1);
  bag->SetInterface(u"obj", GUID_NULL, nullptr);
  ComPtr<IZTData> child;
  // Children are attached first and filled through their own pointers, so DocOf has to come after
  // the last setter.
  bag->SetNewData(u"child", &child);
  child->SetStr(u"", u"empty name");
  ComPtr<IZTArray> list;
  child->SetNewArray(u"list", &list);
  for (int i = 0; i < 3; ++i) {
    ComPtr<IZTData> item;
    list->AddNewData(&item);
    item->SetInt(u"i", i);
  }
  ComPtr<IZTArray> bools;
  bag->SetNewArray(u"bools", &bools);
  bools->AddBool(1);
  bools->AddBool(0);

  const Bytes doc = DocOf(bag.Get());
  const std::string text = Decode(doc);
  EXPECT_EQ(Encode(text), doc) << text;
  // nlohmann refuses lone surrogates, which the text holds as \uXXXX escapes.
  std::string strict = text;
  strict.replace(strict.find("\\ud800"), 6, "?");
  const json j = json::parse(strict);
  // Thirteen plain values from bOn to d, plus child and bools.
  EXPECT_EQ(j["fields"].size(), 15u) << "no @hidden, no interface field";
  EXPECT_EQ(j["fields"][0], json::parse(R"({"name":"bOn","type":"bool","value":1})"));
  // Index 12 is d, the thirteenth field set; fields come out in the order they were set.
  EXPECT_EQ(j["fields"][12]["value"], "NaN(0x7ff0000000000123)");
  EXPECT_NE(text.find(R"("café \ud800 😀")"), std::string::npos) << text;
}

TEST(DocJson, BoolKeepsTheStoredValueInABagButNotInAnArray) {
  // Type 1 holds its value in four bytes, so a bag can carry 5 where the library's setter would
  // store 1.
  const Bytes bag = BagDoc({BagRecord(1, u"b", Le(5, 4))});
  EXPECT_EQ(json::parse(Decode(bag))["fields"][0]["value"], 5);
  EXPECT_EQ(Encode(Decode(bag)), bag);
  Bytes rewritten;
  EXPECT_EQ(LibraryReadWrite(bag, &rewritten), S_OK);
  EXPECT_EQ(rewritten, bag);

  const Bytes array = ArrayDoc({ArrayRecord(1, Le(5, 4)), ArrayRecord(1, Le(0, 4))});
  // Any nonzero stored item reads as 1, so this array, unlike the bag, does not come back byte for
  // byte.
  EXPECT_EQ(json::parse(Decode(array))["items"], json::parse("[1,0]"));
  // The encoder refuses 5 instead of folding it to 1, which would change the value without a word.
  EXPECT_NE(EncodeError(Array("bool", "5")).find("items[0]: an array stores bool items as 0 or 1"), std::string::npos);
  // JSON true and false are accepted too and are stored as 1 and 0.
  EXPECT_EQ(Encode(Bag(Field("bool", "true") + "," + Field("bool", "false", "g"))),
            BagDoc({BagRecord(1, u"f", Le(1, 4)), BagRecord(1, u"g", Le(0, 4))}));
}

// Each row pairs a bit pattern with the shortest decimal that reads back to exactly those bits,
// from the smallest subnormal to the largest finite value.
TEST(DocJson, DoublesPrintInTheirShortestExactForm) {
  struct Case {
    std::uint64_t bits;
    const char* text;
  };
  const Case cases[] = {
      {0x44B52D02C7E14AF6ull, "1e+23"},  // not 9.999999999999999e+22
      {0xC039EB4E52FF777Eull, "-25.91916388260824"},
      {0x3FB999999999999Aull, "0.1"},
      {0x0000000000000001ull, "5e-324"},
      {0x7FEFFFFFFFFFFFFFull, "1.7976931348623157e+308"},
      {0x3FF0000000000000ull, "1.0"},    // stays a double
      {0x4059000000000000ull, "100.0"},
      {0x8000000000000000ull, "-0.0"},
      {0x444B1AE4D6E2EF50ull, "1e+21"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const Bytes doc = ArrayDoc({ArrayRecord(15, Le(c.bits, 8))});
    const std::string text = Decode(doc);
    // The item stands alone on its line, four spaces in. Matching the whole line keeps 0.1 from
    // passing as the start of 0.10000000000000001.
    EXPECT_NE(text.find(std::string("\n    ") + c.text + "\n"), std::string::npos) << text;
    EXPECT_EQ(Encode(text), doc);
  }
}

TEST(DocJson, LoneSurrogatesAndTheHighestCodePointSurvive) {
  // In order: a lone high unit, "a", a lone low unit, the pair for U+10FFFF, the pair for U+1F600,
  // then a low and a high unit that must not be joined, as they stand in the wrong order.
  const std::u16string units = {0xD800, u'a', 0xDC00, 0xDBFF, 0xDFFF, 0xD83D, 0xDE00, 0xDC00, 0xD800};
  const Bytes doc = BagDoc({BagRecord(8, std::u16string(u"n\xDFFF"), Utf16(units))});
  const std::string text = Decode(doc);
  EXPECT_NE(text.find(R"("n\udfff")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("\ud800a\udc00)"
                      "\xF4\x8F\xBF\xBF"
                      "\xF0\x9F\x98\x80"
                      R"(\udc00\ud800")"),
            std::string::npos)
      << text;
  EXPECT_EQ(Encode(text), doc);
  // Escaped and upper-case forms read the same.
  EXPECT_EQ(
      Encode(Bag(R"({"name":"n\uDFFF","type":"str","value":"\uD800a\uDC00\udbff\udfff\ud83d\ude00\udc00\uD800"})")),
      doc);
}

TEST(DocJson, NestingIsBoundedAtTheLibrarysDepth) {
  // One level is a single empty array and each pass wraps it once more, so nested(128) holds 127
  // arrays around the innermost one.
  auto nested = [](int levels) {
    Bytes doc = ArrayDoc({});
    for (int i = 1; i < levels; ++i) doc = ArrayDoc({ArrayRecord(12, doc)});
    return doc;
  };
  const Bytes deepest = nested(128);
  const std::string text = Decode(deepest);
  EXPECT_EQ(Encode(text), deepest);

  const Bytes tooDeep = nested(129);
  const DocProblem p = CheckDoc(tooDeep.data(), tooDeep.size());
  EXPECT_EQ(p.code, ZT_E_MALFORMED_DOCUMENT) << p.Message();
  EXPECT_NE(p.what.find("deeper than 128"), std::string::npos) << p.Message();
  // The library has to refuse the same document, which ties the limit of 128 to its reader.
  EXPECT_EQ(LibraryReadWrite(tooDeep), ZT_E_MALFORMED_DOCUMENT);

  // The same 129 levels written as JSON, so the encoder is held to the limit the checker applies.
  std::string deepJson = Array("none", "");
  for (int i = 1; i < 129; ++i) deepJson = Array("array", deepJson);
  EXPECT_NE(EncodeError(deepJson).find("deeper than 128"), std::string::npos);
  // Plain brackets must be refused for their JSON depth, with a message of its own, and not as a
  // top level that is no object.
  EXPECT_NE(EncodeError(std::string(100000, '[') + std::string(100000, ']')).find("JSON nests deeper"),
            std::string::npos);
}

TEST(DocJson, LargeDocumentsAndObjects) {
  // 10,000 fields written by the library decode and encode back exactly.
  ComPtr<IZTData> bag;
  ASSERT_TRUE(Util::Data::CreateZTData(&bag));
  // The temporary string lives until SetInt returns, so the pointer is good for the call; the cast
  // relies on WCHAR being 16 bits wide.
  for (int i = 0; i < 10000; ++i) bag->SetInt(reinterpret_cast<const WCHAR*>(Utf16ToText(i).c_str()), i);
  const Bytes doc = DocOf(bag.Get());
  const std::string text = Decode(doc);
  EXPECT_EQ(json::parse(text)["fields"].size(), 10000u);
  EXPECT_EQ(Encode(text), doc);

  // One bag holds at most 65518 fields.
  std::string fields;
  // 65519 fields are one more than fits. The names differ, so the limit is met and not the check
  // for duplicates.
  for (int i = 0; i < 65519; ++i) fields += (i ? "," : "") + Field("byte", "1", "f" + std::to_string(i));
  EXPECT_NE(EncodeError(Bag(fields)).find("fields: a bag holds at most 65518 fields"), std::string::npos);

  // An object of many keys parses in n log n (the test's time-out catches
  // a quadratic parse) and names its first unknown key.
  std::string keys = R"({"kind":"bag","fields":[])";
  // The numbers all have six digits, so k100000 comes first in the text and in sorted order alike.
  for (int i = 0; i < 400000; ++i) keys += ",\"k" + std::to_string(100000 + i) + "\":0";
  EXPECT_EQ(EncodeError(keys + "}"), "k100000: unknown key");
}

}  // namespace
}  // namespace nimbic::tools
