// The checked walk: the first problem of a malformed document named like
// the library reader meets it, and the reader's merging and dropping.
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

TEST(DocJson, ReaderMergesAndDropsAsTheLibraryDoes) {
  // A repeated name with the same type keeps its place and takes the new value.
  const Bytes repeated =
      BagDoc({BagRecord(7, u"a", Le(1, 4)), BagRecord(7, u"b", Le(2, 4)), BagRecord(7, u"a", Le(3, 4))});
  // Field a shows the value of its second record, 3, but stays ahead of b, where its first record
  // stood.
  EXPECT_EQ(json::parse(Decode(repeated)), json::parse(Bag(Field("int", "3", "a") + "," + Field("int", "2", "b"))));
  // Array records of another type than the first are dropped.
  const Bytes mixed = ArrayDoc({ArrayRecord(7, Le(1, 4)), ArrayRecord(4, Le(2, 2)), ArrayRecord(7, Le(3, 4))});
  // The first record makes this an int array; the type 4 record between the two ints vanishes
  // without an error.
  EXPECT_EQ(json::parse(Decode(mixed)), json::parse(Array("int", "1,3")));
  // Longer fixed-width values are read from their first bytes; odd bytes of text dropped.
  const Bytes loose = BagDoc({BagRecord(2, u"c", {7, 8, 9}), BagRecord(8, u"s", {0x41, 0, 0x42})});
  // All three stored bytes of s count for the scramble key, which is 3; the half unit is dropped
  // after that, leaving 41 00, "A".
  EXPECT_EQ(json::parse(Decode(loose)), json::parse(Bag(Field("byte", "7", "c") + "," + Field("str", R"("A")", "s"))));
}

// One broken document and the problem expected for it. The same code is asked of the checker and
// of the library's reader.
struct MalformedCase {
  const char* label;
  Bytes doc;
  // In the table E_FAIL stands for a document too short to judge, nested or not, and for a name
  // that changes its type; the other rows expect the malformed code.
  HRESULT code;
  // Counted from the start of the outermost document, even for a problem inside a nested one. It
  // points at the start of the record or value, not at the byte that fails.
  std::size_t offset;
  // Empty when the outermost document itself is at fault.
  const char* path;
  // A part of the message is enough, as it is searched for and not compared whole.
  const char* what;
};

TEST(DocCheck, NamesTheFirstProblemLikeTheLibraryReader) {
  const Bytes a1 = BagRecord(7, u"a", Le(1, 4));  // 13 bytes
  // The header promises one record, but only a type and a name length follow: 3 bytes where a
  // record header needs 7.
  const Bytes nestedBad = BagDoc(1, {{7, 2, 0}});
  // Put together by hand because BagRecord writes the true length: the name is "a" scrambled, and
  // the value claims 40 bytes where 12 follow.
  const Bytes valuePastEnd = Bytes{7, 2, 0, 0x9C, 0xFD} + Le(40, 4) + Bytes(12, 0);
  // Offsets follow from the sizes: a second record after a1 starts at 6 + 13 = 19. In the "nested
  // record" row the value starts at 6 + 9 = 15 and the inner record 6 bytes later, at 21. The row
  // at index 7 is used again after the loop, so rows may not be put in before it without changing
  // that index.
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
    EXPECT_EQ(LibraryReadWrite(c.doc), c.code);
    // Filled beforehand, so that a decoder which clears the output on failure is caught as well as
    // one that writes to it.
    std::string text = "untouched";
    EXPECT_EQ(DocToJson(c.doc.data(), c.doc.size(), &text).Message(), p.Message());
    EXPECT_EQ(text, "untouched");
  }
  const DocProblem p = CheckDoc(cases[7].doc.data(), cases[7].doc.size());
  // Here the whole message is compared, which pins the order of code, offset, path and text.
  EXPECT_EQ(p.Message(), "0xE0630004 (malformed document) at offset 6 (fields[0]): value length 40 runs past the end (12 bytes left)");
}

TEST(DocCheck, SsoReaderRefusesDoubleAndBufTyped) {
  const Bytes dbl = BagDoc({BagRecord(7, u"a", Le(1, 4)), BagRecord(15, u"d", Le(0, 8))});
  const Bytes typed = ArrayDoc({ArrayRecord(16, Le(1, 4))});
  // The counterpart that must pass: int64 is a type the SSO reader takes.
  const Bytes fine = BagDoc({BagRecord(14, u"ll", Le(1, 8))});
  EXPECT_TRUE(CheckDoc(dbl.data(), dbl.size()).ok());
  const DocProblem p = CheckDoc(dbl.data(), dbl.size(), {.sso = true});
  EXPECT_EQ(p.code, ZT_E_MALFORMED_DOCUMENT);
  // The int record ahead of it is accepted, so the problem lies at the second record, 6 + 13 bytes
  // in.
  EXPECT_EQ(p.offset, 19u);
  EXPECT_NE(p.what.find("type code 15 (double) is not known to the SSO reader"), std::string::npos) << p.Message();
  EXPECT_EQ(CheckDoc(typed.data(), typed.size(), {.sso = true}).code, ZT_E_MALFORMED_DOCUMENT);
  EXPECT_EQ(json::parse(Decode(fine, {.sso = true})), json::parse(Bag(Field("int64", "1", "ll"))));

  // A field the SSO bag cannot store is skipped: a name that comes again
  // with another type, and every field past 8160.
  const Bytes retyped = BagDoc({BagRecord(7, u"a", Le(1, 4)), BagRecord(8, u"a", {}), BagRecord(7, u"b", Le(2, 4))});
  // The default reader gives up on the whole document at the second a, where the SSO reader goes
  // on to b.
  EXPECT_EQ(CheckDoc(retyped.data(), retyped.size()).code, E_FAIL);
  // The first a wins with its value 1, unlike a repeat of the same type in the default reader,
  // where the later value does.
  EXPECT_EQ(json::parse(Decode(retyped, {.sso = true})),
            json::parse(Bag(Field("int", "1", "a") + "," + Field("int", "2", "b"))));
  std::vector<Bytes> many;
  // One unit from 0x100 up to 0x20E0 makes 8161 different names; a repeated name would merge or be
  // skipped and spoil the count.
  for (int i = 0; i < 8161; ++i) many.push_back(BagRecord(2, u"f" + std::u16string(1, char16_t(0x100 + i)), {1}));
  const Bytes big = BagDoc(many);
  EXPECT_EQ(json::parse(Decode(big))["fields"].size(), 8161u);
  // One field over the limit, and just that one is missing.
  EXPECT_EQ(json::parse(Decode(big, {.sso = true}))["fields"].size(), 8160u);
}

}  // namespace
}  // namespace nimbic::tools
