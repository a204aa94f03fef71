// The JSON form of documents (decoder, encoder, checker) against hand-built
// bytes and the library's own bags and arrays, and `nimbic doc` as a program.
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include "tools/doc_json.h"

namespace nimbic::tools {
namespace {

using Bytes = std::vector<BYTE>;
using nlohmann::json;

// --- Hand-built documents (scrambled here, independently of the code) ----

void Put16(Bytes& b, unsigned v) { b.insert(b.end(), {BYTE(v), BYTE(v >> 8)}); }
// Shifts take the value apart, so the result does not depend on the host: 0x00000102 gives 02 01
// 00 00.
void Put32(Bytes& b, std::uint32_t v) { b.insert(b.end(), {BYTE(v), BYTE(v >> 8), BYTE(v >> 16), BYTE(v >> 24)}); }

// The key is the low byte of the length XORed with the next one: 6 bytes give key 6, and 0x0102
// bytes give 3. Each byte is complemented and XORed with it, which undoes itself when done twice.
// The argument is a copy, so the caller's bytes stay as they are.
Bytes Scrambled(Bytes b) {
  const std::size_t x = b.size();
  const BYTE key = BYTE((x & 0xFF) ^ ((x >> 8) & 0xFF));
  for (BYTE& c : b) c = BYTE(~c ^ key);
  return b;
}

// Two bytes a unit, low byte first, with no terminator. Surrogates are not checked, which lets a
// test store lone ones.
Bytes Utf16(const std::u16string& s) {
  Bytes b;
  for (char16_t c : s) Put16(b, c);
  return b;
}

// Cuts v down to its n low bytes, so Le(5, 4) is 05 00 00 00. n must not go above 8, as shifting
// 64 bits by 64 is undefined.
Bytes Le(std::uint64_t v, int n) {
  Bytes b;
  for (int i = 0; i < n; ++i) b.push_back(BYTE(v >> (8 * i)));
  return b;
}

// Lays out type, name length in two bytes, scrambled name, value length in four bytes and value.
// An int named "a" thus takes 1 + 2 + 2 + 4 + 4 = 13 bytes, a size the offsets in the tests below
// build on.
Bytes BagRecord(BYTE type, const std::u16string& name, const Bytes& value) {
  Bytes r{type};
  const Bytes n = Scrambled(Utf16(name));
  Put16(r, unsigned(n.size()));
  r.insert(r.end(), n.begin(), n.end());
  Put32(r, std::uint32_t(value.size()));
  // These three are str, buf and buftyped. A nested document is not scrambled again as a whole;
  // its own names and strings already are.
  const Bytes v = (type == 8 || type == 9 || type == 16) ? Scrambled(value) : value;
  r.insert(r.end(), v.begin(), v.end());
  return r;
}

// Writes the count it is told, not the number of records, so that headers which promise too much
// can be built.
Bytes BagDoc(unsigned count, const std::vector<Bytes>& records) {
  Bytes d{0x5A, 0x44, 1, 1};
  Put16(d, count);
  for (const Bytes& r : records) d.insert(d.end(), r.begin(), r.end());
  return d;
}
// For well-formed documents: the count is the true number of records.
Bytes BagDoc(const std::vector<Bytes>& records) { return BagDoc(unsigned(records.size()), records); }

// Type, a length of four bytes and the value, 5 bytes before the value in all. Nothing is
// scrambled, not even strings, which is where arrays and bags differ.
Bytes ArrayRecord(BYTE type, const Bytes& value) {
  Bytes r{type};
  Put32(r, std::uint32_t(value.size()));
  r.insert(r.end(), value.begin(), value.end());
  return r;
}

// As with bags the count may be wrong on purpose. Magic, version bytes and the four-byte count
// make a header of 8 bytes.
Bytes ArrayDoc(std::uint32_t count, const std::vector<Bytes>& records) {
  Bytes d{0x5A, 0x41, 1, 1};
  Put32(d, count);
  for (const Bytes& r : records) d.insert(d.end(), r.begin(), r.end());
  return d;
}
Bytes ArrayDoc(const std::vector<Bytes>& records) { return ArrayDoc(std::uint32_t(records.size()), records); }

// Joins raw pieces, mostly to add stray bytes to a finished document or to build a record no
// helper would write.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// --- The code under test and the library ----------------------------------

Bytes Encode(const std::string& text) {
  Bytes doc;
  std::string error;
  // A failure is recorded but does not stop the test, since the ASSERT macros cannot be used in a
  // function that returns a value. The offending JSON goes into the message.
  EXPECT_TRUE(JsonToDoc(text, &doc, &error)) << error << "\n" << text;
  return doc;
}

// For documents that must decode; tests of refused ones call CheckDoc or DocToJson themselves and
// look at the DocProblem.
std::string Decode(const Bytes& doc, DocOptions options = {}) {
  std::string text;
  const DocProblem p = DocToJson(doc.data(), doc.size(), &text, options);
  EXPECT_TRUE(p.ok()) << p.Message();
  return text;
}

std::string EncodeError(const std::string& text) {
  Bytes doc;
  std::string error;
  EXPECT_FALSE(JsonToDoc(text, &doc, &error)) << text;
  // doc starts empty, so this holds only if a failed encode writes nothing to it.
  EXPECT_TRUE(doc.empty());
  return error;
}

// Returns a copy, so the bytes outlive the buffer. A null pointer from the buffer becomes an empty
// result.
Bytes BufferBytes(IZTBuffer* buf) {
  BYTE* p = nullptr;
  UINT n = 0;
  buf->GetNativeBuf(&p);
  buf->GetSize(&n);
  return p ? Bytes(p, p + n) : Bytes();
}

// The library's reader on a copy, then (on success) its writer.
HRESULT LibraryReadWrite(const Bytes& doc, Bytes* rewritten = nullptr) {
  // The library is handed writable bytes, so it works on a copy and doc stays as the tests compare
  // it.
  Bytes copy = doc;
  BYTE* p = copy.empty() ? nullptr : copy.data();
  ComPtr<IZTBuffer> out;
  HRESULT hr;
  // Chosen by the two magic bytes alone. Empty input, one byte or an unknown magic falls through
  // to the bag, whose reader then has to refuse it.
  if (doc.size() >= 2 && doc[0] == 'Z' && doc[1] == 'A') {
    ComPtr<IZTArray> array;
    Util::Data::CreateZTArray(&array);
    hr = array->SetDoc2(UINT(copy.size()), p);
    // The writer runs only after a successful read, so a refused document yields no rewritten
    // bytes.
    if (SUCCEEDED(hr)) array->GetDoc(&out);
  } else {
    ComPtr<IZTData> bag;
    Util::Data::CreateZTData(&bag);
    hr = bag->SetDoc2(UINT(copy.size()), p);
    if (SUCCEEDED(hr)) bag->GetDoc(&out);
  }
  // Left alone on failure, hence callers check the HRESULT as well as the bytes.
  if (rewritten && out) *rewritten = BufferBytes(out.Get());
  return hr;
}

Bytes DocOf(IZTDataRead* bag) {
  ComPtr<IZTBuffer> doc;
  // A failed GetDoc is recorded here, and the null check below then returns empty bytes instead of
  // reading through a null pointer.
  EXPECT_EQ(bag->GetDoc(&doc), S_OK);
  return doc ? BufferBytes(doc.Get()) : Bytes();
}

ComPtr<IZTBuffer> Buffer(const Bytes& bytes) {
  ComPtr<IZTBuffer> buf;
  Util::Data::CreateZTBuffer(&buf);
  // CopyFrom is skipped for no bytes, as data() of an empty vector may be null; the buffer is then
  // left as it was created.
  if (!bytes.empty()) buf->CopyFrom(bytes.data(), UINT(bytes.size()));
  return buf;
}

// Joins text without escaping: value is raw JSON, such as 1 or a quoted string, while type and
// name get their quotes here. Two fields in one bag need different names, as the default "f" would
// count as a duplicate.
std::string Field(const std::string& type, const std::string& value, const std::string& name = "f") {
  return R"({"name":")" + name + R"(","type":")" + type + R"(","value":)" + value + "}";
}
std::string Bag(const std::string& fields) { return R"({"kind":"bag","fields":[)" + fields + "]}"; }
// items is raw JSON with its own commas, or empty for no items.
std::string Array(const std::string& type, const std::string& items) {
  return R"({"kind":"array","type":")" + type + R"(","items":[)" + items + "]}";
}

constexpr const char* kGuidText = "{00112233-4455-6677-8899-AABBCCDDEEFF}";

// --- JSON <-> document ----------------------------------------------------

TEST(DocJson, WritesTheDocumentsOfTheFormat) {
  // Two magic bytes, two version bytes and a count of zero: a bag counts in two bytes, the array
  // in the next line in four.
  EXPECT_EQ(Encode(Bag("")), (Bytes{0x5A, 0x44, 1, 1, 0, 0}));
  EXPECT_EQ(Encode(Array("none", "")), (Bytes{0x5A, 0x41, 1, 1, 0, 0, 0, 0}));
  // A fixed byte string, so a mistake shared by the helpers and the encoder would still show. 9C
  // FD is "a", 61 00, complemented and XORed with key 2.
  EXPECT_EQ(Encode(Bag(Field("int", "1", "a"))),
            (Bytes{0x5A, 0x44, 1, 1, 1, 0, 0x07, 0x02, 0x00, 0x9C, 0xFD, 4, 0, 0, 0, 1, 0, 0, 0}));
  // The scramble key comes from each run's own length: 6 for three units,
  // 0x01 ^ 0x02 for a value of 0x0102 bytes.
  const std::string big(2 * 0x0102, 'a');
  // The buffer is long enough to give its length a second nonzero byte; a key made from the low
  // byte alone would pass the short string and fail here.
  EXPECT_EQ(Encode(Bag(Field("str", R"("abc")", "s") + "," + Field("buf", '"' + big + '"', "b"))),
            BagDoc({BagRecord(8, u"s", Utf16(u"abc")), BagRecord(9, u"b", Bytes(0x0102, 0xAA))}));
  // Array values are in clear.
  EXPECT_EQ(Encode(Array("str", R"("ab")")), ArrayDoc({ArrayRecord(8, Utf16(u"ab"))}));
}

// A row of the round-trip table: the value goes into the JSON unchanged, so it has to be valid
// JSON by itself, quotes included.
struct TypeCase {
  const char* type;
  const char* value;  // canonical JSON, as the decoder writes it
  bool inArray;       // also valid as an array item
};

// The rows take limits and odd forms of each type: extreme integers, negative zero, infinities, a
// NaN given by its bits, empty strings and buffers, and nested documents of both kinds.
const TypeCase kTypeCases[] = {
    {"bool", "0", true},
    {"bool", "1", true},
    {"bool", "5", false},  // kept as stored in a bag only
    {"bool", "-1", false},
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
    // Each row makes a one-field bag and, where allowed, an array holding the value twice.
    std::vector<std::string> forms = {Bag(Field(c.type, c.value))};
    if (c.inArray) forms.push_back(Array(c.type, std::string(c.value) + "," + c.value));
    for (const std::string& form : forms) {
      const Bytes doc = Encode(form);
      const std::string text = Decode(doc);
      EXPECT_EQ(text.back(), '\n');
      // Parsed forms are compared, so indentation and the choice between an escape and a plain
      // character do not matter.
      EXPECT_EQ(json::parse(text), json::parse(form)) << text;
      // This is the stricter check: whatever the text lost, such as the sign of -0.0 or the bits
      // of a NaN, would change the bytes.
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
  // memcpy gives the double its exact bits; 0x7FF0000000000123 is a NaN with payload 0x123, which
  // a conversion through plain "NaN" would lose.
  std::memcpy(&payloadNaN, &bits, 8);
  // The document must show 1 for this 7, as the check of fields[0] below says.
  bag->SetBool(u"bOn", 7);
  bag->SetByte(u"cRetry", 200);
  bag->SetChar(u"ch", -3);
  bag->SetWord(u"wPort", 8080);
  bag->SetShort(u"s", -2);
  bag->SetDWord(u"dwIP", 0xC0A80001u);
  bag->SetInt(u"n", -7);
  // The lone high surrogate is the one part of this text that UTF-8 cannot carry, so the decoder
  // has to escape it.
  bag->SetStr(u"strName", u"caf\u00e9 \xD800 \U0001F600");
  // The temporary ComPtr keeps the buffer alive until the call returns.
  bag->SetBuf(u"bufKey", Buffer({0, 1, 0xFE}).Get());
  bag->SetBufTyped(u"bt", Buffer({9, 8}).Get(), 0x10203);
  bag->SetGuid(u"g", guid);
  bag->SetInt64(u"ll", -1234567890123ll);
  bag->SetDouble(u"d", payloadNaN);
  // A name that starts with @ and, one line on, an interface value: both are set here and neither
  // may reach the document.
  bag->SetInt(u"@hidden", 1);
  bag->SetInterface(u"obj", GUID_NULL, nullptr);
  ComPtr<IZTData> child;
  bag->SetNewData(u"child", &child);
  // An empty name is a valid one and must survive the round trip.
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

  // Taken after every setter above has run, since the children were attached to the bag before
  // they were filled.
  const Bytes doc = DocOf(bag.Get());
  const std::string text = Decode(doc);
  // Exact bytes, on the raw text with its lone surrogate; only the JSON library further down needs
  // the softened copy.
  EXPECT_EQ(Encode(text), doc) << text;
  // nlohmann refuses lone surrogates, which the text holds as \uXXXX escapes.
  std::string strict = text;
  // Replaces the six characters of the escape. Were it missing, find would return npos and replace
  // would throw, so the test would fail here.
  strict.replace(strict.find("\\ud800"), 6, "?");
  const json j = json::parse(strict);
  // bOn to d are 13 fields, and child and bools make 15.
  EXPECT_EQ(j["fields"].size(), 15u) << "no @hidden, no interface field";
  EXPECT_EQ(j["fields"][0], json::parse(R"({"name":"bOn","type":"bool","value":1})"));
  // Fields keep the order of the setters, which puts d at index 12.
  EXPECT_EQ(j["fields"][12]["value"], "NaN(0x7ff0000000000123)");
  EXPECT_NE(text.find(R"("café \ud800 😀")"), std::string::npos) << text;
}

TEST(DocJson, BoolKeepsTheStoredValueInABagButNotInAnArray) {
  // Built by hand, because the library's own setter turns a nonzero bool into 1.
  const Bytes bag = BagDoc({BagRecord(1, u"b", Le(5, 4))});
  EXPECT_EQ(json::parse(Decode(bag))["fields"][0]["value"], 5);
  // The 5 survives decode and encode, and the library's reader and writer keep it as well, as the
  // lines below check.
  EXPECT_EQ(Encode(Decode(bag)), bag);
  Bytes rewritten;
  EXPECT_EQ(LibraryReadWrite(bag, &rewritten), S_OK);
  EXPECT_EQ(rewritten, bag);

  const Bytes array = ArrayDoc({ArrayRecord(1, Le(5, 4)), ArrayRecord(1, Le(0, 4))});
  // In an array the reader folds 5 to 1, so only the meaning of the item is kept and not its
  // stored number.
  EXPECT_EQ(json::parse(Decode(array))["items"], json::parse("[1,0]"));
  // On the way in the encoder does not fold but refuses, so JSON that a document could not hold as
  // written is reported.
  EXPECT_NE(EncodeError(Array("bool", "5")).find("items[0]: an array stores bool items as 0 or 1"), std::string::npos);
  EXPECT_EQ(Encode(Bag(Field("bool", "true") + "," + Field("bool", "false", "g"))),
            BagDoc({BagRecord(1, u"f", Le(1, 4)), BagRecord(1, u"g", Le(0, 4))}));
}

TEST(DocJson, LoneSurrogatesAndTheHighestCodePointSurvive) {
  // DBFF DFFF is U+10FFFF and D83D DE00 is U+1F600. The other units have no partner: D800 is
  // followed by "a", and the last two stand low before high.
  const std::u16string units = {0xD800, u'a', 0xDC00, 0xDBFF, 0xDFFF, 0xD83D, 0xDE00, 0xDC00, 0xD800};
  const Bytes doc = BagDoc({BagRecord(8, std::u16string(u"n\xDFFF"), Utf16(units))});
  const std::string text = Decode(doc);
  EXPECT_NE(text.find(R"("n\udfff")"), std::string::npos) << text;
  // Pairs must appear as UTF-8 and lone units as lower-case escapes. The raw pieces hold the
  // backslashes as text; the pieces between them are the bytes of the two characters.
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
  // Builds from the inside out: nested(1) is an empty array, and each further level makes it the
  // one item, of type 12, of a new array.
  auto nested = [](int levels) {
    Bytes doc = ArrayDoc({});
    for (int i = 1; i < levels; ++i) doc = ArrayDoc({ArrayRecord(12, doc)});
    return doc;
  };
  const Bytes deepest = nested(128);
  const std::string text = Decode(deepest);
  // The deepest allowed document must work in both directions, not just pass the check.
  EXPECT_EQ(Encode(text), deepest);

  const Bytes tooDeep = nested(129);
  const DocProblem p = CheckDoc(tooDeep.data(), tooDeep.size());
  EXPECT_EQ(p.code, ZT_E_MALFORMED_DOCUMENT) << p.Message();
  EXPECT_NE(p.what.find("deeper than 128"), std::string::npos) << p.Message();
  // One level more is refused by the library with the same code, so the checker's limit is neither
  // looser nor tighter than the reader's.
  EXPECT_EQ(LibraryReadWrite(tooDeep), ZT_E_MALFORMED_DOCUMENT);

  std::string deepJson = Array("none", "");
  // 128 wraps around an empty array make 129 levels, the first depth that is too much.
  for (int i = 1; i < 129; ++i) deepJson = Array("array", deepJson);
  EXPECT_NE(EncodeError(deepJson).find("deeper than 128"), std::string::npos);
  // Refused for the depth of the JSON itself, under another message than a document that is too
  // deep.
  EXPECT_NE(EncodeError(std::string(100000, '[') + std::string(100000, ']')).find("JSON nests deeper"),
            std::string::npos);
}

TEST(DocJson, WriterLeavesOutAtNamesAndInterfaces) {
  const Bytes expected = BagDoc({BagRecord(7, u"b", Le(2, 4))});
  // Of three fields only b is written, and the count in the header is 1 accordingly.
  EXPECT_EQ(Encode(Bag(Field("int", "1", "@a") + "," + Field("interface", "null", "i") + "," + Field("int", "2", "b"))),
            expected);
  // Null interface items are accepted but dropped, which leaves an array without records.
  EXPECT_EQ(Encode(Array("interface", "null,null")), ArrayDoc({}));
  // The reader keeps an @-name that a document carries.
  const Bytes withAt = BagDoc({BagRecord(7, u"@a", Le(1, 4))});
  EXPECT_EQ(json::parse(Decode(withAt))["fields"][0]["name"], "@a");
}

TEST(DocJson, ReaderMergesAndDropsAsTheLibraryDoes) {
  // A repeated name with the same type keeps its place and takes the new value.
  const Bytes repeated =
      BagDoc({BagRecord(7, u"a", Le(1, 4)), BagRecord(7, u"b", Le(2, 4)), BagRecord(7, u"a", Le(3, 4))});
  // The repeated a does not move behind b: 3 replaces 1 at the first position.
  EXPECT_EQ(json::parse(Decode(repeated)), json::parse(Bag(Field("int", "3", "a") + "," + Field("int", "2", "b"))));
  // Array records of another type than the first are dropped.
  const Bytes mixed = ArrayDoc({ArrayRecord(7, Le(1, 4)), ArrayRecord(4, Le(2, 2)), ArrayRecord(7, Le(3, 4))});
  // The first record sets the type of the array, so the type 4 record is passed over and the ints
  // on both sides of it remain.
  EXPECT_EQ(json::parse(Decode(mixed)), json::parse(Array("int", "1,3")));
  // Longer fixed-width values are read from their first bytes; odd bytes of text dropped.
  const Bytes loose = BagDoc({BagRecord(2, u"c", {7, 8, 9}), BagRecord(8, u"s", {0x41, 0, 0x42})});
  // 7 is the first of three bytes. The string was scrambled as a run of three, so its key is 3,
  // and the last byte is dropped once it is unscrambled.
  EXPECT_EQ(json::parse(Decode(loose)), json::parse(Bag(Field("byte", "7", "c") + "," + Field("str", R"("A")", "s"))));
}

// A document that must be refused, with the place and the reason to be reported.
struct MalformedCase {
  const char* label;
  Bytes doc;
  // Shared by checker and library: a row holds only if both give this same code.
  HRESULT code;
  // Measured from the start of the outer document. For a bad length this is where its record
  // starts: a wrong value length in the first field of a bag gives 6.
  std::size_t offset;
  // Names the spot in the terms of the JSON form, such as items[1].items[0]; empty for the outer
  // document.
  const char* path;
  // Searched for within the problem text, so a row may give just its telling part.
  const char* what;
};

TEST(DocCheck, NamesTheFirstProblemLikeTheLibraryReader) {
  const Bytes a1 = BagRecord(7, u"a", Le(1, 4));  // 13 bytes
  // Three bytes stand where the header promises a record; used below as the value of a field, to
  // see the path and offset carried outwards.
  const Bytes nestedBad = BagDoc(1, {{7, 2, 0}});
  // BagRecord cannot lie about a length, so this record is written out: it claims 40 bytes and 12
  // follow.
  const Bytes valuePastEnd = Bytes{7, 2, 0, 0x9C, 0xFD} + Le(40, 4) + Bytes(12, 0);
  // Worked offsets: "nested in array" has a header of 8, a first record of 5 + 8, the second
  // record's own 5 and the inner header of 8, which gives 34. In "nested magic" two zero bytes
  // bring the empty bag to the 8 bytes of an array header, so it is the magic that fails. Index 7
  // is read again after the loop, so new rows belong behind it.
  const std::vector<MalformedCase> cases = {
      {"3 bytes", {0x5A, 0x44, 1}, E_FAIL, 0, "", "document of 3 bytes is too short"},
      {"short header", {0x5A, 0x44, 1, 1, 0}, ZT_E_MALFORMED_DOCUMENT, 0, "", "bag header runs past the end"},
      {"magic", {0x5A, 0x58, 1, 1, 0, 0}, ZT_E_MALFORMED_DOCUMENT, 0, "", "not a document (starts with 5a 58"},
      {"array header", {0x5A, 0x41, 1, 1, 0, 0, 0}, ZT_E_MALFORMED_DOCUMENT, 0, "", "array header runs past the end"},
      {"left over", BagDoc({a1}) + Bytes{0}, ZT_E_MALFORMED_DOCUMENT, 19, "", "1 byte left over"},
      {"record header", BagDoc(2, {a1, {7, 2, 0, 1, 2, 3}}), ZT_E_MALFORMED_DOCUMENT, 19, "fields[1]",
       "record header runs past the end (6 bytes left, 7 needed)"},
      {"name length", BagDoc(1, {{7, 0xFF, 0, 0, 0, 0, 0, 1}}), ZT_E_MALFORMED_DOCUMENT, 6, "fields[0]",
       "name length 255 runs past the end (1 bytes left)"},
      {"value length", BagDoc(1, {valuePastEnd}), ZT_E_MALFORMED_DOCUMENT, 6, "fields[0]",
       "value length 40 runs past the end (12 bytes left)"},
      {"type 0", BagDoc({BagRecord(0, u"a", {})}), ZT_E_MALFORMED_DOCUMENT, 6, "fields[0]", "unknown type code 0"},
      {"type 17", BagDoc({a1, BagRecord(17, u"a", {})}), ZT_E_MALFORMED_DOCUMENT, 19, "fields[1]",
       "unknown type code 17"},
      {"interface", ArrayDoc({ArrayRecord(10, {})}), ZT_E_MALFORMED_DOCUMENT, 8, "items[0]", "interface values"},
      {"short int", BagDoc({BagRecord(7, u"a", {1, 2})}), ZT_E_MALFORMED_DOCUMENT, 6, "fields[0].value",
       "value length 2 is too short for int (4 bytes)"},
      {"short guid", ArrayDoc({ArrayRecord(13, Bytes(15, 0))}), ZT_E_MALFORMED_DOCUMENT, 8, "items[0]",
       "too short for guid (16 bytes)"},
      {"nested record", BagDoc({BagRecord(11, u"d", nestedBad)}), ZT_E_MALFORMED_DOCUMENT, 21,
       "fields[0].value.fields[0]", "record header runs past the end (3 bytes left"},
      {"nested in array", ArrayDoc({ArrayRecord(12, ArrayDoc({})), ArrayRecord(12, ArrayDoc(1, {{7, 1, 0}}))}),
       ZT_E_MALFORMED_DOCUMENT, 34, "items[1].items[0]", "record header runs past the end (3 bytes left, 5 needed)"},
      {"nested too short", BagDoc({BagRecord(11, u"d", {0x5A, 0x44})}), E_FAIL, 15, "fields[0].value",
       "document of 2 bytes is too short"},
      {"nested magic", BagDoc({BagRecord(12, u"d", BagDoc({}) + Bytes{0, 0})}), ZT_E_MALFORMED_DOCUMENT, 15,
       "fields[0].value", "not an array document (starts with 5a 44)"},
      {"type changes", BagDoc({a1, BagRecord(8, u"a", {})}), E_FAIL, 19, "fields[1]",
       "field \"a\" appears again as str (was int)"},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.label);
    const DocProblem p = CheckDoc(c.doc.data(), c.doc.size());
    EXPECT_EQ(p.code, c.code) << p.Message();
    EXPECT_EQ(p.offset, c.offset) << p.Message();
    EXPECT_EQ(p.path, c.path) << p.Message();
    EXPECT_NE(p.what.find(c.what), std::string::npos) << p.Message();
    EXPECT_EQ(p.what.find("library"), std::string::npos) << "the library's reader agrees: " << p.Message();
    // The library judges the same bytes, so the table cannot drift away from what its reader does.
    EXPECT_EQ(LibraryReadWrite(c.doc), c.code);
    std::string text = "untouched";
    // Decoding must stop at the same problem as checking, word for word, and leave the output
    // string alone.
    EXPECT_EQ(DocToJson(c.doc.data(), c.doc.size(), &text).Message(), p.Message());
    EXPECT_EQ(text, "untouched");
  }
  const DocProblem p = CheckDoc(cases[7].doc.data(), cases[7].doc.size());
  // The full text is pinned once, with code, offset, path and reason in this order; the tests of
  // the program below expect the same form behind the file name.
  EXPECT_EQ(p.Message(), "0xE0630004 at offset 6 (fields[0]): value length 40 runs past the end (12 bytes left)");
}

TEST(DocCheck, SsoReaderRefusesDoubleAndBufTyped) {
  // The first record is acceptable to the SSO reader, so the refusal must name the second, at 6 +
  // 13 = 19.
  const Bytes dbl = BagDoc({BagRecord(7, u"a", Le(1, 4)), BagRecord(15, u"d", Le(0, 8))});
  const Bytes typed = ArrayDoc({ArrayRecord(16, Le(1, 4))});
  const Bytes fine = BagDoc({BagRecord(14, u"ll", Le(1, 8))});
  // The same bytes pass without the option, which shows that the refusal comes from the sso
  // setting and not from the document.
  EXPECT_TRUE(CheckDoc(dbl.data(), dbl.size()).ok());
  const DocProblem p = CheckDoc(dbl.data(), dbl.size(), {.sso = true});
  EXPECT_EQ(p.code, ZT_E_MALFORMED_DOCUMENT);
  EXPECT_EQ(p.offset, 19u);
  EXPECT_NE(p.what.find("type code 15 (double) is not known to the SSO reader"), std::string::npos) << p.Message();
  EXPECT_EQ(CheckDoc(typed.data(), typed.size(), {.sso = true}).code, ZT_E_MALFORMED_DOCUMENT);
  // int64 is let through, so the SSO reader's refusal concerns the double and not every 8-byte
  // number.
  EXPECT_EQ(json::parse(Decode(fine, {.sso = true})), json::parse(Bag(Field("int64", "1", "ll"))));
}

TEST(DocJson, RefusesJsonOfTheWrongShape) {
  // The error is a substring of the expected message; many rows include the path, so blaming the
  // wrong field fails too.
  struct Case {
    std::string text;
    const char* error;
  };
  // Numbers lie one step outside their range, one guid lacks a digit and another its braces, and
  // 0x7ff0000000000000 is infinity, whose zero mantissa makes it no NaN. The nested rows check
  // that the path runs through value and fields down to the culprit.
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
    const std::string error = EncodeError(c.text);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.text << "\n -> " << error;
  }
}

// --- The program ------------------------------------------------------------

struct ToolResult {
  // The exit code of the command, or -1 if the shell did not exit normally.
  int status;
  std::string out;
  std::string err;
};

class DocToolTest : public ::testing::Test {
 protected:
  // Each test gets a new directory of its own, so tests can run side by side. mkdtemp writes the
  // final name into its argument, which is why templ is an array and not a pointer to a literal.
  void SetUp() override {
    char templ[] = "/tmp/doc_tool_test.XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string Write(const std::string& name, const std::string& bytes) {
    const std::string path = (dir_ / name).string();
    // The unnamed stream is closed at the end of this statement, so the file is complete before a
    // command gets its path. Binary mode keeps the bytes as given.
    std::ofstream(path, std::ios::binary) << bytes;
    return path;
  }
  std::string Write(const std::string& name, const Bytes& bytes) {
    return Write(name, std::string(bytes.begin(), bytes.end()));
  }
  // A file that cannot be opened reads as an empty string.
  std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // args are passed through the shell (quote them there).
  ToolResult Run(const std::string& args) {
    // Every run writes to the same two files, so their content is read back before the next one
    // starts.
    const std::string out = (dir_ / "stdout").string(), err = (dir_ / "stderr").string();
    const int status = std::system((std::string(NIMBIC_TOOL) + " doc " + args + " >" + out + " 2>" + err).c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, Read(out), Read(err)};
  }

