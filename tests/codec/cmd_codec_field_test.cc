// Single fields of the command codec, byte for byte in both directions:
// numbers of every type with both byte orders and bool widths, strings and
// buffers of every kind, GBK and UTF-8 text, settings captured per field.
#include <algorithm>

#include "codec/cmd_codec_test_util.h"

namespace nimbic::codec::testing {
namespace {

// As a decoding length this takes all the input that is left, even if that is nothing. For
// CodeString it means the text as it is, without padding or cutting, just as 0 does. The two
// differ when decoding, where 0 takes no bytes and leaves the input where it was.
constexpr DWORD kRest = 0xFFFFFFFF;

// One number and its bytes. Both number tests walk the same rows, so wire is the expected output
// of coding and the input of decoding.
struct NumberCase {
  ZT_DATA_TYPE type;
  DWORD value;  // as the getter of the type widens it
  int netOrder;
  int boolAsByte;
  Bytes wire;
};

// Negative values are given sign-extended to 32 bits, while the wire holds just the width of the
// type: the short 0xFFFF8001 becomes 01 80 with the low byte first. A bool takes one byte or, with
// boolAsByte 0, four bytes that follow the byte order.
const NumberCase kNumbers[] = {
    {ZT_DATA_TYPE_BOOL, 1, 1, 1, {0x01}},
    {ZT_DATA_TYPE_BOOL, 0, 1, 1, {0x00}},
    {ZT_DATA_TYPE_BOOL, 1, 1, 0, {0x00, 0x00, 0x00, 0x01}},
    {ZT_DATA_TYPE_BOOL, 1, 0, 0, {0x01, 0x00, 0x00, 0x00}},
    {ZT_DATA_TYPE_BYTE, 0xAB, 1, 1, {0xAB}},
    {ZT_DATA_TYPE_CHAR, 0xFFFFFFFE, 0, 1, {0xFE}},
    {ZT_DATA_TYPE_WORD, 0x0102, 1, 1, {0x01, 0x02}},
    {ZT_DATA_TYPE_WORD, 0x0102, 0, 1, {0x02, 0x01}},
    {ZT_DATA_TYPE_SHORT, 0xFFFFFFFE, 1, 1, {0xFF, 0xFE}},
    {ZT_DATA_TYPE_SHORT, 0xFFFF8001, 0, 1, {0x01, 0x80}},
    {ZT_DATA_TYPE_DWORD, 0x01020304, 1, 1, {0x01, 0x02, 0x03, 0x04}},
    {ZT_DATA_TYPE_DWORD, 0x01020304, 0, 0, {0x04, 0x03, 0x02, 0x01}},
    {ZT_DATA_TYPE_INT, 0xFFFFFFFE, 0, 1, {0xFE, 0xFF, 0xFF, 0xFF}},
    {ZT_DATA_TYPE_INT, 0x80000000, 1, 1, {0x80, 0x00, 0x00, 0x00}},
};

TEST(CmdCodecNumber, CodesEachTypeWithItsWidthAndOrder) {
  for (const NumberCase& c : kNumbers) {
    SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " net " << c.netOrder << " bool byte "
                                      << c.boolAsByte);
    ComPtr<IZTData> bag = NewBag();
    SetNumber(bag.Get(), u"n", c.type, c.value);
    CodeResult r = CodeWith(bag.Get(), [&](ScriptCodec& s) {
      // Has to come before the declaration, because a field takes the settings in force when it is
      // declared.
      s.ChangeConfig(c.netOrder, c.boolAsByte);
      s.CodeNumber(u"n", c.type);
    });
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.bytes, c.wire);
  }
}

TEST(CmdCodecNumber, DecodesEachTypeWithItsSetter) {
  for (const NumberCase& c : kNumbers) {
    SCOPED_TRACE(::testing::Message() << "type " << int(c.type) << " net " << c.netOrder << " bool byte "
                                      << c.boolAsByte);
    // No row has this value, so a getter that was never reached cannot pass for a correct one.
    DWORD got = 0xDEADBEEF;
    DecodeResult r = DecodeWith(c.wire, [&](ScriptCodec& s) {
      s.ChangeConfig(c.netOrder, c.boolAsByte);
      s.DecodeNumber(u"n", c.type);
      // The number can be read inside the script, right after its declaration, so later
      // declarations could depend on it. It comes back widened: the char byte FE is returned as
      // 0xFFFFFFFE.
      got = s.GetDecodeNumberUnsigned(u"n");
      // Shows that the number took the full width of its type and left nothing behind.
      EXPECT_TRUE(s.IsDecodeReachEnd());
    });
    ASSERT_EQ(r.hr, S_OK);
    BYTE type = 0;
    // The bag must hold the declared type and not just an equal number, since coding later asks
    // for the field by its type.
    EXPECT_EQ(r.bag->FieldType(u"n", &type), S_OK);
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(got, c.value);
  }
}

