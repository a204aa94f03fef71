// Declarative command codecs: a class derived from CCmdCodecBase describes
// one protocol body per direction in SetCodeStruct / SetDecodeStruct as a
// sequence of field operations; the base drives the packer, converts text
// (GBK by default, UTF-8 on request) and turns the first failing step into
// E_FAIL of the public call.
//
// Inside a description a failing step calls BrokenCodec, which leaves the
// description at once by unwinding through it: descriptions must not catch
// everything (catch (...)) around field operations (a call broken that way
// still fails, once the description returns). The public calls also
// turn any other exception leaving the description (memory) into E_FAIL,
// and so does an array still open when the description returns.
//
// A codec object may be reused for any number of calls, one at a time: it is
// not for concurrent calls from several threads, and a description must not
// call CodeZTData or DecodeBuffer of its own codec (such a call is E_FAIL).
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include <nimbic/base/zt_string.h>
#include <nimbic/codec/zt_comm_pack.h>
#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/data/data_types.h>
#include <nimbic/export.h>
#include <nimbic/platform/unknown.h>

// Width of a length or count head. Coding with another value writes no
// head; decoding with another value fails.
enum CMDFIELDTYPE {
  CMDFIELDTYPE_BYTE = 1,
  CMDFIELDTYPE_WORD = 2,
  CMDFIELDTYPE_DWORD = 4,
};

namespace nimbic::codec::internal {
struct FieldDesc;  // one declared field and the settings that stood at its declaration
}

struct IZTCmdCodec : IUnknown {
  // *ppOut is set to null first. S_OK with a new buffer of the coded bytes
  // (empty when nothing was written), E_FAIL when a step failed,
  // E_INVALIDARG for a null argument.
  virtual HRESULT CodeZTData(IZTData* data, IZTBuffer** ppOut) = 0;
  // Decodes in's bytes into a new bag. context (may be null) is handed to
  // the description. Trailing unread bytes are not an error.
  virtual HRESULT DecodeBuffer(IZTBuffer* in, IZTData** ppOut, IZTData* context) = 0;

 protected:
  ~IZTCmdCodec() = default;
};

class NIMBIC_API CCmdCodecBase : public IZTCmdCodec {
 public:
  // Always E_NOTIMPL.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  // Deletes the codec at 0.
  ULONG Release() override;
  HRESULT CodeZTData(IZTData* data, IZTBuffer** ppOut) override;
  HRESULT DecodeBuffer(IZTBuffer* in, IZTData** ppOut, IZTData* context) override;

  CCmdCodecBase();
  virtual ~CCmdCodecBase();
  CCmdCodecBase(const CCmdCodecBase&) = delete;
  CCmdCodecBase& operator=(const CCmdCodecBase&) = delete;

 protected:
  virtual void SetCodeStruct() = 0;
  virtual void SetDecodeStruct(IZTData* context) = 0;

  // Settings for fields declared from here on. Each public call starts with
  // network order, bool as one byte, GBK text.
  void ChangeConfig(int netOrder, int boolAsByte);
  void EnableUnicodeString(int on);

  // Coding: the named field of the bag being coded, appended in call order.
  // Fixed length 0 or 0xFFFFFFFF: the text's bytes as they are.
  void CodeNumber(LPCWSTR name, ZT_DATA_TYPE type);
  void CodeStringEndChar(LPCWSTR name, BYTE endChar);
  void CodeStringLenHead(LPCWSTR name, CMDFIELDTYPE head);
  void CodeString(LPCWSTR name, DWORD length);
  void CodeBufferEndChar(LPCWSTR name, BYTE endChar);
  void CodeBufferLenHead(LPCWSTR name, CMDFIELDTYPE head);
  void CodeBuffer(LPCWSTR name);

  // Decoding: read from the input and stored under name. Length 0xFFFFFFFF:
  // the rest of the input.
  void DecodeNumber(LPCWSTR name, ZT_DATA_TYPE type);
  void DecodeStringToChar(LPCWSTR name, BYTE endChar);
  void DecodeStringLenHead(LPCWSTR name, CMDFIELDTYPE head);
  void DecodeString(LPCWSTR name, DWORD length);
  void DecodeBufferToChar(LPCWSTR name, BYTE endChar);
  void DecodeBufferLenHead(LPCWSTR name, CMDFIELDTYPE head);
  void DecodeBuffer(LPCWSTR name, DWORD length);

  // Arrays (they do not nest). records nonzero: elements are bags, and each
  // element declaration names its field. Decoding repeats one step (every
  // declaration once) count times, or while input remains without a count;
  // a step that takes no input fails without a count (it would never end)
  // and, with one, may repeat at most 65535 more times (the most a two-byte
  // count holds). An array left open fails the call.
  void CodeArrayToEnd(LPCWSTR name, int records);
  void CodeArrayLenHead(LPCWSTR name, CMDFIELDTYPE countHead, int records);
  void CodeArrayNumber(ZT_DATA_TYPE type);
  void CodeArrayStringEndChar(BYTE endChar);
  void CodeArrayStringLenHead(CMDFIELDTYPE head);
  void CodeArrayString(DWORD length);
  void CodeArrayBufferLenHead(CMDFIELDTYPE head);
  void CodeArrayBuffer();
  void CodeArrayZTDataNumber(LPCWSTR name, ZT_DATA_TYPE type);
  void CodeArrayZTDataStringEndChar(LPCWSTR name, BYTE endChar);
  void CodeArrayZTDataStringLenHead(LPCWSTR name, CMDFIELDTYPE head);
  void CodeArrayZTDataString(LPCWSTR name, DWORD length);
  void CodeArrayZTDataBufferLenHead(LPCWSTR name, CMDFIELDTYPE head);
  void CodeArrayZTDataBuffer(LPCWSTR name);
  void CodeEndArray();