  std::filesystem::path dir_;
};

TEST_F(DocToolTest, EncodesDecodesAndChecks) {
  const std::string text = Bag(Field("int", "1", "a") + "," + Field("data", Bag(Field("str", R"("x")", "s")), "d"));
  const std::string jsonPath = Write("in.json", text);
  const std::string docPath = (dir_ / "doc.bin").string();

  ToolResult r = Run("encode -o " + docPath + " " + jsonPath);
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string doc = Read(docPath);
  // The program must write the very bytes the library call gives in this process.
  EXPECT_EQ(Bytes(doc.begin(), doc.end()), Encode(text));
  // With "-" the JSON comes from standard input, and without -o the document goes to standard
  // output.
  r = Run("encode - <" + jsonPath);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, doc);

  r = Run("decode " + docPath);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), json::parse(text));
  // ordered_json keeps the keys in the order of the text, so the output can be compared as a
  // string; plain json would sort them.
  EXPECT_EQ(r.out, nlohmann::ordered_json::parse(text).dump(2) + "\n") << "2-space indent, trailing newline";
  // The document holds just an int, a bag and a str, types the SSO reader takes, so the option
  // must not change the result.
  r = Run("decode --sso - <" + docPath);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(json::parse(r.out), json::parse(text));

  r = Run("check " + docPath);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "ok\n");
}

