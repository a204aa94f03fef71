// MD5 digests of a buffer's bytes and of a text's UTF-16LE bytes.
#include <algorithm>

#include <nimbic/base/zt_string.h>
#include <nimbic/codec/encode.h>

#include "codec/md5.h"

namespace Util::Encode {

using nimbic::codec::Md5Context;

CZTSSOBuffer GetBufferHash(const CZTBuffer& buf) {
  BYTE digest[16];
  nimbic::codec::Md5Digest(digest, buf.GetData(), buf.GetSize());
  return CZTSSOBuffer(digest, sizeof digest);
}

CZTSSOBuffer GetStringHash(const CZTStringW& text) {
  const WCHAR* chars = text.GetString();
  const auto length = static_cast<std::size_t>(text.GetLength());
  Md5Context ctx;
  nimbic::codec::Md5Init(&ctx);
  // Each unit low byte first, whatever the host order, a block at a time.
  BYTE bytes[1024];
  for (std::size_t at = 0; at < length;) {
    std::size_t n = std::min(length - at, sizeof bytes / 2);
    for (std::size_t i = 0; i < n; ++i) {
      bytes[2 * i] = static_cast<BYTE>(chars[at + i]);
      bytes[2 * i + 1] = static_cast<BYTE>(chars[at + i] >> 8);
    }
    nimbic::codec::Md5Update(&ctx, bytes, 2 * n);
    at += n;
  }
  BYTE digest[16];
  nimbic::codec::Md5Final(digest, &ctx);
  return CZTSSOBuffer(digest, sizeof digest);
}

}  // namespace Util::Encode
