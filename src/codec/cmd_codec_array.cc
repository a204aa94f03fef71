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
  if (m_nArrayMode != kNoArray || !name) return BrokenCodec(u"array misuse");
  m_arrayNames.assign(name);
  m_arrayNames.push_back(u'\0');
  m_arrayFields.clear();
  m_arrayNameAt.clear();
  m_bArrayHasCount = hasCount;
  m_eArrayCountType = countType;
  m_bArrayNetOrder = m_bNetOrder;
  m_nArrayMode = mode;
}

void CCmdCodecBase::DeclareElement(int mode, LPCWSTR name, DWORD kind, DWORD param) {
  const bool records = mode == kCodeRecords || mode == kDecodeRecords;
  if (m_nArrayMode != mode || (records && !name)) return BrokenCodec(u"element without its array");
  if (kind == codec::kKindNumber && !codec::IsNumberType(param)) return BrokenCodec(u"invalid number type");
  m_arrayFields.push_back(Declare(kind, param));
  m_arrayNameAt.push_back(records ? m_arrayNames.size() : 0);
  if (records) {
    m_arrayNames.append(name);
    m_arrayNames.push_back(u'\0');
  }
}

void CCmdCodecBase::CloseArray() {
  m_nArrayMode = kNoArray;
  m_arrayNames.clear();
  m_arrayFields.clear();
  m_arrayNameAt.clear();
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
  if (m_arrayFields.size() != 1) return BrokenCodec(u"value array with several declarations");
  UINT size = 0;
  if (FAILED(array->GetSize(&size))) return BrokenCodec(u"array size");
  for (UINT i = 0; i < size; ++i) {
    codec::ArrayElementSource src(array, i);
    const codec::CodeStatus status = codec::CodeValue(out, m_arrayFields[0], src);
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
    for (size_t f = 0; f < m_arrayFields.size(); ++f) {
      codec::BagFieldSource src(record.Get(), ArrayFieldName(f));
      if (codec::CodeValue(out, m_arrayFields[f], src) != codec::CodeStatus::kOk)
        return BrokenCodec(u"record field not coded");
    }
    ++count;
  }
}

void CCmdCodecBase::CodeEndArray() {
  const int mode = m_nArrayMode;
  if ((mode != kCodeRecords && mode != kCodeValues) || m_arrayFields.empty() || !m_pCodeSource)
    return BrokenCodec(u"array misuse");
  ComPtr<IZTArrayRead> array;
  if (FAILED(m_pCodeSource->GetArrayRead(m_arrayNames.c_str(), &array)) || !array) return BrokenCodec(u"no array");
  // The count goes first, so counted elements wait in a packer of their own;
  // an element that is left out has written nothing.
  CZTCommPack counted;
  CZTCommPack& elements = m_bArrayHasCount ? counted : m_codePack;
  DWORD count = 0;
  if (mode == kCodeValues)
    CodeValueElements(array.Get(), elements, count);
  else
    CodeRecordElements(array.Get(), elements, count);
  if (m_bArrayHasCount) {
    if (!codec::WriteHead(m_codePack, m_eArrayCountType, count, m_bArrayNetOrder))
      return BrokenCodec(u"count not written");
    if (counted.GetBufferOutLen() > 0 && !m_codePack.AddPack(counted)) return BrokenCodec(u"elements not written");
  }
  CloseArray();
}

// One step: a value from every declaration, or one new record with every
// declared field.
void CCmdCodecBase::DecodeElementStep(IZTArray* array) {
  if (m_nArrayMode == kDecodeValues) {
    codec::ArrayAppendSink sink(array);
    for (const FieldDesc& d : m_arrayFields)
      if (!codec::DecodeValue(m_decodePack, d, sink, m_pScratch)) return BrokenCodec(u"element not decoded");
    return;
  }
  ComPtr<IZTData> record;
  if (FAILED(array->AddNewData(&record)) || !record) return BrokenCodec(u"record not added");
  for (size_t f = 0; f < m_arrayFields.size(); ++f) {
    codec::BagFieldSink sink(record.Get(), ArrayFieldName(f));
    if (!codec::DecodeValue(m_decodePack, m_arrayFields[f], sink, m_pScratch)) return BrokenCodec(u"field not decoded");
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
  const int mode = m_nArrayMode;
  if ((mode != kDecodeRecords && mode != kDecodeValues) || m_arrayFields.empty() || !m_pDecodeTarget)
    return BrokenCodec(u"array misuse");
  ComPtr<IZTArray> array;
  if (FAILED(m_pDecodeTarget->SetNewArray(m_arrayNames.c_str(), &array)) || !array) return BrokenCodec(u"no array");
  const UINT perStep = mode == kDecodeValues ? static_cast<UINT>(m_arrayFields.size()) : 1;
  if (m_bArrayHasCount) {
    DWORD count = 0;
    if (!codec::ReadHead(m_decodePack, m_eArrayCountType, m_bArrayNetOrder, count)) return BrokenCodec(u"no count");
    // Room up front, but never for more steps than the input can feed.
    ReserveSteps(array.Get(), std::min<DWORD>(count, m_decodePack.GetBufferByteLeft()), perStep);
    for (DWORD i = 0; i < count; ++i) {
      const UINT before = m_decodePack.GetBufferByteLeft();
      DecodeElementStep(array.Get());
      if (m_decodePack.GetBufferByteLeft() != before) continue;
      // Every later step reads the same nothing and stores the same values.
      const DWORD remaining = count - i - 1;
      if (remaining > kMaxRepeatsWithoutInput) return BrokenCodec(u"count beyond the input");
      ReserveSteps(array.Get(), remaining, perStep);
      for (DWORD r = 0; r < remaining; ++r) DecodeElementStep(array.Get());
      break;
    }
  } else {
    while (const UINT before = m_decodePack.GetBufferByteLeft()) {
      DecodeElementStep(array.Get());
      // A step that takes nothing would repeat for ever.
      if (m_decodePack.GetBufferByteLeft() == before) return BrokenCodec(u"element takes no input");
    }
  }
  CloseArray();
}
