// Field descriptors of the command codec and the one-value steps shared by
// single fields and array elements: coding a value from a source into a
// packer, and decoding one from a packer into a sink.
#pragma once

#include <nimbic/codec/cmd_codec.h>

#include "codec/cmd_codec_value.h"

namespace nimbic::codec {

enum FieldKind : DWORD {
  kKindNumber = 0,    // param: ZT_DATA_TYPE 1..7
  kKindStrEnd = 1,    // param: end byte
  kKindStrHead = 2,   // param: CMDFIELDTYPE of the head
  kKindStrFixed = 3,  // param: length; 0 (coding) or kNoLength: as it is
  kKindBufEnd = 4,    // param: end byte
  kKindBufHead = 5,   // param: CMDFIELDTYPE of the head
  kKindBufRaw = 6,    // param: length for decoding; kNoLength: the rest
};

inline constexpr DWORD kNoLength = 0xFFFFFFFF;

// One declared field with the settings that stood at its declaration.
namespace internal {
struct FieldDesc {
  DWORD kind;
  DWORD param;
  DWORD boolAsByte;
  DWORD netOrder;
  DWORD utf8;
};
}  // namespace internal
using internal::FieldDesc;

// Thrown by BrokenCodec inside a public call and caught there.
struct CodecBroken {};

inline bool IsNumberType(DWORD type) { return type >= ZT_DATA_TYPE_BOOL && type <= ZT_DATA_TYPE_INT; }

enum class CodeStatus {
  kOk,
  kNoValue,      // the source has no value of the declared kind: nothing written
  kWriteFailed,  // the packer refused a write (size limit or memory)
};

// A 1-, 2- or 4-byte head holding n cut to its width; any other head type
// writes nothing and succeeds.
bool WriteHead(CZTCommPack& out, DWORD headType, DWORD n, int netOrder);
// Fails for a head type other than 1, 2 or 4, or when the input is short.
bool ReadHead(CZTCommPack& in, DWORD headType, int netOrder, DWORD& n);

CodeStatus CodeValue(CZTCommPack& out, const FieldDesc& d, ValueSource& src);
// False when the input is short or malformed for the field, or the sink
// refuses the value. in is in reference mode. Buffer values pass through
// scratch, made on first use and kept for the caller to release.
bool DecodeValue(CZTCommPack& in, const FieldDesc& d, ValueSink& sink, IZTBuffer*& scratch);

}  // namespace nimbic::codec
