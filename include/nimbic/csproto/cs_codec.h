// The client/server packet codec: a request bag through a command codec into
// one packet (02, versions, command, sequence, user number, prefix and body
// encrypted under the session key or a per-command key, 03), and a received
// packet back into a bag. CZTCSCodecForIM is the variant the processor uses.
#pragma once

#include <nimbic/csproto/cs_codec_interface.h>
#include <nimbic/data/zt_buffer.h>
#include <nimbic/export.h>

#include <atomic>

// Create with new; the count starts at 0 and the creator takes the first
// reference. One operation at a time on one thread; only the count is
// thread-safe. Each public call wraps the protected operation of the same
// name (1 → S_OK, 0 → E_FAIL).
class NIMBIC_API CZTCSCodecBase : public IZTCSCodec {
 public:
  CZTCSCodecBase();
  CZTCSCodecBase(const CZTCSCodecBase&) = delete;
  CZTCSCodecBase& operator=(const CZTCSCodecBase&) = delete;

  // Always E_NOTIMPL.
  HRESULT QueryInterface(REFIID riid, void** ppv) override;
  ULONG AddRef() override;
  // Deletes the codec at 0.
  ULONG Release() override;

  HRESULT EncodeBody(BOOL bEncrypt, IZTData* pRequest, IZTCmdCodec* pCodec) override;
  HRESULT EncodePacket(WORD wCmd, WORD wSeq) override;
  HRESULT GetPacket(IZTBuffer** ppPacket) override;
  HRESULT DecodePacket(const BYTE* pData, INT nLen, WORD* pwCmd, WORD* pwSeq) override;
  HRESULT DecodeBody(BOOL bDecrypt, WORD wCmd, IZTCmdCodec* pCodec, IZTArrayRead* pKeys, IZTData* pRequest,
                     IZTData** ppReply) override;
  HRESULT ApplySettings(IZTData* pSettings) override;
  HRESULT IsCmdTracked(WORD wCmd, BOOL* pbTracked) override;

 protected:
  virtual ~CZTCSCodecBase();

  // pCodec's coding of pRequest into the body buffer. With bEncrypt the key
  // is the request's "bufCsCmdCryptKey" if it has one, else the session key;
  // no key (or an empty one) leaves the body plain. The request's
  // "bufCsPrefix" goes in front in clear; an own key without a prefix is
  // logged as a warning. Keys are 16 bytes (a shorter one is zero-padded).
  virtual int InternalEncodeBody(BOOL bEncrypt, IZTData* pRequest, IZTCmdCodec* pCodec);
  // The packet buffer from the body buffer, which is kept until GetPacket.
  virtual int InternalEncodePacket(WORD wCmd, WORD wSeq);
  // Moves the packet buffer into a new buffer and empties the body buffer;
  // 0 for a null out pointer or no packet (*ppPacket is then untouched).
  virtual int InternalGetPacket(IZTBuffer** ppPacket);
  // 0 for wrong markers or a packet shorter than 9 bytes; from 7 bytes on
  // the command and sequence are written even then. Reads nothing past
  // nLen bytes.
  virtual int InternalDecodePacket(const BYTE* pData, INT nLen, WORD* pwCmd, WORD* pwSeq);
  // The received body, decrypted with the first key that opens it (pKeys
  // from index 0, then the session key; an empty key buffer stands for a
  // plain body), then decoded with pCodec or put in a new bag as
  // "bufBodyBuf". A key of pKeys that won is set as "bufCsCmdDecryptKey".
  // A body no key opens is logged with its command.
  virtual int InternalDecodeBody(BOOL bDecrypt, WORD wCmd, IZTCmdCodec* pCodec, IZTArrayRead* pKeys, IZTData* pRequest,
                                 IZTData** ppReply);
  // Fields found in pSettings replace the current values.
  virtual int InternalApplySettings(IZTData* pSettings);
  // Every command is tracked here.
  virtual int InternalIsCmdTracked(WORD wCmd, BOOL* pbTracked);

 private:
  CZTBuffer body_;           // EncodeBody → EncodePacket
  CZTBuffer packet_;         // EncodePacket → GetPacket
  CZTBuffer received_body_;  // DecodePacket → DecodeBody
  CZTBuffer session_key_;
  DWORD uin_ = 0;
  BYTE main_ver_ = 0;
  BYTE sub_ver_ = 0;
  std::atomic<LONG> ref_{0};
};

// Leaves commands 0x17 and 0xCE untracked, so repeated packets of theirs
// reach the processor's sinks.
class NIMBIC_API CZTCSCodecForIM : public CZTCSCodecBase {
 public:
  CZTCSCodecForIM();

 protected:
  ~CZTCSCodecForIM() override;

  int InternalIsCmdTracked(WORD wCmd, BOOL* pbTracked) override;
};
