// A packet codec for processor tests: the client/server wire format with
// the body never encrypted, recording the encrypt and decrypt flags it is
// given and failing on request; and a command codec whose body is the
// bag's "bufPayload" buffer.
#pragma once

#include <set>
#include <vector>

#include <nimbic/csproto/cs_codec_interface.h>
#include <nimbic/data/data_util.h>
#include <nimbic/data/zt_buffer.h>

namespace nimbic::testing {

// A server packet: 02, two version bytes, command, sequence, body, 03.
inline std::vector<BYTE> ServerPacket(WORD cmd, WORD seq, const std::vector<BYTE>& body) {
  // Command 0x0102, sequence 0x0304 and body AA give 02 01 02 01 02 03 04 AA 03: seven header
  // bytes, the body and one end byte.
  std::vector<BYTE> p{0x02, 0x01, 0x02, static_cast<BYTE>(cmd >> 8), static_cast<BYTE>(cmd),
                      static_cast<BYTE>(seq >> 8), static_cast<BYTE>(seq)};
  p.insert(p.end(), body.begin(), body.end());
  p.push_back(0x03);
  return p;
}

// The offset at is where the packet starts in p, and p must reach at least to at + 4. Bytes 01 02
// there give 1 << 8 | 2 = 258. It suits server and client packets alike, since both keep the
// command at offset 3.
inline WORD CmdOfPacket(const std::vector<BYTE>& p, size_t at = 0) {
  return static_cast<WORD>(p[at + 3] << 8 | p[at + 4]);
}
inline WORD SeqOfPacket(const std::vector<BYTE>& p, size_t at = 0) {
  return static_cast<WORD>(p[at + 5] << 8 | p[at + 6]);
}

// Stack-owned like the fake channel.
class PlainCsCodec final : public IZTCSCodec {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  // First of three steps: the body is kept here, EncodePacket wraps it and GetPacket hands it out.
  // The flag is recorded before any failure, and a failed call leaves the earlier body_ in place.
  HRESULT EncodeBody(BOOL bEncrypt, IZTData* pRequest, IZTCmdCodec* pCodec) override {
    encrypt_flags.push_back(bEncrypt);
    if (fail_encode) return E_FAIL;
    CZTBuffer out;
    if (FAILED(pCodec->CodeZTData(pRequest, &out))) return E_FAIL;
    body_.assign(out.GetData(), out.GetData() + out.GetSize());
    return S_OK;
  }
  HRESULT EncodePacket(WORD wCmd, WORD wSeq) override {
    // Unlike a server packet, a client packet has four zero bytes after the sequence, so its body
    // starts at offset 11 instead of 7. A 3-byte body makes 11 + 3 + 1 = 15 bytes.
    packet_ = {0x02, 0x01, 0x02, static_cast<BYTE>(wCmd >> 8), static_cast<BYTE>(wCmd),
               static_cast<BYTE>(wSeq >> 8), static_cast<BYTE>(wSeq), 0, 0, 0, 0};
    packet_.insert(packet_.end(), body_.begin(), body_.end());
    packet_.push_back(0x03);
    return S_OK;
  }
  HRESULT GetPacket(IZTBuffer** ppPacket) override {
    if (!ppPacket || packet_.empty()) return E_FAIL;
    Util::Data::CreateZTBuffer(ppPacket);
    (*ppPacket)->CopyFrom(packet_.data(), static_cast<UINT>(packet_.size()));
    // A packet can be fetched once; another GetPacket without a new EncodePacket returns E_FAIL.
    packet_.clear();
    body_.clear();
    return S_OK;
  }
  HRESULT DecodePacket(const BYTE* pData, INT nLen, WORD* pwCmd, WORD* pwSeq) override {
    if (!pwCmd || !pwSeq) return E_INVALIDARG;
    // The test for nLen < 1 must come first, as it keeps pData[0] and pData[nLen - 1] in range.
    if (nLen < 1 || pData[0] != 0x02 || pData[nLen - 1] != 0x03 || nLen < 7) return E_FAIL;
    *pwCmd = static_cast<WORD>(pData[3] << 8 | pData[4]);
    *pwSeq = static_cast<WORD>(pData[5] << 8 | pData[6]);
    // Seven header bytes and the end byte leave no body at length 8, which fails although command
    // and sequence are already set. Length 9 is the shortest accepted, with a one-byte body.
    if (nLen - 8 <= 0) return E_FAIL;
    received_.assign(pData + 7, pData + nLen - 1);
    return S_OK;
  }
  // Decodes the body that the last successful DecodePacket stored. The flag and the key array are
  // recorded first, so a call made to fail is still counted.
  HRESULT DecodeBody(BOOL bDecrypt, WORD, IZTCmdCodec* pCodec, IZTArrayRead* pKeys, IZTData* pRequest,
                     IZTData** ppReply) override {
    decrypt_flags.push_back(bDecrypt);
    key_arrays.push_back(pKeys);
    if (fail_decode) return E_FAIL;
    CZTBuffer body(received_.data(), static_cast<UINT>(received_.size()));
    // The stored body is used up here; a fail_decode return above leaves it in place.
    received_.clear();
    if (pCodec) return pCodec->DecodeBuffer(body, ppReply, pRequest);
    // Without a command codec the reply carries the raw body as "bufBodyBuf", the field
    // AnsweringEchoSink reads.
    Util::Data::CreateZTData(ppReply);
    (*ppReply)->SetBuf(u"bufBodyBuf", body);
    return S_OK;
  }
  HRESULT ApplySettings(IZTData* pSettings) override {
    applied = pSettings;
    return S_OK;
  }
  HRESULT IsCmdTracked(WORD wCmd, BOOL* pbTracked) override {
    // Every command counts as tracked unless the test put it in untracked.
    if (!pbTracked) return E_FAIL;
    *pbTracked = untracked.count(wCmd) ? FALSE : TRUE;
    return S_OK;
  }

  ULONG refs = 0;
  std::vector<BOOL> encrypt_flags;
  std::vector<BOOL> decrypt_flags;
  // Plain pointers without references, for comparing identity only.
  std::vector<IZTArrayRead*> key_arrays;
  std::set<WORD> untracked;
  IZTData* applied = nullptr;
  bool fail_encode = false;
  bool fail_decode = false;

 private:
  std::vector<BYTE> body_;
  std::vector<BYTE> packet_;
  std::vector<BYTE> received_;
};

// Body = the bag's "bufPayload"; a decoded bag gets the body back as
// "bufPayload". Counts its references like the others.
class PayloadCmdCodec final : public IZTCmdCodec {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOTIMPL; }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }

  HRESULT CodeZTData(IZTData* data, IZTBuffer** ppOut) override {
    if (!data || !ppOut) return E_INVALIDARG;
    *ppOut = nullptr;
    Util::Data::CreateZTBuffer(ppOut);
    CZTBuffer payload;
    // A missing or empty payload is no error: the caller still gets S_OK, with nothing copied into
    // the new buffer.
    if (Util::Data::GetZTDataBuf(data, u"bufPayload", payload) && payload.GetSize())
      (*ppOut)->CopyFrom(payload.GetData(), payload.GetSize());
    return S_OK;
  }
  HRESULT DecodeBuffer(IZTBuffer* in, IZTData** ppOut, IZTData*) override {
    if (!in || !ppOut) return E_INVALIDARG;
    *ppOut = nullptr;
    Util::Data::CreateZTData(ppOut);
    (*ppOut)->SetBuf(u"bufPayload", in);
    return S_OK;
  }

  ULONG refs = 0;
};

}  // namespace nimbic::testing
