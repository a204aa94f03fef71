// Table-driven CRC-32 (reflected 0xEDB88320) on the raw register: the
// caller inverts before and after. Slicing by 16 bytes, then byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbic::codec {

std::uint32_t Crc32Tables(std::uint32_t reg, const std::uint8_t* data, std::size_t len);

}  // namespace nimbic::codec
