// Arrays of the command codec: value and record arrays with and without
// count heads, count widths and orders, misuse, and the bound on counted
// steps that take no input.
#include "codec/cmd_codec_test_util.h"

namespace nimbic::codec::testing {
namespace {

// Builds the input bag for the value-array tests: one array field named list, holding the words in
// argument order. A test runs a script of declarations over the bag, compares the bytes, and in
// many cases runs a matching decoding script and reads the array back with ArrayField and WordsOf.
// The checks are EXPECT because an ASSERT leaves its function with a plain return, which does not
// compile in a function that returns a value.
ComPtr<IZTData> BagWithWords(std::initializer_list<WORD> words) {
  ComPtr<IZTData> bag = NewBag();
  ComPtr<IZTArray> list;
  EXPECT_EQ(bag->SetNewArray(u"list", &list), S_OK);
  for (WORD w : words) EXPECT_EQ(list->AddWord(w), S_OK);
  return bag;
}

// Reads an array field back out of a bag. A missing field is recorded as a failure here and does
// not stop the caller, so the comparison that follows in the test still runs.
ComPtr<IZTArray> ArrayField(IZTData* bag, LPCWSTR name) {
  ComPtr<IZTArray> a;
  EXPECT_EQ(bag->GetArray(name, &a), S_OK) << "no array field";
  return a;
}

// Copies the array into a vector so that a test can compare it with one EXPECT_EQ. The size is
// read once, before the loop.
std::vector<WORD> WordsOf(IZTArrayRead* a) {
  std::vector<WORD> out;
  for (UINT i = 0, n = SizeOf(a); i < n; ++i) {
    // Starts at 0 for each element, so the value of the previous element cannot be carried over
    // into this one.
    WORD w = 0;
    EXPECT_EQ(a->GetWord(i, &w), S_OK);
    out.push_back(w);
  }
  return out;
}

// On the wire the count byte 03 is followed by 00 01, 00 02 and 03 04. The second half drops the
// count and decodes the other six bytes with DecodeArrayToEnd, which finds three elements by
// running until the input ends.
TEST(CmdCodecArray, ThreeWordsWithAByteCountAndBackWithoutOne) {
  ComPtr<IZTData> bag = BagWithWords({1, 2, 0x0304});
  CodeResult r = CodeWith(bag.Get(), [](ScriptCodec& s) {
    s.CodeArrayLenHead(u"list", CMDFIELDTYPE_BYTE, 0);
    s.CodeArrayNumber(ZT_DATA_TYPE_WORD);
    s.CodeEndArray();
  });
  // Must be fatal: the decoding below forms begin() + 1, which needs at least one byte in the
  // output.
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.bytes, (Bytes{0x03, 0x00, 0x01, 0x00, 0x02, 0x03, 0x04}));

