// Where the command codec's values come from and go to: a named field of a
// bag, or an element of an array (read by index, appended on decoding).
#pragma once

#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/data_interfaces.h>

namespace nimbic::codec {

class ValueSource {
 public:
  // Reads with the getter of type (1..7): Bool 0 or 1, Char and Short
  // sign-extended, the others zero-extended.
  virtual HRESULT Number(ZT_DATA_TYPE type, DWORD* value) = 0;
  // A new BSTR the caller frees.
  virtual HRESULT Text(BSTR* text) = 0;
  // A new buffer the caller releases.
  virtual HRESULT Bytes(IZTBuffer** buf) = 0;

 protected:
  ~ValueSource() = default;
};

class ValueSink {
 public:
  // Stores the low bits of value with the setter of type (1..7).
  virtual HRESULT Number(ZT_DATA_TYPE type, DWORD value) = 0;
  virtual HRESULT Text(LPCWSTR text) = 0;
  virtual HRESULT Bytes(IZTBuffer* buf) = 0;

 protected:
  ~ValueSink() = default;
};

class BagFieldSource final : public ValueSource {
 public:
  BagFieldSource(IZTDataRead* bag, LPCWSTR name) : bag_(bag), name_(name) {}
  HRESULT Number(ZT_DATA_TYPE type, DWORD* value) override;
  HRESULT Text(BSTR* text) override { return bag_->GetStr(name_, text); }
  HRESULT Bytes(IZTBuffer** buf) override { return bag_->GetBuf(name_, buf); }

 private:
  IZTDataRead* bag_;
  LPCWSTR name_;
};

class ArrayElementSource final : public ValueSource {
 public:
  ArrayElementSource(IZTArrayRead* array, UINT index) : array_(array), index_(index) {}
  HRESULT Number(ZT_DATA_TYPE type, DWORD* value) override;
  HRESULT Text(BSTR* text) override { return array_->GetStr(index_, text); }
  HRESULT Bytes(IZTBuffer** buf) override { return array_->GetBuf(index_, buf); }

 private:
  IZTArrayRead* array_;
  UINT index_;
};

class BagFieldSink final : public ValueSink {
 public:
  BagFieldSink(IZTData* bag, LPCWSTR name) : bag_(bag), name_(name) {}
  HRESULT Number(ZT_DATA_TYPE type, DWORD value) override;
  HRESULT Text(LPCWSTR text) override { return bag_->SetStr(name_, text); }
  HRESULT Bytes(IZTBuffer* buf) override { return bag_->SetBuf(name_, buf); }

 private:
  IZTData* bag_;
  LPCWSTR name_;
};

class ArrayAppendSink final : public ValueSink {
 public:
  explicit ArrayAppendSink(IZTArray* array) : array_(array) {}
  HRESULT Number(ZT_DATA_TYPE type, DWORD value) override;
  HRESULT Text(LPCWSTR text) override { return array_->AddStr(text); }
  HRESULT Bytes(IZTBuffer* buf) override { return array_->AddBuf(buf); }

 private:
  IZTArray* array_;
};

}  // namespace nimbic::codec