TEST_F(DocToolTest, BadInputExitsWithStatus2AndAMessage) {
  // The first field is sound, so the offset in the message is 6 + 13 = 19 and the path names the
  // second field.
  const Bytes bad = BagDoc({BagRecord(7, u"a", Le(1, 4)), Bytes{7, 2, 0, 0x9C, 0xFD} + Le(40, 4) + Bytes(12, 0)});
  const std::string badPath = Write("bad.bin", bad);
  const std::string expected =
      "nimbic doc: " + badPath +
      ": 0xE0630004 at offset 19 (fields[1]): value length 40 runs past the end (12 bytes left)\n";
  for (const char* mode : {"check ", "decode "}) {
    const ToolResult r = Run(mode + badPath);
    EXPECT_EQ(r.status, 2) << mode;
    EXPECT_EQ(r.err, expected) << mode;
    // decode must not print the good first field before it meets the bad one.
    EXPECT_EQ(r.out, "") << mode;
  }
  const Bytes dbl = BagDoc({BagRecord(15, u"d", Le(0, 8))});
  EXPECT_EQ(Run("check " + Write("dbl.bin", dbl)).status, 0);
  // Status 0 above and 2 here for the same bytes: --sso has to reach the checker.
  EXPECT_EQ(Run("check --sso " + Write("dbl.bin", dbl)).status, 2);

  ToolResult r = Run("encode " + Write("bad.json", Bag(Field("byte", "300"))));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("bad.json: fields[0].value: 300 is out of range for byte"), std::string::npos) << r.err;
  // Cut off after a colon, so this fails in the JSON parser and not in the checks of the shape.
  r = Run("encode " + Write("notjson.json", std::string("{\"kind\":")));
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("not JSON"), std::string::npos) << r.err;
  // A file that cannot be read also counts as bad input, status 2, and not as wrong usage.
  r = Run("decode " + (dir_ / "missing.bin").string());
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
}

TEST_F(DocToolTest, UsageErrorsExitWithStatus1) {
  // A good document, so a call in the list below can fail for its arguments alone.
  const std::string file = Write("x.bin", BagDoc({}));
  // No command, an unknown one, no file, two files, an unknown option, an option that belongs to
  // another command, and -o without its value.
  for (const std::string& args :
       std::vector<std::string>{"", "unpack " + file, "decode", "decode " + file + " " + file, "decode --json " + file,
                                "encode --sso " + file, "check -o out " + file, "encode -o"}) {
    const ToolResult r = Run(args);
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_NE(r.err.find("usage: nimbic doc"), std::string::npos) << args;
  }
  // Help that was asked for is no error: it goes to standard output and exits with 0.
  const ToolResult help = Run("--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("--sso"), std::string::npos);
}

}  // namespace
}  // namespace nimbic::tools
