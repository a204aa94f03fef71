/*
 * Runs one outgoing connect attempt and reports its outcome to the sink. Connect arms a timer and
 * starts the socket layer; OnSocketConnect and OnTimer then compete to end the attempt. The one
 * that finds pending_ set clears it and reports, and the other returns at once. Drop ends an
 * attempt without reporting.
 */
#include "http/http_tcp_connector.h"

#include <nimbic/data/data_util.h>
#include <nimbic/log/zt_log.h>
#include <nimbic/net/network.h>

#include "csproto/channel_util.h"

namespace nimbic::http {

CHttpTCPConnector::CHttpTCPConnector(CHttpTCPConnectorSink* sink, DWORD instanceId)
    : sink_(sink),
      instance_id_(instanceId),
      connect_sink_(new csproto::CZTConnectTCPSink<CHttpTCPConnector>),
      timer_(new CZTTimerCallback<CHttpTCPConnector>(this, &CHttpTCPConnector::OnTimer)) {
  connect_sink_->AddRef();
  connect_sink_->Bind(this, &CHttpTCPConnector::OnSocketConnect);
  timer_->AddRef();
}

CHttpTCPConnector::~CHttpTCPConnector() {
  Drop();
  // The callbacks were given a pointer to this object, so they are cleared first: Release gives up
  // one reference and need not destroy them.
  connect_sink_->Clear();
  timer_->Clear();
  connect_sink_->Release();
  timer_->Release();
}

void CHttpTCPConnector::SetProxyInfo(IZTData* settings) { proxy_ = ComPtr<IZTData>(settings); }

void CHttpTCPConnector::Drop() {
  if (pending_) {
    ZTTimer::EraseTimerCallback(timer_, 0);
    pending_ = false;
  }
  if (ComPtr<IZTConnectTCP> connect = std::move(connect_)) {
    connect->Unadvise(connect_sink_);
    connect->Close();
  }
}

bool CHttpTCPConnector::Connect(const std::u16string& host, WORD port) {
  Drop();
  ComPtr<IZTConnectTCP> connect;
  // With proxy settings the factory picks the proxy's component and hands
  // it the settings; without them the connection is direct.
  if (!Util::Network::CreateConnectTCP(proxy_.Get(), proxy_ ? 0 : 1, &connect) || !connect) return false;
  ComPtr<IZTData> bag;
  ComPtr<IZTBuffer> address = csproto::TextBuffer(host);
  if (!Util::Data::CreateZTData(&bag) || !address) return false;
  bag->SetBuf(u"bufIP", address.Get());
  bag->SetWord(u"wPort", port);
  bag->SetBool(u"bCombine", FALSE);
  // The earlier returns leave connect_ and pending_ untouched, so they have nothing to undo.
  connect_ = connect;
  connect->Advise(connect_sink_);
  // Set before the call below, because a result reported from inside Connect would otherwise be
  // ignored by OnSocketConnect.
  pending_ = true;
  ZTTimer::SetTimeout(kConnectTimeoutMs, timer_, 0);
  if (FAILED(connect->Connect(bag.Get()))) {
    Drop();
    return false;
  }
  // A failure reported from inside Connect has already reached the sink.
  return true;
}

HRESULT CHttpTCPConnector::OnSocketConnect(LPCWSTR error, IZTTCP* tcp) {
  if (!pending_) return S_OK;
  ZTTimer::EraseTimerCallback(timer_, 0);
  pending_ = false;
  SOCKET handle = INVALID_SOCKET;
  if (!error && tcp) {
    tcp->AsyncSelect(0);
    // A descriptor that cannot be detached is reported as a failed connect.
    if (FAILED(tcp->Detach(&handle))) handle = INVALID_SOCKET;
  }
  if (ComPtr<IZTConnectTCP> connect = std::move(connect_)) connect->Unadvise(connect_sink_);
  CHttpTCPConnectorSink* sink = sink_;
  if (handle != INVALID_SOCKET) {
    sink->OnConnect(1, handle);
  } else {
    ZTLOG(1, u"HttpDownload", u"Id[%u] HttpTCPConnector Connect Fail [%s]", instance_id_, error ? error : u"");
    sink->OnConnect(0, 0);
  }
  return S_OK;
}

HRESULT CHttpTCPConnector::OnTimer(DWORD) {
  if (!pending_) return S_OK;
  // Cleared before Close, so a socket result arriving during the close is ignored and the sink
  // hears one outcome.
  pending_ = false;
  ZTLOG(1, u"HttpDownload", u"Id[%u] HttpTCPConnector Connect TimeOut [%u]ms", instance_id_, kConnectTimeoutMs);
  if (ComPtr<IZTConnectTCP> connect = std::move(connect_)) {
    connect->Unadvise(connect_sink_);
    connect->Close();
  }
  sink_->OnConnect(0, 0);
  return S_OK;
}

}  // namespace nimbic::http
