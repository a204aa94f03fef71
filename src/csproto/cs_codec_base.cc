// CZTCSCodecBase: the packet format, the body keys and the three buffers that
// carry an encode or a decode from one call to the next.
#include <nimbic/csproto/cs_codec.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/com_ptr.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "codec/tea.h"
#include "log/log_call.h"

namespace {

constexpr const char16_t* kSource = u"CSProtocol\\CSCodecBase";
constexpr LPCWSTR kCmdCryptKey = u"bufCsCmdCryptKey";
constexpr LPCWSTR kPrefix = u"bufCsPrefix";
constexpr LPCWSTR kBodyBuf = u"bufBodyBuf";
constexpr LPCWSTR kCmdDecryptKey = u"bufCsCmdDecryptKey";
constexpr BYTE kStartMarker = 0x02;
constexpr BYTE kEndMarker = 0x03;
// Start marker, two versions, command, sequence: the head both directions share.
constexpr INT kReceivedHead = 7;
// The received head and the end marker.
constexpr INT kReceivedFrame = kReceivedHead + 1;
// Start marker, versions, command, sequence, user number and end marker.
constexpr UINT kSentFrame = 12;
// The body's offset in a sent packet: the user number at 7 to 10 follows the shared seven-byte
// head, where a received packet already has its body.
constexpr UINT kSentHead = 11;

// The 16-byte cipher key of a key buffer: its first 16 bytes, zero-padded.
struct CipherKey {
  explicit CipherKey(const CZTBuffer& key) {
    // A 20-byte key is cut to 16; a 10-byte key leaves the last six bytes at the zeros that the
    // member initialiser has already set.
    const UINT n = key.GetSize() < sizeof(bytes) ? key.GetSize() : sizeof(bytes);
    if (n != 0) std::memcpy(bytes, key.GetData(), n);
  }
  uint8_t bytes[16] = {};
};

// Most significant byte first whatever the host's order: 0x0825 is stored as 08 25.
void PutWord(BYTE* p, WORD v) {
  p[0] = static_cast<BYTE>(v >> 8);
  p[1] = static_cast<BYTE>(v);
}

void PutDWord(BYTE* p, DWORD v) {
  p[0] = static_cast<BYTE>(v >> 24);
  p[1] = static_cast<BYTE>(v >> 16);
  p[2] = static_cast<BYTE>(v >> 8);
  p[3] = static_cast<BYTE>(v);
}

WORD GetWord(const BYTE* p) { return static_cast<WORD>((p[0] << 8) | p[1]); }

// The cipher of body under key into out; 0 when nothing came out.
int Encrypt(const CZTBuffer& body, const CZTBuffer& key, CZTBuffer& out) {
  const UINT plainLen = body.GetSize();
  // The cipher gets room for 18 bytes more than the plain text; the guard keeps that sum within 32
  // bits.
  if (plainLen > UINT32_MAX - 18) return 0;
  const CipherKey k(key);
  std::vector<uint8_t> scratch(static_cast<size_t>(plainLen) + 18);
  uint32_t outLen = 0;
  nimbic::codec::TeaEncrypt(body.GetData(), plainLen, k.bytes, scratch.data(), &outLen);
  if (outLen == 0) return 0;
  out.CopyFrom(scratch.data(), outLen);
  return 1;
}

// The plain text of cipher under key into out; an empty key takes the
// cipher as it is.
int Decrypt(const CZTBuffer& cipher, const CZTBuffer& key, CZTBuffer& out) {
  if (key.IsEmpty()) {
    out = cipher;
    return 1;
  }
  const UINT cipherLen = cipher.GetSize();
  if (cipherLen == 0) return 0;
  const CipherKey k(key);
  std::vector<uint8_t> scratch(cipherLen);
  // Goes in as the room in scratch and comes back as the plain text's length, so only that many
  // bytes are copied.
  uint32_t outLen = cipherLen;
  if (nimbic::codec::TeaDecrypt(cipher.GetData(), cipherLen, k.bytes, scratch.data(), &outLen) != 1) return 0;
  out.CopyFrom(scratch.data(), outLen);
  return 1;
}

HRESULT Result(int ok) { return ok ? S_OK : E_FAIL; }

}  // namespace

CZTCSCodecBase::CZTCSCodecBase() = default;
CZTCSCodecBase::~CZTCSCodecBase() = default;

HRESULT CZTCSCodecBase::QueryInterface(REFIID, void**) { return E_NOTIMPL; }

ULONG CZTCSCodecBase::AddRef() { return static_cast<ULONG>(ref_.fetch_add(1, std::memory_order_relaxed) + 1); }

