/*
 * Sends client requests over one channel and matches what comes back to them. SendData encodes a
 * request, takes a sequence number for it and files a record in pending_. The channel's callbacks
 * arrive through channel_sink_ and end that record: OnRecvData on a decoded reply, OnTimeOut by
 * the packet's cookie. A decoded packet that matches no record goes to the echo sink, whose answer
 * is sent back under the same command and sequence number. SendData needs a codec and an open or
 * attached channel. A record leaves the map before its sink is called, so the sink may call back
 * into the processor.
 */
#include "csproto/cs_processor.h"

#include <utility>
#include <vector>

#include <nimbic/com/services.h>
#include <nimbic/data/data_util.h>
#include <nimbic/platform/bstr.h>
#include <nimbic/util/sys.h>

#include "log/log_call.h"

namespace nimbic::csproto {
namespace {

constexpr WORD kCmdWithWordSubCmd = 0x125;
constexpr BYTE kPacketS2C = 0x02;
constexpr int kSlowReplyMs = 100;
constexpr long long kMemoryGrowthKiB = 30720;

// Compares with S_OK because S_FALSE is a success code too and would pass a SUCCEEDED test.
bool HasField(IZTDataRead* bag, LPCWSTR name, BYTE type) { return bag->IsFieldType(name, type) == S_OK; }

}  // namespace

CZTCSProcessor::CZTCSProcessor() : channel_sink_(new CZTChannelSink<CZTCSProcessor>()) {
  channel_sink_->AddRef();
  channel_sink_->Bind(this, &CZTCSProcessor::OnRecvData, &CZTCSProcessor::OnTimeOut, &CZTCSProcessor::OnConnect,
                      &CZTCSProcessor::OnClose);
}

CZTCSProcessor::~CZTCSProcessor() {
  // The channel may still hold its own reference on the sink, so the sink is unbound first and
  // cannot call into a destroyed processor.
  channel_sink_->Clear();
  channel_sink_->Release();
}

void CZTCSProcessor::FinalRelease() {
  // The records are moved out and the channel is released before CloseChannel runs. CloseChannel
  // then finds no channel to force time-outs on, so no request sink is called during destruction.
  PendingMap dropped = std::move(pending_);
  pending_.clear();
  if (channel_)
    for (auto& [key, q] : dropped) channel_->DeletePacket(q->cookie);
  ReleaseChannel();
  channel_sink_->Clear();
  dropped.clear();
  CloseChannel(0);
}

HRESULT CZTCSProcessor::SetCodec(IZTCSCodec* pCodec) {
  if (!pCodec) return E_INVALIDARG;
  codec_ = ComPtr<IZTCSCodec>(pCodec);
  return S_OK;
}

HRESULT CZTCSProcessor::SetCodecParam(IZTData* pSettings) {
  if (!codec_) return E_FAIL;
  return codec_->ApplySettings(pSettings);
}

HRESULT CZTCSProcessor::SetRetryParam(BYTE cPacketPerTime, BYTE cRetryLimit, DWORD dwRetryInterval) {
  // One zero rejects the whole call, and the earlier three values stay in force.
  if (!cPacketPerTime || !cRetryLimit || !dwRetryInterval) return E_INVALIDARG;
  packets_per_time_ = cPacketPerTime;
  retry_limit_ = cRetryLimit;
  retry_interval_ = dwRetryInterval;
  return S_OK;
}

HRESULT CZTCSProcessor::SetChannelParam(IZTData* pSettings) {
  if (!pSettings) return E_INVALIDARG;
  channel_settings_ = ComPtr<IZTData>(pSettings);
  BOOL autoLen = FALSE;
  // Without a BOOL field of this name the previous setting is kept. The other settings are only
  // stored here and take effect at the next Open.
  if (HasField(pSettings, u"bAutoCodecLen", ZT_DATA_TYPE_BOOL) && SUCCEEDED(pSettings->GetBool(u"bAutoCodecLen", &autoLen)))
    auto_codec_len_ = autoLen != FALSE;
  return S_OK;
}

HRESULT CZTCSProcessor::SetServerAddr(LPCWSTR pszAddr, WORD wPort, BYTE bTcp) {
  server_addr_ = CZTStringW(pszAddr);
  server_port_ = wPort;
  tcp_ = bTcp != 0;
  // Only a UDP address is passed on to an existing channel; a TCP address waits for the next Open.
  if (channel_ && bTcp == 0) return channel_->SetDestAddr(server_addr_, wPort);
  return S_OK;
}

HRESULT CZTCSProcessor::Open(IZTData* pSocketSettings) {
  if (channel_ || server_addr_.IsEmpty() || server_port_ == 0) return E_FAIL;
  ComPtr<IZTConnectionMgr> mgr;
  if (!Util::SSOCore::GetService(IID_IZTConnectionMgr, reinterpret_cast<void**>(&mgr)) || !mgr) return E_FAIL;
  ComPtr<IZTChannel> channel;
  if (FAILED(mgr->CreateChannel(tcp_ ? ZT_CHANNEL_TCP : ZT_CHANNEL_UDP, &channel)) || !channel) return E_FAIL;
  channel_ = channel;
  // The sink is connected before the channel opens so that callbacks raised during Open reach it.
  // If Open fails, ReleaseChannel undoes this and empties channel_, which lets a later Open try
  // again.
  channel_->Advise(channel_sink_);
  if (FAILED(channel->Open(pSocketSettings, server_addr_, server_port_, channel_settings_.Get()))) {
    ReleaseChannel();
    return E_FAIL;
  }
  open_ = true;
  return S_OK;
}

HRESULT CZTCSProcessor::Close(BYTE cReason) {
  SelfRef hold(this);  // a sink may let the processor go from inside a time-out
  CloseChannel(cReason);
  return S_OK;
}

void CZTCSProcessor::CloseChannel(BYTE cReason) {
  // OnTimeOut copies this reason into each request that is timed out by the forced call below. It
  // goes back to 0 afterwards, the value that ordinary time-outs report.
  time_out_reason_ = cReason;
  if (ComPtr<IZTChannel> channel = channel_) channel->ForceAllPacketsTimeOut();
  time_out_reason_ = 0;
  // Records the forced time-outs did not end are dropped without a call to their sinks. They are
  // destroyed last, when the processor is already closed, because releasing their objects can run
  // callers' code.
  PendingMap dropped = std::move(pending_);
  pending_.clear();
  ReleaseChannel();
  open_ = false;
  dropped.clear();
}

HRESULT CZTCSProcessor::AttachChannel(IZTChannel* pChannel) {
  if (!pChannel) return E_INVALIDARG;
  // The new reference is taken before the old channel is released, so attaching the channel
  // already in use does not destroy it.
  ComPtr<IZTChannel> channel(pChannel);
  ReleaseChannel();
  tcp_ = false;
  UINT kind = 0;
  BSTR addr = nullptr;
  WORD port = 0;
  if (SUCCEEDED(channel->GetAddress(&kind, &addr, &port))) {
    server_addr_ = CZTStringW(addr ? addr : u"");
    server_port_ = port;
    tcp_ = kind == ZT_CHANNEL_TCP;
  }
  SysFreeString(addr);
  channel_ = std::move(channel);
  channel_->Advise(channel_sink_);
  open_ = true;
  return S_OK;
}

HRESULT CZTCSProcessor::DetachChannel(IZTChannel** ppChannel) {
  if (!ppChannel) return E_INVALIDARG;
  if (!channel_) return E_FAIL;
  *ppChannel = channel_.Get();
  (*ppChannel)->AddRef();
  // The caller already has its own reference, so dropping the processor's leaves the channel
  // alive, and it is not closed here.
  ReleaseChannel();
  open_ = false;
  return S_OK;
}

void CZTCSProcessor::ReleaseChannel() {
  // channel_ is emptied before Unadvise, and the local reference keeps the channel alive through
  // the call. With no channel this does nothing.
  if (ComPtr<IZTChannel> channel = std::move(channel_)) channel->Unadvise(channel_sink_);
}

BYTE CZTCSProcessor::SubCmdOf(WORD cmd, IZTData* request) {
  // Serves the log lines only. A null request gives 0xFF, and a word sub-command is cut to its low
  // byte: 0x0102 is logged as 2.
  BYTE subCmd = 0xFF;
  if (!request) return subCmd;
  request->GetByte(u"cSubCmd", &subCmd);
  WORD wideSubCmd = 0;
  if (cmd == kCmdWithWordSubCmd && SUCCEEDED(request->GetWord(u"wSubCmd", &wideSubCmd)))
    subCmd = static_cast<BYTE>(wideSubCmd);
  return subCmd;
}

HRESULT CZTCSProcessor::SendData(IZTData* pRequest, IZTCmdCodec* pCodec, IZTCSProcessorSink* pSink) {
  if (!open_) return E_FAIL;
  if (!pRequest || !pCodec) return E_INVALIDARG;
  WORD cmd = 0;
  if (FAILED(pRequest->GetWord(u"wCsCmdNo:", &cmd))) return E_INVALIDARG;
  // One request object can wait only once, since CancelByRequest finds records by this pointer. A
  // second send while it is pending sends nothing and returns S_FALSE.
  for (const auto& [key, q] : pending_)
    if (q->request.Get() == pRequest) return S_FALSE;

  auto q = std::make_unique<PendingRequest>();
  BOOL plain = FALSE;
  if (HasField(pRequest, u"bCsCmdNoCyrpt", ZT_DATA_TYPE_BOOL) && SUCCEEDED(pRequest->GetBool(u"bCsCmdNoCyrpt", &plain)) &&
      plain)
    q->encrypt = FALSE;
  // These keys are not used for sending; they are kept for DecodeBody when the reply arrives.
  if (HasField(pRequest, u"CsCmdDecryptKeyArray", ZT_DATA_TYPE_ARRAY))
    pRequest->GetArrayRead(u"CsCmdDecryptKeyArray", &q->keys);

  BYTE copies = packets_per_time_;
  BYTE retryLimit = retry_limit_;
  DWORD retryInterval = retry_interval_;
  // Fields of the request override the processor's retry settings for this one packet.
  pRequest->GetByte(u"cPacketPerTime", &copies);
  pRequest->GetByte(u"cRetryLimit", &retryLimit);
  pRequest->GetDWord(u"dwRetryInterval", &retryInterval);

  // The number is used up even if encoding or sending fails afterwards.
  const WORD seq = seq_manager_.GetNextSendSeq(cmd);
  // The codec keeps the result between calls, so body, packet and GetPacket must follow in this
  // order.
  if (!codec_ || FAILED(codec_->EncodeBody(q->encrypt, pRequest, pCodec)) || FAILED(codec_->EncodePacket(cmd, seq)))
    return E_FAIL;
  ComPtr<IZTBuffer> packet;
  if (FAILED(codec_->GetPacket(&packet)) || !packet) return E_FAIL;
  UINT packetLen = 0;
  packet->GetSize(&packetLen);

  DWORD cookie = 0;
  const HRESULT hr = SendPacket(packet.Get(), copies, retryLimit, retryInterval, &cookie);
  if (SUCCEEDED(hr)) {
    q->cmd = cmd;
    q->seq = seq;
    q->cookie = cookie;
    q->codec = ComPtr<IZTCmdCodec>(pCodec);
    q->sink = ComPtr<IZTCSProcessorSink>(pSink);
    q->request = ComPtr<IZTData>(pRequest);
    // The record is filed only after a successful send, when its cookie is known. Command 0x125
    // with sequence 7 has the key 0x00070125. A record already under that key is destroyed after
    // the new one is in place, so code run by its release sees a complete map.
    std::unique_ptr<PendingRequest> replaced = std::exchange(pending_[KeyOf(cmd, seq)], std::move(q));
    replaced.reset();
  }

  if (!Util::Misc::IsCSSubSendData(pRequest))
    NIMBIC_LOG(3, u"NetWork.CSComm.Pck", u"%s,%d,%d,%d", u"CSComm", static_cast<int>(cmd),
               static_cast<int>(SubCmdOf(cmd, pRequest)), static_cast<int>(packetLen));
  return hr;
}

HRESULT CZTCSProcessor::SendPacket(IZTBuffer* packet, BYTE copies, BYTE retryLimit, DWORD retryInterval,
                                   DWORD* pdwCookie) {
  if (!channel_) return E_FAIL;
  ComPtr<IZTData> settings;
  if (!Util::Data::CreateZTData(&settings)) return E_FAIL;
  settings->SetByte(u"cPacketPerTime", copies);
  settings->SetByte(u"cRetryLimit", retryLimit);
  settings->SetDWord(u"dwRetryInterval", retryInterval);

  BYTE* bytes = nullptr;
  UINT len = 0;
  if (packet) {
    packet->GetNativeBuf(&bytes);
    packet->GetSize(&len);
  }
  ComPtr<IZTChannel> channel = channel_;
  if (auto_codec_len_ && tcp_) {
    std::vector<BYTE> framed(len + 2);
    // The length is big-endian and counts its own two bytes: a packet of 300 bytes gets 302, sent
    // as 0x01 0x2E.
    framed[0] = static_cast<BYTE>((len + 2) >> 8);
    framed[1] = static_cast<BYTE>(len + 2);
    if (len) std::copy(bytes, bytes + len, framed.begin() + 2);
    return channel->SendData(static_cast<INT>(framed.size()), framed.data(), pdwCookie, settings.Get());
  }
  return channel->SendData(static_cast<INT>(len), bytes, pdwCookie, settings.Get());
}

template <class Pred>
void CZTCSProcessor::Cancel(Pred matches) {
  // Matching records are collected first and the channel is called only after the loop, so a
  // nested call cannot disturb the iterator. The records are destroyed on return, and their sinks
  // are not told. In CancelBySink a null sink matches the requests sent without one.
  std::vector<std::unique_ptr<PendingRequest>> dropped;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (matches(*it->second)) {
      dropped.push_back(std::move(it->second));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  if (ComPtr<IZTChannel> channel = channel_)
    for (const auto& q : dropped) channel->DeletePacket(q->cookie);
}

HRESULT CZTCSProcessor::CancelBySink(IZTCSProcessorSink* pSink) {
  Cancel([pSink](const PendingRequest& q) { return q.sink.Get() == pSink; });
  return S_OK;
}

HRESULT CZTCSProcessor::CancelByRequest(IZTData* pRequest) {
  Cancel([pRequest](const PendingRequest& q) { return q.request.Get() == pRequest; });
  return S_OK;
}

HRESULT CZTCSProcessor::CancelAll() {
  Cancel([](const PendingRequest&) { return true; });
  return S_OK;
}

HRESULT CZTCSProcessor::SetServerEchoSink(IZTCSServerEchoSink* pSink) {
  // Stored without a reference: the owner must set another sink or null before this one goes away.
  echo_sink_ = pSink;
  return S_OK;
}

HRESULT CZTCSProcessor::OnRecvData(LPCWSTR pszError, LPCWSTR, WORD, UINT uLen, BYTE* pData, BOOL* pbStop) {
  // More than two bytes are required, so at least one is left once the length prefix is cut off.
  if (pszError || !pData || uLen <= 2) return E_FAIL;
  SelfRef hold(this);
  if (auto_codec_len_ && tcp_) return OnRecvDataInternal(uLen - 2, pData + 2, pbStop);
  return OnRecvDataInternal(uLen, pData, pbStop);
}

HRESULT CZTCSProcessor::OnRecvDataInternal(UINT uLen, BYTE* pData, BOOL* pbStop) {
  if (!open_ || uLen == 0) return E_FAIL;
  if (pData[0] == 0) return E_FAIL;
  if (pData[0] != kPacketS2C) {
    NIMBIC_LOG(3, u"MsgCenter", u"%s", u"收到一个即非S2C也非C2C的数据包");
    return E_FAIL;
  }
  WORD cmd = 0;
  WORD seq = 0;
  ComPtr<IZTCSCodec> codec = codec_;
  if (codec && SUCCEEDED(codec->DecodePacket(pData, static_cast<INT>(uLen), &cmd, &seq))) {
    BOOL tracked = TRUE;
    codec->IsCmdTracked(cmd, &tracked);
    // A tracked packet seen before within the window is dropped here, so a second copy of an
    // answered reply is not taken for a server push. Untracked commands are neither checked nor
    // recorded.
    if (!tracked || !seq_manager_.IsRepeatedRecv(cmd, seq)) {
      auto it = pending_.find(KeyOf(cmd, seq));
      if (it != pending_.end()) {
        NIMBIC_LOG(3, u"MsgCenter", u"收到server回包：0x%x %d\r\n", static_cast<unsigned>(cmd), static_cast<int>(seq));
        // HandleReply may destroy the record, so the request is held here for the log line after
        // it.
        ComPtr<IZTData> request = it->second->request;
        DWORD physBefore = 0, virtBefore = 0, physAfter = 0, virtAfter = 0;
        Util::Sys::GetMemoryUsage(&physBefore, &virtBefore);
        const DWORD start = CsTickCount();
        HandleReply(it->second.get(), cmd, seq, pbStop);
        const DWORD ms = CsTickCount() - start;
        Util::Sys::GetMemoryUsage(&physAfter, &virtAfter);
        NIMBIC_LOG(ms > kSlowReplyMs ? 2 : 3, u"Perf.Summary.Protocol", u"CZTCSProcessor::OnRecvData 收CS包耗时(ms)\t%u\t0x%x",
                   static_cast<unsigned>(ms), static_cast<unsigned>(cmd));
        NIMBIC_LOG(3, u"NetWork.CSComm.Pck", u"%s,%d,%d,%d,%d", u"CSComm.Recv", static_cast<int>(cmd),
                   static_cast<int>(SubCmdOf(cmd, request.Get())), static_cast<int>(uLen), static_cast<int>(ms));
        // Widened to a signed type so that shrinking memory gives a negative number and not a huge
        // unsigned one.
        const long long physGrowth = static_cast<long long>(physAfter) - physBefore;
        if (physGrowth > kMemoryGrowthKiB) {
          NIMBIC_LOG(4, u"MemStat", u"%s,物理内存消耗=%d,虚拟内存消耗=%d，\t0x%x", u"收包处理存消耗",
                     static_cast<int>(physGrowth), static_cast<int>(static_cast<long long>(virtAfter) - virtBefore),
                     static_cast<unsigned>(cmd));
          NIMBIC_LOG(4, u"MemStat", u"%s,物理内存消耗=%d,虚拟内存消耗=%d", u"     当前内存状况", static_cast<int>(physAfter),
                     static_cast<int>(virtAfter));
        }
      } else {
        NIMBIC_LOG(3, u"MsgCenter", u"收到Server主动推送包：0x%x %d", static_cast<unsigned>(cmd), static_cast<int>(seq));
        HandleServerEcho(cmd, seq, pbStop);
      }
    }
  }
  NIMBIC_LOG(3, u"Perf.Comm.Pck", u"1,2,%d,%d", static_cast<int>(cmd), 0);
  return S_OK;
}

void CZTCSProcessor::HandleReply(PendingRequest* q, WORD cmd, WORD seq, BOOL* pbStop) {
  ComPtr<IZTData> reply;
  // If the body does not decode, the record stays pending and can still time out or be cancelled.
  if (FAILED(codec_->DecodeBody(q->encrypt, cmd, q->codec.Get(), q->keys.Get(), q->request.Get(), &reply)) || !reply)
    return;
  reply->SetWord(u"wCsCmdNo:", cmd);
  reply->SetWord(u"wCsSenderSeq", seq);
  if (pbStop) *pbStop = TRUE;

  std::unique_ptr<PendingRequest> done;
  auto it = pending_.find(KeyOf(cmd, seq));
  // The record is looked up again because decoding runs the caller's codec, which may have
  // cancelled or replaced it.
  if (it == pending_.end() || it->second.get() != q) return;  // cancelled by the command codec
  done = std::move(it->second);
  pending_.erase(it);
  if (ComPtr<IZTChannel> channel = channel_) channel->DeletePacket(done->cookie);
  if (done->sink) {
    SelfRef hold(this);
    done->sink->OnRecvReply(reply.Get(), done->request.Get());
  }
}

void CZTCSProcessor::HandleServerEcho(WORD cmd, WORD seq, BOOL* pbStop) {
  ComPtr<IZTCSCodec> codec = codec_;
  ComPtr<IZTData> recv;
  // No request belongs to this packet, so there is no command codec, key list or request to pass,
  // and encryption is assumed.
  if (FAILED(codec->DecodeBody(TRUE, cmd, nullptr, nullptr, nullptr, &recv)) || !recv) return;
  recv->SetWord(u"wCsCmdNo:", cmd);
  recv->SetWord(u"wCsSenderSeq", seq);
  if (pbStop) *pbStop = TRUE;

  SelfRef hold(this);
  if (!echo_sink_) return;
  ComPtr<IZTData> answer;
  ComPtr<IZTCmdCodec> answerCodec;
  echo_sink_->OnServerEcho(cmd, recv.Get(), &answer, &answerCodec);
  if (!answer || !answerCodec || !codec_) return;
  // Read again because the sink may have set another codec during the call.
  codec = codec_;
  if (FAILED(codec->EncodeBody(TRUE, answer.Get(), answerCodec.Get())) || FAILED(codec->EncodePacket(cmd, seq)))
    return;
  ComPtr<IZTBuffer> packet;
  if (FAILED(codec->GetPacket(&packet))) return;
  answer->SetByte(u"cPacketPerTime", packets_per_time_);
  answer->SetByte(u"cRetryLimit", retry_limit_);
  answer->SetDWord(u"dwRetryInterval", retry_interval_);
  DWORD cookie = 0;
  // The answer gets no record in pending_, so OnTimeOut ignores its cookie.
  SendPacket(packet.Get(), packets_per_time_, retry_limit_, retry_interval_, &cookie);
}

HRESULT CZTCSProcessor::OnTimeOut(DWORD dwCookie, BOOL* pbStop) {
  // The map is keyed by command and sequence number, so a cookie needs a linear search. An unknown
  // cookie is not an error and leaves pbStop as it was.
  auto it = pending_.begin();
  while (it != pending_.end() && it->second->cookie != dwCookie) ++it;
  if (it == pending_.end()) return S_OK;
  std::unique_ptr<PendingRequest> q = std::move(it->second);
  // Removed before the sink is called, so the sink can send the same request again without getting
  // S_FALSE.
  pending_.erase(it);
  {
    SelfRef hold(this);
    if (q->sink) {
      NIMBIC_LOG(3, u"MsgCenter", u"发送CS包超时 cmd:0x%x seq:%d", static_cast<unsigned>(q->cmd), static_cast<int>(q->seq));
      q->request->SetByte(u"ZTCSProcessor_cTimeoutSeason", time_out_reason_);
      q->sink->OnTimeOut(q->request.Get());
    }
    if (pbStop) *pbStop = TRUE;
    // Released inside the block, while the processor is still held, because this may drop the last
    // reference to a caller's object.
    q.reset();
  }
  return S_OK;
}

HRESULT CZTCSProcessor::OnConnect(INT) { return S_OK; }

// A lost connection ends no request here; each waits for its time-out or a cancel.
HRESULT CZTCSProcessor::OnClose(LPCWSTR) { return S_OK; }

}  // namespace nimbic::csproto
