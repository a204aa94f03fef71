// Small conversions the socket components share: the UTF-16 text of a host
// buffer, the service buffer of a port, dotted IPv4 literals, and address
// outputs as system strings.
#pragma once

#include <nimbic/base/zt_string.h>
#include <nimbic/data/buffer_interfaces.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/platform/com_ptr.h>

namespace nimbic::net {

// The buffer's bytes read as UTF-16 units (its size halved); empty for null.
CZTStringW BufferText(IZTBuffer* buffer);
// The port as decimal ASCII digits ("%hu") in a new buffer; null when none
// can be made.
ComPtr<IZTBuffer> PortService(WORD port);
bool IsDottedIPv4(const CZTStringW& text);
// E_FAIL unless ok; else the address as a new system string and the port.
HRESULT AddressOut(BOOL ok, const CZTStringA& address, UINT port, BSTR* pbstrAddr, WORD* pwPort);

}  // namespace nimbic::net