  DecodeResult d = DecodeWith(Bytes(r.bytes.begin() + 1, r.bytes.end()), [](ScriptCodec& s) {
    s.DecodeArrayToEnd(u"list", 0);
    s.DecodeArrayNumber(ZT_DATA_TYPE_WORD);
    s.DecodeEndArray();
  });
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(WordsOf(ArrayField(d.bag.Get(), u"list").Get()), (std::vector<WORD>{1, 2, 0x0304}));
}

// One way of writing the count 2. The same row drives coding and decoding.
struct CountCase {
  CMDFIELDTYPE type;
  // 1 puts the high byte first, 0 the low byte first. It applies to the head; the test flips the
  // order before it declares the elements.
  int netOrder;
  Bytes head;  // for a count of 2
};

// A one-byte head has no byte order, so it needs one row where the wider heads have two. The cast
// value 3 is no valid width: coding then writes the elements alone, and decoding is expected to
// fail.
const CountCase kCounts[] = {
    {CMDFIELDTYPE_BYTE, 1, {0x02}},
    {CMDFIELDTYPE_WORD, 1, {0x00, 0x02}},
    {CMDFIELDTYPE_WORD, 0, {0x02, 0x00}},
    {CMDFIELDTYPE_DWORD, 1, {0x00, 0x00, 0x00, 0x02}},
    {CMDFIELDTYPE_DWORD, 0, {0x02, 0x00, 0x00, 0x00}},
    {static_cast<CMDFIELDTYPE>(3), 1, {}},  // coding: no head
};

TEST(CmdCodecArray, CountHeadsOfEveryWidthUseTheOrderCapturedAtTheOpening) {
  for (const CountCase& c : kCounts) {
    SCOPED_TRACE(::testing::Message() << "width " << int(c.type) << " net " << c.netOrder);
    ComPtr<IZTData> bag = BagWithWords({0x0102, 0x0304});
    // The elements are declared after the order flips: they use the new one.
    CodeResult r = CodeWith(bag.Get(), [&](ScriptCodec& s) {
      // The order must be set ahead of the opening call, since that is where the head takes it.
      // The second argument sets the width of bools and does not matter for words.
      s.ChangeConfig(c.netOrder, 1);
      s.CodeArrayLenHead(u"list", c.type, 0);
      // Flipping between the opening and the element declaration separates the two captures. Were
      // the order read at the close, head and elements would come out alike and the expected bytes
      // would not match.
      s.ChangeConfig(!c.netOrder, 1);
      s.CodeArrayNumber(ZT_DATA_TYPE_WORD);
      s.CodeEndArray();
    });
    ASSERT_EQ(r.hr, S_OK);
    Bytes expected = c.head;
    // The elements use the opposite of the row's order. For a word head with netOrder 1 the whole
    // output is 00 02 for the count, then 02 01 and 04 03 for 0x0102 and 0x0304.
    const Bytes elements = c.netOrder ? Bytes{0x02, 0x01, 0x04, 0x03} : Bytes{0x01, 0x02, 0x03, 0x04};
    expected.insert(expected.end(), elements.begin(), elements.end());
    EXPECT_EQ(r.bytes, expected);

    DecodeResult d = DecodeWith(r.bytes, [&](ScriptCodec& s) {
      s.ChangeConfig(c.netOrder, 1);
      s.DecodeArrayLenHead(u"list", c.type, 0);
      s.ChangeConfig(!c.netOrder, 1);
      s.DecodeArrayNumber(ZT_DATA_TYPE_WORD);
      s.DecodeEndArray();
      // Takes whatever the array left unread. An empty result shows that the head and both
      // elements consumed exactly their own bytes.
      s.DecodeBuffer(u"rest", 0xFFFFFFFF);
    });
    // This row has no count to read back, so there is no decoded bag to look at and the loop goes
    // on.
    if (c.head.empty()) {
      EXPECT_EQ(d.hr, E_FAIL) << "decoding needs a count width of 1, 2 or 4";
      continue;
    }
    ASSERT_EQ(d.hr, S_OK);
    EXPECT_EQ(WordsOf(ArrayField(d.bag.Get(), u"list").Get()), (std::vector<WORD>{0x0102, 0x0304}));
    EXPECT_TRUE(BufField(d.bag.Get(), u"rest").empty());
  }
}

// 257 is 0x101, and the one-byte head keeps the low byte, 0x01. The elements are not cut with it:
// all 257 words are written, giving 1 + 514 = 515 bytes. Coding still returns S_OK, so a caller
// gets no sign that the count no longer matches.
TEST(CmdCodecArray, CountIsCutToAOneByteHead) {
  std::vector<WORD> many(257, 7);
  ComPtr<IZTData> bag = NewBag();
  ComPtr<IZTArray> list;
  ASSERT_EQ(bag->SetNewArray(u"list", &list), S_OK);
  for (WORD w : many) ASSERT_EQ(list->AddWord(w), S_OK);
  CodeResult r = CodeWith(bag.Get(), [](ScriptCodec& s) {
    s.CodeArrayLenHead(u"list", CMDFIELDTYPE_BYTE, 0);
    s.CodeArrayNumber(ZT_DATA_TYPE_WORD);
    s.CodeEndArray();
  });
  ASSERT_EQ(r.hr, S_OK);
  // Fatal so that the index below cannot reach into an empty vector.
  ASSERT_EQ(r.bytes.size(), 1u + 2 * 257);
  EXPECT_EQ(r.bytes[0], 0x01);
}

// Two arrays follow each other in one call, each with its own count. The texts give 02, then 41 00
// and E4 B8 AD 00 with their end bytes; the buffers give the word count 00 02, then 01 09 and a
// lone 00 for the empty buffer.
TEST(CmdCodecArray, ValueArraysOfTextAndBuffers) {
  ComPtr<IZTData> bag = NewBag();
  ComPtr<IZTArray> texts, bufs;
  ASSERT_EQ(bag->SetNewArray(u"texts", &texts), S_OK);
  ASSERT_EQ(texts->AddStr(u"A"), S_OK);
  ASSERT_EQ(texts->AddStr(u"\u4E2D"), S_OK);
  ASSERT_EQ(bag->SetNewArray(u"bufs", &bufs), S_OK);
  ASSERT_EQ(bufs->AddBuf(NewBuffer({9}).Get()), S_OK);
  // An empty element still counts as one of the two and is coded as its zero length head.
  ASSERT_EQ(bufs->AddBuf(NewBuffer({}).Get()), S_OK);
  ComPtr<ScriptCodec> codec = ScriptCodec::Make(
      [](ScriptCodec& s) {
        // Both scripts have to turn this on, because the setting is not part of the bytes. Without
        // it the second text would be coded as GBK, not as the three UTF-8 bytes expected here.
        s.EnableUnicodeString(1);
        s.CodeArrayLenHead(u"texts", CMDFIELDTYPE_BYTE, 0);
        s.CodeArrayStringEndChar(0);
        s.CodeEndArray();
        s.CodeArrayLenHead(u"bufs", CMDFIELDTYPE_WORD, 0);
        s.CodeArrayBufferLenHead(CMDFIELDTYPE_BYTE);
        s.CodeEndArray();
      },
      [](ScriptCodec& s) {
        s.EnableUnicodeString(1);
        s.DecodeArrayLenHead(u"texts", CMDFIELDTYPE_BYTE, 0);
        s.DecodeArrayStringToChar(0);
        s.DecodeEndArray();
        s.DecodeArrayLenHead(u"bufs", CMDFIELDTYPE_WORD, 0);
        s.DecodeArrayBufferLenHead(CMDFIELDTYPE_BYTE);
        s.DecodeEndArray();
      });
  CodeResult r = Code(codec.Get(), bag.Get());
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.bytes, (Bytes{0x02, 0x41, 0x00, 0xE4, 0xB8, 0xAD, 0x00, 0x00, 0x02, 0x01, 0x09, 0x00}));
  DecodeResult d = Decode(codec.Get(), r.bytes);
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.bag->Equal(bag.Get()), S_OK);
}

