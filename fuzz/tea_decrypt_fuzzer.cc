// Input: 16 key bytes, one capacity byte, then a cipher text. Decryption must
// stay inside the capacity and agree with decryption in place; encrypting the
// text and decrypting it again must give it back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/tea.h"

using namespace nimbic::codec;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 17) return 0;
  const uint8_t* key = data;
  const uint32_t capacity = data[16];
  const uint8_t* text = data + 17;
  const uint32_t textLen = static_cast<uint32_t>(size - 17);

  // Exactly capacity bytes, so ASan reports any write past it.
  std::vector<uint8_t> out(capacity);
  uint32_t outLen = capacity;
  const int ok = TeaDecrypt(text, textLen, key, out.data(), &outLen);
  if (ok == 1 && outLen > capacity) std::abort();

  // In place, with room for the whole text, the same plain text comes out.
  std::vector<uint8_t> inPlace(text, text + textLen);
  uint32_t inPlaceLen = textLen;
  const int inPlaceOk = TeaDecrypt(inPlace.data(), textLen, key, inPlace.data(), &inPlaceLen);
  if (ok == 1 && (inPlaceOk != 1 || inPlaceLen != outLen ||
                  (outLen != 0 && std::memcmp(inPlace.data(), out.data(), outLen) != 0)))
    std::abort();

  std::vector<uint8_t> cipher(TeaCipherLength(textLen));
  uint32_t cipherLen = 0;
  TeaEncrypt(text, textLen, key, cipher.data(), &cipherLen);
  if (cipherLen != cipher.size()) std::abort();
  std::vector<uint8_t> plain(textLen);
  uint32_t plainLen = textLen;
  if (TeaDecrypt(cipher.data(), cipherLen, key, plain.data(), &plainLen) != 1 || plainLen != textLen ||
      (textLen != 0 && std::memcmp(plain.data(), text, textLen) != 0))
    std::abort();
  plainLen = cipherLen;
  if (TeaDecrypt(cipher.data(), cipherLen, key, cipher.data(), &plainLen) != 1 || plainLen != textLen ||
      (textLen != 0 && std::memcmp(cipher.data(), text, textLen) != 0))
    std::abort();
  return 0;
}
