// CZTCSProcessor: the component behind IZTCSProcessor (class
// CLSID_ZTCSProcessor). Requests go out through the packet codec and one
// channel and wait in a map keyed by command and sequence number until
// their reply, their time-out or a cancel; other packets from the server
// go to the server echo handler. Runs on its channel's thread, unlocked.
#pragma once

#include <map>
#include <memory>

#include <nimbic/base/zt_string.h>
#include <nimbic/csproto/cs_processor_interfaces.h>
#include <nimbic/platform/com_ptr.h>
#include <nimbic/platform/ids.h>

#include "com/com_object.h"
#include "csproto/channel_sink_adapter.h"
#include "csproto/cs_seq_manager.h"

namespace nimbic::csproto {

class CZTCSProcessor : public com::ComRoot, public DispatchNotImpl<IZTCSProcessor> {
 public:
  CZTCSProcessor();
  ~CZTCSProcessor();

  void* QueryImpl(REFIID riid) {
    if (riid == IID_IZTCSProcessor || riid == IID_IDispatch) return static_cast<IZTCSProcessor*>(this);
    return nullptr;
  }
  // Pending packets deleted from the channel and their records dropped
  // without a call, the channel let go, then Close(0).
  void FinalRelease();

  HRESULT SetCodec(IZTCSCodec* pCodec) override;
  HRESULT SetCodecParam(IZTData* pSettings) override;
  HRESULT SetRetryParam(BYTE cPacketPerTime, BYTE cRetryLimit, DWORD dwRetryInterval) override;
  HRESULT SetChannelParam(IZTData* pSettings) override;
  HRESULT SetServerAddr(LPCWSTR pszAddr, WORD wPort, BYTE bTcp) override;
  // E_FAIL while a channel exists, without an address or port, or when the
  // connection manager, the channel or its Open fails.
  HRESULT Open(IZTData* pSocketSettings) override;
  HRESULT Close(BYTE cReason) override;
  HRESULT AttachChannel(IZTChannel* pChannel) override;
  HRESULT DetachChannel(IZTChannel** ppChannel) override;
  HRESULT SendData(IZTData* pRequest, IZTCmdCodec* pCodec, IZTCSProcessorSink* pSink) override;
  HRESULT CancelBySink(IZTCSProcessorSink* pSink) override;
  HRESULT CancelByRequest(IZTData* pRequest) override;
  HRESULT CancelAll() override;
  HRESULT SetServerEchoSink(IZTCSServerEchoSink* pSink) override;

  // Behind the channel sink.
  HRESULT OnRecvData(LPCWSTR pszError, LPCWSTR pszAddr, WORD wPort, UINT uLen, BYTE* pData, BOOL* pbStop);
  HRESULT OnTimeOut(DWORD dwCookie, BOOL* pbStop);
  HRESULT OnConnect(INT nResult);
  HRESULT OnClose(LPCWSTR pszError);

 private:
  struct PendingRequest {
    WORD cmd = 0;
    WORD seq = 0;
    BOOL encrypt = TRUE;
    DWORD cookie = 0;
    ComPtr<IZTCmdCodec> codec;
    ComPtr<IZTCSProcessorSink> sink;
    ComPtr<IZTArrayRead> keys;
    ComPtr<IZTData> request;
  };
  using PendingMap = std::map<DWORD, std::unique_ptr<PendingRequest>>;

  // Holds a reference on the processor (through an aggregate's outer
  // object when there is one) for the length of a call into a caller.
  class SelfRef {
   public:
    explicit SelfRef(CZTCSProcessor* owner) : owner_(owner) { owner_->AddRef(); }
    ~SelfRef() { owner_->Release(); }
    SelfRef(const SelfRef&) = delete;
    SelfRef& operator=(const SelfRef&) = delete;

   private:
    CZTCSProcessor* owner_;
  };

  static DWORD KeyOf(WORD cmd, WORD seq) { return static_cast<DWORD>(cmd) | static_cast<DWORD>(seq) << 16; }
  static BYTE SubCmdOf(WORD cmd, IZTData* request);

  HRESULT OnRecvDataInternal(UINT uLen, BYTE* pData, BOOL* pbStop);
  // Rest of the receive path for a reply to q (still in the map).
  void HandleReply(PendingRequest* q, WORD cmd, WORD seq, BOOL* pbStop);
  void HandleServerEcho(WORD cmd, WORD seq, BOOL* pbStop);
  // The packet, with the 2-byte length in front on an auto-length TCP
  // channel, handed to the channel with these send settings.
  HRESULT SendPacket(IZTBuffer* packet, BYTE copies, BYTE retryLimit, DWORD retryInterval, DWORD* pdwCookie);
  // Removes the matching records, deletes their packets, then drops them.
  template <class Pred>
  void Cancel(Pred matches);
  void ReleaseChannel();
  // Close without the self reference (also run by the destruction, when
  // taking one would reach an outer object that is going away).
  void CloseChannel(BYTE cReason);

  ComPtr<IZTCSCodec> codec_;
  PendingMap pending_;
  IZTCSServerEchoSink* echo_sink_ = nullptr;
  CCsSeqManager seq_manager_;
  bool open_ = false;
  bool tcp_ = false;
  CZTStringW server_addr_;
  WORD server_port_ = 0;
  ComPtr<IZTChannel> channel_;
  CZTChannelSink<CZTCSProcessor>* channel_sink_ = nullptr;
  ComPtr<IZTData> channel_settings_;
  BYTE packets_per_time_ = 1;
  BYTE retry_limit_ = 3;
  DWORD retry_interval_ = 5000;
  bool auto_codec_len_ = false;
  BYTE time_out_reason_ = 0;
};

}  // namespace nimbic::csproto
