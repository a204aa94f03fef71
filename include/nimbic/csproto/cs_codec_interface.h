// IZTCSCodec: one client/server packet from a request bag and back. The
// processor drives it in a fixed order, EncodeBody → EncodePacket →
// GetPacket to send and DecodePacket → IsCmdTracked → DecodeBody to
// receive; the codec keeps its intermediate results between these calls,
// so one codec serves one operation at a time on one thread.
#pragma once

#include <nimbic/codec/cmd_codec.h>
#include <nimbic/data/array_interfaces.h>
#include <nimbic/data/buffer_interfaces.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/platform/unknown.h>

struct IZTCSCodec : IUnknown {
  // The request's body through pCodec, encrypted (bEncrypt) under the
  // request's "bufCsCmdCryptKey" or the session key, after the request's
  // clear "bufCsPrefix".
  virtual HRESULT EncodeBody(BOOL bEncrypt, IZTData* pRequest, IZTCmdCodec* pCodec) = 0;
  // The packet around the encoded body.
  virtual HRESULT EncodePacket(WORD wCmd, WORD wSeq) = 0;
  // A new buffer with the packet (the codec's copy is emptied).
  virtual HRESULT GetPacket(IZTBuffer** ppPacket) = 0;
  // The head of a received packet; keeps its body for DecodeBody.
  // E_INVALIDARG for a null out pointer.
  virtual HRESULT DecodePacket(const BYTE* pData, INT nLen, WORD* pwCmd, WORD* pwSeq) = 0;
  // The kept body, decrypted (bDecrypt) with the keys of pKeys in order,
  // then the session key, and decoded with pCodec (or, without one, a bag
  // with the plain body as "bufBodyBuf").
  virtual HRESULT DecodeBody(BOOL bDecrypt, WORD wCmd, IZTCmdCodec* pCodec, IZTArrayRead* pKeys,
                             IZTData* pRequest, IZTData** ppReply) = 0;
  // "buf16SessionKey", "dwUin", "cMainVer", "cSubVer"; absent fields keep
  // their value. S_OK.
  virtual HRESULT ApplySettings(IZTData* pSettings) = 0;
  // Whether the processor filters repeated packets of this command.
  virtual HRESULT IsCmdTracked(WORD wCmd, BOOL* pbTracked) = 0;

 protected:
  ~IZTCSCodec() = default;
};