// The first call changes no setting and so shows the defaults: high byte first and one-byte bools.
// With both turned off the word becomes 02 01 and the bool 01 00 00 00.
TEST(CmdCodecNumber, WordThenBoolInBothSettings) {
  ComPtr<IZTData> bag = NewBag();
  ASSERT_EQ(bag->SetWord(u"a", 0x0102), S_OK);
  ASSERT_EQ(bag->SetBool(u"b", TRUE), S_OK);
  EXPECT_EQ(CodeWith(bag.Get(), [](ScriptCodec& s) {
              s.CodeNumber(u"a", ZT_DATA_TYPE_WORD);
              s.CodeNumber(u"b", ZT_DATA_TYPE_BOOL);
            }).bytes,
            (Bytes{0x01, 0x02, 0x01}));
  EXPECT_EQ(CodeWith(bag.Get(), [](ScriptCodec& s) {
              s.ChangeConfig(0, 0);
              s.CodeNumber(u"a", ZT_DATA_TYPE_WORD);
              s.CodeNumber(u"b", ZT_DATA_TYPE_BOOL);
            }).bytes,
            (Bytes{0x02, 0x01, 0x01, 0x00, 0x00, 0x00}));
}

// Coding needs a field of exactly the declared type; a word is neither widened to a DWORD nor read
// as a short or a bool. Each row fails on coding, though for different reasons.
TEST(CmdCodecNumber, FailsForAnotherTypeAMissingFieldOrATypeOutsideTheRange) {
  ComPtr<IZTData> bag = NewBag();
  ASSERT_EQ(bag->SetWord(u"w", 7), S_OK);
  ASSERT_EQ(bag->SetStr(u"s", u"7"), S_OK);
  struct Case {
    LPCWSTR name;
    ZT_DATA_TYPE type;
  } cases[] = {
      {u"w", ZT_DATA_TYPE_DWORD}, {u"w", ZT_DATA_TYPE_SHORT}, {u"w", ZT_DATA_TYPE_BOOL},
      {u"s", ZT_DATA_TYPE_WORD},  {u"x", ZT_DATA_TYPE_WORD},  {u"w", ZT_DATA_TYPE_NONE},
      {u"s", ZT_DATA_TYPE_STR},   {nullptr, ZT_DATA_TYPE_WORD},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.type));
    CodeResult r = CodeWith(bag.Get(), [&](ScriptCodec& s) { s.CodeNumber(c.name, c.type); });
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_TRUE(r.nullOut);
    // Decoding creates the field, so what the coding bag holds does not matter here. It fails just
    // for a type outside the range from bool to int or for a null name; the four input bytes are
    // enough for the widest number.
    EXPECT_EQ(DecodeWith({1, 2, 3, 4}, [&](ScriptCodec& s) { s.DecodeNumber(c.name, c.type); }).hr,
              c.type >= ZT_DATA_TYPE_BOOL && c.type <= ZT_DATA_TYPE_INT && c.name ? S_OK : E_FAIL);
  }
}

// Each input is one byte short of what the type needs, so a number cut off by the end is an error
// and is not filled up with zeros.
TEST(CmdCodecNumber, DecodingFailsWhenTheInputEndsInside) {
  struct Case {
    ZT_DATA_TYPE type;
    int boolAsByte;
    Bytes in;
  } cases[] = {
      {ZT_DATA_TYPE_BYTE, 1, {}},
      {ZT_DATA_TYPE_WORD, 1, {1}},
      {ZT_DATA_TYPE_DWORD, 1, {1, 2, 3}},
      {ZT_DATA_TYPE_BOOL, 0, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DecodeWith(c.in,
                         [&](ScriptCodec& s) {
                           // The bool row depends on this: with one-byte bools its three bytes
                           // would be enough and the call would succeed.
                           s.ChangeConfig(1, c.boolAsByte);
                           s.DecodeNumber(u"n", c.type);
                         })
                  .hr,
              E_FAIL);
  }
}

