// Carry-less-multiply folding of the CRC-32 register for long inputs, on
// x86-64 processors that have PCLMULQDQ (checked at run time, as is the
// 256-bit form).
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbic::codec {

// Inputs at least this long go to Crc32Fold when it is available.
constexpr std::size_t kCrc32FoldMin = 64;
// From this length Crc32Fold uses 256-bit multiplies where the processor
// has them (VPCLMULQDQ with AVX2).
constexpr std::size_t kWideFoldMin = 256;

// True when this processor can run Crc32Fold.
bool Crc32FoldAvailable();
// The raw register after len >= kCrc32FoldMin bytes (any alignment);
// allowWide false keeps to 128-bit multiplies.
std::uint32_t Crc32Fold(std::uint32_t reg, const std::uint8_t* data, std::size_t len, bool allowWide = true);

}  // namespace nimbic::codec