ULONG CZTCSCodecBase::Release() {
  // Takes the count from the atomic step itself, since ref_ must not be read again once another
  // thread may have deleted the object. acq_rel makes the other holders' writes visible before the
  // delete.
  const LONG left = ref_.fetch_sub(1, std::memory_order_acq_rel) - 1;
  if (left == 0) delete this;
  return static_cast<ULONG>(left);
}

HRESULT CZTCSCodecBase::EncodeBody(BOOL bEncrypt, IZTData* pRequest, IZTCmdCodec* pCodec) {
  return Result(InternalEncodeBody(bEncrypt, pRequest, pCodec));
}

HRESULT CZTCSCodecBase::EncodePacket(WORD wCmd, WORD wSeq) { return Result(InternalEncodePacket(wCmd, wSeq)); }

HRESULT CZTCSCodecBase::GetPacket(IZTBuffer** ppPacket) { return Result(InternalGetPacket(ppPacket)); }

HRESULT CZTCSCodecBase::DecodePacket(const BYTE* pData, INT nLen, WORD* pwCmd, WORD* pwSeq) {
  if (!pwCmd || !pwSeq) return E_INVALIDARG;
  return Result(InternalDecodePacket(pData, nLen, pwCmd, pwSeq));
}

HRESULT CZTCSCodecBase::DecodeBody(BOOL bDecrypt, WORD wCmd, IZTCmdCodec* pCodec, IZTArrayRead* pKeys,
                                   IZTData* pRequest, IZTData** ppReply) {
  return Result(InternalDecodeBody(bDecrypt, wCmd, pCodec, pKeys, pRequest, ppReply));
}

HRESULT CZTCSCodecBase::ApplySettings(IZTData* pSettings) {
  InternalApplySettings(pSettings);
  return S_OK;
}

HRESULT CZTCSCodecBase::IsCmdTracked(WORD wCmd, BOOL* pbTracked) {
  return Result(InternalIsCmdTracked(wCmd, pbTracked));
}

// Codes the request, encrypts it if asked and leaves the result in body_ for InternalEncodePacket.
// The key is the request's bufCsCmdCryptKey if it has one, else the session key. body_ is replaced
// only on success, so a failure keeps the earlier body.
int CZTCSCodecBase::InternalEncodeBody(BOOL bEncrypt, IZTData* pRequest, IZTCmdCodec* pCodec) {
  if (!pCodec) return 0;
  CZTBuffer key;
  bool ownKey = false;
  if (bEncrypt) {
    ownKey = Util::Data::GetZTDataBuf(pRequest, kCmdCryptKey, key) != 0;
    if (!ownKey) key = session_key_;
  }

  ComPtr<IZTBuffer> coded;
  if (FAILED(pCodec->CodeZTData(pRequest, &coded)) || !coded) return 0;
  CZTBuffer plain(coded.Get());

  CZTBuffer cipher;
  // An empty key means no encryption, the counterpart of Decrypt, which then takes the cipher as
  // it is.
  if (bEncrypt && !key.IsEmpty()) {
    if (!Encrypt(plain, key, cipher)) return 0;
  } else {
    cipher = std::move(plain);
  }

  CZTBuffer prefix;
  Util::Data::GetZTDataBuf(pRequest, kPrefix, prefix);
  // The prefix goes in front after the encryption, so the receiver can read it without the key.
  if (!prefix.IsEmpty()) {
    body_ = std::move(prefix);
    body_.Append(cipher.GetData(), cipher.GetSize());
  } else {
    body_ = std::move(cipher);
    if (bEncrypt && ownKey)
      nimbic::log::LogCall(kSource, 223, u"CZTCSCodecBase::InternalEncodeBody", 2, u"Assert",
                           u"maybe fatal error: use a key other than the session key may need prefix buffer.");
  }
  return 1;
}

// Frames body_ into packet_ and leaves body_ in place until InternalGetPacket releases it. A
// 5-byte body gives 17 bytes: head at 0 to 10, body at 11 to 15, end marker at 16.
int CZTCSCodecBase::InternalEncodePacket(WORD wCmd, WORD wSeq) {
  const UINT n = body_.GetSize();
  if (n > UINT32_MAX - kSentFrame) return 0;
  BYTE* p = packet_.Resize(n + kSentFrame);
  if (!p) return 0;
  p[0] = kStartMarker;
  p[1] = main_ver_;
  p[2] = sub_ver_;
  PutWord(p + 3, wCmd);
  PutWord(p + 5, wSeq);
  PutDWord(p + 7, uin_);
  if (n != 0) std::memcpy(p + kSentHead, body_.GetData(), n);
  p[kSentHead + n] = kEndMarker;
  return 1;
}