// Word elements read with the DWord getter: none is coded (the count is 0)
// and the description goes on; read with their own getter, all are, in the
// bag's order, between the fields around the array.
TEST(CmdCodecArray, ValueArrayStopsAtTheFirstElementWithoutAValueOfTheKind) {
  // Each kind of opening is tried with the wrong and with the right getter. In the first row the
  // bytes are the field before, a count of 0 and the field after, so the head holds the number of
  // elements coded and not the size of the array.
  struct Case {
    bool counted;
    ZT_DATA_TYPE type;
    Bytes wire;
  } cases[] = {
      {true, ZT_DATA_TYPE_DWORD, {0x11, 0x00, 0x55}},
      {false, ZT_DATA_TYPE_DWORD, {0x11, 0x55}},
      {true, ZT_DATA_TYPE_WORD, {0x11, 0x02, 0x00, 0x01, 0x00, 0x02, 0x55}},
      {false, ZT_DATA_TYPE_WORD, {0x11, 0x00, 0x01, 0x00, 0x02, 0x55}},
  };
  ComPtr<IZTData> bag = BagWithWords({1, 2});
  // The two outer fields have values that occur nowhere else in the output, so a misplaced or
  // missing array shows at once.
  ASSERT_EQ(bag->SetByte(u"before", 0x11), S_OK);
  ASSERT_EQ(bag->SetByte(u"after", 0x55), S_OK);
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "counted " << c.counted << " type " << int(c.type));
    CodeResult r = CodeWith(bag.Get(), [&](ScriptCodec& s) {
      s.CodeNumber(u"before", ZT_DATA_TYPE_BYTE);
      if (c.counted)
        s.CodeArrayLenHead(u"list", CMDFIELDTYPE_BYTE, 0);
      else
        s.CodeArrayToEnd(u"list", 0);
      s.CodeArrayNumber(c.type);
      s.CodeEndArray();
      s.CodeNumber(u"after", ZT_DATA_TYPE_BYTE);
    });
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.bytes, c.wire);
  }
}