  void DecodeArrayToEnd(LPCWSTR name, int records);
  void DecodeArrayLenHead(LPCWSTR name, CMDFIELDTYPE countHead, int records);
  void DecodeArrayNumber(ZT_DATA_TYPE type);
  void DecodeArrayStringToChar(BYTE endChar);
  void DecodeArrayStringLenHead(CMDFIELDTYPE head);
  void DecodeArrayString(DWORD length);
  void DecodeArrayBufferLenHead(CMDFIELDTYPE head);
  void DecodeArrayBuffer(DWORD length);
  void DecodeArrayZTDataNumber(LPCWSTR name, ZT_DATA_TYPE type);
  void DecodeArrayZTDataStringToChar(LPCWSTR name, BYTE endChar);
  void DecodeArrayZTDataStringLenHead(LPCWSTR name, CMDFIELDTYPE head);
  void DecodeArrayZTDataString(LPCWSTR name, DWORD length);
  void DecodeArrayZTDataBufferLenHead(LPCWSTR name, CMDFIELDTYPE head);
  void DecodeArrayZTDataBuffer(LPCWSTR name, DWORD length);
  void DecodeEndArray();

  // A number field read with its own type (Char and Short sign-extended);
  // a missing or non-number field ends the call.
  int GetCodeNumberSigned(LPCWSTR name);
  DWORD GetCodeNumberUnsigned(LPCWSTR name);
  int GetDecodeNumberSigned(LPCWSTR name);
  DWORD GetDecodeNumberUnsigned(LPCWSTR name);
  bool IsDecodeReachEnd();
  void DecodeSkipAll();

  // Ends the current CodeZTData or DecodeBuffer call with E_FAIL; the reason
  // is not recorded. Does nothing outside a call.
  void BrokenCodec(LPCWSTR reason);

 private:
  using FieldDesc = nimbic::codec::internal::FieldDesc;
  struct CallScope;

  FieldDesc Declare(DWORD kind, DWORD param) const;
  void CodeField(LPCWSTR name, DWORD kind, DWORD param);
  void DecodeField(LPCWSTR name, DWORD kind, DWORD param);
  void OpenArray(int mode, LPCWSTR name, int hasCount, CMDFIELDTYPE countType);
  void DeclareElement(int mode, LPCWSTR name, DWORD kind, DWORD param);
  void CodeValueElements(IZTArrayRead* array, CZTCommPack& out, DWORD& count);
  void CodeRecordElements(IZTArrayRead* array, CZTCommPack& out, DWORD& count);
  void DecodeElementStep(IZTArray* array);
  void CloseArray();
  LPCWSTR ArrayFieldName(size_t i) const { return array_names_.c_str() + array_name_at_[i]; }
  DWORD NumberOf(IZTDataRead* bag, LPCWSTR name);
  void ClearCallState() noexcept;

  std::atomic<LONG> ref_{0};
  int bool_as_byte_ = 1;
  int net_order_ = 1;
  int utf8_ = 0;
  int array_mode_ = 0;
  int array_has_count_ = 0;
  int array_net_order_ = 1;
  CMDFIELDTYPE array_count_type_ = CMDFIELDTYPE_BYTE;
  // The open array's name (at offset 0), then its record-field names, each
  // zero-terminated; array_name_at_ holds each declaration's offset. The
  // containers keep their room from call to call.
  std::u16string array_names_;
  std::vector<FieldDesc> array_fields_;
  std::vector<size_t> array_name_at_;
  IZTData* code_source_ = nullptr;
  CZTCommPack code_pack_;
  IZTData* decode_target_ = nullptr;
  CZTCommPack decode_pack_;
  // The decoding packer reads this copy of the input in reference mode, so
  // fields are read in place.
  std::vector<BYTE> decode_input_;
  // One buffer per decoding call that every buffer field passes through (the
  // setters copy the bytes).
  IZTBuffer* scratch_ = nullptr;
  bool in_call_ = false;
  bool broken_ = false;
};

// Ready codec for a body that is one buffer: codes the field "bufBody" as the
// whole body and decodes the whole body back into it.
class NIMBIC_API CRawBodyCmdCodec : public CCmdCodecBase {
 public:
  // A new codec with one reference in *ppCodec; E_INVALIDARG for null,
  // E_OUTOFMEMORY when memory is short.
  static HRESULT Create(IZTCmdCodec** ppCodec);

 protected:
  void SetCodeStruct() override;
  void SetDecodeStruct(IZTData* context) override;
};
