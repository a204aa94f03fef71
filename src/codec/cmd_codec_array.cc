// Arrays of the command codec: opening, element declarations and the close
// that codes or decodes every element.
#include <nimbic/codec/cmd_codec.h>
#include <nimbic/platform/com_ptr.h>

#include <algorithm>
#include <cstdint>

#include "codec/cmd_codec_field.h"

namespace codec = nimbic::codec;

namespace {

enum ArrayMode {
  kNoArray = 0,
  kCodeRecords = 1,
  kCodeValues = 2,
  kDecodeRecords = 3,
  kDecodeValues = 4,
};

// A counted step that consumes no input repeats identically; at most this
// many such repeats (the most a two-byte count holds) are carried out.
constexpr DWORD kMaxRepeatsWithoutInput = 0xFFFF;

}  // namespace

void CCmdCodecBase::OpenArray(int mode, LPCWSTR name, int hasCount, CMDFIELDTYPE countType) {
  if (array_mode_ != kNoArray || !name) return BrokenCodec(u"array misuse");
  array_names_.assign(name);
  array_names_.push_back(u'\0');
  array_fields_.clear();
  array_name_at_.clear();
  array_has_count_ = hasCount;
  array_count_type_ = countType;
  array_net_order_ = net_order_;
  array_mode_ = mode;
}

void CCmdCodecBase::DeclareElement(int mode, LPCWSTR name, DWORD kind, DWORD param) {
  const bool records = mode == kCodeRecords || mode == kDecodeRecords;
  if (array_mode_ != mode || (records && !name)) return BrokenCodec(u"element without its array");
  if (kind == codec::kKindNumber && !codec::IsNumberType(param)) return BrokenCodec(u"invalid number type");
  array_fields_.push_back(Declare(kind, param));
  array_name_at_.push_back(records ? array_names_.size() : 0);
  if (records) {
    array_names_.append(name);
    array_names_.push_back(u'\0');
  }
}

void CCmdCodecBase::CloseArray() {
  array_mode_ = kNoArray;
  array_names_.clear();
  array_fields_.clear();
  array_name_at_.clear();
}

void CCmdCodecBase::CodeArrayToEnd(LPCWSTR name, int records) {
  OpenArray(records ? kCodeRecords : kCodeValues, name, 0, CMDFIELDTYPE_BYTE);
}
void CCmdCodecBase::CodeArrayLenHead(LPCWSTR name, CMDFIELDTYPE countHead, int records) {
  OpenArray(records ? kCodeRecords : kCodeValues, name, 1, countHead);
}
void CCmdCodecBase::CodeArrayNumber(ZT_DATA_TYPE type) {
  DeclareElement(kCodeValues, nullptr, codec::kKindNumber, type);
}
void CCmdCodecBase::CodeArrayStringEndChar(BYTE endChar) {
  DeclareElement(kCodeValues, nullptr, codec::kKindStrEnd, endChar);
}
void CCmdCodecBase::CodeArrayStringLenHead(CMDFIELDTYPE head) {
  DeclareElement(kCodeValues, nullptr, codec::kKindStrHead, head);
}
void CCmdCodecBase::CodeArrayString(DWORD length) {
  DeclareElement(kCodeValues, nullptr, codec::kKindStrFixed, length);
}
void CCmdCodecBase::CodeArrayBufferLenHead(CMDFIELDTYPE head) {
  DeclareElement(kCodeValues, nullptr, codec::kKindBufHead, head);
}
void CCmdCodecBase::CodeArrayBuffer() { DeclareElement(kCodeValues, nullptr, codec::kKindBufRaw, 0); }
void CCmdCodecBase::CodeArrayZTDataNumber(LPCWSTR name, ZT_DATA_TYPE type) {
  DeclareElement(kCodeRecords, name, codec::kKindNumber, type);
}
void CCmdCodecBase::CodeArrayZTDataStringEndChar(LPCWSTR name, BYTE endChar) {
  DeclareElement(kCodeRecords, name, codec::kKindStrEnd, endChar);
}
void CCmdCodecBase::CodeArrayZTDataStringLenHead(LPCWSTR name, CMDFIELDTYPE head) {
  DeclareElement(kCodeRecords, name, codec::kKindStrHead, head);
}
void CCmdCodecBase::CodeArrayZTDataString(LPCWSTR name, DWORD length) {
  DeclareElement(kCodeRecords, name, codec::kKindStrFixed, length);
}
void CCmdCodecBase::CodeArrayZTDataBufferLenHead(LPCWSTR name, CMDFIELDTYPE head) {
  DeclareElement(kCodeRecords, name, codec::kKindBufHead, head);
}
void CCmdCodecBase::CodeArrayZTDataBuffer(LPCWSTR name) { DeclareElement(kCodeRecords, name, codec::kKindBufRaw, 0); }