// Coding accepts one value declaration per array and fails with a second one. Decoding runs the
// declarations one after the other and starts again while input remains: eight bytes make two
// rounds of two words, so the array ends up with 1, 2, 3, 4.
TEST(CmdCodecArray, TwoValueDeclarationsFailOnCodingButDecodeInTurn) {
  ComPtr<IZTData> bag = BagWithWords({1});
  EXPECT_EQ(CodeWith(bag.Get(),
                     [](ScriptCodec& s) {
                       s.CodeArrayToEnd(u"list", 0);
                       s.CodeArrayNumber(ZT_DATA_TYPE_WORD);
                       s.CodeArrayNumber(ZT_DATA_TYPE_WORD);
                       s.CodeEndArray();
                     })
                .hr,
            E_FAIL);
  DecodeResult d = DecodeWith({0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04}, [](ScriptCodec& s) {
    s.DecodeArrayToEnd(u"list", 0);
    s.DecodeArrayNumber(ZT_DATA_TYPE_WORD);
    s.DecodeArrayNumber(ZT_DATA_TYPE_WORD);
    s.DecodeEndArray();
  });
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(WordsOf(ArrayField(d.bag.Get(), u"list").Get()), (std::vector<WORD>{1, 2, 3, 4}));
}

// Opens a record array, which the last argument 1 selects, and declares the fields of one record.
// The order of the declarations is the order of the fields on the wire, whatever order the bag
// holds them in.
void CodeRecords(ScriptCodec& s, CMDFIELDTYPE count) {
  s.CodeArrayLenHead(u"users", count, 1);
  s.CodeArrayZTDataNumber(u"wId", ZT_DATA_TYPE_WORD);
  s.CodeArrayZTDataStringLenHead(u"strName", CMDFIELDTYPE_BYTE);
  // Written without length or end byte, so the decoding side has to know its length; the test
  // below passes 1.
  s.CodeArrayZTDataBuffer(u"bufKey");
  s.CodeEndArray();
}

// Two records whose names differ in length, A and BC, so a fixed record size would not decode
// them. The keys are A1 and A2, which tells the records apart in the output.
ComPtr<IZTData> BagWithUsers() {
  ComPtr<IZTData> bag = NewBag();
  ComPtr<IZTArray> users;
  EXPECT_EQ(bag->SetNewArray(u"users", &users), S_OK);
  for (WORD id : {1, 2}) {
    ComPtr<IZTData> u;
    // The new bag is already an element of the array, and the setters below fill it in place.
    EXPECT_EQ(users->AddNewData(&u), S_OK);
    EXPECT_EQ(u->SetWord(u"wId", id), S_OK);
    EXPECT_EQ(u->SetStr(u"strName", id == 1 ? u"A" : u"BC"), S_OK);
    EXPECT_EQ(u->SetBuf(u"bufKey", NewBuffer({static_cast<BYTE>(0xA0 + id)}).Get()), S_OK);
  }
  return bag;
}

// The records are written whole, one after the other: the count 02, then 00 01, 01 41, A1 for the
// first and 00 02, 02 42 43, A2 for the second.
TEST(CmdCodecArray, RecordArraysCodeEachDeclaredFieldOfEachBag) {
  ComPtr<IZTData> bag = BagWithUsers();
  CodeResult r = CodeWith(bag.Get(), [](ScriptCodec& s) { CodeRecords(s, CMDFIELDTYPE_BYTE); });
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.bytes, (Bytes{0x02, 0x00, 0x01, 0x01, 0x41, 0xA1, 0x00, 0x02, 0x02, 0x42, 0x43, 0xA2}));

  // A raw buffer takes the given length when decoding; each step appends a
  // new bag to the new array.
  DecodeResult d = DecodeWith(r.bytes, [](ScriptCodec& s) {
    s.DecodeArrayLenHead(u"users", CMDFIELDTYPE_BYTE, 1);
    s.DecodeArrayZTDataNumber(u"wId", ZT_DATA_TYPE_WORD);
    s.DecodeArrayZTDataStringLenHead(u"strName", CMDFIELDTYPE_BYTE);
    s.DecodeArrayZTDataBuffer(u"bufKey", 1);
    s.DecodeEndArray();
  });
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.bag->Equal(bag.Get()), S_OK);
}

// The array has two elements but neither is a bag. The call succeeds and the word head reads 00
// 00, so skipped elements are left out of the count too.
TEST(CmdCodecArray, RecordArraysSkipElementsThatAreNotBags) {
  ComPtr<IZTData> bag = BagWithWords({1, 2});
  CodeResult r = CodeWith(bag.Get(), [](ScriptCodec& s) {
    s.CodeArrayLenHead(u"list", CMDFIELDTYPE_WORD, 1);
    s.CodeArrayZTDataNumber(u"wId", ZT_DATA_TYPE_WORD);
    s.CodeEndArray();
  });
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.bytes, (Bytes{0x00, 0x00}));
}

