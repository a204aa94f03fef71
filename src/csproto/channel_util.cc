/*
 * Converts address text to and from UTF-16 buffers and checks whether it is an IPv4 address.
 */
#include "csproto/channel_util.h"

#include <arpa/inet.h>

#include <nimbic/data/data_util.h>

namespace nimbic::csproto {

ComPtr<IZTBuffer> TextBuffer(const std::u16string& text) {
  ComPtr<IZTBuffer> buffer;
  if (!Util::Data::CreateZTBuffer(&buffer)) return {};
  if (FAILED(buffer->CopyFrom(reinterpret_cast<const BYTE*>(text.data()), static_cast<UINT>(text.size() * 2)))) {
    return {};
  }
  return buffer;
}

std::u16string BufferText(IZTBuffer* buffer) {
  if (!buffer) return {};
  BYTE* data = nullptr;
  UINT size = 0;
  buffer->GetNativeBuf(&data);
  buffer->GetSize(&size);
  if (!data) return {};
  // The size is in bytes, so six bytes give three characters and an odd last byte is dropped.
  return std::u16string(reinterpret_cast<const char16_t*>(data), size / 2);
}

bool IsDottedIPv4(const std::u16string& text) {
  std::string narrow;
  for (char16_t c : text) {
    // A NUL would end c_str() early and let an address with a tail pass; a character above 0x7F
    // would not survive the cast to char.
    if (c == 0 || c > 0x7F) return false;
    narrow.push_back(static_cast<char>(c));
  }
  in_addr address{};
  return inet_pton(AF_INET, narrow.c_str(), &address) == 1;
}

}  // namespace nimbic::csproto
