// Input: a flags byte, then the session key, two array keys, the own key and
// the prefix, each as a length byte (mod 17, the prefix mod 8) and its bytes,
// then a received packet. The packet is decoded and its body decoded with or
// without the raw-body codec, the array of 0-2 keys and the session key, all
// chosen by the flags; the packet is read from a block of exactly its size.
// Then the packet bytes are sent as a body under the own key or the session
// key, turned into the server's form, and must decode back unchanged.
#include <nimbic/codec/cmd_codec.h>
#include <nimbic/csproto/cs_codec.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "codec/tea.h"
#include "log/logger.h"

namespace {

using Bytes = std::vector<uint8_t>;

enum Flag : uint8_t {
  kCrypt = 1 << 0,
  kWithCodec = 1 << 1,
  kWithSessionKey = 1 << 2,
  kWithArray = 1 << 3,
  kTwoKeys = 1 << 4,  // with kWithArray: two keys, else one (none when kOneKey is clear too)
  kOneKey = 1 << 5,
  kOwnKey = 1 << 6,
  kForIM = 1 << 7,
};

struct Input {
  const uint8_t* p;
  size_t n;
  Bytes Take(size_t modulo) {
    if (n == 0) return {};
    size_t len = *p++ % modulo;
    --n;
    if (len > n) len = n;
    Bytes out(p, p + len);
    p += len;
    n -= len;
    return out;
  }
};

CZTBuffer Buf(const Bytes& b) { return CZTBuffer(b.data(), static_cast<UINT>(b.size())); }

bool SameBytes(IZTDataRead* bag, LPCWSTR name, const Bytes& want) {
  CZTBuffer got;
  if (!Util::Data::GetZTDataBuf(bag, name, got)) return false;
  return got.GetSize() == want.size() && (want.empty() || std::memcmp(got.GetData(), want.data(), want.size()) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The undecryptable-body line would otherwise be written for most inputs.
  nimbic::log::Logger::Get()->HandleCommand(nimbic::log::kSetThreshold, 0);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  Input in{data + 1, size - 1};
  const Bytes sessionKey = in.Take(17);
  const Bytes key0 = in.Take(17);
  const Bytes key1 = in.Take(17);
  const Bytes ownKey = in.Take(17);
  const Bytes prefix = in.Take(8);
  const Bytes packet(in.p, in.p + in.n);
  const BOOL crypt = (flags & kCrypt) ? 1 : 0;
  nimbic::codec::TeaSeedRandomForTesting(0x5EED);

  CZTCSCodecBase* raw = (flags & kForIM) ? new CZTCSCodecForIM() : new CZTCSCodecBase();
  raw->AddRef();
  ComPtr<IZTCSCodec> codec = ComPtr<IZTCSCodec>::Adopt(raw);
  ComPtr<IZTCmdCodec> bodyCodec;
  if (FAILED(CRawBodyCmdCodec::Create(&bodyCodec))) return 0;
  IZTCmdCodec* decodeWith = (flags & kWithCodec) ? bodyCodec.Get() : nullptr;
  if (flags & kWithSessionKey) {
    ComPtr<IZTData> settings;
    if (!Util::Data::CreateZTData(&settings)) return 0;
    settings->SetBuf(u"buf16SessionKey", Buf(sessionKey));
    settings->SetDWord(u"dwUin", 0x01020304);
    codec->ApplySettings(settings.Get());
  }
  ComPtr<IZTArray> keys;
  if (flags & kWithArray) {
    if (!Util::Data::CreateZTArray(&keys)) return 0;
    if (flags & (kOneKey | kTwoKeys)) keys->AddBuf(Buf(key0));
    if (flags & kTwoKeys) keys->AddBuf(Buf(key1));
  }

  // Decode half, from a block of exactly the packet's size.
  {
    std::vector<uint8_t> block(packet);
    WORD cmd = 0, seq = 0;
    if (codec->DecodePacket(block.empty() ? nullptr : block.data(), static_cast<INT>(block.size()), &cmd, &seq) ==
        S_OK) {
      BOOL tracked = 0;
      codec->IsCmdTracked(cmd, &tracked);
      IZTData* reply = nullptr;
      if (codec->DecodeBody(crypt, cmd, decodeWith, keys.Get(), nullptr, &reply) == S_OK) {
        if (!reply) std::abort();
        reply->Release();
      } else if (reply) {
        std::abort();
      }
    }
  }

  // Round-trip half: the packet bytes as a body.
  ComPtr<IZTData> request;
  if (!Util::Data::CreateZTData(&request)) return 0;
  request->SetBuf(u"bufBody", Buf(packet));
  if (flags & kOwnKey) request->SetBuf(u"bufCsCmdCryptKey", Buf(ownKey));
  request->SetBuf(u"bufCsPrefix", Buf(prefix));
  const WORD cmd = static_cast<WORD>(size * 0x9E37u), seq = static_cast<WORD>(flags * 0x0101u);
  if (codec->EncodeBody(crypt, request.Get(), bodyCodec.Get()) != S_OK) std::abort();
  if (codec->EncodePacket(cmd, seq) != S_OK) std::abort();
  ComPtr<IZTBuffer> sent;
  if (codec->GetPacket(&sent) != S_OK || !sent) std::abort();
  UINT sentLen = 0;
  BYTE* sentBytes = nullptr;
  sent->GetSize(&sentLen);
  sent->GetNativeBuf(&sentBytes);
  if (sentLen < 12 + prefix.size()) std::abort();
  // The server's form: no user number, no prefix.
  Bytes reply(sentBytes, sentBytes + 7);
  reply.insert(reply.end(), sentBytes + 11 + prefix.size(), sentBytes + sentLen);

  const Bytes* key = (flags & kOwnKey) ? &ownKey : ((flags & kWithSessionKey) ? &sessionKey : nullptr);
  const BOOL decrypt = crypt && key && !key->empty();
  ComPtr<IZTArray> ownKeys;
  if (decrypt && (flags & kOwnKey)) {
    if (!Util::Data::CreateZTArray(&ownKeys)) return 0;
    ownKeys->AddBuf(Buf(ownKey));
  }
  WORD gotCmd = 0, gotSeq = 0;
  const HRESULT hr = codec->DecodePacket(reply.data(), static_cast<INT>(reply.size()), &gotCmd, &gotSeq);
  if (gotCmd != cmd || gotSeq != seq) std::abort();
  if (hr != S_OK) {
    if (reply.size() > 8) std::abort();  // only a packet without body is refused
    return 0;
  }
  IZTData* out = nullptr;
  if (codec->DecodeBody(decrypt, gotCmd, decodeWith, ownKeys.Get(), nullptr, &out) != S_OK || !out) std::abort();
  ComPtr<IZTData> held = ComPtr<IZTData>::Adopt(out);
  if (!SameBytes(out, decodeWith ? u"bufBody" : u"bufBodyBuf", packet)) std::abort();
  if (ownKeys && !SameBytes(out, u"bufCsCmdDecryptKey", ownKey)) std::abort();
  return 0;
}