// The same three fields are declared before and after the settings change. They give 01 02, 01, D6
// D0 at first, then 02 01, 01 00 00 00, E4 B8 AD, so a later change does not reach back to fields
// already declared.
TEST(CmdCodecSettings, EachFieldKeepsTheSettingsOfItsDeclaration) {
  ComPtr<IZTData> bag = NewBag();
  ASSERT_EQ(bag->SetWord(u"w", 0x0102), S_OK);
  ASSERT_EQ(bag->SetBool(u"b", TRUE), S_OK);
  ASSERT_EQ(bag->SetStr(u"s", u"\u4E2D"), S_OK);
  ComPtr<ScriptCodec> codec = ScriptCodec::Make([](ScriptCodec& s) {
    s.CodeNumber(u"w", ZT_DATA_TYPE_WORD);
    s.CodeNumber(u"b", ZT_DATA_TYPE_BOOL);
    s.CodeString(u"s", 0);
    s.ChangeConfig(0, 0);
    s.EnableUnicodeString(1);
    s.CodeNumber(u"w", ZT_DATA_TYPE_WORD);
    s.CodeNumber(u"b", ZT_DATA_TYPE_BOOL);
    s.CodeString(u"s", 0);
  });
  const Bytes expected{0x01, 0x02, 0x01, 0xD6, 0xD0, 0x02, 0x01, 0x01, 0x00, 0x00, 0x00, 0xE4, 0xB8, 0xAD};
  EXPECT_EQ(Code(codec.Get(), bag.Get()).bytes, expected);
  // The next call starts from the defaults again.
  EXPECT_EQ(Code(codec.Get(), bag.Get()).bytes, expected);
}

// Strings and buffers, coding: one declaration per case.
enum class Op { kStrEnd, kStrHead, kStrFixed, kBufEnd, kBufHead, kBufRaw };

// Runs one coding declaration on the field f. What param means depends on the operation: the end
// byte, the width of the head in bytes, or the fixed length. A raw buffer is coded whole and
// ignores it.
void CodeOp(ScriptCodec& s, Op op, DWORD param) {
  switch (op) {
    case Op::kStrEnd: return s.CodeStringEndChar(u"f", static_cast<BYTE>(param));
    case Op::kStrHead: return s.CodeStringLenHead(u"f", static_cast<CMDFIELDTYPE>(param));
    case Op::kStrFixed: return s.CodeString(u"f", param);
    case Op::kBufEnd: return s.CodeBufferEndChar(u"f", static_cast<BYTE>(param));
    case Op::kBufHead: return s.CodeBufferLenHead(u"f", static_cast<CMDFIELDTYPE>(param));
    case Op::kBufRaw: return s.CodeBuffer(u"f");
  }
}

// The decoding counterpart of CodeOp, with the same meaning of param except for a raw buffer:
// there it is the number of bytes to take, as nothing in the input gives the length.
void DecodeOp(ScriptCodec& s, Op op, DWORD param) {
  switch (op) {
    case Op::kStrEnd: return s.DecodeStringToChar(u"f", static_cast<BYTE>(param));
    case Op::kStrHead: return s.DecodeStringLenHead(u"f", static_cast<CMDFIELDTYPE>(param));
    case Op::kStrFixed: return s.DecodeString(u"f", param);
    case Op::kBufEnd: return s.DecodeBufferToChar(u"f", static_cast<BYTE>(param));
    case Op::kBufHead: return s.DecodeBufferLenHead(u"f", static_cast<CMDFIELDTYPE>(param));
    case Op::kBufRaw: return s.DecodeBuffer(u"f", param);
  }
}

// Decides whether a test stores and compares f as text or as a buffer. A new text operation has to
// be added here, or its rows would be handled as buffers.
bool IsText(Op op) { return op == Op::kStrEnd || op == Op::kStrHead || op == Op::kStrFixed; }

// One field, the settings it is declared under and its bytes. Of text and buf, only the one that
// fits op is used.
struct CodeCase {
  Op op;
  DWORD param;
  int netOrder;
  int utf8;
  const char16_t* text;  // text cases
  Bytes buf;             // buffer cases
  Bytes wire;
};