void CCmdCodecBase::DecodeArrayToEnd(LPCWSTR name, int records) {
  OpenArray(records ? kDecodeRecords : kDecodeValues, name, 0, CMDFIELDTYPE_BYTE);
}
void CCmdCodecBase::DecodeArrayLenHead(LPCWSTR name, CMDFIELDTYPE countHead, int records) {
  OpenArray(records ? kDecodeRecords : kDecodeValues, name, 1, countHead);
}
void CCmdCodecBase::DecodeArrayNumber(ZT_DATA_TYPE type) {
  DeclareElement(kDecodeValues, nullptr, codec::kKindNumber, type);
}
void CCmdCodecBase::DecodeArrayStringToChar(BYTE endChar) {
  DeclareElement(kDecodeValues, nullptr, codec::kKindStrEnd, endChar);
}
void CCmdCodecBase::DecodeArrayStringLenHead(CMDFIELDTYPE head) {
  DeclareElement(kDecodeValues, nullptr, codec::kKindStrHead, head);
}
void CCmdCodecBase::DecodeArrayString(DWORD length) {
  DeclareElement(kDecodeValues, nullptr, codec::kKindStrFixed, length);
}
void CCmdCodecBase::DecodeArrayBufferLenHead(CMDFIELDTYPE head) {
  DeclareElement(kDecodeValues, nullptr, codec::kKindBufHead, head);
}
void CCmdCodecBase::DecodeArrayBuffer(DWORD length) {
  DeclareElement(kDecodeValues, nullptr, codec::kKindBufRaw, length);
}
void CCmdCodecBase::DecodeArrayZTDataNumber(LPCWSTR name, ZT_DATA_TYPE type) {
  DeclareElement(kDecodeRecords, name, codec::kKindNumber, type);
}
void CCmdCodecBase::DecodeArrayZTDataStringToChar(LPCWSTR name, BYTE endChar) {
  DeclareElement(kDecodeRecords, name, codec::kKindStrEnd, endChar);
}
void CCmdCodecBase::DecodeArrayZTDataStringLenHead(LPCWSTR name, CMDFIELDTYPE head) {
  DeclareElement(kDecodeRecords, name, codec::kKindStrHead, head);
}
void CCmdCodecBase::DecodeArrayZTDataString(LPCWSTR name, DWORD length) {
  DeclareElement(kDecodeRecords, name, codec::kKindStrFixed, length);
}
void CCmdCodecBase::DecodeArrayZTDataBufferLenHead(LPCWSTR name, CMDFIELDTYPE head) {
  DeclareElement(kDecodeRecords, name, codec::kKindBufHead, head);
}
void CCmdCodecBase::DecodeArrayZTDataBuffer(LPCWSTR name, DWORD length) {
  DeclareElement(kDecodeRecords, name, codec::kKindBufRaw, length);
}

// Value array: the one declaration codes each element until the first that
// has no value of its kind; that one and the rest are left out.
void CCmdCodecBase::CodeValueElements(IZTArrayRead* array, CZTCommPack& out, DWORD& count) {
  if (array_fields_.size() != 1) return BrokenCodec(u"value array with several declarations");
  UINT size = 0;
  if (FAILED(array->GetSize(&size))) return BrokenCodec(u"array size");
  for (UINT i = 0; i < size; ++i) {
    codec::ArrayElementSource src(array, i);
    const codec::CodeStatus status = codec::CodeValue(out, array_fields_[0], src);
    if (status == codec::CodeStatus::kNoValue) break;
    if (status != codec::CodeStatus::kOk) return BrokenCodec(u"element not written");
    ++count;
  }
}

// Record array: every bag element codes each declared field; elements that
// are not bags are skipped.
void CCmdCodecBase::CodeRecordElements(IZTArrayRead* array, CZTCommPack& out, DWORD& count) {
  UINT size = 0;
  if (FAILED(array->GetSize(&size))) return BrokenCodec(u"array size");
  for (UINT i = 0; i < size; ++i) {
    ComPtr<IZTDataRead> record;
    if (FAILED(array->GetDataRead(i, &record)) || !record) continue;
    for (size_t f = 0; f < array_fields_.size(); ++f) {
      codec::BagFieldSource src(record.Get(), ArrayFieldName(f));
      if (codec::CodeValue(out, array_fields_[f], src) != codec::CodeStatus::kOk)
        return BrokenCodec(u"record field not coded");
    }
    ++count;
  }
}

