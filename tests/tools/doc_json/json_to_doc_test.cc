// JSON to documents: the bytes of the format, the writer's rules and the
// messages for JSON of the wrong shape.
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

TEST(DocJson, WritesTheDocumentsOfTheFormat) {
  // An empty bag is its 6-byte header alone; the empty array below needs 8 because its count is
  // four bytes wide.
  EXPECT_EQ(Encode(Bag("")), (Bytes{0x5A, 0x44, 1, 1, 0, 0}));
  EXPECT_EQ(Encode(Array("none", "")), (Bytes{0x5A, 0x41, 1, 1, 0, 0, 0, 0}));
  // Spelled out byte by byte, so it does not lean on the helpers: type 7, a name of 2 bytes, "a"
  // scrambled to 9C FD, a length of 4, then the value 1 in clear.
  EXPECT_EQ(Encode(Bag(Field("int", "1", "a"))),
            (Bytes{0x5A, 0x44, 1, 1, 1, 0, 0x07, 0x02, 0x00, 0x9C, 0xFD, 4, 0, 0, 0, 1, 0, 0, 0}));
  // The scramble key comes from each run's own length: 6 for three units,
  // 0x01 ^ 0x02 for a value of 0x0102 bytes.
  const std::string big(2 * 0x0102, 'a');
  // Two hex digits make one byte, so the text of 0x0204 digits gives 0x0102 bytes of AA. Their key
  // is 3; one taken from the low byte alone would be 2, and the documents would differ.
  EXPECT_EQ(Encode(Bag(Field("str", R"("abc")", "s") + "," + Field("buf", '"' + big + '"', "b"))),
            BagDoc({BagRecord(8, u"s", Utf16(u"abc")), BagRecord(9, u"b", Bytes(0x0102, 0xAA))}));
  // Array values are in clear.
  EXPECT_EQ(Encode(Array("str", R"("ab")")), ArrayDoc({ArrayRecord(8, Utf16(u"ab"))}));
}

TEST(DocJson, WriterLeavesOutAtNamesAndInterfaces) {
  const Bytes expected = BagDoc({BagRecord(7, u"b", Le(2, 4))});
  // Left-out fields are not counted either: the expected header says one record, not three.
  EXPECT_EQ(Encode(Bag(Field("int", "1", "@a") + "," + Field("interface", "null", "i") + "," + Field("int", "2", "b"))),
            expected);
  // Interface items leave nothing behind, so the array comes out with a count of 0.
  EXPECT_EQ(Encode(Array("interface", "null,null")), ArrayDoc({}));
  // The reader keeps an @-name that a document carries.
  const Bytes withAt = BagDoc({BagRecord(7, u"@a", Le(1, 4))});
  // Decoding and encoding such a document again would therefore lose the field, as the writer
  // leaves @-names out.
  EXPECT_EQ(json::parse(Decode(withAt))["fields"][0]["name"], "@a");
}

TEST(DocJson, RefusesJsonOfTheWrongShape) {
  // A text and a part of the message it must give. Where the part starts with a path, the test
  // also pins down which place in the JSON is blamed.
  struct Case {
    std::string text;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"{", "not JSON: parse error at line 1, column 2"},
      {"[]", "top level: expected an object"},
      {R"({"kind":"bag"})", "top level: missing key \"fields\""},
      {R"({"kind":"bag","fields":[],"extra":1})", "extra: unknown key"},
      {R"({"kind":"map","fields":[]})", "kind: must be \"bag\" or \"array\""},
      {R"({"kind":"bag","fields":{}})", "fields: expected an array"},
      {Bag(Field("integer", "1")), "fields[0].type: unknown type name \"integer\""},
      {Bag(Field("none", "1")), "fields[0].type: unknown type name \"none\""},
      {Bag(Field("byte", "256")), "fields[0].value: 256 is out of range for byte (0 to 255)"},
      {Bag(Field("char", "-129")), "-129 is out of range for char (-128 to 127)"},
      {Bag(Field("bool", "-1")), "-1 is out of range for bool (0 to 4294967295)"},
      {Bag(Field("bool", "4294967296")), "out of range for bool"},
      {Bag(Field("int", "1", "\\ud800") + "," + Field("int", "2", "\\uD800")),
       "fields[1].name: duplicate field name \"\\ud800\""},
      {Bag(Field("int64", "9223372036854775808")), "out of range for int64"},
      {Bag(Field("int", "1.5")), "fields[0].value: expected an integer for type int"},
      {Bag(Field("dword", R"("1")")), "expected an integer for type dword"},
      {Bag(Field("buf", R"("abc")")), "fields[0].value: odd number of hex digits (3)"},
      {Bag(Field("buf", R"("0g")")), "not a hex digit at position 1"},
      {Bag(Field("guid", R"("{00112233-4455-6677-8899-AABBCCDDEEF}")")), "expected for type guid text like"},
      {Bag(Field("guid", R"("00112233-4455-6677-8899-AABBCCDDEEFF")")), "expected for type guid"},
      {Bag(Field("double", R"("nan")")), "expected for type double a number"},
      {Bag(Field("double", R"j("NaN(0x7ff0000000000000)")j")), "is not a NaN bit pattern"},
      {Bag(Field("str", "1")), "expected a string for type str"},
      {Bag(Field("buftyped", R"({"subtype":null,"hex":"01020304"})")), "fields[0].value.subtype: null only for"},
      {Bag(Field("buftyped", R"({"subtype":-1,"hex":""})")), "fields[0].value.subtype: -1 is out of range"},
      {Bag(Field("buftyped", R"({"hex":""})")), "fields[0].value: missing key \"subtype\""},
      {Bag(R"({"name":5,"type":"int","value":1})"), "fields[0].name: a field name must be a string"},
      {Bag(R"({"type":"int","value":1})"), "fields[0]: missing key \"name\""},
      {Bag(Field("int", "1", "a") + "," + Field("str", R"("")", "a")), "fields[1].name: duplicate field name \"a\""},
      {Bag(Field("interface", "1")), "fields[0].value: an interface value has no document form; write null"},
      {Bag(Field("data", Array("none", ""))), "fields[0].value.kind: must be \"bag\""},
      {Bag(Field("data", Bag(Field("int", "1") + "," + Field("int", R"("x")", "g")))),
       "fields[0].value.fields[1].value: expected an integer for type int"},
      {Array("int", R"(1,"x")"), "items[1]: expected an integer for type int"},
      {Array("none", "1"), "items: an array of type \"none\" has no items"},
      {Array("interface", "1"), "items[0]: an interface item has no document form"},
      {R"({"kind":"array","type":"int"})", "top level: missing key \"items\""},
  };
  for (const Case& c : cases) {
    // EncodeError has already checked that the text was refused and that no bytes were left over;
    // here it is the wording that counts.
    const std::string error = EncodeError(c.text);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n -> " << error;
  }
}

}  // namespace
}  // namespace nimbic::tools