// Heads count bytes after conversion, not characters: the single character U+4E2D gives 03 in
// UTF-8 and 02 in GBK. A fixed length pads with zeros or cuts, and the cut can fall inside a
// character, as in the UTF-8 row of length 2 that keeps E4 B8. Head widths other than 1, 2 and 4
// write no head.
const CodeCase kCodeCases[] = {
    {Op::kStrEnd, 0, 1, 0, u"AB", {}, {0x41, 0x42, 0x00}},
    {Op::kStrEnd, '|', 1, 0, u"AB", {}, {0x41, 0x42, '|'}},
    {Op::kStrEnd, 0, 1, 0, u"", {}, {0x00}},
    {Op::kStrHead, 1, 1, 0, u"AB", {}, {0x02, 0x41, 0x42}},
    {Op::kStrHead, 2, 1, 0, u"AB", {}, {0x00, 0x02, 0x41, 0x42}},
    {Op::kStrHead, 2, 0, 0, u"AB", {}, {0x02, 0x00, 0x41, 0x42}},
    {Op::kStrHead, 4, 1, 0, u"AB", {}, {0x00, 0x00, 0x00, 0x02, 0x41, 0x42}},
    {Op::kStrHead, 4, 0, 0, u"AB", {}, {0x02, 0x00, 0x00, 0x00, 0x41, 0x42}},
    {Op::kStrHead, 3, 1, 0, u"AB", {}, {0x41, 0x42}},
    {Op::kStrHead, 1, 1, 0, u"", {}, {0x00}},
    {Op::kStrHead, 1, 1, 1, u"\u4E2D", {}, {0x03, 0xE4, 0xB8, 0xAD}},
    {Op::kStrHead, 1, 1, 0, u"\u4E2D", {}, {0x02, 0xD6, 0xD0}},
    {Op::kStrFixed, 8, 1, 0, u"AB", {}, {0x41, 0x42, 0, 0, 0, 0, 0, 0}},
    {Op::kStrFixed, 8, 1, 0, u"ABCDEFGHIJ", {}, {0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48}},
    {Op::kStrFixed, 2, 1, 0, u"AB", {}, {0x41, 0x42}},
    {Op::kStrFixed, 0, 1, 0, u"AB", {}, {0x41, 0x42}},
    {Op::kStrFixed, kRest, 1, 0, u"AB", {}, {0x41, 0x42}},
    {Op::kStrFixed, 2, 1, 1, u"\u4E2D", {}, {0xE4, 0xB8}},
    {Op::kStrFixed, 4, 1, 0, u"\u4E2D", {}, {0xD6, 0xD0, 0x00, 0x00}},
    {Op::kStrFixed, 0, 1, 1, u"\u4E2D", {}, {0xE4, 0xB8, 0xAD}},
    {Op::kStrFixed, 0, 1, 0, u"\u4E2D", {}, {0xD6, 0xD0}},
    {Op::kBufEnd, 0xFF, 1, 0, nullptr, {0x01, 0x02}, {0x01, 0x02, 0xFF}},
    {Op::kBufEnd, 0x00, 1, 0, nullptr, {}, {0x00}},
    {Op::kBufHead, 1, 1, 0, nullptr, {0x01, 0x02}, {0x02, 0x01, 0x02}},
    {Op::kBufHead, 2, 1, 0, nullptr, {0x01, 0x02}, {0x00, 0x02, 0x01, 0x02}},
    {Op::kBufHead, 2, 0, 0, nullptr, {0x01, 0x02}, {0x02, 0x00, 0x01, 0x02}},
    {Op::kBufHead, 4, 1, 0, nullptr, {0x01, 0x02}, {0x00, 0x00, 0x00, 0x02, 0x01, 0x02}},
    {Op::kBufHead, 4, 0, 0, nullptr, {0x01}, {0x01, 0x00, 0x00, 0x00, 0x01}},
    {Op::kBufHead, 7, 1, 0, nullptr, {0x01, 0x02}, {0x01, 0x02}},
    {Op::kBufHead, 1, 1, 0, nullptr, {}, {0x00}},
    {Op::kBufRaw, 0, 1, 0, nullptr, {0x01, 0x00, 0x02}, {0x01, 0x00, 0x02}},
    {Op::kBufRaw, 0, 1, 0, nullptr, {}, {}},
};

