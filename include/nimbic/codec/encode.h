// Util::Encode: checksums, digests and byte-to-text encodings. Stateless;
// every function may be called from any thread.
#pragma once

#include <nimbic/data/buffer_interfaces.h>
#include <nimbic/data/zt_buffer.h>
#include <nimbic/export.h>
#include <nimbic/platform/types.h>

class CZTStringW;

namespace Util::Encode {
// CRC-32 (IEEE 802.3, reflected 0xEDB88320) of len bytes continued from crc
// (start with 0); any split into consecutive calls gives the same value.
// len < 1 returns crc; null data returns 0.
NIMBIC_API DWORD CRC32(DWORD crc, const BYTE* data, int len);

// Base64 of the buffer's bytes; pad nonzero adds "=" to a multiple of 4.
NIMBIC_API CZTStringW Base64Encode(const CZTBuffer& buf, int pad);

// Two upper-case hexadecimal digits per byte, high nibble first. The string
// form encodes the text's UTF-16LE bytes ("A" gives "4100"). The text
// encoders throw the string classes' E_OUTOFMEMORY for a result too long
// for a string.
NIMBIC_API CZTStringW Encode16(const CZTBuffer& buf);
NIMBIC_API CZTStringW Encode16(const CZTStringW& text);
// Appends the bytes of hexadecimal text (either case) to buf. A character
// counts by its low 8 bits with bit 5 set (so U+0141 reads as "a"). 0, with
// buf untouched, for odd length or a character that reads as no digit.
NIMBIC_API int Decode16(const CZTStringW& text, CZTBuffer& buf);

// MD5 of the buffer's bytes / of the text's UTF-16LE bytes: 16 bytes.
NIMBIC_API CZTSSOBuffer GetBufferHash(const CZTBuffer& buf);
NIMBIC_API CZTSSOBuffer GetStringHash(const CZTStringW& text);

// A 16-byte value as 23 characters of "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ~@$%`(){}[]_"
// (base 48, least significant digit first); empty unless buf holds exactly
// 16 bytes.
NIMBIC_API CZTStringW EncodeHash(const CZTBuffer& buf);
// The reverse (lower-case letters accepted): 1 with a new 16-byte buffer in
// *ppBuf (one reference for the caller); 0 with *ppBuf untouched for text
// that is not 23 alphabet characters or whose value is 2^128 or more.
NIMBIC_API int DecodeHash(IZTBuffer** ppBuf, const CZTStringW& text);
}  // namespace Util::Encode
