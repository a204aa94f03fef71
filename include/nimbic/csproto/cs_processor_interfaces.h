// The client/server processor: requests out (numbered per command,
// encrypted, retransmitted), replies matched back to their requests and
// handed to the request's sink, packets the server sends on its own handed
// to the server echo handler, and a time-out for every request that gets
// no reply. It runs on the thread of its channel's message loop.
#pragma once

#include <nimbic/codec/cmd_codec.h>
#include <nimbic/csproto/channel_interfaces.h>
#include <nimbic/csproto/cs_codec_interface.h>
#include <nimbic/data/data_interfaces.h>
#include <nimbic/export.h>
#include <nimbic/platform/unknown.h>

struct IZTCSProcessorSink;
struct IZTCSServerEchoSink;

struct IZTCSProcessor : IDispatch {
  virtual HRESULT SetCodec(IZTCSCodec* pCodec) = 0;
  virtual HRESULT SetCodecParam(IZTData* pSettings) = 0;
  // Defaults for requests without "cPacketPerTime", "cRetryLimit",
  // "dwRetryInterval"; E_INVALIDARG when any is 0.
  virtual HRESULT SetRetryParam(BYTE cPacketPerTime, BYTE cRetryLimit, DWORD dwRetryInterval) = 0;
  // The channel's packet settings (and "bAutoCodecLen").
  virtual HRESULT SetChannelParam(IZTData* pSettings) = 0;
  // bTcp 1: the channel Open makes is TCP, 0: UDP.
  virtual HRESULT SetServerAddr(LPCWSTR pszAddr, WORD wPort, BYTE bTcp) = 0;
  virtual HRESULT Open(IZTData* pSocketSettings) = 0;
  // Every pending request times out with cReason as its
  // "ZTCSProcessor_cTimeoutSeason"; the channel is released.
  virtual HRESULT Close(BYTE cReason) = 0;
  virtual HRESULT AttachChannel(IZTChannel* pChannel) = 0;
  virtual HRESULT DetachChannel(IZTChannel** ppChannel) = 0;
  // The request's "wCsCmdNo:" names the command. S_FALSE when this request
  // object is already pending.
  virtual HRESULT SendData(IZTData* pRequest, IZTCmdCodec* pCodec, IZTCSProcessorSink* pSink) = 0;
  // Drop pending requests without any call.
  virtual HRESULT CancelBySink(IZTCSProcessorSink* pSink) = 0;
  virtual HRESULT CancelByRequest(IZTData* pRequest) = 0;
  virtual HRESULT CancelAll() = 0;
  // Held without a reference: the caller keeps it alive while it is set.
  virtual HRESULT SetServerEchoSink(IZTCSServerEchoSink* pSink) = 0;

 protected:
  ~IZTCSProcessor() = default;
};

// Implemented by callers; results are ignored.
struct IZTCSProcessorSink : IUnknown {
  // The decoded reply (with "wCsCmdNo:" and "wCsSenderSeq") to pRequest.
  virtual HRESULT OnRecvReply(IZTData* pReply, IZTData* pRequest) = 0;
  // No reply in time, or ended by Close ("ZTCSProcessor_cTimeoutSeason" in
  // the request: 0 for a real time-out, else the Close argument).
  virtual HRESULT OnTimeOut(IZTData* pRequest) = 0;

 protected:
  ~IZTCSProcessorSink() = default;
};

struct IZTCSServerEchoSink : IUnknown {
  // A packet the server sent on its own: pRecv holds its plain body as
  // "bufBodyBuf". Setting both *ppAnswer and *ppCodec (each with a
  // reference for the processor) sends that answer with the packet's
  // command and sequence number.
  virtual HRESULT OnServerEcho(WORD wCmd, IZTData* pRecv, IZTData** ppAnswer, IZTCmdCodec** ppCodec) = 0;

 protected:
  ~IZTCSServerEchoSink() = default;
};

namespace UtilCSProcessor {
// A processor set up for the standard codec (CZTCSCodecForIM with
// pCodecSettings) and framing (2-byte big-endian length at offset 0, UDP
// bind ports 4000-6000, "dwBindIp" from pBindSettings when given). Returns
// 1 with one reference in *ppProcessor, or 0.
NIMBIC_API int CreateCSProcessor(IZTData* pCodecSettings, IZTData* pBindSettings, IZTCSProcessor** ppProcessor);
}  // namespace UtilCSProcessor