TEST(CmdCodecBytes, CodesEveryKind) {
  int i = 0;
  for (const CodeCase& c : kCodeCases) {
    // Rows can share the same operation and parameter, so the trace uses the position in the
    // table.
    SCOPED_TRACE(::testing::Message() << "case " << i++);
    ComPtr<IZTData> bag = NewBag();
    if (IsText(c.op))
      ASSERT_EQ(bag->SetStr(u"f", c.text), S_OK);
    else
      ASSERT_EQ(bag->SetBuf(u"f", NewBuffer(c.buf).Get()), S_OK);
    CodeResult r = CodeWith(bag.Get(), [&](ScriptCodec& s) {
      s.ChangeConfig(c.netOrder, 1);
      s.EnableUnicodeString(c.utf8);
      CodeOp(s, c.op, c.param);
    });
    EXPECT_EQ(r.hr, S_OK);
    EXPECT_EQ(r.bytes, c.wire);
  }
}

// 300 is 0x012C, so its one-byte head keeps 2C; 0x10001 keeps 00 01 in a word head. The contents
// are written in full in both cases, and the call succeeds.
TEST(CmdCodecBytes, HeadsHoldTheCountCutToTheirWidth) {
  ComPtr<IZTData> bag = NewBag();
  CZTStringW text(u'x', 300);
  ASSERT_EQ(bag->SetStr(u"s", text), S_OK);
  ASSERT_EQ(bag->SetBuf(u"b", NewBuffer(Bytes(0x10001, 0x7E)).Get()), S_OK);
  CodeResult r = CodeWith(bag.Get(), [](ScriptCodec& s) {
    s.CodeStringLenHead(u"s", CMDFIELDTYPE_BYTE);
    s.CodeBufferLenHead(u"b", CMDFIELDTYPE_WORD);
  });
  ASSERT_EQ(r.hr, S_OK);
  ASSERT_EQ(r.bytes.size(), 1u + 300 + 2 + 0x10001);
  EXPECT_EQ(r.bytes[0], 0x2C);
  // The first head and the text take 1 + 300 bytes, so the second head starts at index 301.
  EXPECT_EQ(r.bytes[301], 0x00);
  EXPECT_EQ(r.bytes[302], 0x01);
}

// Every operation is tried on a name that is not there, on a number, and on a field of the other
// kind. A buffer is not accepted as text, nor text as a buffer.
TEST(CmdCodecBytes, CodingFailsForAMissingOrMistypedField) {
  ComPtr<IZTData> bag = NewBag();
  ASSERT_EQ(bag->SetStr(u"s", u"AB"), S_OK);
  ASSERT_EQ(bag->SetBuf(u"b", NewBuffer({1}).Get()), S_OK);
  ASSERT_EQ(bag->SetWord(u"w", 1), S_OK);
  for (Op op : {Op::kStrEnd, Op::kStrHead, Op::kStrFixed, Op::kBufEnd, Op::kBufHead, Op::kBufRaw}) {
    SCOPED_TRACE(int(op));
    for (LPCWSTR name : {u"missing", u"w", IsText(op) ? u"b" : u"s"}) {
      CodeResult r = CodeWith(bag.Get(), [&](ScriptCodec& s) {
        // A valid field goes first, so that output already exists when the bad one fails. The call
        // must still return none of it.
        s.CodeNumber(u"w", ZT_DATA_TYPE_WORD);
        // CodeOp always uses the name f, so the varying names need a switch of their own.
        switch (op) {
          case Op::kStrEnd: return s.CodeStringEndChar(name, 0);
          case Op::kStrHead: return s.CodeStringLenHead(name, CMDFIELDTYPE_BYTE);
          case Op::kStrFixed: return s.CodeString(name, 4);
          case Op::kBufEnd: return s.CodeBufferEndChar(name, 0);
          case Op::kBufHead: return s.CodeBufferLenHead(name, CMDFIELDTYPE_BYTE);
          case Op::kBufRaw: return s.CodeBuffer(name);
        }
      });
      EXPECT_EQ(r.hr, E_FAIL);
      EXPECT_TRUE(r.nullOut);
    }
  }
}

// One field to decode and the input it is read from. Where ok is false, text, buf and rest are not
// looked at.
struct DecodeCase {
  Op op;
  DWORD param;
  int netOrder;
  int utf8;
  Bytes in;
  bool ok;
  const char16_t* text;  // text cases
  Bytes buf;             // buffer cases
  Bytes rest;            // what follows the field
};

