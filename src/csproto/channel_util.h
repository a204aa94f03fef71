// Small pieces both channels use: address text in buffers and bags.
#pragma once

#include <string>

#include <nimbic/data/buffer_interfaces.h>
#include <nimbic/platform/com_ptr.h>

namespace nimbic::csproto {

// A new buffer holding the UTF-16 text without terminator; empty on failure.
ComPtr<IZTBuffer> TextBuffer(const std::u16string& text);
std::u16string BufferText(IZTBuffer* buffer);
// Whether the platform's parser takes text as a dotted IPv4 address.
bool IsDottedIPv4(const std::u16string& text);

}  // namespace nimbic::csproto