// Hands the packet's block over without copying it, so an encoded packet can be fetched once; a
// second call finds packet_ empty and fails.
int CZTCSCodecBase::InternalGetPacket(IZTBuffer** ppPacket) {
  if (!ppPacket || packet_.IsEmpty()) return 0;
  ComPtr<IZTBuffer> out;
  if (!Util::Data::CreateZTBuffer(&out)) return 0;
  const UINT size = packet_.GetSize();
  BYTE* block = nullptr;
  if (FAILED(packet_->Detach(&block)) || !block) return 0;
  if (FAILED(out->Attach(block, size))) {
    // Puts the block back, so it is not lost and a later call can try again.
    packet_.Attach(block, size);
    return 0;
  }
  body_.Release();
  *ppPacket = out.Detach();
  return 1;
}

// Checks the markers, reads command and sequence and keeps the body for InternalDecodeBody. A
// 10-byte packet has 10 - 8 = 2 body bytes, starting at offset 7.
int CZTCSCodecBase::InternalDecodePacket(const BYTE* pData, INT nLen, WORD* pwCmd, WORD* pwSeq) {
  if (!pData || !pwCmd || !pwSeq || nLen < 1) return 0;
  if (pData[0] != kStartMarker || pData[nLen - 1] != kEndMarker) return 0;
  // Seven bytes are needed before the sequence at offsets 5 and 6 can be read.
  if (nLen < kReceivedHead) return 0;
  *pwCmd = GetWord(pData + 3);
  *pwSeq = GetWord(pData + 5);
  // An empty body fails, though *pwCmd and *pwSeq are already set by then.
  if (nLen - kReceivedFrame <= 0) return 0;
  received_body_.CopyFrom(pData + kReceivedHead, static_cast<UINT>(nLen - kReceivedFrame));
  return 1;
}

int CZTCSCodecBase::InternalDecodeBody(BOOL bDecrypt, WORD wCmd, IZTCmdCodec* pCodec, IZTArrayRead* pKeys,
                                       IZTData* pRequest, IZTData** ppReply) {
  if (!ppReply) return 0;
  *ppReply = nullptr;

  CZTBuffer plain;
  CZTBuffer winningKey;
  bool keyFromArray = false;
  if (bDecrypt) {
    bool opened = false;
    // Tries pKeys in index order until one opens the body; a failing GetBuf ends the search.
    for (UINT i = 0; pKeys && !opened; ++i) {
      CZTBuffer key;
      if (FAILED(pKeys->GetBuf(i, &key))) break;
      if (Decrypt(received_body_, key, plain)) {
        opened = keyFromArray = true;
        winningKey = std::move(key);
      }
    }
    // The session key comes last, and keyFromArray stays false for it, so the reply gets
    // bufCsCmdDecryptKey only when a key from pKeys fitted.
    if (!opened && !session_key_.IsEmpty()) opened = Decrypt(received_body_, session_key_, plain) != 0;
    if (!opened) {
      nimbic::log::LogCall(kSource, 390, u"CZTCSCodecBase::InternalDecodeBody", 1, u"CSProtocol",
                           u"无法解开ServerEcho数据！ wcmd:%#x\r\n", static_cast<unsigned>(wCmd));
      return 0;
    }
  } else {
    plain = std::move(received_body_);
  }

  ComPtr<IZTData> reply;
  if (pCodec) {
    // The codec's return value is not used; a null reply is what marks a failure.
    pCodec->DecodeBuffer(plain, &reply, pRequest);
    if (!reply) return 0;
  } else {
    if (!Util::Data::CreateZTData(&reply)) return 0;
    reply->SetBuf(kBodyBuf, plain);
  }
  if (keyFromArray) reply->SetBuf(kCmdDecryptKey, winningKey);

  received_body_.Release();
  *ppReply = reply.Detach();
  return 1;
}

int CZTCSCodecBase::InternalApplySettings(IZTData* pSettings) {
  if (!pSettings) return 1;
  CZTBuffer key;
  // A field that is absent leaves the earlier value, so settings can be applied in parts.
  if (Util::Data::GetZTDataBuf(pSettings, u"buf16SessionKey", key)) session_key_ = std::move(key);
  DWORD uin = 0;
  if (SUCCEEDED(pSettings->GetDWord(u"dwUin", &uin))) uin_ = uin;
  BYTE ver = 0;
  if (SUCCEEDED(pSettings->GetByte(u"cMainVer", &ver))) main_ver_ = ver;
  if (SUCCEEDED(pSettings->GetByte(u"cSubVer", &ver))) sub_ver_ = ver;
  return 1;
}

// Reports every command as tracked; CZTCSCodecForIM has its own version that leaves out two.
int CZTCSCodecBase::InternalIsCmdTracked(WORD, BOOL* pbTracked) {
  if (!pbTracked) return 0;
  *pbTracked = 1;
  return 1;
}