// A missing end byte is accepted when at least one byte is there, so 41 42 decodes to AB, but an
// empty input fails. With an end byte the field stops at the first one and drops it, leaving a
// second for the next field. A count above what is left fails: 02 00 read high byte first asks for
// 512 bytes where two remain.
const DecodeCase kDecodeCases[] = {
    {Op::kStrEnd, 0, 1, 0, {0x41, 0x42, 0x00, 0x43}, true, u"AB", {}, {0x43}},
    {Op::kStrEnd, 0, 1, 0, {0x41, 0x42}, true, u"AB", {}, {}},
    {Op::kStrEnd, 0, 1, 0, {0x00, 0x41}, true, u"", {}, {0x41}},
    {Op::kStrEnd, '|', 1, 0, {0x41, '|', '|'}, true, u"A", {}, {'|'}},
    {Op::kStrEnd, 0, 1, 0, {}, false, nullptr, {}, {}},
    {Op::kStrHead, 1, 1, 0, {0x02, 0x41, 0x42, 0x43}, true, u"AB", {}, {0x43}},
    {Op::kStrHead, 1, 1, 0, {0x00, 0x43}, true, u"", {}, {0x43}},
    {Op::kStrHead, 1, 1, 0, {0x03, 0x41, 0x42}, false, nullptr, {}, {}},
    {Op::kStrHead, 1, 1, 0, {}, false, nullptr, {}, {}},
    {Op::kStrHead, 2, 1, 0, {0x00, 0x02, 0x41, 0x42}, true, u"AB", {}, {}},
    {Op::kStrHead, 2, 0, 0, {0x02, 0x00, 0x41, 0x42}, true, u"AB", {}, {}},
    {Op::kStrHead, 2, 1, 0, {0x02, 0x00, 0x41, 0x42}, false, nullptr, {}, {}},
    {Op::kStrHead, 4, 1, 0, {0x00, 0x00, 0x00, 0x02, 0x41, 0x42}, true, u"AB", {}, {}},
    {Op::kStrHead, 4, 0, 0, {0x02, 0x00, 0x00, 0x00, 0x41, 0x42}, true, u"AB", {}, {}},
    {Op::kStrHead, 4, 1, 0, {0xFF, 0xFF, 0xFF, 0xFF, 0x41}, false, nullptr, {}, {}},
    {Op::kStrHead, 3, 1, 0, {0x00, 0x00, 0x02, 0x41, 0x42}, false, nullptr, {}, {}},
    {Op::kStrHead, 1, 1, 1, {0x03, 0xE4, 0xB8, 0xAD}, true, u"\u4E2D", {}, {}},
    {Op::kStrFixed, 8, 1, 0, {0x41, 0x42, 0, 0, 0, 0, 0, 0, 0x43}, true, u"AB", {}, {0x43}},
    {Op::kStrFixed, 8, 1, 0, {0x41, 0x42, 0, 0, 0, 0, 0}, false, nullptr, {}, {}},
    {Op::kStrFixed, 3, 1, 0, {0x41, 0x00, 0x42}, true, u"A", {}, {}},
    {Op::kStrFixed, 0, 1, 0, {0x41, 0x42}, true, u"", {}, {0x41, 0x42}},
    {Op::kStrFixed, 0, 1, 0, {}, true, u"", {}, {}},
    {Op::kStrFixed, kRest, 1, 0, {0x41, 0x42, 0x43}, true, u"ABC", {}, {}},
    {Op::kStrFixed, kRest, 1, 0, {}, true, u"", {}, {}},
    {Op::kStrFixed, 3, 1, 1, {0xE4, 0xB8, 0xAD}, true, u"\u4E2D", {}, {}},
    {Op::kStrFixed, 2, 1, 0, {0xD6, 0xD0}, true, u"\u4E2D", {}, {}},
    {Op::kStrFixed, 4, 1, 0, {0xD6, 0xD0, 0x00, 0x00}, true, u"\u4E2D", {}, {}},
    {Op::kBufEnd, 0xFF, 1, 0, {0x01, 0x02, 0xFF, 0x03}, true, nullptr, {0x01, 0x02}, {0x03}},
    {Op::kBufEnd, 0xFF, 1, 0, {0x01, 0x02}, true, nullptr, {0x01, 0x02}, {}},
    {Op::kBufEnd, 0x00, 1, 0, {0x00}, true, nullptr, {}, {}},
    {Op::kBufEnd, 0x00, 1, 0, {}, false, nullptr, {}, {}},
    {Op::kBufHead, 1, 1, 0, {0x02, 0x00, 0x01, 0x09}, true, nullptr, {0x00, 0x01}, {0x09}},
    {Op::kBufHead, 2, 0, 0, {0x01, 0x00, 0x07}, true, nullptr, {0x07}, {}},
    {Op::kBufHead, 4, 1, 0, {0x00, 0x00, 0x00, 0x00}, true, nullptr, {}, {}},
    {Op::kBufHead, 2, 1, 0, {0x00, 0x02, 0x01}, false, nullptr, {}, {}},
    {Op::kBufHead, 0, 1, 0, {0x00}, false, nullptr, {}, {}},
    {Op::kBufRaw, 2, 1, 0, {0x01, 0x02, 0x03}, true, nullptr, {0x01, 0x02}, {0x03}},
    {Op::kBufRaw, 4, 1, 0, {0x01, 0x02, 0x03}, false, nullptr, {}, {}},
    {Op::kBufRaw, 0, 1, 0, {0x01}, true, nullptr, {}, {0x01}},
    {Op::kBufRaw, kRest, 1, 0, {0x01, 0x00}, true, nullptr, {0x01, 0x00}, {}},
    {Op::kBufRaw, kRest, 1, 0, {}, true, nullptr, {}, {}},
};