// The first record is complete and only the second lacks its key. The failure still takes back the
// whole call: there is no output at all, not even for the first record.
TEST(CmdCodecArray, RecordFieldMissingFromOneBagFailsTheCall) {
  ComPtr<IZTData> bag = BagWithUsers();
  ComPtr<IZTArray> users = ArrayField(bag.Get(), u"users");
  ComPtr<IZTData> second;
  ASSERT_EQ(users->GetData(1, &second), S_OK);
  // Removing the field through this pointer changes the element inside the array, which is what
  // makes the coding below fail.
  ASSERT_EQ(second->RemoveAField(u"bufKey", 0), S_OK);
  CodeResult r = CodeWith(bag.Get(), [](ScriptCodec& s) { CodeRecords(s, CMDFIELDTYPE_BYTE); });
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_TRUE(r.nullOut);
}

// Each round takes one id byte and a text up to its zero byte: 01 41 00, then 02 42 00. After the
// second round no input is left, which ends the array at two records.
TEST(CmdCodecArray, RecordArrayWithoutCountDecodesWhileInputRemains) {
  DecodeResult d = DecodeWith({0x01, 0x41, 0x00, 0x02, 0x42, 0x00}, [](ScriptCodec& s) {
    s.DecodeArrayToEnd(u"list", 1);
    s.DecodeArrayZTDataNumber(u"cId", ZT_DATA_TYPE_BYTE);
    s.DecodeArrayZTDataStringToChar(u"strName", 0);
    s.DecodeEndArray();
  });
  ASSERT_EQ(d.hr, S_OK);
  ComPtr<IZTArray> list = ArrayField(d.bag.Get(), u"list");
  // Fatal because the test goes on to fetch the element at index 1.
  ASSERT_EQ(SizeOf(list.Get()), 2u);
  ComPtr<IZTData> second;
  ASSERT_EQ(list->GetData(1, &second), S_OK);
  BYTE id = 0;
  EXPECT_EQ(second->GetByte(u"cId", &id), S_OK);
  EXPECT_EQ(id, 2);
  EXPECT_EQ(StrField(second.Get(), u"strName"), CZTStringW(u"B"));
}

// A count of zero and an input with no bytes both run no element step. The array is created all
// the same, so a reader of the bag finds an empty array and not a missing field.
TEST(CmdCodecArray, EmptyArraysStillAppearInTheDecodedBag) {
  struct Case {
    Bytes in;
    bool counted;
  } cases[] = {{{0x00}, true}, {{}, false}};
  for (const Case& c : cases) {
    DecodeResult d = DecodeWith(c.in, [&](ScriptCodec& s) {
      if (c.counted)
        s.DecodeArrayLenHead(u"list", CMDFIELDTYPE_BYTE, 0);
      else
        s.DecodeArrayToEnd(u"list", 0);
      s.DecodeArrayNumber(ZT_DATA_TYPE_WORD);
      s.DecodeEndArray();
    });
    ASSERT_EQ(d.hr, S_OK);
    EXPECT_EQ(SizeOf(ArrayField(d.bag.Get(), u"list").Get()), 0u);
  }
}

// An array without a count stops only between elements. In the first row one byte is left after
// 0x0102, so another element is begun and fails for lack of its second byte.
TEST(CmdCodecArray, DecodingFailsWhenTheElementsRunOut) {
  struct Case {
    Bytes in;
    CMDFIELDTYPE count;  // 0: no count head
  } cases[] = {
      {{0x01, 0x02, 0x03}, static_cast<CMDFIELDTYPE>(0)},        // a half element at the end
      {{0x03, 0x00, 0x01, 0x00, 0x02}, CMDFIELDTYPE_BYTE},       // two of three
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01}, CMDFIELDTYPE_DWORD},  // a huge count
      {{0x00}, CMDFIELDTYPE_WORD},                               // a short count
  };
  for (const Case& c : cases) {
    DecodeResult d = DecodeWith(c.in, [&](ScriptCodec& s) {
      // The 0 is a marker of this table and is never passed to the codec as a width.
      if (c.count)
        s.DecodeArrayLenHead(u"list", c.count, 0);
      else
        s.DecodeArrayToEnd(u"list", 0);
      s.DecodeArrayNumber(ZT_DATA_TYPE_WORD);
      s.DecodeEndArray();
    });
    EXPECT_EQ(d.hr, E_FAIL);
  }
}

