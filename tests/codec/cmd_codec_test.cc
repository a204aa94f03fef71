// The command codec's public calls: arguments, results, reference counts,
// reuse after a failure, number queries, the end of input, round trips, and
// the raw-body codec.
#include <functional>
#include <new>

#include "codec/cmd_codec_test_util.h"
#include "support/counted.h"

namespace nimbic::codec::testing {
namespace {

using nimbic::testing::RefsOf;

TEST(CmdCodec, NullArgumentsAreInvalidAndClearTheOutPointer) {
  ComPtr<ScriptCodec> codec = ScriptCodec::Make();
  ComPtr<IZTData> bag = NewBag();
  ComPtr<IZTBuffer> buf = NewBuffer({1});
  // The out pointer starts at the non-null value 1, so the nullptr check below passes only if the
  // failing call itself wrote to it.
  IZTBuffer* outBuf = reinterpret_cast<IZTBuffer*>(1);
  EXPECT_EQ(codec->CodeZTData(nullptr, &outBuf), E_INVALIDARG);
  EXPECT_EQ(outBuf, nullptr);
  EXPECT_EQ(codec->CodeZTData(bag.Get(), nullptr), E_INVALIDARG);
  IZTData* outBag = reinterpret_cast<IZTData*>(1);
  EXPECT_EQ(codec->DecodeBuffer(nullptr, &outBag, nullptr), E_INVALIDARG);
  EXPECT_EQ(codec->DecodeBuffer(buf.Get(), nullptr, nullptr), E_INVALIDARG);
}

TEST(CmdCodec, ResultsOfThePublicCalls) {
  ComPtr<IZTData> bag = NewBag();
  ASSERT_EQ(bag->SetWord(u"w", 0x0102), S_OK);

  // A description that codes no field is still a success: the caller gets a real buffer of length
  // zero and can tell it from a failure, where the out pointer is null.
  CodeResult nothing = CodeWith(bag.Get(), [](ScriptCodec&) {});
  EXPECT_EQ(nothing.hr, S_OK);
  EXPECT_FALSE(nothing.nullOut) << "an empty buffer, not null";
  EXPECT_TRUE(nothing.bytes.empty());

  // The word is found and coded before the missing field breaks the call. The bytes made so far
  // must not reach the caller, hence the null out pointer.
  CodeResult missing = CodeWith(bag.Get(), [](ScriptCodec& s) {
    s.CodeNumber(u"w", ZT_DATA_TYPE_WORD);
    s.CodeNumber(u"missing", ZT_DATA_TYPE_WORD);
  });
  EXPECT_EQ(missing.hr, E_FAIL);
  EXPECT_TRUE(missing.nullOut);

  // The description needs three bytes, two for the word and one for the byte. Five bytes leave two
  // unread, which is accepted; with two bytes the word takes both and the byte finds nothing, so
  // the call fails.
  auto wordThenByte = [](ScriptCodec& s) {
    s.DecodeNumber(u"w", ZT_DATA_TYPE_WORD);
    s.DecodeNumber(u"c", ZT_DATA_TYPE_BYTE);
  };
  EXPECT_EQ(DecodeWith({0x01, 0x02, 0x03, 0x04, 0x05}, wordThenByte).hr, S_OK) << "trailing bytes are fine";
  EXPECT_EQ(DecodeWith({0x01, 0x02}, wordThenByte).hr, E_FAIL);
  DecodeResult empty = DecodeWith({}, [](ScriptCodec&) {});
  ASSERT_EQ(empty.hr, S_OK);
  // Starts at 9 so that the zero below has to come from GetFieldCount.
  UINT fields = 9;
  EXPECT_EQ(empty.bag->GetFieldCount(&fields), S_OK);
  EXPECT_EQ(fields, 0u);
}

TEST(CmdCodec, DecodeHandsTheContextToTheDescriptionAndCopiesTheInput) {
  ComPtr<IZTData> context = NewBag();
  ComPtr<IZTBuffer> in = NewBuffer({0x07});
  // The description changes the caller's buffer from 0x07 to 0x08 before its first read. The
  // decoded 0x07 therefore shows that the copy was made before the description ran, not at the
  // first read.
  ComPtr<ScriptCodec> codec = ScriptCodec::Make({}, [&](ScriptCodec& s) {
    BYTE* p = nullptr;
    ASSERT_EQ(in->GetNativeBuf(&p), S_OK);
    *p = 0x08;  // the codec reads its own copy
    s.DecodeNumber(u"c", ZT_DATA_TYPE_BYTE);
  });
  IZTData* out = nullptr;
  ASSERT_EQ(codec->DecodeBuffer(in.Get(), &out, context.Get()), S_OK);
  // Adopt takes over the one reference DecodeBuffer handed out. That is why the count below must
  // be exactly 1: a second one would belong to the codec.
  ComPtr<IZTData> bag = ComPtr<IZTData>::Adopt(out);
  EXPECT_EQ(codec->context, context.Get());
  BYTE c = 0;
  EXPECT_EQ(bag->GetByte(u"c", &c), S_OK);
  EXPECT_EQ(c, 0x07);
  EXPECT_EQ(RefsOf(bag.Get()), 1u) << "the codec keeps no reference to the result";
}

TEST(CmdCodec, ReferenceCountAndQueryInterface) {
  bool destroyed = false;
  // Held by a raw pointer because a ComPtr would add references of its own and shift the counts. A
  // new ScriptCodec starts at zero, so the first AddRef gives 1.
  auto* codec = new ScriptCodec();
  codec->destroyed = &destroyed;
  EXPECT_EQ(codec->AddRef(), 1u);
  EXPECT_EQ(codec->AddRef(), 2u);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(codec->QueryInterface(IID_IUnknown, &p), E_NOTIMPL);
  EXPECT_EQ(codec->Release(), 1u);
  EXPECT_FALSE(destroyed);
  // The last Release destroys the codec, so the outcome is read from the local flag and not from
  // the object.
  EXPECT_EQ(codec->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

TEST(CmdCodec, TheBagIsHeldOnlyDuringTheCall) {
  ComPtr<IZTData> bag = NewBag();
  ASSERT_EQ(bag->SetWord(u"w", 1), S_OK);
  const ULONG before = RefsOf(bag.Get());
  ULONG during = 0;
  // Both ways out of a call are tried. On the failing one the description is left by an exception,
  // and the reference to the bag has to be given back there too.
  for (bool fail : {false, true}) {
    CodeResult r = CodeWith(bag.Get(), [&](ScriptCodec& s) {
      // The count is sampled while the description runs, the only time the codec's own reference
      // to the bag can be seen from outside.
      during = RefsOf(bag.Get());
      s.CodeNumber(fail ? u"missing" : u"w", ZT_DATA_TYPE_WORD);
    });
    EXPECT_EQ(r.hr, fail ? E_FAIL : S_OK);
    EXPECT_EQ(during, before + 1);
    EXPECT_EQ(RefsOf(bag.Get()), before);
  }
}

TEST(CmdCodec, ReusableAfterAFailureInsideAnOpenArray) {
  ComPtr<IZTData> bag = NewBag();
  ASSERT_EQ(bag->SetWord(u"w", 0x0102), S_OK);
  ASSERT_EQ(bag->SetStr(u"s", u"\u4E2D"), S_OK);
  ComPtr<IZTArray> list;
  ASSERT_EQ(bag->SetNewArray(u"list", &list), S_OK);
  ASSERT_EQ(list->AddWord(3), S_OK);
  bool failFirst = true;
  ComPtr<ScriptCodec> codec = ScriptCodec::Make([&](ScriptCodec& s) {
    // The failing run dirties every kind of state a later call could inherit: the number config,
    // the string encoding, bytes already coded, and an array that is never closed because the run
    // ends before a CodeEndArray.
    if (failFirst) {
      s.ChangeConfig(0, 0);
      s.EnableUnicodeString(1);
      s.CodeNumber(u"w", ZT_DATA_TYPE_WORD);
      s.CodeArrayToEnd(u"list", 1);
      s.CodeArrayZTDataNumber(u"w", ZT_DATA_TYPE_WORD);
      s.CodeNumber(u"missing", ZT_DATA_TYPE_WORD);
      return;
    }
    s.CodeNumber(u"w", ZT_DATA_TYPE_WORD);
    s.CodeString(u"s", 0);
    s.CodeArrayLenHead(u"list", CMDFIELDTYPE_BYTE, 0);
    s.CodeArrayNumber(ZT_DATA_TYPE_WORD);
    s.CodeEndArray();
  });
  EXPECT_EQ(Code(codec.Get(), bag.Get()).hr, E_FAIL);
  failFirst = false;
  CodeResult r = Code(codec.Get(), bag.Get());
  EXPECT_EQ(r.hr, S_OK);
  // 01 02 is the word in network order, D6 D0 is U+4E2D in GBK, 01 is the element count as a byte,
  // and 00 03 is the one element. A leftover config, Unicode setting, open array or old output
  // byte would each change this result.
  EXPECT_EQ(r.bytes, (Bytes{0x01, 0x02, 0xD6, 0xD0, 0x01, 0x00, 0x03}));
}

TEST(CmdCodec, DecodingIsReusableAfterAFailureInsideAnOpenArray) {
  bool failFirst = true;
  ComPtr<ScriptCodec> codec = ScriptCodec::Make({}, [&](ScriptCodec& s) {
    if (failFirst) {
      s.ChangeConfig(0, 0);
      s.DecodeArrayToEnd(u"list", 0);
      // The first DWORD takes four of the five bytes and leaves one, too few for another element.
      // The failure thus comes after one element was read, with the array still being worked on.
      s.DecodeArrayNumber(ZT_DATA_TYPE_DWORD);
      s.DecodeEndArray();  // 5 bytes: the second element is short
      return;
    }
    s.DecodeNumber(u"w", ZT_DATA_TYPE_WORD);
    s.DecodeNumber(u"b", ZT_DATA_TYPE_BOOL);
    s.DecodeArrayToEnd(u"list", 0);
    s.DecodeArrayNumber(ZT_DATA_TYPE_BYTE);
    s.DecodeEndArray();
  });
  EXPECT_EQ(Decode(codec.Get(), {1, 2, 3, 4, 5}).hr, E_FAIL);
  failFirst = false;
  // 01 02 is the word, 01 the bool and 09 the single list element. With the first run's config
  // still in force the word would come out as 0x0201, and a wider bool would swallow the byte
  // meant for the list.
  DecodeResult d = Decode(codec.Get(), {0x01, 0x02, 0x01, 0x09});
  ASSERT_EQ(d.hr, S_OK);
  WORD w = 0;
  EXPECT_EQ(d.bag->GetWord(u"w", &w), S_OK);
  EXPECT_EQ(w, 0x0102) << "network order again";
  ComPtr<IZTArray> list;
  ASSERT_EQ(d.bag->GetArray(u"list", &list), S_OK);
  EXPECT_EQ(SizeOf(list.Get()), 1u) << "the bool took one byte again";
}

TEST(CmdCodec, BrokenCodecOutsideACallDoesNothing) {
  ComPtr<ScriptCodec> codec = ScriptCodec::Make();
  // With no call running there is nothing to fail, so BrokenCodec must return normally here. The
  // test has no catch, so an exception from it or from the calls below would fail the test.
  codec->BrokenCodec(u"outside");
  codec->CodeNumber(u"w", ZT_DATA_TYPE_WORD);
  codec->DecodeNumber(u"w", ZT_DATA_TYPE_WORD);
  codec->CodeEndArray();
  // Outside a call the queries give neutral answers: zero for a number, and true for the end of
  // input, so a loop that reads until the end would stop.
  EXPECT_EQ(codec->GetDecodeNumberUnsigned(u"w"), 0u);
  EXPECT_TRUE(codec->IsDecodeReachEnd());
  // And the codec still works.
  EXPECT_EQ(Decode(codec.Get(), {}).hr, S_OK);
}

TEST(CmdCodec, BrokenCodecEndsTheDescriptionAtOnce) {
  bool after = false;
  ComPtr<IZTData> bag = NewBag();
  CodeResult r = CodeWith(bag.Get(), [&](ScriptCodec& s) {
    // BrokenCodec leaves the description by throwing, so the assignment after it is never reached.
    s.BrokenCodec(u"reason");
    after = true;
  });
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_FALSE(after);
}

// A description that swallows the break goes on, but its call still fails.
TEST(CmdCodec, ABreakCaughtByTheDescriptionStillFailsTheCall) {
  ComPtr<IZTData> bag = NewBag();
  ASSERT_EQ(bag->SetByte(u"c", 5), S_OK);
  bool after = false;
  ComPtr<ScriptCodec> codec = ScriptCodec::Make(
      [&](ScriptCodec& s) {
        try {
          s.CodeNumber(u"missing", ZT_DATA_TYPE_BYTE);
        } catch (...) {
        }
        // This field exists and is coded normally after the break, as the flag set next shows. The
        // call must fail all the same, so the codec has to remember the break itself and can't
        // rely on an exception reaching it.
        s.CodeNumber(u"c", ZT_DATA_TYPE_BYTE);
        after = true;
      },
      [&](ScriptCodec& s) {
        try {
          s.DecodeNumber(u"w", ZT_DATA_TYPE_WORD);
        } catch (...) {
        }
        s.DecodeNumber(u"c", ZT_DATA_TYPE_BYTE);
      });
  CodeResult r = Code(codec.Get(), bag.Get());
  EXPECT_TRUE(after);
  EXPECT_EQ(r.hr, E_FAIL);
  EXPECT_TRUE(r.nullOut);
  // The word needs two bytes and the input has one, so the swallowed break happens on the decoding
  // side as well.
  EXPECT_EQ(Decode(codec.Get(), {5}).hr, E_FAIL);
  // The next call starts unbroken.
  codec->code = [](ScriptCodec& s) { s.CodeNumber(u"c", ZT_DATA_TYPE_BYTE); };
  // Same codec, new description: getting the 5 shows that the remembered break was cleared when
  // this call began.
  EXPECT_EQ(Code(codec.Get(), bag.Get()).bytes, Bytes{5});
}

TEST(CmdCodec, ANestedCallOnTheSameCodecIsRefused) {
  ComPtr<IZTData> bag = NewBag();
  ASSERT_EQ(bag->SetByte(u"c", 5), S_OK);
  HRESULT nested = S_OK;
  // Declared before it is assigned because the description captures it by reference and uses it
  // later, when a call runs and the pointer has been set.
  ComPtr<ScriptCodec> codec;
  codec = ScriptCodec::Make([&](ScriptCodec& s) {
    s.CodeNumber(u"c", ZT_DATA_TYPE_BYTE);
    // The inner call comes between two coded fields. If it reset the codec's state before being
    // refused, the first 5 would be lost or the second CodeNumber would fail; the outer result of
    // 5, 5 rules out both.
    nested = Code(codec.Get(), bag.Get()).hr;
    s.CodeNumber(u"c", ZT_DATA_TYPE_BYTE);
  });
  CodeResult r = Code(codec.Get(), bag.Get());
  EXPECT_EQ(nested, E_FAIL);
  EXPECT_EQ(r.hr, S_OK);
  EXPECT_EQ(r.bytes, (Bytes{5, 5}));
}

TEST(CmdCodec, AnArrayLeftOpenFailsTheCall) {
  ComPtr<IZTData> bag = NewBag();
  ComPtr<IZTArray> list;
  ASSERT_EQ(bag->SetNewArray(u"list", &list), S_OK);
  ASSERT_EQ(list->AddWord(1), S_OK);
  ASSERT_EQ(bag->SetByte(u"c", 5), S_OK);
  // The first description opens the array and describes no element; the second describes a
  // complete element but leaves out CodeEndArray. Either way the call has to notice the open array
  // once the description has returned.
  const ScriptCodec::Script coding[] = {
      [](ScriptCodec& s) { s.CodeArrayToEnd(u"list", 0); },
      [](ScriptCodec& s) {
        s.CodeNumber(u"c", ZT_DATA_TYPE_BYTE);
        s.CodeArrayLenHead(u"list", CMDFIELDTYPE_BYTE, 0);
        s.CodeArrayNumber(ZT_DATA_TYPE_WORD);
      },
  };
  for (const auto& script : coding) {
    CodeResult r = CodeWith(bag.Get(), script);
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_TRUE(r.nullOut);
  }
  const ScriptCodec::Script decoding[] = {
      [](ScriptCodec& s) { s.DecodeArrayToEnd(u"list", 1); },
      [](ScriptCodec& s) {
        s.DecodeNumber(u"c", ZT_DATA_TYPE_BYTE);
        s.DecodeArrayLenHead(u"list", CMDFIELDTYPE_BYTE, 0);
        s.DecodeArrayNumber(ZT_DATA_TYPE_WORD);
      },
  };
  // For the second description the input fits exactly: 5 is the byte, 1 the count, 00 01 the one
  // word. Nothing is short, so the failure comes from the unclosed array alone.
  for (const auto& script : decoding) EXPECT_EQ(DecodeWith({5, 1, 0, 1}, script).hr, E_FAIL);
}

TEST(CmdCodec, AnyExceptionLeavingTheDescriptionIsAFailure) {
  // The int is not derived from any exception class, so only a catch of everything stops it. All
  // three must give E_FAIL, even the exception that carries E_OUTOFMEMORY.
  const std::function<void()> throwers[] = {
      [] { throw std::bad_alloc(); },
      [] { throw CZTStringException(E_OUTOFMEMORY); },
      [] { throw 42; },
  };
  ComPtr<IZTData> bag = NewBag();
  ASSERT_EQ(bag->SetByte(u"c", 5), S_OK);
  int i = 0;
  for (const auto& thrower : throwers) {
    SCOPED_TRACE(i++);
    bool fail = true;
    ComPtr<ScriptCodec> codec = ScriptCodec::Make(
        [&](ScriptCodec& s) {
          s.CodeNumber(u"c", ZT_DATA_TYPE_BYTE);
          s.CodeArrayToEnd(u"list", 0);
          if (fail) thrower();
        },
        [&](ScriptCodec& s) {
          s.DecodeNumber(u"c", ZT_DATA_TYPE_BYTE);
          s.DecodeArrayToEnd(u"list", 0);
          if (fail) thrower();
        });
    CodeResult r = Code(codec.Get(), bag.Get());
    EXPECT_EQ(r.hr, E_FAIL);
    EXPECT_TRUE(r.nullOut);
    EXPECT_EQ(Decode(codec.Get(), {5}).hr, E_FAIL);
    // The codec starts the next call clean: no array is open any more.
    fail = false;
    codec->code = [](ScriptCodec& s) { s.CodeNumber(u"c", ZT_DATA_TYPE_BYTE); };
    codec->decode = [](ScriptCodec& s) { s.DecodeNumber(u"c", ZT_DATA_TYPE_BYTE); };
    EXPECT_EQ(Code(codec.Get(), bag.Get()).bytes, Bytes{5});
    EXPECT_EQ(Decode(codec.Get(), {5}).hr, S_OK);
  }
}

// The stored value is a raw bit pattern in the low bytes of a DWORD; the two other numbers are
// what the signed and the unsigned query must return for it.
struct QueryCase {
  ZT_DATA_TYPE type;
  DWORD stored;
  int asSigned;
  DWORD asUnsigned;
};

// The field's type decides how the value is widened, and only then is it returned as signed or
// unsigned. So 0xFF is 255 as a BYTE but -1 as a CHAR, and the unsigned query gives that CHAR as
// 0xFFFFFFFF, not 255. SHORT 0x8000 becomes 0xFFFF8000 in the same way.
const QueryCase kQueries[] = {
    {ZT_DATA_TYPE_BOOL, 1, 1, 1},
    {ZT_DATA_TYPE_BYTE, 0xFF, 255, 255},
    {ZT_DATA_TYPE_CHAR, 0xFF, -1, 0xFFFFFFFF},
    {ZT_DATA_TYPE_CHAR, 0x7F, 127, 127},
    {ZT_DATA_TYPE_WORD, 0xFFFF, 65535, 65535},
    {ZT_DATA_TYPE_SHORT, 0x8000, -32768, 0xFFFF8000},
    {ZT_DATA_TYPE_DWORD, 0xFFFFFFFF, -1, 0xFFFFFFFF},
    {ZT_DATA_TYPE_INT, 0xFFFFFFFB, -5, 0xFFFFFFFB},
};

TEST(CmdCodecQuery, NumbersReadWithTheFieldsOwnType) {
  for (const QueryCase& c : kQueries) {
    SCOPED_TRACE(int(c.type));
    ComPtr<IZTData> bag = NewBag();
    SetNumber(bag.Get(), u"n", c.type, c.stored);
    int s = 0;
    DWORD u = 0;
    EXPECT_EQ(CodeWith(bag.Get(),
                       [&](ScriptCodec& codec) {
                         s = codec.GetCodeNumberSigned(u"n");
                         u = codec.GetCodeNumberUnsigned(u"n");
                       })
                  .hr,
              S_OK);
    EXPECT_EQ(s, c.asSigned);
    EXPECT_EQ(u, c.asUnsigned);

    // The decoded field: its wire bytes are the stored value in network order.
    const Bytes wire{static_cast<BYTE>(c.stored >> 24), static_cast<BYTE>(c.stored >> 16),
                     static_cast<BYTE>(c.stored >> 8), static_cast<BYTE>(c.stored)};
    // The number of bytes this type takes on the wire. The input below is the last that many bytes
    // of the four: SHORT 0x8000 is 00 00 80 00 in full, and 80 00 is sent.
    const size_t width = c.type == ZT_DATA_TYPE_WORD || c.type == ZT_DATA_TYPE_SHORT ? 2
                         : c.type == ZT_DATA_TYPE_DWORD || c.type == ZT_DATA_TYPE_INT ? 4
                                                                                    : 1;
    // Cleared so that the decoding half can't pass on values left by the coding half.
    s = 0;
    u = 0;
    EXPECT_EQ(DecodeWith(Bytes(wire.end() - width, wire.end()),
                         [&](ScriptCodec& codec) {
                           codec.DecodeNumber(u"n", c.type);
                           s = codec.GetDecodeNumberSigned(u"n");
                           u = codec.GetDecodeNumberUnsigned(u"n");
                         })
                  .hr,
              S_OK);
    EXPECT_EQ(s, c.asSigned);
    EXPECT_EQ(u, c.asUnsigned);
  }
}

TEST(CmdCodecQuery, AMissingOrNonNumberFieldFailsTheCall) {
  ComPtr<IZTData> bag = NewBag();
  ASSERT_EQ(bag->SetStr(u"s", u"1"), S_OK);
  ASSERT_EQ(bag->SetInt64(u"ll", 1), S_OK);
  // The text "1" is not converted to a number, and a 64-bit field is refused even though its
  // value, 1, would fit.
  for (LPCWSTR name : {u"missing", u"s", u"ll"}) {
    EXPECT_EQ(CodeWith(bag.Get(), [&](ScriptCodec& s) { s.GetCodeNumberSigned(name); }).hr, E_FAIL);
    EXPECT_EQ(CodeWith(bag.Get(), [&](ScriptCodec& s) { s.GetCodeNumberUnsigned(name); }).hr, E_FAIL);
  }
  // The queries look only at fields already decoded. The unread input byte does not help, since
  // nothing has put a field c into the bag yet.
  EXPECT_EQ(DecodeWith({1}, [](ScriptCodec& s) { s.GetDecodeNumberSigned(u"c"); }).hr, E_FAIL);
  EXPECT_EQ(DecodeWith({1}, [](ScriptCodec& s) {
              s.DecodeStringToChar(u"s", 0);
              s.GetDecodeNumberUnsigned(u"s");
            }).hr,
            E_FAIL);
}

TEST(CmdCodecQuery, ADecodedCountChoosesTheLengthOfTheNextField) {
  auto description = [](ScriptCodec& s) {
    s.DecodeNumber(u"cLen", ZT_DATA_TYPE_BYTE);
    // The count must be decoded before this line, because the query reads it back from the bag
    // being built. For 02 AA BB the buffer takes both bytes and the input ends; for 01 AA BB it
    // takes AA and leaves BB for cExtra.
    s.DecodeBuffer(u"buf", s.GetDecodeNumberUnsigned(u"cLen"));
    if (!s.IsDecodeReachEnd()) s.DecodeNumber(u"cExtra", ZT_DATA_TYPE_BYTE);
  };
  DecodeResult d = DecodeWith({0x02, 0xAA, 0xBB}, description);
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(BufField(d.bag.Get(), u"buf"), (Bytes{0xAA, 0xBB}));
  EXPECT_EQ(d.bag->IsFieldType(u"cExtra", 0), S_OK) << "absent";
  d = DecodeWith({0x01, 0xAA, 0xBB}, description);
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_EQ(d.bag->IsFieldType(u"cExtra", ZT_DATA_TYPE_BYTE), S_OK);
}

TEST(CmdCodecQuery, SkipAllLeavesNothingToRead) {
  // Each flag starts as the opposite of what is expected, so a description that never ran would
  // fail the checks.
  bool endBefore = true, endAfter = false;
  DecodeResult d = DecodeWith({0x01, 0x02, 0x03}, [&](ScriptCodec& s) {
    s.DecodeNumber(u"c", ZT_DATA_TYPE_BYTE);
    endBefore = s.IsDecodeReachEnd();
    s.DecodeSkipAll();
    endAfter = s.IsDecodeReachEnd();
    // Skipping again at the end of the input is allowed and must not break the call.
    s.DecodeSkipAll();
    // A length of 0xFFFFFFFF asks for whatever is left. With nothing left that gives an empty
    // buffer and no failure, unlike a number read at the end.
    s.DecodeBuffer(u"rest", 0xFFFFFFFF);
  });
  ASSERT_EQ(d.hr, S_OK);
  EXPECT_FALSE(endBefore);
  EXPECT_TRUE(endAfter);
  EXPECT_TRUE(BufField(d.bag.Get(), u"rest").empty());
}

// One description of every kind per direction; coding a bag and decoding
// the bytes gives the bag back.
void CodeAll(ScriptCodec& s) {
  s.CodeNumber(u"b", ZT_DATA_TYPE_BOOL);
  s.CodeNumber(u"c", ZT_DATA_TYPE_BYTE);
  // A config change affects the fields coded after it, so DecodeAll has to switch at the same
  // points. The second bool is there so that the type is coded under both settings.
  s.ChangeConfig(0, 0);
  s.CodeNumber(u"b2", ZT_DATA_TYPE_BOOL);
  s.CodeNumber(u"ch", ZT_DATA_TYPE_CHAR);
  s.CodeNumber(u"w", ZT_DATA_TYPE_WORD);
  s.CodeNumber(u"sh", ZT_DATA_TYPE_SHORT);
  s.ChangeConfig(1, 1);
  s.CodeNumber(u"dw", ZT_DATA_TYPE_DWORD);
  s.CodeNumber(u"n", ZT_DATA_TYPE_INT);
  s.CodeStringEndChar(u"strEnd", 0);
  // Switched on for strHead alone and off again straight after, so the strings on either side are
  // coded with the other encoding.
  s.EnableUnicodeString(1);
  s.CodeStringLenHead(u"strHead", CMDFIELDTYPE_WORD);
  s.EnableUnicodeString(0);
  // U+4E2D takes two of the six bytes in GBK. The rest is filler, which decoding must drop for the
  // bags to compare equal.
  s.CodeString(u"strFixed", 6);
  s.CodeBufferEndChar(u"bufEnd", 0x7E);
  s.CodeBufferLenHead(u"bufHead", CMDFIELDTYPE_DWORD);
  s.CodeArrayLenHead(u"list", CMDFIELDTYPE_WORD, 0);
  s.CodeArrayNumber(ZT_DATA_TYPE_SHORT);
  s.CodeEndArray();
  // The last argument is 1 because the elements are bags with named fields; the plain numbers of
  // the list above use 0. The calls up to CodeEndArray describe one element and are applied to
  // each record.
  s.CodeArrayLenHead(u"recs", CMDFIELDTYPE_BYTE, 1);
  s.CodeArrayZTDataNumber(u"dwId", ZT_DATA_TYPE_DWORD);
  s.CodeArrayZTDataStringEndChar(u"strName", 0);
  s.CodeArrayZTDataBufferLenHead(u"bufKey", CMDFIELDTYPE_BYTE);
  s.CodeEndArray();
  // Coded without a length or an end mark, so it must come last: the decoder can only take
  // everything that remains.
  s.CodeBuffer(u"bufRaw");
}

void DecodeAll(ScriptCodec& s) {
  // Mirrors CodeAll step by step. The wire carries no names or types, so a different order, type,
  // head width or end character here would shift every field that follows.
  s.DecodeNumber(u"b", ZT_DATA_TYPE_BOOL);
  s.DecodeNumber(u"c", ZT_DATA_TYPE_BYTE);
  s.ChangeConfig(0, 0);
  s.DecodeNumber(u"b2", ZT_DATA_TYPE_BOOL);
  s.DecodeNumber(u"ch", ZT_DATA_TYPE_CHAR);
  s.DecodeNumber(u"w", ZT_DATA_TYPE_WORD);
  s.DecodeNumber(u"sh", ZT_DATA_TYPE_SHORT);
  s.ChangeConfig(1, 1);
  s.DecodeNumber(u"dw", ZT_DATA_TYPE_DWORD);
  s.DecodeNumber(u"n", ZT_DATA_TYPE_INT);
  s.DecodeStringToChar(u"strEnd", 0);
  s.EnableUnicodeString(1);
  s.DecodeStringLenHead(u"strHead", CMDFIELDTYPE_WORD);
  s.EnableUnicodeString(0);
  s.DecodeString(u"strFixed", 6);
  s.DecodeBufferToChar(u"bufEnd", 0x7E);
  s.DecodeBufferLenHead(u"bufHead", CMDFIELDTYPE_DWORD);
  s.DecodeArrayLenHead(u"list", CMDFIELDTYPE_WORD, 0);
  s.DecodeArrayNumber(ZT_DATA_TYPE_SHORT);
  s.DecodeEndArray();
  s.DecodeArrayLenHead(u"recs", CMDFIELDTYPE_BYTE, 1);
  s.DecodeArrayZTDataNumber(u"dwId", ZT_DATA_TYPE_DWORD);
  s.DecodeArrayZTDataStringToChar(u"strName", 0);
  s.DecodeArrayZTDataBufferLenHead(u"bufKey", CMDFIELDTYPE_BYTE);
  s.DecodeEndArray();
  s.DecodeBuffer(u"bufRaw", 0xFFFFFFFF);
}

TEST(CmdCodec, EveryKindRoundTrips) {
  ComPtr<IZTData> bag = NewBag();
  ASSERT_EQ(bag->SetBool(u"b", TRUE), S_OK);
  ASSERT_EQ(bag->SetByte(u"c", 0xC3), S_OK);
  ASSERT_EQ(bag->SetBool(u"b2", TRUE), S_OK);
  ASSERT_EQ(bag->SetChar(u"ch", -3), S_OK);
  ASSERT_EQ(bag->SetWord(u"w", 0xBEEF), S_OK);
  ASSERT_EQ(bag->SetShort(u"sh", -300), S_OK);
  ASSERT_EQ(bag->SetDWord(u"dw", 0xCAFEF00D), S_OK);
  ASSERT_EQ(bag->SetInt(u"n", -123456), S_OK);
  ASSERT_EQ(bag->SetStr(u"strEnd", u"end"), S_OK);
  ASSERT_EQ(bag->SetStr(u"strHead", u"\u4E2D\u6587 utf-8"), S_OK);
  ASSERT_EQ(bag->SetStr(u"strFixed", u"\u4E2D"), S_OK);
  // Holds no 0x7E, since that is its end character and would cut it short. The buffer after it has
  // a length head and so may contain 0x7E and zero freely.
  ASSERT_EQ(bag->SetBuf(u"bufEnd", NewBuffer({0x00, 0x01}).Get()), S_OK);
  ASSERT_EQ(bag->SetBuf(u"bufHead", NewBuffer({0x7E, 0x00, 0xFF}).Get()), S_OK);
  ComPtr<IZTArray> list, recs;
  ASSERT_EQ(bag->SetNewArray(u"list", &list), S_OK);
  for (SHORT v : {-1, 2, 300}) ASSERT_EQ(list->AddShort(v), S_OK);
  ASSERT_EQ(bag->SetNewArray(u"recs", &recs), S_OK);
  // The records differ in size on purpose: the first has the name x and a 10-byte key, the second
  // an empty name and a 20-byte key. Reading the second correctly depends on the first having used
  // exactly its own bytes.
  for (DWORD id : {10u, 20u}) {
    ComPtr<IZTData> r;
    ASSERT_EQ(recs->AddNewData(&r), S_OK);
    ASSERT_EQ(r->SetDWord(u"dwId", id), S_OK);
    ASSERT_EQ(r->SetStr(u"strName", id == 10 ? u"x" : u""), S_OK);
    ASSERT_EQ(r->SetBuf(u"bufKey", NewBuffer(Bytes(id, 0x5A)).Get()), S_OK);
  }
  ASSERT_EQ(bag->SetBuf(u"bufRaw", NewBuffer({0xFF, 0x00, 0x7E}).Get()), S_OK);

  ComPtr<ScriptCodec> codec = ScriptCodec::Make(CodeAll, DecodeAll);
  CodeResult coded = Code(codec.Get(), bag.Get());
  ASSERT_EQ(coded.hr, S_OK);
  DecodeResult back = Decode(codec.Get(), coded.bytes);
  ASSERT_EQ(back.hr, S_OK);
  EXPECT_EQ(back.bag->Equal(bag.Get()), S_OK);
  // Coding the decoded bag again must give the same bytes, which also catches a field whose type
  // changed on the way but still compares equal.
  EXPECT_EQ(Code(codec.Get(), back.bag.Get()).bytes, coded.bytes);
}

TEST(RawBodyCmdCodec, CreateGivesOneReference) {
  EXPECT_EQ(CRawBodyCmdCodec::Create(nullptr), E_INVALIDARG);
  IZTCmdCodec* codec = nullptr;
  ASSERT_EQ(CRawBodyCmdCodec::Create(&codec), S_OK);
  ASSERT_NE(codec, nullptr);
  // Create already counts one reference for the caller, so AddRef gives 2, whereas a ScriptCodec
  // made with new starts at zero.
  EXPECT_EQ(codec->AddRef(), 2u);
  EXPECT_EQ(codec->Release(), 1u);
  EXPECT_EQ(codec->Release(), 0u);
}

TEST(RawBodyCmdCodec, TheBodyIsTheWholeBufferBothWays) {
  IZTCmdCodec* raw = nullptr;
  ASSERT_EQ(CRawBodyCmdCodec::Create(&raw), S_OK);
  ComPtr<IZTCmdCodec> codec = ComPtr<IZTCmdCodec>::Adopt(raw);
  // The first body has zeros at both ends, so treating one as a terminator would lose bytes. The
  // empty body must also come back as a field of length zero.
  for (const Bytes& body : {Bytes{0x00, 0x01, 0xFF, 0x00}, Bytes{}}) {
    SCOPED_TRACE(body.size());
    ComPtr<IZTData> bag = NewBag();
    ASSERT_EQ(bag->SetBuf(u"bufBody", NewBuffer(body).Get()), S_OK);
    IZTBuffer* out = nullptr;
    ASSERT_EQ(codec->CodeZTData(bag.Get(), &out), S_OK);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(BytesOf(out), body);
    // The coded buffer comes with a reference owned by the caller. It is held by a raw pointer
    // here, so it is released by hand on each pass.
    out->Release();

    ComPtr<IZTBuffer> in = NewBuffer(body);
    IZTData* decoded = nullptr;
    ASSERT_EQ(codec->DecodeBuffer(in.Get(), &decoded, nullptr), S_OK);
    ComPtr<IZTData> back = ComPtr<IZTData>::Adopt(decoded);
    EXPECT_EQ(BufField(back.Get(), u"bufBody"), body);
  }
  ComPtr<IZTData> noBody = NewBag();
  // The field exists but holds text. Its name alone is not enough: the call must fail and clear
  // the out pointer.
  ASSERT_EQ(noBody->SetStr(u"bufBody", u"text"), S_OK);
  IZTBuffer* out = reinterpret_cast<IZTBuffer*>(1);
  EXPECT_EQ(codec->CodeZTData(noBody.Get(), &out), E_FAIL);
  EXPECT_EQ(out, nullptr);
}

}  // namespace
}  // namespace nimbic::codec::testing
