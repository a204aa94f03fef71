/*
 * Turns host buffers, ports and socket addresses into the text forms the socket components
 * exchange, reporting failure as an empty string, a null buffer or an HRESULT.
 */
#include "net/socket_text.h"

#include <arpa/inet.h>

#include <cstdio>
#include <cstring>

#include "data/data_factory.h"

namespace nimbic::net {

CZTStringW BufferText(IZTBuffer* buffer) {
  if (!buffer) return CZTStringW();
  BYTE* data = nullptr;
  UINT size = 0;
  buffer->GetNativeBuf(&data);
  buffer->GetSize(&size);
  if (!data || size < 2) return CZTStringW();
  // An odd trailing byte is dropped: 7 bytes give 3 units.
  const int units = static_cast<int>(size / 2);
  CZTStringW text;
  std::memcpy(text.GetBuffer(units), data, static_cast<std::size_t>(units) * 2);
  text.ReleaseBuffer(units);
  return text;
}

ComPtr<IZTBuffer> PortService(WORD port) {
  // The longest port, "65535", needs 6 bytes with its terminator; the terminator is not copied to
  // the buffer.
  char digits[8];
  const int n = std::snprintf(digits, sizeof digits, "%hu", port);
  ComPtr<IZTBuffer> service = ComPtr<IZTBuffer>::Adopt(data::NewBuffer());
  if (!service || FAILED(service->CopyFrom(reinterpret_cast<const BYTE*>(digits), static_cast<UINT>(n)))) return {};
  return service;
}

// inet_pton wants all four decimal parts, so "127.1" is refused.
bool IsDottedIPv4(const CZTStringW& text) {
  const CZTStringA narrow(tagUTF8{}, text.GetString());
  in_addr a{};
  return inet_pton(AF_INET, narrow.GetString(), &a) == 1;
}

HRESULT AddressOut(BOOL ok, const CZTStringA& address, UINT port, BSTR* pbstrAddr, WORD* pwPort) {
  if (!ok) return E_FAIL;
  const CZTStringW wide(tagUTF8{}, address.GetString());
  *pbstrAddr = SysAllocString(wide.GetString());
  // The port is written after this check, so it keeps its value on failure.
  if (!*pbstrAddr) return E_OUTOFMEMORY;
  *pwPort = static_cast<WORD>(port);
  return S_OK;
}

}  // namespace nimbic::net