// Steps that take no input: a counted array repeats them up to 65535 times
// more, however many bytes are left after them; an uncounted one would never
// end and fails.
TEST(CmdCodecArray, StepsThatTakeNoInputAreBounded) {
  // The limit falls between the rows with counts 0x10000 and 0x10001: one step plus 65535 more
  // makes 0x10000 elements, and one above that fails.
  struct Case {
    Bytes in;
    bool records;
    // 0 takes no bytes at any step. 0xFFFFFFFF takes all that is left, so the first step uses the
    // 0x41 and the later ones take nothing; with a count of 2 that gives two elements.
    DWORD stringLength;  // of the one element declaration
    // 0x20000 is more than the counts it is paired with, so a limit based on the bytes left would
    // let 0x10001 through.
    size_t trailing;     // zero bytes after the input, left unread
    HRESULT hr;
    UINT size;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x03}, false, 0, 0, S_OK, 3},
      {{0x00, 0x00, 0x00, 0x03}, true, 0, 0, S_OK, 3},
      {{0x00, 0x01, 0x00, 0x00}, false, 0, 0, S_OK, 0x10000},
      {{0x00, 0x01, 0x00, 0x01}, false, 0, 0, E_FAIL, 0},
      {{0x00, 0x01, 0x00, 0x01}, false, 0, 0x20000, E_FAIL, 0},
      {{0x00, 0x01, 0x00, 0x00}, true, 0, 0x20000, S_OK, 0x10000},
      {{0xFF, 0xFF, 0xFF, 0xFF}, true, 0, 0, E_FAIL, 0},
      {{0xFF, 0xFF, 0xFF, 0xFF, 0x41}, false, 0xFFFFFFFF, 0, E_FAIL, 0},
      {{0x00, 0x00, 0x00, 0x02, 0x41}, false, 0xFFFFFFFF, 0, S_OK, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.size << " trailing " << c.trailing);
    Bytes in = c.in;
    in.resize(in.size() + c.trailing, 0x00);
    DecodeResult d = DecodeWith(in, [&](ScriptCodec& s) {
      s.DecodeArrayLenHead(u"list", CMDFIELDTYPE_DWORD, c.records);
      if (c.records)
        s.DecodeArrayZTDataString(u"s", c.stringLength);
      else
        s.DecodeArrayString(c.stringLength);
      s.DecodeEndArray();
    });
    // Fatal, so the array is read only when the result is the expected one.
    ASSERT_EQ(d.hr, c.hr);
    if (d.hr == S_OK) {
      EXPECT_EQ(SizeOf(ArrayField(d.bag.Get(), u"list").Get()), c.size);
    }
  }
  EXPECT_EQ(DecodeWith({0x41},
                       [](ScriptCodec& s) {
                         s.DecodeArrayToEnd(u"list", 0);
                         s.DecodeArrayString(0);
                         s.DecodeEndArray();
                       })
                .hr,
            E_FAIL);
}

