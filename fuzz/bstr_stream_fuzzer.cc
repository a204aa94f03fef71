// CZTBSTR::ReadFromStream over arbitrary bytes: never crashes, and the
// result and stream position agree with the record's count.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <nimbic/base/zt_bstr.h>
#include <nimbic/platform/com_ptr.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1u << 20)) return 0;
  ComPtr<IStream> stream;
  if (CreateMemoryStream(&stream) != S_OK) std::abort();
  if (size) stream->Write(data, static_cast<ULONG>(size), nullptr);
  stream->Seek(0, STREAM_SEEK_SET, nullptr);

  CZTBSTR text(u"before");
  HRESULT hr = text.ReadFromStream(stream.Get());
  ULONGLONG pos = 0;
  stream->Seek(0, STREAM_SEEK_CUR, &pos);

  if (size < 4) {
    if (hr != E_FAIL || !text.IsEmpty()) std::abort();
    return 0;
  }
  std::uint32_t n;
  std::memcpy(&n, data, 4);
  bool whole = n != 1 && n <= size - 4;
  if (hr != (whole ? S_OK : E_FAIL)) std::abort();
  if (!whole) {
    if (pos != 0 || !text.IsEmpty()) std::abort();
    return 0;
  }
  if (pos != 4ull + n || text.Length() > n / 2) std::abort();

  // What was read writes back as a record that reads the same.
  ComPtr<IStream> again;
  if (CreateMemoryStream(&again) != S_OK || text.WriteToStream(again.Get()) != S_OK) std::abort();
  again->Seek(0, STREAM_SEEK_SET, nullptr);
  CZTBSTR back;
  if (back.ReadFromStream(again.Get()) != S_OK || !(back == static_cast<const WCHAR*>(text)) ||
      back.Length() != text.Length())
    std::abort();
  return 0;
}