TEST(CmdCodecBytes, DecodesEveryKindAndLeavesTheReadPositionAfterIt) {
  int i = 0;
  for (const DecodeCase& c : kDecodeCases) {
    SCOPED_TRACE(::testing::Message() << "case " << i++);
    DecodeResult r = DecodeWith(c.in, [&](ScriptCodec& s) {
      s.ChangeConfig(c.netOrder, 1);
      s.EnableUnicodeString(c.utf8);
      DecodeOp(s, c.op, c.param);
      // Records where the field stopped reading. It accepts an empty remainder, so it adds no
      // failure of its own and an E_FAIL in a row comes from the field under test.
      s.DecodeBuffer(u"rest", kRest);
    });
    ASSERT_EQ(r.hr, c.ok ? S_OK : E_FAIL);
    // After a failure there are no decoded fields to compare.
    if (!c.ok) continue;
    if (IsText(c.op))
      EXPECT_EQ(StrField(r.bag.Get(), u"f"), CZTStringW(c.text));
    else
      EXPECT_EQ(BufField(r.bag.Get(), u"f"), c.buf);
    EXPECT_EQ(BufField(r.bag.Get(), u"rest"), c.rest);
  }
}

// The six zero bytes of padding go out with the text and must not come back in it: decoding takes
// all eight bytes and ends the text at the first zero, so the bags compare equal.
TEST(CmdCodecBytes, FixedLengthTextRoundTrips) {
  ComPtr<IZTData> bag = NewBag();
  ASSERT_EQ(bag->SetStr(u"s", u"AB"), S_OK);
  ComPtr<ScriptCodec> codec = ScriptCodec::Make([](ScriptCodec& s) { s.CodeString(u"s", 8); },
                                                [](ScriptCodec& s) { s.DecodeString(u"s", 8); });
  CodeResult coded = Code(codec.Get(), bag.Get());
  ASSERT_EQ(coded.hr, S_OK);
  DecodeResult back = Decode(codec.Get(), coded.bytes);
  ASSERT_EQ(back.hr, S_OK);
  EXPECT_EQ(back.bag->Equal(bag.Get()), S_OK);
}

}  // namespace
}  // namespace nimbic::codec::testing