void CCmdCodecBase::CodeEndArray() {
  const int mode = array_mode_;
  if ((mode != kCodeRecords && mode != kCodeValues) || array_fields_.empty() || !code_source_)
    return BrokenCodec(u"array misuse");
  ComPtr<IZTArrayRead> array;
  if (FAILED(code_source_->GetArrayRead(array_names_.c_str(), &array)) || !array) return BrokenCodec(u"no array");
  // The count goes first, so counted elements wait in a packer of their own;
  // an element that is left out has written nothing.
  CZTCommPack counted;
  CZTCommPack& elements = array_has_count_ ? counted : code_pack_;
  DWORD count = 0;
  if (mode == kCodeValues)
    CodeValueElements(array.Get(), elements, count);
  else
    CodeRecordElements(array.Get(), elements, count);
  if (array_has_count_) {
    if (!codec::WriteHead(code_pack_, array_count_type_, count, array_net_order_))
      return BrokenCodec(u"count not written");
    if (counted.GetBufferOutLen() > 0 && !code_pack_.AddPack(counted)) return BrokenCodec(u"elements not written");
  }
  CloseArray();
}

// One step: a value from every declaration, or one new record with every
// declared field.
void CCmdCodecBase::DecodeElementStep(IZTArray* array) {
  if (array_mode_ == kDecodeValues) {
    codec::ArrayAppendSink sink(array);
    for (const FieldDesc& d : array_fields_)
      if (!codec::DecodeValue(decode_pack_, d, sink, scratch_)) return BrokenCodec(u"element not decoded");
    return;
  }
  ComPtr<IZTData> record;
  if (FAILED(array->AddNewData(&record)) || !record) return BrokenCodec(u"record not added");
  for (size_t f = 0; f < array_fields_.size(); ++f) {
    codec::BagFieldSink sink(record.Get(), ArrayFieldName(f));
    if (!codec::DecodeValue(decode_pack_, array_fields_[f], sink, scratch_)) return BrokenCodec(u"field not decoded");
  }
}

namespace {

// Room for that many more steps of perStep elements each; the appends report a
// real shortage of memory, so a refusal here is not an error.
void ReserveSteps(IZTArray* array, std::uint64_t steps, UINT perStep) {
  UINT size = 0;
  if (FAILED(array->GetSize(&size))) return;
  const std::uint64_t want = size + steps * perStep;
  if (want > size && want <= 0xFFFFFFFF) array->Reserve(static_cast<UINT>(want));
}

}  // namespace

void CCmdCodecBase::DecodeEndArray() {
  const int mode = array_mode_;
  if ((mode != kDecodeRecords && mode != kDecodeValues) || array_fields_.empty() || !decode_target_)
    return BrokenCodec(u"array misuse");
  ComPtr<IZTArray> array;
  if (FAILED(decode_target_->SetNewArray(array_names_.c_str(), &array)) || !array) return BrokenCodec(u"no array");
  const UINT perStep = mode == kDecodeValues ? static_cast<UINT>(array_fields_.size()) : 1;
  if (array_has_count_) {
    DWORD count = 0;
    if (!codec::ReadHead(decode_pack_, array_count_type_, array_net_order_, count)) return BrokenCodec(u"no count");
    // Room up front, but never for more steps than the input can feed.
    ReserveSteps(array.Get(), std::min<DWORD>(count, decode_pack_.GetBufferByteLeft()), perStep);
    for (DWORD i = 0; i < count; ++i) {
      const UINT before = decode_pack_.GetBufferByteLeft();
      DecodeElementStep(array.Get());
      if (decode_pack_.GetBufferByteLeft() != before) continue;
      // Every later step reads the same nothing and stores the same values.
      const DWORD remaining = count - i - 1;
      if (remaining > kMaxRepeatsWithoutInput) return BrokenCodec(u"count beyond the input");
      ReserveSteps(array.Get(), remaining, perStep);
      for (DWORD r = 0; r < remaining; ++r) DecodeElementStep(array.Get());
      break;
    }
  } else {
    while (const UINT before = decode_pack_.GetBufferByteLeft()) {
      DecodeElementStep(array.Get());
      // A step that takes nothing would repeat for ever.
      if (decode_pack_.GetBufferByteLeft() == before) return BrokenCodec(u"element takes no input");
    }
  }
  CloseArray();
}