// Every decoded buffer is its own value: fields, value elements and record
// fields of falling and rising sizes.
TEST(CmdCodecArray, DecodedBuffersKeepTheirOwnBytes) {
  // The lengths run 3, then 2, 0, 3, then 1, 0. If decoded buffers shared storage, a later shorter
  // or longer one would show up in an earlier value.
  const Bytes in{0x03, 0xA1, 0xA2, 0xA3,  // field
                 0x03,                    // three values
                 0x02, 0xB1, 0xB2, 0x00, 0x03, 0xB3, 0xB4, 0xB5,
                 0x02,  // two records
                 0x01, 0xC1, 0x00};
  DecodeResult d = DecodeWith(in, [](ScriptCodec& s) {
    s.DecodeBufferLenHead(u"buf", CMDFIELDTYPE_BYTE);
    s.DecodeArrayLenHead(u"bufs", CMDFIELDTYPE_BYTE, 0);
    s.DecodeArrayBufferLenHead(CMDFIELDTYPE_BYTE);
    s.DecodeEndArray();
    s.DecodeArrayLenHead(u"recs", CMDFIELDTYPE_BYTE, 1);
    s.DecodeArrayZTDataBufferLenHead(u"bufKey", CMDFIELDTYPE_BYTE);
    s.DecodeEndArray();
  });
  ASSERT_EQ(d.hr, S_OK);
  // Read after the whole input has been decoded, when five more buffers have come after this one.
  EXPECT_EQ(BufField(d.bag.Get(), u"buf"), (Bytes{0xA1, 0xA2, 0xA3}));
  ComPtr<IZTArray> bufs = ArrayField(d.bag.Get(), u"bufs");
  const Bytes values[] = {{0xB1, 0xB2}, {}, {0xB3, 0xB4, 0xB5}};
  ASSERT_EQ(SizeOf(bufs.Get()), 3u);
  for (UINT i = 0; i < 3; ++i) {
    ComPtr<IZTBuffer> b;
    ASSERT_EQ(bufs->GetBuf(i, &b), S_OK);
    EXPECT_EQ(BytesOf(b.Get()), values[i]);
  }
  ComPtr<IZTArray> recs = ArrayField(d.bag.Get(), u"recs");
  const Bytes keys[] = {{0xC1}, {}};
  ASSERT_EQ(SizeOf(recs.Get()), 2u);
  for (UINT i = 0; i < 2; ++i) {
    ComPtr<IZTData> r;
    ASSERT_EQ(recs->GetData(i, &r), S_OK);
    EXPECT_EQ(BufField(r.Get(), u"bufKey"), keys[i]);
  }
}

// Record-field names given as temporaries are kept by the codec until the
// array closes.
TEST(CmdCodecArray, RecordFieldNamesAreCopiedAtTheirDeclaration) {
  // One record with a word and a byte field, coded as the count 01, then 00 07 and 09.
  ComPtr<IZTData> bag = NewBag();
  ComPtr<IZTArray> users;
  ASSERT_EQ(bag->SetNewArray(u"users", &users), S_OK);
  ComPtr<IZTData> u;
  ASSERT_EQ(users->AddNewData(&u), S_OK);
  ASSERT_EQ(u->SetWord(u"wId", 7), S_OK);
  ASSERT_EQ(u->SetByte(u"cAge", 9), S_OK);
  ComPtr<ScriptCodec> codec = ScriptCodec::Make(
      [](ScriptCodec& s) {
        // The temporary string is destroyed at the end of this statement, while the record is
        // coded later. A codec that kept the pointer would read freed memory when the array
        // closes.
        s.CodeArrayLenHead(CZTStringW(u"users"), CMDFIELDTYPE_BYTE, 1);
        s.CodeArrayZTDataNumber(CZTStringW(u"wId"), ZT_DATA_TYPE_WORD);
        s.CodeArrayZTDataNumber(CZTStringW(u"cAge"), ZT_DATA_TYPE_BYTE);
        s.CodeEndArray();
      },
      [](ScriptCodec& s) {
        s.DecodeArrayLenHead(CZTStringW(u"users"), CMDFIELDTYPE_BYTE, 1);
        s.DecodeArrayZTDataNumber(CZTStringW(u"wId"), ZT_DATA_TYPE_WORD);
        s.DecodeArrayZTDataNumber(CZTStringW(u"cAge"), ZT_DATA_TYPE_BYTE);
        s.DecodeEndArray();
      });
  CodeResult r = Code(codec.Get(), bag.Get());
  ASSERT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.bytes, (Bytes{0x01, 0x00, 0x07, 0x09}));
  DecodeResult d = Decode(codec.Get(), r.bytes);
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.bag->Equal(bag.Get()), S_OK);
}

using Script = ScriptCodec::Script;