namespace nimbic::codec::testing {
namespace {

// Long texts, 7-bit or not, around 256 characters: coded with a two-byte
// head in GBK and in UTF-8, and decoded back from those bytes.
struct LongTextCase {
  int ascii;          // leading 'a's
  const char16_t* tail;
  // Only the tails need listing per encoding, since the leading letters are the same single bytes
  // in GBK and in UTF-8.
  Bytes gbkTail;
  Bytes utf8Tail;
};

// The rows sit just below, at and above 256 characters, with a pure 7-bit text or with the first
// other character on either side of that point. One row goes back to a 7-bit letter after it, and
// two have little or nothing in front.
const LongTextCase kLongTexts[] = {
    {255, u"", {}, {}},
    {256, u"", {}, {}},
    {257, u"", {}, {}},
    {255, u"\u4E2D", {0xD6, 0xD0}, {0xE4, 0xB8, 0xAD}},
    {256, u"\u4E2D", {0xD6, 0xD0}, {0xE4, 0xB8, 0xAD}},
    {300, u"\u4E2Db", {0xD6, 0xD0, 'b'}, {0xE4, 0xB8, 0xAD, 'b'}},
    {0, u"\u4E2D", {0xD6, 0xD0}, {0xE4, 0xB8, 0xAD}},
    {1, u"\u00E9", {0xA8, 0xA6}, {0xC3, 0xA9}},
};

TEST(CmdCodecBytes, LongTextsOfEveryMixBothWays) {
  for (const LongTextCase& c : kLongTexts) {
    for (int utf8 : {0, 1}) {
      SCOPED_TRACE(::testing::Message() << c.ascii << " 7-bit, utf8 " << utf8);
      CZTStringW text(u'a', c.ascii);
      text += c.tail;
      // Parentheses matter here: they give a count and a value, where braces would make a vector
      // of two bytes.
      Bytes wire(c.ascii, 'a');
      const Bytes& tail = utf8 ? c.utf8Tail : c.gbkTail;
      wire.insert(wire.end(), tail.begin(), tail.end());
      // The expected bytes are built by hand, with the length in bytes and its high byte first.
      // For 300 letters and the tail of U+4E2D and b, UTF-8 needs 304 bytes, so the head is 01 30;
      // GBK needs 303, which gives 01 2F.
      Bytes coded(2 + wire.size());
      coded[0] = static_cast<BYTE>(wire.size() >> 8);
      coded[1] = static_cast<BYTE>(wire.size());
      std::copy(wire.begin(), wire.end(), coded.begin() + 2);

      ComPtr<IZTData> bag = NewBag();
      ASSERT_EQ(bag->SetStr(u"s", text), S_OK);
      // The scripts refer to utf8 by reference, which is fine because the codec is created and
      // used within the same turn of the loop.
      ComPtr<ScriptCodec> codec = ScriptCodec::Make(
          [&](ScriptCodec& s) {
            s.EnableUnicodeString(utf8);
            s.CodeStringLenHead(u"s", CMDFIELDTYPE_WORD);
          },
          [&](ScriptCodec& s) {
            s.EnableUnicodeString(utf8);
            s.DecodeStringLenHead(u"s", CMDFIELDTYPE_WORD);
          });
      EXPECT_EQ(Code(codec.Get(), bag.Get()).bytes, coded);
      // Decodes the bytes built by hand rather than the coded ones, so an error shared by both
      // directions cannot cancel out.
      DecodeResult d = Decode(codec.Get(), coded);
      ASSERT_EQ(d.hr, S_OK);
      EXPECT_EQ(StrField(d.bag.Get(), u"s"), text);
    }
  }
}

// Decoded text ends at its first zero byte, wherever it falls.
TEST(CmdCodecBytes, DecodedTextEndsAtTheFirstZero) {
  // The zero comes after 7-bit text, after a two-byte or three-byte character, or at the very
  // start. What follows it would be valid text, so reading on would change the result.
  struct Case {
    Bytes in;
    int utf8;
    CZTStringW text;
  } cases[] = {
      {{'A', 'B', 0x00, 0xD6, 0xD0}, 0, u"AB"},
      {{0xD6, 0xD0, 0x00, 'A'}, 0, u"\u4E2D"},
      {{0xE4, 0xB8, 0xAD, 0x00, 0xE4, 0xB8, 0xAD}, 1, u"\u4E2D"},
      {{0x00, 'A'}, 1, u""},
  };
  for (Case& c : cases) {
    Bytes padded = c.in;
    padded.resize(300, 0x00);  // past the 256 characters converted on the stack
    // Each input is run short and padded to 300 bytes. The padding is zeros, which follow the zero
    // already in the input, so the expected text is the same.
    for (const Bytes& in : {c.in, padded}) {
      DecodeResult d = DecodeWith(in, [&](ScriptCodec& s) {
        s.EnableUnicodeString(c.utf8);
        s.DecodeString(u"s", 0xFFFFFFFF);
      });
      ASSERT_EQ(d.hr, S_OK);
      EXPECT_EQ(StrField(d.bag.Get(), u"s"), c.text);
    }
  }
  // Here the text itself, 260 letters, is longer than 256 characters, and its first zero lies
  // beyond that point. The fixed length of 300 takes the 40 zeros as well, and they must not
  // become part of the string.
  Bytes longAscii(260, 'x');
  longAscii.resize(300, 0x00);
  DecodeResult d = DecodeWith(longAscii, [](ScriptCodec& s) { s.DecodeString(u"s", 300); });
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(StrField(d.bag.Get(), u"s"), CZTStringW(u'x', 260));
}

}  // namespace
}  // namespace nimbic::codec::testing