// Each script breaks one rule of the array calls, and the table is run through first for coding
// and then for decoding. The declarations report nothing themselves; the failure shows in the
// result of the whole call.
TEST(CmdCodecArray, MisuseFailsTheCall) {
  const Script coding[] = {
      [](ScriptCodec& s) {  // nested
        s.CodeArrayToEnd(u"list", 0);
        s.CodeArrayToEnd(u"list", 0);
      },
      [](ScriptCodec& s) { s.CodeArrayNumber(ZT_DATA_TYPE_WORD); },  // nothing open
      [](ScriptCodec& s) {                                           // records declaration, value array
        s.CodeArrayToEnd(u"list", 0);
        s.CodeArrayZTDataNumber(u"w", ZT_DATA_TYPE_WORD);
      },
      [](ScriptCodec& s) {  // value declaration, record array
        s.CodeArrayToEnd(u"list", 1);
        s.CodeArrayNumber(ZT_DATA_TYPE_WORD);
      },
      [](ScriptCodec& s) {  // decoding declaration while coding
        s.CodeArrayToEnd(u"list", 0);
        s.DecodeArrayNumber(ZT_DATA_TYPE_WORD);
      },
      [](ScriptCodec& s) {  // no declaration
        // The field exists and has an element, so it is the missing element declaration that fails
        // the close.
        s.CodeArrayLenHead(u"list", CMDFIELDTYPE_BYTE, 0);
        s.CodeEndArray();
      },
      [](ScriptCodec& s) { s.CodeEndArray(); },
      [](ScriptCodec& s) { s.CodeArrayToEnd(nullptr, 0); },
      [](ScriptCodec& s) {
        s.CodeArrayToEnd(u"list", 0);
        s.CodeArrayNumber(ZT_DATA_TYPE_NONE);
      },
      [](ScriptCodec& s) {
        s.CodeArrayToEnd(u"list", 1);
        s.CodeArrayZTDataNumber(u"w", ZT_DATA_TYPE_STR);
      },
      [](ScriptCodec& s) {
        s.CodeArrayToEnd(u"list", 1);
        s.CodeArrayZTDataNumber(nullptr, ZT_DATA_TYPE_WORD);
      },
      [](ScriptCodec& s) {  // not in the bag
        s.CodeArrayToEnd(u"missing", 0);
        s.CodeArrayNumber(ZT_DATA_TYPE_WORD);
        s.CodeEndArray();
      },
      [](ScriptCodec& s) {  // a decoding close
        s.CodeArrayToEnd(u"list", 0);
        s.CodeArrayNumber(ZT_DATA_TYPE_WORD);
        s.DecodeEndArray();
      },
  };
  // The bag does hold an array named list, which keeps a missing field from being the cause in the
  // scripts that use that name.
  ComPtr<IZTData> bag = BagWithWords({1});
  int i = 0;
  for (const Script& script : coding) {
    // The scripts have no names, so the trace gives the position in the table.
    SCOPED_TRACE(i++);
    CodeResult r = CodeWith(bag.Get(), script);
    EXPECT_EQ(r.hr, E_FAIL);
    // A failed coding call must leave no output behind, whatever it had written before the error.
    EXPECT_TRUE(r.nullOut);
  }

  // The same rules on the decoding side: no nested opening, no declaration without an open array
  // or of the other kind, no close without a declaration, and no closing call of the coding side.
  const Script decoding[] = {
      [](ScriptCodec& s) {
        s.DecodeArrayToEnd(u"list", 1);
        s.DecodeArrayLenHead(u"list", CMDFIELDTYPE_BYTE, 1);
      },
      [](ScriptCodec& s) { s.DecodeArrayNumber(ZT_DATA_TYPE_WORD); },
      [](ScriptCodec& s) { s.DecodeArrayZTDataNumber(u"w", ZT_DATA_TYPE_WORD); },
      [](ScriptCodec& s) {
        s.DecodeArrayToEnd(u"list", 1);
        s.DecodeArrayNumber(ZT_DATA_TYPE_WORD);
      },
      [](ScriptCodec& s) {
        s.DecodeArrayToEnd(u"list", 0);
        s.DecodeArrayZTDataNumber(u"w", ZT_DATA_TYPE_WORD);
      },
      [](ScriptCodec& s) {
        s.DecodeArrayToEnd(u"list", 0);
        s.DecodeEndArray();
      },
      [](ScriptCodec& s) { s.DecodeEndArray(); },
      [](ScriptCodec& s) { s.DecodeArrayLenHead(nullptr, CMDFIELDTYPE_BYTE, 0); },
      [](ScriptCodec& s) {
        s.DecodeArrayToEnd(u"list", 0);
        s.DecodeArrayNumber(static_cast<ZT_DATA_TYPE>(8));
      },
      [](ScriptCodec& s) {
        s.DecodeArrayToEnd(u"list", 0);
        s.DecodeArrayNumber(ZT_DATA_TYPE_WORD);
        s.CodeEndArray();
      },
  };
  i = 0;
  for (const Script& script : decoding) {
    SCOPED_TRACE(i++);
    EXPECT_EQ(DecodeWith({0x01, 0x00, 0x01}, script).hr, E_FAIL);
  }
}

}  // namespace
}  // namespace nimbic::codec::testing
